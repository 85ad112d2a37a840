// The program's text streams: lines as the reader cuts them, whatever the
// buffer size, and bytes as the writer puts them out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "byte_dump.h"
#include "text/text_stream.h"

namespace tavrel::test {
namespace {

using test_support::expect_bytes;
using test_support::hex_dump;

// The bytes go into an anonymous file and the offset is put back to 0, since the write leaves it
// at the end, where a reader would find no input. The caller owns the descriptor and closes it.
// The checks are EXPECT because ASSERT can't be used in a function that returns a value.
int memory_file(const std::string &bytes) {
    const int fd = ::memfd_create("stream", 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

std::vector<std::string> read_all(const std::string &bytes, std::size_t buffer_size) {
    const int fd = memory_file(bytes);
    text_reader r;
    reader_init(r, fd, buffer_size);
    std::vector<std::string> lines;
    std::vector<char> line;
    // The bound keeps a reader that never reports the end from hanging the test: after 1000 lines
    // the loop gives up, and the check for the end below then fails.
    for (int guard = 0; guard < 1000; ++guard) {
        const read_result got = read_line(r, line);
        if (got != read_result::line) {
            EXPECT_EQ(got, read_result::end);
            break;
        }
        lines.emplace_back(line.begin(), line.end());
    }
    // Past the end every read meets the end again.
    EXPECT_EQ(read_line(r, line), read_result::end);
    // A read that meets the end must also clear the caller's vector, which still held the last
    // line.
    EXPECT_TRUE(line.empty());
    ::close(fd);
    return lines;
}

// The same lines, taken as the reader's buffer holds them.
std::vector<std::string> read_all_whole(const std::string &bytes, std::size_t buffer_size) {
    const int fd = memory_file(bytes);
    text_reader r;
    reader_init(r, fd, buffer_size);
    std::vector<std::string> lines;
    std::string_view block;
    for (int guard = 0; guard < 1000; ++guard) {
        const read_result got = read_whole_lines(r, block);
        if (got != read_result::line) {
            EXPECT_EQ(got, read_result::end);
            break;
        }
        // A result of line promises at least one byte, so an empty block may not stand for
        // progress.
        EXPECT_FALSE(block.empty());
        // The splitter walks the view in place, and each line is copied into a string before the
        // next read replaces the block.
        line_splitter split(block.data(), block.data() + block.size());
        const char *line = nullptr;
        std::size_t size = 0;
        while (split.next(line, size))
            lines.emplace_back(line, size);
    }
    EXPECT_EQ(read_whole_lines(r, block), read_result::end);
    ::close(fd);
    return lines;
}

TEST(text_reader, CutsLinesAlikeForEveryBufferSize) {
    struct reader_case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // A line feed ends a line, carriage returns vanish wherever they stand, a 0x1A byte ends the
    // input, and a zero byte is ordinary text. Bytes left without a feed still make a line, but
    // only if something remains after the returns are dropped: "\r\n\r" gives one empty line, not
    // two. The literal after \x1A is split because "cd" would otherwise be read as more hex
    // digits, and the text with zero bytes needs its length given.
    const std::vector<reader_case> cases = {
        {"", {}},
        {"\n", {""}},
        {"abc", {"abc"}},
        {"abc\ndef\n", {"abc", "def"}},
        {"abc\r\n\r\ndef\r\n", {"abc", "", "def"}},
        {"a\rb\r\r\rc\r", {"abc"}},
        {"\r", {}},
        {"\r\n\r", {""}},
        {"a\r\nb\rc\r\nd\n", {"a", "bc", "d"}},
        {"\r\r\n\r\n", {"", ""}},
        {std::string(20, 'x') + "\r\n" + std::string(20, 'y') + "\rz\r\n\r\n",
         {std::string(20, 'x'), std::string(20, 'y') + "z", ""}},
        {"ab\x1A"
         "cd\nef\n",
         {"ab"}},
        {"ab\n\x1A\n", {"ab"}},
        {"\x1A", {}},
        {"a\r\x1A", {"a"}},
        {std::string("a\0b\n\0\n", 6), {std::string("a\0b", 3), std::string("\0", 1)}},
        {std::string(100, 'x') + "\r\n" + std::string(50, 'y'),
         {std::string(100, 'x'), std::string(50, 'y')}},
    };
    // Sizes 1 to 3 force refills inside lines and between a carriage return and its feed. At 16
    // the runs of 20, 50 and 100 characters still outgrow the buffer, so a line has to survive
    // several refills.
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{16}, default_stream_buffer}) {
        for (const reader_case &c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "buffer " << size << ", input " << hex_dump(c.bytes));
            EXPECT_EQ(read_all(c.bytes, size), c.lines);
            EXPECT_EQ(read_all_whole(c.bytes, size), c.lines);
        }
    }
}

// Carriage returns are dropped and lines cut alike wherever they stand
// against the blocks the reader scans, alone or in runs.
TEST(text_reader, DropsCarriageReturnsAtEveryPlace) {
    for (std::size_t at = 0; at < 40; ++at) {
        for (const std::string &run :
             std::vector<std::string>{"\r", "\r\r", "\r\n", std::string(17, '\r')}) {
            std::string text(40, 'x');
            for (std::size_t k = 0; k < text.size(); ++k)
                text[k] = static_cast<char>('a' + k % 26);
            const std::string bytes = text.substr(0, at) + run + text.substr(at) + "\r\n" + text;
            // Only the "\r\n" run leaves a line break behind. With it at 3, the input starts
            // "abc\r\ndef" and the wanted lines start with "abc" and "def..."; the other runs
            // leave the 40 letters whole. At 0 the break gives an empty first line.
            std::string wanted = text.substr(0, at) + (run == "\r\n" ? "\n" : "") + text.substr(at);
            std::vector<std::string> lines;
            for (std::size_t from = 0;;) {
                const std::size_t lf = wanted.find('\n', from);
                // Without a further feed, lf is npos and the count is huge, which substr cuts down
                // to the rest of the string.
                lines.push_back(wanted.substr(from, lf - from));
                if (lf == std::string::npos) break;
                from = lf + 1;
            }
            lines.push_back(text);
            SCOPED_TRACE(testing::Message() << "at " << at << ", input " << hex_dump(bytes));
            EXPECT_EQ(read_all(bytes, default_stream_buffer), lines);
            EXPECT_EQ(read_all(bytes, 7), lines);
            EXPECT_EQ(read_all_whole(bytes, 7), lines);
        }
    }
}

// A directory can be opened for reading, but read() on it fails with EISDIR, which gives a
// dependable error. The failure must be reported again by later calls of either read function.
TEST(text_reader, ReadErrorIsReported) {
    const int fd = ::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    text_reader r;
    reader_init(r, fd);
    std::vector<char> line;
    EXPECT_EQ(read_line(r, line), read_result::failed);
    EXPECT_EQ(r.error_number, EISDIR);
    EXPECT_EQ(read_line(r, line), read_result::failed);
    std::string_view lines;
    EXPECT_EQ(read_whole_lines(r, lines), read_result::failed);
    // The first reader has already failed, so a fresh one is needed to show that read_whole_lines
    // meets and records the error by itself.
    text_reader whole;
    reader_init(whole, fd);
    EXPECT_EQ(read_whole_lines(whole, lines), read_result::failed);
    EXPECT_EQ(whole.error_number, EISDIR);
    ::close(fd);
}

// The splitter finds line feeds 64 bytes at a time: lines that begin, end
// or cross at every place of a word, empty lines first of all, a carriage
// return before a feed at a word's edge, and bytes left without a feed.
TEST(line_splitter, SplitsAsASearchForEachLineFeedDoes) {
    std::vector<std::string> blocks = {
        "", "\n", "\r\n", "\n\n\nx\r\n", "x", "ab\ncd", std::string(200, 'a') + "\n"};
    // The first line's length moves its end across two 64-byte boundaries. At 63 with "\r\n", the
    // return is the last byte of one word and the feed the first of the next.
    for (std::size_t first = 0; first <= 130; ++first)
        for (const std::string end : {"\n", "\r\n", "\r\r\n"})
            blocks.push_back(std::string(first, 'a') + end + std::string(first % 67, 'b') + end +
                             "\n" + std::string(64, 'c') + end);
    for (const std::string &block : blocks) {
        std::vector<std::string> want;
        for (std::size_t at = 0; at < block.size();) {
            std::size_t lf = block.find('\n', at);
            // The next start is taken before lf may step back over a return; otherwise the search
            // would find the same feed again.
            const std::size_t next = lf == std::string::npos ? block.size() : lf + 1;
            if (lf == std::string::npos)
                lf = block.size();
            else if (lf > at && block[lf - 1] == '\r')
                --lf;
            // Just one return is removed before a feed, so "\r\r\n" keeps the other, unlike the
            // reader, which drops them all. The test lf > at keeps an empty line from looking at
            // the byte before it.
            want.push_back(block.substr(at, lf - at));
            at = next;
        }
        // The block alone in its memory, so that a read past it is caught.
        const std::vector<char> bytes(block.begin(), block.end());
        // For the empty block both pointers are equal and may be null, and the first call of next
        // must return false.
        line_splitter lines(bytes.data(), bytes.data() + bytes.size());
        std::vector<std::string> got;
        const char *line = nullptr;
        std::size_t size = 0;
        while (lines.next(line, size))
            got.emplace_back(line, size);
        EXPECT_EQ(got, want) << hex_dump(block);
    }
}

TEST(text_writer, WritesBytesAsTheyAre) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{4}, default_stream_buffer}) {
        SCOPED_TRACE(size);
        const int fd = memory_file("");
        text_writer w;
        writer_init(w, fd, size);
        // The run is far longer than the buffers of 1 and 4 bytes, so a single write has to pass
        // through them many times over.
        const std::string run(10000, 'q');
        write_bytes(w, "ab", 2);
        write_bytes(w, "\r\n", 2);
        write_bytes(w, "\x81\x5D", 2);
        write_bytes(w, run.data(), run.size());
        write_bytes(w, "", 0);
        write_bytes(w, "\r\n", 2);
        EXPECT_TRUE(flush_writer(w));
        std::string all(20000, '\0');
        // pread takes its own offset, as the writes have moved the file's. The room for 20000
        // bytes exceeds the 10008 expected, so surplus output would show up in the comparison.
        all.resize(static_cast<std::size_t>(::pread(fd, all.data(), all.size(), 0)));
        expect_bytes("written", "ab\r\n\x81\x5D" + run + "\r\n", all);
        ::close(fd);
    }
}

TEST(text_writer, FailureIsKept) {
    // Every write to /dev/full fails with ENOSPC.
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    text_writer w;
    writer_init(w, fd, 8);
    write_bytes(w, "abc", 3);
    // Three bytes fit in the buffer of 8, so nothing has reached the device yet and no error is
    // known until the flush.
    EXPECT_EQ(w.error_number, 0);
    EXPECT_FALSE(flush_writer(w));
    EXPECT_EQ(w.error_number, ENOSPC);
    write_bytes(w, "def", 3);
    EXPECT_FALSE(flush_writer(w));
    ::close(fd);
}

} // namespace
} // namespace tavrel::test
