// New files that take their final name only when they are whole: a file
// made without a name in its directory where the file system can make one
// (O_TMPFILE), or else under a new temporary name; the link that names an
// unnamed file and the rename of a temporary one, neither of which ever
// replaces a name that exists; and the flush of a directory's entries to
// the disk once a name is in place.
#pragma once

#include <sys/types.h>

#include <string>

namespace tavrel {

// Opens a new file without a name in `directory` for writing, with the mode
// that a new named file would get from an open with `mode` (the umask, or
// the directory's default ACL, applied). The descriptor, or -1 with errno
// set; errno is EOPNOTSUPP where the file system (or the system) makes no
// unnamed files, and the caller then makes a named one.
int open_unnamed(const std::string &directory, mode_t mode);

// Creates a new file for writing under `pattern` (temporary_name_pattern),
// its six 'X' filled in with random letters and digits until the name is
// new, with the mode an open with `mode` gives. The descriptor, with
// `pattern` holding the name; or -1 with errno set.
int open_new_name(std::string &pattern, mode_t mode);

// Gives the unnamed file open as `fd` the name `name`, which must not
// exist (EEXIST when it does). 0, or the error number.
int link_unnamed(int fd, const char *name);

// Gives the unnamed file open as `fd` a new name made from `pattern` as by
// open_new_name. 0 with `pattern` holding the name, or the error number.
int link_unnamed_new_name(int fd, std::string &pattern);

// Renames without ever replacing an existing file; 0, or -1 with errno set.
// Where the file system cannot rename so, the file is linked to `to` and
// unlinked from `from`; should that unlink fail, the link is taken back,
// and a failure to take it back is reported (messages.h).
int rename_no_replace(const char *from, const char *to);

// Writes the entries of the directory that holds `name` to the disk, so
// that a name just linked or renamed there lasts. A directory that the
// caller may not open, or whose file system keeps no such flush, is left as
// it is. 0, or the error number.
int sync_directory_of(const char *name);

// The directory part of `name`: up to and with its last '/', or "." when
// it has none.
std::string directory_of(const char *name);

// The temporary name beside `name` that a file takes before its final
// name: in the same directory, its base name (shortened to leave room)
// followed by ".tavrel-XXXXXX.tmp".
std::string temporary_name_pattern(const char *name);

} // namespace tavrel
