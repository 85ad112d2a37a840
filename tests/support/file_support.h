// Test support for suites that run the program: a temporary directory,
// reading a whole file, the argument vector of an exec, and reporting a
// failed system call in a forked child before it execs.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavrel::test_support {

// Makes a new directory $TMPDIR/PREFIX-XXXXXX (/tmp when TMPDIR is unset or
// empty) and returns its path; empty, with errno set, when it cannot.
inline std::string make_temp_root(const char *prefix) {
    const char *base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

// The argument vector of execv for these words, ended by a null pointer. It
// points into the words, which must outlive it.
inline std::vector<char *> exec_argv(std::vector<std::string> &words) {
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

// The whole contents of a file; empty when it cannot be read.
inline std::string slurp(const std::string &name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// In a forked child: writes "WHAT: system error text" to standard error with
// async-signal-safe calls only, and ends the child with status 127.
[[noreturn]] inline void child_fail(const char *what) {
    const char *text = std::strerror(errno);
    (void)!::write(2, what, std::strlen(what));
    (void)!::write(2, ": ", 2);
    (void)!::write(2, text, std::strlen(text));
    (void)!::write(2, "\n", 1);
    ::_exit(127);
}

} // namespace tavrel::test_support
