/*
 * Reads text lines from a descriptor and writes bytes to one, each through its own buffer. Reading
 * strips every carriage return and stops at a Ctrl-Z, while write_newline ends lines with CR LF.
 * The init functions must run first; a prefix test belongs before the first read_line. Errors
 * stick in error_number until a reset: a failed reader keeps failing, and a failed writer ignores
 * further bytes, so callers may check once, at the flush.
 */
#include "cli/text_stream.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace tavrel {

namespace {

constexpr char line_feed = '\n';
constexpr char carriage_return = '\r';
constexpr char end_of_text = '\x1A'; // Ctrl-Z

// Appends [from, to) to line, leaving out every carriage return.
void append_without_cr(std::vector<char> &line, const char *from, const char *to) {
    while (from < to) {
        const auto *cr = static_cast<const char *>(
            std::memchr(from, carriage_return, static_cast<std::size_t>(to - from)));
        const char *stop = cr != nullptr ? cr : to;
        line.insert(line.end(), from, stop);
        from = cr != nullptr ? cr + 1 : to;
    }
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

// Empties the buffer into the descriptor. On failure the pending bytes are given up, and the
// stored error makes later calls fail without writing.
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

void reader_init(text_reader &r, int fd, std::size_t buffer_size) {
    r.fd = fd;
    // At least one byte, since a read into an empty buffer would return 0 and pass for the end of
    // the data.
    r.buffer.assign(buffer_size > 0 ? buffer_size : 1, '\0');
    reader_reset(r);
}

// Keeps the descriptor and the buffer, but drops bytes read and not yet consumed.
void reader_reset(text_reader &r) {
    r.start = 0;
    r.end = 0;
    r.ended = false;
    r.drained = false;
    r.error_number = 0;
}

// Consumes the prefix only on a full match. Otherwise start stays 0, so read_line still delivers
// the bytes fetched here.
bool reader_take_prefix(text_reader &r, const char *prefix, std::size_t size) {
    if (r.start != 0 || r.ended || r.error_number != 0) return false;
    if (r.buffer.size() < size) r.buffer.resize(size);
    // A pipe may deliver the first bytes in several reads.
    while (r.end < size && !r.drained) {
        ssize_t got = 0;
        do {
            got = ::read(r.fd, r.buffer.data() + r.end, r.buffer.size() - r.end);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            r.error_number = errno;
            return false;
        }
        if (got == 0) r.drained = true;
        r.end += static_cast<std::size_t>(got);
    }
    if (r.end < size || std::memcmp(r.buffer.data(), prefix, size) != 0) return false;
    r.start = size;
    return true;
}

// Joins pieces from as many buffer fills as the line needs. After a failure, line may hold the
// part gathered so far.
read_result read_line(text_reader &r, std::vector<char> &line) {
    line.clear();
    if (r.error_number != 0) return read_result::failed;
    if (r.ended) return read_result::end;
    bool gathered = false; // a byte other than CR belongs to this line
    for (;;) {
        if (r.start == r.end) {
            ssize_t got = 0;
            // After the end of the data a terminal is not asked again.
            while (!r.drained) {
                got = ::read(r.fd, r.buffer.data(), r.buffer.size());
                if (got >= 0 || errno != EINTR) break;
            }
            if (got < 0) {
                r.error_number = errno;
                return read_result::failed;
            }
            r.start = 0;
            r.end = static_cast<std::size_t>(got);
            if (got == 0) {
                // A last line without a line feed is still a line.
                r.ended = true;
                return gathered ? read_result::line : read_result::end;
            }
        }
        const char *from = r.buffer.data() + r.start;
        const std::size_t available = r.end - r.start;
        const auto *lf = static_cast<const char *>(std::memchr(from, line_feed, available));
        const char *stop = lf != nullptr ? lf : from + available;
        // Searched only up to the line feed, so a Ctrl-Z in a later line waits for its own call.
        const auto *eot = static_cast<const char *>(
            std::memchr(from, end_of_text, static_cast<std::size_t>(stop - from)));
        if (eot != nullptr) {
            // Nothing after a Ctrl-Z is read.
            const std::size_t before = line.size();
            append_without_cr(line, from, eot);
            gathered = gathered || line.size() > before;
            r.start = r.end;
            r.ended = true;
            return gathered ? read_result::line : read_result::end;
        }
        const std::size_t before = line.size();
        append_without_cr(line, from, stop);
        // Without a line feed, a final lone CR counts as no line; CR LF still gives an empty one.
        gathered = gathered || line.size() > before;
        if (lf != nullptr) {
            r.start += static_cast<std::size_t>(lf - from) + 1;
            return read_result::line;
        }
        r.start = r.end;
    }
}

void writer_init(text_writer &w, int fd, std::size_t buffer_size) {
    w.fd = fd;
    w.buffer.assign(buffer_size > 0 ? buffer_size : 1, '\0');
    writer_reset(w);
}

// Buffered bytes are dropped unwritten, so flush first to keep them.
void writer_reset(text_writer &w) {
    w.used = 0;
    w.error_number = 0;
}

// With capacity 8 and 6 bytes used, 2 more just fill the buffer; 4 more drain the 6 first and are
// then buffered; 8 or more drain it and go out directly, which keeps the order.
void write_bytes(text_writer &w, const char *bytes, std::size_t size) {
    if (w.error_number != 0 || size == 0) return;
    const std::size_t capacity = w.buffer.size();
    if (w.used + size <= capacity) {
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

void write_newline(text_writer &w) {
    write_bytes(w, "\r\n", 2);
}

// Also false when an earlier write failed, even if nothing is pending now.
bool flush_writer(text_writer &w) {
    return drain(w);
}

} // namespace tavrel
