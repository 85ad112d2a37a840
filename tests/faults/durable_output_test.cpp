// Directory output and in-place rewriting give a file its final name only
// when it is whole and on the disk, whatever ends the run: a file-size limit
// (ulimit -f) met in the middle of an output, SIGKILL at any moment, a name
// that appears in the output directory during the run, a flush of the data
// or of the directory that fails. A rewrite in a sticky directory by a user
// who may not replace the file leaves exactly the file, an undo step that
// fails is reported, and a rewrite does to hard links, symbolic links and
// set-ID bits what the manual page says. Each case runs with unnamed files
// (where the test directory's file system makes them) and with temporary
// names, as on a file system without unnamed files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fault_harness.h"

namespace tavrel::test {
namespace {

namespace fs = std::filesystem;

const std::string text_a = "abc  \n\n  def\t\n";
const std::string result_a = "abc\r\n\r\n  def\r\n";

// How the program makes its output files in a case: unnamed, or under a
// temporary name because open refuses O_TMPFILE (the fault library).
struct file_making {
    const char *label;
    bool unnamed;
};
constexpr file_making makings[] = {{"unnamed files", true}, {"temporary names", false}};

// Whether `name` is a temporary name beside `file` (both relative to the
// same directory): FILE.tavrel-XXXXXX.tmp.
bool temporary_of(const std::string &name, const std::string &file) {
    const std::string head = file + ".tavrel-";
    return name.size() == head.size() + 10 && name.starts_with(head) && name.ends_with(".tmp");
}

struct acl_entry {
    std::uint16_t tag; // 0x01 owner, 0x02 named user, 0x04 owning group, 0x10 mask, 0x20 others
    std::uint16_t permissions;
    std::uint32_t id;
};

// An ACL in the system's xattr form.
std::string acl_value(const std::vector<acl_entry> &entries) {
    std::string bytes;
    auto put = [&bytes](std::uint32_t value, int size) {
        for (int k = 0; k < size; ++k)
            bytes.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
    };
    put(2, 4); // the version
    for (const acl_entry &entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

constexpr std::uint32_t no_id = 0xFFFFFFFF;

// Read by user 4321, who is neither owner nor group; mode 0640 shows it.
const std::string named_user_acl = acl_value(
    {{0x01, 6, no_id}, {0x02, 4, 4321}, {0x04, 4, no_id}, {0x10, 4, no_id}, {0x20, 0, no_id}});

// A default ACL that gives new files rw- r-- ---, whatever the umask.
const std::string owner_group_default_acl =
    acl_value({{0x01, 6, no_id}, {0x04, 4, no_id}, {0x20, 0, no_id}});

constexpr char access_acl[] = "system.posix_acl_access";
constexpr char default_acl[] = "system.posix_acl_default";

std::string xattr_of(const std::string &file, const char *name) {
    char value[1024];
    const ssize_t size = ::lgetxattr(file.c_str(), name, value, sizeof value);
    return size < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(size));
}

struct stat status_of(const std::string &file) {
    struct stat status {};
    EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
    return status;
}

mode_t mode_of(const std::string &file) {
    return status_of(file).st_mode & 07777;
}

class durable_output_test : public fault_test {
  protected:
    // Whether files can be made without a name in the work directory.
    bool unnamed_files_here() const {
        const int fd = ::open(work_.c_str(), O_TMPFILE | O_WRONLY, 0600);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }

    // The settings of a run that makes its files so, added to `faults`;
    // false when this file system cannot make them so.
    bool making(const file_making &how, io_setup &io,
                const std::vector<std::string> &faults = {}) const {
        if (how.unnamed && !unnamed_files_here()) {
            std::printf("the test directory's file system makes no unnamed files: "
                        "those cases are left out\n");
            return false;
        }
        std::vector<std::string> all = faults;
        if (!how.unnamed) all.push_back("FAULT_NO_TMPFILE=1");
        if (!all.empty()) {
            const std::vector<std::string> settings = with_faults(all);
            io.environment.insert(io.environment.end(), settings.begin(), settings.end());
        }
        return true;
    }

    // The temporary names under the work directory beside `file`.
    std::vector<std::string> temporaries(const std::string &file) const {
        std::vector<std::string> found;
        for (const std::string &name : names())
            if (temporary_of(name, file)) found.push_back(name);
        return found;
    }

    // Starts the program so that it stops itself at its first output, and
    // waits until it has.
    pid_t start_stopped(const std::vector<std::string> &args, io_setup io) {
        const std::vector<std::string> stop = with_faults({"FAULT_STOP_AT_OUTPUT=1"});
        io.environment.insert(io.environment.end(), stop.begin(), stop.end());
        const pid_t child = start(args, io);
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, WUNTRACED), child);
        EXPECT_TRUE(WIFSTOPPED(status)) << "the program did not stop at its first output";
        return child;
    }

    outcome go_on(pid_t child, const io_setup &io = {}) {
        EXPECT_EQ(::kill(child, SIGCONT), 0);
        return finish(child, io);
    }

    // Fresh inputs a.txt (and b.txt) and an empty directory out.
    void fresh_inputs(const std::string &text) {
        clear_work();
        write_file("a.txt", text);
        write_file("b.txt", text);
        ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
    }
};

// A write past the file-size limit fails as a write to a full disk does:
// the message names the output, the status is 1 and nothing is left, so
// that the same run without the limit then succeeds.
TEST_F(durable_output_test, AFileSizeLimitFailsTheWriteAndLeavesNothing) {
    const std::string big = large_text(600 * 1024);
    struct limit_case {
        const char *label;
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<limit_case> cases = {
        {"-o DIR", {"-o", "out", "a.txt", "b.txt"}, error_line("out/a.txt", EFBIG)},
        {"-r", {"-r", "a.txt", "b.txt"}, error_line("a.txt", EFBIG)},
        {"standard output", {"a.txt"}, error_line("stdout", EFBIG)},
    };
    for (const file_making &how : makings) {
        for (const limit_case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.label << ", " << how.label);
            fresh_inputs(big);
            io_setup io;
            if (!making(how, io)) break;
            io.file_size_limit = 256 * 1024;
            const outcome r = run(c.args, io);
            EXPECT_EQ(r.signal, 0) << strsignal(r.signal);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.error, c.error);
            EXPECT_EQ(names(), (std::set<std::string>{"a.txt", "b.txt", "out"}));
            EXPECT_TRUE(read_file("a.txt") == big) << "the input changed";
            EXPECT_LE(r.output.size(), std::size_t{256 * 1024});
            io.file_size_limit = 0;
            const outcome again = run(c.args, io);
            EXPECT_EQ(again.status, 0);
            EXPECT_EQ(again.error, "");
        }
    }
}

// SIGKILL while the first output is being written: no file under a final
// name, the input untouched. With unnamed files nothing at all is left; with
// temporary names, the one temporary file of the output under way, which
// only the caller may open while it is a rewrite's.
TEST_F(durable_output_test, KilledWhileWritingLeavesNoFileUnderItsName) {
    const std::string big = large_text(300 * 1024);
    struct route_case {
        std::vector<std::string> args;
        std::string output; // the output's final name
        mode_t temporary_mode;
    };
    const std::vector<route_case> routes = {{{"-o", "out", "a.txt"}, "out/a.txt", 0644},
                                            {{"-r", "a.txt"}, "a.txt", 0600}};
    for (const file_making &how : makings) {
        for (const route_case &c : routes) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(c.args) << ", " << how.label);
            fresh_inputs(big);
            ASSERT_EQ(::chmod(path("a.txt").c_str(), 0666), 0);
            io_setup io;
            if (!making(how, io)) break;
            io.umask_value = 022;
            const pid_t child = start_stopped(c.args, io);
            std::set<std::string> expected = {"a.txt", "b.txt", "out"};
            const std::vector<std::string> made = temporaries(c.output);
            if (how.unnamed) {
                EXPECT_EQ(names(), expected) << "the unfinished file has a name";
            } else {
                ASSERT_EQ(made.size(), 1u) << testing::PrintToString(names());
                expected.insert(made[0]);
                EXPECT_EQ(names(), expected);
                const struct stat status = status_of(path(made[0]));
                EXPECT_TRUE(S_ISREG(status.st_mode));
                EXPECT_EQ(status.st_mode & 07777, c.temporary_mode);
                EXPECT_EQ(status.st_nlink, 1u);
            }
            ASSERT_EQ(::kill(child, SIGKILL), 0);
            const outcome r = finish(child);
            EXPECT_EQ(r.signal, SIGKILL);
            EXPECT_EQ(names(), expected);
            EXPECT_TRUE(read_file("a.txt") == big) << "the input changed";
        }
    }
}

// SIGINT, SIGTERM and SIGHUP while the output is written end the run as
// they would have, and nothing of the unfinished file is left: an unnamed
// file goes with the process, a temporary name is removed first.
TEST_F(durable_output_test, EndingSignalsLeaveNothing) {
    for (const file_making &how : makings) {
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            for (const std::vector<std::string> &args :
                 {std::vector<std::string>{"-r", "a.txt"},
                  std::vector<std::string>{"-o", "out", "a.txt"}}) {
                SCOPED_TRACE(testing::Message()
                             << strsignal(signal_number) << " " << testing::PrintToString(args)
                             << ", " << how.label);
                fresh_inputs(text_a);
                io_setup io;
                if (!making(how, io)) break;
                const pid_t child = start_stopped(args, io);
                EXPECT_EQ(names().size(), how.unnamed ? 3u : 4u);
                ASSERT_EQ(::kill(child, signal_number), 0);
                const outcome r = go_on(child);
                EXPECT_EQ(r.signal, signal_number);
                EXPECT_EQ(read_file("a.txt"), text_a);
                EXPECT_EQ(names(), (std::set<std::string>{"a.txt", "b.txt", "out"}));
            }
        }
    }
}

// SIGKILL at random moments of a batch into a directory and of a rewrite:
// every file under a final name is a whole result. A temporary name (from
// a file system without unnamed files, or for a rewrite the moment between
// naming its new file and renaming it over the input) is all else that may
// be left.
TEST_F(durable_output_test, KilledAtRandomMomentsEveryNamedFileIsWhole) {
    const std::string big = large_text(2 * 1024 * 1024);
    fresh_inputs(big);
    io_setup from_big;
    from_big.input_path = path("a.txt");
    const auto begun = std::chrono::steady_clock::now();
    const outcome whole = run({"-"}, from_big);
    const auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_EQ(whole.status, 0);
    const std::string &result = whole.output;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    std::random_device seed_source;
    const unsigned seed = seed_source();
    std::mt19937 random(seed);
    // Directory output of two inputs takes about twice one run.
    std::uniform_int_distribution<long> moment(0, 2 * micros + micros / 2);
    int cut = 0;
    for (int turn = 0; turn < 16; ++turn) {
        const file_making &how = makings[turn % 2];
        const bool rewrite = turn % 4 >= 2;
        const long after = moment(random);
        SCOPED_TRACE(testing::Message()
                     << "seed " << seed << ", turn " << turn << ", " << (rewrite ? "-r" : "-o DIR")
                     << ", " << how.label << ", killed after " << after << " us");
        fresh_inputs(big);
        io_setup io;
        if (!making(how, io)) continue;
        const std::vector<std::string> args =
            rewrite ? std::vector<std::string>{"-r", "a.txt", "b.txt"}
                    : std::vector<std::string>{"-o", "out", "a.txt", "b.txt"};
        const pid_t child = start(args, io);
        ::usleep(static_cast<useconds_t>(after));
        ::kill(child, SIGKILL);
        const outcome r = finish(child);
        if (r.signal == SIGKILL) ++cut;
        int left = 0;
        for (const std::string &name : names()) {
            SCOPED_TRACE(name);
            if (name == "out") continue;
            const std::string bytes = read_file(name);
            if (name == "a.bak" || name == "b.bak") {
                EXPECT_TRUE(bytes == big) << "a backup differs from the input";
            } else if (temporary_of(name, "out/a.txt") || temporary_of(name, "out/b.txt") ||
                       temporary_of(name, "a.txt") || temporary_of(name, "b.txt")) {
                ++left;
                if (how.unnamed) {
                    EXPECT_TRUE(rewrite && bytes == result)
                        << "an unfinished unnamed file has a name";
                }
                EXPECT_TRUE(result.compare(0, bytes.size(), bytes) == 0)
                    << "a temporary file is not a start of the result";
            } else if (rewrite) {
                // Killed between making the backup (a second name of the
                // input) and renaming the new file over the input, the
                // input is still as it was.
                const std::string backup = name.substr(0, 1) + ".bak";
                EXPECT_TRUE(bytes == big || (exists(backup) && bytes == result))
                    << "an input is neither as it was nor whole";
            } else if (name == "a.txt" || name == "b.txt") {
                EXPECT_TRUE(bytes == big) << "an input changed";
            } else {
                EXPECT_TRUE(bytes == result) << "an output file under its final name is not whole";
            }
        }
        EXPECT_LE(left, 1);
    }
    std::printf("%d of 16 runs were killed (seed %u)\n", cut, seed);
}

// A name that appears in the output directory while the run writes is
// never replaced, nor written through: the input fails with "File exists".
TEST_F(durable_output_test, ANameThatAppearsMeanwhileIsNeverReplaced) {
    const std::string theirs = "someone else's file\n";
    for (const file_making &how : makings) {
        for (const bool as_link : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << how.label << (as_link ? ", a symbolic link" : ", a file"));
            fresh_inputs(text_a);
            io_setup io;
            if (!making(how, io)) break;
            const pid_t child = start_stopped({"-o", "out", "a.txt"}, io);
            if (as_link) {
                fs::create_symlink("../victim.txt", path("out/a.txt"));
            } else {
                const int fd = ::open(path("out/a.txt").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                ASSERT_GE(fd, 0) << "the output's name is taken before the output is whole";
                ASSERT_EQ(::write(fd, theirs.data(), theirs.size()),
                          static_cast<ssize_t>(theirs.size()));
                ::close(fd);
            }
            const outcome r = go_on(child);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.error, error_line("out/a.txt", EEXIST));
            EXPECT_EQ(names(), (std::set<std::string>{"a.txt", "b.txt", "out", "out/a.txt"}));
            if (as_link) {
                EXPECT_TRUE(fs::is_symlink(path("out/a.txt")));
            } else {
                EXPECT_EQ(read_file("out/a.txt"), theirs);
            }
        }
    }
}

// A file made in an output directory has the mode that a new named file
// gets there: 0666 less the umask, or as the directory's default ACL gives
// it, the umask then left out. A rewrite still gives the new file the
// input's mode and ACL, whatever the umask.
TEST_F(durable_output_test, NewFilesGetTheModeOfANamedFile) {
    for (const file_making &how : makings) {
        for (const int mask : {022, 027, 0, 077}) {
            SCOPED_TRACE(testing::Message() << how.label << ", umask 0" << std::oct << mask);
            fresh_inputs(text_a);
            ASSERT_EQ(::chmod(path("b.txt").c_str(), 0664), 0);
            const std::string no_acl_here =
                ::setxattr(path("b.txt").c_str(), access_acl, named_user_acl.data(),
                           named_user_acl.size(), 0) == 0
                    ? ""
                    : std::strerror(errno);
            ASSERT_EQ(::mkdir(path("inherits").c_str(), 0755), 0);
            const bool default_acl_kept =
                ::setxattr(path("inherits").c_str(), default_acl, owner_group_default_acl.data(),
                           owner_group_default_acl.size(), 0) == 0;
            io_setup io;
            if (!making(how, io)) break;
            io.umask_value = mask;
            const outcome r = run({"-o", "out", "a.txt"}, io);
            ASSERT_EQ(r.status, 0) << r.error;
            EXPECT_EQ(mode_of(path("out/a.txt")), static_cast<mode_t>(0666 & ~mask));
            EXPECT_EQ(xattr_of(path("out/a.txt"), access_acl), "(none)");
            if (default_acl_kept) {
                const outcome inherited = run({"-o", "inherits", "a.txt"}, io);
                ASSERT_EQ(inherited.status, 0) << inherited.error;
                EXPECT_EQ(mode_of(path("inherits/a.txt")), 0640u);
            }
            const outcome rewritten = run({"-r", "b.txt"}, io);
            ASSERT_EQ(rewritten.status, 0) << rewritten.error;
            EXPECT_EQ(read_file("b.txt"), result_a);
            if (no_acl_here.empty()) {
                EXPECT_EQ(mode_of(path("b.txt")), 0640u); // the ACL's mask shows as the group
                EXPECT_EQ(xattr_of(path("b.txt"), access_acl), named_user_acl);
            } else {
                EXPECT_EQ(mode_of(path("b.txt")), 0664u);
            }
        }
    }
}

// The data reaches the disk before the file takes its name, and the name
// before the next input. A flush of the data that fails is a failed write;
// one of the directory, after the file is in place, ends the run with the
// file left in place.
TEST_F(durable_output_test, FailedFlushes) {
    struct flush_case {
        const char *label;
        std::string fault;
        std::vector<std::string> args;
        std::string error;
        std::set<std::string> after;
    };
    const std::set<std::string> inputs = {"a.txt", "b.txt", "out"};
    const std::vector<flush_case> cases = {
        {"-o DIR, the data",
         "FAULT_FSYNC_FAILS",
         {"-o", "out", "a.txt", "b.txt"},
         "out/a.txt",
         inputs},
        {"-r, the data", "FAULT_FSYNC_FAILS", {"-r", "a.txt", "b.txt"}, "a.txt", inputs},
        {"-o DIR, the directory",
         "FAULT_DIRECTORY_FSYNC_FAILS",
         {"-o", "out", "a.txt", "b.txt"},
         "out/a.txt",
         {"a.txt", "b.txt", "out", "out/a.txt"}},
        {"-r, the directory",
         "FAULT_DIRECTORY_FSYNC_FAILS",
         {"-r", "a.txt", "b.txt"},
         "a.txt",
         {"a.txt", "a.bak", "b.txt", "out"}},
    };
    for (const file_making &how : makings) {
        for (const flush_case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.label << ", " << how.label);
            fresh_inputs(text_a);
            io_setup io;
            if (!making(how, io, {c.fault + "=" + std::to_string(EIO)})) break;
            const outcome r = run(c.args, io);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.error, error_line(c.error, EIO));
            EXPECT_EQ(names(), c.after);
            EXPECT_EQ(read_file("b.txt"), text_a);
            if (c.after.count("out/a.txt") != 0) {
                EXPECT_EQ(read_file("out/a.txt"), result_a);
            }
            if (c.after.count("a.bak") != 0) {
                EXPECT_EQ(read_file("a.txt"), result_a);
                EXPECT_EQ(read_file("a.bak"), text_a);
            } else {
                EXPECT_EQ(read_file("a.txt"), text_a);
            }
        }
    }
}

// When the rename over the input fails and the backup cannot be taken back
// either, both failures are reported, the undo after the failure, and the
// input itself is as it was.
TEST_F(durable_output_test, AnUndoThatFailsIsReported) {
    for (const file_making &how : makings) {
        SCOPED_TRACE(how.label);
        fresh_inputs(text_a);
        io_setup io;
        if (!making(how, io,
                    {"FAULT_RENAME_FAILS=" + std::to_string(EIO),
                     "FAULT_UNLINK_FAILS=" + std::to_string(EPERM)}))
            continue;
        const outcome r = run({"-r", "a.txt"}, io);
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> left = temporaries("a.txt");
        ASSERT_EQ(left.size(), 1u) << testing::PrintToString(names());
        EXPECT_EQ(r.error, error_line("a.txt", EIO) + error_line("a.bak", EPERM) +
                               error_line(left[0], EPERM));
        EXPECT_EQ(read_file("a.txt"), text_a);
        EXPECT_EQ(read_file("a.bak"), text_a);
    }
}

// In a sticky directory (mode 1777, as /tmp) only the owner of a file, the
// owner of the directory or a holder of CAP_FOWNER may rename over the file.
// A rewrite by anyone else is refused before anything is made: exactly the
// original file is left, with no backup and no second link. So it is when
// the file changes hands in the middle of the run.
TEST_F(durable_output_test, ARewriteInAStickyDirectoryByAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as a second user needs the superuser";
    constexpr int other = 65534;
    // The build tree may be where the other user cannot go: the program and
    // the fault library are run from copies beside the work directory.
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    const std::string program = root_ + "/tavrel";
    const std::string faults = root_ + "/fault_interposer.so";
    fs::copy_file(TAVREL_PROGRAM, program);
    fs::copy_file(FAULT_INTERPOSER, faults);
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(faults.c_str(), 0644), 0);

    struct sticky_case {
        const char *label;
        uid_t file_owner;
        uid_t directory_owner;
        bool changes_hands; // the file is given to the superuser during the run
        bool rewritten;
    };
    const std::vector<sticky_case> cases = {
        {"someone else's file", 0, 0, false, false},
        {"the caller's own file", other, 0, false, true},
        {"a file in the caller's own directory", 0, other, false, true},
        {"the caller's file, given away during the run", other, 0, true, false},
    };
    for (const file_making &how : makings) {
        for (const sticky_case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.label << ", " << how.label);
            clear_work();
            ASSERT_EQ(::mkdir(path("d").c_str(), 0777), 0);
            ASSERT_EQ(::chown(path("d").c_str(), c.directory_owner, c.directory_owner), 0);
            ASSERT_EQ(::chmod(path("d").c_str(), 01777), 0);
            write_file("d/w.txt", text_a);
            ASSERT_EQ(::chmod(path("d/w.txt").c_str(), 0666), 0);
            ASSERT_EQ(::chown(path("d/w.txt").c_str(), c.file_owner, c.file_owner), 0);
            io_setup io;
            if (!making(how, io,
                        c.changes_hands ? std::vector<std::string>{"FAULT_STOP_AT_OUTPUT=1"}
                                        : std::vector<std::string>{}))
                break;
            for (std::string &setting : io.environment)
                if (setting.starts_with("LD_PRELOAD=")) setting = "LD_PRELOAD=" + faults;
            io.program = program;
            io.directory = "d";
            io.user = other;
            io.group = other;
            outcome r;
            if (c.changes_hands) {
                const pid_t child = start({"-r", "w.txt"}, io);
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
                ASSERT_TRUE(WIFSTOPPED(status));
                ASSERT_EQ(::chown(path("d/w.txt").c_str(), 0, 0), 0);
                r = go_on(child, io);
            } else {
                r = run({"-r", "w.txt"}, io);
            }
            if (c.rewritten) {
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.error, "");
                EXPECT_EQ(read_file("d/w.txt"), result_a);
                EXPECT_EQ(read_file("d/w.bak"), text_a);
                EXPECT_EQ(names(), (std::set<std::string>{"d", "d/w.txt", "d/w.bak"}));
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.error, error_line("w.txt", EPERM));
                EXPECT_EQ(names(), (std::set<std::string>{"d", "d/w.txt"}));
                EXPECT_EQ(read_file("d/w.txt"), text_a);
                EXPECT_EQ(status_of(path("d/w.txt")).st_nlink, 1u);
            }
        }
    }
}

// What a rewrite does to the links of the file and to its set-ID bits: the
// file's other hard links keep the old text (and are the backup's links); a
// symbolic link is replaced by a regular file with the target's mode, the
// backup being the old link and the target untouched; the set-user-ID and
// set-group-ID bits are dropped from the new file and kept by the backup.
TEST_F(durable_output_test, HardLinksSymbolicLinksAndSetIdBits) {
    for (const file_making &how : makings) {
        SCOPED_TRACE(how.label);
        clear_work();
        write_file("a.txt", text_a);
        ASSERT_EQ(::link(path("a.txt").c_str(), path("other.txt").c_str()), 0);
        write_file("target.txt", text_a);
        ASSERT_EQ(::chmod(path("target.txt").c_str(), 0640), 0);
        fs::create_symlink("target.txt", path("link.txt"));
        write_file("u.txt", text_a);
        write_file("g.txt", text_a);
        ASSERT_EQ(::chmod(path("u.txt").c_str(), 04755), 0);
        ASSERT_EQ(::chmod(path("g.txt").c_str(), 02640), 0);
        ASSERT_EQ(mode_of(path("g.txt")), 02640u) << "the test's own group cannot be set-group-ID";
        io_setup io;
        if (!making(how, io)) continue;
        const outcome r = run({"-r", "a.txt", "link.txt", "u.txt", "g.txt"}, io);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "");

        EXPECT_EQ(read_file("a.txt"), result_a);
        EXPECT_EQ(status_of(path("a.txt")).st_nlink, 1u);
        EXPECT_EQ(read_file("other.txt"), text_a);
        EXPECT_EQ(status_of(path("a.bak")).st_ino, status_of(path("other.txt")).st_ino);

        EXPECT_TRUE(S_ISREG(status_of(path("link.txt")).st_mode));
        EXPECT_EQ(read_file("link.txt"), result_a);
        EXPECT_EQ(mode_of(path("link.txt")), 0640u);
        ASSERT_TRUE(fs::is_symlink(path("link.bak")));
        EXPECT_EQ(fs::read_symlink(path("link.bak")), fs::path("target.txt"));
        EXPECT_EQ(read_file("target.txt"), text_a);

        EXPECT_EQ(mode_of(path("u.txt")), 0755u);
        EXPECT_EQ(mode_of(path("u.bak")), 04755u);
        EXPECT_EQ(mode_of(path("g.txt")), 0640u);
        EXPECT_EQ(mode_of(path("g.bak")), 02640u);
        EXPECT_EQ(read_file("u.txt"), result_a);
        EXPECT_EQ(read_file("g.txt"), result_a);
    }
}

} // namespace
} // namespace tavrel::test
