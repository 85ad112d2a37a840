#include "signals.h"

#include <atomic>
#include <climits>
#include <cstring>

#include <pthread.h>
#include <unistd.h>

namespace tavrel {

namespace {

// The signals that end the run; each removes the unfinished output first.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler of those signals removes: the path of the output file
// that this run has made and not yet finished, valid while the flag is set.
// The handler reads nothing else. The path is whole before the flag is set
// and the flag is cleared before the path is written again, so a handler on
// any thread that sees the flag sees a whole path. The thread that makes,
// puts in place or removes the file holds the signals back meanwhile, so
// that it is never ended between the two steps of such a change.
char unfinished_path[PATH_MAX];
std::atomic<bool> unfinished_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void remove_unfinished_then_end(int signal_number) {
    // Only async-signal-safe calls: the unlink, then the signal again, now
    // with its default action, which ends the program as it would have.
    if (unfinished_armed.load()) ::unlink(unfinished_path);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

} // namespace

ending_signals_held::ending_signals_held() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : ending_signals)
        sigaddset(&held, signal_number);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

ending_signals_held::~ending_signals_held() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void arm_unfinished(const std::string &path) {
    if (path.size() >= sizeof unfinished_path) return;
    std::memcpy(unfinished_path, path.c_str(), path.size() + 1);
    unfinished_armed.store(true);
}

void disarm_unfinished() {
    unfinished_armed.store(false);
}

void discard_unfinished_output() {
    const ending_signals_held held;
    if (unfinished_armed.load()) ::unlink(unfinished_path);
    unfinished_armed.store(false);
}

void remove_unfinished_output_on_signals() {
    struct sigaction action {};
    action.sa_handler = remove_unfinished_then_end;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : ending_signals)
        sigaddset(&action.sa_mask, signal_number);
    for (const int signal_number : ending_signals) {
        struct sigaction before {};
        if (::sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue; // as nohup leaves SIGHUP: ignored it stays
        ::sigaction(signal_number, &action, nullptr);
    }
}

} // namespace tavrel
