// In-place rewriting and directory output when something fails: reads,
// writes, closes, ACLs, links and renames that fail (through the preloaded
// fault library), file systems without room or inodes, an input the caller
// cannot read, signals and a kill at any moment, links planted under the
// names in use during a run. After every failure the input is byte for byte
// what it was, no backup and no temporary file are left, and the message
// names the input (or the output file that failed); a rewrite that succeeds
// keeps the input's owner, group, permission bits and ACL, and the new
// contents are the caller's alone until they are whole.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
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
#include <map>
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

// Whether `name` is the temporary name of a rewrite of `input` (both
// relative to the same directory): INPUT.tavrel-XXXXXX.tmp.
bool temporary_of(const std::string &name, const std::string &input) {
    const std::string head = input + ".tavrel-";
    return name.size() == head.size() + 10 && name.starts_with(head) && name.ends_with(".tmp");
}

// An access ACL in the system's xattr form: the owner rw-, the named user
// 4321 r--, the owning group r--, the mask r-- and others ---, which is what
// mode 0640 shows; read by 4321, who is neither owner nor group.
std::string acl_bytes() {
    std::string bytes;
    auto put = [&bytes](std::uint32_t value, int size) {
        for (int k = 0; k < size; ++k)
            bytes.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
    };
    put(2, 4); // the version
    const std::uint32_t none = 0xFFFFFFFF;
    const std::uint32_t entries[][3] = {
        {0x01, 6, none}, {0x02, 4, 4321}, {0x04, 4, none}, {0x10, 4, none}, {0x20, 0, none}};
    for (const auto &entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return bytes;
}

constexpr char access_acl[] = "system.posix_acl_access";
constexpr char default_acl[] = "system.posix_acl_default";

// The value of an xattr, or "(none)".
std::string xattr_of(const std::string &file, const char *name) {
    char value[1024];
    const ssize_t size = ::lgetxattr(file.c_str(), name, value, sizeof value);
    return size < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(size));
}

struct file_status {
    uid_t user = 0;
    gid_t group = 0;
    mode_t mode = 0; // the permission bits
};

file_status status_of(const std::string &file) {
    struct stat status {};
    EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
    return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

class rewrite_faults_test : public fault_test {
  protected:
    void TearDown() override {
        for (const std::string &mount_point : mounted_)
            ::umount2(mount_point.c_str(), MNT_DETACH);
        fault_test::TearDown();
    }

    // Every file under the work directory with its contents ("-> target"
    // for a symbolic link, "<dir>" for a directory).
    std::map<std::string, std::string> contents() const {
        std::map<std::string, std::string> all;
        for (const std::string &name : names()) {
            const fs::path file = path(name);
            if (fs::is_symlink(file))
                all[name] = "-> " + fs::read_symlink(file).string();
            else if (fs::is_directory(file))
                all[name] = "<dir>";
            else
                all[name] = read_file(name);
        }
        return all;
    }

    // The temporary files of rewrites under the work directory.
    std::vector<std::string> temporaries(const std::string &input) const {
        std::vector<std::string> found;
        for (const std::string &name : names())
            if (temporary_of(name, input)) found.push_back(name);
        return found;
    }

    // Starts the program so that it stops itself at its first output, and
    // waits until it has.
    pid_t start_stopped(const std::vector<std::string> &args, io_setup io = {}) {
        const std::vector<std::string> stop = with_faults({"FAULT_STOP_AT_OUTPUT=1"});
        io.environment.insert(io.environment.end(), stop.begin(), stop.end());
        const pid_t child = start(args, io);
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, WUNTRACED), child);
        EXPECT_TRUE(WIFSTOPPED(status)) << "the program did not stop at its first output";
        return child;
    }

    outcome go_on(pid_t child) {
        EXPECT_EQ(::kill(child, SIGCONT), 0);
        return finish(child);
    }

    // Mounts a new tmpfs with these options on the work directory's
    // `relative`; the reason when it cannot.
    std::string mount_tmpfs(const std::string &relative, const std::string &options) {
        const std::string mount_point = path(relative);
        if (::mkdir(mount_point.c_str(), 0755) != 0) return std::strerror(errno);
        if (::mount("tavrel-test", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return std::string("mounting a small tmpfs fails here (") + std::strerror(errno) +
                   "): it needs the superuser";
        mounted_.push_back(mount_point);
        return {};
    }

    // Gives a file an access ACL; the reason when the file system has none.
    std::string give_acl(const std::string &relative, const char *which = access_acl) {
        const std::string value = acl_bytes();
        if (::setxattr(path(relative).c_str(), which, value.data(), value.size(), 0) != 0)
            return std::string("the file system of the test directory keeps no ACL (") +
                   std::strerror(errno) + ")";
        return {};
    }

    std::vector<std::string> mounted_;
};

// Each fault in turn, in a rewrite and in directory output, with one input
// and with the failing input among several. `changed` is what the run does
// to the directory: only the inputs that did not fail.
TEST_F(rewrite_faults_test, EachFaultLeavesTheFailedInputAsItWas) {
    const std::string big = large_text(512 * 1024); // writes out several buffers
    write_file("probe.txt", text_a);
    const std::string no_acl = give_acl("probe.txt");

    struct fault_case {
        const char *label;
        std::vector<std::string> faults;
        std::vector<std::string> args;
        int status;
        std::string error;
        std::map<std::string, std::string> changed;
        bool needs_acl;
    };
    const std::map<std::string, std::string> small_rewritten = {{"small.txt", result_a},
                                                                {"small.bak", text_a}};
    const std::vector<fault_case> cases = {
        {"-r, the first read fails",
         {"FAULT_READ_FAILS_AFTER=0"},
         {"-r", "big.txt"},
         1,
         error_line("big.txt", EIO),
         {},
         false},
        {"-r, a read fails part-way",
         {"FAULT_READ_FAILS_AFTER=200000"},
         {"-r", "big.txt"},
         1,
         error_line("big.txt", EIO),
         {},
         false},
        {"-r, a read fails part-way in the second of two inputs",
         {"FAULT_READ_FAILS_AFTER=" + std::to_string(text_a.size() + 200000)},
         {"-r", "small.txt", "big.txt"},
         0,
         error_line("big.txt", EIO),
         small_rewritten,
         false},
        {"-r, a write fails part-way",
         {"FAULT_WRITE_FAILS_AFTER=200000"},
         {"-r", "big.txt"},
         1,
         error_line("big.txt", ENOSPC),
         {},
         false},
        // A failed write ends the run.
        {"-r, a write fails part-way in the second of three inputs",
         {"FAULT_WRITE_FAILS_AFTER=" + std::to_string(result_a.size() + 200000)},
         {"-r", "small.txt", "big.txt", "other.txt"},
         1,
         error_line("big.txt", ENOSPC),
         small_rewritten,
         false},
        // The first close of standard output is of the one the program was
        // started with.
        {"-r, the close of the new file fails",
         {"FAULT_CLOSE_FAILS_AT=2"},
         {"-r", "small.txt"},
         1,
         error_line("small.txt", EIO),
         {},
         false},
        {"-r, the ACL cannot be set",
         {"FAULT_FSETXATTR_FAILS=" + std::to_string(EOPNOTSUPP)},
         {"-r", "acl.txt"},
         1,
         error_line("acl.txt", EOPNOTSUPP),
         {},
         true},
        {"-r, the ACL cannot be set for the first of two inputs",
         {"FAULT_FSETXATTR_FAILS=" + std::to_string(EOPNOTSUPP)},
         {"-r", "acl.txt", "small.txt"},
         0,
         error_line("acl.txt", EOPNOTSUPP),
         small_rewritten,
         true},
        {"-r, the backup cannot be linked",
         {"FAULT_LINK_FAILS=" + std::to_string(EIO)},
         {"-r", "big.txt"},
         1,
         error_line("big.txt", EIO),
         {},
         false},
        {"-r, the rename over the input fails",
         {"FAULT_RENAME_FAILS=" + std::to_string(EIO)},
         {"-r", "big.txt", "small.txt"},
         0,
         error_line("big.txt", EIO) + error_line("small.txt", EIO),
         {},
         false},
        // The input is renamed to the backup name, and back again.
        {"-r, hard links refused and the rename over the input fails",
         {"FAULT_LINK_FAILS=" + std::to_string(EPERM), "FAULT_RENAME_FAILS=" + std::to_string(EIO)},
         {"-r", "small.txt"},
         1,
         error_line("small.txt", EIO),
         {},
         false},
        {"-o DIR, a read fails part-way",
         {"FAULT_READ_FAILS_AFTER=200000"},
         {"-o", "out", "big.txt"},
         1,
         error_line("big.txt", EIO),
         {},
         false},
        {"-o DIR, a read fails part-way in the second of two inputs",
         {"FAULT_READ_FAILS_AFTER=" + std::to_string(text_a.size() + 200000)},
         {"-o", "out", "small.txt", "big.txt"},
         0,
         error_line("big.txt", EIO),
         {{"out/small.txt", result_a}},
         false},
        {"-o DIR, a write fails part-way",
         {"FAULT_WRITE_FAILS_AFTER=200000"},
         {"-o", "out", "big.txt"},
         1,
         error_line("out/big.txt", ENOSPC),
         {},
         false},
        {"-o DIR, the close of the output file fails",
         {"FAULT_CLOSE_FAILS_AT=2"},
         {"-o", "out", "small.txt"},
         1,
         error_line("out/small.txt", EIO),
         {},
         false},
    };
    if (!no_acl.empty()) std::printf("ACL cases left out: %s\n", no_acl.c_str());
    for (const fault_case &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needs_acl && !no_acl.empty()) continue;
        clear_work();
        write_file("big.txt", big);
        write_file("small.txt", text_a);
        write_file("other.txt", text_a);
        write_file("acl.txt", text_a);
        if (no_acl.empty()) {
            ASSERT_EQ(give_acl("acl.txt"), "");
        }
        ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
        std::map<std::string, std::string> expected = contents();
        for (const auto &[name, bytes] : c.changed)
            expected[name] = bytes;
        io_setup io;
        io.environment = with_faults(c.faults);
        const outcome r = run(c.args, io);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
        const std::map<std::string, std::string> after = contents();
        EXPECT_EQ(after.size(), expected.size()) << "files left or lost";
        for (const auto &[name, bytes] : expected) {
            SCOPED_TRACE(name);
            ASSERT_EQ(after.count(name), 1u);
            EXPECT_TRUE(after.at(name) == bytes) << "contents differ";
        }
        if (no_acl.empty()) {
            EXPECT_EQ(xattr_of(path("acl.txt"), access_acl), acl_bytes());
        }
    }
}

// Where the file system will not make a hard link, the backup is made by the
// rename that never replaces, and the run looks as any other.
TEST_F(rewrite_faults_test, HardLinksRefused) {
    for (const int error : {EPERM, EMLINK}) {
        SCOPED_TRACE(std::strerror(error));
        fs::remove(path("a.bak"));
        write_file("a.txt", text_a);
        io_setup io;
        io.environment = with_faults({"FAULT_LINK_FAILS=" + std::to_string(error)});
        const outcome r = run({"-r", "a.txt"}, io);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(read_file("a.txt"), result_a);
        EXPECT_EQ(read_file("a.bak"), text_a);
        EXPECT_EQ(names(), (std::set<std::string>{"a.txt", "a.bak"}));
    }
}

// The caller cannot read the input: nothing is renamed or made, and the
// message names the input.
TEST_F(rewrite_faults_test, AnInputTheCallerCannotRead) {
    const bool superuser = ::geteuid() == 0;
    io_setup io;
    if (superuser) {
        // The superuser reads anything: the program runs as another user,
        // who owns the directory and both files.
        io.user = 4321;
        io.group = 4321;
        ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    }
    struct unreadable_case {
        std::vector<std::string> args;
        int status;
        std::map<std::string, std::string> changed;
    };
    const std::vector<unreadable_case> cases = {
        {{"-r", "s.txt"}, 1, {}},
        {{"-r", "s.txt", "t.txt"}, 0, {{"t.txt", result_a}, {"t.bak", text_a}}},
        {{"-o", "out", "s.txt", "t.txt"}, 0, {{"out/t.txt", result_a}}},
    };
    for (const unreadable_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        clear_work();
        write_file("s.txt", text_a);
        write_file("t.txt", text_a);
        ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(path("s.txt").c_str(), 0200), 0);
        if (superuser) {
            for (const std::string name : {"", "s.txt", "t.txt", "out"})
                ASSERT_EQ(::chown(path(name).c_str(), 4321, 4321), 0) << name;
        }
        std::map<std::string, std::string> expected = contents();
        for (const auto &[name, bytes] : c.changed)
            expected[name] = bytes;
        const outcome r = run(c.args, io);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, error_line("s.txt", EACCES));
        EXPECT_EQ(contents(), expected);
    }
}

// File systems that run out of inodes or of room, mounted for the test on
// fs/, where the program runs.
TEST_F(rewrite_faults_test, AFileSystemWithoutRoomOrInodes) {
    struct full_case {
        const char *label;
        std::string options;
        std::vector<std::string> args;
        int status;
        std::string error;
    };
    // The root directory takes one inode, and each file and directory
    // below another.
    const std::vector<full_case> cases = {
        {"-r, no inode for the temporary file",
         "nr_inodes=4",
         {"-r", "a.txt", "big.txt"},
         0,
         error_line("a.txt", ENOSPC) + error_line("big.txt", ENOSPC)},
        {"-r, no room for the new contents",
         "size=512k",
         {"-r", "big.txt"},
         1,
         error_line("big.txt", ENOSPC)},
        {"-o DIR, no room for the output file",
         "size=512k",
         {"-o", "out", "big.txt"},
         1,
         error_line("out/big.txt", ENOSPC)},
    };
    const std::string big = large_text(300 * 1024);
    for (const full_case &c : cases) {
        SCOPED_TRACE(c.label);
        for (const std::string &mount_point : mounted_)
            ASSERT_EQ(::umount2(mount_point.c_str(), MNT_DETACH), 0);
        mounted_.clear();
        fs::remove_all(path("fs"));
        if (const std::string why = mount_tmpfs("fs", c.options); !why.empty()) GTEST_SKIP() << why;
        write_file("fs/a.txt", text_a);
        write_file("fs/big.txt", big);
        ASSERT_EQ(::mkdir(path("fs/out").c_str(), 0755), 0);
        const std::map<std::string, std::string> before = contents();
        io_setup io;
        io.directory = "fs";
        const outcome r = run(c.args, io);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
        EXPECT_TRUE(contents() == before) << "the files differ";
    }
}

// While the new contents are written, the temporary file beside the input
// is a new file that only the caller can open, whatever the umask and the
// input's mode; finished, it has the input's mode.
TEST_F(rewrite_faults_test, TheNewContentsAreTheCallersAloneUntilWhole) {
    write_file("a.txt", text_a);
    ASSERT_EQ(::chmod(path("a.txt").c_str(), 0666), 0);
    io_setup io;
    io.umask_value = 0;
    // Under a temporary name, so that the file can be looked at while it is
    // written (an unnamed file has no name to look at).
    io.environment = with_faults({"FAULT_NO_TMPFILE=1"});
    const pid_t child = start_stopped({"-r", "a.txt"}, io);
    const std::vector<std::string> made = temporaries("a.txt");
    ASSERT_EQ(made.size(), 1u) << testing::PrintToString(names());
    struct stat status {};
    ASSERT_EQ(::lstat(path(made[0]).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());
    EXPECT_EQ(status.st_nlink, 1u);
    EXPECT_EQ(read_file("a.txt"), text_a);
    EXPECT_FALSE(exists("a.bak"));
    const outcome r = go_on(child);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file("a.txt"), result_a);
    EXPECT_EQ(status_of(path("a.txt")).mode, 0666u);
    EXPECT_EQ(names(), (std::set<std::string>{"a.txt", "a.bak"}));
}

// The superuser's rewrite keeps the owner, the group, the mode and the ACL
// (which gives user 4321 read access that the mode bits do not show); an
// ACL that the new file took from its directory's default ACL is dropped
// when the input had none.
TEST_F(rewrite_faults_test, OwnerGroupModeAndAclAreKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs the superuser";
    write_file("a.txt", text_a);
    if (const std::string why = give_acl("a.txt"); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(::chown(path("a.txt").c_str(), 1234, 2345), 0);
    ASSERT_EQ(::chmod(path("a.txt").c_str(), 0640), 0);
    const std::string acl = xattr_of(path("a.txt"), access_acl);
    ASSERT_EQ(::mkdir(path("inherits").c_str(), 0755), 0);
    ASSERT_EQ(give_acl("inherits", default_acl), "");
    write_file("inherits/b.txt", text_a); // made before the default ACL takes
    ASSERT_EQ(::chmod(path("inherits/b.txt").c_str(), 0604), 0);
    ASSERT_EQ(::removexattr(path("inherits/b.txt").c_str(), access_acl), 0);

    const outcome r = run({"-r", "a.txt", "inherits/b.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(read_file("a.txt"), result_a);
    EXPECT_EQ(read_file("a.bak"), text_a);
    for (const std::string name : {"a.txt", "a.bak"}) {
        SCOPED_TRACE(name);
        const file_status kept = status_of(path(name));
        EXPECT_EQ(kept.user, 1234u);
        EXPECT_EQ(kept.group, 2345u);
        EXPECT_EQ(kept.mode, 0640u);
        EXPECT_EQ(xattr_of(path(name), access_acl), acl);
    }
    EXPECT_EQ(read_file("inherits/b.txt"), result_a);
    EXPECT_EQ(status_of(path("inherits/b.txt")).mode, 0604u);
    EXPECT_EQ(xattr_of(path("inherits/b.txt"), access_acl), "(none)");
}

// An ordinary user keeps the group where it is one of the user's own, and
// otherwise goes on without a message, the new file then in the user's group.
TEST_F(rewrite_faults_test, AnOrdinaryUserKeepsTheGroupWhereItCan) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as two chosen users needs the superuser";
    ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(work_.c_str(), 1234, 1234), 0);
    write_file("own.txt", text_a);
    write_file("foreign.txt", text_a);
    ASSERT_EQ(::chown(path("own.txt").c_str(), 1234, 2345), 0);
    ASSERT_EQ(::chown(path("foreign.txt").c_str(), 1234, 7777), 0);
    for (const std::string name : {"own.txt", "foreign.txt"})
        ASSERT_EQ(::chmod(path(name).c_str(), 0640), 0);
    io_setup io;
    io.user = 1234;
    io.group = 1234;
    io.groups = {1234, 2345};
    const outcome r = run({"-r", "own.txt", "foreign.txt"}, io);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(read_file("own.txt"), result_a);
    EXPECT_EQ(read_file("foreign.txt"), result_a);
    const file_status own = status_of(path("own.txt"));
    EXPECT_EQ(own.user, 1234u);
    EXPECT_EQ(own.group, 2345u);
    EXPECT_EQ(own.mode, 0640u);
    const file_status foreign = status_of(path("foreign.txt"));
    EXPECT_EQ(foreign.user, 1234u);
    EXPECT_EQ(foreign.group, 1234u);
    EXPECT_EQ(foreign.mode, 0640u);
    EXPECT_EQ(status_of(path("foreign.bak")).group, 7777u);
}

// Links planted during the run, where the program has made its temporary
// file: one that takes the input's name is replaced, one at the backup name
// stops the rewrite; neither is ever written through.
TEST_F(rewrite_faults_test, LinksPlantedDuringTheRunAreNeverWrittenThrough) {
    const std::string victim = "someone else's file\n";
    struct planted_case {
        const char *label;
        std::string at;
        int status;
        std::string error;
    };
    for (const planted_case &c :
         {planted_case{"at the input's name", "a.txt", 0, ""},
          planted_case{"at the backup name", "a.bak", 1, error_line("a.txt", EEXIST)}}) {
        SCOPED_TRACE(c.label);
        clear_work();
        write_file("a.txt", text_a);
        write_file("victim.txt", victim);
        const pid_t child = start_stopped({"-r", "a.txt"});
        fs::create_symlink("victim.txt", path("planted"));
        fs::rename(path("planted"), path(c.at));
        const outcome r = go_on(child);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(read_file("victim.txt"), victim);
        EXPECT_TRUE(fs::is_symlink(path("a.bak")));
        if (c.status == 0) {
            // The backup keeps what the input's name named when the new
            // contents were put in place.
            EXPECT_FALSE(fs::is_symlink(path("a.txt")));
            EXPECT_EQ(read_file("a.txt"), result_a);
        } else {
            EXPECT_EQ(read_file("a.txt"), text_a);
        }
        EXPECT_EQ(names(), (std::set<std::string>{"a.txt", "a.bak", "victim.txt"}));
    }
}

// SIGINT, SIGTERM and SIGHUP while the new contents are being written end
// the run as they would have, and take the unfinished file with them.
TEST_F(rewrite_faults_test, EndingSignalsRemoveTheUnfinishedFile) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"-r", "a.txt"},
              std::vector<std::string>{"-o", "out", "a.txt"}}) {
            SCOPED_TRACE(testing::Message()
                         << strsignal(signal_number) << " " << testing::PrintToString(args));
            clear_work();
            write_file("a.txt", text_a);
            ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
            // Under a temporary name, which the signal has to remove.
            io_setup named;
            named.environment = with_faults({"FAULT_NO_TMPFILE=1"});
            const pid_t child = start_stopped(args, named);
            ASSERT_EQ(names().size(), 3u) << "no unfinished file to remove";
            ASSERT_EQ(::kill(child, signal_number), 0);
            const outcome r = go_on(child);
            EXPECT_EQ(r.signal, signal_number);
            EXPECT_EQ(read_file("a.txt"), text_a);
            EXPECT_EQ(names(), (std::set<std::string>{"a.txt", "out"}));
        }
    }
    // A hangup that the program was started with ignored (as by nohup)
    // stays ignored.
    fs::remove_all(path("out"));
    io_setup io;
    io.ignored_signals = {SIGHUP};
    const pid_t child = start_stopped({"-r", "a.txt"}, io);
    ASSERT_EQ(::kill(child, SIGHUP), 0);
    const outcome r = go_on(child);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file("a.txt"), result_a);
    EXPECT_EQ(read_file("a.bak"), text_a);
}

// A signal at a random moment of a long rewrite: the rewrite is then either
// not done at all or done whole, and no temporary file is left.
TEST_F(rewrite_faults_test, SignalsAtRandomMoments) {
    const std::string big = large_text(4 * 1024 * 1024);
    write_file("big.txt", big);
    const auto begun = std::chrono::steady_clock::now();
    const outcome whole = run({"-r", "big.txt"});
    const auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_EQ(whole.status, 0);
    const std::string result = read_file("big.txt");
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
    std::random_device seed_source;
    const unsigned seed = seed_source();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, micros + micros / 4);
    int interrupted = 0;
    const int ending[] = {SIGINT, SIGTERM, SIGHUP};
    for (std::size_t turn = 0; turn < 12; ++turn) {
        const int signal_number = ending[turn % 3];
        const long after = moment(random);
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", turn " << turn << ": "
                                        << strsignal(signal_number) << " after " << after << " us");
        write_file("big.txt", big);
        fs::remove(path("big.bak"));
        const pid_t child = start({"-r", "big.txt"});
        ::usleep(static_cast<useconds_t>(after));
        ::kill(child, signal_number);
        const outcome r = finish(child);
        const bool done = exists("big.bak");
        if (!done) {
            ++interrupted;
            EXPECT_EQ(r.signal, signal_number);
            EXPECT_TRUE(read_file("big.txt") == big) << "the input changed";
            EXPECT_EQ(names(), std::set<std::string>{"big.txt"});
        } else {
            EXPECT_TRUE(r.signal == signal_number || r.status == 0);
            EXPECT_TRUE(read_file("big.txt") == result) << "the result is not whole";
            EXPECT_TRUE(read_file("big.bak") == big) << "the backup differs from the input";
            EXPECT_EQ(names(), (std::set<std::string>{"big.txt", "big.bak"}));
        }
    }
    std::printf("%d of 12 rewrites were interrupted (seed %u)\n", interrupted, seed);
}

// SIGKILL cannot be caught: the input is untouched all the same, and what is
// left is one temporary file that says what it is, the caller's alone,
// holding a start of the new contents.
TEST_F(rewrite_faults_test, KilledInTheMiddleOfARewrite) {
    const std::string big = large_text(32 * 1024 * 1024);
    write_file("big.txt", big);
    io_setup from_big;
    from_big.input_path = path("big.txt");
    const outcome whole = run({"-"}, from_big);
    ASSERT_EQ(whole.status, 0);

    // Killed once the temporary file is there, and again with a third of
    // the new contents written; under a temporary name, so that the file
    // can be watched as it grows.
    io_setup named;
    named.environment = with_faults({"FAULT_NO_TMPFILE=1"});
    for (const std::size_t written : {std::size_t{0}, whole.output.size() / 3}) {
        SCOPED_TRACE("killed after " + std::to_string(written) + " bytes of output");
        for (const auto &entry : fs::directory_iterator(work_))
            if (entry.path().filename() != "big.txt") fs::remove(entry.path());
        const pid_t child = start({"-r", "big.txt"}, named);
        bool ended = false;
        for (;;) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                ended = true;
                break;
            }
            const std::vector<std::string> made = temporaries("big.txt");
            struct stat out {};
            if (made.size() == 1 && ::stat(path(made[0]).c_str(), &out) == 0 &&
                static_cast<std::size_t>(out.st_size) >= written)
                break;
            ::usleep(100);
        }
        ASSERT_FALSE(ended) << "the rewrite ended before it could be killed";
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        const outcome killed = finish(child);
        EXPECT_EQ(killed.signal, SIGKILL);
        EXPECT_TRUE(read_file("big.txt") == big) << "the input changed";
        EXPECT_FALSE(exists("big.bak"));
        const std::vector<std::string> made = temporaries("big.txt");
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(names().size(), 2u);
        EXPECT_EQ(status_of(path(made[0])).mode, 0600u);
        const std::string partial = read_file(made[0]);
        EXPECT_GE(partial.size(), written);
        EXPECT_TRUE(whole.output.compare(0, partial.size(), partial) == 0)
            << "the temporary file is not a start of the output";
    }
}

// Memory that runs out in the middle of an input ends the run; the input
// being rewritten stays as it was, and an output file in a directory goes.
TEST_F(rewrite_faults_test, MemoryRunsOutDuringARewrite) {
    if (under_address_sanitizer())
        GTEST_SKIP() << "an address-space limit does not work with the address sanitizer";
    // One line of 512 MiB (NUL bytes, a sparse file) with 128 MiB of
    // address space: the line cannot be held.
    ASSERT_EQ(::mkdir(path("out").c_str(), 0755), 0);
    const int fd = ::open(path("huge").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{512} * 1024 * 1024), 0);
    ::close(fd);
    struct stat before {};
    ASSERT_EQ(::stat(path("huge").c_str(), &before), 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-r", "huge"}, std::vector<std::string>{"-o", "out", "huge"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        io_setup io;
        io.address_limit_mib = 128;
        const outcome r = run(args, io);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.error, "tavrel: out of memory\n");
        // Too big to read back: the same file, unwritten.
        struct stat after {};
        ASSERT_EQ(::stat(path("huge").c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_blocks, 0);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(names(), (std::set<std::string>{"huge", "out"}));
    }
}

} // namespace
} // namespace tavrel::test
