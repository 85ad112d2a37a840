// Item, indentation and line-end analysis, on slots 0 to 3 (line k is the
// line of slot k; line 0 has just been written out, and the line end after it
// is decided right after this analysis). Three stages:
//   1. item pairing: scored item lines are confirmed and broken before;
//   2. indentation: the line that starts a new paragraph by its indentation
//      is broken before (reason 3);
//   3. line ends: inside running text, short lines and runs of closed line
//      ends are broken after (reason 2).
#include "engine/engine.h"

// The tests below join the answers of small inline functions with & and |
// on purpose (all of them are read, without a branch for each).
#if defined(__clang__)
#if __has_warning("-Wbitwise-instead-of-logical")
#pragma clang diagnostic ignored "-Wbitwise-instead-of-logical"
#endif
#endif

namespace tavrel {

namespace {

// Item lines pair when they have the same prefix class and both or neither
// have a label.
bool like_items(const line_profile &x, const line_profile &y) {
    return (prefix_class(x) == prefix_class(y)) & (has_label(x) == has_label(y));
}

bool is_short_against(const line_profile &x, const line_profile &y) {
    return end_column(x) + end_margin_columns < end_column(y);
}

void pair_items(line_profile *const *line, break_verdict *const *v) {
    if (v[3]->item_score != 0) {
        // Sets list_item to value when the condition holds, by a mask.
        auto set_item = [](break_verdict &x, bool condition, std::int16_t value) {
            const int all = -int{condition};
            x.list_item = static_cast<std::int16_t>((x.list_item & ~all) | (value & all));
        };
        set_item(*v[3], v[3]->item_score > 1, 1);
        // These strong-break tests see the marks as they stood before this
        // feed's items were applied below.
        const bool pairs = !has_strong_break(*v[3]);
        const bool with_2 = pairs & (v[2]->item_score != 0) & like_items(*line[3], *line[2]);
        const bool with_1 = pairs & !has_strong_break(*v[2]) & (v[1]->item_score != 0) &
                            like_items(*line[3], *line[1]);
        set_item(*v[3], with_2 | with_1, 2);
        set_item(*v[2], with_2, 2);
        set_item(*v[1], with_1, 2);
    }
    // Applied on every feed, so an item confirmed earlier is applied again.
    for (int k = 1; k <= 3; ++k) {
        set_flag_if(v[k]->starts_block, v[k]->list_item != 0);
        set_flag_if(v[k]->reason_3, v[k]->list_item != 0);
    }
}

// The first rule that applies is taken. The rules are all tested, each
// only when none before it applies, and their outcomes combined into the
// two marks, so that the data-dependent choice among them takes no branch.
void mark_indentation(line_profile *const *line, break_verdict *const *v, bool joined0) {
    const int d1 = v[1]->indent_change;
    const int d2 = v[2]->indent_change;
    // A line after a joined line that moves.
    const bool moved_after_join = joined0 & (d1 != 0);
    bool none_yet = !moved_after_join;
    // A strong break before line 2: nothing more in this stage.
    none_yet = none_yet & !has_strong_break(*v[2]);
    // A deeper first line.
    const bool deeper = none_yet & (d1 > 0) & (v[0]->starts_block == 0);
    none_yet = none_yet & !deeper;
    // After a confirmed item with a label: its hanging indent continues it.
    const bool after_item = none_yet & (v[0]->list_item != 0) & has_label(*line[0]);
    none_yet = none_yet & !after_item;
    const bool hangs = (d1 >= 8) & (d2 <= -6);
    const bool short_1 = is_short_against(*line[1], *line[0]);
    // Lines 0 and 1 share their indentation and line 2 moves out: the break
    // goes before line 1 or before line 2.
    const bool shared = none_yet & (d1 == 0) & (d2 < 0);
    none_yet = none_yet & !shared;
    const bool e0 = has_closed_end(*line[0]);
    const bool o1 = !has_closed_end(*line[1]);
    const bool f2 = (!has_strong_break(*v[3]) &
                     (end_column(*line[2]) + end_margin_columns >= end_column(*line[1]))) |
                    has_closed_end(*line[2]);
    const bool before_1 = (e0 & (o1 | f2)) | (!e0 & o1 & f2);
    // Lines that move out.
    const bool move_out = none_yet & (d1 < 0) & (d2 < 0);
    set_flag_if(v[1]->reason_3, moved_after_join | deeper |
                                    (after_item & !hangs & short_1 & (d2 != 0)) |
                                    (shared & !short_1 & before_1) | move_out);
    set_flag_if(v[2]->reason_3, (after_item & hangs) | (shared & (short_1 | !before_1)));
}

void mark_line_ends(line_profile *const *line, break_verdict *const *v, bool joined0) {
    v[0]->reason_2 = has_strong_break(*v[0]) ? std::int16_t{0} : v[0]->reason_2;
    const bool running0 =
        joined0 | (v[0]->reason_2 != 0) | ((v[0]->starts_block == 0) & (v[1]->indent_change == 0));
    if (has_strong_break(*v[2])) {
        // Line 1 is the last line before a break.
        if (v[2]->reason_0 != 0 && v[0]->reason_0 != 0) return;
        if (!running0) return;
        if (is_short_against(*line[0], *line[1])) v[1]->reason_2 = 1;
        return;
    }
    if (!running0) return;
    const bool closed =
        has_closed_end(*line[0]) & has_closed_end(*line[1]) & has_closed_end(*line[2]);
    set_flag_if(v[1]->reason_2, is_short_against(*line[0], *line[1]) | closed);
    set_flag_if(v[2]->reason_2,
                (is_short_against(*line[1], *line[0]) & !is_quote_at_margin(*line[2])) | closed);
    set_flag_if(v[3]->reason_2, closed);
}

} // namespace

void mark_layout_breaks(joiner &j) {
    line_profile *const *line = j.profiles;
    break_verdict *const *v = j.verdicts;
    const bool joined0 = (v[0]->verdict_code & verdict_join_bit) != 0;

    pair_items(line, v);
    if (has_strong_break(*v[1]) | is_quote_at_margin(*line[1])) return;
    mark_indentation(line, v, joined0);
    if (v[1]->reason_3 != 0) return;
    mark_line_ends(line, v, joined0);
}

} // namespace tavrel
