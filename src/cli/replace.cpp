#include "replace.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "messages.h"
#include "new_file.h"
#include "signals.h"

namespace tavrel {

namespace {

constexpr mode_t permission_bits = S_IRWXU | S_IRWXG | S_IRWXO;

// Notes the file just made as `fd`, under `temporary` (empty for an
// unnamed file), to become `destination`.
void note_made(unfinished_output &made, unfinished_output::kind what, std::string destination,
               std::string temporary, int fd) {
    struct stat status {};
    ::fstat(fd, &status);
    made.what = what;
    made.destination = std::move(destination);
    made.temporary = std::move(temporary);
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

// Whether the process holds CAP_FOWNER, which lets it rename over any
// entry of a sticky directory.
bool holds_fowner() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

// Removes the made file's temporary name, if it still names the file made,
// reporting a removal that fails; the unfinished output is then none.
void remove_temporary(unfinished_output &made) {
    const ending_signals_held held;
    const char *temporary = made.temporary.c_str();
    if (!made.temporary.empty() && names_made_file(made, temporary) && ::unlink(temporary) != 0)
        report_error(temporary, errno);
    disarm_unfinished();
    made.temporary.clear();
}

// Gives the output file in a directory its path: the link of the unnamed
// file open as `unnamed`, or the rename of its temporary name, neither of
// which replaces a name that appeared meanwhile. False after reporting.
bool put_in_directory(unfinished_output &made, int unnamed, const char *name) {
    const ending_signals_held held;
    int error = 0;
    if (unnamed >= 0) {
        error = link_unnamed(unnamed, made.destination.c_str());
    } else if (rename_no_replace(made.temporary.c_str(), made.destination.c_str()) != 0) {
        error = errno;
    } else {
        made.temporary.clear();
        disarm_unfinished();
    }
    if (error != 0) report_error(name, error);
    return error == 0;
}

// Puts the finished new file in place of the input, which `input_fd`
// reads. An unnamed file first takes a temporary name beside the input.
// Whether the directory lets the caller replace the input is settled next,
// before anything is changed. Then the backup comes into being: a hard link
// from the input's name, which never replaces a file of the backup name and
// leaves the input where it is; where hard links are refused, the rename
// that never replaces. Then the new file is renamed over the input. On a
// failure the backup name goes again, and a failure to undo is reported
// after the failure itself; the temporary name is the caller's to remove.
// False after reporting. A signal that comes meanwhile ends the run only
// after this.
bool put_in_place(unfinished_output &made, int input_fd, int unnamed, const char *name) {
    const ending_signals_held held;
    if (unnamed >= 0) {
        std::string temporary = temporary_name_pattern(made.destination.c_str());
        if (const int error = link_unnamed_new_name(unnamed, temporary); error != 0) {
            report_error(name, error);
            return false;
        }
        made.temporary = std::move(temporary);
        arm_unfinished(made.temporary);
    }
    const char *input = made.destination.c_str();
    const char *backup = made.backup.c_str();
    if (const int error = replacement_refused(input); error != 0) {
        report_error(name, error);
        return false;
    }
    struct stat original {};
    if (::fstat(input_fd, &original) != 0) {
        report_error(name, errno);
        return false;
    }
    bool linked = true;
    if (::linkat(AT_FDCWD, input, AT_FDCWD, backup, 0) != 0) {
        if (!hard_links_refused(errno) || rename_no_replace(input, backup) != 0) {
            report_error(name, errno);
            return false;
        }
        linked = false;
    }
    if (::rename(made.temporary.c_str(), input) != 0) {
        report_error(name, errno);
        if (linked) {
            // The backup name goes again if it is still the link made here.
            struct stat now {};
            if (::lstat(backup, &now) == 0 && now.st_dev == original.st_dev &&
                now.st_ino == original.st_ino && ::unlink(backup) != 0)
                report_error(backup, errno);
        } else if (rename_no_replace(backup, input) != 0) {
            // Should the input's name have been taken meanwhile, the previous
            // contents stay under the backup name.
            report_error(backup, errno);
        }
        return false;
    }
    made.temporary.clear();
    disarm_unfinished();
    return true;
}

// The unnamed output file's descriptor, copied so that the file stays open
// for its link once the output itself is closed; -1 for a file with a name.
// False after reporting when no descriptor is left for the copy.
bool keep_unnamed(const unfinished_output &made, int output, int &unnamed, const char *name) {
    unnamed = -1;
    if (!made.temporary.empty()) return true;
    unnamed = ::fcntl(output, F_DUPFD_CLOEXEC, 0);
    if (unnamed >= 0) return true;
    report_error(name, errno);
    return false;
}

} // namespace

int make_rewrite_file(unfinished_output &made, const char *input, std::string backup) {
    // An unnamed file, or a new name (O_EXCL, so nothing planted there is
    // followed), with mode 0600: no one else can open the file while it is
    // written.
    std::string temporary;
    int fd = open_unnamed(directory_of(input), 0600);
    if (fd < 0) {
        if (errno != EOPNOTSUPP) return -1;
        temporary = temporary_name_pattern(input);
        const ending_signals_held held;
        fd = open_new_name(temporary, 0600);
        if (fd < 0) return -1;
        arm_unfinished(temporary);
    }
    note_made(made, unfinished_output::kind::rewrite, input, std::move(temporary), fd);
    made.backup = std::move(backup);
    return fd;
}

int make_directory_file(unfinished_output &made, const std::string &path) {
    // A name that exists is never replaced, so the input is not filtered
    // for nothing; one that appears meanwhile stops the link in the end.
    struct stat taken {};
    if (::lstat(path.c_str(), &taken) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    std::string temporary;
    int fd = open_unnamed(directory_of(path.c_str()), 0666);
    if (fd < 0) {
        if (errno != EOPNOTSUPP) return -1;
        temporary = temporary_name_pattern(path.c_str());
        const ending_signals_held held;
        fd = open_new_name(temporary, 0666);
        if (fd < 0) return -1;
        arm_unfinished(temporary);
    }
    note_made(made, unfinished_output::kind::directory, path, std::move(temporary), fd);
    return fd;
}

int replacement_refused(const char *name) {
    struct stat directory {};
    if (::stat(directory_of(name).c_str(), &directory) != 0) return errno;
    if ((directory.st_mode & S_ISVTX) == 0) return 0;
    struct stat entry {};
    if (::lstat(name, &entry) != 0) return errno;
    // The file system checks the file-system user, which is the effective
    // one unless the process changed it on its own.
    const uid_t caller = ::geteuid();
    if (caller == entry.st_uid || caller == directory.st_uid || holds_fowner()) return 0;
    return EPERM;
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
    // The data reaches the disk before the file takes its name, so that the
    // name never holds less than the whole.
    if (::fsync(output) != 0) {
        report_error(name, errno);
        discard_output(made, output);
        return output_finish::fatal;
    }
    int unnamed = -1;
    if (!keep_unnamed(made, output, unnamed, name)) {
        discard_output(made, output);
        return output_finish::failed;
    }
    // Closed here, so that a failed close takes the file away as a failed
    // write does.
    if (::close(output) != 0) {
        report_error(name, errno);
        if (unnamed >= 0) ::close(unnamed);
        discard_output(made, -1);
        return output_finish::fatal;
    }
    const bool placed = made.what == unfinished_output::kind::rewrite
                            ? put_in_place(made, input, unnamed, name)
                            : put_in_directory(made, unnamed, name);
    if (unnamed >= 0) ::close(unnamed);
    if (!placed) {
        discard_output(made, -1);
        return output_finish::failed;
    }
    // The new name reaches the disk before the next input.
    const int synced = sync_directory_of(made.destination.c_str());
    made = unfinished_output{};
    if (synced != 0) {
        report_error(name, synced);
        return output_finish::fatal;
    }
    return output_finish::done;
}

void discard_output(unfinished_output &made, int output) {
    if (made.what == unfinished_output::kind::none) return;
    remove_temporary(made);
    if (output >= 0) ::close(output); // an unnamed file goes with its last descriptor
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

} // namespace tavrel
