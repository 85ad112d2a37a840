// Plain line runs: two or more lines in a row that carry no sign of running
// prose or of structure (no label, no punctuation after the first character,
// no separator, no bracket group closed at the end), each wider than 6
// columns, are separate entries. The line end before each of them and the
// one after the last are kept (break reason 1).
#include "engine/engine.h"

namespace tavrel {

namespace {

bool is_plain(const line_profile &p) {
    return p.label_kind == 0 && p.partner_open_offset == 0 && p.punctuation_offset == 0 &&
           p.separator_index == 0;
}

bool is_wide(const line_profile &p) {
    return p.content_columns > end_margin_columns;
}

} // namespace

void mark_plain_runs(joiner &j) {
    // The three newest slots; slot `newest` holds the line fed just now.
    const int newest = j.window_length - 1;
    const line_profile &p2 = *j.profiles[newest - 2];
    const line_profile &p3 = *j.profiles[newest - 1];
    const line_profile &p4 = *j.profiles[newest];
    break_verdict &v2 = *j.verdicts[newest - 2];
    break_verdict &v3 = *j.verdicts[newest - 1];
    break_verdict &v4 = *j.verdicts[newest];

    // Carry a run on: the line after its last line is broken from it,
    // whatever that line holds.
    if (v3.reason_1 != 0 && is_plain(p3)) v4.reason_1 = 1;

    if (has_strong_break(v4) || !is_plain(p4)) return;

    // Pair: two plain wide lines.
    if (is_plain(p3) && is_wide(p4) && is_wide(p3)) {
        v4.reason_1 = 1;
        v3.reason_1 = 1;
    }

    // Triple: two plain lines around a wide line without a label.
    if (has_strong_break(v3) || p3.label_kind != 0 || !is_plain(p2) || !is_wide(p4) || !is_wide(p3))
        return;
    v4.reason_1 = 1;
    v3.reason_1 = 1;
    v2.reason_1 = 1;
}

} // namespace tavrel
