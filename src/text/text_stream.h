// The text streams, over POSIX file descriptors or in memory.
//
// Reading drops every carriage return, ends a line at a line feed and ends
// the input at a Ctrl-Z byte; writing passes the bytes unchanged (the pump
// writes each newline as CR LF, or as LF alone with -l).
// Both sides work through one large buffer each, so that no call is made
// per byte or per line. A reader without a descriptor is given its bytes by
// the caller, in pieces of any size, and applies the same rules to them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrel {

inline constexpr std::size_t default_stream_buffer = 64 * 1024;

// The first byte equal to `byte` in [from, end), or null. Lines are short:
// a search inline, 16 bytes at a time, costs less than a call.
inline const char *find_byte(const char *from, const char *end, char byte) {
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(byte);
    for (; end - from >= 16; from += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
        if (hits != 0) return from + std::countr_zero(hits);
    }
#endif
    for (; from < end; ++from)
        if (*from == byte) return from;
    return nullptr;
}

// An allocator whose vectors grow without clearing their new bytes, for
// bytes that a read is about to fill.
template <typename T> struct uncleared_allocator : std::allocator<T> {
    template <typename U> struct rebind { using other = uncleared_allocator<U>; };
    uncleared_allocator() = default;
    template <typename U> uncleared_allocator(const uncleared_allocator<U> &) noexcept {}
    template <typename U>
    void construct(U *at) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void *>(at)) U;
    }
    template <typename U, typename... Args> void construct(U *at, Args &&...args) {
        ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
    }
};

// Bytes read straight from a descriptor.
using read_block = std::vector<char, uncleared_allocator<char>>;

struct text_reader {
    int fd = -1;           // -1: the caller gives the bytes (reader_give)
    read_block buffer;     // grows without clearing: a read fills it
    std::size_t start = 0; // unread bytes are buffer[start, end)
    std::size_t end = 0;
    // buffer[start, clean) has had the text rules applied: it holds no Ctrl-Z,
    // and a carriage return in it stands directly before a line feed.
    std::size_t clean = 0;
    // buffer[start, checked) has had the rules that end the input applied
    // (Ctrl-Z, the inspector), at least: those of its bytes past `clean`
    // still hold their carriage returns.
    std::size_t checked = 0;
    bool after_end_of_text = false; // a Ctrl-Z has been met: nothing more is read
    bool ended = false;             // the end of the data or a Ctrl-Z has been met
    bool drained = false;           // the descriptor has reported the end of its data
    int error_number = 0;           // the system error of a failed read, else 0
    // read_line has put the first bytes of a line into its `line` and wants
    // the rest given (`more`): the next call goes on with that line.
    bool line_open = false;
    // Looks at the input's bytes as they come, before the text rules are
    // applied to them: each byte once, in order, up to a Ctrl-Z (`last`: the
    // input ends after them, at a Ctrl-Z or at its end, which comes as no
    // bytes). Null for none. It returns npos, or the place in `bytes` from
    // which it refuses the input (bytes.size() with `last`: its end): the
    // bytes before that place are the last read, and the read that comes to
    // it fails with `refused` set, as does every read after it.
    std::size_t (*inspect)(void *context, std::string_view bytes, bool last) = nullptr;
    void *inspect_context = nullptr;
    bool refused = false;
};

enum class read_result {
    line,
    end,
    failed,
    more, // a reader without a descriptor has used its bytes: give it more, or its end
};

// A reader of the descriptor, or of the bytes the caller gives (fd -1).
void reader_init(text_reader &r, int fd, std::size_t buffer_size = default_stream_buffer);

// Forgets everything read so far (and the inspector), for a descriptor that
// now reads another file.
void reader_reset(text_reader &r);

// Gives a reader without a descriptor the next bytes of its input, once
// read_line has used the bytes given before (it returned `more`): takes as
// many as its buffer holds and returns how many it took. After a Ctrl-Z
// every byte is taken and dropped.
std::size_t reader_give(text_reader &r, const char *bytes, std::size_t size);

// Tells a reader without a descriptor that its input has no more bytes.
void reader_give_end(text_reader &r);

enum class prefix_result {
    taken,  // the input began with the prefix; it is taken
    absent, // it does not: every byte is left to read_line
    more,   // a reader without a descriptor has too few bytes to tell
};

// Whether the input begins with these bytes, before anything else is read.
// A failed read is kept for read_line to report (`absent`).
prefix_result reader_take_prefix(text_reader &r, const char *prefix, std::size_t size);

// Reads ahead, taking nothing, until at least `size` bytes are unread, the
// data ends (`drained`) or a Ctrl-Z has come; returns the unread bytes, of
// which only the start may have had the text rules applied already. A failed
// read is kept for read_line to report. A reader without a descriptor reads
// nothing: it gives the bytes it was given.
std::string_view reader_peek(text_reader &r, std::size_t size);

// Appends to `block` the next whole lines of a reader of a descriptor, read
// by the same rules as read_line, each followed by a line feed (also the
// last line of an input that ends without one), until `at_least` bytes have
// been appended or the input ends: `line` when a line was appended, else
// `end`. A failed read gives `failed`, with the lines read before it
// appended. A carriage return is left only directly before a line feed:
// take the lines with next_line.
read_result read_lines(text_reader &r, std::vector<char> &block, std::size_t at_least);

// The whole lines of a reader of a descriptor that its buffer holds, read
// by the same rules as read_line, each followed by its line feed but for the
// last line of an input that ends without one; a carriage return is left
// only directly before a line feed: take the lines with a line_splitter.
// They are the buffer's own bytes, as they are until the next call on the
// reader: `line` when some are there (the buffer grows for a line longer
// than it), else `end`. A failed read gives `failed`, and no lines.
read_result read_whole_lines(text_reader &r, std::string_view &lines);

// read_lines without the carriage returns' rule, for a reader of a
// descriptor: the input's bytes are read into `block` itself, as they come,
// until at least `at_least` have been appended or the input ends, and the
// block is cut after its last line feed (the bytes after it are kept for the
// next read): `line` when a line was appended, else `end`, `failed` as for
// read_lines. The input ends at a Ctrl-Z and the inspector sees the bytes
// as read_line has them do, but every carriage return is left in place: the
// taker of the lines applies drop_stray_carriage_returns to them (the lines
// read_lines appends are as they would be after it).
read_result read_raw_lines(text_reader &r, read_block &block, std::size_t at_least);

// The carriage returns' rule on whole lines [from, end) in place: every
// carriage return is dropped but for one directly before a line feed,
// which next_line leaves out of its line. Returns the new end.
char *drop_stray_carriage_returns(char *from, char *end);

// The first carriage return in [from, end) that drop_stray_carriage_returns
// drops, or null: one that is not directly before a line feed.
const char *find_stray_carriage_return(const char *from, const char *end);

// The line feeds among [word, end), the first 64 bytes from `word`, as bits:
// bit k for word[k].
inline std::uint64_t line_feed_bits(const char *word, const char *end) {
    std::uint64_t bits = 0;
    if (end - word >= 64) {
#if defined(__SSE2__)
        const __m128i wanted = _mm_set1_epi8('\n');
        for (int k = 0; k < 4; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(word + 16 * k));
            const auto hits =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
            bits |= std::uint64_t{hits} << (16 * k);
        }
        return bits;
#else
        end = word + 64;
#endif
    }
    for (const char *at = word; at < end; ++at)
        bits |= std::uint64_t{*at == '\n'} << (at - word);
    return bits;
}

// The lines of [at, end), whole lines each ending in a line feed, as
// read_lines and read_raw_lines leave them (and drop_stray_carriage_returns
// keeps them), taken one after another. The line feeds are found 64 bytes at
// a time, as bits, so that a line needs no search of its own: the length of
// the lines, which differs from line to line, decides no branch but the one
// that goes to the next 64 bytes.
struct line_splitter {
    const char *at = nullptr; // where the next line begins
    const char *end = nullptr;

    line_splitter() = default;
    line_splitter(const char *from, const char *to)
        : at(from), end(to), word_(from), feeds_(line_feed_bits(from, to)) {}

    // The next line, without its line end (a carriage return left directly
    // before its line feed is not the line's); false when there is none.
    // Bytes at the end without a line feed are taken as a line.
    bool next(const char *&line, std::size_t &size) {
        if (at == end) return false;
        while (feeds_ == 0) {
            if (end - word_ <= 64) {
                line = at;
                size = static_cast<std::size_t>(end - at);
                at = end;
                return true;
            }
            word_ += 64;
            feeds_ = line_feed_bits(word_, end);
        }
        const char *const lf = word_ + std::countr_zero(feeds_);
        feeds_ &= feeds_ - 1;
        // The byte before the line feed, or the feed itself for an empty
        // line, which may be the first of the bytes.
        const bool cr = lf[-static_cast<std::ptrdiff_t>(lf != at)] == '\r';
        line = at;
        size = static_cast<std::size_t>(lf - at) - (cr ? 1 : 0);
        at = lf + 1;
        return true;
    }

  private:
    const char *word_ = nullptr; // the 64 bytes whose line feeds feeds_ holds
    std::uint64_t feeds_ = 0;    // those of them not yet passed
};

// Reads the next line into `line` (its bytes without the line end, every CR
// dropped; NUL bytes are ordinary bytes). A line of any length is read whole;
// a reader without a descriptor gives `more` when its bytes end inside a
// line, keeping what it has of the line in `line` for the next call to go on
// with (`line` must not be changed in between). After the end of input every
// further read meets the end again.
read_result read_line(text_reader &r, std::vector<char> &line);

// A writer over a descriptor, or in memory (fd -1): then its buffer grows
// to hold everything written, buffer[0, used), until the caller takes it.
struct text_writer {
    int fd = -1;
    std::vector<char> buffer;
    std::size_t used = 0;
    int error_number = 0; // the system error of the first failed write, else 0
};

void writer_init(text_writer &w, int fd, std::size_t buffer_size = default_stream_buffer);

// Forgets the buffered bytes and any failure, for a descriptor that now
// writes another file.
void writer_reset(text_writer &w);

// Buffers bytes as they are. After a failure further bytes are dropped.
void write_bytes_through(text_writer &w, const char *bytes, std::size_t size);
[[gnu::always_inline]] inline void write_bytes(text_writer &w, const char *bytes,
                                               std::size_t size) {
    // The common case, inline: the bytes fit the buffer.
    if (w.error_number == 0 && size <= w.buffer.size() - w.used) {
        char *to = w.buffer.data() + w.used;
        if (size <= 4) {
            // A newline or a join mark: too short to be worth a call.
            for (std::size_t k = 0; k < size; ++k)
                to[k] = bytes[k];
        } else {
            std::memcpy(to, bytes, size);
        }
        w.used += size;
        return;
    }
    write_bytes_through(w, bytes, size);
}

// Writes the bytes as write_bytes does, but a writer of a descriptor takes
// a long run from where it is, without copying it into its buffer: it goes
// out at once, after the bytes buffered before it.
void write_bytes_unbuffered(text_writer &w, const char *bytes, std::size_t size);

// Writes out the buffer. False when this or an earlier write failed.
bool flush_writer(text_writer &w);

} // namespace tavrel
