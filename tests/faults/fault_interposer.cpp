// A library that the fault tests preload into the program (LD_PRELOAD) to
// make its system calls fail where a real fault would: a disk block that
// cannot be read part-way through the input, a disk that fills up, a close
// that reports a late write error, a file system that refuses an ACL, a hard
// link or a rename. It also stops the program at its first output, so that
// a test can change files in the middle of a run. Each fault is set by one
// variable in the environment of that run alone:
//
//   FAULT_READ_FAILS_AFTER=N    reads from descriptor 0 give N bytes in all,
//                               then fail with EIO
//   FAULT_WRITE_FAILS_AFTER=N   writes to descriptor 1 take N bytes in all,
//                               then fail with ENOSPC
//   FAULT_CLOSE_FAILS_AT=N      the Nth close of descriptor 1 (counting from
//                               1) closes it and fails with EIO
//   FAULT_FSETXATTR_FAILS=E     fsetxattr fails with E
//   FAULT_LINK_FAILS=E          link and linkat of a named file fail with E
//   FAULT_UNNAMED_LINK_FAILS=E  linkat that names an unnamed file (through
//                               /proc/self/fd or AT_EMPTY_PATH) fails with E
//   FAULT_NO_TMPFILE=1          open with O_TMPFILE fails with EOPNOTSUPP,
//                               as on a file system without unnamed files
//   FAULT_FSYNC_FAILS=E         fsync of a regular file fails with E
//   FAULT_DIRECTORY_FSYNC_FAILS=E  fsync of a directory fails with E
//   FAULT_UNLINK_FAILS=E        unlink fails with E
//   FAULT_RENAME_FAILS=E        rename fails with E
//   FAULT_STOP_AT_OUTPUT=1      the first write to descriptor 1 stops the
//                               process (SIGSTOP) before it writes
//   FAULT_ICONV_OPEN_FAILS=NAME iconv_open to or from the charset NAME fails
//                               with EINVAL, as for a converter the C
//                               library lacks
//
// Nothing else changes: every call goes on to the C library's own.
// The calls are defined here without the headers that declare them, whose
// declarations differ in small ways from one C library version to the next.
#include <dlfcn.h>
#include <linux/fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// A setting from the environment, or -1 when it is not set.
long setting(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : -1;
}

template <typename function> function *next(const char *name) {
    return reinterpret_cast<function *>(::dlsym(RTLD_NEXT, name));
}

long bytes_read = 0;
long bytes_written = 0;
long output_closes = 0;
bool stopped = false;

// Fails the call with the error number set for it; false when none is set.
bool fails(const char *name) {
    const long error = setting(name);
    if (error < 0) return false;
    errno = static_cast<int>(error);
    return true;
}

// A read or write of `size` bytes under a limit of bytes in all (none when
// negative): the part that fits is done by `call`, and once the limit is
// reached the call fails with `error`.
template <typename transfer>
ssize_t within_limit(long limit, long &done, int error, size_t size, const transfer &call) {
    if (limit < 0) return call(size);
    if (done >= limit) {
        errno = error;
        return -1;
    }
    const auto left = static_cast<size_t>(limit - done);
    const ssize_t moved = call(size < left ? size : left);
    if (moved > 0) done += moved;
    return moved;
}

} // namespace

extern "C" {

ssize_t read(int fd, void *buffer, size_t size) {
    static auto *const real = next<ssize_t(int, void *, size_t)>("read");
    return within_limit(fd == 0 ? setting("FAULT_READ_FAILS_AFTER") : -1, bytes_read, EIO, size,
                        [&](size_t part) { return real(fd, buffer, part); });
}

ssize_t write(int fd, const void *bytes, size_t size) {
    static auto *const real = next<ssize_t(int, const void *, size_t)>("write");
    if (fd == 1 && !stopped && setting("FAULT_STOP_AT_OUTPUT") == 1) {
        stopped = true;
        ::raise(SIGSTOP);
    }
    return within_limit(fd == 1 ? setting("FAULT_WRITE_FAILS_AFTER") : -1, bytes_written, ENOSPC,
                        size, [&](size_t part) { return real(fd, bytes, part); });
}

int close(int fd) {
    static auto *const real = next<int(int)>("close");
    const int result = real(fd);
    if (fd != 1 || result != 0) return result;
    if (++output_closes != setting("FAULT_CLOSE_FAILS_AT")) return result;
    errno = EIO;
    return -1;
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags) {
    static auto *const real = next<int(int, const char *, const void *, size_t, int)>("fsetxattr");
    if (fails("FAULT_FSETXATTR_FAILS")) return -1;
    return real(fd, name, value, size, flags);
}

// open and open64 are one call under two names; the mode is there when the
// flags create a file.
int open_with_faults(const char *symbol, const char *name, int flags, va_list rest) {
    static auto *const real_open = next<int(const char *, int, ...)>("open");
    static auto *const real_open64 = next<int(const char *, int, ...)>("open64");
    auto *const real = std::strcmp(symbol, "open") == 0 ? real_open : real_open64;
    unsigned mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & __O_TMPFILE) == __O_TMPFILE)
        mode = va_arg(rest, unsigned);
    if ((flags & __O_TMPFILE) == __O_TMPFILE && setting("FAULT_NO_TMPFILE") == 1) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(name, flags, mode);
}

int open(const char *name, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = open_with_faults("open", name, flags, rest);
    va_end(rest);
    return fd;
}

int open64(const char *name, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = open_with_faults("open64", name, flags, rest);
    va_end(rest);
    return fd;
}

int fsync(int fd) {
    static auto *const real = next<int(int)>("fsync");
    struct stat status {};
    if (::fstat(fd, &status) == 0 &&
        fails(S_ISDIR(status.st_mode) ? "FAULT_DIRECTORY_FSYNC_FAILS" : "FAULT_FSYNC_FAILS"))
        return -1;
    return real(fd);
}

int unlink(const char *name) {
    static auto *const real = next<int(const char *)>("unlink");
    if (fails("FAULT_UNLINK_FAILS")) return -1;
    return real(name);
}

int link(const char *from, const char *to) {
    static auto *const real = next<int(const char *, const char *)>("link");
    if (fails("FAULT_LINK_FAILS")) return -1;
    return real(from, to);
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
    static auto *const real = next<int(int, const char *, int, const char *, int)>("linkat");
    const bool unnamed =
        (flags & AT_EMPTY_PATH) != 0 || std::strncmp(from, "/proc/self/fd/", 14) == 0;
    if (fails(unnamed ? "FAULT_UNNAMED_LINK_FAILS" : "FAULT_LINK_FAILS")) return -1;
    return real(from_dir, from, to_dir, to, flags);
}

int rename(const char *from, const char *to) {
    static auto *const real = next<int(const char *, const char *)>("rename");
    if (fails("FAULT_RENAME_FAILS")) return -1;
    return real(from, to);
}

using iconv_handle = void *; // iconv_t

iconv_handle iconv_open(const char *to, const char *from) {
    static auto *const real = next<iconv_handle(const char *, const char *)>("iconv_open");
    const char *missing = std::getenv("FAULT_ICONV_OPEN_FAILS");
    if (missing != nullptr && (std::strcmp(to, missing) == 0 || std::strcmp(from, missing) == 0)) {
        errno = EINVAL;
        return reinterpret_cast<iconv_handle>(-1);
    }
    return real(to, from);
}

} // extern "C"
