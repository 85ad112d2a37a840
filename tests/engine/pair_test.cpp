// The pair analysis on the two newest lines. Two priming feeds run it alone:
// slot 3 holds the earlier line P, slot 4 the line fed just now N, and slot
// 4's record is the line end between them.
#include <gtest/gtest.h>

#include <string>

#include "window_trace.h"

using namespace tavrel;
using namespace tavrel::testing;

namespace {

void without_break_before_invalid(joiner &j) {
    j.break_before_invalid = 0;
}
void without_single_byte_lines(joiner &j) {
    j.keep_single_byte_lines = 0;
}

struct pair_case {
    const char *name;
    std::string prev;
    std::string next;
    void (*setup)(joiner &);
    // The marks expected on the line end P|N.
    int reason_0;
    int prev_ends_block;
    int starts_block; // starts_own_block always goes with it here
    int bracket_groups_meet;
};

std::string prose(const char *utf8) {
    return sjis(utf8);
}

} // namespace

TEST(PairAnalysis, MarksTheLineEndBetweenTheTwoNewestLines) {
    const std::string text = prose("今日は雨が降っている。");
    const std::string more = prose("明日は晴れるだろう");
    const std::string bad = prose("文") + "\x81" + " " + prose("章"); // lead byte before a space
    const std::string cut = "abcdef" + prose("字") + "\x81";          // 7 chars, 9 bytes
    const pair_case cases[] = {
        {"plain prose", text, more, nullptr, 0, 0, 0, 0},
        {"blank line before", "", more, nullptr, 1, 1, 0, 0},
        {"blank line after", text, "", nullptr, 1, 0, 1, 0},
        {"blanks only after", text, prose("　 \t"), nullptr, 1, 0, 1, 0},
        {"control character last", prose("文章") + "\x0C", more, nullptr, 1, 1, 0, 0},
        {"control character first", text, "\x07" + prose("文章"), nullptr, 1, 0, 1, 0},
        {"DEL first", text, "\x7F" + prose("文章"), nullptr, 1, 0, 1, 0},
        {"NUL byte first counts as 0x01", text, std::string(1, '\0') + prose("文章"), nullptr, 1, 0,
         1, 0},
        {"form feed alone, before", "\x0C", more, nullptr, 1, 1, 0, 0},
        {"form feed alone, after", text, "\x0C", nullptr, 1, 0, 1, 0},
        {"one-byte katakana is no control character", text, prose("ｱｲｳ文章"), nullptr, 0, 0, 0, 0},
        {"invalid text in the newest line", text, bad, nullptr, 1, 0, 1, 0},
        {"invalid text in the newest line, not asked to break", text, bad,
         without_break_before_invalid, 0, 0, 0, 0},
        {"invalid text in the earlier line", bad, more, nullptr, 1, 1, 0, 0},
        {"invalid text in the earlier line, whatever the setting", bad, more,
         without_break_before_invalid, 1, 1, 0, 0},
        {"decorated line before", prose("★ お知らせ ★"), more, nullptr, 1, 0, 0, 0},
        {"rule line after", text, prose("ーーーーーーーー"), nullptr, 1, 0, 0, 0},
        {"one-byte text line before", "Hello, world", more, nullptr, 1, 0, 0, 0},
        {"seven one-byte characters after", text, "abcdefg", nullptr, 1, 0, 0, 0},
        {"six one-byte characters after", text, "abcdef", nullptr, 0, 0, 0, 0},
        {"seven characters, one of two bytes", text, "abcdef" + prose("字"), nullptr, 1, 0, 0, 0},
        {"seven characters, two of two bytes", text, "abcde" + prose("字字"), nullptr, 0, 0, 0, 0},
        {"one-byte lines not kept", "Hello, world", "abcdefg", without_single_byte_lines, 0, 0, 0,
         0},
        // The cut lead byte adds a byte and no character: it uses up the one
        // two-byte character allowed.
        {"cut lead byte after seven one-byte characters", text, "abcdefg\x81",
         without_break_before_invalid, 1, 0, 0, 0},
        {"cut lead byte after a two-byte character", text, cut, without_break_before_invalid, 0, 0,
         0, 0},
        {"bracket groups meet", prose("説明は（１）"), prose("（２）次の説明"), nullptr, 0, 0, 0,
         1},
        {"bracket group left open on the newer line", prose("説明は（１）"), prose("（２の説明"),
         nullptr, 0, 0, 0, 0},
        {"bracket groups meet, but a reason stops first", prose("説明は（１）"), "(2) next step",
         nullptr, 1, 0, 0, 0},
    };
    for (const pair_case &c : cases) {
        SCOPED_TRACE(c.name);
        fed_window w({c.prev, c.next}, c.setup);
        const break_verdict &v = w.verdict(4);
        EXPECT_EQ(v.reason_0, c.reason_0);
        EXPECT_EQ(v.prev_ends_block, c.prev_ends_block);
        EXPECT_EQ(v.starts_block, c.starts_block);
        EXPECT_EQ(v.starts_own_block, c.starts_block);
        EXPECT_EQ(v.bracket_groups_meet, c.bracket_groups_meet);
        // The pair analysis sets no other reason.
        EXPECT_EQ(v.reason_1 + v.reason_2 + v.reason_3, 0);
    }
}

// A punctuation character that is also a mark, repeated across the line end,
// is not taken for a bullet opening the newer line.
TEST(PairAnalysis, RepeatedMarkPunctuationIsNoLabel) {
    struct label_case {
        const char *prev;
        const char *next;
        int label_kind;
    } const cases[] = {
        {"次の通り・", "・項目", 0}, // middle dot 0x81 0x45
        {"文章が―", "―続き", 0},     // horizontal bar 0x81 0x5C
        {"文章が・", "―続き", 1},    // not the same character
        {"見出し■", "■見出し", 1},   // a mark, but no punctuation
        {"終わり。", "。です", 0},   // not a mark: the label was 0 anyway
        {"文章が―", "―abcdefg", 1},  // a one-byte text line: stopped first
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.next);
        fed_window w(sjis_lines({c.prev, c.next}));
        EXPECT_EQ(w.line(4).label_kind, c.label_kind);
    }
}
