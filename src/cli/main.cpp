// The program entry: the option pass, then the run loop over the inputs.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include <tavrel/filter.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "joiner.h"
#include "messages.h"
#include "options.h"
#include "routing.h"
#include "signals.h"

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

// The message of a status that ends the run: a converter that the C library
// lacks, or memory run out.
const char *status_message(filter_status status) {
    switch (status) {
    case filter_status::no_converter:
        return no_converter_message;
    case filter_status::no_euc_jp_converter:
        return no_euc_jp_converter_message;
    default:
        return no_memory_message;
    }
}

// Runs the filter over a routed input.
input_outcome filter_input(filter &f, const standard_streams &s, const filter_options &options) {
    const filter_status status = f.run(s.input, s.output, options);
    switch (status) {
    case filter_status::ok:
        return input_outcome::done;
    case filter_status::read_failed:
        // An input that cannot be read fails like one that cannot be opened.
        report_error(s.input_name.c_str(), f.error_number());
        return input_outcome::failed;
    case filter_status::write_failed:
        report_error(s.output_name.c_str(), f.error_number());
        return input_outcome::fatal;
    case filter_status::wrong_guess:
        // Its output is in a charset that the input is not: it fails.
        report_wrong_guess(s.input_name.c_str(), charset_name(f.guessed_charset()),
                           f.contradicted_at());
        return input_outcome::failed;
    default:
        write_message(status_message(status));
        return input_outcome::fatal;
    }
}

// Routes one input (null: standard input) and filters it. An output file
// made for the input is put in place when the input is done, and removed
// again when it fails.
input_outcome run_input(filter &f, standard_streams &s, const char *input, output_setting &output,
                        const filter_options &options) {
    const route_result routed = route_streams(s, input, output);
    if (routed == route_result::fatal) return input_outcome::fatal;
    if (routed == route_result::failed) return input_outcome::failed;
    const input_outcome filtered = filter_input(f, s, options);
    if (filtered != input_outcome::done) {
        discard_output(s.made, s.output);
        return filtered;
    }
    switch (complete_output(s.made, s.input, s.output, s.output_name.c_str())) {
    case output_finish::done:
        return input_outcome::done;
    case output_finish::failed:
        return input_outcome::failed;
    case output_finish::fatal:
        return input_outcome::fatal;
    }
    return input_outcome::fatal;
}

int run(int count, const char *const *words) {
    // A closed pipe ends the program quietly, as it ends any filter.
    std::signal(SIGPIPE, SIG_DFL);
    // A write past the file-size limit (ulimit -f) fails with EFBIG, to be
    // reported as any failed write, instead of ending the program with the
    // output half-written.
    std::signal(SIGXFSZ, SIG_IGN);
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
    case option_outcome::width_syntax_error:
        write_message(width_syntax_message);
        return 1;
    case option_outcome::invalid_width:
        report_invalid_width(line.width_word);
        return 1;
    case option_outcome::run:
        break;
    }
    const char *threads_value = std::getenv("TAVREL_THREADS");
    if (!read_thread_count(threads_value, line.text.threads)) {
        write_message((invalid_threads_text + std::string(threads_value) + "'\n").c_str());
        return 1;
    }
    // Opening the filter has the converters of the charset before any file
    // is opened; every run of it then uses them.
    filter f;
    if (const filter_status opened = f.open(line.text); opened != filter_status::ok) {
        write_message(status_message(opened));
        return 1;
    }
    if (line.input_count > 1 && line.output.mode == output_mode::standard)
        write_message(one_input_message);

    standard_streams s;
    streams_init(s);
    if (line.input_count == 0) {
        const input_outcome outcome = run_input(f, s, nullptr, line.output, line.text);
        if (outcome == input_outcome::fatal) return 1; // reported already
        const bool closed = close_output(s);
        return outcome == input_outcome::done && closed ? 0 : 1;
    }
    for (const char *input : line.inputs) {
        const input_outcome outcome = run_input(f, s, input, line.output, line.text);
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
#if defined(__GLIBC__)
    // The threads' blocks come from the one heap: a worker allocates a few
    // times in a whole run, and an arena of its own each (64 MiB of address
    // space apiece) would buy nothing but count against a limit on the
    // address space. The library leaves this setting to its programs.
    ::mallopt(M_ARENA_MAX, 1);
#endif
    try {
        return tavrel::run(argc - 1, argv + 1);
    } catch (const std::bad_alloc &) {
        tavrel::discard_unfinished_output();
        tavrel::write_message(tavrel::no_memory_message);
        return 1;
    }
}
