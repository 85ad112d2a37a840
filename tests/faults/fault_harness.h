// Runs the built program in a temporary directory of its own, in the
// foreground or in the background (to be killed or fed through a FIFO), and
// reports its exit, its standard error, its output and its peak memory.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavrel::test {

struct io_setup {
    std::string input_path = "/dev/null"; // standard input
    std::string output_path;              // standard output; empty: a file the harness reads back
    bool append = false;                  // open output_path for appending (a shell's >>)
    bool measure = false;                 // run under the probe that reports the peak memory
    const char *threads = nullptr;        // TAVREL_THREADS for the program; null: unset
};

struct outcome {
    int status = -1; // exit status, or -1 when ended by a signal
    int signal = 0;
    std::string output; // standard output, when the harness kept it
    std::string error;  // standard error
    long peak_kib = 0;  // the program's peak resident set, when measured
};

// True when this build (and so the program) runs under the address sanitizer,
// whose shadow memory and quarantine make resident sizes meaningless.
bool under_address_sanitizer();

class fault_test : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string &relative) const;
    void write_file(const std::string &relative, const std::string &bytes);
    std::string read_file(const std::string &relative) const;
    bool exists(const std::string &relative) const;

    // Starts the program in the work directory; `finish` waits for it.
    pid_t start(const std::vector<std::string> &args, const io_setup &io = {});
    outcome finish(pid_t child, const io_setup &io = {});
    outcome run(const std::vector<std::string> &args, const io_setup &io = {}) {
        return finish(start(args, io), io);
    }
    // Runs the program as a filter over these bytes.
    outcome filter(const std::string &input, bool measure = false, const char *threads = nullptr);

    std::string root_;
    std::string work_;
};

} // namespace tavrel::test
