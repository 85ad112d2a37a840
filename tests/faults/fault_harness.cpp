/*
 * Gives each test a private directory tree and runs the program under test in it as a child
 * process with controlled input, limits, signals, environment and identity. SetUp() makes root_
 * and work_ inside it; the tested files live in work_, while captured output, errors and peak
 * memory go to root_, so names() does not list them. start() forks and sets up the child, and
 * finish() waits for it and turns what it left into an outcome. The capture files have fixed
 * names, so finish one child before starting the next. Free functions supply error lines, bulk
 * text and fault settings.
 */
#include "fault_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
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

std::string error_line(const std::string &name, int error) {
    return name + ": " + std::strerror(error) + "\n";
}

// Repeats a numbered paragraph until the text holds at least the requested bytes, so it may
// overshoot by up to one paragraph, and a request of 0 gives an empty string. The numbers make
// each repetition differ: the thirteenth begins "No. 12".
std::string large_text(std::size_t at_least) {
    const std::string paragraph =
        "\x81\x40\x8D\xA1\x93\xFA\x82\xCD\x92\xA9\x82\xA9\x82\xE7\x89\x4A\x82\xAA\x8D\x7E\x82\xC1"
        "\x82\xC4\x82\xA2\x82\xBD\x82\xCC\x82\xC5\x81\x41\x89\x77\x82\xDC\x82\xC5\x95\xE0\x82\xAD\n"
        "\x82\xCC\x82\xF0\x82\xE2\x82\xDF\x82\xC4\x83\x6F\x83\x58\x82\xC9\x8F\xE6\x82\xE9\x82\xB1"
        "\x82\xC6\x82\xC9\x82\xB5\x82\xBD\x81\x42  \n"
        "\n"
        "1. \x8D\x80\x96\xDA\n"
        "2. \x8D\x80\x96\xDA\n"
        "> quoted line\t\n";
    std::string text;
    // The loop stops within one paragraph of at_least; the extra 16 covers "No. ", the digits and
    // the newline, so the appends do not reallocate.
    text.reserve(at_least + paragraph.size() + 16);
    for (std::size_t k = 0; text.size() < at_least; ++k)
        text += "No. " + std::to_string(k) + "\n" + paragraph;
    return text;
}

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

// Thread sanitizer is tested here, and every other case falls through to the address check, so
// either sanitizer gives true.
bool under_a_sanitizer() {
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#else
    return under_address_sanitizer();
#endif
#else
    return under_address_sanitizer();
#endif
}

// Returns NAME=value strings in the form that start() splits for the child's environment. The
// faults come last, so a fault entry that repeats a name set here overrides it when start()
// applies them in order.
std::vector<std::string> with_faults(const std::vector<std::string> &faults) {
    std::vector<std::string> settings{std::string("LD_PRELOAD=") + FAULT_INTERPOSER};
    if (under_address_sanitizer()) {
        // The sanitizer's runtime then comes second among the libraries.
        const char *options = std::getenv("ASAN_OPTIONS");
        // Options already in the environment are kept in front: "detect_leaks=0" becomes
        // "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0".
        settings.push_back(std::string("ASAN_OPTIONS=") +
                           (options != nullptr ? std::string(options) + ":" : std::string()) +
                           "verify_asan_link_order=0");
    }
    settings.insert(settings.end(), faults.begin(), faults.end());
    return settings;
}

void fault_test::SetUp() {
    root_ = test_support::make_temp_root("tavrel-faults");
    ASSERT_FALSE(root_.empty()) << std::strerror(errno);
    work_ = root_ + "/work";
    ASSERT_EQ(::mkdir(work_.c_str(), 0755), 0);
}

void fault_test::TearDown() {
    std::error_code ignored;
    if (!shared_.empty()) fs::remove_all(shared_, ignored);
    // A test may have taken permissions away, and a directory without owner read and search rights
    // can be neither listed nor emptied. The root is opened first, then each directory as the walk
    // meets it, before the iterator steps down into it.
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

// Uses lstat, so a dangling symbolic link still counts as existing.
bool fault_test::exists(const std::string &relative) const {
    struct stat status {};
    return ::lstat(path(relative).c_str(), &status) == 0;
}

std::set<std::string> fault_test::names() const {
    std::set<std::string> all;
    for (const auto &entry : fs::recursive_directory_iterator(work_))
        all.insert(entry.path().lexically_relative(work_).string()); // links as they are
    return all;
}

void fault_test::clear_work() {
    for (const auto &entry : fs::directory_iterator(work_))
        fs::remove_all(entry.path());
}

// Without a change of user the built path is used as it is. Otherwise the program is copied once
// to a directory that other users can enter, and later calls reuse the copy with the same file
// name.
std::string fault_test::runnable(const std::string &built, const io_setup &io) {
    if (io.user < 0) return built;
    if (shared_.empty()) {
        std::string pattern = "/tmp/tavrel-programs-XXXXXX";
        // mkdtemp creates the directory with mode 0700, so without the chmod the other user could
        // not reach the copies.
        if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) {
            ADD_FAILURE() << "cannot make a directory for the programs under /tmp: "
                          << std::strerror(errno);
            return built;
        }
        shared_ = pattern;
    }
    const std::string copy = shared_ + "/" + fs::path(built).filename().string();
    std::error_code error;
    if (!fs::exists(copy, error)) {
        fs::copy_file(built, copy, error);
        if (!error)
            fs::permissions(copy,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                            error);
        if (error)
            ADD_FAILURE() << "cannot copy " << built << " to " << copy << ": " << error.message();
    }
    return copy;
}

pid_t fault_test::start(const std::vector<std::string> &args, const io_setup &io) {
    std::vector<std::string> words{io.program.empty() ? runnable(TAVREL_PROGRAM, io) : io.program};
    // The probe goes in front, giving the order probe, peak file, program, arguments; finish()
    // later reads the peak file.
    if (io.measure) words.insert(words.begin(), {runnable(RSS_PROBE, io), root_ + "/peak"});
    words.insert(words.end(), args.begin(), args.end());
    const std::vector<char *> argv = test_support::exec_argv(words);
    const std::string output = io.output_path.empty() ? root_ + "/stdout" : io.output_path;
    const std::string error = root_ + "/stderr";
    // Anything still buffered would be duplicated by fork and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string directory = io.directory.empty() ? work_ : work_ + "/" + io.directory;
        // Comes before the files are opened, so relative input and output paths are resolved
        // against the child's working directory.
        if (::chdir(directory.c_str()) != 0) child_fail("chdir");
        const int in = ::open(io.input_path.c_str(), O_RDONLY);
        if (in < 0 || ::dup2(in, 0) < 0) child_fail("stdin");
        const int out =
            ::open(output.c_str(), O_WRONLY | O_CREAT | (io.append ? O_APPEND : O_TRUNC), 0644);
        if (out < 0 || ::dup2(out, 1) < 0) child_fail("stdout");
        const int err = ::open(error.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || ::dup2(err, 2) < 0) child_fail("stderr");
        // An ignored signal stays ignored across exec, so a disposition inherited from the test
        // runner is reset here. The ignored_signals loop below can still ignore SIGPIPE on
        // purpose.
        std::signal(SIGPIPE, SIG_DFL);
        const int set = io.threads != nullptr ? ::setenv("TAVREL_THREADS", io.threads, 1)
                                              : ::unsetenv("TAVREL_THREADS");
        if (set != 0) child_fail("setenv");
        for (const int signal_number : io.ignored_signals)
            std::signal(signal_number, SIG_IGN);
        for (const std::string &setting : io.environment) {
            // Splits at the first '=', so a value may itself contain one, as in ASAN_OPTIONS.
            // Being set only in the child, LD_PRELOAD takes effect at exec and leaves the test
            // process alone.
            const std::size_t equals = setting.find('=');
            if (::setenv(setting.substr(0, equals).c_str(), setting.c_str() + equals + 1, 1) != 0)
                child_fail("setenv");
        }
        if (io.umask_value >= 0) ::umask(static_cast<mode_t>(io.umask_value));
        if (io.address_limit_mib > 0) {
            // Limits survive exec and so bind the program itself; 64 MiB becomes 67108864 bytes.
            const rlim_t bytes = static_cast<rlim_t>(io.address_limit_mib) * 1024 * 1024;
            const struct rlimit limit = {bytes, bytes};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) child_fail("setrlimit");
        }
        if (io.file_size_limit > 0) {
            const rlim_t bytes = static_cast<rlim_t>(io.file_size_limit);
            const struct rlimit limit = {bytes, bytes};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) child_fail("setrlimit");
        }
        // The order matters: groups need privileges that setuid gives up, so the user changes
        // last. The capture files are already open by then, so the new user needs no access to
        // root_.
        if (io.group >= 0) {
            if (::setgroups(io.groups.size(), io.groups.data()) != 0) child_fail("setgroups");
            if (::setgid(static_cast<gid_t>(io.group)) != 0) child_fail("setgid");
        }
        if (io.user >= 0 && ::setuid(static_cast<uid_t>(io.user)) != 0) child_fail("setuid");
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
    // Only one of the two applies: an exit code for a normal end, or the signal number for a
    // killed child. The other field keeps its default.
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) result.signal = WTERMSIG(wait_status);
    if (io.measure) result.peak_kib = std::atol(slurp(root_ + "/peak").c_str());
    // Output sent to a path chosen by the caller is not read back, so result.output stays as
    // constructed.
    if (io.output_path.empty()) result.output = slurp(root_ + "/stdout");
    result.error = slurp(root_ + "/stderr");
    return result;
}

outcome fault_test::filter(const std::string &input, bool measure, const char *threads) {
    const std::string name = root_ + "/stdin";
    {
        // The inner scope closes the stream, which flushes the input to disk before the child
        // opens it.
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
