#include "fault_harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_support.h"
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace tavrel::test {

namespace fs = std::filesystem;

namespace {

using test_support::child_fail;
using test_support::slurp;

} // namespace

bool under_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

void fault_test::SetUp() {
    root_ = test_support::make_temp_root("tavrel-faults");
    ASSERT_FALSE(root_.empty()) << std::strerror(errno);
    work_ = root_ + "/work";
    ASSERT_EQ(::mkdir(work_.c_str(), 0755), 0);
}

void fault_test::TearDown() {
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto &entry : fs::recursive_directory_iterator(root_, ignored))
        if (entry.is_directory() && !entry.is_symlink())
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
}

std::string fault_test::path(const std::string &relative) const {
    return work_ + "/" + relative;
}

void fault_test::write_file(const std::string &relative, const std::string &bytes) {
    std::ofstream out(path(relative), std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << relative;
}

std::string fault_test::read_file(const std::string &relative) const {
    return slurp(path(relative));
}

bool fault_test::exists(const std::string &relative) const {
    struct stat status {};
    return ::lstat(path(relative).c_str(), &status) == 0;
}

pid_t fault_test::start(const std::vector<std::string> &args, const io_setup &io) {
    std::vector<std::string> words{TAVREL_PROGRAM};
    if (io.measure) words.insert(words.begin(), {RSS_PROBE, root_ + "/peak"});
    words.insert(words.end(), args.begin(), args.end());
    const std::vector<char *> argv = test_support::exec_argv(words);
    const std::string output = io.output_path.empty() ? root_ + "/stdout" : io.output_path;
    const std::string error = root_ + "/stderr";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(work_.c_str()) != 0) child_fail("chdir");
        const int in = ::open(io.input_path.c_str(), O_RDONLY);
        if (in < 0 || ::dup2(in, 0) < 0) child_fail("stdin");
        const int out =
            ::open(output.c_str(), O_WRONLY | O_CREAT | (io.append ? O_APPEND : O_TRUNC), 0644);
        if (out < 0 || ::dup2(out, 1) < 0) child_fail("stdout");
        const int err = ::open(error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || ::dup2(err, 2) < 0) child_fail("stderr");
        std::signal(SIGPIPE, SIG_DFL);
        const int set = io.threads != nullptr ? ::setenv("TAVREL_THREADS", io.threads, 1)
                                              : ::unsetenv("TAVREL_THREADS");
        if (set != 0) child_fail("setenv");
        ::execv(argv[0], argv.data());
        child_fail("execv");
    }
    EXPECT_GT(child, 0) << "cannot start " << TAVREL_PROGRAM;
    return child;
}

outcome fault_test::finish(pid_t child, const io_setup &io) {
    outcome result;
    int wait_status = 0;
    if (child <= 0 || ::waitpid(child, &wait_status, 0) != child) {
        ADD_FAILURE() << "cannot wait for " << TAVREL_PROGRAM;
        return result;
    }
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
    if (io.measure) result.peak_kib = std::atol(slurp(root_ + "/peak").c_str());
    if (io.output_path.empty()) result.output = slurp(root_ + "/stdout");
    result.error = slurp(root_ + "/stderr");
    return result;
}

outcome fault_test::filter(const std::string &input, bool measure, const char *threads) {
    const std::string name = root_ + "/stdin";
    {
        std::ofstream in(name, std::ios::binary | std::ios::trunc);
        in << input;
    }
    io_setup io;
    io.input_path = name;
    io.measure = measure;
    io.threads = threads;
    return run({"-"}, io);
}

} // namespace tavrel::test
