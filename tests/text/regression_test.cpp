// Faults found by fuzzing and fault testing, each kept with the case that
// showed it.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "joiner.h"
#include "text/pump.h"
#include "text/text_stream.h"

namespace tavrel::test {
namespace {

long allocations = 0;
long failing = 0; // the allocation that fails, counted from 1

void *fail_one(void *heap, std::size_t bytes) {
    if (++allocations != failing) return engine_allocate(heap, bytes);
    note_engine_allocation_failure(heap);
    return nullptr;
}
joiner *create_failing(void *heap) {
    return joiner_create_with_hooks(fail_one, engine_release, heap);
}
const engine_calls failing_engine = {create_failing,     joiner_open,  joiner_feed,
                                     joiner_feed_decide, joiner_query, joiner_destroy};

// A line whose working copy could not be had was written as far as the
// measurement of the line before it reached: "abcdef" came out as "ab", or
// a last line was followed by the join mark. The pump now reports no memory.
TEST(regression_test, AFailedWorkingCopyIsReportedNotWrittenShort) {
    const std::string input = "ab\n\nabcdef\n";
    for (long n = 1; n <= 40; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const int in_fd = ::memfd_create("in", 0);
        const int out_fd = ::memfd_create("out", 0);
        ASSERT_EQ(::pwrite(in_fd, input.data(), input.size(), 0),
                  static_cast<ssize_t>(input.size()));
        text_reader in;
        reader_init(in, in_fd);
        text_writer out;
        writer_init(out, out_fd);
        allocations = 0;
        failing = n;
        const pump_result result = pump_lines(in, out, failing_engine);
        std::string written(static_cast<std::size_t>(::lseek(out_fd, 0, SEEK_END)), '\0');
        ASSERT_EQ(::pread(out_fd, written.data(), written.size(), 0),
                  static_cast<ssize_t>(written.size()));
        ::close(in_fd);
        ::close(out_fd);
        if (n <= allocations) {
            EXPECT_EQ(result, pump_result::no_memory);
        } else {
            EXPECT_EQ(result, pump_result::done);
            EXPECT_EQ(written, "ab\r\n\r\nabcdef\r\n");
        }
    }
}

} // namespace
} // namespace tavrel::test
