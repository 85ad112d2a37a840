/*
 * Gives each test a temporary root with a work directory inside it, and runs the program there as
 * a child process. The files that carry the child's standard streams lie in the root, beside the
 * work directory, so a snapshot never contains them. A test prepares files, takes a snapshot,
 * calls run, and compares the result and a second snapshot with what it expects. SetUp has to
 * succeed before any other helper is used, since they all build their paths from the directory it
 * creates.
 */
#include "program_harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "file_support.h"
#include "joiner.h"
#include "text_conversion.h"

namespace tavrel::test {

namespace fs = std::filesystem;

std::string sjis(const std::string &utf8) {
    return test_support::sjis(utf8);
}

std::string utf8_of(const std::string &sjis_text) {
    return test_support::utf8_of(sjis_text);
}

// Built from the values the engine reports, so the expected text follows a change of version or
// notice without an edit in the tests.
std::string version_line() {
    std::int16_t major = 0;
    std::int16_t minor = 0;
    const char *notice = nullptr;
    joiner_version(&major, &minor, nullptr, &notice);
    return "tavrel version " + std::to_string(major) + "." + std::to_string(minor) + " " + notice +
           "\n";
}

void program_test::SetUp() {
    root_ = test_support::make_temp_root("tavrel-cli");
    ASSERT_FALSE(root_.empty()) << std::strerror(errno);
    work_ = root_ + "/work";
    ASSERT_EQ(::mkdir(work_.c_str(), 0755), 0);
}

void program_test::TearDown() {
    // The overload with an error code does not throw, so a failed cleanup does not fail a test
    // that has passed.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void program_test::reset_work() {
    // The directory is made again under the same name, so work_ and paths built from it stay
    // valid. This overload throws if the removal fails, since leftovers would spoil the next case.
    fs::remove_all(work_);
    ASSERT_EQ(::mkdir(work_.c_str(), 0755), 0);
}

std::string program_test::path(const std::string &relative) const {
    return work_ + "/" + relative;
}

void program_test::write_file(const std::string &relative, const std::string &bytes, mode_t mode) {
    const std::string name = path(relative);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The mode given to open is reduced by the umask and ignored for a file that already exists.
    // fchmod has neither limit, so the file ends with exactly the mode asked for.
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

void program_test::make_dir(const std::string &relative) {
    const std::string name = path(relative);
    ASSERT_EQ(::mkdir(name.c_str(), 0755), 0) << name << ": " << std::strerror(errno);
}

std::string program_test::read_file(const std::string &relative) const {
    return test_support::slurp(path(relative));
}

mode_t program_test::mode_of(const std::string &relative) const {
    struct stat status {};
    // lstat reports a link itself, not its target. A missing entry gives 0, and the mask drops the
    // file type: 0100644 becomes 0644.
    if (::lstat(path(relative).c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

file_map program_test::snapshot() const {
    file_map files;
    for (const auto &entry : fs::recursive_directory_iterator(work_)) {
        const std::string relative = fs::relative(entry.path(), work_).string();
        // Links are tested first because is_directory follows them: a link to a directory would
        // otherwise be recorded as "<dir>".
        if (entry.is_symlink())
            files[relative] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            files[relative] = "<dir>";
        else
            files[relative] = read_file(relative);
    }
    return files;
}

// The snapshot is taken by value, so the caller's own map stays unchanged and can be compared
// again.
file_map with_changes(file_map files,
                      const std::map<std::string, std::optional<std::string>> &changes) {
    for (const auto &[name, contents] : changes) {
        if (contents)
            files[name] = *contents;
        else
            files.erase(name);
    }
    return files;
}

namespace {

using test_support::child_fail;
using test_support::slurp;

} // namespace

run_result program_test::run(const std::vector<std::string> &args, const run_setup &setup) {
    const std::string input_name = root_ + "/stdin";
    const std::string output_name = root_ + "/stdout";
    const std::string error_name = root_ + "/stderr";
    {
        // The block closes the stream, and so flushes it, before the child opens the file.
        std::ofstream in(input_name, std::ios::binary | std::ios::trunc);
        in << setup.input;
    }
    const std::string cwd = setup.cwd.empty() ? work_ : path(setup.cwd);
    std::vector<std::string> words{TAVREL_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    const std::vector<char *> argv = test_support::exec_argv(words);
    // A path set by the caller is used as it stands, not below the work directory. The child opens
    // it before chdir, so a relative one is resolved against the test's own directory.
    const std::string stdin_file = setup.input_path.empty() ? input_name : setup.input_path;
    const std::string stdout_file = setup.output_path.empty() ? output_name : setup.output_path;

    // Text still buffered at the fork would exist in both processes and could be written twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open(stdin_file.c_str(), O_RDONLY);
        if (in < 0 || ::dup2(in, 0) < 0) child_fail("stdin");
        int out = setup.output_fd;
        if (out < 0) {
            // The harness's own file is emptied for each run; a file chosen by the caller keeps
            // its contents and is appended to. A descriptor in output_fd takes precedence over
            // both.
            const int flags = O_WRONLY | O_CREAT | (setup.output_path.empty() ? O_TRUNC : O_APPEND);
            out = ::open(stdout_file.c_str(), flags, 0644);
        }
        if (out < 0 || ::dup2(out, 1) < 0) child_fail("stdout");
        const int err = ::open(error_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || ::dup2(err, 2) < 0) child_fail("stderr");
        if (::chdir(cwd.c_str()) != 0) child_fail("chdir");
        ::umask(setup.umask_value);
        if (setup.address_limit != 0) {
            const struct rlimit limit = {setup.address_limit, setup.address_limit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) child_fail("setrlimit");
        }
        // An ignored signal stays ignored across exec, so the default is set explicitly too, in
        // case the test runner itself was started with SIGPIPE ignored.
        std::signal(SIGPIPE, setup.ignore_broken_pipe ? SIG_IGN : SIG_DFL);
        for (const auto &[name, value] : setup.environment) {
            const int set =
                value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
            if (set != 0) child_fail("setenv");
        }
        ::execv(argv[0], argv.data());
        // Reached only if execv fails, since on success it does not return.
        child_fail("execv");
    }
    run_result result;
    int wait_status = 0;
    if (child < 0 || ::waitpid(child, &wait_status, 0) != child) {
        // The ASSERT macros need a function returning void, so the failure is recorded here and
        // the default result returned, with status -1 and signal 0.
        ADD_FAILURE() << "cannot run " << TAVREL_PROGRAM;
        return result;
    }
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
    // Output sent to the caller's own file or descriptor is not collected; result.output stays
    // empty and the test reads it there.
    if (setup.output_path.empty() && setup.output_fd < 0) result.output = slurp(output_name);
    result.error = slurp(error_name);
    return result;
}

} // namespace tavrel::test
