// The pair analysis: the two newest lines, P (the line before) and N (the
// line fed just now). Line ends next to blank lines, control characters,
// invalid text, decorated lines and one-byte text lines stay, whatever the
// later analyses find.
#include "engine/engine.h"
#include "sjis/sjis.h"

// The tests below join the answers of small inline functions with & and |
// on purpose (all of them are read, without a branch for each).
#if defined(__clang__)
#if __has_warning("-Wbitwise-instead-of-logical")
#pragma clang diagnostic ignored "-Wbitwise-instead-of-logical"
#endif
#endif

namespace tavrel {

namespace {

// A one-byte character in 0x01-0x1F or 0x7F. The empty string of a record
// that never held a line is not one.
bool is_control_char(const char *stored) {
    const auto b = static_cast<unsigned char>(stored[0]);
    return (static_cast<unsigned char>(b - 1) < 0x1F) | (b == 0x7F);
}

// More than 6 characters, of which at most one is two bytes long.
bool is_one_byte_text_line(const line_profile &p) {
    return (p.content_chars > 6) & (p.content_chars + 1 >= p.content_bytes);
}

} // namespace

void analyse_pair(joiner &j) {
    const int newest = j.window_length - 1;
    const line_profile &prev = *j.profiles[newest - 1];
    line_profile &next = *j.profiles[newest];
    break_verdict &v = *j.verdicts[newest];

    // Invalid text in the previous line ends a block whatever the setting.
    const bool prev_ends =
        (prev.content_bytes == 0) | is_control_char(prev.last_char) | (prev.invalid_sequence != 0);
    set_flag_if(v.prev_ends_block, prev_ends);
    const bool next_starts = (next.content_bytes == 0) | is_control_char(next.first_char) |
                             ((next.invalid_sequence != 0) & (j.break_before_invalid != 0));
    set_flag_if(v.starts_block, next_starts);
    set_flag_if(v.starts_own_block, next_starts);
    const bool one_byte_text = (j.keep_single_byte_lines != 0) &
                               (is_one_byte_text_line(prev) | is_one_byte_text_line(next));
    set_flag_if(v.reason_0, prev_ends | next_starts |
                                ((prev.decorated_line | next.decorated_line) != 0) | one_byte_text);
    if (v.reason_0 != 0) return;

    // A run of dots or a long dash split over the line end is not a bullet
    // that opens the next line.
    if (prev.last_is_punctuation != 0 && equal_strings(prev.last_char, next.first_char) &&
        next.label_kind == 1)
        next.label_kind = 0;

    // Evidence, not a verdict: both groups are closed within their own lines.
    // The triple analysis reads this; nothing is broken here.
    set_flag_if(v.bracket_groups_meet,
                (prev.partner_open_offset != 0) & (next.partner_close_offset != 0));
}

} // namespace tavrel
