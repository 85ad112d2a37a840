#include "text/text_stream.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unistd.h>

namespace tavrel {

namespace {

constexpr char line_feed = '\n';
constexpr char carriage_return = '\r';
constexpr char end_of_text = '\x1A'; // Ctrl-Z

// Removes every carriage return from [from, end) in place and returns the
// new end. Nothing moves before the first one; after it, blocks of 16 bytes
// without one move whole.
char *drop_carriage_returns(char *from, char *end) {
    char *out = from;
    const char *in = from;
    auto keep = [&out](char c) {
        *out = c;
        out += c != carriage_return ? 1 : 0;
    };
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8(carriage_return);
    for (; end - in >= 16; in += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)) == 0) {
            // The block is read before it is written: out is never past in.
            if (out != in) _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
            out += 16;
            continue;
        }
        for (int k = 0; k < 16; ++k)
            keep(in[k]);
    }
#endif
    for (; in < end; ++in)
        keep(*in);
    return out;
}

// The first carriage return in [from, end) that is not directly followed
// by a line feed in [from, end), or null. Blocks of 16 bytes are tested
// whole while the 16 bytes after them are in the range.
const char *find_lone_carriage_return(const char *from, const char *end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8(carriage_return);
    const __m128i lf = _mm_set1_epi8(line_feed);
    for (; end - from >= 17; from += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 1));
        const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)));
        const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(next, lf)));
        if (const unsigned lone = crs & ~lfs; lone != 0) return from + std::countr_zero(lone);
    }
#endif
    for (; from < end; ++from)
        if (*from == carriage_return && (from + 1 == end || from[1] != line_feed)) return from;
    return nullptr;
}

// The rules that end the input, on bytes newly read [from, end): nothing
// from a Ctrl-Z on is kept, and the inspector, if any, sees the bytes; when
// it refuses the input from a byte on, the bytes before it are the last
// read. Returns the new end.
char *check_new_bytes(text_reader &r, char *from, char *end) {
    if (auto *eot = static_cast<char *>(
            std::memchr(from, end_of_text, static_cast<std::size_t>(end - from)))) {
        end = eot;
        r.after_end_of_text = true;
    }
    if (r.inspect != nullptr) {
        const std::size_t refused_from = r.inspect(
            r.inspect_context, {from, static_cast<std::size_t>(end - from)}, r.after_end_of_text);
        if (refused_from != std::string_view::npos) {
            end = from + refused_from;
            r.refused = true;
        }
    }
    return end;
}

// Applies the input text rules to the newly read bytes [r.clean, r.end) in
// place, once per read rather than once per line: those of check_new_bytes
// (on the bytes it has not seen yet), and the carriage returns'
// (drop_stray_carriage_returns).
void prepare_new_bytes(text_reader &r) {
    char *const base = r.buffer.data();
    char *from = base + std::max(r.clean, r.start);
    char *end = base + r.end;
    if (char *unseen = base + std::max(r.checked, r.start); unseen < end) {
        end = check_new_bytes(r, unseen, end);
    }
    end = drop_stray_carriage_returns(from, end);
    r.end = static_cast<std::size_t>(end - base);
    r.clean = r.end;
    r.checked = r.end;
}

// Reads what the descriptor gives into buffer[at, size()), again after an
// interrupted read; -1 with errno set on failure.
ssize_t read_into(text_reader &r, std::size_t at) {
    ssize_t got = 0;
    do {
        got = ::read(r.fd, r.buffer.data() + at, r.buffer.size() - at);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Writes all of [bytes, bytes + size); false with errno set on failure.
bool write_all(int fd, const char *bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, bytes, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// The input ends: the inspector is told, unless a Ctrl-Z has told it
// already. True when it refuses the input there, or has refused it before.
bool refused_at_end(text_reader &r) {
    if (!r.after_end_of_text && !r.refused && r.inspect != nullptr &&
        r.inspect(r.inspect_context, {}, true) != std::string_view::npos)
        r.refused = true;
    return r.refused;
}

// Reads the next bytes into the buffer, all of whose bytes have been taken:
// `line` when some came, `end` at the end of the input, `failed` with the
// error kept. Nothing after a Ctrl-Z is read, and after the end of the data
// a terminal is not asked again.
read_result refill(text_reader &r) {
    if (r.refused) return read_result::failed;
    const ssize_t got = r.after_end_of_text || r.drained ? 0 : read_into(r, 0);
    if (got < 0) {
        r.error_number = errno;
        return read_result::failed;
    }
    r.start = 0;
    r.clean = 0;
    r.checked = 0;
    r.end = static_cast<std::size_t>(got);
    if (got > 0) return read_result::line;
    if (!r.after_end_of_text) r.drained = true;
    if (refused_at_end(r)) return read_result::failed;
    r.ended = true;
    return read_result::end;
}

// Moves the unread bytes to the front of the buffer.
void move_unread_to_front(text_reader &r) {
    std::memmove(r.buffer.data(), r.buffer.data() + r.start, r.end - r.start);
    r.end -= r.start;
    r.clean = r.clean > r.start ? r.clean - r.start : 0;
    r.checked = r.checked > r.start ? r.checked - r.start : 0;
    r.start = 0;
}

// Reads what the descriptor gives after the unread bytes: their count, 0 at
// the end of its data (which marks the reader drained), or -1 with the
// error kept.
ssize_t read_more(text_reader &r) {
    const ssize_t got = read_into(r, r.end);
    if (got < 0) {
        r.error_number = errno;
        return got;
    }
    if (got == 0) r.drained = true;
    r.end += static_cast<std::size_t>(got);
    return got;
}

// After a failed read: the lines appended to `block` from `begin` on that
// the read did not cut are kept, and the failure is given.
template <typename Block> read_result keep_whole_lines(Block &block, std::size_t begin) {
    const auto *whole = block.size() > begin
                            ? static_cast<const char *>(
                                  ::memrchr(block.data() + begin, line_feed, block.size() - begin))
                            : nullptr;
    block.resize(whole != nullptr ? static_cast<std::size_t>(whole - block.data()) + 1 : begin);
    return read_result::failed;
}

bool drain(text_writer &w) {
    if (w.error_number != 0) return false;
    if (w.used == 0) return true;
    if (!write_all(w.fd, w.buffer.data(), w.used)) {
        w.error_number = errno;
        w.used = 0;
        return false;
    }
    w.used = 0;
    return true;
}

} // namespace

// Every carriage return is dropped, but for one directly before a line
// feed, which is left in place for the line's reader to leave out of its
// line: that spares moving every byte after the common CR LF line end. From
// the first other carriage return on, all of them are dropped.
const char *find_stray_carriage_return(const char *from, const char *end) {
    if (from == end) return nullptr; // an empty block's bytes may be no pointer at all
    const auto *cr = static_cast<const char *>(
        std::memchr(from, carriage_return, static_cast<std::size_t>(end - from)));
    return cr != nullptr ? find_lone_carriage_return(cr, end) : nullptr;
}

char *drop_stray_carriage_returns(char *from, char *end) {
    const char *const stray = find_stray_carriage_return(from, end);
    return stray != nullptr ? drop_carriage_returns(from + (stray - from), end) : end;
}

void reader_init(text_reader &r, int fd, std::size_t buffer_size) {
    r.fd = fd;
    r.buffer.assign(buffer_size > 0 ? buffer_size : 1, '\0');
    reader_reset(r);
}

void reader_reset(text_reader &r) {
    r.start = 0;
    r.end = 0;
    r.clean = 0;
    r.checked = 0;
    r.ended = false;
    r.after_end_of_text = false;
    r.drained = false;
    r.error_number = 0;
    r.line_open = false;
    r.inspect = nullptr;
    r.inspect_context = nullptr;
    r.refused = false;
}

std::size_t reader_give(text_reader &r, const char *bytes, std::size_t size) {
    // Nothing after a Ctrl-Z, the end or a refusal is read.
    if (r.after_end_of_text || r.ended || r.drained || r.refused) return size;
    // Bytes left by a prefix check stay in front of the new ones.
    if (r.start > 0) move_unread_to_front(r);
    if (r.end == r.buffer.size()) r.buffer.resize(r.buffer.size() * 2);
    const std::size_t taken = std::min(size, r.buffer.size() - r.end);
    std::memcpy(r.buffer.data() + r.end, bytes, taken);
    r.end += taken;
    return taken;
}

void reader_give_end(text_reader &r) {
    r.drained = true;
}

prefix_result reader_take_prefix(text_reader &r, const char *prefix, std::size_t size) {
    if (r.start != 0 || r.ended || r.error_number != 0 || r.line_open) return prefix_result::absent;
    if (r.buffer.size() < size) r.buffer.resize(size);
    // A pipe may deliver the first bytes in several reads.
    while (r.fd >= 0 && r.end < size && !r.drained)
        if (read_more(r) < 0) return prefix_result::absent;
    const std::size_t have = std::min(r.end, size);
    if (std::memcmp(r.buffer.data(), prefix, have) != 0) return prefix_result::absent;
    if (have < size) return r.drained ? prefix_result::absent : prefix_result::more;
    r.start = size;
    return prefix_result::taken;
}

std::string_view reader_peek(text_reader &r, std::size_t size) {
    if (r.ended) return {};
    if (r.buffer.size() - r.start < size) {
        // The unread bytes move to the front of a buffer large enough.
        move_unread_to_front(r);
        if (r.buffer.size() < size) r.buffer.resize(size);
    }
    while (r.fd >= 0 && r.error_number == 0 && r.end - r.start < size && !r.drained) {
        const std::size_t from = r.end;
        const ssize_t got = read_more(r);
        if (got < 0) break;
        // Nothing after a Ctrl-Z is ever read.
        if (std::memchr(r.buffer.data() + from, end_of_text, static_cast<std::size_t>(got)) !=
            nullptr)
            break;
    }
    return {r.buffer.data() + r.start, r.end - r.start};
}

read_result read_line(text_reader &r, std::vector<char> &line) {
    if (!r.line_open) line.clear();
    r.line_open = false;
    if (r.error_number != 0) return read_result::failed;
    if (r.ended) return read_result::end;
    for (;;) {
        if (r.clean < r.end) prepare_new_bytes(r);
        const char *from = r.buffer.data() + r.start;
        const std::size_t available = r.end - r.start;
        const char *lf = find_byte(from, from + available, line_feed);
        if (lf != nullptr) {
            // A carriage return left before the line feed is not the line's.
            const char *line_end = lf > from && lf[-1] == carriage_return ? lf - 1 : lf;
            line.insert(line.end(), from, line_end);
            r.start += static_cast<std::size_t>(lf - from) + 1;
            return read_result::line;
        }
        line.insert(line.end(), from, from + available);
        if (r.fd < 0 && !r.after_end_of_text && !r.drained && !r.refused) {
            // The caller gives the rest of the line.
            r.start = 0;
            r.clean = 0;
            r.checked = 0;
            r.end = 0;
            r.line_open = true;
            return read_result::more;
        }
        const read_result got = refill(r);
        if (got == read_result::failed) return got;
        // A last line without a line feed is still a line.
        if (got == read_result::end) return line.empty() ? read_result::end : read_result::line;
    }
}

read_result read_whole_lines(text_reader &r, std::string_view &lines) {
    lines = {};
    if (r.error_number != 0 || r.refused) return read_result::failed;
    if (r.ended) return read_result::end;
    // The first unread bytes, known to hold no line feed: a long line is
    // searched once, however many reads it takes.
    std::size_t searched = 0;
    for (;;) {
        if (r.clean < r.end) prepare_new_bytes(r);
        const char *const from = r.buffer.data() + r.start;
        const std::size_t available = r.end - r.start;
        const auto *lf = available > searched
                             ? static_cast<const char *>(
                                   ::memrchr(from + searched, line_feed, available - searched))
                             : nullptr;
        if (lf != nullptr) {
            lines = {from, static_cast<std::size_t>(lf - from) + 1};
            r.start += lines.size();
            return read_result::line;
        }
        searched = available;
        if (!r.after_end_of_text && !r.drained) {
            // No whole line yet: more bytes after the unread ones, in a
            // larger buffer for a line longer than it.
            if (r.start > 0) move_unread_to_front(r);
            if (r.end == r.buffer.size()) r.buffer.resize(2 * r.buffer.size());
            if (read_more(r) < 0) return read_result::failed;
            continue;
        }
        // The input ends with these bytes.
        if (refused_at_end(r)) return read_result::failed;
        r.ended = true;
        // A last line without a line feed.
        lines = {from, available};
        r.start = r.end;
        return available > 0 ? read_result::line : read_result::end;
    }
}

read_result read_lines(text_reader &r, std::vector<char> &block, std::size_t at_least) {
    if (r.error_number != 0) return read_result::failed;
    if (r.ended) return read_result::end;
    const std::size_t begin = block.size();
    for (;;) {
        if (r.clean < r.end) prepare_new_bytes(r);
        const char *from = r.buffer.data() + r.start;
        const std::size_t available = r.end - r.start;
        // Up to the first line end once enough is there, else everything.
        const std::size_t have = block.size() - begin;
        const std::size_t need = at_least > have ? at_least - have : 1;
        const char *lf =
            need <= available ? find_byte(from + need - 1, from + available, line_feed) : nullptr;
        const bool enough = lf != nullptr;
        const std::size_t taken = enough ? static_cast<std::size_t>(lf - from) + 1 : available;
        block.insert(block.end(), from, from + taken);
        r.start += taken;
        if (enough) return read_result::line;
        const read_result got = refill(r);
        if (got == read_result::failed) return keep_whole_lines(block, begin);
        if (got == read_result::end) {
            if (block.size() > begin && block.back() != line_feed) block.push_back(line_feed);
            return block.size() > begin ? read_result::line : read_result::end;
        }
    }
}

namespace {

// Puts block[cut, size()) back in front of the reader's unread bytes, as
// bytes already checked (check_new_bytes), and ends the block at `cut`.
void keep_for_next_read(text_reader &r, read_block &block, std::size_t cut) {
    const std::size_t rest = block.size() - cut;
    const std::size_t unread = r.end - r.start;
    if (r.start < rest) {
        if (r.buffer.size() < rest + unread) r.buffer.resize(rest + unread);
        std::memmove(r.buffer.data() + rest, r.buffer.data() + r.start, unread);
        r.start = rest;
        r.end = rest + unread;
    }
    r.start -= rest;
    std::memcpy(r.buffer.data() + r.start, block.data() + cut, rest);
    block.resize(cut);
    r.clean = r.start;
    r.checked = r.end;
}

} // namespace

read_result read_raw_lines(text_reader &r, read_block &block, std::size_t at_least) {
    if (r.error_number != 0) return read_result::failed;
    if (r.ended) return read_result::end;
    const std::size_t begin = block.size();
    // Where the search for the last line feed begins: before it, there is none.
    std::size_t searched = begin;
    for (;;) {
        const std::size_t have = block.size() - begin;
        const bool unread = r.start < r.end;
        const bool input_ends = !unread && (r.after_end_of_text || r.refused || r.drained);
        if (have >= at_least || input_ends) {
            // The cut: after the last line feed read, or after the line
            // that went on past at_least.
            const std::size_t rest = block.size() - searched;
            const void *const from = block.data() + searched;
            const auto *lf =
                static_cast<const char *>(rest == 0          ? nullptr
                                          : searched > begin ? std::memchr(from, line_feed, rest)
                                                             : ::memrchr(from, line_feed, rest));
            if (lf != nullptr && !input_ends) {
                keep_for_next_read(r, block, static_cast<std::size_t>(lf - block.data()) + 1);
                return read_result::line;
            }
            if (input_ends) break;
            // A line longer than what was read: read on.
            searched = block.size();
        }
        // A line that goes on past at_least is read on in pieces of 4 KiB.
        const std::size_t wanted = at_least > have ? at_least - have : 4096;
        if (unread) {
            // The bytes the reader has come first.
            char *const base = r.buffer.data();
            if (char *unseen = base + std::max(r.checked, r.start); unseen < base + r.end) {
                r.end = static_cast<std::size_t>(check_new_bytes(r, unseen, base + r.end) - base);
                r.checked = r.end;
            }
            const std::size_t taken = std::min(wanted, r.end - r.start);
            block.insert(block.end(), base + r.start, base + r.start + taken);
            r.start += taken;
            if (r.start == r.end) {
                r.start = 0;
                r.clean = 0;
                r.checked = 0;
                r.end = 0;
            }
            continue;
        }
        const std::size_t at = block.size();
        block.resize(at + wanted);
        ssize_t got = 0;
        do {
            got = ::read(r.fd, block.data() + at, wanted);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            r.error_number = errno;
            block.resize(at);
            return keep_whole_lines(block, begin);
        }
        char *const from = block.data() + at;
        char *const end = got > 0 ? check_new_bytes(r, from, from + got) : from;
        block.resize(static_cast<std::size_t>(end - block.data()));
        if (got == 0) r.drained = true;
    }
    // The input ends with these bytes.
    if (refused_at_end(r)) return keep_whole_lines(block, begin);
    r.ended = true;
    if (block.size() > begin && block.back() != line_feed) {
        // A last line without a line feed, unless it has only carriage returns.
        const char *const from = block.data() + begin;
        const auto *lf =
            static_cast<const char *>(::memrchr(from, line_feed, block.size() - begin));
        const std::size_t last =
            lf != nullptr ? static_cast<std::size_t>(lf - block.data()) + 1 : begin;
        if (std::all_of(block.begin() + static_cast<std::ptrdiff_t>(last), block.end(),
                        [](char c) { return c == carriage_return; }))
            block.resize(last);
        else
            block.push_back(line_feed);
    }
    return block.size() > begin ? read_result::line : read_result::end;
}

void writer_init(text_writer &w, int fd, std::size_t buffer_size) {
    w.fd = fd;
    w.buffer.assign(buffer_size > 0 ? buffer_size : 1, '\0');
    writer_reset(w);
}

void writer_reset(text_writer &w) {
    w.used = 0;
    w.error_number = 0;
}

// Writes out the buffer first when the bytes do not fit it.
void write_bytes_through(text_writer &w, const char *bytes, std::size_t size) {
    if (w.error_number != 0 || size == 0) return;
    const std::size_t capacity = w.buffer.size();
    if (w.used + size > capacity && w.fd < 0) {
        // A writer in memory keeps everything: its buffer grows.
        w.buffer.resize(std::max(capacity * 2, w.used + size));
    }
    if (w.used + size <= w.buffer.size()) {
        std::memcpy(w.buffer.data() + w.used, bytes, size);
        w.used += size;
        return;
    }
    if (!drain(w)) return;
    if (size >= capacity) {
        // A long run goes out directly rather than through the buffer.
        if (!write_all(w.fd, bytes, size)) w.error_number = errno;
        return;
    }
    std::memcpy(w.buffer.data(), bytes, size);
    w.used = size;
}

void write_bytes_unbuffered(text_writer &w, const char *bytes, std::size_t size) {
    if (w.fd < 0 || w.error_number != 0 || w.used + size <= w.buffer.size() / 2) {
        write_bytes(w, bytes, size);
        return;
    }
    if (!drain(w)) return;
    if (!write_all(w.fd, bytes, size)) w.error_number = errno;
}

bool flush_writer(text_writer &w) {
    if (w.fd < 0) return w.error_number == 0;
    return drain(w);
}

} // namespace tavrel
