// The built program under faults around its files: a full disk, directories
// that refuse new files, inputs that vanish or turn unreadable during a run,
// special files as input, the same file as input and output by every route,
// and a converter the C library lacks. After each, nothing the user had is
// lost. (In-place rewriting and
// directory output under faults in the middle of a run: rewrite_faults_test.)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fault_harness.h"

namespace tavrel::test {
namespace {

namespace fs = std::filesystem;

// Small inputs whose line ends all stay, and what the program makes of them.
const std::string text_a = "abc  \n\n  def\t\n";
const std::string result_a = "abc\r\n\r\n  def\r\n";
const std::string text_b = "xyz\r\n";
const std::string result_b = "xyz\r\n";
const std::string text_c = "\n\x82\xA0\x81\x40\n";
const std::string result_c = "\r\n\x82\xA0\r\n";

class process_faults_test : public fault_test {
  protected:
    void make_fifo(const std::string &relative) {
        ASSERT_EQ(::mkfifo(path(relative).c_str(), 0644), 0) << std::strerror(errno);
    }
    // Opens a FIFO for writing (which waits for the program to open it for
    // reading), writes the bytes, runs `meanwhile`, and closes it.
    void feed_fifo(
        const std::string &relative, const std::string &bytes,
        const std::function<void()> &meanwhile = [] {}) {
        const int fd = ::open(path(relative).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        meanwhile();
        ::close(fd);
    }
    // Where permission bits are to stop the program: for the superuser,
    // whom they do not stop, the work directory and everything in it is
    // given to an ordinary user, and the program runs as that user.
    io_setup where_permissions_count() {
        io_setup io;
        if (::geteuid() != 0) return io;
        EXPECT_EQ(::chmod(root_.c_str(), 0755), 0);
        EXPECT_EQ(::chown(work_.c_str(), ordinary_user, ordinary_user), 0);
        for (const auto &entry : fs::recursive_directory_iterator(work_))
            EXPECT_EQ(::lchown(entry.path().c_str(), ordinary_user, ordinary_user), 0)
                << entry.path();
        io.user = ordinary_user;
        io.group = ordinary_user;
        return io;
    }
    static constexpr int ordinary_user = 4321;
};

// A limit on the address space that one thread works within does for every
// thread count: a worker takes a small stack and no heap of its own, and
// what cannot be had (a thread, or memory for one) leaves the work to fewer
// threads, down to one. The output is the same.
TEST_F(process_faults_test, ASmallAddressSpaceForEveryThreadCount) {
    if (under_a_sanitizer()) GTEST_SKIP() << "a sanitizer's runtime needs more address space";
    write_file("in.txt", large_text(20 * 1000 * 1000));
    io_setup one;
    one.threads = "1";
    const outcome want = run({"in.txt"}, one);
    ASSERT_EQ(want.status, 0);
    // 97 MiB: ulimit -v 100000. 60 MiB: one thread's needs, and a little more.
    for (const long limit_mib : {97L, 60L}) {
        // unset: a thread for every processor.
        for (const char *threads : {"1", static_cast<const char *>(nullptr), "15", "64"}) {
            SCOPED_TRACE(std::to_string(limit_mib) + " MiB, threads " +
                         (threads != nullptr ? threads : "unset"));
            io_setup io;
            io.threads = threads;
            io.address_limit_mib = limit_mib;
            const outcome got = run({"in.txt"}, io);
            EXPECT_EQ(got.status, 0);
            EXPECT_EQ(got.error, "");
            EXPECT_TRUE(got.output == want.output) << "the output differs";
        }
    }
}

// A converter that the C library lacks ends the run with the program's
// message before any file is opened or made; text is never read as another
// charset. Shift-JIS text needs no converter.
TEST_F(process_faults_test, AConverterTheCLibraryLacks) {
    struct missing_case {
        const char *missing; // the converter's charset
        std::vector<std::string> options;
        std::string message; // empty: the run goes on as ever
    };
    const std::string no_cp932 = "tavrel: no CP932 converter\n";
    const std::string no_euc_jp = "tavrel: no EUC-JP converter\n";
    const std::vector<missing_case> cases = {
        {"CP932", {"-u"}, no_cp932},
        {"CP932", {"-c", "iso-2022-jp"}, no_cp932},
        {"CP932", {"-c", "auto"}, no_cp932},
        {"EUC-JP-MS", {"-c", "euc-jp"}, no_euc_jp},
        {"ISO646-JP", {"-c", "iso-2022-jp"}, no_euc_jp},
        {"EUC-JP-MS", {"-c", "auto"}, no_euc_jp},
        {"CP932", {}, ""},
        {"CP932", {"-c", "sjis"}, ""},
    };
    for (const char *threads : {"1", "4"}) {
        for (const missing_case &c : cases) {
            std::string label = std::string(c.missing) + ", threads " + threads;
            for (const std::string &o : c.options)
                label += " " + o;
            SCOPED_TRACE(label);
            clear_work();
            write_file("a.txt", text_a);
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"-o", "out.txt", "a.txt"});
            io_setup io;
            io.threads = threads;
            io.environment = with_faults({std::string("FAULT_ICONV_OPEN_FAILS=") + c.missing});
            const outcome r = run(args, io);
            if (c.message.empty()) {
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.error, "");
                EXPECT_EQ(read_file("out.txt"), result_a);
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.error, c.message);
                EXPECT_FALSE(exists("out.txt"));
            }
            EXPECT_EQ(read_file("a.txt"), text_a);
        }
    }
}

TEST_F(process_faults_test, AFullDisk) {
    const std::string large = large_text(1024 * 1024); // past every buffer
    struct full_case {
        const char *label;
        std::vector<std::string> args;
        std::string output_path; // standard output
        std::string message;
    };
    const std::string full = "/dev/full";
    const std::vector<full_case> cases = {
        {"-o /dev/full", {"-o", full, "a.txt"}, "", error_line(full, ENOSPC)},
        {"-o/dev/full, two inputs", {"-o" + full, "a.txt", "b.txt"}, "", error_line(full, ENOSPC)},
        {"-o /dev/full, a large input", {"-o", full, "large.txt"}, "", error_line(full, ENOSPC)},
        {"standard output", {"a.txt"}, full, error_line("stdout", ENOSPC)},
        {"standard output, a large input",
         {"large.txt", "b.txt"},
         full,
         error_line("stdout", ENOSPC)},
    };
    for (const full_case &c : cases) {
        SCOPED_TRACE(c.label);
        write_file("a.txt", text_a);
        write_file("b.txt", text_b);
        write_file("large.txt", large);
        const std::set<std::string> before = names();
        io_setup io;
        io.output_path = c.output_path;
        const outcome r = run(c.args, io);
        EXPECT_EQ(r.status, 1);
        // The one-input message for several inputs on standard output may
        // come first; the failure is reported once and ends the run.
        EXPECT_TRUE(r.error.ends_with(c.message)) << r.error;
        EXPECT_EQ(r.error.find(c.message), r.error.size() - c.message.size()) << r.error;
        EXPECT_EQ(read_file("a.txt"), text_a);
        EXPECT_EQ(read_file("b.txt"), text_b);
        EXPECT_TRUE(read_file("large.txt") == large);
        EXPECT_EQ(names(), before);
    }
}

TEST_F(process_faults_test, ADirectoryThatRefusesNewFiles) {
    write_file("a.txt", text_a);
    // No new file can be made in /proc, whoever runs the program.
    const int probe = ::open("/proc/a.txt", O_WRONLY | O_CREAT | O_EXCL, 0666);
    const int proc_error = errno;
    ASSERT_LT(probe, 0);
    const outcome r = run({"-o", "/proc/", "a.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error, error_line("/proc/a.txt", proc_error));
    EXPECT_EQ(read_file("a.txt"), text_a);
    EXPECT_EQ(names(), std::set<std::string>{"a.txt"});
}

TEST_F(process_faults_test, DirectoriesWithoutWritePermission) {
    write_file("a.txt", text_a);
    ASSERT_EQ(::mkdir(path("closed").c_str(), 0755), 0);
    write_file("closed/b.txt", text_b);
    ASSERT_EQ(::chmod(path("closed").c_str(), 0555), 0);
    const io_setup io = where_permissions_count();
    const outcome into = run({"-o", "closed", "a.txt"}, io);
    EXPECT_EQ(into.status, 1);
    EXPECT_EQ(into.error, error_line("closed/a.txt", EACCES));
    const outcome in_place = run({"-r", "closed/b.txt"}, io);
    EXPECT_EQ(in_place.status, 1);
    EXPECT_EQ(in_place.error, error_line("closed/b.txt", EACCES));
    EXPECT_EQ(read_file("a.txt"), text_a);
    EXPECT_EQ(read_file("closed/b.txt"), text_b);
    EXPECT_EQ(names(), (std::set<std::string>{"a.txt", "closed", "closed/b.txt"}));
}

// The first input is a FIFO; while the program reads it, the second input
// is changed, and the run goes on with the third.
TEST_F(process_faults_test, AnInputChangesBetweenTwoInputs) {
    struct change_case {
        const char *label;
        std::function<void()> change;
        int error;
        bool needs_permissions;
    };
    const std::vector<change_case> cases = {
        {"removed", [this] { fs::remove(path("b.txt")); }, ENOENT, false},
        {"replaced by a directory",
         [this] {
             fs::remove(path("b.txt"));
             fs::create_directory(path("b.txt"));
         },
         EISDIR, false},
        {"made unreadable", [this] { fs::permissions(path("b.txt"), fs::perms::none); }, EACCES,
         true},
    };
    for (const change_case &c : cases) {
        SCOPED_TRACE(c.label);
        for (const std::string name : {"first", "b.txt", "c.txt", "out.txt"})
            fs::remove_all(path(name));
        make_fifo("first");
        write_file("b.txt", text_b);
        write_file("c.txt", text_c);
        const io_setup io = c.needs_permissions ? where_permissions_count() : io_setup{};
        const pid_t child = start({"-o", "out.txt", "first", "b.txt", "c.txt"}, io);
        feed_fifo("first", text_a, [&] { c.change(); });
        const outcome r = finish(child);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, error_line("b.txt", c.error));
        EXPECT_EQ(read_file("out.txt"), result_a + result_c);
        EXPECT_EQ(read_file("c.txt"), text_c);
    }
}

TEST_F(process_faults_test, SpecialFilesAsInput) {
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0755), 0);
    write_file("dir/inside.txt", text_a);
    make_fifo("fifo");
    const std::set<std::string> files = {"dir", "dir/inside.txt", "fifo"};

    struct special_case {
        const char *label;
        std::vector<std::string> args;
        int status;
        std::string error;
        std::set<std::string> created;
    };
    const std::vector<special_case> cases = {
        {"a directory", {"dir"}, 1, error_line("dir", EISDIR), {}},
        {"a directory, -o", {"-o", "out.txt", "dir"}, 1, error_line("dir", EISDIR), {}},
        {"a directory, -r", {"-r", "dir"}, 1, "", {}},
        {"a FIFO, -r", {"-r", "fifo"}, 1, "", {}},
        {"/dev/null", {"/dev/null"}, 0, "", {}},
        {"/dev/null, -o", {"-o", "out.txt", "/dev/null"}, 0, "", {"out.txt"}},
        {"/dev/null into a directory", {"-o", "dir", "/dev/null"}, 0, "", {"dir/null"}},
    };
    for (const special_case &c : cases) {
        SCOPED_TRACE(c.label);
        const outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.output, "");
        std::set<std::string> expected = files;
        expected.insert(c.created.begin(), c.created.end());
        EXPECT_EQ(names(), expected);
        for (const std::string &made : c.created) {
            EXPECT_EQ(read_file(made), "");
            fs::remove(path(made));
        }
        EXPECT_EQ(read_file("dir/inside.txt"), text_a);
        EXPECT_TRUE(fs::is_fifo(path("fifo")));
    }

    // A FIFO is read like any stream.
    const pid_t child = start({"fifo"});
    feed_fifo("fifo", text_a + text_c);
    const outcome r = finish(child);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, result_a + result_c);
}

TEST_F(process_faults_test, TheSameFileAsInputAndOutputByEveryRoute) {
    struct same_case {
        const char *label;
        std::vector<std::string> args;
        bool append_to_a; // standard output is a.txt opened for appending
        int status;
        std::string error;
        std::string out; // what out.txt holds afterwards, when it exists
    };
    const std::string refused = ": input file is output file\n";
    const std::vector<same_case> cases = {
        {"-o the input", {"-o", "a.txt", "a.txt"}, false, 1, "a.txt" + refused, ""},
        {"-o a hard link", {"-o", "hard.txt", "a.txt"}, false, 1, "a.txt" + refused, ""},
        {"-o a symbolic link", {"-o", "soft.txt", "a.txt"}, false, 1, "a.txt" + refused, ""},
        {"input through a symbolic link",
         {"-o", "a.txt", "soft.txt"},
         false,
         1,
         "soft.txt" + refused,
         ""},
        {"a shell's >>", {"a.txt"}, true, 1, "a.txt" + refused, ""},
        {"a shell's >>, through a link", {"hard.txt"}, true, 1, "hard.txt" + refused, ""},
        {"the output of an earlier input",
         {"-o", "out.txt", "b.txt", "out.txt"},
         false,
         0,
         "out.txt" + refused,
         result_b},
        {"the output of an earlier input, by a link",
         {"-o", "out.txt", "b.txt", "out-link.txt", "c.txt"},
         false,
         0,
         "out-link.txt" + refused,
         result_b + result_c},
        {"-r over a backup name in use",
         {"-r", "a.txt"},
         false,
         1,
         error_line("a.txt", EEXIST),
         ""},
    };
    for (const same_case &c : cases) {
        SCOPED_TRACE(c.label);
        clear_work();
        write_file("a.txt", text_a);
        write_file("a.bak", text_b);
        write_file("b.txt", text_b);
        write_file("c.txt", text_c);
        fs::create_hard_link(path("a.txt"), path("hard.txt"));
        fs::create_symlink("a.txt", path("soft.txt"));
        // out-link.txt is a second name of the file that -o out.txt empties
        // and fills.
        const bool linked_output = c.args.size() > 3 && c.args[3] == "out-link.txt";
        io_setup io;
        if (c.append_to_a) {
            io.output_path = path("a.txt");
            io.append = true;
        }
        if (linked_output) {
            write_file("out.txt", "old contents\n");
            fs::create_hard_link(path("out.txt"), path("out-link.txt"));
        }
        const outcome r = run(c.args, io);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(read_file("a.txt"), text_a);
        EXPECT_EQ(read_file("a.bak"), text_b);
        EXPECT_EQ(read_file("b.txt"), text_b);
        EXPECT_EQ(read_file("c.txt"), text_c);
        if (!c.out.empty()) {
            EXPECT_EQ(read_file("out.txt"), c.out);
        }
    }
}

} // namespace
} // namespace tavrel::test
