// Failed allocations: an allocate hook that fails at the n-th allocation
// (once, or from then on), for every n up to the number a small input
// needs. The engine must keep its documented behaviour (create gives null,
// open gives 0 and leaves no window, a failed working copy leaves the
// profile of its slot as it was) and give back every block; the pump must
// report the failure or write what the output rule allows.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "joiner.h"
#include "pump_invariant.h"
#include "text/pump.h"
#include "text/text_stream.h"

namespace tavrel::test {
namespace {

struct failing_heap {
    long taken = 0;     // allocations asked for
    long fail_at = 0;   // the allocation that fails, from 1; 0 none
    bool after = false; // every later allocation fails too
    long live = 0;      // blocks handed out and not yet given back
};
failing_heap heap;

// The hooks are given the pump's engine_heap, or null for a joiner made here.
void *heap_take(void *pump_heap, std::size_t bytes) {
    ++heap.taken;
    const bool fails = heap.fail_at > 0 &&
                       (heap.taken == heap.fail_at || (heap.after && heap.taken > heap.fail_at));
    if (fails) {
        // As the program's own hook does.
        if (pump_heap != nullptr) note_engine_allocation_failure(pump_heap);
        return nullptr;
    }
    ++heap.live;
    return std::malloc(bytes);
}
void heap_give(void *, void *block) {
    if (block != nullptr) --heap.live;
    std::free(block);
}

void arm(long fail_at, bool after) {
    heap = failing_heap{};
    heap.fail_at = fail_at;
    heap.after = after;
}

const std::vector<std::string> small_input = {
    "\x82\xB1\x82\xEA\x82\xCD\x95\xB6\x8F\xCD\x82\xCC",
    "\x81\x40\x93\x72\x92\x86",
    "",
    "  abc \t",
    "1. \x8D\x80\x96\xDA",
};

bool same_profile(const line_profile &a, const line_profile &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Feeds the small input and its end-of-input markers in the calling order;
// checks that a feed whose working copy failed left its record unchanged.
void feed_small_input(joiner *j, std::int16_t priming) {
    const std::size_t feeds = small_input.size() + static_cast<std::size_t>(priming);
    for (std::size_t k = 0; k < feeds; ++k) {
        const bool marker = k >= small_input.size();
        const char *text = marker ? nullptr : small_input[k].c_str();
        const auto length = static_cast<std::int16_t>(marker ? 0 : small_input[k].size());
        // The record of slot 0 is the one the shift hands to the new line.
        const line_profile before = *j->profiles[0];
        const long taken = heap.taken;
        const std::int16_t code = k < static_cast<std::size_t>(priming)
                                      ? joiner_feed(j, text, length)
                                      : joiner_feed_decide(j, text, length);
        if (k >= static_cast<std::size_t>(priming)) {
            EXPECT_TRUE(code == 0 || code == 1 || code == 2 || code == 3 || code == 7) << code;
        }
        const bool copy_failed = taken < heap.fail_at && heap.taken >= heap.fail_at;
        if (copy_failed) {
            EXPECT_TRUE(same_profile(*j->profiles[j->window_length - 1], before))
                << "feed " << k << " changed the profile without its working copy";
        }
    }
}

TEST(allocation_test, TheEngineUnderEveryFailedAllocation) {
    arm(0, false);
    joiner *probe = joiner_create_with_hooks(heap_take, heap_give, nullptr);
    ASSERT_NE(probe, nullptr);
    const std::int16_t priming = joiner_open(probe);
    ASSERT_EQ(priming, 4);
    const long for_open = heap.taken;
    feed_small_input(probe, priming);
    const long needed = heap.taken;
    joiner_destroy(probe);
    ASSERT_EQ(heap.live, 0);
    ASSERT_GT(needed, for_open);

    for (const bool after : {false, true}) {
        for (long n = 1; n <= needed; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + (after ? " and after" : " alone"));
            arm(n, after);
            joiner *j = joiner_create_with_hooks(heap_take, heap_give, nullptr);
            if (n == 1) {
                EXPECT_EQ(j, nullptr);
                EXPECT_EQ(heap.live, 0);
                continue;
            }
            ASSERT_NE(j, nullptr);
            const std::int16_t opened = joiner_open(j);
            if (n <= for_open) {
                EXPECT_EQ(opened, 0);
                EXPECT_EQ(j->profiles, nullptr);
                EXPECT_EQ(j->verdicts, nullptr);
                // A joiner without a window answers without touching one.
                EXPECT_EQ(joiner_query(j, 1, 2), 0);
                EXPECT_EQ(joiner_destroy(j), 0);
                EXPECT_EQ(heap.live, 0);
                continue;
            }
            ASSERT_EQ(opened, 4);
            feed_small_input(j, opened);
            EXPECT_EQ(joiner_destroy(j), 0);
            EXPECT_EQ(heap.live, 0);
        }
    }
}

joiner *create_on_failing_heap(void *pump_heap) {
    return joiner_create_with_hooks(heap_take, heap_give, pump_heap);
}

const engine_calls failing_engine = {create_on_failing_heap, joiner_open,  joiner_feed,
                                     joiner_feed_decide,     joiner_query, joiner_destroy};

struct memory_file {
    int fd = ::memfd_create("pump", 0);
    ~memory_file() { ::close(fd); }
    std::string contents() const {
        std::string all(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
        EXPECT_EQ(::pread(fd, all.data(), all.size(), 0), static_cast<ssize_t>(all.size()));
        return all;
    }
};

TEST(allocation_test, ThePumpReportsAFailureOrWritesAllowedOutput) {
    std::string input;
    for (const std::string &line : small_input)
        input += line + "\n";
    long needed = 0;
    for (long n = 0; n == 0 || n <= needed; ++n) {
        for (const bool after : {false, true}) {
            SCOPED_TRACE("allocation " + std::to_string(n) + (after ? " and after" : " alone"));
            memory_file in;
            memory_file out;
            ASSERT_EQ(::pwrite(in.fd, input.data(), input.size(), 0),
                      static_cast<ssize_t>(input.size()));
            text_reader reader;
            reader_init(reader, in.fd);
            text_writer writer;
            writer_init(writer, out.fd);
            arm(n, after);
            const pump_result result = pump_lines(reader, writer, failing_engine);
            if (n == 0) needed = heap.taken;
            EXPECT_EQ(heap.live, 0);
            if (result == pump_result::no_memory) continue;
            EXPECT_EQ(result, pump_result::done);
            EXPECT_EQ(check::pump_output_error(input, out.contents()), "");
        }
    }
    EXPECT_GT(needed, 0);
}

} // namespace
} // namespace tavrel::test
