// UTF-8 text for the engine: the CP932 form each line is measured through,
// the stand-ins for what has no CP932 form, and the blank runs found in the
// UTF-8 text itself.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "byte_dump.h"
#include "joiner.h"
#include "sjis/sjis.h"
#include "text/utf8_text.h"

namespace tavrel::test {
namespace {

using test_support::expect_bytes;
using test_support::hex_dump;

class utf8_text_test : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(measure_open(measure)); }

    std::string form(const std::string &utf8) {
        return std::string(cp932_form(measure, utf8.data(), utf8.size()));
    }

    cp932_measure measure;
};

// The UTF-8 form of one code point.
std::string encode(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

struct form_case {
    const char *label;
    std::string utf8;
    std::string cp932;
};

const std::string invalid(invalid_stand_in, 2);

TEST_F(utf8_text_test, FormsOfValidText) {
    const std::vector<form_case> cases = {
        {"empty", "", ""},
        {"one-byte text", "abc 123", "abc 123"},
        {"kana, kanji and punctuation", "あ亜。「」", "\x82\xA0\x88\x9F\x81\x42\x81\x75\x81\x76"},
        {"ideographic space and TAB", "\xE3\x80\x80\t", "\x81\x40\t"},
        {"half-width katakana is one byte", "ｱｲｳ", "\xB1\xB2\xB3"},
        {"the join mark's own character", "\xE2\x80\x90", "\x81\x5D"},
        {"a NUL byte", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const form_case &c : cases) {
        SCOPED_TRACE(c.label);
        expect_bytes("form", c.cp932, form(c.utf8));
    }
}

// Each maximal invalid sequence (a byte that starts nothing, or a start byte
// with the continuation bytes that fit it) is one stand-in, which the
// engine sees as invalid text; the valid characters around it keep their
// forms.
TEST_F(utf8_text_test, InvalidSequencesBecomeInvalidText) {
    const std::vector<form_case> cases = {
        {"a byte that starts nothing",
         "a\xFF"
         "b",
         "a" + invalid + "b"},
        {"lone continuation bytes", "\x80\xBF", invalid + invalid},
        {"a cut character before a character",
         "\xE3\x81"
         "a",
         invalid + "a"},
        {"a cut character at the end", "a\xF0\x9F\x98", "a" + invalid},
        {"a lead byte at the end", "a\xC2", "a" + invalid},
        {"an overlong form", "\xC0\xAF", invalid + invalid},
        {"an overlong three-byte form", "\xE0\x80\xAF", invalid + invalid + invalid},
        {"an encoded surrogate", "\xED\xA0\x80", invalid + invalid + invalid},
        {"above the last code point", "\xF4\x90\x80\x80", invalid + invalid + invalid + invalid},
        {"a cut character before a blank", "\xE3\x81\xE3\x80\x80", invalid + "\x81\x40"},
    };
    for (const form_case &c : cases) {
        SCOPED_TRACE(c.label);
        expect_bytes("form", c.cp932, form(c.utf8));
    }
    // The engine's walk takes the stand-in for a lead byte before a byte
    // that cannot follow it.
    EXPECT_TRUE(is_lead_byte(invalid[0]));
    EXPECT_EQ(byte_class[static_cast<unsigned char>(invalid[1])] & trail_bit, 0);
}

TEST_F(utf8_text_test, CharactersWithoutAFormAreMeasuredAsStandInsOfTheirWidth) {
    struct width_case {
        const char *label;
        char32_t c;
        int columns;
    };
    const std::vector<width_case> cases = {
        {"an emoji", 0x1F600, 2},
        {"a kanji outside CP932", 0x20BB7, 2},
        {"a Hangul syllable", 0xD55C, 2},
        {"a combining voiced sound mark", 0x3099, 2},
        {"a Latin letter with an accent", 0xE9, 1},
        {"a combining accent", 0x300, 1},
        {"a tag character, which the converter would drop", 0xE0041, 1},
    };
    for (const width_case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(stand_in_columns(c.c), c.columns);
        const std::string measured = form(encode(c.c));
        expect_bytes("form", std::string(stand_in(c.c)), measured);
        EXPECT_EQ(measured.size(), static_cast<std::size_t>(c.columns));
    }
    // Equal characters get equal stand-ins, neighbours differ, so that a
    // line of one repeated character still reads as a repetition.
    EXPECT_EQ(form(encode(0x1F600) + encode(0x1F600)),
              std::string(stand_in(0x1F600)) + std::string(stand_in(0x1F600)));
    EXPECT_NE(stand_in(0x1F600), stand_in(0x1F601));
    EXPECT_NE(stand_in(0xE9), stand_in(0xEA));
}

// Over the code points: only space, TAB and U+3000 are measured as blanks
// (so that trimming the UTF-8 text gives what the engine's measures give),
// and every stand-in is a whole character of its width in no class set.
TEST_F(utf8_text_test, EveryCodePointIsMeasuredAsItsFormOrAStandInOfNoSet) {
    joiner *j = joiner_create();
    ASSERT_NE(j, nullptr);
    const char *sets[] = {j->open_brackets, j->close_brackets,   j->mark_chars,  j->punctuation,
                          j->blank_chars,   j->digit_chars,      j->quote_chars, j->separator_chars,
                          j->lead_brackets, j->minor_punctuation};
    auto in_a_set = [&](const std::string &ch) {
        const std::uint16_t code = char_code(ch.c_str());
        for (const char *set : sets)
            if (find_char(set, code) != nullptr) return true;
        return false;
    };
    EXPECT_FALSE(in_a_set(invalid));
    // Every code point with a CP932 form is in the first plane; the planes
    // of emoji and of rare kanji, and the tag characters, give stand-ins of
    // both widths in every variant.
    std::vector<char32_t> points;
    for (char32_t c = 1; c <= 0xFFFF; ++c)
        if (c < 0xD800 || c > 0xDFFF) points.push_back(c);
    for (char32_t c = 0x1F000; c <= 0x1FFFF; ++c)
        points.push_back(c);
    for (char32_t c = 0x20000; c <= 0x20FFF; ++c)
        points.push_back(c);
    for (char32_t c = 0xE0000; c <= 0xE007F; ++c)
        points.push_back(c);
    std::set<std::string> seen;
    for (const char32_t c : points) {
        const std::string measured = form(encode(c));
        const bool blank = measured == " " || measured == "\t" || measured == "\x81\x40";
        if (blank != (c == ' ' || c == '\t' || c == 0x3000)) {
            ADD_FAILURE() << "blank form " << hex_dump(measured) << " for " << std::hex
                          << static_cast<unsigned>(c);
            break;
        }
        if (measured != stand_in(c)) continue;
        seen.insert(measured);
        if (static_cast<int>(measured.size()) != stand_in_columns(c) || in_a_set(measured) ||
            (measured.size() == 2) != is_lead_byte(measured[0]) ||
            (measured.size() == 2 &&
             (byte_class[static_cast<unsigned char>(measured[1])] & trail_bit) == 0)) {
            ADD_FAILURE() << "stand-in " << hex_dump(measured) << " for " << std::hex
                          << static_cast<unsigned>(c);
            break;
        }
    }
    // The 94 kanji and 58 katakana stand-ins have all been checked.
    EXPECT_EQ(seen.size(), 94U + 58U);
    joiner_destroy(j);
}

// The one step through UTF-8 that telling and decoding share: a character,
// or the maximal invalid sequence, and whether the bytes only ended early.
TEST(step_utf8, ACharacterOrTheMaximalInvalidSequence) {
    struct step_case {
        std::string bytes;
        std::size_t size;
        char32_t value; // 0 when invalid
        bool cut;
    };
    const step_case cases[] = {
        {"\xC3\xA9", 2, 0xE9, false},
        {"\xE3\x81\x82", 3, 0x3042, false},
        {"\xF0\x9F\x98\x80", 4, 0x1F600, false},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, false},
        {"\xC0\x80", 1, 0, false},         // overlong: C0 starts nothing
        {"\xE0\x80\x80", 1, 0, false},     // overlong after E0
        {"\xED\xA0\x80", 1, 0, false},     // a surrogate
        {"\xF4\x90\x80\x80", 1, 0, false}, // above U+10FFFF
        {"\xE3\x81x", 2, 0, false},        // the start with the byte that fits it
        {"\x80", 1, 0, false},
        {"\xFF", 1, 0, false},
        {"\xE3\x81", 2, 0, true}, // cut by the end of the bytes
        {"\xF0\x9F\x98", 3, 0, true},
        {"\xF0", 1, 0, true},
    };
    for (const step_case &c : cases) {
        SCOPED_TRACE(hex_dump(c.bytes));
        const utf8_step step =
            step_utf8(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(step.size, c.size);
        EXPECT_EQ(step.valid, c.value != 0);
        if (step.valid) {
            EXPECT_EQ(step.value, c.value);
        }
        EXPECT_EQ(step.cut, c.cut);
    }
}

TEST(utf8_blank_runs, TrailingAndLeadingBlanks) {
    struct blank_case {
        std::string text;
        std::size_t trimmed;
        std::size_t indent;
    };
    const std::vector<blank_case> cases = {
        {"", 0, 0},
        {"abc", 3, 0},
        {"abc \t\xE3\x80\x80", 3, 0},
        {"\xE3\x80\x80 \tabc", 8, 5},
        {" \xE3\x80\x80\t", 0, 5},
        {"a\xE3\x80\x80\xE3\x80\x80", 1, 0},
        // A cut ideographic space is no blank.
        {"\x80\x80 a", 4, 0},
        {"a\xE3\x80", 3, 0},
        {"\xE3\x80 a", 4, 0},
        // A NUL byte is an ordinary character.
        {std::string("\0 ", 2), 1, 0},
    };
    for (const blank_case &c : cases) {
        SCOPED_TRACE(hex_dump(c.text));
        EXPECT_EQ(utf8_trimmed_length(c.text.data(), c.text.size()), c.trimmed);
        EXPECT_EQ(utf8_indent_length(c.text.data(), c.text.size()), c.indent);
    }
}

} // namespace
} // namespace tavrel::test
