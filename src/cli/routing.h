// Input and output routing: before each run of the line pump, connects
// standard input and standard output to the files one input needs.
#pragma once

#include <string>

#include "cli/options.h"
#include "text/text_stream.h"

namespace tavrel {

// The program's two standard text streams and the names that messages about
// them use: the file each one is connected to, or "stdin" and "stdout".
struct standard_streams {
    text_reader input;
    text_writer output;
    std::string input_name;
    std::string output_name;
};

// Sets up the streams over descriptors 0 and 1.
void streams_init(standard_streams &s);

enum class route_result {
    routed, // both streams are connected for this input
    failed, // reported (or silent, for -r of a missing file); the input is skipped
    fatal,  // the earlier output could not be closed: reported, the run ends
};

// Connects the streams for one input (null for standard input itself) and
// the output setting. A named output file is created once: after it the
// setting becomes `standard`, so that later inputs are written on into it.
route_result route_streams(standard_streams &s, const char *input, output_setting &output);

// Writes out and closes standard output at the end of the run; false after
// reporting a failure.
bool close_output(standard_streams &s);

// The name the backup copy of an input takes: from its last '.' on replaced
// by ".bak" when no '/' follows that '.', otherwise ".bak" appended.
std::string backup_name(const char *input);

// The part of the name after its last '/' (the whole name without one).
const char *base_name(const char *input);

// Whether an output name names a directory: it ends in '/', it is "." or
// "..", or it is an existing directory.
bool names_directory(const char *name);

// Renames without ever replacing an existing file; 0, or -1 with errno set.
int rename_no_replace(const char *from, const char *to);

} // namespace tavrel
