// Checked reads and writes, an input that is the output file, names of any
// length, the permission bits of rewritten files, memory that runs out and a
// closed pipe.
#include "program_harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace tavrel::test {
namespace {

using changes = std::map<std::string, std::optional<std::string>>;

class checks_test : public program_test {
  protected:
    void SetUp() override {
        program_test::SetUp();
        write_file("a.txt", text_a);
        write_file("b.txt", text_b);
        make_dir("dir");
    }
};

TEST_F(checks_test, InputsThatCannotBeRead) {
    struct read_case {
        std::vector<std::string> args;
        int status;
        std::string error;
        std::string output;
    };
    const std::vector<read_case> cases = {
        {{"dir"}, 1, "dir: Is a directory\n", ""},
        {{"dir", "a.txt"}, 0, "only one inputfile is needed\ndir: Is a directory\n", result_a},
        {{"-o", "out.txt", "dir"}, 1, "dir: Is a directory\n", ""},
        {{"-o", "out.txt", "dir/"}, 1, "dir/: Is a directory\n", ""},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const file_map before = snapshot();
        const run_result r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
        expect_bytes("output", c.output, r.output);
        EXPECT_EQ(snapshot(), before);
    }
    // Standard input itself.
    const run_result r = run({"-"}, run_setup{}.input_from(path("dir")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error, "stdin: Is a directory\n");
}

TEST_F(checks_test, FailedWritesEndTheRun) {
    const file_map before = snapshot();
    const run_result named = run({"-o", "/dev/full", "a.txt", "b.txt"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.error, "/dev/full: No space left on device\n");

    const run_result standard = run({"a.txt"}, run_setup{}.output_to("/dev/full"));
    EXPECT_EQ(standard.status, 1);
    EXPECT_EQ(standard.error, "stdout: No space left on device\n");

    const run_result piped = run({"-"}, run_setup{}.with_input(text_a).output_to("/dev/full"));
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.error, "stdout: No space left on device\n");

    // More output than one buffer holds fails in the middle of the input.
    std::string big;
    for (int k = 0; k < 40000; ++k)
        big += "line\n\n";
    const run_result large = run({"-"}, run_setup{}.with_input(big).output_to("/dev/full"));
    EXPECT_EQ(large.status, 1);
    EXPECT_EQ(large.error, "stdout: No space left on device\n");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(checks_test, InputFileIsOutputFile) {
    ASSERT_EQ(::link(path("a.txt").c_str(), path("hard.txt").c_str()), 0);
    ASSERT_EQ(::symlink("a.txt", path("soft.txt").c_str()), 0);
    struct same_case {
        std::vector<std::string> args;
        std::string output_path; // standard output appended to this file
        int status;
        std::string error;
        changes after;
        std::string input_path = {}; // standard input read from this file
    };
    const std::vector<same_case> cases = {
        {{"-o", "a.txt", "a.txt"}, "", 1, "a.txt: input file is output file\n", {}},
        {{"-o", "hard.txt", "a.txt"}, "", 1, "a.txt: input file is output file\n", {}},
        {{"-o", "soft.txt", "a.txt"}, "", 1, "a.txt: input file is output file\n", {}},
        {{"-oa.txt", "soft.txt"}, "", 1, "soft.txt: input file is output file\n", {}},
        {{"a.txt"}, "a.txt", 1, "a.txt: input file is output file\n", {}},
        {{"hard.txt"}, "a.txt", 1, "hard.txt: input file is output file\n", {}},
        // The output file of an earlier input.
        {{"-o", "out.txt", "b.txt", "out.txt", "a.txt"},
         "",
         0,
         "out.txt: input file is output file\n",
         {{"out.txt", result_b + result_a}}},
        // Another file on the same standard output is fine.
        {{"b.txt"},
         "a.txt",
         0,
         "",
         {{"a.txt", text_a + result_b}, {"hard.txt", text_a + result_b}}},
        // Standard input as the input, by a shell's redirection: refused
        // before anything is read or emptied.
        {{"-"}, "a.txt", 1, "stdin: input file is output file\n", {}, "a.txt"},
        {{"-"}, "a.txt", 1, "stdin: input file is output file\n", {}, "hard.txt"},
        {{"-o", "soft.txt"}, "", 1, "stdin: input file is output file\n", {}, "a.txt"},
        {{"-"},
         "a.txt",
         0,
         "",
         {{"a.txt", text_a + result_b}, {"hard.txt", text_a + result_b}},
         "b.txt"},
    };
    for (const same_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " < " + c.input_path + " >> " +
                     c.output_path);
        write_file("a.txt", text_a);
        ::unlink(path("out.txt").c_str());
        const file_map before = snapshot();
        run_setup setup;
        if (!c.output_path.empty()) setup.output_path = path(c.output_path);
        if (!c.input_path.empty()) setup.input_path = path(c.input_path);
        const run_result r = run(c.args, setup);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(snapshot(), with_changes(before, c.after));
    }
}

// No limit of the program's own on the length of names.
TEST_F(checks_test, NamesOfAnyLength) {
    const std::string outer(200, 'd');
    const std::string inner = outer + "/" + std::string(200, 'e');
    make_dir(outer);
    make_dir(inner);
    const run_result into = run({"-o", inner, "a.txt"});
    EXPECT_EQ(into.status, 0);
    EXPECT_EQ(into.error, "");
    EXPECT_EQ(read_file(inner + "/a.txt"), result_a);

    const std::string long_name(240, 'n');
    write_file(long_name + ".txt", text_a);
    const run_result rewrite = run({"-r", long_name + ".txt"});
    EXPECT_EQ(rewrite.status, 0);
    EXPECT_EQ(rewrite.error, "");
    EXPECT_EQ(read_file(long_name + ".bak"), text_a);
    EXPECT_EQ(read_file(long_name + ".txt"), result_a);

    const run_result file = run({"-o", inner + "/out.txt", "b.txt"});
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(read_file(inner + "/out.txt"), result_b);

    // Where the system has a limit, its own error says so.
    const file_map before = snapshot();
    const std::string too_long(300, 'z');
    const run_result refused = run({"-o", too_long, "a.txt"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.error, too_long + ": File name too long\n");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(checks_test, RewrittenFilesKeepTheirPermissions) {
    struct mode_case {
        mode_t original;
        mode_t umask_value;
    };
    for (const mode_case c :
         {mode_case{0600, 022}, mode_case{0644, 077}, mode_case{0640, 0}, mode_case{0400, 022}}) {
        SCOPED_TRACE(testing::Message() << std::oct << c.original << " umask " << c.umask_value);
        ::unlink(path("p.bak").c_str());
        write_file("p.txt", text_a, c.original);
        const run_result r = run({"-r", "p.txt"}, run_setup{}.with_umask(c.umask_value));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(mode_of("p.txt"), c.original);
        EXPECT_EQ(mode_of("p.bak"), c.original);
        EXPECT_EQ(read_file("p.txt"), result_a);
        ::chmod(path("p.txt").c_str(), 0644);
    }
    // New output files follow the umask.
    const run_result file = run({"-o", "new.txt", "a.txt"}, run_setup{}.with_umask(027));
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(mode_of("new.txt"), 0640u);
    const run_result into = run({"-o", "dir", "a.txt"}, run_setup{}.with_umask(077));
    EXPECT_EQ(into.status, 0);
    EXPECT_EQ(mode_of("dir/a.txt"), 0600u);
}

#if defined(__SANITIZE_ADDRESS__)
#define TAVREL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVREL_UNDER_ASAN 1
#endif
#endif

TEST_F(checks_test, MemoryThatCannotBeHad) {
#ifdef TAVREL_UNDER_ASAN
    GTEST_SKIP() << "an address-space limit does not work with the address sanitizer";
#else
    // One line of 512 MiB (NUL bytes, a sparse file) with 128 MiB of
    // address space: the line cannot be held.
    const file_map before = snapshot();
    const int fd = ::open(path("huge").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{512} * 1024 * 1024), 0);
    ::close(fd);
    const run_result r = run({"huge"}, run_setup{}.limit_address_space(rlim_t{128} * 1024 * 1024));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error, "tavrel: out of memory\n");
    ::unlink(path("huge").c_str()); // too big for a snapshot
    EXPECT_EQ(snapshot(), before);
#endif
}

// A reader that has gone away ends the program quietly, even when it was
// started with SIGPIPE ignored.
TEST_F(checks_test, ClosedPipeEndsQuietly) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const run_result r = run({"a.txt"}, run_setup{}.output_fd_is(ends[1]).ignoring_broken_pipe());
    ::close(ends[1]);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.error, "");
}

} // namespace
} // namespace tavrel::test
