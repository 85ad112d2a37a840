// Runs the built program in a temporary directory of its own and compares
// what it did: exit status, standard error, output bytes, and the files of
// the directory before and after.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "byte_dump.h"

namespace tavrel::test {

// Two small inputs whose line ends all stay (blank lines and the end of input
// stand next to every one of them), and what the program makes of them.
inline const std::string text_a = "abc  \n\n  def\t\n";
inline const std::string result_a = "abc\r\n\r\n  def\r\n";
inline const std::string text_b = "xyz\r\n";
inline const std::string result_b = "xyz\r\n";

using test_support::expect_bytes;
using test_support::hex_dump;

// Converts UTF-8 text to Shift-JIS (CP932).
std::string sjis(const std::string &utf8);

// Converts Shift-JIS (CP932) text to UTF-8.
std::string utf8_of(const std::string &sjis_text);

// The program's version line, from the engine's numbers and notice text.
std::string version_line();

struct run_setup {
    std::string cwd;                 // relative to the work directory; empty for itself
    std::string input;               // the bytes on standard input
    std::string input_path;          // when set: standard input is this file instead
    std::string output_path;         // when set: standard output is appended to this file
    int output_fd = -1;              // when set: standard output is this descriptor
    mode_t umask_value = 022;        // the umask the program runs under
    rlim_t address_limit = 0;        // when set: the program's address-space limit
    bool ignore_broken_pipe = false; // start the program with SIGPIPE ignored
    // Environment variables set for the program (a null value: unset).
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;

    run_setup &in_dir(std::string d) {
        cwd = std::move(d);
        return *this;
    }
    run_setup &with_input(std::string bytes) {
        input = std::move(bytes);
        return *this;
    }
    run_setup &input_from(std::string p) {
        input_path = std::move(p);
        return *this;
    }
    run_setup &output_to(std::string p) {
        output_path = std::move(p);
        return *this;
    }
    run_setup &output_fd_is(int fd) {
        output_fd = fd;
        return *this;
    }
    run_setup &with_umask(mode_t m) {
        umask_value = m;
        return *this;
    }
    run_setup &limit_address_space(rlim_t bytes) {
        address_limit = bytes;
        return *this;
    }
    run_setup &ignoring_broken_pipe() {
        ignore_broken_pipe = true;
        return *this;
    }
    run_setup &with_env(std::string name, std::optional<std::string> value) {
        environment.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

struct run_result {
    int status = -1; // exit status, or -1 when ended by a signal
    int signal = 0;  // the signal that ended it, or 0
    std::string output;
    std::string error;
};

// Relative path -> contents ("<dir>" for a directory, "-> target" for a link).
using file_map = std::map<std::string, std::string>;

class program_test : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    run_result run(const std::vector<std::string> &args, const run_setup &setup = {});

    // Path of a work-directory entry, for the test's own use.
    std::string path(const std::string &relative) const;
    // Empties the work directory, for the next case of a table.
    void reset_work();
    void write_file(const std::string &relative, const std::string &bytes, mode_t mode = 0644);
    void make_dir(const std::string &relative);
    std::string read_file(const std::string &relative) const;
    mode_t mode_of(const std::string &relative) const;
    file_map snapshot() const;

    std::string root_;
    std::string work_;
};

// Applies changes to a snapshot: a value sets the entry, nullopt removes it.
file_map with_changes(file_map files,
                      const std::map<std::string, std::optional<std::string>> &changes);

} // namespace tavrel::test
