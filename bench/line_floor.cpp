// The floor of a line filter over Shift-JIS text, for bench/throughput.sh:
// the least work that any program joining this text's lines must do. It
// reads the file in large blocks, cuts it into lines, reads one table entry
// for every character and writes every line followed by a two-byte
// separator that the table chooses. It measures nothing and decides nothing:
// the time it takes is a bound that tavrel's own time can approach, never
// pass.
//
//   line_floor FILE > OUTPUT
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sjis/sjis.h"

namespace {

constexpr std::size_t block_size = 64 * 1024;

bool write_all(int fd, const char *bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, bytes, size);
        if (done < 0) return false;
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: line_floor FILE > OUTPUT\n", stderr);
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    // One bit per character code: which of the two separators follows a
    // line ending in it.
    std::vector<std::uint8_t> joins(65536);
    for (std::size_t code = 0; code < joins.size(); ++code)
        joins[code] = static_cast<std::uint8_t>(code * 2654435761U >> 31);

    std::vector<char> in(block_size);
    std::vector<char> out(block_size);
    std::size_t used = 0;
    std::size_t held = 0; // bytes of an unfinished line at the start of `in`
    for (;;) {
        if (held == in.size()) in.resize(in.size() * 2);
        const ssize_t got = ::read(fd, in.data() + held, in.size() - held);
        if (got < 0) {
            std::perror(argv[1]);
            return 1;
        }
        const std::size_t end = held + static_cast<std::size_t>(got);
        std::size_t start = 0;
        for (;;) {
            const char *from = in.data() + start;
            const auto *lf = static_cast<const char *>(std::memchr(from, '\n', end - start));
            if (lf == nullptr && (got > 0 || start == end)) break;
            std::size_t n = lf != nullptr ? static_cast<std::size_t>(lf - from) : end - start;
            const std::size_t next = start + n + (lf != nullptr ? 1 : 0);
            if (n > 0 && from[n - 1] == '\r') --n;
            std::uint8_t join = 0;
            for (std::size_t k = 0; k < n;) {
                const auto b = static_cast<unsigned char>(from[k]);
                std::uint16_t code = b;
                if (tavrel::is_lead_byte(from[k]) && k + 1 < n)
                    code = static_cast<std::uint16_t>(b << 8 |
                                                      static_cast<unsigned char>(from[k + 1]));
                join = joins[code];
                k += code > 0xFF ? 2 : 1;
            }
            if (used + n + 2 > out.size()) {
                if (!write_all(1, out.data(), used)) return 1;
                used = 0;
                if (n + 2 > out.size()) out.resize(n + 2);
            }
            std::memcpy(out.data() + used, from, n);
            used += n;
            out[used++] = join != 0 ? '\x81' : '\r';
            out[used++] = join != 0 ? '\x5D' : '\n';
            start = next;
        }
        if (got == 0) break;
        held = end - start;
        std::memmove(in.data(), in.data() + start, held);
    }
    if (!write_all(1, out.data(), used)) return 1;
    ::close(fd);
    return 0;
}
