// Input and output routing: before each input is run, connects standard
// input and standard output to the files that input needs.
#pragma once

#include <string>

#include "options.h"
#include "replace.h"

namespace tavrel {

// The descriptors of the program's two standard streams and the names that
// messages about them use: the file each one is connected to, or "stdin"
// and "stdout". In an in-place rewrite the output's name is the input's
// own, since that is the file it becomes.
struct standard_streams {
    int input = -1;
    int output = -1;
    std::string input_name;
    std::string output_name;
    unfinished_output made; // the output file made for the input under way
};

// Sets up the streams over descriptors 0 and 1.
void streams_init(standard_streams &s);

enum class route_result {
    routed, // both streams are connected for this input
    failed, // reported (or silent, for -r of a missing file); the input is skipped
    fatal,  // an output could not be written or closed: reported, the run ends
};

// Connects the streams for one input (null for standard input itself) and
// the output setting. A named output file is created once: after it the
// setting becomes `standard`, so that later inputs are written on into it.
// An in-place rewrite or an output directory makes a file for the input
// (replace.h), to be completed or discarded when the input is done.
route_result route_streams(standard_streams &s, const char *input, output_setting &output);

// Closes standard output at the end of the run; false after reporting a
// failure.
bool close_output(standard_streams &s);

// The part of the name after its last '/' (the whole name without one).
const char *base_name(const char *input);

// Whether an output name names a directory: it ends in '/', it is "." or
// "..", or it is an existing directory.
bool names_directory(const char *name);

} // namespace tavrel
