// The Shift-JIS primitives at their edges: cut characters (a lead byte just
// before the terminator), counts of zero or below, searches for the
// terminator, and second bytes that look like one-byte characters.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "sjis/sjis.h"

using namespace tavrel;

namespace {

// The byte class table as the character rules give it, range by range.
struct class_range {
    // Both ends belong to the range, so a class that covers a single byte, such as 0x7F, has lo
    // equal to hi.
    int lo;
    int hi;
    // A set of bits. The classify tests below read 4 as "can start a two-byte character" and 8 as
    // "can stand second", so 12 (0x81 to 0x9F, 0xE0 to 0xFC) means both. The low bits 1 and 2 tell
    // 0xA1 to 0xA5 (9) from 0xA6 to 0xDF (10).
    int value;
};

// The rows must cover 0x00 to 0xFF without a gap or an overlap: hand_class returns the first row
// that fits and reports a failure for a byte in none.
constexpr class_range class_ranges[] = {
    {0x00, 0x3F, 0}, {0x40, 0x7E, 8}, {0x7F, 0x7F, 0},  {0x80, 0x80, 8},  {0x81, 0x9F, 12},
    {0xA0, 0xA0, 8}, {0xA1, 0xA5, 9}, {0xA6, 0xDF, 10}, {0xE0, 0xFC, 12}, {0xFD, 0xFF, 0},
};

// Finds the expected class by scanning the ranges, without touching byte_class, so that a wrong
// table entry cannot confirm itself. For example, 0x95 lies in 0x81 to 0x9F and gives 12.
int hand_class(int byte) {
    for (const auto &r : class_ranges)
        if (byte >= r.lo && byte <= r.hi) return r.value;
    // ADD_FAILURE marks the test as failed but lets it run on, so a value must still be returned;
    // -99 equals no class in the ranges.
    ADD_FAILURE() << "byte " << byte << " is in no range";
    return -99;
}

// Offset of a result pointer within s, or -1 for null.
long offset_in(const char *result, const char *s) {
    // The subtraction is defined only while result points into s or at its terminator, so callers
    // must pass the same string they searched. A match at the very start gives 0, which stays
    // distinct from null.
    return result == nullptr ? -1 : static_cast<long>(result - s);
}

} // namespace

TEST(ByteClass, MatchesTheHandWrittenTable) {
    for (int b = 0; b < 256; ++b) {
        // The trace adds the byte to a failure message. EXPECT_EQ does not stop the loop, so one
        // run lists all the entries that differ.
        SCOPED_TRACE(b);
        EXPECT_EQ(byte_class[static_cast<std::size_t>(b)], hand_class(b));
    }
}

// Every byte after every previous state. States 2 and -1 are not 1, so the
// byte is classified afresh after them, exactly as at the start (state 0).
TEST(ClassifyByte, EveryByteAfterEveryState) {
    for (int state : {0, 1, 2, -1}) {
        for (int b = 0; b < 256; ++b) {
            SCOPED_TRACE(testing::Message() << "state " << state << " byte " << b);
            // The expectation is derived from the hand-written class. Byte 0x41 has class 8: after
            // state 1 it completes a character (2), otherwise it is a character of its own (0).
            // Byte 0x82 has class 12: 2 after state 1, otherwise it opens a character (1).
            const int cls = hand_class(b);
            int want = 0;
            // The zero byte must be tested first. Its class is 0, so in state 0 the last branch
            // would expect 0, while the terminator gives -1 after any state.
            if (b == 0)
                want = -1;
            else if (state == 1)
                want = (cls & 8) != 0 ? 2 : -1;
            else
                want = (cls & 4) != 0 ? 1 : 0;
            EXPECT_EQ(classify_byte(static_cast<unsigned char>(b), state), want);
        }
    }
}

TEST(ClassifyByte, NamedEdges) {
    EXPECT_EQ(classify_byte(0x40, 1), 2);  // the lowest trail byte
    EXPECT_EQ(classify_byte(0x20, 1), -1); // a space cannot stand second
    EXPECT_EQ(classify_byte(0x81, 1), 2);  // a lead byte also carries the trail bit
    EXPECT_EQ(classify_byte(0xA5, 0), 0);  // one-byte katakana punctuation
    EXPECT_EQ(classify_byte(0x7F, 1), -1);
    EXPECT_EQ(classify_byte(0xFD, 1), -1);
    // 0xFC is the highest lead byte; 0xFD, checked above, has class 0 and can be neither lead nor
    // trail.
    EXPECT_EQ(classify_byte(0xFC, 0), 1);
    // 0xA0 has the trail bit but not the lead bit, so with no lead byte before it, it stands
    // alone.
    EXPECT_EQ(classify_byte(0xA0, 0), 0);
}

struct count_within_case {
    const char *what;
    std::string_view text;
    // A limit in bytes, while want counts characters.
    std::int16_t n;
    int want;
};

// In the first two rows the text is 0x41 and then the pair 0x82 0xA0. A limit of 2 cuts the pair
// after its lead byte, which leaves 1 character; a limit of 3 takes in the whole pair and gives 2.
const count_within_case count_within_cases[] = {
    {"n-th byte is a lead byte: left out", "\x41\x82\xA0", 2, 1},
    {"whole two-byte character inside the limit", "\x41\x82\xA0", 3, 2},
    {"limit beyond the terminator", "ab", 10, 2},
    {"lead byte followed by NUL is not counted", "a\x82", 10, 1},
    {"lone cut character", "\x82", 1, 0},
    {"one byte within the limit", "ab", 1, 1},
    {"lead followed by a space is one character", "\x82 a", 2, 1},
    {"second byte 0x5C is not a character", "\x95\x5C\\", 3, 2},
    {"one-byte katakana count one each", "\xA1\xDF\xA6", 3, 3},
    {"empty string", "", 5, 0},
};

TEST(CountCharsWithin, Cases) {
    for (const auto &c : count_within_cases) {
        SCOPED_TRACE(c.what);
        // A string_view promises no terminator. The copy gives c_str() one, placed directly after
        // the last byte, which is what makes a final lead byte a cut character.
        const std::string s(c.text);
        EXPECT_EQ(count_chars_within(s.c_str(), c.n), c.want);
    }
}

// The null pointer is the probe: the limit has to be checked before the text is read. INT16_MIN
// covers the far end of the negative range.
TEST(CountCharsWithin, NonPositiveLimitReadsNothing) {
    EXPECT_EQ(count_chars_within(nullptr, 0), 0);
    EXPECT_EQ(count_chars_within(nullptr, -1), 0);
    EXPECT_EQ(count_chars_within(nullptr, INT16_MIN), 0);
}

// Shared by the tests of advance_chars and chars_to_bytes: n counts characters, and want is the
// resulting distance in bytes.
struct advance_case {
    const char *what;
    std::string_view text;
    std::int16_t n;
    long want;
};

// With "ab" and a cut 0x82, three steps end at offsets 1, 2 and 3, the last one on the terminator,
// and n = 10 stays there too. Some literals are split because a hex escape takes in all hex digits
// after it: an "a" written straight after \xA0 would become part of the escape.
const advance_case advance_cases[] = {
    {"one-byte char steps one", "ab", 1, 1},
    {"two-byte char steps two",
     "\x82\xA0"
     "a",
     1, 2},
    {"cut lead byte counts as one, stops on the terminator", "ab\x82", 3, 3},
    {"far past the end stops on the terminator", "ab\x82", 10, 3},
    {"trail 0x5C is not a backslash", "\x95\x5C\\", 1, 2},
    {"lead before a space takes the space", "\x82 a", 1, 2},
    {"n = 0 stays put", "ab", 0, 0},
    {"negative n stays put", "ab", -1, 0},
    {"empty string", "", 2, 0},
};

TEST(AdvanceChars, Cases) {
    for (const auto &c : advance_cases) {
        SCOPED_TRACE(c.what);
        const std::string s(c.text);
        EXPECT_EQ(advance_chars(s.c_str(), c.n) - s.c_str(), c.want);
    }
}

// The first row adds 2 bytes for the pair and 1 for "a", which makes 3.
const advance_case to_bytes_cases[] = {
    {"two characters of three bytes",
     "\x82\xA0"
     "ab",
     2, 3},
    {"cut character counts with its lead byte", "ab\x82", 3, 3},
    {"more characters than the string holds", "a\x82\xA0", 9, 3},
    {"one character", "\x82\xA0", 1, 2},
};

TEST(CharsToBytes, Cases) {
    for (const auto &c : to_bytes_cases) {
        SCOPED_TRACE(c.what);
        const std::string s(c.text);
        EXPECT_EQ(chars_to_bytes(s.c_str(), c.n), c.want);
    }
}

TEST(CharsToBytes, NonPositiveCountIsZeroWithoutReading) {
    EXPECT_EQ(chars_to_bytes(nullptr, 0), 0);
    EXPECT_EQ(chars_to_bytes(nullptr, -7), 0);
}

struct find_char_case {
    const char *what;
    std::string_view text;
    // A one-byte character has its own byte as code; a two-byte one has lead * 256 + trail, so
    // 0x83 0x41 is 0x8341.
    std::uint16_t code;
    long want; // offset, -1 for null
};

// The search goes character by character, so a trail byte never matches by itself. A cut character
// ends it: in "ab" and 0x82, code 0x8200 is found at offset 2, but code 0 gives null although a
// NUL follows.
const find_char_case find_char_cases[] = {
    {"code 0 finds the terminator", "ab", 0, 2},
    {"code 0 finds the terminator of the empty string", "", 0, 0},
    {"code 0 is not found past a cut character", "ab\x82", 0, -1},
    {"the cut character itself has code lead * 256", "ab\x82", 0x8200, 2},
    {"A is not the second byte of 0x83 0x41", "\x83\x41", 0x41, -1},
    {"the two-byte code finds the character", "\x83\x41", 0x8341, 0},
    {"a one-byte A after it is found",
     "\x83\x41"
     "A",
     0x41, 2},
    {"backslash is not the second byte 0x5C", "\x95\x5C", 0x5C, -1},
    {"a real backslash after the kanji", "\x95\x5C\\", 0x5C, 2},
    {"lead before a space: the space is taken as second byte", "\x82 ", 0x20, -1},
    {"lead before a space forms its own code", "\x82 ", 0x8220, 0},
    {"first of two occurrences", "xaya", 'a', 1},
    {"not present", "abc", 'z', -1},
    {"one-byte katakana is its own byte", "a\xB1", 0xB1, 1},
    {"a code with a low byte that never starts a char", "\x82\xA0", 0xA0, -1},
};

TEST(FindChar, Cases) {
    for (const auto &c : find_char_cases) {
        SCOPED_TRACE(c.what);
        const std::string s(c.text);
        EXPECT_EQ(offset_in(find_char(s.c_str(), c.code), s.c_str()), c.want);
    }
}

// One row serves two opposite searches over the same text: first_of is the first character that is
// in the set, skip the first that is not.
struct set_search_case {
    const char *what;
    std::string_view text;
    std::string_view set;
    long first_of; // offset, -1 for null
    long skip;     // offset, never null
};

// Members are compared as whole characters. In the last row 0x81 and "z" (0x7A) form 0x817A, which
// differs from the member 0x8140 though the lead byte is the same. Where the text runs out,
// find_first_of gives null but skip_set gives the position it stopped at, as in the row of blanks
// with offset 3.
const set_search_case set_search_cases[] = {
    {"first blank of a line", "ab c", " \t", 2, 0},
    {"ideographic space is found as a whole", "a\x81\x40", " \x81\x40", 1, 0},
    {"members only: skip reaches the terminator", "  \t", " \t", 0, 3},
    {"cut character stops both", "x\x82", "\x82", -1, 0},
    {"cut character after members: skip stops on its lead byte", "  \x82", " ", 0, 2},
    {"a set with a cut character never reports a cut line character", "\x82", "\x82", -1, 0},
    {"second byte 0x5C is not a member backslash", "\x95\x5C", "\\", -1, 0},
    {"empty set: nothing belongs", "ab", "", -1, 0},
    {"empty string", "", " ", -1, 0},
    {"the terminator of s is never a member", "", "abc", -1, 0},
    {"two-byte members skipped whole", "\x81\x40\x81\x40z", "\x81\x40", 0, 4},
    {"a lead byte takes z: 0x81 0x7A is no member", "\x81z", "\x81\x40", -1, 0},
};

TEST(SetSearches, Cases) {
    for (const auto &c : set_search_cases) {
        SCOPED_TRACE(c.what);
        const std::string s(c.text);
        const std::string t(c.set);
        EXPECT_EQ(offset_in(find_first_of(s.c_str(), t.c_str()), s.c_str()), c.first_of);
        EXPECT_EQ(offset_in(skip_set(s.c_str(), t.c_str()), s.c_str()), c.skip);
    }
}

struct append_case {
    const char *what;
    std::string_view start; // destination contents before the call
    std::string_view source;
    std::int16_t n;
    // Rows give the length explicitly because a string_view made from a bare literal would end
    // before the NUL. The length counts that NUL: one two-byte character makes 3.
    std::string_view want; // destination bytes up to and including its NUL
};

// The destination is a buffer of '#' bytes; every byte after `want` must be
// left alone.
const append_case append_cases[] = {
    {"n = 1 with a two-byte character: both bytes and a NUL", "", "\x82\xA0z", 1,
     std::string_view("\x82\xA0\0", 3)},
    {"n = 1 with a one-byte character", "", "abc", 1, std::string_view("a\0", 2)},
    {"appends after the existing text", "xy", "ab", 1, std::string_view("xya\0", 4)},
    {"n = 0 appends nothing", "xy", "ab", 0, std::string_view("xy\0", 3)},
    {"negative n sets no limit", "x", "ab\x82\xA0", -1, std::string_view("xab\x82\xA0\0", 6)},
    {"n beyond the source stops at its NUL", "", "ab", 5, std::string_view("ab\0", 3)},
    {"a cut character is copied with its NUL", "", "\x82", 1, std::string_view("\x82\0", 2)},
    {"cut character after others, n larger", "", "a\x82", 3, std::string_view("a\x82\0", 3)},
    {"lead byte takes a space as second byte", "", "\x82 b", 1, std::string_view("\x82 \0", 3)},
};

TEST(AppendChars, Cases) {
    for (const auto &c : append_cases) {
        SCOPED_TRACE(c.what);
        // The 16 bytes must hold start, the appended text and the NUL, with some '#' left over to
        // check. The longest row uses 6.
        std::array<char, 16> d{};
        d.fill('#');
        std::memcpy(d.data(), c.start.data(), c.start.size());
        // memcpy brings no terminator, and append_chars needs one to find where the existing text
        // ends.
        d[c.start.size()] = '\0';
        const std::string s(c.source);
        EXPECT_EQ(append_chars(d.data(), s.c_str(), c.n), d.data());
        EXPECT_EQ(std::string_view(d.data(), c.want.size()), c.want);
        // Catches writes beyond the NUL, such as padding up to n: for "ab" with n = 5 only 3 bytes
        // may change, and bytes 3 to 15 must still be '#'.
        for (std::size_t i = c.want.size(); i < d.size(); ++i)
            EXPECT_EQ(d[i], '#') << "byte " << i << " was written";
    }
}

struct compare_case {
    const char *what;
    std::string_view a;
    std::string_view b;
    std::int16_t n;
    // Exactly -1, 0 or 1; the test compares the value and not just its sign.
    int want;
};

// The order is that of the character codes: 0x82A2 against 0x82A0 gives 1, and "z" (0x7A) against
// 0x8140 gives -1. 0xA1 against "a" shows why bytes must be unsigned: 161 is above 97, but as a
// signed char it would be -95 and the result would flip.
const compare_case compare_cases[] = {
    {"two-byte after one-byte katakana", "\x82\xA0", "\xDF", 1, 1},
    {"one-byte against two-byte", "z", "\x81\x40", 1, -1},
    {"a against ab, n = 2", "a", "ab", 2, -1},
    {"ab against a, n = 2", "ab", "a", 2, 1},
    {"n = 0 compares nothing", "a", "b", 0, 0},
    {"equal within n", "abc", "abd", 2, 0},
    {"differ at n", "abc", "abd", 3, -1},
    {"negative n: no limit", "abc", "abd", -1, -1},
    {"equal strings, n beyond both", "ab", "ab", 9, 0},
    {"bytes compare unsigned", "\xA1", "a", 1, 1},
    {"two-byte codes compare unsigned", "\xFC\x40", "\x81\x40", 1, 1},
    {"cut character counts as the end", "a\x82", "a", 2, 0},
    {"cut character against a character", "a\x82", "ab", 2, -1},
    {"second bytes decide", "\x82\xA2", "\x82\xA0", 1, 1},
    {"one-byte A against 0x83 0x41", "A", "\x83\x41", 1, -1},
};

TEST(CompareChars, Cases) {
    for (const auto &c : compare_cases) {
        SCOPED_TRACE(c.what);
        const std::string a(c.a);
        const std::string b(c.b);
        EXPECT_EQ(compare_chars(a.c_str(), b.c_str(), c.n), c.want);
    }
}

struct count_case {
    const char *what;
    std::string_view text;
    int want;
};

// A cut character is not counted here, although advance_chars takes a step for it: "ab" and 0x82
// count as 2, yet three steps are needed to reach the terminator.
const count_case count_cases[] = {
    {"letters and a lone lead byte", "ab\x82", 2},  {"empty string", "", 0},
    {"two-byte characters", "\x82\xA0\x82\xA2", 2}, {"lead byte takes a space", "\x82 ", 1},
    {"second byte 0x5C", "\x95\x5C\\", 2},          {"one-byte katakana", "\xA1\xDF", 2},
    {"a cut character alone", "\x82", 0},
};

TEST(CountChars, Cases) {
    for (const auto &c : count_cases) {
        SCOPED_TRACE(c.what);
        const std::string s(c.text);
        EXPECT_EQ(count_chars(s.c_str()), c.want);
    }
}

// The code of a stored character: a cut character is lead * 256, the empty
// string 0.
TEST(CharCode, StoredCharacters) {
    EXPECT_EQ(char_code("a"), 0x61);
    EXPECT_EQ(char_code("\x82\xA0"), 0x82A0);
    EXPECT_EQ(char_code("\x82"), 0x8200);
    EXPECT_EQ(char_code(""), 0);
    // The byte must be widened as unsigned: 0xDF is 223, where a signed char would give -33.
    EXPECT_EQ(char_code("\xDF"), 0xDF);
}
