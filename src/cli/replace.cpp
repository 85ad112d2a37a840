#include "replace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "messages.h"
#include "routing.h"
#include "signals.h"

namespace tavrel {

namespace {

constexpr mode_t permission_bits = S_IRWXU | S_IRWXG | S_IRWXO;

// How the temporary name of a rewritten file ends: six random characters
// that the system fills in, then this suffix.
constexpr char temporary_tag[] = ".tavrel-XXXXXX";
constexpr char temporary_suffix[] = ".tmp";

// Notes the file just made as `fd`.
void note_made(unfinished_output &made, unfinished_output::kind what, const std::string &path,
               int fd) {
    struct stat status {};
    ::fstat(fd, &status);
    made.what = what;
    made.path = path;
    made.device = status.st_dev;
    made.inode = status.st_ino;
}

bool names_made_file(const unfinished_output &made, const char *name) {
    struct stat status {};
    return ::lstat(name, &status) == 0 && status.st_dev == made.device &&
           status.st_ino == made.inode;
}

constexpr char access_acl[] = "system.posix_acl_access";

// An error that says the file has no ACL: it has none, or its file system
// keeps none.
bool no_acl(int error) {
    return error == ENODATA || error == EOPNOTSUPP;
}

// The access ACL of `fd` into `acl`, empty when it has none; 0, or the
// error number when it cannot be read.
int read_access_acl(int fd, std::vector<char> &acl) {
    acl.clear();
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, access_acl, nullptr, 0);
        if (size < 0) return no_acl(errno) ? 0 : errno;
        acl.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, access_acl, acl.data(), acl.size());
        if (got >= 0) {
            acl.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE) { // else it grew in between: again
            acl.clear();
            return no_acl(errno) ? 0 : errno;
        }
    }
}

// Gives the new file `to` what the input `from` has: its owner and group,
// its permission bits, then its access ACL. An ACL with named users or
// groups holds access that the permission bits cannot show (their group
// bits are then its mask), so without it the owning group would gain what
// only named users had. The owner and group are kept where the system
// allows; a caller who may not give a file away keeps at least the group if
// it is one of the caller's, and goes on. 0, or the error number.
int copy_attributes(int from, int to) {
    struct stat status {};
    if (::fstat(from, &status) != 0) return errno;
    if (::fchown(to, status.st_uid, status.st_gid) != 0) {
        const int group_kept = ::fchown(to, static_cast<uid_t>(-1), status.st_gid);
        static_cast<void>(group_kept);
    }
    std::vector<char> acl;
    if (const int error = read_access_acl(from, acl); error != 0) return error;
    // An ACL that the new file took from its directory's default ACL is not
    // the input's.
    if (acl.empty() && ::fremovexattr(to, access_acl) != 0 && !no_acl(errno)) return errno;
    if (::fchmod(to, status.st_mode & permission_bits) != 0) return errno;
    if (!acl.empty() && ::fsetxattr(to, access_acl, acl.data(), acl.size(), 0) != 0) return errno;
    return 0;
}

// Errors of a hard link that say the file system (or its rules) will not
// make one here, as opposed to the name being taken or gone.
bool hard_links_refused(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == EMLINK || error == ENOSYS;
}

// Puts the finished temporary file in place of the input, which `input`
// reads. First the backup comes into being: a hard link from the input's
// name, which never replaces a file of the backup name and leaves the input
// where it is; where hard links are refused, the rename that never
// replaces. Then the temporary file is renamed over the input. On failure
// the backup name goes again and the error number is returned; the
// temporary file is the caller's to remove. A signal that comes meanwhile
// ends the run only after this.
int put_in_place(const unfinished_output &made, int input_fd) {
    const ending_signals_held held;
    const char *input = made.input.c_str();
    const char *backup = made.backup.c_str();
    struct stat original {};
    if (::fstat(input_fd, &original) != 0) return errno;
    bool linked = true;
    if (::linkat(AT_FDCWD, input, AT_FDCWD, backup, 0) != 0) {
        if (!hard_links_refused(errno)) return errno;
        if (rename_no_replace(input, backup) != 0) return errno;
        linked = false;
    }
    if (::rename(made.path.c_str(), input) != 0) {
        const int error = errno;
        if (linked) {
            struct stat now {};
            if (::lstat(backup, &now) == 0 && now.st_dev == original.st_dev &&
                now.st_ino == original.st_ino)
                ::unlink(backup);
        } else {
            // Should the input's name have been taken meanwhile, the previous
            // contents stay under the backup name.
            rename_no_replace(backup, input);
        }
        return error;
    }
    disarm_unfinished();
    return 0;
}

} // namespace

int make_rewrite_file(unfinished_output &made, const char *input, std::string backup) {
    // A new name (O_CREAT | O_EXCL, so nothing planted there is followed)
    // with mode 0600: no one else can open the file while it is written.
    std::string path = temporary_name_pattern(input);
    int fd = -1;
    int error = 0;
    {
        const ending_signals_held held;
        fd = ::mkostemps(path.data(), static_cast<int>(std::strlen(temporary_suffix)), O_CLOEXEC);
        error = errno;
        if (fd >= 0) arm_unfinished(path);
    }
    if (fd < 0) {
        errno = error;
        return -1;
    }
    note_made(made, unfinished_output::kind::rewrite, path, fd);
    made.input = input;
    made.backup = std::move(backup);
    return fd;
}

int make_directory_file(unfinished_output &made, const std::string &path) {
    int fd = -1;
    int error = 0;
    {
        const ending_signals_held held;
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = errno;
        if (fd >= 0) arm_unfinished(path);
    }
    if (fd < 0) {
        errno = error;
        return -1;
    }
    note_made(made, unfinished_output::kind::directory, path, fd);
    return fd;
}

output_finish complete_output(unfinished_output &made, int input, int output, const char *name) {
    if (made.what == unfinished_output::kind::none) return output_finish::done;
    if (made.what == unfinished_output::kind::rewrite) {
        if (const int error = copy_attributes(input, output); error != 0) {
            report_error(name, error);
            discard_output(made, output);
            return output_finish::failed;
        }
    }
    // Closed here, so that a failed close takes the file away as a failed
    // write does.
    if (::close(output) != 0) {
        report_error(name, errno);
        discard_output(made, output);
        return output_finish::fatal;
    }
    if (made.what == unfinished_output::kind::rewrite) {
        if (const int error = put_in_place(made, input); error != 0) {
            report_error(name, error);
            discard_output(made, output);
            return output_finish::failed;
        }
    } else {
        const ending_signals_held held;
        disarm_unfinished();
    }
    made = unfinished_output{};
    return output_finish::done;
}

void discard_output(unfinished_output &made, int output) {
    if (made.what == unfinished_output::kind::none) return;
    {
        const ending_signals_held held;
        if (names_made_file(made, made.path.c_str())) ::unlink(made.path.c_str());
        disarm_unfinished();
    }
    ::close(output); // already closed when the close failed
    made = unfinished_output{};
}

std::string backup_name(const char *input) {
    std::string name = input;
    // 0x2E is never the second byte of a two-byte character, nor is the
    // separator (routing.h).
    const char *dot = std::strrchr(input, '.');
    if (dot != nullptr && std::strchr(dot, '/') == nullptr)
        name.resize(static_cast<std::size_t>(dot - input));
    name.append(".bak");
    return name;
}

std::string temporary_name_pattern(const char *input) {
    const char *base = base_name(input);
    std::string pattern(input, static_cast<std::size_t>(base - input));
    // The base name is shortened so that the whole fits in one name.
    const std::size_t room = NAME_MAX - (sizeof temporary_tag - 1) - (sizeof temporary_suffix - 1);
    pattern.append(base, std::min(std::strlen(base), room));
    pattern.append(temporary_tag);
    pattern.append(temporary_suffix);
    return pattern;
}

int rename_no_replace(const char *from, const char *to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    // The file system cannot rename without replacing: a new link fails
    // when the name exists.
    if (::link(from, to) != 0) return -1;
    if (::unlink(from) != 0) {
        const int error = errno;
        ::unlink(to);
        errno = error;
        return -1;
    }
    return 0;
}

} // namespace tavrel
