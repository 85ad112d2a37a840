// The line pump run on blocks of lines by several threads, writing exactly
// what one pump writes.
//
// The calling thread reads the input straight into blocks and cuts each
// after its last line feed; of the text rules it applies only those that end
// the input (a Ctrl-Z, and the inspector of a guessed charset), and does
// nothing per line. A worker drops the block's carriage returns and runs its
// lines through a pump of its own: it first takes some lines from before the
// block (their output is dropped) and the block's first four lines, so that
// its pump holds the lines the true pump holds when it comes to the block;
// then it notes its state and takes the block's own lines and the four after
// them. The calling thread takes the blocks back in input order: a block's
// output goes from the block's own buffer to the descriptor, but only when
// the state its worker started in is the state the block before it truly
// ended in; otherwise the block is run again in order from that state. So
// every block is exact; the speculation only decides how much runs at once.
// How far back a worker starts follows the engine's window (the look-ahead
// its joiner opens with) and the bytes that the charset's record says may be
// blank; a pump is brought to a known state with pump_resume, for a block
// and for lines taken in order alike.
//
// A line longer than a few blocks, and everything until a block of shorter
// lines has passed after it, is taken in order on the calling thread, as is
// the last block: an input that ends within its first block starts no thread.
// At most four blocks more than workers are in flight, so memory follows the
// block size, the worker count and the longest line, never the input.
#pragma once

#include <cstddef>

#include "text/pump.h"
#include "text/text_stream.h"

namespace tavrel {

inline constexpr std::size_t default_block_bytes = 64 * 1024;

struct pipeline_settings {
    unsigned workers = 2;
    // A block's lines, each counted with its length and 8 bytes more, come to
    // at least this.
    std::size_t block_bytes = default_block_bytes;
    // For the tests: every state check fails, so that every block is run
    // again in order.
    bool redo_every_block = false;
    // After a few state checks fail in a row, the lines of the next blocks
    // are taken in order on the calling thread, and no worker runs them in
    // vain; false: every block still goes to a worker.
    bool in_order_after_failed_checks = true;
    // For the tests: the start of the thread of this number (counted from
    // 1) fails, as when the system has no thread (or no stack) to give;
    // 0: none.
    unsigned fail_thread_start_at = 0;
};

// What a run did, for the tests and for measuring.
struct pipeline_counts {
    std::size_t blocks = 0;       // blocks handed to workers
    std::size_t checked = 0;      // of them, started in a state of the worker's own
    std::size_t redone = 0;       // of those, run again in order: the state check failed
    std::size_t in_order = 0;     // lines taken in order on the calling thread
    unsigned workers_started = 0; // threads started
};

// The processors this process may run on (its affinity mask), at least 1.
unsigned usable_processors();

// pump_lines on blocks, with settings.workers threads besides the caller
// (at least 1), for a reader of a descriptor and text of any charset
// (`detect` is told from the input's first bytes, as pump_lines tells it):
// the same output, the same result, the same bytes given to the writer
// before a failed read. No thread is left running on return, nor
// when an exception (std::bad_alloc on the calling thread) leaves it.
// Workers are threads with small stacks. A thread that cannot be had
// leaves the blocks to the workers started before it, or to the calling
// thread, which runs them in order; memory that runs short, a worker's or
// that of the blocks the calling thread cuts, ends every worker once its
// block is done, and the calling thread takes the rest in order. Either
// way the output is the same; only memory that the calling thread's pump
// lacks ends the run with `no_memory` (or with std::bad_alloc).
pump_result pipeline_lines(text_reader &in, text_writer &out, const pipeline_settings &settings,
                           const engine_calls &engine = engine_operations,
                           const pump_text &text = {}, pipeline_counts *counts = nullptr);

} // namespace tavrel
