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

// Runs the pump over a routed input: one thread runs it as it is, more run
// it on blocks of lines.
input_outcome pump_input(standard_streams &s, const pump_text &text, unsigned threads) {
    pipeline_settings settings;
    settings.workers = threads;
    const pump_result pumped =
        threads <= 1 ? pump_lines(s.input, s.output, engine_operations, text)
                     : pipeline_lines(s.input, s.output, settings, engine_operations, text);
    switch (pumped) {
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

// Routes one input (null: standard input) and pumps it. An output file made
// for the input is put in place when the input is done, and removed again
// when it fails.
input_outcome run_input(standard_streams &s, const char *input, output_setting &output,
                        const pump_text &text, unsigned threads) {
    const route_result routed = route_streams(s, input, output);
    if (routed == route_result::fatal) return input_outcome::fatal;
    if (routed == route_result::failed) return input_outcome::failed;
    const input_outcome pumped = pump_input(s, text, threads);
    if (pumped != input_outcome::done) {
        discard_output(s);
        return pumped;
    }
    switch (complete_output(s)) {
    case route_result::routed:
        return input_outcome::done;
    case route_result::failed:
        return input_outcome::failed;
    case route_result::fatal:
        return input_outcome::fatal;
    }
    return input_outcome::fatal;
}

int run(int count, const char *const *words) {
    // A closed pipe ends the program quietly, as it ends any filter.
    std::signal(SIGPIPE, SIG_DFL);
    remove_unfinished_output_on_signals();

    command_line line;
    switch (read_options(count, words, line)) {
    case option_outcome::version:
        return print_version();
    case option_outcome::syntax_error:
        write_message(syntax_message);
        return 1;
    case option_outcome::charset_syntax_error:
        write_message(charset_syntax_message);
        return 1;
    case option_outcome::unknown_charset:
        report_unknown_charset(line.charset_word);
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
    // The converters of the charset are had before any file is opened.
    charset_converters converters;
    switch (converters_open(converters, line.text.charset)) {
    case converters_result::done:
        break;
    case converters_result::no_cp932:
        write_message(no_converter_message);
        return 1;
    case converters_result::no_euc_jp:
        write_message(no_euc_jp_converter_message);
        return 1;
    }
    const pump_text text = pump_text_with(converters, line.text.charset, line.text.lf_line_ends,
                                          line.text.plain_joins);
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
        tavrel::discard_unfinished_output();
        tavrel::write_message(tavrel::no_memory_message);
        return 1;
    }
}
