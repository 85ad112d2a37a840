// Runs the built program in a temporary directory of its own, in the
// foreground or in the background (to be killed or fed through a FIFO), and
// reports its exit, its standard error, its output and its peak memory.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace tavrel::test {

struct io_setup {
    std::string input_path = "/dev/null"; // standard input
    std::string output_path;              // standard output; empty: a file the harness reads back
    bool append = false;                  // open output_path for appending (a shell's >>)
    bool measure = false;                 // run under the probe that reports the peak memory
    const char *threads = nullptr;        // TAVREL_THREADS for the program; null: unset
    std::string directory;                // where it runs, in the work directory; empty for itself
    std::vector<std::string> environment; // NAME=VALUE settings added for this run
    int umask_value = -1;                 // the program's umask, when set
    long address_limit_mib = 0;           // when set: the program's address space
    std::vector<int> ignored_signals;     // ignored when the program starts
    long file_size_limit = 0;             // when set: the most bytes a file may hold (ulimit -f)
    std::string program;                  // the program run; empty for the built one
    // When set (the harness runs as the superuser): the program runs as
    // this user, with this group and these supplementary groups. It is then
    // run from a copy that every user may reach (the build tree may lie
    // where only its owner can enter); its files are found from the work
    // directory, where it starts.
    int user = -1;
    int group = -1;
    std::vector<gid_t> groups;
};

// The environment settings that preload the fault library into the program
// and set these faults (see fault_interposer.cpp).
std::vector<std::string> with_faults(const std::vector<std::string> &faults);

struct outcome {
    int status = -1; // exit status, or -1 when ended by a signal
    int signal = 0;
    std::string output; // standard output, when the harness kept it
    std::string error;  // standard error
    long peak_kib = 0;  // the program's peak resident set, when measured
};

// "NAME: system error text\n", as the program reports a failed file call.
std::string error_line(const std::string &name, int error);

// Wrapped prose, lists and quotes, each repetition numbered, to at least this
// many bytes.
std::string large_text(std::size_t at_least);

// True when this build (and so the program) runs under the address sanitizer,
// whose shadow memory and quarantine make resident sizes meaningless.
bool under_address_sanitizer();

// True when this build runs under the address or the thread sanitizer, whose
// runtimes reserve more address space than a limit on it leaves.
bool under_a_sanitizer();

class fault_test : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string &relative) const;
    void write_file(const std::string &relative, const std::string &bytes);
    std::string read_file(const std::string &relative) const;
    bool exists(const std::string &relative) const;
    // Every name under the work directory, relative to it.
    std::set<std::string> names() const;
    // Removes everything in the work directory, for the next case of a table.
    void clear_work();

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

  private:
    // The built program or probe, or, for a run as another user, its copy
    // in a directory of its own under /tmp, which every user may enter.
    std::string runnable(const std::string &built, const io_setup &io);

    std::string shared_; // that directory, once made
};

} // namespace tavrel::test
