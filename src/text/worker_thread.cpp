/*
 * Runs a function on a POSIX thread: start leaves the function and its context in the object, the
 * new thread reads them through the object's address, and the destructor waits for it.
 */
#include "text/worker_thread.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>

namespace tavrel {

namespace {

// A stack size the system takes: at least its least, in whole pages.
std::size_t usable_stack_size(std::size_t bytes) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t unit = page > 0 ? static_cast<std::size_t>(page) : 4096;
    bytes = std::max(bytes, static_cast<std::size_t>(PTHREAD_STACK_MIN));
    // Rounds up: with 4096-byte pages, 20000 gives 24095 / 4096 = 5 pages, 20480 bytes.
    return (bytes + unit - 1) / unit * unit;
}

} // namespace

worker_thread::~worker_thread() {
    if (started_) ::pthread_join(id_, nullptr);
}

void *worker_thread::enter(void *self) {
    const auto &t = *static_cast<const worker_thread *>(self);
    t.run_(t.context_);
    return nullptr;
}

bool worker_thread::start(void (*run)(void *context), void *context, std::size_t stack_bytes) {
    if (started_) return false;
    // Stored before pthread_create, as the new thread may read both at once.
    run_ = run;
    context_ = context;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return false;
    bool made = ::pthread_attr_setstacksize(&attributes, usable_stack_size(stack_bytes)) == 0;
    made = made && ::pthread_create(&id_, &attributes, enter, this) == 0;
    ::pthread_attr_destroy(&attributes);
    // Still false after a failure, so the destructor joins nothing and start can be tried again.
    started_ = made;
    return made;
}

} // namespace tavrel
