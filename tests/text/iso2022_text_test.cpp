// ISO-2022-JP text for the engine: the escape sequences, the CP932 form of
// a line from the mode it begins in, the blank runs, and the writes with
// the escape sequences the output needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/euc_text.h"
#include "text/iso2022_text.h"
#include "text_support.h"

namespace tavrel::test {
namespace {

using mode = iso2022_mode;

// The length is given, so exactly two bytes are taken whether or not a NUL follows them.
const std::string invalid(invalid_stand_in, 2);
const std::string to_ascii = "\x1B(B";
const std::string to_roman = "\x1B(J";
const std::string to_kana = "\x1B(I";
const std::string to_1978 = "\x1B$@";
const std::string to_x0208 = "\x1B$B";
const std::string to_x0212 = "\x1B$(D";

// The mode is both input and output: the caller sets m to the mode the text begins in, and the
// call leaves in it the mode the text ends in. Pointer and size are passed instead of a C string,
// so a NUL byte in the text does not cut it.
std::string form(const std::string &text, mode &m) {
    return std::string(iso2022_cp932_form(test_jis_forms(), text.data(), text.size(), m));
}

// A line read from the mode it begins in: its form and the mode it leaves.
struct form_case {
    const char *label;
    mode start;
    std::string text;
    std::string cp932;
    mode end;
};

// The check of the mode must come after the call to form, since that call moves m from the start
// mode to the one the line leaves. The copy in m keeps the case itself unchanged.
void expect_forms(const std::vector<form_case> &cases) {
    for (const form_case &c : cases) {
        SCOPED_TRACE(c.label);
        mode m = c.start;
        expect_bytes("form", c.cp932, form(c.text, m));
        EXPECT_EQ(m, c.end);
    }
}

// A size of 0 means that no escape was found at the offset. The mode in those rows is only a
// filler, because it is compared for a nonzero size alone.
TEST(iso2022_text, EscapeSequences) {
    struct escape_case {
        std::string bytes;
        std::size_t size;
        mode switched;
    };
    const std::vector<escape_case> cases = {
        {to_ascii, 3, mode::ascii},
        {to_roman, 3, mode::roman},
        {to_kana, 3, mode::kana},
        {to_1978, 3, mode::x0208_1978},
        {to_x0208, 3, mode::x0208},
        {to_x0212, 4, mode::x0212},
        {to_x0208 + "0!", 3, mode::x0208},
        // None that is read: other sets, cut sequences, an ESC alone.
        {"\x1B(X", 0, mode::ascii},
        {"\x1B$(C", 0, mode::ascii},
        {"\x1B$A", 0, mode::ascii},
        {"\x1B$(", 0, mode::ascii},
        {"\x1B$", 0, mode::ascii},
        {"\x1B", 0, mode::ascii},
        {"(B", 0, mode::ascii},
    };
    for (const escape_case &c : cases) {
        SCOPED_TRACE(hex_dump(c.bytes));
        const iso2022_escape_at e = find_escape(c.bytes.data(), c.bytes.size(), 0);
        EXPECT_EQ(e.size, c.size);
        if (c.size != 0) {
            EXPECT_EQ(e.mode, c.switched);
            // The way back is checked too: the escape written for the mode found must be the very
            // bytes read. For ESC $ B 0 ! only the first 3 of 5 bytes count, as the two after them
            // are text.
            EXPECT_EQ(iso2022_escape(e.mode), c.bytes.substr(0, c.size));
        }
    }
}

// The form of a line from the mode it begins in, and the mode it leaves.
TEST(iso2022_text, FormsFromTheModeALineBeginsIn) {
    // In the cases the kanji stand as their JIS codes in ASCII letters: "4A" is 0x34 0x41, the
    // first character, and ";z" is 0x3B 0x7A, the second. The same letters in ASCII mode would be
    // plain text, so the mode decides the result.
    const std::string kanji = sjis("漢字");
    // Escapes add nothing to the form, they only move the mode. One-byte katakana gain the high
    // bit: "1_" is 0x31 0x5F and becomes 0xB1 0xDF. The NUL case needs its explicit length of 2,
    // because a string made from the bare literal would be empty.
    const std::vector<form_case> cases = {
        {"empty", mode::ascii, "", "", mode::ascii},
        {"an empty line keeps the mode", mode::x0208, "", "", mode::x0208},
        {"one-byte text", mode::ascii, "abc 123", "abc 123", mode::ascii},
        {"kanji and back", mode::ascii, to_x0208 + "4A;z" + to_ascii + "a", kanji + "a",
         mode::ascii},
        {"a line that leaves JIS X 0208 on", mode::ascii, "a" + to_x0208 + "4A;z", "a" + kanji,
         mode::x0208},
        {"a line that begins in JIS X 0208", mode::x0208, "4A;z" + to_ascii, kanji, mode::ascii},
        {"JIS C 6226-1978 is read as JIS X 0208", mode::ascii, to_1978 + "4A;z", kanji,
         mode::x0208_1978},
        {"the ideographic space", mode::x0208, "!!", "\x81\x40", mode::x0208},
        {"the join mark", mode::x0208, iso2022_join_mark, "\x81\x5D", mode::x0208},
        {"space and TAB in a two-byte mode", mode::x0208, "4A 4A\t",
         sjis("漢") + " " + sjis("漢") + "\t", mode::x0208},
        {"one-byte katakana", mode::ascii, to_kana + "1_" + to_ascii, "\xB1\xDF", mode::ascii},
        {"the Roman set", mode::roman, "a\\~", "a\\~", mode::roman},
        {"JIS X 0212", mode::ascii, to_x0212 + "\"7" + to_ascii, "\x81\x60", mode::ascii},
        {"NEC row 13", mode::x0208, "-!", "\x87\x40", mode::x0208},
        {"escapes one after another", mode::ascii, to_x0208 + to_kana + to_ascii + "a", "a",
         mode::ascii},
        {"a NUL byte and controls in every mode", mode::x0208, std::string("\0\x01", 2),
         std::string("\0\x01", 2), mode::x0208},
    };
    expect_forms(cases);
}

TEST(iso2022_text, InvalidSequencesBecomeInvalidText) {
    expect_forms({
        {"eight-bit bytes", mode::ascii, "a\x80\xFF", "a" + invalid + invalid, mode::ascii},
        {"eight-bit bytes in a two-byte mode", mode::x0208, "\xB0\xA1", invalid + invalid,
         mode::x0208},
        {"an escape of another set keeps the mode", mode::ascii, "\x1B$Ab", invalid + "$Ab",
         mode::ascii},
        {"an ESC alone", mode::ascii, "\x1B", invalid, mode::ascii},
        {"a cut escape", mode::ascii, "a\x1B$", "a" + invalid + "$", mode::ascii},
        {"half a character at the end", mode::x0208, "4A4", sjis("漢") + invalid, mode::x0208},
        {"half a character before a space", mode::x0208, "4 ", invalid + " ", mode::x0208},
        {"half a character before an escape", mode::x0208, "4" + to_ascii + "a", invalid + "a",
         mode::ascii},
        {"a byte past the katakana", mode::kana, "1`", "\xB1" + invalid, mode::kana},
        {"a code the converter does not know", mode::x0208, ")!", invalid, mode::x0208},
    });
}

// Every code of the two-byte sets and of the katakana is measured as the
// converter of the charset proper reads it, as far as that converter knows
// the code (it knows neither the NEC rows nor the IBM extensions), and as
// the same code in EUC-JP.
TEST(iso2022_text, EveryCodeIsMeasuredAsTheConvertersReadIt) {
    jis_forms &f = test_jis_forms();
    std::size_t compared = 0;
    // Compares one code in two ways and returns false at the first mismatch, so that the loops
    // stop instead of reporting thousands of codes. The EUC-JP comparison comes first and holds
    // for every code, also for those the other converter refuses.
    auto check = [&](const std::string &escape, mode m, const std::string &code,
                     const std::string &euc) {
        // form changes the mode it is given, so it gets a copy, and m stays the mode of the set.
        mode left = m;
        const std::string measured = form(code, left);
        const std::string euc_form(euc_cp932_form(f, euc.data(), euc.size()));
        if (measured != euc_form) {
            ADD_FAILURE() << hex_dump(code) << ": " << hex_dump(measured) << " as EUC-JP "
                          << hex_dump(euc_form);
            return false;
        }
        std::string cp932;
        try {
            // The converter gets a complete text: the escape that selects the set, the code, and
            // the return to ASCII. The exception may come from either step, the decoding or the
            // encoding to CP932.
            cp932 = sjis(utf8_of_iso2022(escape + code + to_ascii));
        } catch (const std::runtime_error &) {
            return true; // no character to that converter, or none of CP932
        }
        // Reached only when both conversions succeeded, so skipped codes are not counted as
        // compared.
        ++compared;
        if (measured == cp932) return true;
        ADD_FAILURE() << hex_dump(code) << ": " << hex_dump(measured) << ", converted "
                      << hex_dump(cp932);
        return false;
    };
    // Both bytes run over the 94 values 0x21 to 0x7E, which gives 8836 codes for each two-byte
    // set, unassigned ones included.
    for (int row = 0x21; row <= 0x7E; ++row) {
        for (int cell = 0x21; cell <= 0x7E; ++cell) {
            // The braces make a string of two characters; with parentheses the row would be taken
            // as a repeat count.
            const std::string code{static_cast<char>(row), static_cast<char>(cell)};
            // EUC-JP carries the same code with the high bit set in both bytes: 0x34 0x41 becomes
            // 0xB4 0xC1. JIS X 0212 has the prefix 0x8F before the pair, and the katakana below
            // have 0x8E before their single byte.
            const std::string gr{static_cast<char>(row | 0x80), static_cast<char>(cell | 0x80)};
            if (!check(to_x0208, mode::x0208, code, gr)) return;
            if (!check(to_x0212, mode::x0212, code, "\x8F" + gr)) return;
        }
    }
    for (int b = 0x21; b <= 0x5F; ++b)
        if (!check(to_kana, mode::kana, std::string(1, static_cast<char>(b)),
                   "\x8E" + std::string(1, static_cast<char>(b | 0x80))))
            return;
    // Guards against an empty success: if the converter threw for nearly every code, each check
    // would still return true. The bound is 6942, and the count must exceed it.
    EXPECT_GT(compared, 6879U + 63U); // all of JIS X 0208, the katakana, some of JIS X 0212
}

TEST(iso2022_text, BlankRunsAndTheModesAtTheirEdges) {
    struct edge_case {
        const char *label;
        mode start;
        std::string text;
        // The rows leave out start_mode, which is compared with the start of the case instead.
        iso2022_edges edges; // leading, leading_mode, kept, end_mode, first/last ascii
    };
    // Both leading and kept are offsets from the start of the text, so kept is where the kept part
    // ends, not its length: "  ab " gives 2 and 4. Escapes at the edges count as blank, but still
    // move the mode. In the case of only blanks and escapes, 1 + 3 + 2 + 1 + 3 bytes make leading
    // 10, and kept is 0. end_mode belongs to the end of the whole text, past kept.
    const std::vector<edge_case> cases = {
        {"empty", mode::ascii, "", {0, mode::ascii, 0, mode::ascii, false, false}},
        {"one-byte text", mode::ascii, "  ab ", {2, mode::ascii, 4, mode::ascii, true, true}},
        {"escapes before and after",
         mode::ascii,
         to_x0208 + "4A" + to_ascii,
         {3, mode::x0208, 5, mode::ascii, false, false}},
        {"an ideographic space and an escape before the text",
         mode::x0208,
         "!!" + to_ascii + "ab",
         {5, mode::ascii, 7, mode::ascii, true, true}},
        {"trailing ideographic spaces and escapes",
         mode::ascii,
         "a" + to_x0208 + "4A!!" + to_ascii + " ",
         {0, mode::ascii, 6, mode::ascii, true, false}},
        {"only blanks and escapes",
         mode::ascii,
         " " + to_x0208 + "!! " + to_ascii,
         {10, mode::ascii, 0, mode::ascii, false, false}},
        {"0x21 0x21 is no blank in JIS X 0212",
         mode::x0212,
         "!!",
         {0, mode::x0212, 2, mode::x0212, false, false}},
        {"Roman letters are ASCII", mode::roman, "a", {0, mode::roman, 1, mode::roman, true, true}},
        {"katakana are not", mode::kana, "1", {0, mode::kana, 1, mode::kana, false, false}},
        {"the bytes of a kanji are not",
         mode::x0208,
         "4A",
         {0, mode::x0208, 2, mode::x0208, false, false}},
        {"invalid text is a character",
         mode::ascii,
         " \x80 ",
         {1, mode::ascii, 2, mode::ascii, false, false}},
    };
    for (const edge_case &c : cases) {
        SCOPED_TRACE(c.label);
        const iso2022_edges e = find_iso2022_edges(c.text.data(), c.text.size(), c.start);
        EXPECT_EQ(e.leading, c.edges.leading);
        EXPECT_EQ(e.leading_mode, c.edges.leading_mode);
        EXPECT_EQ(e.kept, c.edges.kept);
        EXPECT_EQ(e.end_mode, c.edges.end_mode);
        EXPECT_EQ(e.first_is_ascii, c.edges.first_is_ascii);
        EXPECT_EQ(e.last_is_ascii, c.edges.last_is_ascii);
        EXPECT_EQ(e.start_mode, c.start);
        // The walk that makes the form finds the same.
        mode m = c.start;
        iso2022_edges with_form;
        (void)iso2022_cp932_form(test_jis_forms(), c.text.data(), c.text.size(), m, with_form);
        EXPECT_EQ(with_form.kept, e.kept);
        EXPECT_EQ(with_form.leading, e.leading);
        EXPECT_EQ(with_form.leading_mode, e.leading_mode);
        EXPECT_EQ(with_form.first_is_ascii, e.first_is_ascii);
        EXPECT_EQ(with_form.last_is_ascii, e.last_is_ascii);
        // For this walk the end mode is taken from m, which the call has moved on from the start
        // mode.
        EXPECT_EQ(m, e.end_mode);
    }
}

// at_begin is the mode of the text at the offset begin, and the output mode is updated by the
// call. An escape is put first only if the two differ and the bytes do not begin with one of their
// own. In "!!4A" written from 2, the range holds no escape, so the mode has to come from at_begin.
// An empty range must write nothing and leave the output mode alone, or a later write would miss
// an escape it needs.
TEST(iso2022_text, WritesPutTheEscapesTheOutputNeeds) {
    struct write_case {
        const char *label;
        std::string text;
        std::size_t begin, end;
        mode at_begin;
        mode out_before;
        std::string written;
        mode out_after;
    };
    const std::vector<write_case> cases = {
        {"the output already in the mode", "4A", 0, 2, mode::x0208, mode::x0208, "4A", mode::x0208},
        {"the output in another mode", "4A", 0, 2, mode::x0208, mode::ascii, to_x0208 + "4A",
         mode::x0208},
        {"bytes that switch the mode themselves", to_x0208 + "4A", 0, 5, mode::ascii, mode::kana,
         to_x0208 + "4A", mode::x0208},
        {"the mode of the last escape written", to_x0208 + "4A" + to_ascii + "a", 0, 9, mode::ascii,
         mode::ascii, to_x0208 + "4A" + to_ascii + "a", mode::ascii},
        {"a part after dropped blanks", "!!4A", 2, 4, mode::x0208, mode::ascii, to_x0208 + "4A",
         mode::x0208},
        {"nothing to write changes nothing", "4A", 1, 1, mode::x0208, mode::ascii, "", mode::ascii},
        {"JIS C 6226-1978 stays itself", "4A", 0, 2, mode::x0208_1978, mode::x0208, to_1978 + "4A",
         mode::x0208_1978},
    };
    for (const write_case &c : cases) {
        SCOPED_TRACE(c.label);
        text_writer out;
        writer_init(out, -1, 64);
        mode out_mode = c.out_before;
        iso2022_write(out, c.text.data(), c.begin, c.end, c.at_begin, out_mode);
        // The result is read straight from the buffer, and only its first used bytes belong to it.
        expect_bytes("written", c.written, std::string(out.buffer.data(), out.used));
        EXPECT_EQ(out_mode, c.out_after);
    }
}

TEST(iso2022_text, TheMarkAndTheReturnToAscii) {
    struct separator_case {
        mode before;
        std::string mark;
        std::string to_ascii_bytes;
    };
    // The mark is the pair 0x21 0x3E, which needs no escape in either JIS X 0208 mode. JIS X 0212
    // is two-byte as well, but another set, so it needs one. Likewise the Roman set is one-byte
    // but not ASCII, and the return from it writes an escape; only ASCII itself writes nothing.
    const std::vector<separator_case> cases = {
        {mode::ascii, to_x0208 + "!>", ""},      {mode::roman, to_x0208 + "!>", to_ascii},
        {mode::kana, to_x0208 + "!>", to_ascii}, {mode::x0208, "!>", to_ascii},
        {mode::x0208_1978, "!>", to_ascii},      {mode::x0212, to_x0208 + "!>", to_ascii},
    };
    for (const separator_case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.before));
        text_writer out;
        writer_init(out, -1, 64);
        mode m = c.before;
        iso2022_write_mark(out, m);
        expect_bytes("mark", c.mark, std::string(out.buffer.data(), out.used));
        // Both modes are accepted, because an output already in the 1978 set gets the mark without
        // a switch.
        EXPECT_TRUE(m == mode::x0208 || m == mode::x0208_1978);
        // Emptying the buffer and restoring the mode makes the second write start from the mode of
        // the case, not from the one the mark left.
        out.used = 0;
        m = c.before;
        iso2022_write_to_ascii(out, m);
        expect_bytes("to ASCII", c.to_ascii_bytes, std::string(out.buffer.data(), out.used));
        EXPECT_EQ(m, mode::ascii);
    }
}

} // namespace
} // namespace tavrel::test
