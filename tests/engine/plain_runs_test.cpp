// Plain line runs: lines without label, punctuation after the first
// character, separator or closing bracket group, wider than 6 columns, in a
// row, keep their line ends (reason 1).
#include <gtest/gtest.h>

#include <array>

#include "window_trace.h"

using namespace tavrel;
using namespace tavrel::testing;

namespace {

// The shape of one of the three newest slots, set by hand. A record that
// never held a line is all zero: a plain line of no width.
struct slot_shape {
    int columns = 0;
    int punctuation = 0; // punctuation_offset
    int label = 0;
    int closing_group = 0; // partner_open_offset
    int strong = 0;        // reason_3 on the slot's record
    int run = 0;           // reason_1 already on the slot's record
    int blank = 0;         // content_bytes 0, the other fields left over
};

struct run_case {
    const char *name;
    std::array<slot_shape, 3> slots; // slots 2, 3, 4
    const char *marked;              // reason_1 on slots 2, 3, 4 after the analysis
};

void apply(fed_window &w, int slot, const slot_shape &s) {
    line_profile &p = w.line(slot);
    p.content_bytes = s.blank != 0 ? 0 : 20;
    p.content_columns = static_cast<std::int16_t>(s.columns);
    p.punctuation_offset = static_cast<std::int16_t>(s.punctuation);
    p.label_kind = static_cast<std::int16_t>(s.label);
    p.partner_open_offset = static_cast<std::int16_t>(s.closing_group);
    w.verdict(slot).reason_3 = static_cast<std::int16_t>(s.strong);
    w.verdict(slot).reason_1 = static_cast<std::int16_t>(s.run);
}

} // namespace

TEST(PlainRuns, PairTripleAndCarry) {
    const slot_shape prose{.columns = 30, .punctuation = 4};
    const slot_shape entry{.columns = 16};
    const run_case cases[] = {
        {"two plain wide lines", {prose, entry, entry}, "011"},
        {"one plain wide line between prose lines", {prose, prose, entry}, "000"},
        {"plain lines of 6 columns",
         {prose, slot_shape{.columns = 6}, slot_shape{.columns = 6}},
         "000"},
        {"plain lines of 7 columns",
         {prose, slot_shape{.columns = 7}, slot_shape{.columns = 7}},
         "011"},
        // The pair step does not test slot 3's own strong break.
        {"pair across a strong break on slot 3",
         {prose, slot_shape{.columns = 16, .strong = 1}, entry},
         "011"},
        {"strong break on the newest line end",
         {prose, entry, slot_shape{.columns = 16, .strong = 1}},
         "000"},
        {"prose between plain lines", {entry, prose, entry}, "111"},
        {"prose between plain lines, slot 2 not wide",
         {slot_shape{.columns = 2}, prose, entry},
         "111"},
        {"label between plain lines", {entry, slot_shape{.columns = 30, .label = 1}, entry}, "000"},
        {"closing group between plain lines",
         {entry, slot_shape{.columns = 30, .closing_group = 6}, entry},
         "111"},
        {"strong break stops the triple",
         {entry, slot_shape{.columns = 30, .punctuation = 4, .strong = 1}, entry},
         "000"},
        {"triple needs a wide middle line",
         {entry, slot_shape{.columns = 6, .punctuation = 2}, entry},
         "000"},
        // Step 1 carries a run to the newest line whatever that line is.
        {"carried to a prose line", {prose, slot_shape{.columns = 16, .run = 1}, prose}, "011"},
        {"carried across a short plain line",
         {prose, slot_shape{.columns = 4, .run = 1}, slot_shape{.columns = 4}},
         "011"},
        {"carried to a strong break",
         {prose, slot_shape{.columns = 16, .run = 1}, slot_shape{.strong = 1}},
         "011"},
        {"not carried from a marked prose line",
         {prose, slot_shape{.columns = 30, .punctuation = 4, .run = 1}, prose},
         "010"},
        // A blank line is tested on the fields its record kept.
        {"carried across a blank line that kept plain fields",
         {prose, slot_shape{.run = 1, .blank = 1}, slot_shape{.columns = 16, .strong = 1}},
         "011"},
        {"not carried across a blank line that kept punctuation",
         {prose, slot_shape{.punctuation = 4, .run = 1, .blank = 1},
          slot_shape{.columns = 16, .strong = 1}},
         "010"},
    };
    for (const run_case &c : cases) {
        SCOPED_TRACE(c.name);
        fed_window w({});
        for (int k = 0; k < 3; ++k)
            apply(w, k + 2, c.slots[static_cast<std::size_t>(k)]);
        mark_plain_runs(w.get());
        std::string marked;
        for (int k = 2; k <= 4; ++k)
            marked += w.verdict(k).reason_1 != 0 ? '1' : '0';
        EXPECT_EQ(marked, c.marked);
    }
}

TEST(PlainRuns, SeparatorAnywhereInTheLineIsNoPlainLine) {
    fed_window w({});
    for (int k = 2; k <= 4; ++k)
        w.line(k).content_columns = 16;
    w.line(2).punctuation_offset = 4;
    w.line(3).separator_index = 1; // a TAB among the trailing blanks, say
    mark_plain_runs(w.get());
    EXPECT_EQ(w.verdict(3).reason_1, 0);
    EXPECT_EQ(w.verdict(4).reason_1, 0);
}

// A run of plain entries between two prose lines, through the whole window:
// every line end from the one before the first entry to the one after the
// last is kept by reason 1. The short line after the 54-column prose line and
// the one before the 48-column closing line also get reason 2.
TEST(PlainRuns, RunOfEntriesBetweenProse) {
    const auto t = trace_verdicts(sjis_lines({
        "以下は今月の予定の一覧であり、変更があれば連絡します。",
        "月曜日の定例会議",
        "水曜日の業務報告会",
        "金曜日の全体説明会",
        "以上の予定となりますので、よろしくお願いします。",
    }));
    EXPECT_EQ(codes_of(t), (std::vector<int>{1, 1, 1, 1, 0}));
    EXPECT_EQ(reasons_of(t), (std::vector<std::string>{"1", "12", "1", "12", "0"}));
}
