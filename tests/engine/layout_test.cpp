// The item, indentation and line-end analysis on windows set by hand: slots
// 0 to 3 by their fixed numbers, line k in slot k, slot k's record the line
// end before line k. Lines stand at the left margin unless a case says
// otherwise; `end` is a line's end column.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "window_trace.h"

using namespace tavrel;
using namespace tavrel::testing;

namespace {

constexpr std::int16_t s16(int v) {
    return static_cast<std::int16_t>(v);
}

struct line_spec {
    int end = 40;
    int closed = 0; // last_is_punctuation
    int label = 0;
    int prefix = 0;
    int quote = 0;
    int indent = 0; // taken out of `end`
};

struct mark_spec {
    int reason_0 = 0;
    int reason_2 = 0;
    int reason_3 = 0;
    int item_score = 0;
    int list_item = 0;
    int starts_block = 0;
    int indent_change = 0;
    int verdict_code = 0;
};

constexpr int joined = 7;

struct window_spec {
    std::array<line_spec, 4> lines{};
    std::array<mark_spec, 4> marks{};
};

// The window after the analysis: reasons of the records of slots 0 to 3,
// joined by '|' ("" for none).
std::string analyse(const window_spec &s, fed_window &w) {
    for (int k = 0; k < 4; ++k) {
        const line_spec &l = s.lines[static_cast<std::size_t>(k)];
        const mark_spec &m = s.marks[static_cast<std::size_t>(k)];
        line_profile &p = w.line(k);
        p.content_bytes = 20;
        p.indent_columns = s16(l.indent);
        p.content_columns = s16(l.end - l.indent);
        p.last_is_punctuation = s16(l.closed);
        p.label_kind = s16(l.label);
        p.prefix_kind = s16(l.prefix);
        p.first_is_quote = s16(l.quote);
        break_verdict &v = w.verdict(k);
        v.reason_0 = s16(m.reason_0);
        v.reason_2 = s16(m.reason_2);
        v.reason_3 = s16(m.reason_3);
        v.item_score = s16(m.item_score);
        v.list_item = s16(m.list_item);
        v.starts_block = s16(m.starts_block);
        v.indent_change = s16(m.indent_change);
        v.verdict_code = s16(m.verdict_code);
    }
    mark_layout_breaks(w.get());
    std::string out;
    for (int k = 0; k < 4; ++k)
        out += (k == 0 ? "" : "|") + reasons(w.verdict(k));
    return out;
}

std::string analyse(const window_spec &s) {
    fed_window w({});
    return analyse(s, w);
}

// Line 0 joined to the line before it, so that it counts as running text.
window_spec running(int end0, int end1, int end2) {
    window_spec s;
    s.lines[0].end = end0;
    s.lines[1].end = end1;
    s.lines[2].end = end2;
    s.marks[0].verdict_code = joined;
    return s;
}

struct layout_case {
    const char *name;
    window_spec window;
    const char *reasons; // slots 0 to 3 after the analysis
};

void run_cases(const std::vector<layout_case> &cases) {
    for (const layout_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(analyse(c.window), c.reasons);
    }
}

template <typename F> window_spec with(window_spec s, F change) {
    change(s);
    return s;
}

} // namespace

TEST(LayoutBreaks, ShortLinesWithSixColumnMargin) {
    run_cases({
        {"short last line", running(70, 20, 70), "||2|"},
        {"line 1 ends at 63 against 70", running(70, 63, 70), "||2|"},
        {"line 1 ends at 64 against 70", running(70, 64, 70), "|||"},
        {"line 0 ends at 63 against 70", running(63, 70, 70), "|2||"},
        {"line 0 ends at 64 against 70", running(64, 70, 70), "|||"},
        {"quotation line at the margin after the short line",
         with(running(70, 20, 70), [](window_spec &s) { s.lines[2].quote = 1; }), "|||"},
        {"indented quotation line after the short line",
         with(running(70, 20, 70),
              [](window_spec &s) {
                  s.lines[2].quote = 1;
                  s.lines[2].indent = 2;
                  s.marks[2].indent_change = 2;
              }),
         "||2|"},
        // Running text without a join: no block opened and no indentation change.
        {"not joined, no block",
         with(running(70, 20, 70), [](window_spec &s) { s.marks[0].verdict_code = 2; }), "||2|"},
        {"not joined, line 0 opens a block",
         with(running(70, 20, 70),
              [](window_spec &s) {
                  s.marks[0].verdict_code = 2;
                  s.marks[0].starts_block = 1;
              }),
         "|||"},
        {"not joined, line 0 opens a block, but was short itself",
         with(running(70, 20, 70),
              [](window_spec &s) {
                  s.marks[0].verdict_code = 2;
                  s.marks[0].starts_block = 1;
                  s.marks[0].reason_2 = 1;
              }),
         "2||2|"},
    });
}

TEST(LayoutBreaks, RunOfClosedLineEnds) {
    auto closed = [](int n) {
        return with(running(70, 70, 70), [n](window_spec &s) {
            for (int k = 0; k < n; ++k)
                s.lines[static_cast<std::size_t>(k)].closed = 1;
        });
    };
    run_cases({
        {"three closed ends", closed(3), "|2|2|2"},
        {"two closed ends", closed(2), "|||"},
    });
    // A bracket group closed in the line counts like punctuation.
    fed_window w({});
    window_spec s = closed(2);
    w.line(2).partner_open_offset = 6;
    EXPECT_EQ(analyse(s, w), "|2|2|2");
}

TEST(LayoutBreaks, LineBeforeAStrongBreak) {
    auto before_break = [](int end0, int end1, int r0_slot2, int r3_slot2, int r0_slot0) {
        return with(running(end0, end1, 70), [=](window_spec &s) {
            s.marks[2].reason_0 = r0_slot2;
            s.marks[2].reason_3 = r3_slot2;
            s.marks[0].reason_0 = r0_slot0;
        });
    };
    run_cases({
        {"short line 0", before_break(63, 70, 1, 0, 0), "|2|0|"},
        {"short line 1: not broken after", before_break(70, 20, 1, 0, 0), "||0|"},
        {"blank-line breaks on both sides", before_break(63, 70, 1, 0, 1), "0||0|"},
        {"reason 3 after, reason 0 before", before_break(63, 70, 0, 1, 1), "0|2|3|"},
    });
}

// Slot 0's reason 2 is cleared when slot 0 has a strong break; it no longer
// makes line 0 running text.
TEST(LayoutBreaks, StrongBreakClearsLineZerosReasonTwo) {
    window_spec s = running(63, 70, 70);
    s.marks[0] = {.reason_2 = 1, .reason_3 = 1, .starts_block = 1, .verdict_code = 3};
    EXPECT_EQ(analyse(s), "3|||");
    s.marks[0].reason_3 = 0;
    s.marks[0].verdict_code = 2;
    EXPECT_EQ(analyse(s), "2|2||");
}

TEST(LayoutBreaks, IndentationRules) {
    auto moved = [](int code, int d1, int d2) {
        window_spec s;
        s.lines = {line_spec{.end = 70}, line_spec{.end = 70}, line_spec{.end = 70},
                   line_spec{.end = 70}};
        s.marks[0].verdict_code = code;
        s.marks[1].indent_change = d1;
        s.marks[2].indent_change = d2;
        return s;
    };
    // Line 0 as a confirmed item with a number label, broken before.
    auto after_item = [&](int d1, int d2, int end1) {
        return with(moved(3, d1, d2), [end1](window_spec &s) {
            s.lines[0].label = 2;
            s.lines[1].end = end1;
            s.marks[0].list_item = 1;
            s.marks[0].starts_block = 1;
            s.marks[0].reason_3 = 1;
        });
    };
    run_cases({
        {"deeper line after a joined line", moved(joined, 2, 0), "|3||"},
        {"line after a joined line moves out", moved(joined, -2, 0), "|3||"},
        {"deeper first line", moved(1, 2, 0), "|3||"},
        {"deeper line, strong break after it",
         with(moved(1, 2, 0), [](window_spec &s) { s.marks[2].reason_0 = 1; }), "||0|"},
        {"deeper line after a joined line, strong break after it",
         with(moved(joined, 2, 0), [](window_spec &s) { s.marks[2].reason_0 = 1; }), "|3|0|"},
        {"deeper line after a line that opens a block",
         with(moved(1, 2, 0), [](window_spec &s) { s.marks[0].starts_block = 1; }), "|||"},
        {"hanging indent after an item", after_item(3, 0, 70), "3|||"},
        {"item, deep hanging indent, then out", after_item(8, -6, 70), "3||3|"},
        {"item, hanging indent of 7, then out", after_item(7, -6, 70), "3|||"},
        {"item, deep hanging indent, then out by 5", after_item(8, -5, 70), "3|||"},
        {"item, short line, then a move", after_item(3, -3, 63), "3|3||"},
        {"item, short line, no move", after_item(3, 0, 63), "3|||"},
        {"out from two lines, short line 1",
         with(moved(1, 0, -2), [](window_spec &s) { s.lines[1].end = 63; }), "||3|"},
        {"out twice", moved(1, -2, -2), "|3||"},
        {"out once", moved(1, -2, 0), "|||"},
    });
}

// d1 0 and d2 below 0, line 1 not short: the break goes before line 1 or
// before line 2, by e0 (line 0 closed), o1 (line 1 open) and f2 (line 2 not
// short against line 1, or closed; its width counts only without a strong
// break on slot 3).
TEST(LayoutBreaks, MoveOutAfterTwoEvenLines) {
    auto even = [](int closed0, int closed1, int end2, int closed2) {
        window_spec s;
        s.lines = {line_spec{.end = 70, .closed = closed0}, line_spec{.end = 70, .closed = closed1},
                   line_spec{.end = end2, .closed = closed2}, line_spec{}};
        s.marks[0].verdict_code = 1;
        s.marks[2].indent_change = -2;
        return s;
    };
    run_cases({
        {"e0 o1", even(1, 0, 40, 0), "|3||"},
        {"e0 f2 by width", even(1, 1, 70, 0), "|3||"},
        {"e0 f2 by closed end", even(1, 1, 40, 1), "|3||"},
        {"e0 alone", even(1, 1, 40, 0), "||3|"},
        {"o1 f2", even(0, 0, 64, 0), "|3||"},
        {"o1 alone: line 2 ends 7 columns short", even(0, 0, 63, 0), "||3|"},
        {"f2 alone", even(0, 1, 70, 0), "||3|"},
        {"o1, width of line 2 ignored before a strong break",
         with(even(0, 0, 70, 0), [](window_spec &s) { s.marks[3].reason_0 = 1; }), "||3|0"},
    });
}

TEST(LayoutBreaks, GateEndsTheAnalysis) {
    window_spec s;
    s.marks[0].verdict_code = joined;
    s.marks[1].indent_change = 2;
    s.lines[1].quote = 1;
    EXPECT_EQ(analyse(s), "|||"); // a quotation line at the left margin
    s.lines[1].indent = 2;
    EXPECT_EQ(analyse(s), "|3||"); // an indented one is not exempt
    window_spec strong = running(70, 20, 70);
    strong.marks[1].reason_0 = 1;
    EXPECT_EQ(analyse(strong), "|0||"); // no short-line break after line 1
}

TEST(LayoutBreaks, ItemPairing) {
    struct item_case {
        const char *name;
        std::array<line_spec, 4> lines;
        std::array<mark_spec, 4> marks;
        const char *list_items; // list_item of slots 1 to 3
        const char *reasons;
    };
    const line_spec bullet{.label = 1};
    const line_spec prose{};
    const item_case cases[] = {
        {"item by its own score",
         {prose, prose, prose, bullet},
         {mark_spec{}, {}, {}, {.item_score = 2}},
         "001",
         "|||3"},
        {"score 1 alone",
         {prose, prose, prose, bullet},
         {mark_spec{}, {}, {}, {.item_score = 1}},
         "000",
         "|||"},
        {"paired with the line above",
         {prose, prose, bullet, bullet},
         {mark_spec{}, {}, {.item_score = 1}, {.item_score = 1}},
         "022",
         "||3|3"},
        {"above has no label",
         {prose, prose, prose, bullet},
         {mark_spec{}, {}, {.item_score = 1}, {.item_score = 1}},
         "000",
         "|||"},
        {"separator prefixes of kinds 3 and 4",
         {prose, prose, line_spec{.prefix = 4}, line_spec{.prefix = 3}},
         {mark_spec{}, {}, {.item_score = 1}, {.item_score = 1}},
         "022",
         "||3|3"},
        {"lead bracket and separator prefixes",
         {prose, prose, line_spec{.prefix = 1}, line_spec{.prefix = 3}},
         {mark_spec{}, {}, {.item_score = 1}, {.item_score = 1}},
         "000",
         "|||"},
        {"paired two lines above",
         {prose, bullet, prose, bullet},
         {mark_spec{}, {.item_score = 1}, {}, {.item_score = 1}},
         "202",
         "|3||3"},
        {"not across a strong break",
         {prose, bullet, prose, bullet},
         {mark_spec{}, {.item_score = 1}, {.reason_0 = 1}, {.item_score = 1}},
         "000",
         "||0|"},
        {"no pairing across a break before the item",
         {prose, prose, bullet, bullet},
         {mark_spec{}, {}, {.item_score = 1}, {.reason_3 = 1, .item_score = 2}},
         "001",
         "|||3"},
        // The break that pairing puts on slot 2 is not seen by the test for
        // the pair two lines apart.
        {"three like lines",
         {prose, bullet, bullet, bullet},
         {mark_spec{}, {.item_score = 1}, {.item_score = 1}, {.item_score = 1}},
         "222",
         "|3|3|3"},
        // A list item set in an earlier feed is applied again.
        {"earlier item",
         {prose, prose, prose, prose},
         {mark_spec{}, {}, {.list_item = 1}, {}},
         "010",
         "||3|"},
    };
    for (const item_case &c : cases) {
        SCOPED_TRACE(c.name);
        fed_window w({});
        window_spec s;
        s.lines = c.lines;
        s.marks = c.marks;
        s.marks[0].verdict_code = 1;
        EXPECT_EQ(analyse(s, w), c.reasons);
        std::string items;
        for (int k = 1; k <= 3; ++k) {
            items += static_cast<char>('0' + w.verdict(k).list_item);
            EXPECT_EQ(w.verdict(k).starts_block, w.verdict(k).list_item != 0 ? 1 : 0);
        }
        EXPECT_EQ(items, c.list_items);
    }
}

// End columns are sums of stored values in int: they do not wrap.
TEST(LayoutBreaks, EndColumnDoesNotWrap) {
    window_spec s = running(0, 70, 70);
    s.lines[0].indent = 30000;
    s.lines[0].end = 33000;
    EXPECT_EQ(analyse(s), "||2|");
}
