// Item, indentation and line-end analysis, on slots 0 to 3 (line k is the
// line of slot k; line 0 has just been written out, and the line end after it
// is decided right after this analysis). Three stages:
//   1. item pairing: scored item lines are confirmed and broken before;
//   2. indentation: the line that starts a new paragraph by its indentation
//      is broken before (reason 3);
//   3. line ends: inside running text, short lines and runs of closed line
//      ends are broken after (reason 2).
#include "engine/engine.h"

namespace tavrel {

namespace {

// Item lines pair when they have the same prefix class and both or neither
// have a label.
bool like_items(const line_profile &x, const line_profile &y) {
    return prefix_class(x) == prefix_class(y) && has_label(x) == has_label(y);
}

bool is_short_against(const line_profile &x, const line_profile &y) {
    return end_column(x) + end_margin_columns < end_column(y);
}

void pair_items(line_profile *const *line, break_verdict *const *v) {
    if (v[3]->item_score != 0) {
        if (v[3]->item_score > 1) v[3]->list_item = 1;
        // These strong-break tests see the marks as they stood before this
        // feed's items were applied below.
        if (!has_strong_break(*v[3])) {
            if (v[2]->item_score != 0 && like_items(*line[3], *line[2])) {
                v[3]->list_item = 2;
                v[2]->list_item = 2;
            }
            if (!has_strong_break(*v[2]) && v[1]->item_score != 0 &&
                like_items(*line[3], *line[1])) {
                v[3]->list_item = 2;
                v[1]->list_item = 2;
            }
        }
    }
    // Applied on every feed, so an item confirmed earlier is applied again.
    for (int k = 1; k <= 3; ++k) {
        if (v[k]->list_item != 0) {
            v[k]->starts_block = 1;
            v[k]->reason_3 = 1;
        }
    }
}

// The first rule that applies is taken.
void mark_indentation(line_profile *const *line, break_verdict *const *v, bool joined0) {
    const int d1 = v[1]->indent_change;
    const int d2 = v[2]->indent_change;
    if (joined0 && d1 != 0) {
        // A line after a joined line that moves.
        v[1]->reason_3 = 1;
    } else if (has_strong_break(*v[2])) {
        // Nothing more in this stage.
    } else if (d1 > 0 && v[0]->starts_block == 0) {
        // A deeper first line.
        v[1]->reason_3 = 1;
    } else if (v[0]->list_item != 0 && has_label(*line[0])) {
        // After a confirmed item with a label: its hanging indent continues it.
        if (d1 >= 8 && d2 <= -6)
            v[2]->reason_3 = 1;
        else if (is_short_against(*line[1], *line[0]) && d2 != 0)
            v[1]->reason_3 = 1;
    } else if (d1 == 0 && d2 < 0) {
        // Lines 0 and 1 share their indentation and line 2 moves out: the
        // break goes before line 1 or before line 2.
        if (is_short_against(*line[1], *line[0])) {
            v[2]->reason_3 = 1;
        } else {
            const bool e0 = has_closed_end(*line[0]);
            const bool o1 = !has_closed_end(*line[1]);
            const bool f2 = (!has_strong_break(*v[3]) &&
                             end_column(*line[2]) + end_margin_columns >= end_column(*line[1])) ||
                            has_closed_end(*line[2]);
            if ((e0 && (o1 || f2)) || (!e0 && o1 && f2))
                v[1]->reason_3 = 1;
            else
                v[2]->reason_3 = 1;
        }
    } else if (d1 < 0 && d2 < 0) {
        // Lines that move out.
        v[1]->reason_3 = 1;
    }
}

void mark_line_ends(line_profile *const *line, break_verdict *const *v, bool joined0) {
    if (has_strong_break(*v[0])) v[0]->reason_2 = 0;
    const bool running0 =
        joined0 || v[0]->reason_2 != 0 || (v[0]->starts_block == 0 && v[1]->indent_change == 0);
    if (has_strong_break(*v[2])) {
        // Line 1 is the last line before a break.
        if (v[2]->reason_0 != 0 && v[0]->reason_0 != 0) return;
        if (!running0) return;
        if (is_short_against(*line[0], *line[1])) v[1]->reason_2 = 1;
        return;
    }
    if (!running0) return;
    if (is_short_against(*line[0], *line[1])) v[1]->reason_2 = 1;
    if (is_short_against(*line[1], *line[0]) && !is_quote_at_margin(*line[2])) v[2]->reason_2 = 1;
    if (has_closed_end(*line[0]) && has_closed_end(*line[1]) && has_closed_end(*line[2])) {
        v[3]->reason_2 = 1;
        v[2]->reason_2 = 1;
        v[1]->reason_2 = 1;
    }
}

} // namespace

void mark_layout_breaks(joiner &j) {
    line_profile *const *line = j.profiles;
    break_verdict *const *v = j.verdicts;
    const bool joined0 = (v[0]->verdict_code & verdict_join_bit) != 0;

    pair_items(line, v);
    if (has_strong_break(*v[1]) || is_quote_at_margin(*line[1])) return;
    mark_indentation(line, v, joined0);
    if (v[1]->reason_3 != 0) return;
    mark_line_ends(line, v, joined0);
}

} // namespace tavrel
