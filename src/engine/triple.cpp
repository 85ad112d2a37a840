// The triple analysis: the three newest lines A, B and C. The record of B's
// slot is about the line end A|B, the record of C's slot about B|C.
//   - quotation lines at the left margin keep their line ends (B|C);
//   - brackets left open or closed across lines keep the line end (A|B);
//   - the indentation change of each line end, with one-column corrections;
//   - the item score of A|B: evidence that B begins a list item or heading.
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

// Widths in columns at which a quoted line counts as long and its
// unquoted overflow as short.
constexpr int long_quote_columns = 62;
constexpr int short_overflow_columns = 6;

// A stored character is one-byte when its string is one byte long, two-byte
// when it is longer; an empty one (a record never filled) is neither.
bool is_one_byte(const char *stored) {
    return (stored[0] != '\0') & (stored[1] == '\0');
}
bool is_two_byte(const char *stored) {
    return (stored[0] != '\0') & (stored[1] != '\0');
}

bool has_bracket_label(const line_profile &p) {
    return p.partner_close_offset != 0;
}

bool two_of_three(bool a, bool b, bool c) {
    return int{a} + int{b} + int{c} >= 2;
}

// The last step of both item branches: B ends differently from A.
void add_line_end_evidence(const line_profile &a, const line_profile &b, break_verdict &ab) {
    const bool a_short = end_column(a) + end_margin_columns < end_column(b);
    ab.item_score =
        i16(ab.item_score + two_of_three(a_short, has_closed_end(a), !has_closed_end(b)));
}

void mark_quotations(const line_profile &a, const line_profile &b, const line_profile &c,
                     break_verdict &bc) {
    if (!is_quote_at_margin(b) && !is_quote_at_margin(c)) return;
    if (c.first_is_quote == 0) {
        // After a quoted line; a very short overflow of a long quoted line is
        // left to the other analyses.
        const bool overflow = c.indent_columns == 0 &&
                              c.content_columns <= short_overflow_columns &&
                              b.content_columns >= long_quote_columns;
        if (!overflow) bc.reason_0 = 1;
    } else if (b.first_is_quote != 0) {
        bc.reason_0 = 1;
    } else {
        // Before a quoted line; B may be the overflow of the quoted line A.
        const bool overflow = is_quote_at_margin(a) && a.content_columns >= long_quote_columns &&
                              b.indent_columns == 0 &&
                              b.content_columns <= short_overflow_columns &&
                              c.content_columns <= short_overflow_columns;
        if (!overflow) bc.reason_0 = 1;
    }
}

void mark_brackets(const line_profile &a, const line_profile &b, break_verdict &ab) {
    // A closes a bracket opened on an earlier line.
    const bool closes_earlier =
        (a.content_bytes > 0) & (a.close_bracket_index != 0) & (a.partner_open_offset == 0);
    // B opens a bracket that it does not close.
    const bool left_open = (b.open_bracket_index != 0) & (b.partner_close_offset == 0);
    // A ends a title in brackets.
    const bool title = (a.prefix_kind == 2) | (a.prefix_kind == 4);
    set_flag_if(ab.prev_ends_block, closes_earlier | title);
    set_flag_if(ab.starts_block, left_open);
    set_flag_if(ab.starts_own_block, left_open);
    set_flag_if(ab.reason_3, closes_earlier | left_open | title);
}

void measure_indentation(const line_profile &a, const line_profile &b, const line_profile &c,
                         break_verdict &ab, break_verdict &bc) {
    bc.indent_change = i16(c.indent_columns - b.indent_columns);
    // Next to a one-byte character a shift of one column is taken for none.
    const bool next_to_one_byte = is_one_byte(a.last_char) | is_one_byte(b.first_char);
    const bool bc_none = next_to_one_byte & is_two_byte(b.last_char) & is_two_byte(c.first_char) &
                         (bc.indent_change == -1);
    const bool ab_none = next_to_one_byte & is_two_byte(a.first_char) & (ab.indent_change == 1);
    bc.indent_change = bc_none ? std::int16_t{0} : bc.indent_change;
    ab.indent_change = ab_none ? std::int16_t{0} : ab.indent_change;
}

void score_item(const line_profile &a, const line_profile &b, const line_profile &c,
                break_verdict &ab, const break_verdict &bc) {
    ab.item_score = 0;
    if (has_label(b) | (has_bracket_label(b) & (ab.bracket_groups_meet == 0))) {
        // A mark label or a number label of kind 2 starts at 1; a bracket
        // label or a label of kind 3 at 0.
        ab.item_score = b.partner_close_offset == 0 && b.label_kind != 3 ? 1 : 0;
        const bool a_side = (ab.prev_ends_block != 0) |
                            (has_bracket_label(a) & has_bracket_label(b)) |
                            (has_label(a) & has_label(b)) | (ab.indent_change != 0);
        const bool c_side =
            (bc.starts_own_block == 0) & ((has_bracket_label(c) & has_bracket_label(b)) |
                                          (has_label(c) & has_label(b)) | (bc.indent_change != 0));
        const int margin = end_margin_columns;
        const bool b_stands_out =
            (ab.prev_ends_block == 0) &
            ((end_column(b) + margin < end_column(a)) | (end_column(a) + margin < end_column(b)) |
             ((bc.starts_own_block == 0) & (end_column(b) + margin < end_column(c))));
        ab.item_score = i16(ab.item_score + two_of_three(a_side, c_side, b_stands_out));
        add_line_end_evidence(a, b, ab);
        return;
    }
    if (b.prefix_kind != 0) {
        // Every prefix kind starts at 1, kind 3 included.
        ab.item_score = 1;
        const bool like_a = (prefix_class(a) == prefix_class(b)) & (ab.indent_change == 0);
        const bool like_c = (bc.starts_own_block == 0) & (prefix_class(c) == prefix_class(b)) &
                            (bc.indent_change == 0);
        // C's content starts right of B's separator (a byte offset added to a
        // column count).
        const bool hangs =
            (b.prefix_kind == 3) & (b.indent_columns + b.separator_offset < c.indent_columns);
        ab.item_score = i16(ab.item_score + ((ab.prev_ends_block != 0) | like_a | like_c | hangs));
        add_line_end_evidence(a, b, ab);
    }
}

} // namespace

void analyse_triple(joiner &j) {
    const int newest = j.window_length - 1;
    const line_profile &a = *j.profiles[newest - 2];
    const line_profile &b = *j.profiles[newest - 1];
    const line_profile &c = *j.profiles[newest];
    break_verdict &ab = *j.verdicts[newest - 1];
    break_verdict &bc = *j.verdicts[newest];

    mark_quotations(a, b, c, bc);
    mark_brackets(a, b, ab);
    // B begins a block of its own kind: no indentation or item analysis.
    if (ab.starts_own_block != 0) return;
    measure_indentation(a, b, c, ab, bc);
    score_item(a, b, c, ab, bc);
}

} // namespace tavrel
