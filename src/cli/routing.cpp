#include "cli/routing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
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

enum class open_mode { create_or_truncate, create_new };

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

// Creates the output file and connects standard output to it. `permissions`,
// when given, become the new file's permission bits whatever the umask.
route_result route_output(standard_streams &s, const char *name, open_mode mode,
                          const mode_t *permissions) {
    const int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | (mode == open_mode::create_new ? O_EXCL : O_TRUNC);
    const int fd = ::open(name, flags, 0666);
    if (fd < 0) {
        report_error(name, errno);
        return route_result::failed;
    }
    if (permissions != nullptr && ::fchmod(fd, *permissions) != 0) {
        report_error(name, errno);
        ::close(fd);
        return route_result::failed;
    }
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

bool regular_file_status(const struct stat &status) {
    return S_ISREG(status.st_mode);
}

route_result route_rewrite(standard_streams &s, const char *input) {
    struct stat status {};
    if (::stat(input, &status) != 0 || !regular_file_status(status))
        return route_result::failed; // nothing to rewrite: no message
    const std::string backup = backup_name(input);
    if (rename_no_replace(input, backup.c_str()) != 0) {
        report_error(input, errno);
        return route_result::failed;
    }
    const route_result from = route_input(s, backup.c_str(), nullptr);
    if (from != route_result::routed) return from;
    const mode_t permissions = status.st_mode & permission_bits;
    return route_output(s, input, open_mode::create_or_truncate, &permissions);
}

route_result route_named(standard_streams &s, const char *input, output_setting &output) {
    const char *name = output.name.c_str();
    if (names_directory(name)) {
        std::string path = output.name;
        if (!ends_in_separator(name)) path.push_back('/');
        path.append(base_name(input));
        const route_result from = route_input(s, input, nullptr);
        if (from != route_result::routed) return from;
        return route_output(s, path.c_str(), open_mode::create_new, nullptr);
    }
    // The output file is about to be emptied: an input that is that file is
    // refused first.
    struct stat target {};
    const bool target_exists = ::stat(name, &target) == 0 && regular_file_status(target);
    const route_result from = route_input(s, input, target_exists ? &target : nullptr);
    if (from != route_result::routed) return from;
    const route_result to = route_output(s, name, open_mode::create_or_truncate, nullptr);
    if (to == route_result::routed) output = output_setting{};
    return to;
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
        return route_output(s, output.name.c_str(), open_mode::create_or_truncate, nullptr);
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
