// TAVREL_THREADS end to end: a value that is no thread count stops the run
// before any file is opened; every thread count writes the same bytes, from
// a file, a pipe or standard input, to standard output or a file, and a
// closed pipe ends a threaded run as it ends one thread.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "program_harness.h"

namespace tavrel::test {
namespace {

// Paragraphs, a list, a manual-page section and blank lines, numbered, past
// many blocks.
std::string many_blocks(std::size_t at_least) {
    // One block of the text. Its lines end in LF and, in one place, CR LF, and it closes with
    // blank lines, so the next block's number starts a line of its own.
    const std::string part =
        sjis("　会議の日程について連絡します。来週の火曜日の午後に会議室で打ち合わせを行う予\n"
             "定です。資料は前日までに配ります。\n"
             "\n"
             "1. 提出期限は来週の金曜日です。遅れる場合は事前に担当者へ連絡\n"
             "   してください。\n"
             "2. 資料は印刷して持参してください。\n"
             "DESCRIPTION\n"
             "       tavrel  reads the  input and writes each paragraph on one\n"
             "       line.\r\n"
             "\n\n");
    std::string text;
    // The size is checked before a whole block is added, so the text ends at or a little past
    // at_least, and 0 gives an empty text. The running number makes every block different, so a
    // block dropped, doubled or moved can show in a byte comparison.
    for (std::size_t k = 0; text.size() < at_least; ++k)
        text += "No. " + std::to_string(k) + "\n" + part;
    return text;
}

class threads_test : public program_test {};

TEST_F(threads_test, AValueThatIsNoThreadCountOpensNothing) {
    // Signs, blanks, a fraction and a hex prefix are refused even where a number could be read out
    // of them. The value of twenty digits is too large for 64 bits, while 1025 is refused although
    // it is plain decimal.
    for (const char *value : {"x", "-1", "+2", "1.5", "", " 2", "2 ", "0x4", "1025",
                              "99999999999999999999", "\xE4\xB8\x80"}) {
        SCOPED_TRACE(std::string("'") + value + "'");
        reset_work();
        write_file("a.txt", text_a);
        // Taken once for each value, before its three runs, so an out.txt that appears or a
        // changed a.txt fails the check after the run that caused it.
        const file_map before = snapshot();
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"-o", "out.txt", "a.txt"}, {"-r", "a.txt"}, {"-"}}) {
            const run_result r =
                run(args, run_setup{}.with_input(text_a).with_env("TAVREL_THREADS", value));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.error,
                      std::string("tavrel: TAVREL_THREADS: invalid value '") + value + "'\n");
            // The "-" form has input waiting, so empty output means the run stopped, not that
            // there was nothing to write.
            EXPECT_EQ(r.output, "");
            EXPECT_EQ(snapshot(), before);
        }
    }
}

TEST_F(threads_test, EveryThreadCountWritesTheSameBytes) {
    const std::string input = many_blocks(2 * 1024 * 1024);
    write_file("in.txt", input);
    // The run on one thread is the reference for all the comparisons below; whether its joins are
    // right is not tested here.
    const run_result one = run({"in.txt"}, run_setup{}.with_env("TAVREL_THREADS", "1"));
    ASSERT_EQ(one.status, 0);
    // Without this, outputs that are all empty or cut short in the same way would pass as equal.
    ASSERT_GT(one.output.size(), input.size() / 2);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    // The empty optional is the case with the variable unset. "0" and the leading zero of "08"
    // must be accepted.
    for (const std::optional<std::string> &value :
         {std::optional<std::string>(), std::optional<std::string>("0"),
          std::optional<std::string>("2"), std::optional<std::string>("3"),
          std::optional<std::string>("08"), std::optional<std::string>("64")}) {
        SCOPED_TRACE(value ? "TAVREL_THREADS=" + *value : "TAVREL_THREADS unset");
        const run_setup threads = run_setup{}.with_env("TAVREL_THREADS", value);
        const run_result from_file = run({"in.txt"}, threads);
        EXPECT_EQ(from_file.status, 0);
        // Compared inside EXPECT_TRUE so that a failure prints the short label and not megabytes
        // of text.
        EXPECT_TRUE(from_file.output == one.output) << "from a file";
        // The other runs of the round share threads, so the redirected input goes into a copy.
        run_setup from_stdin = threads;
        const run_result standard = run({"-"}, from_stdin.input_from(path("in.txt")));
        EXPECT_TRUE(standard.output == one.output) << "from standard input";
        const run_result into = run({"-o", "out.txt", "in.txt"}, threads);
        EXPECT_EQ(into.status, 0);
        EXPECT_TRUE(read_file("out.txt") == one.output) << "into a file";

        // A pipe, written as the program reads it.
        std::thread feed([&] {
            // Opening a FIFO for writing blocks until a reader opens it, and the text is larger
            // than a pipe holds, so the writing needs its own thread while run waits for the
            // program.
            const int fd = ::open(path("fifo").c_str(), O_WRONLY);
            if (fd < 0) return;
            for (std::size_t at = 0; at < input.size();) {
                // A write may take fewer bytes than asked; the next one goes on from at.
                const ssize_t done = ::write(fd, input.data() + at, input.size() - at);
                if (done <= 0) break;
                at += static_cast<std::size_t>(done);
            }
            ::close(fd);
        });
        const run_result piped = run({"fifo"}, threads);
        // Destroying a thread that has not been joined would end the whole test program.
        feed.join();
        EXPECT_EQ(piped.status, 0);
        EXPECT_TRUE(piped.output == one.output) << "from a pipe";
    }
}

TEST_F(threads_test, AClosedPipeEndsAThreadedRunQuietly) {
    write_file("in.txt", many_blocks(4 * 1024 * 1024));
    for (const char *value : {"1", "4"}) {
        SCOPED_TRACE(std::string("TAVREL_THREADS=") + value);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ::close(ends[0]);
        // The read end was closed before the program starts, so the child inherits no copy of it,
        // and the first write to the pipe finds no reader.
        const run_result r =
            run({"in.txt"}, run_setup{}.output_fd_is(ends[1]).ignoring_broken_pipe().with_env(
                                "TAVREL_THREADS", value));
        ::close(ends[1]);
        // The run must end by the signal itself, not by an exit status, with four threads as with
        // one.
        EXPECT_EQ(r.signal, SIGPIPE);
        EXPECT_EQ(r.error, "");
    }
}

} // namespace
} // namespace tavrel::test
