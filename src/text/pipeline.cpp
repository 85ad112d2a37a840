#include "text/pipeline.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "text/charset.h"
#include "text/charsets/charset_record.h"
#include "text/worker_thread.h"

namespace tavrel {

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    // A mask too small for the machine's processors: the count it has.
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}

namespace {

// Idle workers look for the next block this long, at most two at a time,
// before they sleep.
constexpr auto spin_time = std::chrono::microseconds(100);
constexpr unsigned most_spinning = 2;

// Lines before a block that its worker takes first. A line without content
// leaves most of its window slot's profile as the line a window's length
// before it left it: the worker goes back at least `fewest_context` lines,
// and on until each slot of the window has had a line with content, if that
// is within `most_context` lines.
constexpr std::size_t fewest_context = 8;
constexpr std::size_t most_context = 64;

// After this many state checks failed in a row, the next `in_order_stretch`
// blocks' worth of lines are taken in order, and no worker runs them in vain.
constexpr std::size_t most_failed_in_row = 4;
constexpr std::size_t in_order_stretch = 256;

constexpr char line_feed = '\n';

// The stack of a worker: its deepest path (blocks of lines as long as the
// engine measures, through a converter and the folding, with the thread's
// own records) touches about 8 KiB of it (10 KiB unoptimised, 12 KiB under
// the address sanitizer); 512 KiB leaves that many times over, and is far
// less than a thread's default of several MiB, which counts whole against a
// limit on the address space. The thread sanitizer keeps a large record of
// each thread in its stack.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVREL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVREL_SANITIZED 1
#endif
#endif
#if defined(TAVREL_SANITIZED)
constexpr std::size_t worker_stack_bytes = 4 << 20;
#else
constexpr std::size_t worker_stack_bytes = 512 << 10;
#endif

// Lines as read_lines leaves them, back to back.
using line_cursor = line_splitter;

// Where the line that ends just before `end` (a line start, above 0) begins.
std::size_t line_before(const read_block &bytes, std::size_t end) {
    const char *const base = bytes.data();
    // The line feed before the one that ends that line.
    const auto *lf =
        end >= 2 ? static_cast<const char *>(::memrchr(base, line_feed, end - 1)) : nullptr;
    return lf != nullptr ? static_cast<std::size_t>(lf - base) + 1 : 0;
}

// The bytes that may be no part of a line's content: those of its charset's
// blanks (and escape sequences), and a carriage return left before a line
// feed, which is not the line's.
struct blank_bytes {
    std::array<bool, 256> may_be_blank{};

    explicit blank_bytes(const charset_record &charset) {
        for (const char c : charset.blank_bytes)
            may_be_blank[static_cast<unsigned char>(c)] = true;
        may_be_blank['\r'] = true;
    }

    // Whether a line surely has content: a byte that is no part of a blank,
    // in a line the engine measures. It decides only how far back a worker
    // starts.
    bool has_content(const char *line, std::size_t size) const {
        if (size > longest_engine_line) return false;
        for (std::size_t k = 0; k < size; ++k)
            if (!may_be_blank[static_cast<unsigned char>(line[k])]) return true;
        return false;
    }
};

// -w: a worker folds from the first line end that stays among the lines it
// takes before its block, and its block is folded as the true pump folds it
// only when that is before the paragraph open at the block's start. A line
// without content stays on both sides: the worker goes back past the last
// one within this many lines and the bytes its context may have, and then
// takes the usual context before it.
constexpr std::size_t most_paragraph_lines = 4096;

// Where the line without content last before `end` begins, within
// `most_bytes` before it; `end` when there is none.
std::size_t paragraph_start(const read_block &bytes, std::size_t end, std::size_t most_bytes,
                            const blank_bytes &blanks) {
    std::size_t at = end;
    for (std::size_t lines = 0; lines < most_paragraph_lines && at > 0; ++lines) {
        const std::size_t start = line_before(bytes, at);
        if (end - start > most_bytes) break;
        if (!blanks.has_content(bytes.data() + start, at - 1 - start)) return start;
        at = start;
    }
    return end;
}

// Where the lines a worker takes before a block that starts at `end` begin,
// for a joiner whose window has `window` slots; with `folding`, from before
// the paragraph open at `end` where that is within half of `most_bytes`.
std::size_t context_start(const read_block &bytes, std::size_t end, std::size_t most_bytes,
                          std::size_t window, const blank_bytes &blanks, bool folding) {
    const unsigned every_slot = (1u << window) - 1;
    std::size_t from = folding ? paragraph_start(bytes, end, most_bytes / 2, blanks) : end;
    unsigned slots_with_content = 0; // bit k: the lines k, k + window, ... before `end`
    for (std::size_t lines = 0; lines < most_context && from > 0; ++lines) {
        if (lines >= fewest_context && slots_with_content == every_slot) break;
        const std::size_t start = line_before(bytes, from);
        if (end - start > most_bytes) break;
        if (blanks.has_content(bytes.data() + start, from - 1 - start))
            slots_with_content |= 1u << (lines % window);
        from = start;
    }
    return from;
}

line_cursor lines_of(const read_block &bytes, std::size_t from, std::size_t to) {
    return {bytes.data() + from, bytes.data() + to};
}

// Where the line after the first `count` lines from `from` begins; 0 when
// there are fewer before `to`.
std::size_t after_lines(const read_block &bytes, std::size_t from, std::size_t to,
                        std::size_t count) {
    line_cursor lines = lines_of(bytes, from, to);
    const char *line = nullptr;
    std::size_t size = 0;
    for (std::size_t k = 0; k < count; ++k)
        if (!lines.next(line, size)) return 0;
    return static_cast<std::size_t>(lines.at - bytes.data());
}

enum class block_start {
    fresh,      // the input's first lines: a new pump is the true one
    speculated, // the worker's pump, after the lines before the block
    given,      // the true state, known when the block was cut
};

// One block: bytes[0, own_begin) are lines before it, bytes[own_begin,
// own_end) its own lines, then come the four lines after it.
struct block_job {
    read_block bytes;
    std::size_t own_begin = 0;
    std::size_t own_end = 0;
    // What it counts against the bytes in flight: its size when handed out
    // (its worker may shrink it, dropping carriage returns).
    std::size_t counted_bytes = 0;
    block_start how = block_start::speculated;
    pump_state start{}; // given: the true state; speculated: the worker's, after its run

    // Written by the worker that runs the block.
    text_writer out; // in memory
    pump_state end{};
    // Whether a worker ran it to its end; false: no worker could (none was
    // there, or its memory ran out), and it is run in order.
    bool run = false;
    bool started = false; // under the pipeline's lock: `start` is the worker's
    bool done = false;    // under the pipeline's lock
};

// A block's lines as a pump takes them: [data, data + own_begin) before
// it, its own and the four after it from there to data + size.
struct block_lines {
    const char *data = nullptr;
    std::size_t size = 0;
    std::size_t own_begin = 0;
};

// The carriage returns' rule on a block's bytes [at, at + size) in place,
// its own lines beginning at `own_begin`: each part is cleaned on its own
// (each begins a line), so that the own lines' start is known.
block_lines clean_parts(char *at, std::size_t size, std::size_t own_begin) {
    char *const own = drop_stray_carriage_returns(at, at + own_begin);
    const std::size_t own_size = size - own_begin;
    std::memmove(own, at + own_begin, own_size);
    char *const end = drop_stray_carriage_returns(own, own + own_size);
    return {at, static_cast<std::size_t>(end - at), static_cast<std::size_t>(own - at)};
}

// The block's lines with the carriage returns' rule applied to them in
// place, which takes no memory: by its worker before it tells that it has
// started, or by the calling thread when no worker has; a block that needs
// nothing done is only read.
block_lines clean_in_place(block_job &job) {
    char *const base = job.bytes.data();
    if (find_stray_carriage_return(base, base + job.bytes.size()) == nullptr)
        return {base, job.bytes.size(), job.own_begin};
    const block_lines lines = clean_parts(base, job.bytes.size(), job.own_begin);
    job.own_begin = lines.own_begin;
    job.bytes.resize(lines.size);
    return lines;
}

// Takes at most `count` lines where they lie; the pump keeps a copy of the
// lines it holds at the end. After a failure the pump is not used again.
pump_result take_lines(line_pump &p, text_writer &out, line_cursor &lines,
                       std::size_t count = SIZE_MAX) {
    const char *line = nullptr;
    std::size_t size = 0;
    for (std::size_t k = 0; k < count && lines.next(line, size); ++k) {
        const pump_result taken = pump_take_bytes(p, out, line, size);
        if (taken != pump_result::done) return taken;
    }
    pump_keep_lines(p);
    return pump_result::done;
}

// The lines a pump holds unwritten, as views of the bytes they lie in: the
// lines a saved state goes with.
struct held_lines {
    std::array<std::string_view, joiner_state_slots> lines{};
    std::size_t count = 0;

    // Takes the next of `from` until `look_ahead` are held; false when
    // `from` has no more.
    bool take(line_cursor &from, std::size_t look_ahead) {
        const char *line = nullptr;
        std::size_t size = 0;
        while (count < look_ahead && count < lines.size()) {
            if (!from.next(line, size)) return false;
            lines[count++] = {line, size};
        }
        return true;
    }

    std::span<const std::string_view> all() const { return {lines.data(), count}; }
};

// Brings `p` (a new pump, or one that has taken other lines before) to the
// block's start, with what that writes dropped into `scratch`: from the true
// state (`given`), with the four lines it goes with; or with the lines
// before the block and the block's first four, keeping the pump's own state
// in `seen` (`speculated`). `own` is left at the block's fifth line.
pump_result start_block(line_pump &p, const block_lines &job, block_start how,
                        const pump_state &given, text_writer &scratch, pump_state &seen,
                        line_cursor &own) {
    const auto look_ahead = static_cast<std::size_t>(p.look_ahead);
    own = {job.data + job.own_begin, job.data + job.size};
    if (how == block_start::given) {
        held_lines held;
        held.take(own, look_ahead);
        return pump_resume(p, given, held.all(), scratch);
    }
    line_cursor before{job.data, job.data + job.own_begin};
    // A worker's lines before its block may begin inside a paragraph.
    if (how == block_start::speculated && p.text.rewrap != nullptr) pump_hold_folding(p);
    pump_result result = take_lines(p, scratch, before);
    if (result == pump_result::done) result = take_lines(p, scratch, own, look_ahead);
    scratch.used = 0;
    if (result != pump_result::done) return result;
    if (how == block_start::speculated && !pump_save_state(p, seen)) return pump_result::no_memory;
    return pump_result::done;
}

// The rest of the block's own lines and the four after them, into `out`;
// `end` is the state after them.
pump_result end_block(line_pump &p, line_cursor &own, text_writer &out, pump_state &end) {
    const pump_result result = take_lines(p, out, own);
    if (result != pump_result::done) return result;
    return pump_save_state(p, end) ? pump_result::done : pump_result::no_memory;
}

// A pump for the next block: a new one when none is there, or when the block
// is the input's start and the pump has taken lines.
pump_result ready_pump(std::unique_ptr<line_pump> &p, bool fresh, const engine_calls &engine,
                       const pump_text &text) {
    if (p != nullptr && (!fresh || p->primed == 0)) return pump_result::done;
    p.reset(); // the old joiner goes before the new one is had
    p = std::make_unique<line_pump>();
    const pump_result started = pump_start(*p, engine, text);
    if (started != pump_result::done) p.reset();
    return started;
}

// Line k of those a started pump holds unwritten, oldest first (buffer k of
// its ring).
std::string_view held_line(const line_pump &p, std::size_t k) {
    return p.held[(p.first + k) % p.slots];
}

// What a worker runs blocks with: a converter of its own for the text's
// charset, the text with it, a pump kept from block to block while it is of
// use, and a writer for the output of the lines that bring the pump to a
// block's start, which is dropped.
struct worker_kit {
    charset_converters converters;
    std::unique_ptr<rewrap_tools> rewrap; // -w
    pump_text text;
    std::unique_ptr<line_pump> pump;
    text_writer scratch;
};

// The blocks in flight, oldest first, in room had when the pipeline is
// made, so that handing a block out takes no memory: there are never more
// than `capacity`.
class job_ring {
  public:
    explicit job_ring(std::size_t capacity) : slots_(capacity) {}

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    // The k-th oldest, k below size().
    block_job &operator[](std::size_t k) const { return *slots_[(first_ + k) % slots_.size()]; }

    void push_back(std::unique_ptr<block_job> job) {
        slots_[(first_ + size_) % slots_.size()] = std::move(job);
        ++size_;
    }

    std::unique_ptr<block_job> pop_front() {
        std::unique_ptr<block_job> job = std::move(slots_[first_]);
        first_ = (first_ + 1) % slots_.size();
        --size_;
        return job;
    }

  private:
    std::vector<std::unique_ptr<block_job>> slots_;
    std::size_t first_ = 0;
    std::size_t size_ = 0;
};

class pipeline {
  public:
    pipeline(text_reader &in, text_writer &out, const pipeline_settings &settings,
             const engine_calls &engine, const pump_text &text, const charset_record &charset)
        : in_(in), out_(out), settings_(settings), engine_(engine), text_(text), charset_(charset),
          blanks_(charset), workers_wanted_(std::max(settings.workers, 1u)),
          block_bytes_(std::max<std::size_t>(settings.block_bytes, 1)),
          long_line_(4 * block_bytes_), max_jobs_(static_cast<std::size_t>(workers_wanted_) + 4),
          max_bytes_(max_jobs_ * block_bytes_ + block_bytes_ / 2 * max_jobs_),
          in_flight_(max_jobs_), most_workers_(workers_wanted_) {
        writer_init(scratch_, -1, 4096);
        spare_.reserve(max_jobs_ + 1);
    }

    pipeline(const pipeline &) = delete;
    pipeline &operator=(const pipeline &) = delete;

    ~pipeline() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        workers_.clear(); // joins them; a worker ends the block it is running first
    }

    pump_result run();
    const pipeline_counts &counts() const { return counts_; }

  private:
    enum class phase_end { done, resume };

    // The calling thread: it cuts blocks and hands them out, takes them
    // back in order, and takes lines in order itself where blocks do not pay.
    std::unique_ptr<block_job> new_job(block_start how);
    void give_back(std::unique_ptr<block_job> job);
    std::unique_ptr<block_job> job_after(const block_job &before);
    pump_result rest_in_order();
    void shed_workers();
    void end_workers();
    pump_result dispatch(std::unique_ptr<block_job> &job);
    void start_worker();
    void leave_queue_to_run_in_order();
    // Waits until the block is done or (`start_will_do`) its worker has
    // noted the state it starts in; true when it is done.
    bool wait_for(const block_job &job, bool start_will_do = false);
    bool is_done(const block_job &job);
    pump_result finish_oldest();
    pump_result finish_all();
    pump_result run_again(block_job &job);
    pump_result run_in_order(std::size_t resume_after, phase_end &ended);
    pump_result take_cut_lines(line_pump &p);
    bool cut_from_pump(const line_pump &p);
    bool has_long_line(std::size_t begin) const;
    bool complete_waiting();

    // A worker: it opens its text, then takes a job and runs it, job after
    // job, until the pipeline stops or its memory runs out.
    static void enter_worker(void *self);
    void work();
    bool open_text(worker_kit &kit);
    block_job *take_job();
    bool run_job(worker_kit &kit, block_job &job);
    void worker_ended();
    void job_done(block_job &job);
    void tell(block_job &job, bool block_job::*flag);

    text_reader &in_;
    text_writer &out_;
    const pipeline_settings settings_;
    const engine_calls &engine_;
    const pump_text text_; // of a charset told
    const charset_record &charset_;
    const blank_bytes blanks_;
    const unsigned workers_wanted_;
    const std::size_t block_bytes_;
    const std::size_t long_line_; // a longer line is taken in order
    const std::size_t max_jobs_;  // blocks in flight
    const std::size_t max_bytes_; // their lines' bytes
    std::size_t look_ahead_ = 0;  // the lines a pump holds, unwritten

    // The calling thread's.
    std::unique_ptr<block_job> waiting_; // cut, waiting for the four lines after it
    std::unique_ptr<block_job> pending_; // being cut
    job_ring in_flight_;                 // handed out, in input order
    std::size_t in_flight_bytes_ = 0;
    std::vector<std::unique_ptr<block_job>> spare_;
    std::size_t failed_in_row_ = 0; // state checks
    bool known_end_ = false;        // true_end_ holds the state after the last block written
    pump_state true_end_{};
    std::unique_ptr<line_pump> pump_; // for blocks run in order
    text_writer scratch_;
    pipeline_counts counts_;

    // Shared with the workers, under mutex_.
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable block_done_;
    std::deque<block_job *> queue_;
    const block_job *awaited_ = nullptr; // the block the calling thread waits for
    unsigned started_ = 0;               // workers running
    // Workers that may be started: fewer once a thread, or a worker's
    // memory, could not be had.
    unsigned most_workers_;
    unsigned thread_starts_ = 0; // tried; the calling thread's
    unsigned idle_ = 0;
    unsigned spinning_ = 0; // idle workers looking for a block before they sleep
    bool stopping_ = false;
    bool shedding_ = false; // memory ran short: the workers end

    std::deque<worker_thread> workers_; // last: they go first (joined); never moved
};

// A block to cut: a spare one, or a new one; null when there is no memory
// for a new one.
std::unique_ptr<block_job> pipeline::new_job(block_start how) {
    std::unique_ptr<block_job> job;
    if (!spare_.empty()) {
        job = std::move(spare_.back());
        spare_.pop_back();
    } else {
        try {
            job = std::make_unique<block_job>();
            // Room for the output of a block of empty lines, and for the
            // lines of most blocks, so that they seldom grow.
            writer_init(job->out, -1, 2 * block_bytes_ + 4096);
            job->bytes.reserve(2 * block_bytes_);
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
    }
    job->bytes.clear();
    job->own_begin = 0;
    job->own_end = 0;
    job->how = how;
    return job;
}

// Keeps a block for the next one to cut; nothing here allocates (spare_ has
// its room from the start).
void pipeline::give_back(std::unique_ptr<block_job> job) {
    if (spare_.size() >= spare_.capacity()) return;
    // A block that grew for long lines does not keep that memory.
    const std::size_t most = 4 * block_bytes_;
    if (job->bytes.capacity() > most) read_block().swap(job->bytes);
    if (job->out.buffer.size() > 2 * most) std::vector<char>().swap(job->out.buffer);
    spare_.push_back(std::move(job));
}

// The next block, with the lines that come before it; null when there is no
// memory for it.
std::unique_ptr<block_job> pipeline::job_after(const block_job &before) {
    std::unique_ptr<block_job> job = new_job(block_start::speculated);
    if (job == nullptr) return nullptr;
    const char *const base = before.bytes.data();
    const std::size_t end = before.own_end;
    const std::size_t from = context_start(before.bytes, end, 2 * block_bytes_, look_ahead_ + 1,
                                           blanks_, text_.rewrap != nullptr);
    try {
        job->bytes.assign(base + from, base + end);
    } catch (const std::bad_alloc &) {
        give_back(std::move(job));
        return nullptr;
    }
    job->own_begin = end - from;
    return job;
}

// The rest of the input in order on this thread, when the blocks' memory
// cannot be had: the workers end once their blocks are done and are joined,
// giving their memory and their stacks back, and what one pump needs is all
// the run takes.
pump_result pipeline::rest_in_order() {
    end_workers();
    phase_end ended = phase_end::done;
    return run_in_order(SIZE_MAX, ended);
}

// Memory has run short: the workers end as soon as they are done with the
// block they are running, and none is started again; the blocks they leave
// are run in order.
void pipeline::shed_workers() {
    {
        const std::lock_guard lock(mutex_);
        shedding_ = true;
        most_workers_ = 0;
    }
    work_ready_.notify_all();
}

// Sheds the workers and joins them, which gives back their stacks; each
// ends the block it is running first.
void pipeline::end_workers() {
    shed_workers();
    workers_.clear();
}

// Hands a block out, taking it from `job` once it is in flight.
pump_result pipeline::dispatch(std::unique_ptr<block_job> &job) {
    const auto full = [&] {
        return !in_flight_.empty() && (in_flight_.size() >= max_jobs_ ||
                                       in_flight_bytes_ + job->bytes.size() > max_bytes_);
    };
    if (full()) {
        // Waiting costs a wake-up: wait once for half the blocks in flight,
        // which the workers end about in order, and take back all that are done.
        wait_for(in_flight_[(in_flight_.size() - 1) / 2]);
        do {
            const pump_result finished = finish_oldest();
            if (finished != pump_result::done) return finished;
        } while (full() || (!in_flight_.empty() && is_done(in_flight_[0])));
    }
    job->run = false;
    job->started = false;
    job->done = false;
    block_job *handed = job.get();
    job->counted_bytes = job->bytes.size();
    const std::size_t handed_bytes = job->counted_bytes;
    in_flight_.push_back(std::move(job));
    in_flight_bytes_ += handed_bytes;
    ++counts_.blocks;
    bool more_workers = false;
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        try {
            queue_.push_back(handed);
        } catch (const std::bad_alloc &) {
            // Not handed out: it is run in order when its turn comes.
            handed->done = true;
            return pump_result::done;
        }
        // Each busy worker takes a block when it is done, and so does each
        // one that looks for blocks: only more blocks than those need another
        // worker. Waking a thread costs the waker more than the block waiting
        // a little, with others in flight: a worker that takes a block wakes
        // the next, and this thread wakes one only when none is awake. It
        // starts one when none sleeps.
        const std::size_t awake = started_ - idle_ + spinning_;
        if (queue_.size() > awake) {
            const bool sleeping = idle_ > spinning_;
            wake = sleeping && awake == 0;
            more_workers = !sleeping && started_ < most_workers_;
        }
    }
    if (more_workers) start_worker();
    {
        // No worker is there: the blocks are run in order when their turn comes.
        const std::lock_guard lock(mutex_);
        if (started_ == 0) leave_queue_to_run_in_order();
    }
    if (wake) work_ready_.notify_one();
    return pump_result::done;
}

// Starts one more worker. A thread that cannot be had (its stack, or a
// limit on threads) is no failure: the workers there are, or none, go on,
// and no more are started.
void pipeline::start_worker() {
    {
        // Counted first: the new worker may look at the count at once.
        const std::lock_guard lock(mutex_);
        ++started_;
    }
    bool made = false;
    try {
        workers_.emplace_back();
        made = ++thread_starts_ != settings_.fail_thread_start_at &&
               workers_.back().start(enter_worker, this, worker_stack_bytes);
        if (!made) workers_.pop_back();
    } catch (const std::bad_alloc &) {
        // Not even the thread's record: as for no thread.
    }
    if (made) {
        ++counts_.workers_started;
        return;
    }
    const std::lock_guard lock(mutex_);
    --started_;
    most_workers_ = std::min(most_workers_, started_);
}

// Under the lock, with no worker running: every block handed out and not
// taken is left to be run in order.
void pipeline::leave_queue_to_run_in_order() {
    for (block_job *job : queue_) {
        job->run = false;
        job->done = true;
    }
    queue_.clear();
}

void pipeline::enter_worker(void *self) {
    static_cast<pipeline *>(self)->work();
}

// A worker: takes the blocks handed out, one after another, and runs each
// with its own text, until the pipeline stops. A worker whose memory runs
// out (for its text, or a block) leaves that block to be run in order, and
// every worker ends (shed_workers).
void pipeline::work() {
    bool usable = true;
    {
        worker_kit kit;
        usable = open_text(kit);
        while (usable) {
            block_job *job = take_job();
            if (job == nullptr) break;
            usable = run_job(kit, *job);
            job_done(*job);
        }
    }
    // Memory that ran short here may soon run short for the calling thread:
    // every worker ends, and gives its memory back.
    if (!usable) shed_workers();
    worker_ended();
}

void pipeline::worker_ended() {
    bool awaited = false;
    bool waiting_blocks = false;
    {
        const std::lock_guard lock(mutex_);
        --started_;
        if (started_ == 0) {
            awaited = awaited_ != nullptr &&
                      std::find(queue_.begin(), queue_.end(), awaited_) != queue_.end();
            leave_queue_to_run_in_order();
        }
        waiting_blocks = !queue_.empty();
    }
    if (awaited) block_done_.notify_one();
    // This worker may have been the one counted on to take them.
    if (waiting_blocks) work_ready_.notify_one();
}

// The converter a worker measures the text through is its own.
bool pipeline::open_text(worker_kit &kit) {
    try {
        writer_init(kit.scratch, -1, 4096);
        kit.text = text_;
        kit.text.converters = &kit.converters;
        if (text_.rewrap != nullptr) {
            kit.rewrap = std::make_unique<rewrap_tools>();
            if (rewrap_open(*kit.rewrap, text_.rewrap->width) != rewrap_open_result::done)
                return false;
            kit.text.rewrap = kit.rewrap.get();
        }
        return converters_open(kit.converters, text_.charset) == converters_result::done;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The next block handed out, once there is one; null when the pipeline stops.
block_job *pipeline::take_job() {
    block_job *job = nullptr;
    bool wake_next = false;
    {
        std::unique_lock lock(mutex_);
        ++idle_;
        const auto ready = [this] { return stopping_ || shedding_ || !queue_.empty(); };
        if (!ready() && spinning_ < most_spinning) {
            // The next block is usually a few dozen microseconds away:
            // waking a sleeping thread costs the reading thread more.
            ++spinning_;
            const auto until = std::chrono::steady_clock::now() + spin_time;
            while (!ready() && std::chrono::steady_clock::now() < until) {
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            }
            --spinning_;
        }
        work_ready_.wait(lock, ready);
        --idle_;
        if (stopping_ || shedding_) return nullptr;
        job = queue_.front();
        queue_.pop_front();
        // More blocks than the other awake workers take: wake one more.
        wake_next = !queue_.empty() && idle_ > spinning_ &&
                    queue_.size() > started_ - idle_ - 1 + spinning_;
    }
    if (wake_next) work_ready_.notify_one();
    return job;
}

// Runs a block on the worker's pump: to its start, then its own lines and
// the four after them into the block's output. The state it starts in is
// told as soon as it is known, so that the calling thread may check it and
// run the block again in order at once when it is not the true one.
// False when the block could not be run to its end (the worker's memory ran
// out): it is left to be run in order.
bool pipeline::run_job(worker_kit &kit, block_job &job) {
    job.out.used = 0;
    job.out.error_number = 0;
    pump_result result = pump_result::done;
    try {
        result = ready_pump(kit.pump, job.how == block_start::fresh, engine_, kit.text);
        line_cursor own{};
        if (result == pump_result::done) {
            const block_lines lines = clean_in_place(job);
            result = start_block(*kit.pump, lines, job.how, job.start, kit.scratch, job.start, own);
        }
        if (result == pump_result::done) {
            tell(job, &block_job::started);
            result = end_block(*kit.pump, own, job.out, job.end);
        }
    } catch (const std::bad_alloc &) {
        result = pump_result::no_memory;
    }
    job.run = result == pump_result::done;
    return job.run;
}

void pipeline::job_done(block_job &job) {
    tell(job, &block_job::done);
}

// Sets a flag of a block under the lock; only the block the calling thread
// waits for wakes it.
void pipeline::tell(block_job &job, bool block_job::*flag) {
    bool awaited = false;
    {
        const std::lock_guard lock(mutex_);
        job.*flag = true;
        awaited = awaited_ == &job;
    }
    if (awaited) block_done_.notify_one();
}

bool pipeline::wait_for(const block_job &job, bool start_will_do) {
    std::unique_lock lock(mutex_);
    awaited_ = &job;
    block_done_.wait(lock, [&] { return job.done || (start_will_do && job.started); });
    awaited_ = nullptr;
    return job.done;
}

bool pipeline::is_done(const block_job &job) {
    const std::lock_guard lock(mutex_);
    return job.done;
}

// Takes the oldest block back: writes its output when it started in the true
// state, else runs it again in order from there.
pump_result pipeline::finish_oldest() {
    std::unique_ptr<block_job> job = in_flight_.pop_front();
    in_flight_bytes_ -= job->counted_bytes;
    // A speculated block is checked as soon as its worker knows its start.
    const bool speculated = job->how == block_start::speculated;
    bool done = wait_for(*job, speculated);
    bool exact = done && job->run;
    if (speculated) {
        ++counts_.checked;
        exact = job->started && !settings_.redo_every_block && known_end_ &&
                pump_same_state(charset_, job->start, true_end_);
        if (!exact) ++counts_.redone;
        failed_in_row_ = exact ? 0 : failed_in_row_ + 1;
    }
    if (exact && !done) done = wait_for(*job);
    pump_result result = pump_result::done;
    if (exact && job->run) {
        write_bytes_unbuffered(out_, job->out.buffer.data(), job->out.used);
        true_end_ = job->end;
        known_end_ = true;
    } else {
        // The worker may still be at it: it only reads the block's lines. A
        // block no worker could run to its end is run here alike.
        result = run_again(*job);
        if (!done) wait_for(*job);
    }
    give_back(std::move(job));
    if (result != pump_result::done) return result;
    return out_.error_number != 0 ? pump_result::write_failed : pump_result::done;
}

pump_result pipeline::finish_all() {
    while (!in_flight_.empty()) {
        const pump_result finished = finish_oldest();
        if (finished != pump_result::done) return finished;
    }
    return pump_result::done;
}

// A block in order on this thread, from the true state, into the output.
pump_result pipeline::run_again(block_job &job) {
    const bool fresh = job.how == block_start::fresh;
    // A worker that has started the block has cleaned its lines, and may
    // still be reading them; else no worker has them.
    const block_lines lines = job.started
                                  ? block_lines{job.bytes.data(), job.bytes.size(), job.own_begin}
                                  : clean_in_place(job);
    pump_state seen{};
    pump_state end{};
    line_cursor own{};
    // Raises only with workers running: without them, std::bad_alloc is
    // the run's.
    const auto start = [&] {
        try {
            const pump_result ready = ready_pump(pump_, fresh, engine_, text_);
            if (ready != pump_result::done) return ready;
            return start_block(*pump_, lines, fresh ? block_start::fresh : block_start::given,
                               true_end_, scratch_, seen, own);
        } catch (const std::bad_alloc &) {
            if (workers_.empty()) throw;
            return pump_result::no_memory;
        }
    };
    pump_result result = start();
    if (result == pump_result::no_memory && !workers_.empty()) {
        // Nothing is written yet. The memory this thread lacks may be the
        // workers' (their stacks stay until they are joined): they end, and
        // the block is started again on this thread alone.
        end_workers();
        pump_.reset();
        result = start();
    }
    if (result == pump_result::done) result = end_block(*pump_, own, out_, end);
    if (result != pump_result::done) {
        pump_.reset();
        return result;
    }
    true_end_ = end;
    known_end_ = true;
    return pump_result::done;
}

// Everything in flight is finished; then, on this thread, the lines not yet
// handed out and the lines after them, reading on until the end of the
// input, or (`resume`) until `resume_after` bytes of lines no longer than
// long_line_ have been taken: the next block then starts from the state
// this pump is in.
pump_result pipeline::run_in_order(std::size_t resume_after, phase_end &ended) {
    ended = phase_end::done;
    pump_result result = finish_all();
    if (result == pump_result::done) result = ready_pump(pump_, !known_end_, engine_, text_);
    if (result == pump_result::done) result = take_cut_lines(*pump_);
    if (result != pump_result::done) return result;
    line_pump &p = *pump_;
    // The lines since the last long one.
    std::size_t bytes_since = 0;
    std::size_t lines_since = 0;
    for (;;) {
        std::vector<char> &line = pump_buffer(p);
        const read_result got = read_line(in_, line);
        if (got == read_result::failed) return read_failure(in_);
        if (got == read_result::end) break;
        const bool long_line = line.size() > long_line_;
        bytes_since = long_line ? 0 : bytes_since + line.size() + 1;
        lines_since = long_line ? 0 : lines_since + 1;
        ++counts_.in_order;
        result = pump_take(p, out_);
        if (result != pump_result::done) return result;
        if (bytes_since >= resume_after && lines_since >= look_ahead_) {
            if (!pump_save_state(p, true_end_)) return pump_result::no_memory;
            known_end_ = true;
            if (cut_from_pump(p)) {
                ended = phase_end::resume;
                return pump_result::done;
            }
            // No memory for a block: the rest in order.
            resume_after = SIZE_MAX;
            end_workers();
        }
    }
    result = pump_finish(p, out_);
    pump_.reset();
    if (result != pump_result::done) return result;
    return flush_writer(out_) ? pump_result::done : pump_result::write_failed;
}

// The lines of the blocks cut and not handed out, taken in order on this
// thread; with a known state, the first four of them (which a block is
// handed out with, as the lines after it) bring the pump to it.
pump_result pipeline::take_cut_lines(line_pump &p) {
    std::array<line_cursor, 2> cut{};
    std::size_t cuts = 0;
    for (const std::unique_ptr<block_job> *job : {&waiting_, &pending_}) {
        if (*job == nullptr) continue;
        // No worker has them: their carriage returns are dropped in place.
        read_block &bytes = (*job)->bytes;
        char *const own = bytes.data() + (*job)->own_begin;
        bytes.resize(static_cast<std::size_t>(
            drop_stray_carriage_returns(own, bytes.data() + bytes.size()) - bytes.data()));
        cut[cuts++] = lines_of(bytes, (*job)->own_begin, bytes.size());
    }
    std::size_t at = 0; // the block being taken
    if (known_end_) {
        held_lines held;
        while (at < cuts && !held.take(cut[at], look_ahead_))
            ++at;
        counts_.in_order += held.count;
        const pump_result resumed = pump_resume(p, true_end_, held.all(), scratch_);
        if (resumed != pump_result::done) return resumed;
    }
    const char *line = nullptr;
    std::size_t size = 0;
    for (; at < cuts; ++at) {
        while (cut[at].next(line, size)) {
            ++counts_.in_order;
            const pump_result taken = pump_take_bytes(p, out_, line, size);
            if (taken != pump_result::done) return taken;
        }
    }
    pump_keep_lines(p);
    for (std::unique_ptr<block_job> *job : {&waiting_, &pending_})
        if (*job != nullptr) give_back(std::move(*job));
    return pump_result::done;
}

// Back to blocks after lines taken in order: the next block starts from the
// state of this thread's pump (saved in true_end_), with the lines it holds.
// False when there is no memory for the block.
bool pipeline::cut_from_pump(const line_pump &p) {
    pending_ = new_job(block_start::given);
    if (pending_ == nullptr) return false;
    pending_->start = true_end_;
    try {
        for (std::size_t k = 0; k < look_ahead_; ++k) {
            const std::string_view held = held_line(p, k);
            pending_->bytes.insert(pending_->bytes.end(), held.begin(), held.end());
            pending_->bytes.push_back(line_feed);
        }
    } catch (const std::bad_alloc &) {
        give_back(std::move(pending_));
        return false;
    }
    return true;
}

pump_result pipeline::run() {
    // The pump for the lines taken in order; an input within one block
    // needs no other.
    const pump_result started = ready_pump(pump_, true, engine_, text_);
    if (started != pump_result::done) return started;
    pump_begin_input(*pump_, in_, out_);
    look_ahead_ = static_cast<std::size_t>(pump_->look_ahead);
    pending_ = new_job(block_start::fresh);
    if (pending_ == nullptr) return rest_in_order();
    for (;;) {
        const std::size_t begin = pending_->bytes.size();
        const read_result got = read_raw_lines(in_, pending_->bytes, block_bytes_);
        // Bytes of lines to take in order before blocks go on; 0 for none.
        std::size_t in_order_for = 0;
        if (got != read_result::line || has_long_line(begin)) {
            // The rest in order; after a failed read the lines before it are taken first.
            in_order_for = block_bytes_;
        } else if (waiting_ != nullptr) {
            bool completed = false;
            try {
                completed = complete_waiting();
            } catch (const std::bad_alloc &) {
                // Both blocks are as they were: their lines go in order.
                return rest_in_order();
            }
            const pump_result handed = completed ? dispatch(waiting_) : pump_result::done;
            if (handed != pump_result::done) return handed;
            if (settings_.in_order_after_failed_checks && failed_in_row_ >= most_failed_in_row) {
                failed_in_row_ = 0;
                in_order_for = in_order_stretch * block_bytes_;
            }
        }
        if (in_order_for != 0) {
            phase_end ended = phase_end::done;
            const pump_result result = run_in_order(in_order_for, ended);
            if (result != pump_result::done || ended == phase_end::done) return result;
            continue;
        }
        if (waiting_ == nullptr) {
            pending_->own_end = pending_->bytes.size();
            waiting_ = std::move(pending_);
            pending_ = job_after(*waiting_);
            if (pending_ == nullptr) return rest_in_order();
        }
    }
}

// Whether the lines read into the block being cut from `begin` on hold one
// longer than long_line_ (none does in fewer bytes).
bool pipeline::has_long_line(std::size_t begin) const {
    if (pending_->bytes.size() - begin <= long_line_) return false;
    line_cursor lines = lines_of(pending_->bytes, begin, pending_->bytes.size());
    const char *line = nullptr;
    std::size_t size = 0;
    while (lines.next(line, size))
        if (size > long_line_) return true;
    return false;
}

// Gives the waiting block the four lines after it, once the block being
// cut holds them; false while it does not.
bool pipeline::complete_waiting() {
    const std::size_t after =
        after_lines(pending_->bytes, pending_->own_begin, pending_->bytes.size(), look_ahead_);
    if (after == 0) return false;
    waiting_->own_end = waiting_->bytes.size();
    waiting_->bytes.insert(waiting_->bytes.end(),
                           pending_->bytes.begin() +
                               static_cast<std::ptrdiff_t>(pending_->own_begin),
                           pending_->bytes.begin() + static_cast<std::ptrdiff_t>(after));
    return true;
}

} // namespace

pump_result pipeline_lines(text_reader &in, text_writer &out, const pipeline_settings &settings,
                           const engine_calls &engine, const pump_text &text,
                           pipeline_counts *counts) {
    scoped_choice chosen(in);
    const pump_text told = text_for_input(text, in, chosen.choice);
    const charset_record *charset = charset_record_of(told.charset);
    if (charset == nullptr) return pump_result::no_converter;
    std::optional<pipeline> run;
    try {
        run.emplace(in, out, settings, engine, told, *charset);
    } catch (const std::bad_alloc &) {
        // Not even the pipeline's own memory: one pump runs the input.
        return pump_lines(in, out, engine, told);
    }
    const pump_result result = run->run();
    if (counts != nullptr) *counts = run->counts();
    return result;
}

} // namespace tavrel
