// The output files that a run makes for one input and finishes only when
// that input is done: the new contents of a file rewritten in place, which
// then replace it (keeping its previous contents under the backup name,
// with its owner, mode and access ACL), and a new file in an output
// directory. Such a file has no name while it is written, where the file
// system can make one so (new_file.h), and otherwise a temporary name that
// an ending signal removes (signals.h); it takes its final name only when
// it is whole and on the disk, and never in place of a name that exists.
#pragma once

#include <sys/types.h>

#include <string>

namespace tavrel {

// A file that this run has made for the output of one input and that is
// not finished until that input is.
struct unfinished_output {
    enum class kind {
        none,      // standard output writes to nothing of this run's making
        rewrite,   // the new contents of `destination`, the input rewritten
        directory, // `destination` is the new file's path in the output directory
    };
    kind what = kind::none;
    std::string destination;
    std::string temporary; // the file's name meanwhile; empty while it has none
    dev_t device = 0;      // the file made, told apart from any that takes its name
    ino_t inode = 0;
    std::string backup; // rewrite: the name the input's previous contents keep
};

// Makes the file beside `input` that its new contents are written to (mode
// 0600, so that no one else can open it meanwhile) and notes it in `made`,
// to replace `input` and keep its previous contents as `backup`. The
// descriptor, or -1 with errno set.
int make_rewrite_file(unfinished_output &made, const char *input, std::string backup);

// Makes the file that is to become `path` in the output directory, with
// the mode a new file of that name would get (0666 less the umask, or as
// the directory's default ACL gives it), and notes it in `made`. A `path`
// that exists already fails at once with EEXIST. The descriptor, or -1 with
// errno set.
int make_directory_file(unfinished_output &made, const std::string &path);

// 0 when the caller may replace the directory entry `name` by a rename;
// otherwise the error number that the rename would fail with: EPERM in a
// sticky directory (mode 1000, as /tmp) where the caller owns neither the
// entry nor the directory and lacks CAP_FOWNER.
int replacement_refused(const char *name);

enum class output_finish {
    done,   // the file is in place, or there was none to finish
    failed, // reported, the file removed: the input failed
    fatal,  // writing the output or getting it to the disk failed: reported
};

// After the whole of an input has been written to `output`, the file made
// for it is put in place. In an in-place rewrite the new file gets the
// owner and group of `input` (as far as the system allows), its permission
// bits and access ACL. The file's data is then written to the disk (fsync)
// and the output closed. An output file in a directory is then linked (or
// renamed) to its path, never replacing a name that appeared meanwhile. A
// rewrite links the input's name to the backup name and renames the new
// file over the input, after making sure that the directory lets the
// caller do so; a step that fails is undone. Last, the directory's entries
// are written to the disk. A failure is reported under `name` (the input's
// own name when rewriting) and the made file is removed as by
// discard_output; only a failure of the last step leaves it in place.
output_finish complete_output(unfinished_output &made, int input, int output, const char *name);

// After an input failed: removes the file made for it, if any (an in-place
// rewrite's temporary file, a new file in a directory), and closes `output`,
// so that everything stays as it was before the input.
void discard_output(unfinished_output &made, int output);

// The name the backup copy of an input takes: from its last '.' on replaced
// by ".bak" when no '/' follows that '.', otherwise ".bak" appended.
std::string backup_name(const char *input);

} // namespace tavrel
