// The re-wrapping of paragraphs: one rule per fixture, each charset against
// UTF-8, and properties on paragraphs made from the project's text: every
// byte that is no blank is written, in order; no line is wider than the
// width unless it is one unbreakable unit; folding line by line gives the
// lines that breaking the whole paragraph at once gives; the state copies
// and compares; the text held stays bounded.
#include <gtest/gtest.h>

#include <unicode/ubrk.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sjis/sjis.h"
#include "text/euc_text.h"
#include "text/iso2022_text.h"
#include "text/rewrap.h"
#include "text/utf8_text.h"
#include "text_support.h"

namespace tavrel::test {
namespace {

// All callers share one static set of tools, which is opened again at the requested width on each
// call. A reference obtained earlier is the same object and follows the latest width, so a test
// that folds with two sets at once opens the second one itself.
rewrap_tools &tools(int width) {
    static rewrap_tools t;
    EXPECT_EQ(rewrap_open(t, width), rewrap_open_result::done);
    return t;
}

// The sink that keeps lines: context is the vector stored in the rewrap_sink. Building the string
// from pointer and size copies the bytes and keeps NUL and invalid bytes as they are.
void collect(void *context, const char *bytes, std::size_t size) {
    static_cast<std::vector<std::string> *>(context)->emplace_back(bytes, size);
}

// Where a line's leading blanks end and its trailing blanks begin, and the
// mode it leaves (ISO-2022-JP), as the writer finds them.
struct line_edges {
    // For a line of blanks alone the Shift-JIS scan gives skip = size and end = 0, so three spaces
    // give 3 and 0. Callers cap skip at end wherever they pass the two as a range.
    std::size_t skip;
    std::size_t end;
    iso2022_mode end_mode;
};

// Needs at < s.size(). It sets size for blanks and other characters alike, so a caller can step by
// size whatever the answer is.
bool sjis_blank_at(const std::string &s, std::size_t at, std::size_t &size) {
    if (s[at] == ' ' || s[at] == '\t') {
        size = 1;
        return true;
    }
    // A lead byte that ends the string counts as one byte. The test for size 2 therefore has to
    // come before s[at + 1] is looked at.
    size = is_lead_byte(s[at]) && at + 1 < s.size() ? 2 : 1;
    return size == 2 && s[at] == '\x81' && s[at + 1] == '\x40';
}

// Only ISO-2022-JP has a mode to follow; the other charsets hand back the mode they were given.
// Shift-JIS has its edges found by the loop at the end, and detect is read as Shift-JIS too.
line_edges edges_of(text_charset c, const std::string &line, iso2022_mode mode) {
    switch (c) {
    case text_charset::utf_8:
        return {utf8_indent_length(line.data(), line.size()),
                utf8_trimmed_length(line.data(), line.size()), mode};
    case text_charset::euc_jp:
        return {euc_indent_length(line.data(), line.size()),
                euc_trimmed_length(line.data(), line.size()), mode};
    case text_charset::iso2022_jp: {
        const iso2022_edges e = find_iso2022_edges(line.data(), line.size(), mode);
        return {e.leading, e.kept, e.end_mode};
    }
    case text_charset::shift_jis:
    case text_charset::detect:
        break;
    }
    // One forward pass finds both edges, because a trail byte can only be told from a single-byte
    // character by stepping from the start. For " a b " the blank at 0 gives skip 1, then a moves
    // end to 2 and b moves it to 4, and the last blank changes neither.
    std::size_t skip = 0;
    std::size_t end = 0;
    bool in_indent = true;
    for (std::size_t at = 0, size = 0; at < line.size(); at += size) {
        const bool blank = sjis_blank_at(line, at, size);
        if (!blank) {
            in_indent = false;
            end = at + size;
        }
        // in_indent is cleared above before this test, so the first character that is no blank is
        // not counted in skip, and blanks between words are ignored.
        if (in_indent) skip = at + size;
    }
    return {skip, end, mode};
}

// The lines made of one paragraph whose input lines are `lines`, each given
// as the writer gives it.
std::vector<std::string> rewrap_lines(text_charset c, int width,
                                      const std::vector<std::string> &lines) {
    // Drives one whole folding: begin with the first line, join for each line after it, then end,
    // which writes what is still held. The lines come out through the sink in the order they are
    // written.
    rewrap_tools &t = tools(width);
    rewrap_state s;
    std::vector<std::string> out;
    const rewrap_sink sink{collect, &out};
    iso2022_mode mode = iso2022_mode::ascii;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const line_edges e = edges_of(c, lines[k], mode);
        // The first line is passed from byte 0, so its indent stays in the text. Later lines are
        // passed with the length of their leading blanks, capped at end so that a blank line gives
        // an empty range and not a reversed one.
        if (k == 0)
            rewrap_begin(s, t, c, lines[k].data(), e.end, mode);
        else
            EXPECT_TRUE(
                rewrap_join(s, t, sink, lines[k].data(), std::min(e.skip, e.end), e.end, mode));
        // Moved on only after the line has been passed, since begin and join take the mode in
        // which the line starts. A line left in JIS X 0208 makes the next one start there.
        mode = e.end_mode;
    }
    EXPECT_TRUE(rewrap_end(s, t, sink));
    return out;
}

// The line feed after each line makes the places of the breaks part of the comparison: "ab", "c"
// and "a", "bc" hold the same text but give different strings.
std::string joined(const std::vector<std::string> &lines) {
    std::string all;
    for (const std::string &l : lines)
        all += l + "\n";
    return all;
}

// ---- One rule a fixture ----

struct rule_case {
    const char *what;
    int width;
    std::vector<std::string> lines; // the input lines of one paragraph, UTF-8
    std::vector<std::string> want;  // the lines made
};

// The widths can be checked by counting two columns for a full-width character. In the case for 。,
// nine kana fill 18 columns and こ would fill 20, but 。 may not begin the next line and would reach
// 22, so こ moves down with it. In the TAB case the TAB takes 8 columns and six characters take 12,
// which fills 20 exactly; the later TAB falls at a break and is dropped.
const rule_case rule_cases[] = {
    {"a paragraph at 20 columns",
     20,
     {"吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当が",
      "つかぬ。何でも薄暗いじめじめした所で"},
     {"吾輩は猫である。名前", "はまだ無い。どこで生", "れたかとんと見当がつ",
      "かぬ。何でも薄暗いじ", "めじめした所で"}},
    {"a paragraph at 40 columns",
     40,
     {"吾輩は猫である。名前はまだ無い。", "どこで生れたかとんと見当がつかぬ。",
      "何でも薄暗いじめじめした所で"},
     {"吾輩は猫である。名前はまだ無い。どこで生", "れたかとんと見当がつかぬ。何でも薄暗いじ",
      "めじめした所で"}},
    {"no line begins with 。",
     20,
     {"あいうえおかきくけこ。さし", "すせそ"},
     {"あいうえおかきくけ", "こ。さしすせそ"}},
    {"no line begins with 、",
     20,
     {"あいうえおかきくけこ、さし", "すせそ"},
     {"あいうえおかきくけ", "こ、さしすせそ"}},
    {"no line begins with 」",
     20,
     {"あいうえおかき「くけ」さし", "すせそ"},
     {"あいうえおかき「く", "け」さしすせそ"}},
    {"no line begins with ー",
     20,
     {"あいうえおかきくけコーヒー", "です"},
     {"あいうえおかきくけ", "コーヒーです"}},
    {"no line begins with a small kana",
     20,
     {"あいうえおかきくけちょっと", "です"},
     {"あいうえおかきくけ", "ちょっとです"}},
    {"no line ends with 「",
     20,
     {"あいうえおかきくけ「こさし」", "です"},
     {"あいうえおかきくけ", "「こさし」です"}},
    {"no line ends with （",
     20,
     {"あいうえおかきくけ（こさし）", "です"},
     {"あいうえおかきくけ", "（こさし）です"}},
    {"a word wider than the line stands whole",
     10,
     {"この internationalization は長い", "です"},
     {"この", "internationalization", "は長いです"}},
    {"a URL is never cut",
     20,
     {"見よ http://example.com/a/very/long/path を", "見よ"},
     {"見よ", "http://example.com/a/very/long/path", "を見よ"}},
    {"English lines meet with a space and break at spaces",
     20,
     {"This is English text that", "continues here and there"},
     {"This is English text", "that continues here", "and there"}},
    {"a hanging indent under a numbered item",
     20,
     {"1. 番号のついた項目の本文がここから", "   長く続いていて次の行にわたる。"},
     {"1. 番号のついた項目", "   の本文がここから", "   長く続いていて次", "   の行にわたる。"}},
    {"a full-width indent stays on the first line only",
     20,
     {"　吾輩は猫である。名前はまだ無い。", "どこで生れたかとんと見当がつかぬ。"},
     {"　吾輩は猫である。名", "前はまだ無い。どこで", "生れたかとんと見当が", "つかぬ。"}},
    {"a TAB counts to the next multiple of 8",
     20,
     {"\tタブの後の本文がここから始まる", "ab\tcdあいうえおかきくけこ"},
     {"\tタブの後の本", "文がここから始まるab", "cdあいうえおかきくけ", "こ"}},
    {"a line that no join touched is kept, however long",
     20,
     {"この行は幅より長いが、どこにも継がれていないので、そのまま残る。   "},
     {"この行は幅より長いが、どこにも継がれていないので、そのまま残る。"}},
    {"a paragraph that fits stays one line",
     40,
     {"短い段落が", "ここで終わる。"},
     {"短い段落がここで終わる。"}},
    {"half-width katakana take one column each", 8, {"ｱｲｳｴｵｶｷｸｹｺ", "ｻｼｽ"}, {"ｱｲｳｴｵｶｷｸ", "ｹｺｻｼｽ"}},
};

class rewrap_rule : public testing::TestWithParam<rule_case> {};

TEST_P(rewrap_rule, makes_the_lines_of_the_rule) {
    const rule_case &c = GetParam();
    EXPECT_EQ(joined(rewrap_lines(text_charset::utf_8, c.width, c.lines)), joined(c.want))
        << c.what;
}

// Shift-JIS, EUC-JP and ISO-2022-JP text is broken where its UTF-8 form is.
TEST_P(rewrap_rule, every_charset_makes_the_lines_of_utf8) {
    // The expected lines come from folding the UTF-8 form and not from c.want, so a failure here
    // means that a charset departs from UTF-8, whether or not the rule itself holds.
    const rule_case &c = GetParam();
    const std::vector<std::string> want = rewrap_lines(text_charset::utf_8, c.width, c.lines);
    // Conversions between UTF-8 and the charset: `to` makes the input lines, and `back` reads each
    // output line so that it can be compared as UTF-8.
    struct charset_forms {
        text_charset charset;
        std::string (*to)(std::string_view);
        std::string (*back)(std::string_view);
    };
    const charset_forms forms[] = {
        {text_charset::shift_jis, sjis, utf8_of},
        {text_charset::euc_jp, euc_of, utf8_of_euc},
        {text_charset::iso2022_jp, iso2022_of, utf8_of_iso2022},
    };
    for (const charset_forms &f : forms) {
        std::vector<std::string> lines;
        for (const std::string &l : c.lines)
            lines.push_back(f.to(l));
        std::vector<std::string> got;
        for (const std::string &l : rewrap_lines(f.charset, c.width, lines)) {
            // Reading the line again from ASCII mode shows where it ends. A line left in another
            // mode would make the bytes after its line feed read as two-byte characters.
            if (f.charset == text_charset::iso2022_jp) {
                EXPECT_EQ(find_iso2022_edges(l.data(), l.size(), iso2022_mode::ascii).end_mode,
                          iso2022_mode::ascii)
                    << "each line ends in ASCII mode: " << hex_dump(l);
            }
            got.push_back(f.back(l)); // each line read on its own, from ASCII mode
        }
        EXPECT_EQ(joined(got), joined(want)) << c.what << " in " << charset_name(f.charset);
    }
}

INSTANTIATE_TEST_SUITE_P(rules, rewrap_rule, testing::ValuesIn(rule_cases));

// ---- Bytes as they are given ----

struct bytes_case {
    const char *what;
    text_charset charset;
    int width;
    std::vector<std::string> lines;
    std::vector<std::string> want;
};

// All but one of these cases use 8 columns, which makes the breaks easy to count. The eight
// invalid UTF-8 bytes fill the line, so あ starts the next one. In the EUC-JP case the columns are
// 2 for A4 A2, 1 each for 8F, A1 and x, and 2 for A4 A4, making 7; the next character would reach
// 9 and moves down. In the case of the cut lead byte, 6 + 1 = 7 columns are filled and the next
// character would again reach 9.
const bytes_case bytes_cases[] = {
    {"invalid UTF-8 is written as it came, one column a byte",
     text_charset::utf_8,
     8,
     {"\xFF\xFE\x80\x80\xC3\xFF\xE3\x81", "\xE3\x81\x82"},
     {"\xFF\xFE\x80\x80\xC3\xFF\xE3\x81", "\xE3\x81\x82"}},
    {"a Shift-JIS lead byte takes the byte after it, whatever it is",
     text_charset::shift_jis,
     8,
     {"\x82\xA0\x82\xA2\x81\x20\x82\xA4\x82\xA6", "\x82\xA8"},
     {"\x82\xA0\x82\xA2\x81\x20\x82\xA4", "\x82\xA6\x82\xA8"}},
    {"Shift-JIS bytes that begin no character take one column each",
     text_charset::shift_jis,
     8,
     {"\x80\xA0\xFD\xFE", "\x82\xA0\x82\xA2\x82\xA4"},
     {"\x80\xA0\xFD\xFE\x82\xA0\x82\xA2", "\x82\xA4"}},
    {"a Shift-JIS lead byte cut short by the line's end stays",
     text_charset::shift_jis,
     8,
     {"\x82\xA0\x82\xA2\x82\xA4\x82", "\x82\xA6"},
     {"\x82\xA0\x82\xA2\x82\xA4\x82", "\x82\xA6"}},
    {"EUC-JP text cut short keeps its bytes, one column each",
     text_charset::euc_jp,
     8,
     {"\xA4\xA2\x8F\xA1x\xA4\xA4\xA4\xA6", "\xA4\xA8"},
     {"\xA4\xA2\x8F\xA1x\xA4\xA4", "\xA4\xA6\xA4\xA8"}},
    {"ISO-2022-JP: a line broken in JIS X 0208 ends in ASCII and the next begins with "
     "the escape to JIS X 0208",
     text_charset::iso2022_jp,
     8,
     {"\x1B$B$\"$$$&$($*$+\x1B(B", "\x1B$B$-\x1B(B"},
     {"\x1B$B$\"$$$&$(\x1B(B", "\x1B$B$*$+$-\x1B(B"}},
    {"ISO-2022-JP: escape sequences within a line stay as they stand",
     text_charset::iso2022_jp,
     20,
     {"ab\x1B$B$\"\x1B(Bcd\x1B$B$$\x1B(B", "\x1B$B$&\x1B(B"},
     {"ab\x1B$B$\"\x1B(Bcd\x1B$B$$$&\x1B(B"}},
    {"ISO-2022-JP: a line left in JIS X 0208 goes on in it",
     text_charset::iso2022_jp,
     8,
     {"\x1B$B$\"$$$&$($*$+", "$-$/\x1B(B"},
     {"\x1B$B$\"$$$&$(\x1B(B", "\x1B$B$*$+$-$/\x1B(B"}},
};

class rewrap_bytes : public testing::TestWithParam<bytes_case> {};

TEST_P(rewrap_bytes, writes_the_bytes_given) {
    const bytes_case &c = GetParam();
    const std::vector<std::string> got = rewrap_lines(c.charset, c.width, c.lines);
    // Compared as hex, so that a failure shows invalid bytes and escape sequences readably; the
    // slash after each line keeps the breaks in the comparison.
    std::string got_dump;
    std::string want_dump;
    for (const std::string &l : got)
        got_dump += hex_dump(l) + " / ";
    for (const std::string &l : c.want)
        want_dump += hex_dump(l) + " / ";
    EXPECT_EQ(got_dump, want_dump) << c.what;
}

INSTANTIATE_TEST_SUITE_P(bytes, rewrap_bytes, testing::ValuesIn(bytes_cases));

// ---- Paragraphs made from the project's text ----

// A character of a UTF-8 paragraph as the reference below sees it.
struct reference_char {
    // A byte offset into reference_paragraph::text, which lets a run of characters be cut out of
    // the text without joining them again.
    std::size_t offset;
    std::size_t size;
    char32_t code;
    bool blank;
    // Printable ASCII without the space, 0x21 to 0x7E: the characters between which no break is
    // allowed.
    bool ascii;
    bool tab;
    // Not used for a TAB, whose width depends on the column where it stands; advance works that
    // out.
    int columns;
};

// The text the folder breaks: the paragraph's input lines as the writer
// gives them, a space where printable ASCII meets printable ASCII.
struct reference_paragraph {
    std::string text;
    // The leading blanks of the second input line, put before every line made after the first. The
    // indents of later input lines are dropped.
    std::string indent;
    std::vector<reference_char> chars;
    // Has one entry more than chars, since the iterator also reports the end of the text as a
    // break. Entry 0 stays 0, as no line can break before its first character.
    std::vector<char> breaks; // for each character, whether a line may break before it
};

// Takes the number of bytes in the CP932 form as the number of columns: 1 for a, 2 for あ. The
// measure is opened once, on the first call, and its result is checked on every call.
int measured_columns(const std::string &character) {
    static cp932_measure m;
    static const bool opened = measure_open(m);
    EXPECT_TRUE(opened);
    return static_cast<int>(cp932_form(m, character.data(), character.size()).size());
}

// Builds the paragraph in one piece and asks the iterator for all its breaks in a single pass. The
// folder under test gets the same text line by line, so comparing the two shows whether holding
// back and resuming changes any break.
reference_paragraph reference_of(const std::vector<std::string> &lines) {
    reference_paragraph p;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const line_edges e = edges_of(text_charset::utf_8, lines[k], iso2022_mode::ascii);
        const std::size_t skip = k == 0 ? 0 : std::min(e.skip, e.end);
        // Taken from the second line even when it is empty; a deeper indent on the third line has
        // no effect.
        if (k == 1) p.indent = lines[k].substr(0, skip);
        const std::string piece = lines[k].substr(skip, e.end - skip);
        const auto ascii = [](char b) { return b >= '\x21' && b <= '\x7E'; };
        // Lines ending in "that" and starting with "continues" meet as "that continues", while
        // Japanese lines meet without a space. The empty tests come first because back() and
        // front() need a character.
        if (!p.text.empty() && !piece.empty() && ascii(p.text.back()) && ascii(piece.front()))
            p.text += ' ';
        p.text += piece;
    }
    std::vector<UChar> utf16;
    // Maps each UTF-16 unit to its character, because the iterator counts in units. A character
    // beyond U+FFFF takes two units, and both lead to the same index.
    std::vector<std::size_t> char_at;
    for (const std::string &c : utf8_characters(p.text)) {
        reference_char r{};
        r.offset = p.chars.empty() ? 0 : p.chars.back().offset + p.chars.back().size;
        r.size = c.size();
        const std::u32string code = [&] {
            std::u32string out;
            const std::string wide = convert("UTF-32LE", "UTF-8", c);
            // Puts each code point together from its low three bytes; the fourth is zero for every
            // code point up to U+10FFFF. For あ the bytes 42 30 00 give 0x3042.
            for (std::size_t k = 0; k + 3 < wide.size(); k += 4)
                out += static_cast<char32_t>(static_cast<unsigned char>(wide[k]) |
                                             static_cast<unsigned char>(wide[k + 1]) << 8 |
                                             static_cast<unsigned char>(wide[k + 2]) << 16);
            return out;
        }();
        r.code = code.at(0);
        r.blank = c == " " || c == "\t" || c == "\xE3\x80\x80";
        r.tab = c == "\t";
        r.ascii = c.size() == 1 && c[0] >= '\x21' && c[0] <= '\x7E';
        r.columns = measured_columns(c);
        UChar units[2];
        std::size_t n = 0;
        U16_APPEND_UNSAFE(units, n, static_cast<UChar32>(r.code));
        for (std::size_t k = 0; k < n; ++k) {
            utf16.push_back(units[k]);
            char_at.push_back(p.chars.size());
        }
        p.chars.push_back(r);
    }
    // The iterator's last break lies at the end of the text, one past the last unit. This entry
    // maps it to chars.size() and keeps the lookup in range.
    char_at.push_back(p.chars.size());
    p.breaks.assign(p.chars.size() + 1, 0);
    UErrorCode status = U_ZERO_ERROR;
    // The strict setting is what keeps small kana and ー from beginning a line. The iterator reads
    // utf16 in place, so the vector must stay unchanged until ubrk_close.
    UBreakIterator *bi = ubrk_open(UBRK_LINE, "ja@lb=strict", utf16.data(),
                                   static_cast<std::int32_t>(utf16.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status));
    ubrk_first(bi);
    for (std::int32_t at = ubrk_next(bi); at != UBRK_DONE; at = ubrk_next(bi)) {
        const std::size_t k = char_at[static_cast<std::size_t>(at)];
        // The iterator may allow breaks inside a URL, such as after a slash. Dropping each break
        // between two printable ASCII characters keeps such a run whole. The range tests guard k -
        // 1 at the start and chars[k] at the end of the text.
        const bool in_ascii_run =
            k > 0 && k < p.chars.size() && p.chars[k - 1].ascii && p.chars[k].ascii;
        p.breaks[k] = in_ascii_run ? 0 : 1;
    }
    ubrk_close(bi);
    return p;
}

// A TAB moves to the next multiple of 8 and always by at least one column: from 0 to 8, from 7 to
// 8, from 8 to 16.
std::int64_t advance(const reference_char &c, std::int64_t column) {
    return column + (c.tab ? 8 - column % 8 : c.columns);
}

// The whole paragraph broken at once, by the same rules: greedy first fit
// over the iterator's breaks of the whole text.
std::vector<std::string> reference_lines(const std::vector<std::string> &lines,
                                         const reference_paragraph &p, int width) {
    // Such a paragraph is not folded, even when it is wider than the width. Its trailing blanks
    // are already gone, since reference_of cuts them.
    if (lines.size() == 1) return {p.text}; // no join touched it
    std::int64_t indent_columns = 0;
    for (const std::string &c : utf8_characters(p.indent))
        indent_columns += c == "\t" ? 8 - indent_columns % 8 : measured_columns(c);
    std::vector<std::string> out;
    std::size_t start = 0;
    bool first = true;
    const std::size_t n = p.chars.size();
    // Writes the characters from start up to end, less the blanks before end. The first line is
    // taken from byte 0 and has its own indent in the text; later lines get the hanging indent.
    // After the first line this needs start < n, which holds because it is called only when the
    // line has content.
    auto write = [&](std::size_t end) {
        std::size_t last = end;
        while (last > start && p.chars[last - 1].blank)
            --last;
        const std::size_t from = first ? 0 : p.chars[start].offset;
        const std::size_t to =
            last > start ? p.chars[last - 1].offset + p.chars[last - 1].size : from;
        out.push_back((first ? "" : p.indent) + p.text.substr(from, to - from));
    };
    // Each round makes one line. With half-width katakana at 8 columns, every break up to the one
    // before the ninth character is reached with trimmed at most 8, so end becomes 8. At the next
    // break trimmed is 9, the scan stops, and the first eight characters are written.
    for (;;) {
        std::int64_t column = first ? 0 : indent_columns;
        std::int64_t trimmed = column;
        bool content = false;
        // n + 1 stands for no fitting break found yet; it cannot be mistaken for a real position,
        // as those end at n.
        std::size_t end = n + 1;
        std::size_t k = start;
        for (; k < n; ++k) {
            // A break counts only once the line holds something other than blanks, so an indent
            // cannot become a line of its own. The test k > start also makes sure that each round
            // moves forward.
            if (k > start && p.breaks[k] && content) {
                // Measured by trimmed and not by column, because blanks before a break are not
                // written. A line may thus fill the width exactly and have a space after it.
                if (trimmed > width) break;
                end = k;
            }
            column = advance(p.chars[k], column);
            if (!p.chars[k].blank) {
                trimmed = column;
                content = true;
            }
        }
        // The rest fits, or it is only blanks. Blanks left after a written line are dropped, but a
        // first line is written even when empty. If the rest is too wide, the code below breaks it
        // at the last fitting place.
        if (k == n && (!content || trimmed <= width)) {
            if (content || first) write(n);
            return out;
        }
        // A word such as internationalization, 20 columns at a width of 10, has no fitting break
        // before its end. k then stands at the first break after it, or at n, and the word is
        // written whole.
        if (end == n + 1) end = k; // the first break: a unit wider than the line
        write(end);
        first = false;
        start = end;
        // Blanks at a break belong to neither line: write cuts them from the end of one, and this
        // step keeps them from the start of the next.
        while (start < n && p.chars[start].blank)
            ++start;
    }
}

// Paragraphs of sample text hard-wrapped at random widths, with English
// words, URLs, TABs and indents among them.
std::vector<std::vector<std::string>> generated_paragraphs(unsigned seed, std::size_t count) {
    // A fixed seed gives the same choices in each run, as mt19937's sequence is set by the
    // standard and pick uses a plain remainder and not a library distribution.
    static const std::vector<std::string> samples = sample_lines();
    std::mt19937 rng(seed);
    auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    static const char *const words[] = {
        "ICU",
        "tavrel",
        "Shift_JIS",
        "internationalization",
        "http://example.com/path/to/a/page.html",
        "2024-05-01",
        "3.14",
        "(see",
        "above)",
        "e-mail",
        "\xE2\x80\x9C"
        "quoted"
        "\xE2\x80\x9D",
        "\t",
        // Thai, which the iterator breaks by a dictionary, and characters
        // beyond U+FFFF.
        "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"
        "\xE0\xB9\x80\xE0\xB8\x9B\xE0\xB9\x87\xE0\xB8\x99\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0"
        "\xB8\xB2",
        "\xF0\x9F\x8E\x89\xF0\xA0\x80\x8B",
    };
    std::vector<std::vector<std::string>> out;
    while (out.size() < count) {
        std::vector<std::string> chars;
        for (std::size_t k = 0, lines = 1 + pick(4); k < lines; ++k) {
            const std::vector<std::string> line = utf8_characters(samples[pick(samples.size())]);
            for (const std::string &c : line) {
                chars.push_back(c);
                // About one character in 40 is followed by a word between spaces. The word is
                // pushed as one element, so the wrapping below can end a line after it but not
                // inside it.
                if (pick(40) == 0) {
                    chars.push_back(" ");
                    chars.push_back(words[pick(std::size(words))]);
                    chars.push_back(" ");
                }
            }
        }
        std::vector<std::string> lines;
        // Between 10 and 39. Each element ends its line with a chance of 1 in wrap, so line
        // lengths vary widely around that mean, and some paragraphs get one line only.
        const std::size_t wrap = 10 + pick(30);
        // Half of the paragraphs start with no indent, a third with an ideographic space and a
        // sixth with two spaces. The indent of the other lines is drawn separately, so it may be
        // deeper or shallower than the first.
        std::string first_indent = pick(3) == 0 ? "\xE3\x80\x80" : pick(4) == 0 ? "  " : "";
        const std::string indent = pick(3) == 0 ? "   " : pick(5) == 0 ? "\t" : "";
        std::string line = first_indent;
        for (const std::string &c : chars) {
            line += c;
            if (pick(wrap) == 0) {
                lines.push_back(line);
                line = indent;
            }
        }
        // If the last element ended a line, this one holds only the indent or nothing at all,
        // which tests a paragraph that ends in a blank line.
        lines.push_back(line);
        out.push_back(lines);
    }
    return out;
}

// The width is part of the seed, so each of the five widths gets 150 paragraphs of its own.
TEST(rewrap_paragraphs, fold_as_the_whole_paragraph_broken_at_once) {
    for (const int width : {8, 13, 20, 40, 72}) {
        for (const std::vector<std::string> &lines :
             generated_paragraphs(7u + static_cast<unsigned>(width), 150)) {
            const std::vector<std::string> want =
                reference_lines(lines, reference_of(lines), width);
            ASSERT_EQ(joined(rewrap_lines(text_charset::utf_8, width, lines)), joined(want))
                << "width " << width << ", input:\n"
                << joined(lines);
        }
    }
}

// Thai, which the iterator divides by a dictionary, in long runs: the
// folding reads on from breaks inside them, as from any other.
TEST(rewrap_paragraphs, fold_runs_broken_by_a_dictionary_as_broken_at_once) {
    // The last sentence is Japanese, so that dictionary runs also meet text that breaks by the
    // ordinary rules.
    const std::vector<std::string> sentences = {
        "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22\u0e40\u0e1b\u0e47\u0e19\u0e20\u0e32\u0e29"
        "\u0e32\u0e17\u0e35\u0e48\u0e43\u0e0a\u0e49\u0e43\u0e19\u0e1b\u0e23\u0e30\u0e40\u0e17"
        "\u0e28\u0e44\u0e17\u0e22",
        "\u0e01\u0e32\u0e23\u0e40\u0e14\u0e34\u0e19\u0e17\u0e32\u0e07\u0e44\u0e1b\u0e15\u0e48"
        "\u0e32\u0e07\u0e1b\u0e23\u0e30\u0e40\u0e17\u0e28\u0e15\u0e49\u0e2d\u0e07\u0e43\u0e0a"
        "\u0e49\u0e2b\u0e19\u0e31\u0e07\u0e2a\u0e37\u0e2d\u0e40\u0e14\u0e34\u0e19\u0e17\u0e32"
        "\u0e07",
        "\u0e21\u0e2b\u0e32\u0e27\u0e34\u0e17\u0e22\u0e32\u0e25\u0e31\u0e22\u0e40\u0e0a\u0e35"
        "\u0e22\u0e07\u0e43\u0e2b\u0e21\u0e48",
        "\u30bf\u30a4\u8a9e\u306e\u6587\u3002",
    };
    std::mt19937 rng(29);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> chars;
        for (int k = 0, n = 2 + static_cast<int>(rng() % 6); k < n; ++k) {
            for (const std::string &c : utf8_characters(sentences[rng() % sentences.size()]))
                chars.push_back(c);
            if (rng() % 3 == 0) chars.push_back(" ");
        }
        // Starts with one empty line so that back() is valid. A break drawn after the last
        // character leaves an empty line at the end.
        std::vector<std::string> lines(1);
        for (const std::string &c : chars) {
            lines.back() += c;
            if (rng() % 17 == 0) lines.emplace_back();
        }
        for (const int width : {8, 12, 20}) {
            const std::vector<std::string> want =
                reference_lines(lines, reference_of(lines), width);
            ASSERT_EQ(joined(rewrap_lines(text_charset::utf_8, width, lines)), joined(want))
                << "width " << width << ", input:\n"
                << joined(lines);
        }
    }
}

// The bytes of UTF-8 text less its blanks. The ideographic space's bytes
// E3 80 80 are that character wherever they stand: E3 is never a
// continuation byte.
std::string non_blank_utf8(const std::string &text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == ' ' || text[at] == '\t') continue;
        if (text.compare(at, 3, "\xE3\x80\x80") == 0) {
            // With the loop's own step this passes the three bytes of the ideographic space.
            at += 2;
            continue;
        }
        out += text[at];
    }
    return out;
}

TEST(rewrap_paragraphs, write_every_byte_that_is_no_blank_in_order) {
    std::mt19937 rng(11);
    // Taken by value because bytes are inserted into the lines. The place is any byte position, so
    // an insertion may also split a character.
    for (std::vector<std::string> lines : generated_paragraphs(3, 200)) {
        // Invalid bytes among the text: bytes that begin no character, and
        // lead bytes without the bytes they need.
        for (std::string &l : lines)
            if (rng() % 3 == 0) l.insert(rng() % (l.size() + 1), rng() % 2 == 0 ? "\xFF" : "\xC3");
        // The input lines are run together without separators. Blanks are taken out of both sides
        // later, so dropped indents, repeated hanging indents and spaces added at joins do not
        // count as differences.
        std::string given;
        for (const std::string &l : lines)
            given += l;
        for (const int width : {8, 30}) {
            std::string written;
            for (const std::string &l : rewrap_lines(text_charset::utf_8, width, lines))
                written += l;
            ASSERT_EQ(hex_dump(non_blank_utf8(written)), hex_dump(non_blank_utf8(given)))
                << joined(lines);
        }
    }
}

TEST(rewrap_paragraphs, no_line_is_wider_than_the_width_unless_it_is_one_unit) {
    for (const int width : {8, 20, 40}) {
        for (const std::vector<std::string> &lines :
             generated_paragraphs(5u + static_cast<unsigned>(width), 150)) {
            // A single line is written as it stands, whatever its width, so the rule does not
            // apply to it.
            if (lines.size() < 2) continue;
            const reference_paragraph p = reference_of(lines);
            std::size_t at = 0; // the character the next line's text begins with
            bool first = true;
            for (const std::string &l : rewrap_lines(text_charset::utf_8, width, lines)) {
                // Takes off the hanging indent, which is added by the folding and is not part of
                // p.text at this place.
                const std::string text = first ? l : l.substr(p.indent.size());
                if (!first)
                    while (at < p.chars.size() && p.chars[at].blank)
                        ++at;
                ASSERT_EQ(p.text.compare(p.chars[at].offset, text.size(), text), 0)
                    << "each line is the paragraph's text, in order: " << l;
                const std::size_t from = at;
                // The indent is measured as one string, three spaces giving 3 columns. An indent
                // of a single TAB is set to 8 below, as its width comes from its position.
                std::int64_t column = first ? 0 : measured_columns(p.indent);
                if (!first && p.indent == "\t") column = 8;
                bool inner_break = false;
                bool content = false;
                for (std::size_t end = p.chars[at].offset + text.size();
                     at < p.chars.size() && p.chars[at].offset < end; ++at) {
                    // A break at the line's first character or before any content is no place
                    // where the line could have been divided, so it does not count.
                    if (at > from && content && p.breaks[at]) inner_break = true;
                    content = content || !p.chars[at].blank;
                    column = advance(p.chars[at], column);
                }
                if (column > width) {
                    EXPECT_FALSE(inner_break)
                        << "a line wider than " << width << " columns can be broken: " << l;
                }
                first = false;
            }
        }
    }
}

// Each output line is converted back by itself, so a line cut inside a two-byte character would
// not give the UTF-8 text.
TEST(rewrap_paragraphs, every_charset_folds_as_utf8) {
    for (const std::vector<std::string> &lines : generated_paragraphs(17, 150)) {
        const std::vector<std::string> want = rewrap_lines(text_charset::utf_8, 20, lines);
        std::vector<std::string> sjis_lines;
        std::vector<std::string> euc_lines;
        try {
            for (const std::string &l : lines) {
                sjis_lines.push_back(sjis(l));
                euc_lines.push_back(euc_of(l));
            }
        } catch (const std::runtime_error &) {
            continue; // a character that the charsets lack
        }
        std::vector<std::string> got;
        for (const std::string &l : rewrap_lines(text_charset::shift_jis, 20, sjis_lines))
            got.push_back(utf8_of(l));
        EXPECT_EQ(joined(got), joined(want)) << "Shift-JIS";
        got.clear();
        for (const std::string &l : rewrap_lines(text_charset::euc_jp, 20, euc_lines))
            got.push_back(utf8_of_euc(l));
        EXPECT_EQ(joined(got), joined(want)) << "EUC-JP";
    }
}

// Every line a run of JIS X 0208 text broken by ASCII, which ISO-2022-JP
// writes with escape sequences in the middle of lines.
TEST(rewrap_paragraphs, iso2022_folds_as_utf8) {
    // Counts the paragraphs that could be converted. Without the check at the end, the test would
    // also pass if every paragraph were skipped.
    std::size_t tried = 0;
    for (const std::vector<std::string> &lines : generated_paragraphs(19, 200)) {
        std::vector<std::string> iso_lines;
        try {
            for (const std::string &l : lines)
                iso_lines.push_back(iso2022_of(l));
        } catch (const std::runtime_error &) {
            continue;
        }
        ++tried;
        const std::vector<std::string> want = rewrap_lines(text_charset::utf_8, 20, lines);
        std::vector<std::string> got;
        for (const std::string &l : rewrap_lines(text_charset::iso2022_jp, 20, iso_lines))
            got.push_back(utf8_of_iso2022(l));
        EXPECT_EQ(joined(got), joined(want));
    }
    EXPECT_GT(tried, 50u);
}

// ---- The state ----

// A folding taken up again from a copy of its state, with tools of its own,
// goes on as the one it was copied from; states after the same lines are
// equal, and after other lines are not.
TEST(rewrap_state_record, copies_go_on_alike_and_compare) {
    // A second set of tools, since tools() hands out one shared object. Going on with it shows
    // that the state carries everything the folding needs.
    rewrap_tools other;
    ASSERT_EQ(rewrap_open(other, 20), rewrap_open_result::done);
    for (const std::vector<std::string> &lines : generated_paragraphs(23, 60)) {
        if (lines.size() < 3) continue;
        rewrap_tools &t = tools(20);
        rewrap_state s;
        std::vector<std::string> out;
        const rewrap_sink sink{collect, &out};
        const line_edges first = edges_of(text_charset::utf_8, lines[0], iso2022_mode::ascii);
        rewrap_begin(s, t, text_charset::utf_8, lines[0].data(), first.end);
        for (std::size_t k = 1; k < lines.size(); ++k) {
            // A copy taken here and run on its own.
            rewrap_state copy = s;
            ASSERT_TRUE(copy == s);
            // Starts with the lines already written, so that at the end the complete output of
            // both foldings can be compared.
            std::vector<std::string> copy_out = out;
            const rewrap_sink copy_sink{collect, &copy_out};
            for (std::size_t j = k; j < lines.size(); ++j) {
                const line_edges e = edges_of(text_charset::utf_8, lines[j], iso2022_mode::ascii);
                ASSERT_TRUE(rewrap_join(copy, other, copy_sink, lines[j].data(),
                                        std::min(e.skip, e.end), e.end));
            }
            ASSERT_TRUE(rewrap_end(copy, other, copy_sink));

            const line_edges e = edges_of(text_charset::utf_8, lines[k], iso2022_mode::ascii);
            rewrap_state before = s;
            ASSERT_TRUE(rewrap_join(s, t, sink, lines[k].data(), std::min(e.skip, e.end), e.end));
            // A line of blanks alone gives the folding no text, so no change is required of the
            // state then.
            if (e.end > e.skip) {
                EXPECT_FALSE(before == s) << "a state that took a line changes";
            }

            std::vector<std::string> rest = out;
            // The rest is folded on a copy because rewrap_end closes the state it is given, and s
            // must still take the next line.
            rewrap_state finish = s;
            const rewrap_sink rest_sink{collect, &rest};
            for (std::size_t j = k + 1; j < lines.size(); ++j) {
                const line_edges f = edges_of(text_charset::utf_8, lines[j], iso2022_mode::ascii);
                ASSERT_TRUE(rewrap_join(finish, t, rest_sink, lines[j].data(),
                                        std::min(f.skip, f.end), f.end));
            }
            ASSERT_TRUE(rewrap_end(finish, t, rest_sink));
            EXPECT_EQ(joined(copy_out), joined(rest));
        }
        ASSERT_TRUE(rewrap_end(s, t, sink));
        EXPECT_TRUE(s == rewrap_state{}) << "a closed state is a fresh one";
    }
}

// The text held is the line being filled and what the iterator still
// needs after it, however long the paragraph.
TEST(rewrap_state_record, holds_a_bounded_text) {
    const std::vector<std::string> samples = sample_lines();
    for (const int width : {8, 40, 200}) {
        rewrap_tools &t = tools(width);
        rewrap_state s;
        std::size_t written = 0;
        // Counts the bytes and keeps none of them, so the output of a long paragraph takes no
        // memory here.
        const rewrap_sink sink{[](void *context, const char *, std::size_t size) {
                                   *static_cast<std::size_t *>(context) += size;
                               },
                               &written};
        // Begins with an empty line, so that every sample goes through rewrap_join, after which
        // the size held is measured.
        rewrap_begin(s, t, text_charset::utf_8, "", 0);
        std::size_t given = 0;
        std::size_t most_held = 0;
        std::size_t longest_line = 0;
        for (int round = 0; round < 40; ++round) {
            for (const std::string &l : samples) {
                const line_edges e = edges_of(text_charset::utf_8, l, iso2022_mode::ascii);
                ASSERT_TRUE(rewrap_join(s, t, sink, l.data(), std::min(e.skip, e.end), e.end));
                given += l.size();
                longest_line = std::max(longest_line, l.size());
                most_held = std::max(most_held, s.bytes.size());
            }
        }
        ASSERT_TRUE(rewrap_end(s, t, sink));
        // Makes sure that the paragraph is long enough for the bound to mean something: text that
        // piled up would come near the size given.
        EXPECT_GT(given, 200 * most_held);
        // A line of the width in three-byte characters, the line given
        // last, and some characters the iterator reads ahead.
        EXPECT_LE(most_held, 3 * static_cast<std::size_t>(width) + longest_line + 64)
            << "width " << width;
    }
}

// Two foldings of one paragraph, one begun at its first line and one at a
// later line (as a worker of the pipeline may begin a block), come to equal
// states once they break at the same place; then they stay equal and write
// the same lines.
TEST(rewrap_state_record, foldings_begun_apart_come_to_equal_states) {
    std::size_t met = 0;
    std::size_t tried = 0;
    for (const std::vector<std::string> &lines : generated_paragraphs(31, 300)) {
        // The late folding starts at the third line, so a short paragraph would leave the two
        // little text in which to meet.
        if (lines.size() < 8) continue;
        ++tried;
        rewrap_tools &t = tools(30);
        rewrap_tools other;
        ASSERT_EQ(rewrap_open(other, 30), rewrap_open_result::done);
        rewrap_state whole;
        rewrap_state late;
        std::vector<std::string> whole_out;
        std::vector<std::string> late_out;
        const rewrap_sink whole_sink{collect, &whole_out};
        const rewrap_sink late_sink{collect, &late_out};
        bool equal = false;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const line_edges e = edges_of(text_charset::utf_8, lines[k], iso2022_mode::ascii);
            const std::size_t skip = std::min(e.skip, e.end);
            if (k == 0) {
                rewrap_begin(whole, t, text_charset::utf_8, lines[k].data(), e.end);
            } else {
                ASSERT_TRUE(rewrap_join(whole, t, whole_sink, lines[k].data(), skip, e.end));
            }
            if (k == 2) {
                // The leading blanks are cut off here because the whole folding joins this line
                // without them. Given with its indent, the late text would differ from the start.
                rewrap_begin(late, other, text_charset::utf_8, lines[k].data() + skip,
                             e.end - skip);
            } else if (k > 2) {
                ASSERT_TRUE(rewrap_join(late, other, late_sink, lines[k].data(), skip, e.end));
            }
            // Tested before equal is updated, so it applies only to lines that follow the one
            // where the states first met.
            if (k > 2 && equal) {
                EXPECT_TRUE(whole == late) << "equal states stay equal";
            }
            equal = equal || (k > 2 && whole == late);
        }
        if (equal) {
            ++met;
            // The lines written so far differ, as the foldings began apart. Only what rewrap_end
            // writes from the two equal states is compared.
            whole_out.clear();
            late_out.clear();
            ASSERT_TRUE(rewrap_end(whole, t, whole_sink));
            ASSERT_TRUE(rewrap_end(late, other, late_sink));
            EXPECT_EQ(joined(whole_out), joined(late_out));
        }
    }
    // Japanese text may break before nearly every character, so foldings
    // begun apart keep breaking apart until a word or a line-breaking rule
    // moves one of them: they meet in some paragraphs only. (A pipeline
    // worker gets the state right by folding from the paragraph's start.)
    EXPECT_GT(met, 0u) << "of " << tried;
}

} // namespace
} // namespace tavrel::test
