// EUC-JP text for the engine: the CP932 form each line is measured
// through, invalid sequences, and the blank runs found in the EUC-JP text
// itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/euc_text.h"
#include "text_support.h"

namespace tavrel::test {
namespace {

std::string form(const std::string &euc) {
    return std::string(euc_cp932_form(test_jis_forms(), euc.data(), euc.size()));
}

const std::string invalid(invalid_stand_in, 2);

struct form_case {
    const char *label;
    std::string euc;
    std::string cp932;
};

void expect_forms(const std::vector<form_case> &cases) {
    for (const form_case &c : cases) {
        SCOPED_TRACE(c.label);
        expect_bytes("form", c.cp932, form(c.euc));
    }
}

TEST(euc_text, FormsOfValidText) {
    expect_forms({
        {"empty", "", ""},
        {"one-byte text", "abc 123", "abc 123"},
        {"kana, kanji and punctuation", euc_of("あ亜。「」ア"), sjis("あ亜。「」ア")},
        {"ideographic space and TAB", "\xA1\xA1\t", "\x81\x40\t"},
        {"one-byte katakana after 0x8E", "\x8E\xB1\x8E\xDF", "\xB1\xDF"},
        {"the join mark", euc_join_mark, "\x81\x5D"},
        // CP932's ～ comes back from EUC-JP in JIS X 0212.
        {"a JIS X 0212 character with a CP932 form", "\x8F\xA2\xB7", "\x81\x60"},
        {"the wave dash of JIS X 0208", "\xA1\xC1", "\x81\x60"},
        {"NEC row 13", "\xAD\xA1\xAD\xE2", "\x87\x40\x87\x82"},
        {"an IBM extension in JIS X 0212", "\x8F\xF3\xF3", "\xFA\x40"},
        {"a user-defined character", "\xF5\xA1", "\xF0\x40"},
        {"a NUL byte", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"a kanji run between one-byte text", "a" + euc_of("漢字") + "b", "a" + sjis("漢字") + "b"},
    });
}

// A character without a CP932 form is measured as UTF-8 text measures it.
TEST(euc_text, CharactersWithoutAFormAreStandInsOfTheirWidth) {
    // 丂 (U+4E02) is in JIS X 0212 but not in CP932.
    expect_bytes("form", stand_in(0x4E02), form("\x8F\xB0\xA1"));
    EXPECT_EQ(stand_in(0x4E02).size(), 2U);
}

// Each invalid sequence (a byte that starts nothing, or a start cut short
// with the bytes that fit it) is one stand-in; the characters around it
// keep their forms.
TEST(euc_text, InvalidSequencesBecomeInvalidText) {
    expect_forms({
        {"a byte that starts nothing",
         "a\x80"
         "b\xFF",
         "a" + invalid + "b" + invalid},
        {"bytes 0x90 to 0xA0", "\x90\xA0", invalid + invalid},
        {"a lead byte at the end", "a\xB0", "a" + invalid},
        {"a lead byte before one-byte text",
         "\xB0"
         "a",
         invalid + "a"},
        {"a lead byte before a byte that starts nothing", "\xB0\x80", invalid + invalid},
        {"0x8E before a byte that is no katakana",
         "\x8E\xE0"
         "a",
         invalid + invalid + "a"},
        {"0x8E at the end", "\x8E", invalid},
        {"0x8F with one byte of its two",
         "\x8F\xB0"
         "a",
         invalid + "a"},
        {"0x8F at the end", "a\x8F", "a" + invalid},
        {"a code the converter does not know", "\xA9\xA1", invalid},
        {"an unknown JIS X 0212 code", "\x8F\xA1\xA1", invalid},
        {"invalid text before a blank", "\xB0\xA1\xA1\xA1\xA1", sjis("亜") + "\x81\x40" + invalid},
    });
}

// Every CP932 character that EUC-JP can hold is measured as the Shift-JIS
// text of the same character is: so EUC-JP text is decided as the same text
// in Shift-JIS.
TEST(euc_text, EveryCharacterOfCp932IsMeasuredAsInShiftJis) {
    std::vector<std::string> characters;
    for (int b = 0xA1; b <= 0xDF; ++b)
        characters.push_back(std::string(1, static_cast<char>(b)));
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0) continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail)
            if (trail != 0x7F)
                characters.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    }
    std::size_t checked = 0;
    for (const std::string &c : characters) {
        std::string utf8;
        std::string euc;
        try {
            utf8 = utf8_of(c);
            euc = euc_of(utf8);
        } catch (const std::runtime_error &) {
            continue; // no character, or none that EUC-JP holds
        }
        ++checked;
        // Some characters have two codes in CP932; the converter gives one.
        const std::string canonical = sjis(utf8);
        if (form(euc) != canonical) {
            ADD_FAILURE() << hex_dump(c) << " as EUC-JP " << hex_dump(euc) << " is measured as "
                          << hex_dump(form(euc));
            break;
        }
    }
    // JIS X 0208 with the NEC rows, the IBM extensions and the user-defined
    // rows, and the one-byte katakana: every character of CP932 that has a
    // code of its own.
    EXPECT_GT(checked, 9600U);
}

TEST(euc_text, TrailingAndLeadingBlanks) {
    struct blank_case {
        std::string text;
        std::size_t trimmed;
        std::size_t indent;
    };
    const std::vector<blank_case> cases = {
        {"", 0, 0},
        {"abc", 3, 0},
        {"abc \t\xA1\xA1", 3, 0},
        {"\xA1\xA1 \tabc", 7, 4},
        {" \xA1\xA1\t", 0, 4},
        {"\xB0\xA1\xA1\xA1\xA1\xA1", 2, 0},
        // 0xA1 0xA1 that is no character is no blank.
        {"\xB0\xA1\xA1", 3, 0},
        {"\xB0\xA1\xA1\xA1", 2, 0},
        {"\x8F\xA1\xA1", 3, 0},
        {"\x8F\xA1\xA1\xA1\xA1", 3, 0},
        {"\x8E\xA1\xA1\xA1", 2, 0},
        {"\xA1\xA1\xA1", 3, 2},
        {"a\xA1\xA1 \xA1\xA1", 1, 0},
        {std::string("\0 ", 2), 1, 0},
    };
    for (const blank_case &c : cases) {
        SCOPED_TRACE(hex_dump(c.text));
        EXPECT_EQ(euc_trimmed_length(c.text.data(), c.text.size()), c.trimmed);
        EXPECT_EQ(euc_indent_length(c.text.data(), c.text.size()), c.indent);
    }
}

} // namespace
} // namespace tavrel::test
