// Test support for suites that run the program: reading a whole file, and
// reporting a failed system call in a forked child before it execs.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace tavrel::test_support {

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
