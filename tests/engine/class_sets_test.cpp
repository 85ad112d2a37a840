// The ten default class sets and the membership tables built from the set
// fields when the joiner is opened: every code must get exactly find_char's
// answer on the set string, including code 0 (a set's terminator is found)
// and the cut character that ends a walk early.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "engine/class_sets.h"
#include "engine/engine.h"
#include "sjis/sjis.h"

using namespace tavrel;

namespace {

struct set_field {
    const char *name;
    const char *joiner::*field;
    set_bit bit;
};

const set_field set_fields[] = {
    {"open_brackets", &joiner::open_brackets, in_open_brackets},
    {"close_brackets", &joiner::close_brackets, in_close_brackets},
    {"mark_chars", &joiner::mark_chars, in_mark_chars},
    {"punctuation", &joiner::punctuation, in_punctuation},
    {"blank_chars", &joiner::blank_chars, in_blank_chars},
    {"digit_chars", &joiner::digit_chars, in_digit_chars},
    {"quote_chars", &joiner::quote_chars, in_quote_chars},
    {"separator_chars", &joiner::separator_chars, in_separator_chars},
    {"lead_brackets", &joiner::lead_brackets, in_lead_brackets},
    {"minor_punctuation", &joiner::minor_punctuation, in_minor_punctuation},
};

std::uint16_t t_member(const joiner &j, std::uint16_t code) {
    return j.tables->member[code];
}

// Every code, every set: the table against a walk of the set string.
void expect_tables_match_find_char(const joiner &j) {
    for (const auto &f : set_fields) {
        SCOPED_TRACE(f.name);
        const char *set = j.*f.field;
        int mismatches = 0;
        for (int code = 0; code <= 0xFFFF; ++code) {
            const auto c = static_cast<std::uint16_t>(code);
            const bool want = find_char(set, c) != nullptr;
            if (in_set(j, c, f.bit) != want && ++mismatches <= 5)
                ADD_FAILURE() << "code 0x" << std::hex << code << ": table says "
                              << in_set(j, c, f.bit) << ", find_char says " << want;
        }
        EXPECT_EQ(mismatches, 0);
    }
    // The walk's byte classes: a byte is a candidate exactly when a
    // character it opens is in a walked set (a lead byte: with any second
    // byte but NUL), but for the space that is a blank and nothing else,
    // which the blocks mark themselves.
    const block_tables &b = j.tables->blocks;
    const std::uint16_t space_sets = t_member(j, ' ') & walk_sets;
    const bool space_blank = space_sets == in_blank_chars;
    int mismatches = 0;
    for (int c = 0; c < 256; ++c) {
        const auto byte = static_cast<unsigned char>(c);
        const bool lead = classify_byte(byte, 0) == 1;
        bool walked = false;
        if (lead) {
            for (int second = 1; second < 256; ++second)
                walked = walked || (t_member(j, static_cast<std::uint16_t>(c << 8 | second)) &
                                    walk_sets) != 0;
        } else {
            walked = (t_member(j, static_cast<std::uint16_t>(c)) & walk_sets) != 0;
        }
        const bool space = c == ' ' && space_blank;
        std::uint8_t want = 0;
        if (lead) want |= byte_lead;
        if (c == 0 || classify_byte(byte, 1) != 2) want |= byte_non_trail;
        if (walked && !space) want |= byte_candidate;
        if (space) want |= byte_space_blank;
        if (b.flags[c] != want && ++mismatches <= 5)
            ADD_FAILURE() << "byte 0x" << std::hex << c << ": 0x" << int{b.flags[c]} << ", want 0x"
                          << int{want};
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace

TEST(DefaultSets, ByteLengths) {
    joiner *j = joiner_create();
    ASSERT_NE(j, nullptr);
    const std::size_t want[] = {39, 39, 145, 33, 4, 30, 3, 26, 8, 12};
    std::size_t k = 0;
    for (const auto &f : set_fields) {
        SCOPED_TRACE(f.name);
        ASSERT_NE(j->*f.field, nullptr);
        EXPECT_EQ(std::strlen(j->*f.field), want[k++]);
    }
    joiner_destroy(j);
}

// The k-th opening bracket's partner is the k-th closing bracket, at the same
// byte position and with the same byte length.
TEST(DefaultSets, BracketSetsAreParallel) {
    struct pair_row {
        int position;
        std::string_view open;
        std::string_view close;
    };
    const pair_row rows[] = {
        {0, "(", ")"},
        {1, "[", "]"},
        {2, "{", "}"},
        {3, "\xA2", "\xA3"},
        {4, "<", ">"},
        {5, "\x81\x69", "\x81\x6A"},
        {7, "\x81\x6B", "\x81\x6C"},
        {9, "\x81\x6D", "\x81\x6E"},
        {11, "\x81\x6F", "\x81\x70"},
        {13, "\x81\x75", "\x81\x76"},
        {15, "\x81\x77", "\x81\x78"},
        {17, "\x81\x71", "\x81\x72"},
        {19, "\x81\x73", "\x81\x74"},
        {21, "\x81\x79", "\x81\x7A"},
        {23, "\x81\x83", "\x81\x84"},
        {25, "\x81\xE1", "\x81\xE2"},
        {27, "\x84\xA1", "\x84\xA2"},
        {29, "\x84\xA4", "\x84\xA3"},
        {31, "\x84\xAC", "\x84\xAD"},
        {33, "\x84\xAF", "\x84\xAE"},
        {35, "\x84\xA5", "\x84\xA7"},
        {37, "\x84\xB0", "\x84\xB2"},
    };
    const std::string_view open(default_open_brackets);
    const std::string_view close(default_close_brackets);
    const char *o = default_open_brackets;
    const char *c = default_close_brackets;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.position);
        // The walk by characters reaches the row's position in both sets.
        EXPECT_EQ(o - default_open_brackets, r.position);
        EXPECT_EQ(c - default_close_brackets, r.position);
        EXPECT_EQ(open.substr(static_cast<std::size_t>(r.position), r.open.size()), r.open);
        EXPECT_EQ(close.substr(static_cast<std::size_t>(r.position), r.close.size()), r.close);
        // Each is found at its own position by its code.
        EXPECT_EQ(find_char(default_open_brackets, char_code(r.open.data())), o);
        EXPECT_EQ(find_char(default_close_brackets, char_code(r.close.data())), c);
        o = advance_chars(o, 1);
        c = advance_chars(c, 1);
    }
    EXPECT_EQ(*o, '\0');
    EXPECT_EQ(*c, '\0');
}

TEST(DefaultSets, LeadBracketsAreOpeningBrackets) {
    for (const char *l = default_lead_brackets; *l != '\0'; l = advance_chars(l, 1)) {
        SCOPED_TRACE(l - default_lead_brackets);
        EXPECT_NE(find_char(default_open_brackets, char_code(l)), nullptr);
    }
}

TEST(ClassTables, DefaultsAgreeWithFindChar) {
    joiner *j = joiner_create();
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(joiner_open(j), 4);
    expect_tables_match_find_char(*j);
    joiner_destroy(j);
}

// Custom sets pointed at between create and open. The bracket sets must stay
// parallel and the lead brackets within the opening ones, or open refuses.
struct custom_sets_case {
    const char *what;
    const char *sets[10]; // in the order of set_fields
};

const custom_sets_case custom_cases[] = {
    {"cut lead byte at the end, empty, lone cut, odd pairs",
     {"(\x81\x69", ")\x81\x6A", "ab\x82", "", "\x81", "\x82 x", "\xA1\xDF", "\xFC\xFC\x81\x40", "(",
      "a\x82\xA0"}},
    {"empty bracket sets, lead bytes and second bytes that are letters",
     {"", "", "\x83\x41", "A", "\x95\x5C", "\\", "\xE0\x40\xFC\x7E", "\x81", "", "0\x82"}},
    {"two-byte codes with low bytes 0x01 and 0xFF",
     {"\x81\x01", "\x81\xFF", "\x9F\x01\x9F\xFF", "\x01\x7F", "\xE0\xFF", "\x80\xA0\xFD", "x",
      "y\x81", "\x81\x01", "z"}},
};

TEST(ClassTables, CustomSetsAgreeWithFindChar) {
    for (const auto &c : custom_cases) {
        SCOPED_TRACE(c.what);
        joiner *j = joiner_create();
        ASSERT_NE(j, nullptr);
        for (std::size_t k = 0; k < 10; ++k)
            j->*set_fields[k].field = c.sets[k];
        ASSERT_EQ(joiner_open(j), 4);
        expect_tables_match_find_char(*j);
        joiner_destroy(j);
    }
}

// The pins that the table must keep: a set's terminator (code 0) is found,
// unless a cut character stops the walk first; the cut character's own code
// lead * 256 is found.
TEST(ClassTables, TerminatorAndCutCharacter) {
    joiner *j = joiner_create();
    ASSERT_NE(j, nullptr);
    j->mark_chars = "ab\x82";
    ASSERT_EQ(joiner_open(j), 4);
    EXPECT_TRUE(in_set(*j, 'a', in_mark_chars));
    EXPECT_TRUE(in_set(*j, 0x8200, in_mark_chars));
    EXPECT_FALSE(in_set(*j, 0, in_mark_chars));
    EXPECT_FALSE(in_set(*j, 0x82A0, in_mark_chars));
    EXPECT_TRUE(in_set(*j, 0, in_digit_chars));
    EXPECT_FALSE(in_set(*j, 0x8200, in_digit_chars));
    joiner_destroy(j);
}

// The table-driven searches over a line give the primitives' answers.
TEST(ClassTables, LineSearchesAgreeWithPrimitives) {
    const std::string_view lines[] = {
        "",
        "ab c",
        "  \t",
        "\x81\x40"
        "a",
        "x\x82",
        "  \x82",
        "\x95\x5C",
        "a\x81\x40 b\t",
        "\x82 \x81\x40",
    };
    joiner *j = joiner_create();
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(joiner_open(j), 4);
    for (const auto &line : lines) {
        const std::string s(line);
        SCOPED_TRACE(testing::PrintToString(s));
        EXPECT_EQ(find_first_in(*j, s.c_str(), in_blank_chars),
                  find_first_of(s.c_str(), j->blank_chars));
        EXPECT_EQ(skip_in(*j, s.c_str(), in_blank_chars), skip_set(s.c_str(), j->blank_chars));
    }
    joiner_destroy(j);
}

// Sets that break what the shape tests rely on are refused at open, which
// then leaves the joiner without a window.
struct refused_case {
    const char *what;
    const char *open;
    const char *close;
    const char *lead;
};

const refused_case refused_cases[] = {
    {"null opening set", nullptr, ")", "("},
    {"null lead set", "(", ")", nullptr},
    {"byte layouts differ", "(\x81\x69", "\x81\x6A)", "("},
    {"lengths differ", "((", ")", "("},
    {"cut character in the bracket sets", "(\x81", ")\x82", "("},
    {"lead bracket that is no opening bracket", "(", ")", "["},
};

TEST(ClassTables, OpenRefusesBrokenSets) {
    for (const auto &c : refused_cases) {
        SCOPED_TRACE(c.what);
        joiner *j = joiner_create();
        ASSERT_NE(j, nullptr);
        j->open_brackets = c.open;
        j->close_brackets = c.close;
        j->lead_brackets = c.lead;
        EXPECT_EQ(joiner_open(j), 0);
        EXPECT_EQ(j->profiles, nullptr);
        EXPECT_EQ(j->verdicts, nullptr);
        EXPECT_EQ(joiner_destroy(j), 0);
    }
}
