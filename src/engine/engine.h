// The engine's internal steps: the measuring of a fed line, the shape tests
// and the four window analyses. Callers outside the engine use joiner.h.
#pragma once

#include <cstdint>

#include "joiner.h"

namespace tavrel {

// Every engine value is signed 16-bit: a store into a field wraps as storing
// into int16_t does. Sums and comparisons are made on the stored values.
constexpr std::int16_t i16(int v) {
    return static_cast<std::int16_t>(v);
}

// Stored characters (first_char, last_char) compare as NUL-terminated strings.
inline bool equal_strings(const char *a, const char *b) {
    for (; *a == *b; ++a, ++b)
        if (*a == '\0') return true;
    return false;
}

// Line ends and widths are compared with this margin (in columns).
inline constexpr int end_margin_columns = 6;

// --- Terms shared by the window analyses -----------------------------------

// The display column just after the last content character.
inline int end_column(const line_profile &p) {
    return p.indent_columns + p.content_columns;
}

// Ends with a punctuation character, or with a closing bracket whose opening
// partner stands in the same line.
inline bool has_closed_end(const line_profile &p) {
    return (p.last_is_punctuation | p.partner_open_offset) != 0;
}

// 0 no prefix, 1 a lead bracket (kinds 1, 2), 2 a separator (kinds 3, 4).
inline int prefix_class(const line_profile &p) {
    return (p.prefix_kind + 1) / 2;
}

inline bool has_label(const line_profile &p) {
    return p.label_kind != 0;
}

// A line whose first character is a citation mark, standing at the left margin.
inline bool is_quote_at_margin(const line_profile &p) {
    return (p.first_is_quote != 0) & (p.indent_columns == 0);
}

inline bool has_strong_break(const break_verdict &v) {
    return (v.reason_0 | v.reason_3) != 0;
}

// The analyses' tests are written with & and | on the fields, which are all
// there to read, so that they are taken without a branch on each. A flag
// they set is set with this, by an OR rather than a branch (a conditional
// store would be one): flags only ever hold 0 or 1.
inline void set_flag_if(std::int16_t &flag, bool condition) {
    flag = static_cast<std::int16_t>(flag | int{condition});
}

// --- Line profile ---------------------------------------------------------

// What the one walk over a measured line finds for the shape tests: the
// answers of the searches they would otherwise make from the content start.
struct line_walk {
    const char *first_separator;    // first separator at or after the content start; null none
    const char *first_lead_bracket; // first lead bracket at or after the content start; null none
    std::int16_t chars_before_punctuation; // whole characters before punctuation_offset
    // Adjacent content characters whose codes differ, for the repetition
    // test (which asks whether the count stays within content_chars / 4 - 1).
    std::int16_t differing_pairs;
};

// Measures a fed line (null text: the end-of-input marker) into the profile of
// the newest slot, on a working copy taken through the allocate hook. When the
// copy cannot be had the profile is left exactly as it was.
void measure_line(joiner &j, const char *text, std::int16_t length);

// Copies length bytes, NUL bytes becoming 0x01, and NUL-terminates the copy.
// Returns 1 when the line holds a lead byte before a byte that cannot be a
// trail byte, or ends with a lead byte.
std::int16_t copy_line(char *destination, const char *source, std::int16_t length);

// The display column after the first n bytes of s: each byte one column, a
// TAB to the next multiple of w. The column wraps as an int16 at each step.
std::int16_t measure_columns(const char *s, std::int16_t n, std::int16_t w);

// --- Line shape tests -----------------------------------------------------

void test_brackets(const joiner &j, line_profile &r, const char *s);
void test_label(const joiner &j, line_profile &r, const char *s, const line_walk &walk);
void test_prefix(const joiner &j, line_profile &r, const char *s, const line_walk &walk);
void test_decoration(const joiner &j, line_profile &r, const char *s, const line_walk &walk);

// --- Window analyses, in the order every feed runs them ---------------------

void analyse_pair(joiner &j);
void analyse_triple(joiner &j);
void mark_plain_runs(joiner &j);
void mark_layout_breaks(joiner &j);

} // namespace tavrel
