// The command line: the one output setting and the list of input files.
#pragma once

#include <string>
#include <vector>

#include <tavrel/filter.h>

namespace tavrel {

enum class output_mode {
    standard, // write to standard output where it is connected
    named,    // an output file or directory name
    rewrite,  // rewrite each input in place, keeping a ".bak" copy
};

struct output_setting {
    output_mode mode = output_mode::standard;
    std::string name; // for output_mode::named
};

struct command_line {
    output_setting output;
    // How the text is read and written: -c NAME, and -u for utf-8, give the
    // charset in and out; -l LF line ends; -j no join mark; -w N re-wraps
    // joined paragraphs at N columns. The threads are TAVREL_THREADS's
    // (read_thread_count), not the command line's.
    filter_options text;
    std::vector<const char *> inputs;   // the input file names, in order
    int input_count = 0;                // words taken as input file names
    const char *charset_word = nullptr; // the name after -c, when it names no charset
    const char *width_word = nullptr;   // the value after -w, when it is no width
};

enum class option_outcome {
    run,                  // go on with the run loop
    version,              // print the version line, status 0
    syntax_error,         // -o without a name, status 1
    charset_syntax_error, // -c without a name, status 1
    unknown_charset,      // -c with a name of no charset (`charset_word`), status 1
    width_syntax_error,   // -w without a width, status 1
    invalid_width,        // -w with a value that is no width (`width_word`), status 1
};

// The option pass over the words after the program name. A word opens an
// option when it begins with '-', or when it begins with '/' and is at most
// two bytes long (every absolute path begins with '/'). The later of -o and
// -r wins; -r without input files means standard input to standard output.
// -u, -l and -j, like -r, ignore the rest of their word. -c takes a name like
// -o, in any case; the later of -c and -u wins. -w takes a width like -o: a
// decimal number of display columns from narrowest_width to widest_width;
// the later -w wins.
option_outcome read_options(int count, const char *const *words, command_line &line);

// The widths -w takes.
inline constexpr int narrowest_width = 8;
inline constexpr int widest_width = 32767;

// The width a -w value names: digits alone, from narrowest_width to
// widest_width. False for any other value.
bool read_width(const char *value, int &width);

// The most threads TAVREL_THREADS may ask for.
inline constexpr unsigned most_threads = 1024;

// The value of TAVREL_THREADS (null when it is not set): null or "0" gives
// 0, every processor the process may run on; a decimal number from 1 to
// most_threads gives that many. False for any other value.
bool read_thread_count(const char *value, unsigned &threads);

} // namespace tavrel
