// Input and output routing: before each run of the line pump, connects
// standard input and standard output to the files one input needs.
#pragma once

#include <sys/types.h>

#include <string>

#include "cli/options.h"
#include "text/text_stream.h"

namespace tavrel {

// A file that this run has made for the output of one input and that is
// not finished until that input is: the new contents of a file rewritten in
// place, written under a temporary name beside it, or an output file in a
// directory. A signal that ends the run removes it.
struct unfinished_output {
    enum class kind {
        none,      // standard output writes to nothing of this run's making
        rewrite,   // `path` is the temporary file that is to replace `input`
        directory, // `path` is a new file in the output directory
    };
    kind what = kind::none;
    std::string path;
    dev_t device = 0; // the file made, told apart from any that takes its name
    ino_t inode = 0;
    std::string input;  // rewrite: the file rewritten
    std::string backup; // rewrite: the name its previous contents keep
};

// The program's two standard text streams and the names that messages about
// them use: the file each one is connected to, or "stdin" and "stdout". In
// an in-place rewrite the output's name is the input's own, since that is
// the file it becomes.
struct standard_streams {
    text_reader input;
    text_writer output;
    std::string input_name;
    std::string output_name;
    unfinished_output made;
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
route_result route_streams(standard_streams &s, const char *input, output_setting &output);

// After the pump has read and written the whole of a routed input: an
// output file this run made for it is finished. An in-place rewrite is put
// in place: the new file gets the input's owner and group (as far as the
// system allows), permission bits and access ACL, is closed, the input's
// name is linked to the backup name and the new file renamed over the
// input. An output file in a directory is closed. `routed` when that is
// done; otherwise the failure is reported (naming the input when rewriting),
// the made file is removed as by `discard_output`, and the result is
// `failed`, or `fatal` when writing or closing the output failed.
route_result complete_output(standard_streams &s);

// After an input failed: removes the output file this run made for it, if
// any (an in-place rewrite's temporary file, a new file in a directory), so
// that everything stays as it was before the input.
void discard_output(standard_streams &s);

// Removes the output file that this run left unfinished, if any, through
// what a signal handler would remove; for a run that ends at once, as when
// memory runs out.
void discard_unfinished_output();

// Makes SIGINT, SIGTERM and SIGHUP remove the unfinished output before they
// end the program as they would have; a signal that the program was started
// with ignored stays ignored.
void remove_unfinished_output_on_signals();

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

// The temporary name beside an input that its new contents are written
// under until they replace it: in the input's directory, its base name
// (shortened to leave room) followed by ".tavrel-XXXXXX.tmp".
std::string temporary_name_pattern(const char *input);

} // namespace tavrel
