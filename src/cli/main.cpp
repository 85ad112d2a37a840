// The program entry: the option pass, then the run loop over the inputs.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "cli/messages.h"
#include "cli/options.h"
#include "cli/routing.h"
#include "joiner.h"
#include "text/pipeline.h"
#include "text/pump.h"

namespace tavrel {

namespace {

int print_version() {
    std::int16_t major = 0;
    std::int16_t minor = 0;
    const char *notice = nullptr;
    joiner_version(&major, &minor, nullptr, &notice);
    char line[512];
    std::snprintf(line, sizeof line, version_format, major, minor, notice);
    write_message(line);
    return 0;
}

enum class input_outcome { done, failed, fatal };

// One thread runs the pump as it is; more run it on blocks of lines.
pump_result pump_input(standard_streams &s, const pump_text &text, unsigned threads) {
    if (threads <= 1) return pump_lines(s.input, s.output, engine_operations, text);
    pipeline_settings settings;
    settings.workers = threads;
    return pipeline_lines(s.input, s.output, settings, engine_operations, text);
}

// Routes one input (null: standard input) and pumps it.
input_outcome run_input(standard_streams &s, const char *input, output_setting &output,
                        const pump_text &text, unsigned threads) {
    const route_result routed = route_streams(s, input, output);
    if (routed == route_result::fatal) return input_outcome::fatal;
    if (routed == route_result::failed) return input_outcome::failed;
    switch (pump_input(s, text, threads)) {
    case pump_result::done:
        return input_outcome::done;
    case pump_result::read_failed:
        // An input that cannot be read fails like one that cannot be opened.
        report_error(s.input_name.c_str(), s.input.error_number);
        return input_outcome::failed;
    case pump_result::write_failed:
        report_error(s.output_name.c_str(), s.output.error_number);
        return input_outcome::fatal;
    case pump_result::no_memory:
        write_message(no_memory_message);
        return input_outcome::fatal;
    }
    return input_outcome::fatal;
}

int run(int count, const char *const *words) {
    // A closed pipe ends the program quietly, as it ends any filter.
    std::signal(SIGPIPE, SIG_DFL);

    command_line line;
    switch (read_options(count, words, line)) {
    case option_outcome::version:
        return print_version();
    case option_outcome::syntax_error:
        write_message(syntax_message);
        return 1;
    case option_outcome::run:
        break;
    }
    const char *threads_value = std::getenv("TAVREL_THREADS");
    unsigned threads = 0;
    if (!read_thread_count(threads_value, threads)) {
        write_message((invalid_threads_text + std::string(threads_value) + "'\n").c_str());
        return 1;
    }
    if (threads == 0) threads = usable_processors();
    // The converter for UTF-8 text is had before any file is opened.
    cp932_measure measure;
    pump_text text;
    text.lf_line_ends = line.text.lf_line_ends;
    text.plain_joins = line.text.plain_joins;
    if (line.text.utf8) {
        if (!measure_open(measure)) {
            write_message(no_converter_message);
            return 1;
        }
        text.utf8 = &measure;
    }
    if (line.input_count > 1 && line.output.mode == output_mode::standard)
        write_message(one_input_message);

    standard_streams s;
    streams_init(s);
    if (line.input_count == 0) {
        const input_outcome outcome = run_input(s, nullptr, line.output, text, threads);
        if (outcome == input_outcome::fatal) return 1; // reported already
        const bool closed = close_output(s);
        return outcome == input_outcome::done && closed ? 0 : 1;
    }
    for (const char *input : line.inputs) {
        const input_outcome outcome = run_input(s, input, line.output, text, threads);
        if (outcome == input_outcome::fatal) return 1;
        if (outcome == input_outcome::failed && line.input_count == 1) {
            close_output(s);
            return 1;
        }
    }
    return close_output(s) ? 0 : 1;
}

} // namespace

} // namespace tavrel

int main(int argc, char **argv) {
    try {
        return tavrel::run(argc - 1, argv + 1);
    } catch (const std::bad_alloc &) {
        tavrel::write_message(tavrel::no_memory_message);
        return 1;
    }
}
