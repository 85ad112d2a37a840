// The command line: the one output setting and the list of input files.
#pragma once

#include <string>
#include <vector>

#include "text/charset.h"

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

// How the text is read and written (-c, -u, -l, -j).
struct text_options {
    // -c NAME, and -u for utf-8: the charset in and out; all but Shift-JIS
    // are measured through their CP932 form.
    text_charset charset = text_charset::shift_jis;
    bool lf_line_ends = false; // -l: a newline is LF alone, not CR LF
    bool plain_joins = false;  // -j: a joined line end is written as nothing (or one space)
};

struct command_line {
    output_setting output;
    text_options text;
    std::vector<const char *> inputs;   // the input file names, in order
    int input_count = 0;                // words taken as input file names
    const char *charset_word = nullptr; // the name after -c, when it names no charset
};

enum class option_outcome {
    run,                  // go on with the run loop
    version,              // print the version line, status 0
    syntax_error,         // -o without a name, status 1
    charset_syntax_error, // -c without a name, status 1
    unknown_charset,      // -c with a name of no charset (`charset_word`), status 1
};

// The option pass over the words after the program name. A word opens an
// option when it begins with '-', or when it begins with '/' and is at most
// two bytes long (every absolute path begins with '/'). The later of -o and
// -r wins; -r without input files means standard input to standard output.
// -u, -l and -j, like -r, ignore the rest of their word. -c takes a name like
// -o, in any case; the later of -c and -u wins.
option_outcome read_options(int count, const char *const *words, command_line &line);

} // namespace tavrel
