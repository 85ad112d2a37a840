// The output files that a run makes for one input and finishes only when
// that input is done: the new contents of a file rewritten in place, which
// then replace it (keeping its previous contents under the backup name,
// with its owner, mode and access ACL), and a new file in an output
// directory. Until it is finished, an ending signal removes such a file
// (signals.h).
#pragma once

#include <sys/types.h>

#include <string>

namespace tavrel {

// A file that this run has made for the output of one input and that is
// not finished until that input is.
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

// Makes the temporary file beside `input` that its new contents are written
// to (temporary_name_pattern; a new name with mode 0600, so that no one else
// can open it meanwhile) and notes it in `made`, to replace `input` and keep
// its previous contents as `backup`. The descriptor, or -1 with errno set.
int make_rewrite_file(unfinished_output &made, const char *input, std::string backup);

// Makes `path`, a new file (never one that exists) in the output directory,
// and notes it in `made`. The descriptor, or -1 with errno set.
int make_directory_file(unfinished_output &made, const std::string &path);

enum class output_finish {
    done,   // the file is in place, or there was none to finish
    failed, // reported, the file removed: the input failed
    fatal,  // writing or closing the output failed: reported, the file removed
};

// After the whole of an input has been written to `output`, the file made
// for it: an in-place rewrite is put in place: the new file gets the owner
// and group of `input` (as far as the system allows), its permission bits
// and access ACL, is closed, the input's name is linked to the backup name
// and the new file renamed over the input. An output file in a directory
// is closed. A failure is reported under `name` (the input's own name when
// rewriting) and the made file is removed as by discard_output.
output_finish complete_output(unfinished_output &made, int input, int output, const char *name);

// After an input failed: removes the file made for it, if any (an in-place
// rewrite's temporary file, a new file in a directory), and closes `output`,
// so that everything stays as it was before the input.
void discard_output(unfinished_output &made, int output);

// The name the backup copy of an input takes: from its last '.' on replaced
// by ".bak" when no '/' follows that '.', otherwise ".bak" appended.
std::string backup_name(const char *input);

// The temporary name beside an input that its new contents are written
// under until they replace it: in the input's directory, its base name
// (shortened to leave room) followed by ".tavrel-XXXXXX.tmp".
std::string temporary_name_pattern(const char *input);

// Renames without ever replacing an existing file; 0, or -1 with errno set.
int rename_no_replace(const char *from, const char *to);

} // namespace tavrel
