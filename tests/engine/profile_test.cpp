// The line profile: blank runs, lengths in bytes, characters and columns,
// the first and last characters and their classes, measured on a working
// copy. Lines are handed over in buffers of exactly their length (no spare
// NUL), so a sanitizer build flags any read past the given bytes.
//
// Each line is fed as the first line of a fresh joiner: on that feed no
// window analysis runs, so the newest slot holds the measurement alone.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "joiner.h"

using namespace tavrel;

namespace {

// Index in profiles of the slot that a feed fills. A direct call of measure_line writes the same
// slot, so tests of either kind read their result here.
constexpr int newest = 4;

std::unique_ptr<char[]> exact_copy(std::string_view text) {
    // For an empty text this still yields a non-null pointer, so an empty line stays distinct from
    // the null pointer that marks the end of input.
    auto buf = std::make_unique<char[]>(text.size());
    // The copy is skipped for an empty view because its data pointer may be null, which memcpy
    // does not accept even for zero bytes.
    if (!text.empty()) std::memcpy(buf.get(), text.data(), text.size());
    return buf;
}

// Feeds one line to a joiner of its own and returns the resulting record by value. The checks are
// EXPECT, not ASSERT, because an ASSERT can only leave a function that returns void. The text must
// not exceed 32767 bytes, or the cast of its length to int16 changes the value.
line_profile measure_first_line(std::string_view text, std::int16_t tab_width = 8) {
    joiner *j = joiner_create();
    EXPECT_NE(j, nullptr);
    j->tab_width = tab_width;
    EXPECT_EQ(joiner_open(j), 4);
    auto buf = exact_copy(text);
    EXPECT_EQ(joiner_feed(j, buf.get(), static_cast<std::int16_t>(text.size())), 3);
    // The caller's text is never changed, NUL bytes included.
    EXPECT_EQ(std::string_view(buf.get(), text.size()), text);
    // The record is reached through the joiner, so it is copied before joiner_destroy.
    const line_profile p = *j->profiles[newest];
    joiner_destroy(j);
    return p;
}

// A line is split into indent, content and trailing blanks, each counted in bytes; the first two
// are also counted in characters and columns. The texts are string views because some hold a NUL,
// and those are built with an explicit length, without which the literal would end at the NUL.
struct measure_case {
    const char *what;
    std::string_view text;
    std::int16_t tab_width;
    int indent_bytes, content_bytes, trailing_bytes;
    int indent_chars, content_chars;
    int indent_columns, content_columns;
    int invalid_sequence;
    // A cut lead byte is stored here only when the content has nothing else: "\x82" alone gives
    // "\x82" for both, with content_chars 0, while "ab\x82" gives "b" as its last character.
    std::string_view first_char, last_char;
};

// Content columns are the end column less the indent columns. In "ab\tc" the TAB moves from column
// 2 to 8 and c ends at 9. In "\tx\ty" with width 30000 the indent ends at 30000, x at 30001, the
// second TAB at 60000, which wraps to -5536, and y at -5535; -5535 - 30000 = -35535 wraps to
// 30001.
const measure_case measure_cases[] = {
    {"inner blank run belongs to the content", "  abc  def  ", 8, 2, 8, 2, 2, 8, 2, 8, 0, "a", "f"},
    {"ideographic space indent",
     "\x81\x40"
     "abc",
     8, 2, 3, 0, 1, 3, 2, 3, 0, "a", "c"},
    {"TAB indent goes to the stop", "\tabc", 8, 1, 3, 0, 1, 3, 8, 3, 0, "a", "c"},
    {"TAB inside the content counts from the line start", "ab\tc", 8, 0, 4, 0, 0, 4, 0, 9, 0, "a",
     "c"},
    {"space then TAB in the indent", " \tab", 8, 2, 2, 0, 2, 2, 8, 2, 0, "a", "b"},
    {"tab width 4", "a\tb", 4, 0, 3, 0, 0, 3, 0, 5, 0, "a", "b"},
    {"trailing blanks", "abc \t\x81\x40", 8, 0, 3, 4, 0, 3, 0, 3, 0, "a", "c"},
    {"ideographic blanks on both sides",
     "\x81\x40\x81\x40"
     "a\x81\x40",
     8, 4, 1, 2, 2, 1, 4, 1, 0, "a", "a"},
    {"ideographic space inside the content",
     "a \x81\x40"
     "b",
     8, 0, 5, 0, 0, 4, 0, 5, 0, "a", "b"},
    {"two-byte characters are two columns", "\x82\xA0\x82\xA2", 8, 0, 4, 0, 0, 2, 0, 4, 0,
     "\x82\xA0", "\x82\xA2"},
    {"one-byte katakana one column each", "\xB1\xB2", 8, 0, 2, 0, 0, 2, 0, 2, 0, "\xB1", "\xB2"},
    {"second byte 0x5C is part of the kanji", "\x95\x5C", 8, 0, 2, 0, 0, 1, 0, 2, 0, "\x95\x5C",
     "\x95\x5C"},
    {"cut lead byte at the end is content, not a character", "ab\x82", 8, 0, 3, 0, 0, 2, 0, 3, 1,
     "a", "b"},
    {"a cut lead byte alone", "\x82", 8, 0, 1, 0, 0, 0, 0, 1, 1, "\x82", "\x82"},
    {"a cut lead byte after blanks", "  \x82", 8, 2, 1, 0, 2, 0, 2, 1, 1, "\x82", "\x82"},
    {"lead byte before a space: one character, invalid", "\x82 ", 8, 0, 2, 0, 0, 1, 0, 2, 1,
     "\x82 ", "\x82 "},
    {"lead byte before a space, then more", "\x82 a", 8, 0, 3, 0, 0, 2, 0, 3, 1, "\x82 ", "a"},
    {"NUL inside the line is the character 0x01", std::string_view("a\0b", 3), 8, 0, 3, 0, 0, 3, 0,
     3, 0, "a", "b"},
    {"a NUL alone is content", std::string_view("\0", 1), 8, 0, 1, 0, 0, 1, 0, 1, 0, "\x01",
     "\x01"},
    {"NUL after a lead byte makes the sequence invalid", std::string_view("\x82\0", 2), 8, 0, 2, 0,
     0, 1, 0, 2, 1, "\x82\x01", "\x82\x01"},
    {"NUL before trailing blanks", std::string_view("a\0 ", 3), 8, 0, 2, 1, 0, 2, 0, 2, 0, "a",
     "\x01"},
    // Columns are int16 and wrap at each step; a TAB divides the wrapped
    // value with C's truncation.
    {"indent columns wrap", "\t\tab", 30000, 2, 2, 0, 2, 2, -5536, 2, 0, "a", "b"},
    {"content columns wrap through a TAB", "\tx\ty", 30000, 1, 3, 0, 1, 3, 30000, 30001, 0, "x",
     "y"},
};

TEST(MeasureLine, Lengths) {
    for (const auto &c : measure_cases) {
        SCOPED_TRACE(c.what);
        const line_profile p = measure_first_line(c.text, c.tab_width);
        EXPECT_EQ(p.indent_bytes, c.indent_bytes);
        EXPECT_EQ(p.content_bytes, c.content_bytes);
        EXPECT_EQ(p.trailing_bytes, c.trailing_bytes);
        EXPECT_EQ(p.indent_chars, c.indent_chars);
        EXPECT_EQ(p.content_chars, c.content_chars);
        EXPECT_EQ(p.indent_columns, c.indent_columns);
        EXPECT_EQ(p.content_columns, c.content_columns);
        EXPECT_EQ(p.invalid_sequence, c.invalid_sequence);
        // The view is built up to the first NUL, so both stored characters must be terminated. A
        // NUL from the line can still be compared, since it is stored as 0x01.
        EXPECT_EQ(std::string_view(p.first_char), c.first_char);
        EXPECT_EQ(std::string_view(p.last_char), c.last_char);
        // The three byte lengths cover the line without gap or overlap, including NUL bytes and a
        // cut lead byte, which count as content.
        EXPECT_EQ(p.indent_bytes + p.content_bytes + p.trailing_bytes,
                  static_cast<int>(c.text.size()));
    }
}

// A punctuation_offset of 0 also means that none was found, so it cannot tell a line that opens
// with punctuation from one without any. "\x81\x42" alone has offset 0 but last_is_punctuation 1.
struct class_case {
    const char *what;
    std::string_view text;
    int first_is_digit, last_is_digit, last_is_punctuation, first_is_quote;
    int punctuation_offset;
};

// Classes are looked up by whole character, not by byte: 0xA4 is punctuation on its own in
// "a\xA4", but not as the second byte in "a\x82\xA4". Blanks at the start are passed over first,
// so "  > a" still opens with a quote mark.
const class_case class_cases[] = {
    {"punctuation only first is never reported", ",abc", 0, 0, 0, 0, 0},
    {"punctuation after the first character", "a,b", 0, 0, 0, 0, 1},
    {"ideographic full stop last", "ab\x81\x42", 0, 0, 1, 0, 2},
    {"a single punctuation character", "\x81\x42", 0, 0, 1, 0, 0},
    {"punctuation after an inner blank", "a b,", 0, 0, 1, 0, 3},
    {"second byte 0xA4 is not punctuation", "a\x82\xA4", 0, 0, 0, 0, 0},
    {"one-byte katakana comma is punctuation", "a\xA4", 0, 0, 1, 0, 1},
    {"digits at both ends", "12", 1, 1, 0, 0, 0},
    {"full-width digits at both ends",
     "\x82\x4F"
     "x\x82\x58",
     1, 1, 0, 0, 0},
    {"digit last only", "a1", 0, 1, 0, 0, 0},
    {"digit before a cut lead byte is the last character", "1\x82", 1, 1, 0, 0, 0},
    {"quote mark first", ">abc", 0, 0, 0, 1, 0},
    {"full-width quote mark first",
     "\x81\x84"
     "x",
     0, 0, 0, 1, 0},
    {"quote mark last only", "a>", 0, 0, 0, 0, 0},
    {"indented quote mark", "  > a", 0, 0, 0, 1, 0},
};

TEST(MeasureLine, ClassesAndPunctuation) {
    for (const auto &c : class_cases) {
        SCOPED_TRACE(c.what);
        const line_profile p = measure_first_line(c.text);
        EXPECT_EQ(p.first_is_digit, c.first_is_digit);
        EXPECT_EQ(p.last_is_digit, c.last_is_digit);
        EXPECT_EQ(p.last_is_punctuation, c.last_is_punctuation);
        EXPECT_EQ(p.first_is_quote, c.first_is_quote);
        EXPECT_EQ(p.punctuation_offset, c.punctuation_offset);
    }
}

TEST(MeasureLine, LongLineColumnsWrap) {
    // 32000 bytes, a TAB to column 32008, then 766 bytes: 32774 wraps.
    const std::string line = std::string(32000, 'a') + "\t" + std::string(766, 'b');
    // 32767 is the largest length an int16 can carry, so this guards the cast in
    // measure_first_line.
    ASSERT_EQ(line.size(), 32767u);
    const line_profile p = measure_first_line(line);
    EXPECT_EQ(p.content_bytes, 32767);
    EXPECT_EQ(p.content_chars, 32767);
    // 32000 is a multiple of 8, so the TAB moves a whole stop, to 32008. Adding 766 gives 32774,
    // which is stored as -32762, while the byte and character counts still fit.
    EXPECT_EQ(p.content_columns, static_cast<std::int16_t>(32774 - 65536));
    EXPECT_EQ(std::string_view(p.last_char), "b");
}

// A line without content rewrites only its three byte lengths and
// invalid_sequence; every other field keeps what the record's previous line
// left there. Measured straight into the newest slot, over a line with
// content.
struct blank_case {
    // The length is kept apart from the text because the end-of-input marker has no text to take
    // it from.
    const char *what;
    const char *text; // null: the end-of-input marker
    std::int16_t length;
};

const blank_case blank_cases[] = {
    {"empty line", "", 0},
    {"end-of-input marker", nullptr, 0},
    {"two spaces and a TAB", "  \t", 3},
    {"ideographic space and a space", "\x81\x40 ", 3},
};

TEST(MeasureLine, LineWithoutContentKeepsOtherFields) {
    for (const auto &c : blank_cases) {
        SCOPED_TRACE(c.what);
        joiner *j = joiner_create();
        ASSERT_NE(j, nullptr);
        ASSERT_EQ(joiner_open(j), 4);
        // A bracket, two letters and a cut lead byte leave many fields non-zero, invalid_sequence
        // among them, so a field that is wrongly cleared or wrongly kept shows up.
        const std::string_view before = "\x81\x75"
                                        "ab\x82";
        auto old_text = exact_copy(before);
        measure_line(*j, old_text.get(), static_cast<std::int16_t>(before.size()));
        line_profile &r = *j->profiles[newest];
        ASSERT_EQ(r.invalid_sequence, 1);
        // The expected record starts as a full copy of the old one, so the memcmp below also
        // covers the fields this test does not name.
        line_profile want = r;
        want.indent_bytes = 0;
        want.content_bytes = 0;
        // With no content to divide them, all blanks count as trailing and none as indent: two
        // spaces and a TAB give 0, 0 and 3.
        want.trailing_bytes = c.length;
        want.invalid_sequence = 0;
        auto text = c.text == nullptr
                        ? nullptr
                        : exact_copy(std::string_view(c.text, static_cast<std::size_t>(c.length)));
        measure_line(*j, text.get(), c.length);
        EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0);
        EXPECT_EQ(r.content_bytes, 0);
        EXPECT_EQ(r.trailing_bytes, c.length);
        EXPECT_EQ(r.invalid_sequence, 0);
        joiner_destroy(j);
    }
}

// A null pointer with length 0 is counted as a feed like any line: the return value is 3, the same
// as for the texts in measure_first_line.
TEST(MeasureLine, EndOfInputMarkerFillsTheSlotLikeAnEmptyLine) {
    joiner *j = joiner_create();
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(joiner_open(j), 4);
    EXPECT_EQ(joiner_feed(j, nullptr, 0), 3);
    EXPECT_EQ(joiner_query(j, newest, 1), 0);
    EXPECT_EQ(joiner_query(j, newest, 2), 0);
    EXPECT_EQ(joiner_query(j, newest, 3), 0);
    EXPECT_EQ(j->profiles[newest]->invalid_sequence, 0);
    joiner_destroy(j);
}

// The working copy cannot be had: the record is left exactly as it was.
void *no_memory(void *, std::size_t) {
    // Every request fails, whatever its arguments.
    return nullptr;
}

TEST(MeasureLine, FailedWorkingCopyLeavesTheProfile) {
    joiner *j = joiner_create();
    ASSERT_NE(j, nullptr);
    ASSERT_EQ(joiner_open(j), 4);
    line_profile &r = *j->profiles[newest];
    // Kept so that the working allocator can be put back, both for the measurement that ends each
    // round and for joiner_destroy.
    const allocate_fn heap = j->allocate;
    const std::string_view lines[] = {"", "abc", "  x\t"};

    // A never-filled record, then one that holds a line.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Taken anew in each round. In the second round the record holds "(a) b" with
        // content_bytes 5, so even an empty line, which would normally set the byte lengths to 0,
        // must leave a visible trace if it writes anything.
        const line_profile before = r;
        j->allocate = no_memory;
        for (const auto &line : lines) {
            auto text = exact_copy(line);
            measure_line(*j, text.get(), static_cast<std::int16_t>(line.size()));
            EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
        }
        measure_line(*j, nullptr, 0);
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
        j->allocate = heap;
        measure_line(*j, "(a) b", 5);
        // Confirms that the record is now filled; otherwise the second round would only repeat the
        // first.
        ASSERT_EQ(r.content_bytes, 5);
    }
    joiner_destroy(j);
}

struct copy_case {
    const char *what;
    std::string_view source;
    std::string_view want;
    int flag;
};

// The flag stays set once a bad pair is met, even when a good pair follows. A valid pair uses up
// both its bytes: in "\x82\x82\xA0" the second 0x82 is no lead byte, and 0xA0 stands alone.
const copy_case copy_cases[] = {
    {"plain bytes", "ab", "ab", 0},
    {"empty line", "", "", 0},
    {"NUL becomes 0x01", std::string_view("a\0b", 3),
     "a\x01"
     "b",
     0},
    {"two-byte character", "\x82\xA0", "\x82\xA0", 0},
    {"ends with a lead byte", "a\x82", "a\x82", 1},
    {"lead byte before a space", "\x82 ", "\x82 ", 1},
    {"lead byte before NUL", std::string_view("\x82\0", 2), "\x82\x01", 1},
    {"lead byte before 0x7F", "\x82\x7F", "\x82\x7F", 1},
    {"lead byte as second byte", "\x82\x82", "\x82\x82", 0},
    {"after a lead pair the next byte is fresh", "\x82\x82\xA0", "\x82\x82\xA0", 0},
    {"bad pair early, good pair late", "\x82 \x82\xA0", "\x82 \x82\xA0", 1},
    {"0xFD alone is no lead byte", "\xFD", "\xFD", 0},
};

TEST(CopyLine, Cases) {
    for (const auto &c : copy_cases) {
        SCOPED_TRACE(c.what);
        auto source = exact_copy(c.source);
        // The spare bytes hold '#' so that the last two checks can pin the end of the write: one
        // terminating NUL right after the text, and nothing beyond it. The destination therefore
        // needs one byte more than the source.
        std::string d(c.source.size() + 4, '#');
        EXPECT_EQ(copy_line(d.data(), source.get(), static_cast<std::int16_t>(c.source.size())),
                  c.flag);
        EXPECT_EQ(std::string_view(d.data(), c.want.size()), c.want);
        EXPECT_EQ(d[c.want.size()], '\0');
        EXPECT_EQ(d[c.want.size() + 1], '#');
    }
}

struct columns_case {
    const char *what;
    std::string_view text;
    std::int16_t n;
    std::int16_t w;
    int want;
};

// With width 20000 three TABs go to 20000, then 40000, which wraps to -25536. Dividing by 20000
// truncates to -1, and the next stop is (-1 + 1) * 20000 = 0; a floor would give -2 and lead to
// -20000. With width 30000 the wrapped -5536 divides to 0, so the third TAB lands on 30000.
const columns_case columns_cases[] = {
    {"no bytes", "abc", 0, 8, 0},
    {"only the first n bytes", "abc", 2, 8, 2},
    {"TAB from column 0", "\t", 1, 8, 8},
    {"TAB from inside a stop", "abc\t", 4, 8, 8},
    {"TAB on a stop moves a whole stop", "abcdefgh\t", 9, 8, 16},
    {"two TABs", "\t\t", 2, 8, 16},
    {"tab width 1", "\t\t", 2, 1, 2},
    {"two-byte character is two columns", "\x82\xA0", 2, 8, 2},
    {"wraps at each step", "\t\t", 2, 30000, -5536},
    {"truncating division of a negative column", "\t\t\t", 3, 30000, 30000},
    {"truncation, not floor, towards the next stop", "\t\t\t", 3, 20000, 0},
    {"count on after the wrap", "\t\ta", 3, 30000, -5535},
};

TEST(MeasureColumns, Cases) {
    for (const auto &c : columns_cases) {
        SCOPED_TRACE(c.what);
        auto text = exact_copy(c.text);
        EXPECT_EQ(measure_columns(text.get(), c.n, c.w), c.want);
    }
}

TEST(MeasureColumns, LongRunWraps) {
    const std::string run(32767, 'a');
    EXPECT_EQ(measure_columns(run.c_str(), 32767, 8), 32767);
    const std::string tabbed = std::string(32760, 'a') + "\t";
    // 32760 is a multiple of 8, so the TAB moves to 32768, one past the int16 range, and the
    // result is -32768. The run of 32767 letters above just fits.
    EXPECT_EQ(measure_columns(tabbed.c_str(), 32761, 8), static_cast<std::int16_t>(32768));
}

} // namespace
