#include "routing.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "messages.h"

namespace tavrel {

namespace {

// The path separator. Its byte 0x2F is never the second byte of a two-byte
// character, so a byte search finds exactly the separators that a walk by
// characters finds in a Shift-JIS name; in a name that is not Shift-JIS (a
// UTF-8 name, as most here are) such a walk would take the separator as the
// second byte of a pair, where the system still splits the path. Names are
// therefore split at the separator's byte, as the system splits them.
constexpr char separator = '/';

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
    s.input_name = name;
    return route_result::routed;
}

// Connects standard output to `fd`, a file just opened as `name`, after
// closing the earlier output. On failure `fd` is closed.
route_result connect_output(standard_streams &s, int fd, const char *name) {
    if (fd != STDOUT_FILENO) {
        // Every run has written out its output; what is left to check is
        // the close of the earlier output.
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

// In-place rewriting. Nothing is changed until the new contents are whole:
// they are written to a new file beside the input, which replaces the input
// only then (complete_output, replace.h). The input is read through the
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
    // So does a directory that will not let the caller replace the input
    // (a sticky directory, as /tmp, where the input is someone else's).
    if (const int refused = replacement_refused(input); refused != 0) {
        report_error(input, refused);
        return route_result::failed;
    }
    const route_result from = route_input(s, input, nullptr);
    if (from != route_result::routed) return from;
    const int fd = make_rewrite_file(s.made, input, std::move(backup));
    if (fd < 0) {
        report_error(input, errno);
        return route_result::failed;
    }
    const route_result to = connect_output(s, fd, input);
    if (to != route_result::routed) discard_output(s.made, s.output);
    return to;
}

// A new file in the output directory, never one that exists: it is the
// input's until the input is done, and goes again if the input fails.
route_result route_into_directory(standard_streams &s, const std::string &path) {
    const int fd = make_directory_file(s.made, path);
    if (fd < 0) {
        report_error(path.c_str(), errno);
        return route_result::failed;
    }
    const route_result to = connect_output(s, fd, path.c_str());
    if (to != route_result::routed) discard_output(s.made, s.output);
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

} // namespace

void streams_init(standard_streams &s) {
    s.input = STDIN_FILENO;
    s.output = STDOUT_FILENO;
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

bool close_output(standard_streams &s) {
    if (::close(s.output) != 0 && errno != EBADF) {
        report_error(s.output_name.c_str(), errno);
        return false;
    }
    return true;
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

} // namespace tavrel
