#include "cli/routing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "cli/messages.h"

namespace tavrel {

namespace {

// The path separator. Its byte 0x2F is never the second byte of a two-byte
// character, so a byte search finds exactly the separators that a walk by
// characters finds in a Shift-JIS name; in a name that is not Shift-JIS (a
// UTF-8 name, as most here are) such a walk would take the separator as the
// second byte of a pair, where the system still splits the path. Names are
// therefore split at the separator's byte, as the system splits them.
constexpr char separator = '/';
constexpr mode_t permission_bits = S_IRWXU | S_IRWXG | S_IRWXO;

// How the temporary name of a rewritten file ends: six random characters
// that the system fills in, then this suffix.
constexpr char temporary_tag[] = ".tavrel-XXXXXX";
constexpr char temporary_suffix[] = ".tmp";

bool ends_in_separator(const char *name) {
    const std::size_t length = std::strlen(name);
    return length > 0 && name[length - 1] == separator;
}

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the input and connects standard input to it. An input that is the
// regular file `output_file` (the file standard output writes to, or is
// about to) is refused before anything is read or truncated.
route_result route_input(standard_streams &s, const char *name, const struct stat *output_file) {
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report_error(name, errno);
        return route_result::failed;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
        report_error(name, S_ISDIR(status.st_mode) ? EISDIR : errno);
        ::close(fd);
        return route_result::failed;
    }
    if (output_file != nullptr && same_file(status, *output_file)) {
        report_text(name, same_file_text);
        ::close(fd);
        return route_result::failed;
    }
    if (fd != STDIN_FILENO) {
        if (::dup2(fd, STDIN_FILENO) < 0) {
            write_message(unexpected_message);
            ::close(fd);
            return route_result::failed;
        }
        ::close(fd);
    }
    reader_reset(s.input);
    s.input_name = name;
    return route_result::routed;
}

// Connects standard output to `fd`, a file just opened as `name`, after
// writing out and closing the earlier output. On failure `fd` is closed.
route_result connect_output(standard_streams &s, int fd, const char *name) {
    if (fd != STDOUT_FILENO) {
        // The pump has written out everything; what is left to check is the
        // close of the earlier output.
        if (!flush_writer(s.output)) {
            report_error(s.output_name.c_str(), s.output.error_number);
            ::close(fd);
            return route_result::fatal;
        }
        if (::close(STDOUT_FILENO) != 0 && errno != EBADF) {
            report_error(s.output_name.c_str(), errno);
            ::close(fd);
            return route_result::fatal;
        }
        if (::dup2(fd, STDOUT_FILENO) < 0) {
            write_message(unexpected_message);
            ::close(fd);
            return route_result::failed;
        }
        ::close(fd);
    }
    writer_reset(s.output);
    s.output_name = name;
    return route_result::routed;
}

// Creates (or empties) the output file and connects standard output to it.
route_result route_output(standard_streams &s, const char *name) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        report_error(name, errno);
        return route_result::failed;
    }
    return connect_output(s, fd, name);
}

bool regular_file_status(const struct stat &status) {
    return S_ISREG(status.st_mode);
}

// The signals that end the run; each removes the unfinished output first.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler of those signals removes: the path of the output file
// that this run has made and not yet finished, valid while the flag is set.
// The handler reads nothing else. The path is whole before the flag is set
// and the flag is cleared before the path is written again, so a handler on
// any thread that sees the flag sees a whole path. The thread that makes,
// puts in place or removes the file holds the signals back meanwhile, so
// that it is never ended between the two steps of such a change.
char unfinished_path[PATH_MAX];
std::atomic<bool> unfinished_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void remove_unfinished_then_end(int signal_number) {
    // Only async-signal-safe calls: the unlink, then the signal again, now
    // with its default action, which ends the program as it would have.
    if (unfinished_armed.load()) ::unlink(unfinished_path);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Holds back the ending signals in this thread while it lives.
class ending_signals_held {
  public:
    ending_signals_held() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal_number : ending_signals)
            sigaddset(&held, signal_number);
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~ending_signals_held() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    ending_signals_held(const ending_signals_held &) = delete;
    ending_signals_held &operator=(const ending_signals_held &) = delete;

  private:
    sigset_t previous_{};
};

// With the signals held: `path` is now the unfinished output. Every path
// the system has just opened fits.
void arm_unfinished(const std::string &path) {
    if (path.size() >= sizeof unfinished_path) return;
    std::memcpy(unfinished_path, path.c_str(), path.size() + 1);
    unfinished_armed.store(true);
}

// Notes the file just made as `fd` for the current input.
void note_made(standard_streams &s, unfinished_output::kind what, const std::string &path, int fd) {
    struct stat status {};
    ::fstat(fd, &status);
    s.made.what = what;
    s.made.path = path;
    s.made.device = status.st_dev;
    s.made.inode = status.st_ino;
}

bool names_made_file(const unfinished_output &made, const char *name) {
    struct stat status {};
    return ::lstat(name, &status) == 0 && status.st_dev == made.device &&
           status.st_ino == made.inode;
}

// In-place rewriting. Nothing is changed until the new contents are whole:
// they are written to a new temporary file beside the input, which replaces
// the input only then (`complete_output`). The input is read through the
// descriptor opened here, whatever its name comes to name later.
route_result route_rewrite(standard_streams &s, const char *input) {
    struct stat status {};
    if (::stat(input, &status) != 0 || !regular_file_status(status))
        return route_result::failed; // nothing to rewrite: no message
    // A backup name in use stops the rewrite before anything is done (the
    // backup name of x.bak is x.bak itself).
    std::string backup = backup_name(input);
    struct stat taken {};
    const int backup_error = ::lstat(backup.c_str(), &taken) == 0 ? EEXIST : errno;
    if (backup_error != ENOENT) {
        report_error(input, backup_error);
        return route_result::failed;
    }
    const route_result from = route_input(s, input, nullptr);
    if (from != route_result::routed) return from;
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
        report_error(input, error);
        return route_result::failed;
    }
    note_made(s, unfinished_output::kind::rewrite, path, fd);
    s.made.input = input;
    s.made.backup = std::move(backup);
    const route_result to = connect_output(s, fd, input);
    if (to != route_result::routed) discard_output(s);
    return to;
}

// A new file in the output directory, never one that exists: it is the
// input's until the input is done, and goes again if the input fails.
route_result route_into_directory(standard_streams &s, const std::string &path) {
    int fd = -1;
    int error = 0;
    {
        const ending_signals_held held;
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = errno;
        if (fd >= 0) arm_unfinished(path);
    }
    if (fd < 0) {
        report_error(path.c_str(), error);
        return route_result::failed;
    }
    note_made(s, unfinished_output::kind::directory, path, fd);
    const route_result to = connect_output(s, fd, path.c_str());
    if (to != route_result::routed) discard_output(s);
    return to;
}

route_result route_named(standard_streams &s, const char *input, output_setting &output) {
    const char *name = output.name.c_str();
    if (names_directory(name)) {
        std::string path = output.name;
        if (!ends_in_separator(name)) path.push_back('/');
        path.append(base_name(input));
        const route_result from = route_input(s, input, nullptr);
        if (from != route_result::routed) return from;
        return route_into_directory(s, path);
    }
    // The output file is about to be emptied: an input that is that file is
    // refused first.
    struct stat target {};
    const bool target_exists = ::stat(name, &target) == 0 && regular_file_status(target);
    const route_result from = route_input(s, input, target_exists ? &target : nullptr);
    if (from != route_result::routed) return from;
    const route_result to = route_output(s, name);
    if (to == route_result::routed) output = output_setting{};
    return to;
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

// Puts the finished temporary file in place of the input. First the backup
// comes into being: a hard link from the input's name, which never replaces
// a file of the backup name and leaves the input where it is; where hard
// links are refused, the rename that never replaces. Then the temporary
// file is renamed over the input. On failure the backup name goes again
// and the error number is returned; the temporary file is the caller's to
// remove. A signal that comes meanwhile ends the run only after this.
int put_in_place(const unfinished_output &made) {
    const ending_signals_held held;
    const char *input = made.input.c_str();
    const char *backup = made.backup.c_str();
    struct stat original {};
    if (::fstat(STDIN_FILENO, &original) != 0) return errno;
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
    unfinished_armed.store(false);
    return 0;
}

} // namespace

void streams_init(standard_streams &s) {
    reader_init(s.input, STDIN_FILENO);
    writer_init(s.output, STDOUT_FILENO);
    s.input_name = stdin_name;
    s.output_name = stdout_name;
}

// Standard input read as the input: like a named input, it is refused when
// it is the regular file that the output writes to (a shell's `>>`), or is
// about to empty (`-o`), since reading it would chase its own output or read
// an emptied file.
bool standard_input_is(const struct stat &output_file) {
    struct stat status {};
    return ::fstat(STDIN_FILENO, &status) == 0 && regular_file_status(status) &&
           same_file(status, output_file);
}

route_result route_streams(standard_streams &s, const char *input, output_setting &output) {
    if (input == nullptr || input[0] == '\0') {
        struct stat target {};
        const bool regular =
            output.mode == output_mode::named
                ? ::stat(output.name.c_str(), &target) == 0 && regular_file_status(target)
                : ::fstat(STDOUT_FILENO, &target) == 0 && regular_file_status(target);
        if (regular && standard_input_is(target)) {
            report_text(stdin_name, same_file_text);
            return route_result::failed;
        }
        if (output.mode != output_mode::named) return route_result::routed;
        return route_output(s, output.name.c_str());
    }
    switch (output.mode) {
    case output_mode::standard: {
        struct stat target {};
        const bool regular = ::fstat(STDOUT_FILENO, &target) == 0 && regular_file_status(target);
        return route_input(s, input, regular ? &target : nullptr);
    }
    case output_mode::rewrite:
        return route_rewrite(s, input);
    case output_mode::named:
        return route_named(s, input, output);
    }
    return route_result::failed;
}

route_result complete_output(standard_streams &s) {
    unfinished_output &made = s.made;
    if (made.what == unfinished_output::kind::none) return route_result::routed;
    const char *name = s.output_name.c_str(); // the input's own name when rewriting
    if (!flush_writer(s.output)) {
        report_error(name, s.output.error_number);
        discard_output(s);
        return route_result::fatal;
    }
    if (made.what == unfinished_output::kind::rewrite) {
        if (const int error = copy_attributes(STDIN_FILENO, STDOUT_FILENO); error != 0) {
            report_error(name, error);
            discard_output(s);
            return route_result::failed;
        }
    }
    // Closed here, so that a failed close takes the file away as a failed
    // write does.
    if (::close(STDOUT_FILENO) != 0) {
        report_error(name, errno);
        discard_output(s);
        return route_result::fatal;
    }
    if (made.what == unfinished_output::kind::rewrite) {
        if (const int error = put_in_place(made); error != 0) {
            report_error(name, error);
            discard_output(s);
            return route_result::failed;
        }
    } else {
        const ending_signals_held held;
        unfinished_armed.store(false);
    }
    made = unfinished_output{};
    return route_result::routed;
}

void discard_output(standard_streams &s) {
    unfinished_output &made = s.made;
    if (made.what == unfinished_output::kind::none) return;
    writer_reset(s.output); // nothing buffered for it is written anywhere
    {
        const ending_signals_held held;
        if (names_made_file(made, made.path.c_str())) ::unlink(made.path.c_str());
        unfinished_armed.store(false);
    }
    ::close(STDOUT_FILENO); // already closed when the close failed
    made = unfinished_output{};
}

void discard_unfinished_output() {
    const ending_signals_held held;
    if (unfinished_armed.load()) ::unlink(unfinished_path);
    unfinished_armed.store(false);
}

void remove_unfinished_output_on_signals() {
    struct sigaction action {};
    action.sa_handler = remove_unfinished_then_end;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : ending_signals)
        sigaddset(&action.sa_mask, signal_number);
    for (const int signal_number : ending_signals) {
        struct sigaction before {};
        if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue; // as nohup leaves SIGHUP: ignored it stays
        ::sigaction(signal_number, &action, nullptr);
    }
}

bool close_output(standard_streams &s) {
    if (!flush_writer(s.output)) {
        report_error(s.output_name.c_str(), s.output.error_number);
        return false;
    }
    if (::close(STDOUT_FILENO) != 0 && errno != EBADF) {
        report_error(s.output_name.c_str(), errno);
        return false;
    }
    return true;
}

std::string backup_name(const char *input) {
    std::string name = input;
    // 0x2E is never the second byte of a two-byte character.
    const char *dot = std::strrchr(input, '.');
    if (dot != nullptr && std::strchr(dot, separator) == nullptr)
        name.resize(static_cast<std::size_t>(dot - input));
    name.append(".bak");
    return name;
}

const char *base_name(const char *input) {
    const char *last = std::strrchr(input, separator);
    return last != nullptr ? last + 1 : input;
}

bool names_directory(const char *name) {
    if (ends_in_separator(name)) return true;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return true;
    struct stat status {};
    return ::stat(name, &status) == 0 && S_ISDIR(status.st_mode);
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
