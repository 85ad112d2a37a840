// The line shape tests with the default sets: brackets at the two ends,
// mark and numbering labels, separator and lead-bracket prefixes, decorated
// and rule lines. Each row is fed as the first line of a fresh joiner (no
// window analysis runs on that feed, so the record holds the tests' own
// findings), in a buffer of exactly its bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "joiner.h"

using namespace tavrel;

namespace {

// One expected value, tied to the profile member it belongs to through a pointer to member. A row
// can thus name whichever fields it cares about, and one loop can compare them all.
struct field_check {
    const char *name;
    // The exact member type is part of the pointer type, so only std::int16_t fields can be
    // listed. The character arrays first_char and last_char cannot.
    std::int16_t line_profile::*field;
    int want;
};

// Builds the name and the member pointer from the same token, so the field shown in a failure
// message is the field that was compared.
#define FIELD(f, v)                                                                                \
    field_check {                                                                                  \
#f, &line_profile::f, v                                                                    \
    }

struct shape_case {
    const char *what;
    // Built from a plain literal, so its length stops at the first zero byte; a row cannot carry a
    // zero byte inside its text.
    std::string_view text;
    // Only the fields listed here are compared. A row says nothing about the others.
    std::vector<field_check> checks;
};

// こんにちは, and 名前 (a name), spelled once.
#define HELLO "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD"
// Both are macros, not constants, so that they join with the literals next to them into one string
// at compile time.
#define NAME "\x96\xBC\x91\x4F"

// Offsets count bytes from the first content character; indexes are the byte position in the set
// string plus one, with 0 for none. In the nested row the first closing bracket is at 2 + 1 + 2 +
// 1 = 6. Literals are split after a hex escape when a letter such as a or b follows, because the
// escape would otherwise take that letter as another hex digit.
const shape_case shape_cases[] = {
    {"(note) in full-width brackets",
     "\x81\x69\x92\x8D\x81\x6A",
     {FIELD(open_bracket_index, 6), FIELD(close_bracket_index, 6), FIELD(whole_bracketed, 1),
      FIELD(partner_close_offset, 0), FIELD(partner_open_offset, 0)}},
    {"nested brackets enclose the whole content",
     "\x81\x69"
     "a\x81\x69"
     "b\x81\x6A"
     "c\x81\x6A",
     {FIELD(whole_bracketed, 1), FIELD(partner_close_offset, 6), FIELD(partner_open_offset, 0)}},
    {"two bracket groups side by side",
     "\x81\x69"
     "a\x81\x6A\x81\x69"
     "b\x81\x6A",
     {FIELD(whole_bracketed, 0), FIELD(partner_close_offset, 3), FIELD(partner_open_offset, 3)}},
    {"a bracket group, then text",
     "\x81\x69"
     "a\x81\x6A"
     "b",
     {FIELD(close_bracket_index, 0), FIELD(partner_close_offset, 3)}},
    {"text, then a bracket group",
     "a\x81\x69"
     "b\x81\x6A",
     {FIELD(open_bracket_index, 0), FIELD(close_bracket_index, 6), FIELD(partner_open_offset, 1),
      FIELD(prefix_kind, 2)}},
    {"a bracketed greeting",
     "\x81\x75" HELLO "\x81\x76",
     {FIELD(whole_bracketed, 1), FIELD(prefix_kind, 0)}},
    {"mark, space, heading", "\x81\xA1 \x8C\xA9\x8F\x6F\x82\xB5", {FIELD(label_kind, 1)}},
    {"1, period, space, item", "1. \x8D\x80\x96\xDA", {FIELD(label_kind, 2)}},
    {"1.2, space, section", "1.2 \x90\xDF", {FIELD(label_kind, 3)}},
    {"12 and an ideographic comma as the whole line", "12\x81\x41", {FIELD(label_kind, 3)}},
    {"12 and an ideographic comma, one trailing space", "12\x81\x41 ", {FIELD(label_kind, 2)}},
    {"three characters before the punctuation", "123. x", {FIELD(label_kind, 0)}},
    {"a letter and a period", "a. x", {FIELD(label_kind, 3)}},
    {"the ideographic full stop is no minor punctuation",
     "a\x81\x42"
     "x",
     {FIELD(label_kind, 0)}},
    {"name, colon, bracketed greeting",
     NAME "\x81\x46\x81\x75" HELLO "\x81\x76",
     {FIELD(prefix_kind, 4), FIELD(separator_offset, 4), FIELD(separator_index, 5)}},
    {"name, colon, value", NAME "\x81\x46\x92\x6C", {FIELD(prefix_kind, 3)}},
    {"name, bracketed greeting",
     NAME "\x81\x75" HELLO "\x81\x76",
     {FIELD(prefix_kind, 2), FIELD(separator_offset, -1)}},
    {"name, bracket left open",
     NAME "\x81\x75\x82\xB1\x82\xF1\x82\xC9\x82\xBF",
     {FIELD(prefix_kind, 1)}},
    {"name = value: no punctuation, separator not first",
     NAME "=\x92\x6C",
     {FIELD(prefix_kind, 0), FIELD(separator_offset, 4)}},
    {"a trailing TAB is the separator found",
     "abc\t",
     {FIELD(separator_offset, 3), FIELD(separator_index, 1)}},
    {"long vowel mark eight times is a rule line",
     "\x81\x5B\x81\x5B\x81\x5B\x81\x5B\x81\x5B\x81\x5B\x81\x5B\x81\x5B",
     {FIELD(decorated_line, 1), FIELD(label_kind, 0)}},
    {"star, space, notice, space, star",
     "\x81\x9A \x82\xA8\x92\x6D\x82\xE7\x82\xB9 \x81\x9A",
     {FIELD(decorated_line, 1)}},
    {"abab: three of three pairs differ", "abab", {FIELD(decorated_line, 0)}},
    {"an opening bracket alone", "(", {FIELD(decorated_line, 1)}},
    {"three characters never reach the repetition test", "abc", {FIELD(decorated_line, 0)}},

    // Further edges of the same rules.
    {"a cut character after the punctuation is no digit", "1.\x82", {FIELD(label_kind, 2)}},
    {"full-width digits and an ideographic comma",
     "\x82\x50\x82\x51\x81\x41",
     {FIELD(label_kind, 3)}},
    {"a separator standing first qualifies without punctuation",
     "=abc",
     {FIELD(prefix_kind, 3), FIELD(separator_offset, 0), FIELD(separator_index, 3)}},
    {"a lead bracket after the first punctuation is no prefix",
     "a\x81\x41(b",
     {FIELD(prefix_kind, 0), FIELD(separator_offset, -1)}},
    {"lead bracket two characters after the separator",
     "a: (b)",
     {FIELD(prefix_kind, 4), FIELD(separator_offset, 1), FIELD(separator_index, 2)}},
    {"lead bracket three characters after the separator", "a:  (b)", {FIELD(prefix_kind, 3)}},
    {"closing bracket last, its partner inside",
     "x)(a)",
     {FIELD(open_bracket_index, 0), FIELD(close_bracket_index, 1), FIELD(partner_open_offset, 2),
      FIELD(partner_close_offset, 0), FIELD(prefix_kind, 2)}},
    {"marks at both ends of a mark line",
     "-=-=-=-=",
     {FIELD(label_kind, 1), FIELD(decorated_line, 1)}},
    {"one differing pair in eight characters", "aaaaaaab", {FIELD(decorated_line, 1)}},
    {"two differing pairs in eight characters", "aaaaaabc", {FIELD(decorated_line, 0)}},
    {"a three-character mark line runs neither test",
     "*a*",
     {FIELD(label_kind, 1), FIELD(decorated_line, 0)}},
    {"five characters, the same mark at both ends", "**a**", {FIELD(decorated_line, 1)}},
    {"no separator, no bracket: none values",
     "abc",
     {FIELD(separator_offset, -1), FIELD(separator_index, 0), FIELD(prefix_kind, 0),
      FIELD(open_bracket_index, 0), FIELD(close_bracket_index, 0), FIELD(label_kind, 0)}},
};

// Feeds one text to a new joiner and returns the resulting profile by value. The checks are
// EXPECT, since the fatal ASSERT forms only work in functions returning void.
line_profile measure_first_line(std::string_view text) {
    joiner *j = joiner_create();
    EXPECT_NE(j, nullptr);
    EXPECT_EQ(joiner_open(j), 4);
    // The copy has no terminator after it, unlike the literal it comes from, so a read past the
    // given length leaves the allocation and a memory checker can report it.
    auto buf = std::make_unique<char[]>(text.size());
    std::memcpy(buf.get(), text.data(), text.size());
    // The cast keeps the length intact only for rows of up to 32767 bytes.
    EXPECT_EQ(joiner_feed(j, buf.get(), static_cast<std::int16_t>(text.size())), 3);
    // Slot 4 is the newest, where the line just fed is measured. The record is copied before the
    // joiner is destroyed, so the caller does not depend on the joiner's lifetime.
    const line_profile p = *j->profiles[4];
    joiner_destroy(j);
    return p;
}

} // namespace

// Every row gets its own joiner, so no row can see values left by another. Mismatches are not
// fatal: one run reports all of them, with the row from the trace and the field from its name.
TEST(ShapeTests, ResultTable) {
    for (const auto &c : shape_cases) {
        SCOPED_TRACE(c.what);
        const line_profile p = measure_first_line(c.text);
        for (const auto &f : c.checks)
            EXPECT_EQ(p.*f.field, f.want) << f.name;
    }
}

// The tests first reset their fields, so nothing of a record's previous line
// survives in them. Both lines are measured into the same record.
TEST(ShapeTests, FieldsAreResetForEveryLine) {
    joiner *j = joiner_create();
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(joiner_open(j), 4);
    // Chosen to fill several fields: the separator is at byte 2 + 4 = 6, the opening bracket at
    // byte 8, and the closing bracket comes last.
    const std::string_view busy = "x)" NAME "\x81\x46\x81\x75" HELLO "\x81\x76";
    const std::string_view plain = "abcde";
    // Called directly, not through joiner_feed, because feeding moves on to another record, while
    // here both lines must land in slot 4.
    measure_line(*j, busy.data(), static_cast<std::int16_t>(busy.size()));
    // A reference, not a copy: the checks after the second call must see what that call wrote.
    const line_profile &p = *j->profiles[4];
    // These fields must hold something other than their reset values first, or finding the reset
    // values later would prove nothing. Hence the fatal form.
    ASSERT_NE(p.close_bracket_index, 0);
    ASSERT_NE(p.partner_open_offset, 0);
    ASSERT_NE(p.separator_offset, -1);
    // Five characters are enough for the repetition test, so decorated_line is worked out here and
    // not just cleared: the budget is 5 / 4 - 1 = 0, and the first differing pair, a and b,
    // already exceeds it.
    measure_line(*j, plain.data(), static_cast<std::int16_t>(plain.size()));
    EXPECT_EQ(p.open_bracket_index, 0);
    EXPECT_EQ(p.close_bracket_index, 0);
    EXPECT_EQ(p.partner_close_offset, 0);
    EXPECT_EQ(p.partner_open_offset, 0);
    EXPECT_EQ(p.whole_bracketed, 0);
    EXPECT_EQ(p.label_kind, 0);
    // None is -1 here, not 0, because 0 is a real offset: a separator standing first, as in
    // "=abc".
    EXPECT_EQ(p.separator_offset, -1);
    EXPECT_EQ(p.separator_index, 0);
    EXPECT_EQ(p.prefix_kind, 0);
    EXPECT_EQ(p.decorated_line, 0);
    joiner_destroy(j);
}
