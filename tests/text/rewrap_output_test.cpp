// Re-wrapping on whole texts, through the filter: the text of every kind the
// benchmarks make (bench/make_corpus.py: prose, manual pages, technical
// documents, English and tables, CR LF, broken bytes) and generated
// documents, in each charset, at several widths, against the output of -j
// for the same text:
// - the bytes that are no blanks are those of -j's output, in order;
// - every line that no join made is written as -j writes it;
// - no line of a paragraph is wider than the width unless it is one unit
//   that the line breaker does not break.
#include <gtest/gtest.h>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <tavrel/filter.h>

#include "file_support.h"
#include "sjis/sjis.h"
#include "text_support.h"

namespace tavrel::test {
namespace {

// Text of one kind that bench/make_corpus.py makes (Shift-JIS), at least
// `size` bytes; empty when python3 cannot run it.
std::string corpus(const std::string &kind, std::size_t size) {
    static std::map<std::string, std::string> made;
    const std::string key = kind + " " + std::to_string(size);
    if (const auto found = made.find(key); found != made.end()) return found->second;
    const std::string dir = test_support::make_temp_root("tavrel-rewrap");
    if (dir.empty()) return {};
    const std::string file = dir + "/corpus.txt";
    const std::string command = "python3 '" + std::string(TAVREL_SOURCE_DIR) +
                                "/bench/make_corpus.py' " + std::to_string(size) + " '" + file +
                                "' " + kind + " 2>/dev/null";
    std::string text;
    if (std::system(command.c_str()) == 0) text = test_support::slurp(file);
    std::remove(file.c_str());
    ::rmdir(dir.c_str());
    return made[key] = text;
}

struct text_case {
    std::string label;
    text_charset charset;
    std::string bytes;
};

// The kinds of text, some of them in the other charsets too (those whose
// characters all convert), and generated documents in UTF-8.
std::vector<text_case> text_cases() {
    std::vector<text_case> cases;
    for (const char *kind : {"prose", "manual", "technical", "english", "crlf", "broken"}) {
        const std::string text = corpus(kind, 200000);
        if (text.empty()) continue;
        cases.push_back({kind, text_charset::shift_jis, text});
    }
    for (const char *kind : {"prose", "technical"}) {
        const std::string text = corpus(kind, 100000);
        if (text.empty()) continue;
        const std::string utf8 = utf8_of(text);
        cases.push_back({std::string(kind) + " in UTF-8", text_charset::utf_8, utf8});
        cases.push_back({std::string(kind) + " in EUC-JP", text_charset::euc_jp, euc_of(utf8)});
        cases.push_back(
            {std::string(kind) + " in ISO-2022-JP", text_charset::iso2022_jp, iso2022_of(utf8)});
    }
    std::mt19937 rng(26);
    for (int k = 0; k < 3; ++k)
        cases.push_back({"generated document " + std::to_string(k), text_charset::utf_8,
                         generated_document(rng, 60000)});
    return cases;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    EXPECT_EQ(from, text.size()) << "the output ends in a line feed";
    return lines;
}

// One character of a line as the checks see it.
struct character {
    std::size_t offset = 0;
    std::size_t size = 0;
    char32_t code = 0xFFFD;
    int columns = 1;
    bool tab = false;
    bool blank = false;
};

// The code point of the UTF-8 character at text[at] and its size; -1 and
// 1 for invalid bytes.
UChar32 decode_utf8(const std::string &text, std::size_t at, std::size_t &size) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    auto k = static_cast<std::int32_t>(at);
    UChar32 code = 0;
    U8_NEXT(bytes, k, static_cast<std::int32_t>(text.size()), code);
    size = code < 0 ? 1 : static_cast<std::size_t>(k) - at;
    return code;
}

// The code point of a two-byte Shift-JIS character, U+FFFD for none. Looked
// up once for each.
char32_t sjis_code(const std::string &pair) {
    static std::map<std::string, char32_t> known;
    if (const auto found = known.find(pair); found != known.end()) return found->second;
    char32_t code = 0xFFFD;
    try {
        std::size_t size = 0;
        const UChar32 c = decode_utf8(utf8_of(pair), 0, size);
        if (c >= 0) code = static_cast<char32_t>(c);
    } catch (const std::runtime_error &) {
        // invalid
    }
    return known[pair] = code;
}

// The columns of a UTF-8 character at or above U+0080: those of its CP932
// form, or its East Asian width without one. Looked up once for each.
int utf8_columns(const std::string &character, UChar32 code) {
    static std::map<UChar32, int> known;
    if (const auto found = known.find(code); found != known.end()) return found->second;
    int columns = 1;
    try {
        columns = static_cast<int>(sjis(character).size());
    } catch (const std::runtime_error &) {
        const auto w = u_getIntPropertyValue(code, UCHAR_EAST_ASIAN_WIDTH);
        columns = w == U_EA_WIDE || w == U_EA_FULLWIDTH ? 2 : 1;
    }
    return known[code] = columns;
}

bool is_printable_ascii(char32_t c) {
    return c >= 0x21 && c <= 0x7E;
}

// The characters of a Shift-JIS or UTF-8 line (the other charsets are
// checked in UTF-8), each with the columns the folding gives it: a two-byte
// Shift-JIS character 2; a UTF-8 character those of its CP932 form, or its
// East Asian width without one; invalid bytes one character of 1 column each.
std::vector<character> characters_of(const std::string &line, text_charset charset,
                                     bool with_codes = true) {
    std::vector<character> out;
    for (std::size_t at = 0; at < line.size();) {
        character c;
        c.offset = at;
        const auto b = static_cast<unsigned char>(line[at]);
        if (charset == text_charset::shift_jis) {
            c.size = is_lead_byte(line[at]) && at + 1 < line.size() ? 2 : 1;
            if (c.size == 2) {
                c.columns = 2;
                const bool blank = line[at] == '\x81' && line[at + 1] == '\x40';
                c.code = blank ? 0x3000 : with_codes ? sjis_code(line.substr(at, 2)) : 0xFFFD;
            } else if (b < 0x80) {
                c.code = b;
            } else if (b >= 0xA1 && b <= 0xDF) {
                c.code = static_cast<char32_t>(0xFF61 + (b - 0xA1));
            }
        } else {
            const UChar32 code = decode_utf8(line, at, c.size);
            if (code >= 0) {
                c.code = static_cast<char32_t>(code);
                if (code >= 0x80) c.columns = utf8_columns(line.substr(at, c.size), code);
            }
        }
        c.tab = c.code == '\t';
        c.blank = c.code == ' ' || c.tab || c.code == 0x3000;
        out.push_back(c);
        at += c.size;
    }
    return out;
}

// The bytes of a line less its blanks: in UTF-8 the bytes of the ideographic
// space, E3 80 80, are that character wherever they stand (E3 is never a
// continuation byte); in Shift-JIS it is 81 40 where a character begins.
std::string non_blank(const std::string &line, text_charset charset) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t at = 0; at < line.size();) {
        if (line[at] == ' ' || line[at] == '\t') {
            ++at;
            continue;
        }
        if (charset == text_charset::shift_jis) {
            const std::size_t size = is_lead_byte(line[at]) && at + 1 < line.size() ? 2 : 1;
            if (size == 1 || line[at] != '\x81' || line[at + 1] != '\x40')
                out.append(line, at, size);
            at += size;
        } else if (line.compare(at, 3, "\xE3\x80\x80") == 0) {
            at += 3;
        } else {
            out.push_back(line[at++]);
        }
    }
    return out;
}

std::int64_t columns_of(const std::vector<character> &chars) {
    std::int64_t column = 0;
    for (const character &c : chars)
        column += c.tab ? 8 - column % 8 : c.columns;
    return column;
}

// Whether the line breaker breaks chars[from, end) anywhere inside, where
// the folding may break: not between two printable ASCII characters.
bool can_break(const std::vector<character> &chars, std::size_t from) {
    std::u16string text;
    std::vector<std::size_t> char_at; // the character of each UTF-16 unit
    for (std::size_t k = from; k < chars.size(); ++k) {
        UChar units[2];
        std::int32_t n = 0;
        U16_APPEND_UNSAFE(units, n, static_cast<UChar32>(chars[k].code));
        for (std::int32_t u = 0; u < n; ++u) {
            text.push_back(units[u]);
            char_at.push_back(k);
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator *it = ubrk_open(UBRK_LINE, "ja@lb=strict", text.data(),
                                   static_cast<std::int32_t>(text.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status));
    if (U_FAILURE(status)) return false;
    bool found = false;
    for (std::int32_t b = ubrk_following(it, 0); b != UBRK_DONE && !found; b = ubrk_next(it)) {
        if (static_cast<std::size_t>(b) >= text.size()) break;
        const std::size_t k = char_at[static_cast<std::size_t>(b)];
        found = !(is_printable_ascii(chars[k - 1].code) && is_printable_ascii(chars[k].code));
    }
    ubrk_close(it);
    return found;
}

// The lines of one output line that joins made, as -w writes them: their
// text in order is the joined line's, and none is wider than the width
// unless it is one unit.
void expect_paragraph(const std::string &joined, const std::vector<std::string> &folded,
                      text_charset charset, int width, const std::string &where) {
    std::string text;
    for (const std::string &line : folded) {
        text += non_blank(line, charset);
        const std::vector<character> chars = characters_of(line, charset, false);
        if (!chars.empty()) {
            EXPECT_FALSE(chars.back().blank) << where << ": a trailing blank in " << line;
        }
        if (columns_of(chars) > width) {
            std::size_t from = 0;
            while (from < chars.size() && chars[from].blank)
                ++from;
            EXPECT_FALSE(can_break(characters_of(line, charset), from))
                << where << ": wider than " << width << " columns, and breakable: " << line;
        }
    }
    const std::string want = non_blank(joined, charset);
    if (text != want) {
        ADD_FAILURE() << where << ": the text of the paragraph " << joined << "\n"
                      << hex_dump(text) << "\n"
                      << hex_dump(want);
    }
}

// The output of the filter for a whole text.
std::string output_of(const std::string &text, const filter_options &options) {
    std::string out;
    EXPECT_EQ(join_text(text, options, out), filter_status::ok);
    return out;
}

// The lines of ISO-2022-JP and EUC-JP output in UTF-8, where the checks
// read them: each line of either output begins and ends in ASCII.
std::vector<std::string> in_utf8(const std::vector<std::string> &lines, text_charset charset) {
    if (charset != text_charset::euc_jp && charset != text_charset::iso2022_jp) return lines;
    std::vector<std::string> out;
    for (const std::string &line : lines)
        out.push_back(charset == text_charset::euc_jp ? utf8_of_euc(line) : utf8_of_iso2022(line));
    return out;
}

TEST(rewrap_output, keeps_the_text_and_the_lines_of_plain_joins) {
    const std::vector<text_case> cases = text_cases();
    if (cases.size() < 10) GTEST_SKIP() << "python3 cannot run bench/make_corpus.py";
    for (const text_case &c : cases) {
        filter_options plain;
        plain.charset = c.charset;
        plain.lf_line_ends = true;
        plain.join_mark = false;
        std::vector<line_decision> decisions;
        ASSERT_EQ(text_decisions(c.bytes, plain, decisions), filter_status::ok);
        const text_charset read_as =
            c.charset == text_charset::shift_jis ? c.charset : text_charset::utf_8;
        const std::vector<std::string> joined =
            in_utf8(lines_of(output_of(c.bytes, plain)), c.charset);
        // Which output lines of -j joins made: those of more than one input line.
        std::vector<bool> made_by_joins;
        for (std::size_t k = 0, lines = 0; k < decisions.size(); ++k) {
            ++lines;
            if (decisions[k].code == joined_code) continue;
            made_by_joins.push_back(lines > 1);
            lines = 0;
        }
        ASSERT_EQ(made_by_joins.size(), joined.size()) << c.label;
        for (const int width : {8, 13, 20, 40, 72}) {
            const std::string where = c.label + " at " + std::to_string(width);
            SCOPED_TRACE(where);
            filter_options options = plain;
            options.join_mark = true; // -w writes none anyway
            options.width = width;
            const std::vector<std::string> folded =
                in_utf8(lines_of(output_of(c.bytes, options)), c.charset);
            std::size_t at = 0;
            std::size_t paragraphs = 0;
            for (std::size_t k = 0; k < joined.size(); ++k) {
                ASSERT_LT(at, folded.size()) << "lines missing after line " << k;
                if (!made_by_joins[k]) {
                    ASSERT_TRUE(folded[at] == joined[k])
                        << where << ": a line no join made, output line " << k << "\n"
                        << hex_dump(joined[k]) << "\n"
                        << hex_dump(folded[at]);
                    ++at;
                    continue;
                }
                ++paragraphs;
                // The lines of the paragraph: as many as its text fills.
                const std::size_t text_size = non_blank(joined[k], read_as).size();
                const std::size_t first = at;
                std::size_t filled = 0;
                do {
                    filled += non_blank(folded[at], read_as).size();
                    ++at;
                } while (filled < text_size && at < folded.size());
                const std::vector<std::string> lines(
                    folded.begin() + static_cast<std::ptrdiff_t>(first),
                    folded.begin() + static_cast<std::ptrdiff_t>(at));
                expect_paragraph(joined[k], lines, read_as, width, where);
            }
            EXPECT_EQ(at, folded.size()) << where << ": lines left over";
            EXPECT_GT(paragraphs, 0u) << where;
        }
    }
}

} // namespace
} // namespace tavrel::test
