// The triple analysis. Four priming feeds X, A, B, C leave A in slot 2, B in
// slot 3 and C in slot 4: slot 3's record is the line end A|B (bracket rules,
// item score, its indentation change measured one feed earlier), slot 4's
// record is B|C (quotation rule, indentation change). X, the first line,
// stands in slot 1 and stops the item/indentation/line-end analysis at its
// gate, so no reason_3 on slot 3 comes from there unless B is a list item.
#include <gtest/gtest.h>

#include <string>

#include "window_trace.h"

using namespace tavrel;
using namespace tavrel::testing;

namespace {

// Varied two-byte text without punctuation, separators or repeated
// neighbours: never a label, a prefix or a rule line.
std::string text_of(int chars) {
    static const std::string varied =
        "春の朝は早くから鳥の声が聞こえて窓の外には薄い霧がかかっていた庭の木々はまだ眠って";
    return sjis(varied.substr(0, static_cast<std::size_t>(chars) * 3));
}

const std::string first = sjis("前置きの文章です。");

struct window4 {
    std::string a, b, c;
};

} // namespace

TEST(TripleAnalysis, QuotationLinesKeepTheirLineEnds) {
    const std::string q62 = "> " + text_of(30); // 62 columns
    const std::string q61 = ">" + text_of(30);  // 61 columns
    const std::string s6 = sjis("です。");
    const std::string s7 = "x" + sjis("です。");
    const std::string prose = sjis("これは普通の文章で");
    struct quote_case {
        const char *name;
        window4 w;
        int bc; // reason_0 on B|C
    } const cases[] = {
        {"short overflow after a long quoted line", {prose, q62, s6}, 0},
        {"quoted line of 61 columns", {prose, q61, s6}, 1},
        {"overflow of 7 columns", {prose, q62, s7}, 1},
        {"overflow indented by one column", {prose, q62, " " + s6}, 1},
        {"full-width citation mark", {prose, sjis("＞引用です"), s6}, 1},
        {"quoted line then indented quoted line", {prose, q62, "  " + sjis("> 続き")}, 1},
        {"two indented quoted lines", {prose, "  " + sjis("> 引用"), "  " + sjis("> 続き")}, 0},
        {"indented quoted line then quoted line",
         {prose, "  " + sjis("> 引用"), sjis("> 続き")},
         1},
        {"prose then quoted line", {prose, prose, sjis("> 続き")}, 1},
        {"short overflow then short quoted line", {q62, s6, sjis("> 了")}, 0},
        {"short overflow then quoted line of 10 columns", {q62, s6, sjis("> 了解です")}, 1},
        {"short line after a quoted line of 61 columns", {q61, s6, sjis("> 了")}, 1},
        {"overflow of 7 columns then short quoted line", {q62, s7, sjis("> 了")}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fed_window w({first, c.w.a, c.w.b, c.w.c});
        EXPECT_EQ(w.verdict(4).reason_0, c.bc);
    }
    // The overflow line keeps no break on either side.
    fed_window w({first, q62, s6, sjis("> 了")});
    EXPECT_EQ(reasons(w.verdict(3)), "");
    EXPECT_EQ(reasons(w.verdict(4)), "");
}

TEST(TripleAnalysis, BracketRulesBreakTheOlderLineEnd) {
    // Punctuated, so that no plain line run marks these line ends.
    const std::string prose = sjis("これは、普通の文章で");
    struct bracket_case {
        const char *name;
        window4 w;
        int prev_ends_block;
        int starts_own_block; // starts_block goes with it
    } const cases[] = {
        {"closes a bracket opened before", {sjis("説明が続く）"), prose, prose}, 1, 0},
        {"one bracketed group", {sjis("（注意）"), prose, prose}, 1, 0},
        {"ends a title in brackets", {sjis("名前「こんにちは」"), prose, prose}, 1, 0},
        {"ends a title after a separator", {sjis("名前：「こんにちは」"), prose, prose}, 1, 0},
        {"opens a bracket left open", {prose, sjis("（これは括弧の中の説明で"), prose}, 0, 1},
        {"bracket group closed inside", {sjis("（１）項目"), prose, prose}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fed_window w({first, c.w.a, c.w.b, c.w.c});
        const break_verdict &ab = w.verdict(3);
        EXPECT_EQ(ab.prev_ends_block, c.prev_ends_block);
        EXPECT_EQ(ab.starts_own_block, c.starts_own_block);
        EXPECT_EQ(ab.starts_block, c.starts_own_block);
        EXPECT_EQ(reasons(ab), c.prev_ends_block + c.starts_own_block != 0 ? "3" : "");
    }
}

// A line that opens a bracket, or a blank line, is a block of its own: the
// line end after it is not measured and the line is not scored.
TEST(TripleAnalysis, OwnBlockStopsBeforeIndentationAndScore) {
    for (const std::string &b : {sjis("（これは括弧の中の説明で"), std::string()}) {
        fed_window w({first, sjis("■項目の見出し"), b, sjis("　　続き")});
        EXPECT_EQ(w.verdict(3).starts_own_block, 1);
        EXPECT_EQ(w.verdict(4).indent_change, 0);
        EXPECT_EQ(w.verdict(3).item_score, 0);
    }
}

TEST(TripleAnalysis, IndentationChangeWithOneColumnCorrections) {
    struct indent_case {
        const char *name;
        window4 w;
        int ab; // slot 3's indent_change, A|B
        int bc; // slot 4's indent_change, B|C
    } const cases[] = {
        {"one-byte end of A: +1 taken for none",
         {sjis("文章の終わりはabc"), sjis(" 続きの文章"), sjis(" 次の行です")},
         0,
         0},
        {"A begins one-byte: +1 kept",
         {sjis("a文章の終わりはc"), sjis(" 続きの文章"), sjis(" 次の行です")},
         1,
         0},
        {"+2 never corrected",
         {sjis("文章の終わりはabc"), sjis("  続きの文章"), sjis("  次の行です")},
         2,
         0},
        {"-1 between two-byte ends taken for none",
         {sjis("文章はabc"), sjis(" 続きの文章"), sjis("次の行です")},
         0,
         0},
        {"-1 before a one-byte start kept",
         {sjis("文章はabc"), sjis(" 続きの文章"), sjis("x次の行")},
         0,
         -1},
        {"-2 never corrected",
         {sjis("文章はabc"), sjis("  続きの文章"), sjis("次の行です")},
         2,
         -2},
        {"no one-byte character at A|B",
         {sjis("文章は終わり"), sjis(" 続きの文章"), sjis("次の行です")},
         1,
         -1},
        // A blank line in a record that never held a line has empty stored
        // characters: neither one-byte nor two-byte. Its own line end stops
        // the analysis, so A|B is never measured.
        {"A blank, never filled", {"", sjis(" 続きの文章"), sjis("次の行です")}, 0, -1},
        {"B begins one-byte",
         {sjis("文章は終わり"), sjis(" a続きの文章"), sjis("次の行です")},
         0,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fed_window w({first, c.w.a, c.w.b, c.w.c});
        EXPECT_EQ(w.verdict(3).indent_change, c.ab);
        EXPECT_EQ(w.verdict(4).indent_change, c.bc);
    }
}

// A blank newest line is measured with the indentation its record kept from
// the line that used it five lines earlier.
TEST(TripleAnalysis, BlankLineIndentationIsLeftOver) {
    fed_window w(sjis_lines({"　　　　字下げした行です", "二行目の文章", "三行目の文章",
                             "四行目の文章", "　続きの文章", ""}));
    EXPECT_EQ(w.line(4).content_bytes, 0);
    EXPECT_EQ(w.verdict(4).indent_change, 8 - 2);
}

// A stored value wraps as storing into int16_t does.
TEST(TripleAnalysis, IndentationChangeWrapsToSixteenBits) {
    fed_window w({});
    w.line(3).indent_columns = -30000;
    w.line(4).indent_columns = 30000;
    analyse_triple(w.get());
    EXPECT_EQ(w.verdict(4).indent_change, static_cast<std::int16_t>(60000));
}

TEST(TripleAnalysis, ItemScoreBranches) {
    const std::string closed = sjis("これは説明の文章です。"); // 22 columns
    const std::string open = sjis("これは前の文章の続きで");   // 22 columns
    const std::string after = sjis("続きの文章がここにあります");
    struct score_case {
        const char *name;
        window4 w;
        int score;
    } const cases[] = {
        // Label branch: a mark label starts at 1; like labels on both sides.
        {"bullet between bullets",
         {sjis("■第一の項目"), sjis("■第二の項目"), sjis("■第三の項目")},
         2},
        {"bullet after a closed bullet line",
         {sjis("■第一の項目です。"), sjis("■第二の項目"), sjis("■第三の項目")},
         3},
        // Kind 2 starts at 1, kind 3 and a bracket label at 0; only B's short
        // end stands out (one of three), and the line-end test adds 1.
        {"number label of kind 2", {closed, sjis("1. 項目"), after}, 2},
        {"number label of kind 3", {closed, sjis("1.2 節の見出し"), after}, 1},
        {"bracket label", {closed, sjis("（１）項目の説明"), after}, 1},
        {"bracket label after a bracket group",
         {sjis("説明は（１）"), sjis("（２）次の説明"), after},
         0},
        // Prefix branch: every kind starts at 1, kind 3 included.
        {"separator prefix alone", {open, sjis("名前：値です"), after}, 1},
        {"separator prefix, next line starts right of it",
         {open, sjis("名前：値です"), sjis("　　　続きの説明")},
         2},
        {"separator prefix, like next line", {open, sjis("名前：値です"), sjis("氏名：山田")}, 2},
        {"separator prefix, like line before",
         {sjis("住所：東京"), sjis("名前：値です"), after},
         2},
        {"no label and no prefix", {closed, open, after}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fed_window w({first, c.w.a, c.w.b, c.w.c});
        EXPECT_EQ(w.verdict(3).item_score, c.score);
    }
}
