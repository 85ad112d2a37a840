// The built program's output for given input bytes and options: the
// reference the text-level interface is compared with.
#pragma once

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "file_support.h"

namespace tavrel::test_support {

// A memory file holding `bytes`, read from its start; -1 on failure.
inline int memory_file_with(const std::string &bytes) {
    const int fd = ::memfd_create("text", 0);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(put);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Everything in a file from its start.
inline std::string contents_of(int fd) {
    std::string all;
    ::lseek(fd, 0, SEEK_SET);
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) return all;
        all.append(chunk, static_cast<std::size_t>(got));
    }
}

// What `program options... -` writes to standard output for `input` on
// standard input. Throws when it cannot be run or does not end with status 0.
inline std::string program_output(const char *program, const std::vector<std::string> &options,
                                  const std::string &input) {
    const int in = memory_file_with(input);
    const int out = ::memfd_create("output", 0);
    if (in < 0 || out < 0) throw std::runtime_error("no memory file");
    std::vector<std::string> words{program};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back("-"); // without any word the program prints its version
    std::vector<char *> argv = exec_argv(words);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) child_fail("dup2");
        ::execv(argv[0], argv.data());
        child_fail(argv[0]);
    }
    int status = 0;
    const bool waited = ::waitpid(pid, &status, 0) == pid;
    std::string output = contents_of(out);
    ::close(in);
    ::close(out);
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the program failed on its input");
    return output;
}

} // namespace tavrel::test_support
