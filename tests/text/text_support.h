// Support for the text-layer tests: byte dumps, the converters' own view of
// the charsets, and the line pump with the real engine over an input in
// memory.
#pragma once

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "text/charset.h"
#include "text/pump.h"
#include "text/text_stream.h"
#include "text_conversion.h"

namespace tavrel::test {

using test_support::convert;
using test_support::sjis;
using test_support::utf8_of;

inline std::string hex_dump(std::string_view bytes) {
    std::string out;
    char one[4];
    for (const char c : bytes) {
        std::snprintf(one, sizeof one, "%02X ", static_cast<unsigned char>(c));
        out += one;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

inline void expect_bytes(const std::string &what, std::string_view expected,
                         std::string_view actual) {
    EXPECT_EQ(hex_dump(expected), hex_dump(actual)) << what;
}

// The converters' names for the charsets, as the tests convert text.
inline constexpr char euc_jp_code[] = "EUC-JP-MS";
inline constexpr char iso2022_jp_code[] = "ISO-2022-JP-2";

inline std::string euc_of(std::string_view utf8) {
    return convert(euc_jp_code, "UTF-8", utf8);
}

inline std::string iso2022_of(std::string_view utf8) {
    return convert(iso2022_jp_code, "UTF-8", utf8);
}

inline std::string utf8_of_euc(std::string_view euc) {
    return convert("UTF-8", euc_jp_code, euc);
}

inline std::string utf8_of_iso2022(std::string_view iso) {
    return convert("UTF-8", iso2022_jp_code, iso);
}

// A bundled sample or another file of the project.
inline std::string read_project_file(const std::string &path) {
    std::ifstream in(std::string(TAVREL_SOURCE_DIR) + "/" + path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// An input in a memory file for the reader.
class memory_input {
  public:
    explicit memory_input(std::string_view bytes) : fd_(::memfd_create("input", 0)) {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            const ssize_t done = ::write(fd_, rest.data(), rest.size());
            if (done <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(done));
        }
        ::lseek(fd_, 0, SEEK_SET);
    }
    memory_input(const memory_input &) = delete;
    memory_input &operator=(const memory_input &) = delete;
    ~memory_input() { ::close(fd_); }
    int fd() const { return fd_; }

  private:
    int fd_;
};

// The converters of every charset, opened once for a test.
inline charset_converters &test_converters() {
    static charset_converters converters;
    static const bool opened =
        converters_open(converters, text_charset::detect) == converters_result::done;
    EXPECT_TRUE(opened);
    return converters;
}

struct pump_options {
    text_charset charset = text_charset::shift_jis;
    bool lf = false;
    bool plain = false;
    std::size_t read_size = default_stream_buffer;
};

// What the pump with the real engine writes for an input.
inline std::string pump_output(std::string_view input, const pump_options &o = {}) {
    memory_input file(input);
    text_reader in;
    reader_init(in, file.fd(), o.read_size);
    text_writer out;
    writer_init(out, -1, 16);
    charset_converters &converters = test_converters();
    pump_text text;
    text.charset = o.charset;
    text.utf8 = &converters.utf8;
    text.jis = &converters.jis;
    text.lf_line_ends = o.lf;
    text.plain_joins = o.plain;
    EXPECT_EQ(pump_lines(in, out, engine_operations, text), pump_result::done);
    return std::string(out.buffer.data(), out.used);
}

} // namespace tavrel::test
