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
#include "text/iso2022_text.h"
#include "text/jis_text.h"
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

// ISO-2022-JP text as the converter writes it, which goes back to ASCII
// before a line feed, and at the end only when its state is flushed: the
// text is given a line feed to end in. Where the converter would switch to
// a set of another language (as it does for some characters of CP932), the
// text is no ISO-2022-JP and the conversion fails, as for a character the
// charset lacks.
inline std::string iso2022_of(std::string_view utf8) {
    const bool ends_line = utf8.empty() || utf8.back() == '\n';
    std::string text =
        convert(iso2022_jp_code, "UTF-8", std::string(utf8) + (ends_line ? "" : "\n"));
    if (!ends_line) text.pop_back();
    for (std::size_t at = text.find('\x1B'); at != std::string::npos;
         at = text.find('\x1B', at + 1))
        if (find_escape(text.data(), text.size(), at).size == 0)
            throw std::runtime_error("an escape sequence of another language");
    return text;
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

// The forms of EUC-JP and ISO-2022-JP characters, opened once for a test.
inline jis_forms &test_jis_forms() {
    static jis_forms forms;
    static const bool opened = jis_forms_open(forms) == jis_open_result::done;
    EXPECT_TRUE(opened);
    return forms;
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
    text.converters = &converters;
    text.lf_line_ends = o.lf;
    text.plain_joins = o.plain;
    EXPECT_EQ(pump_lines(in, out, engine_operations, text), pump_result::done);
    return std::string(out.buffer.data(), out.used);
}

} // namespace tavrel::test

namespace tavrel::test {

// Lines of the project's own text, in UTF-8: the paragraphs and kept lines
// of the benchmark corpus and the bundled samples.
inline std::vector<std::string> sample_lines() {
    std::vector<std::string> lines;
    auto add_lines = [&lines](const std::string &text, bool corpus) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (corpus && !line.empty() && line[0] == '#') continue;
            if (corpus && !line.empty() && line[0] == '@') line.erase(0, 1);
            lines.push_back(line);
        }
    };
    add_lines(read_project_file("bench/corpus/prose.txt"), true);
    add_lines(read_project_file("examples/sample-utf8.txt"), false);
    add_lines(utf8_of(read_project_file("examples/sample.sjis")), false);
    return lines;
}

// The characters of a UTF-8 line, one string each.
inline std::vector<std::string> utf8_characters(const std::string &line) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < line.size();) {
        const auto b = static_cast<unsigned char>(line[at]);
        const std::size_t size = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        out.push_back(line.substr(at, size));
        at += size;
    }
    return out;
}

// Hard-wrapped documents made from the project's text: runs of sample lines,
// and paragraphs wrapped again at a width of 20 to 45 characters, with
// indentation, blank lines, quotations and English lines between them.
// Each is at least `least_bytes` long in UTF-8. Deterministic for a seed.
template <class random> std::string generated_document(random &rng, std::size_t least_bytes) {
    static const std::vector<std::string> lines = sample_lines();
    auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::string doc;
    while (doc.size() < least_bytes || pick(3) == 0) {
        switch (pick(5)) {
        case 0: { // a run of sample lines as they are
            const std::size_t from = pick(lines.size());
            for (std::size_t k = from; k < std::min(lines.size(), from + 1 + pick(6)); ++k)
                doc += lines[k] + "\n";
            break;
        }
        case 1:
        case 2: { // a line wrapped again
            const std::vector<std::string> chars = utf8_characters(lines[pick(lines.size())]);
            const std::size_t width = 20 + pick(26);
            std::string out = pick(2) == 0 ? "\xE3\x80\x80" : "";
            std::size_t column = 0;
            for (const std::string &c : chars) {
                out += c;
                if (++column == width) {
                    doc += out + (pick(8) == 0 ? " " : "") + "\n";
                    out.clear();
                    column = 0;
                }
            }
            if (!out.empty()) doc += out + "\n";
            break;
        }
        case 3:
            doc += pick(2) == 0 ? "\n" : "> " + lines[pick(lines.size())] + "\n";
            break;
        default:
            doc += "The meeting moves to room " + std::to_string(pick(900)) + " next week.\n";
            break;
        }
    }
    return doc;
}

} // namespace tavrel::test
