#include "new_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "messages.h"

namespace tavrel {

namespace {

// How a temporary name ends: six random characters, then this suffix.
constexpr char temporary_tag[] = ".tavrel-XXXXXX";
constexpr char temporary_suffix[] = ".tmp";
constexpr std::size_t random_length = 6;

constexpr char name_characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t name_character_count = sizeof name_characters - 1;

constexpr char default_acl[] = "system.posix_acl_default";

// Fills the six random characters of a temporary name. The system's random
// bytes are used where it has them at once; otherwise a generator seeded
// from the clock and the process, which is enough for names that are only
// ever taken with O_EXCL or a link that never replaces.
void fill_random(std::string &pattern) {
    const std::size_t at = pattern.size() - (sizeof temporary_suffix - 1) - random_length;
    unsigned char bytes[random_length];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        static std::uint64_t state = 0;
        if (state == 0) {
            struct timespec now {};
            ::clock_gettime(CLOCK_REALTIME, &now);
            state = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
                    static_cast<std::uint64_t>(now.tv_sec) ^
                    (static_cast<std::uint64_t>(::getpid()) << 40) ^ 0x9E3779B97F4A7C15u;
        }
        for (unsigned char &byte : bytes) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            byte = static_cast<unsigned char>(state >> 24);
        }
    }
    for (std::size_t k = 0; k < random_length; ++k)
        pattern[at + k] = name_characters[bytes[k] % name_character_count];
}

// Tries new names from `pattern` with `make` (0 or an error number) until
// one is not taken.
template <typename attempt> int with_new_name(std::string &pattern, const attempt &make) {
    for (int tries = 0; tries < 100; ++tries) {
        fill_random(pattern);
        const int error = make(pattern.c_str());
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

// The process's umask, read where the system shows it, so that it is never
// changed, not even for a moment while other threads run.
mode_t creation_mask() {
    if (std::FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Some kernels leave the umask out when they make an unnamed file on a file
// system without ACLs. The file then gets the mode a named file would get:
// `mode` less the umask, unless the directory has a default ACL, which then
// decides for both kinds of file.
int give_named_mode(int fd, const std::string &directory, mode_t mode) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return errno;
    const mode_t named = mode & ~creation_mask();
    if ((status.st_mode & 07777) == named) return 0;
    if (::getxattr(directory.c_str(), default_acl, nullptr, 0) >= 0) return 0;
    return ::fchmod(fd, named) == 0 ? 0 : errno;
}

} // namespace

int open_unnamed(const std::string &directory, mode_t mode) {
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) {
        // A kernel without unnamed files takes the flag for O_DIRECTORY
        // alone and will not open the directory for writing.
        if (errno == EISDIR || errno == EINVAL || errno == ENOSYS) errno = EOPNOTSUPP;
        return -1;
    }
    if (const int error = give_named_mode(fd, directory, mode); error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int open_new_name(std::string &pattern, mode_t mode) {
    int fd = -1;
    const int error = with_new_name(pattern, [&fd, mode](const char *name) {
        fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        return fd < 0 ? errno : 0;
    });
    if (error != 0) {
        errno = error;
        return -1;
    }
    return fd;
}

int link_unnamed(int fd, const char *name) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, path, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    const int error = errno;
    // Without /proc the descriptor itself is linked, which the system
    // allows to some callers only.
    struct stat entry {};
    if (error != ENOENT || ::lstat(path, &entry) == 0) return error;
    return ::linkat(fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
}

int link_unnamed_new_name(int fd, std::string &pattern) {
    return with_new_name(pattern, [fd](const char *name) { return link_unnamed(fd, name); });
}

int rename_no_replace(const char *from, const char *to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    // The file system cannot rename without replacing: a new link fails
    // when the name exists.
    if (::link(from, to) != 0) return -1;
    if (::unlink(from) != 0) {
        const int error = errno;
        if (::unlink(to) != 0) report_error(to, errno);
        errno = error;
        return -1;
    }
    return 0;
}

int sync_directory_of(const char *name) {
    const std::string directory = directory_of(name);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM ? 0 : errno;
    const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error;
}

std::string directory_of(const char *name) {
    // The separator's byte is never the second byte of a two-byte
    // character (routing.h).
    const char *last = std::strrchr(name, '/');
    if (last == nullptr) return ".";
    return std::string(name, static_cast<std::size_t>(last - name) + 1);
}

std::string temporary_name_pattern(const char *name) {
    const char *last = std::strrchr(name, '/');
    const char *base = last != nullptr ? last + 1 : name;
    std::string pattern(name, static_cast<std::size_t>(base - name));
    // The base name is shortened so that the whole fits in one name.
    const std::size_t room = NAME_MAX - (sizeof temporary_tag - 1) - (sizeof temporary_suffix - 1);
    pattern.append(base, std::min(std::strlen(base), room));
    pattern.append(temporary_tag);
    pattern.append(temporary_suffix);
    return pattern;
}

} // namespace tavrel
