// A thread of the pipeline's: started with a stack of the size its work
// needs rather than the process's default (often 8 MiB, all of it counted
// against a limit on the address space), and joined when it goes.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace tavrel {

class worker_thread {
  public:
    worker_thread() = default;
    worker_thread(const worker_thread &) = delete;
    worker_thread &operator=(const worker_thread &) = delete;
    ~worker_thread(); // joins the thread, when one was started

    // Starts run(context) on a new thread with a stack of `stack_bytes`
    // (at least what the system needs); false when no thread could be had.
    // The object stays where it is while the thread runs.
    bool start(void (*run)(void *context), void *context, std::size_t stack_bytes);

  private:
    static void *enter(void *self);

    pthread_t id_{};
    void (*run_)(void *) = nullptr;
    void *context_ = nullptr;
    bool started_ = false;
};

} // namespace tavrel
