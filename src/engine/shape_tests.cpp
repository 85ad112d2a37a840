// The line shape tests: brackets at the two ends of the content, a mark or
// numbering label at its start, a separator or lead-bracket prefix, and
// decorated or rule lines. Each runs on the working copy from the content
// start s; offsets are byte offsets from s.
#include "engine/class_sets.h"
#include "engine/engine.h"
#include "sjis/sjis.h"

namespace tavrel {

namespace {

std::int16_t offset(const char *p, const char *s) {
    return i16(static_cast<int>(p - s));
}

// The partner of the bracket at p, found by its byte position in `from` and
// taken at that position of `to`. The sets were checked to be parallel when
// the joiner was opened.
std::uint16_t partner_code(const char *p, const char *from, const char *to) {
    const char *at = find_char(from, char_code(p));
    return char_code(to + (at - from));
}

// Whether the character at p is the last content character.
bool is_last_content_char(const line_profile &r, const char *p, const char *s) {
    return advance_chars(p, 1) - s == r.content_bytes;
}

} // namespace

void test_brackets(const joiner &j, line_profile &r, const char *s) {
    const char *o = j.open_brackets;
    const char *c = j.close_brackets;
    // The table answers membership; only a member is looked for in the set.
    const std::uint16_t first = char_code(r.first_char);
    const std::uint16_t last = char_code(r.last_char);
    const char *a = in_set(j, first, in_open_brackets) ? find_char(o, first) : nullptr;
    const char *b = in_set(j, last, in_close_brackets) ? find_char(c, last) : nullptr;
    r.open_bracket_index = a != nullptr ? i16(offset(a, o) + 1) : i16(0);
    r.close_bracket_index = b != nullptr ? i16(offset(b, c) + 1) : i16(0);
    r.whole_bracketed = 0;
    r.partner_open_offset = 0;
    r.partner_close_offset = 0;

    if (a != nullptr && b != nullptr && a - o == b - c) {
        // The content starts with an opening bracket and ends with its partner.
        const char *first_close = find_char(s, char_code(b));
        if (is_last_content_char(r, first_close, s)) {
            r.whole_bracketed = 1;
            return;
        }
        r.partner_close_offset = offset(first_close, s);
        if (find_char(first_close, char_code(a)) != nullptr) {
            r.partner_open_offset = r.partner_close_offset;
            return;
        }
        // The brackets nest: the pair at the two ends encloses the content.
        if (find_char(advance_chars(s, 1), char_code(a)) != nullptr) r.whole_bracketed = 1;
        return;
    }
    if (a != nullptr) {
        const char *p = find_char(s, char_code(c + (a - o)));
        if (p != nullptr) r.partner_close_offset = offset(p, s);
    }
    if (b != nullptr) {
        const char *q = find_char(s, char_code(o + (b - c)));
        if (q != nullptr) r.partner_open_offset = offset(q, s);
    }
}

void test_label(const joiner &j, line_profile &r, const char *s, const line_walk &walk) {
    r.label_kind = 0;
    if (in_set(j, char_code(r.first_char), in_mark_chars)) {
        r.label_kind = 1;
        return;
    }
    if (r.punctuation_offset == 0) return;
    const std::int16_t n = walk.chars_before_punctuation;
    if (n > 2) return;
    const char *punct = s + r.punctuation_offset;
    if (skip_in(j, s, in_digit_chars) == punct) {
        // Digits up to the punctuation. At the end of the line the character
        // after it is the terminator, whose code 0 counts as a digit.
        r.label_kind = in_set(j, char_code(advance_chars(punct, 1)), in_digit_chars) ? 3 : 2;
        return;
    }
    if (n > 1) return;
    if (in_set(j, char_code(punct), in_minor_punctuation)) r.label_kind = 3;
}

void test_prefix(const joiner &j, line_profile &r, const char *s, const line_walk &walk) {
    const char *p = walk.first_separator;
    r.separator_offset = p != nullptr ? offset(p, s) : i16(-1);
    r.separator_index =
        p != nullptr
            ? i16(offset(find_char(j.separator_chars, char_code(p)), j.separator_chars) + 1)
            : i16(0);
    r.prefix_kind = 0;
    if (r.open_bracket_index != 0) return;

    if (p == nullptr || p - s > r.punctuation_offset) {
        // A lead bracket without a separator, before the first punctuation
        // when there is one.
        const char *q = walk.first_lead_bracket;
        if (q == nullptr) return;
        if (r.punctuation_offset != 0 && q >= s + r.punctuation_offset) return;
        const char *partner = find_char(q, partner_code(q, j.open_brackets, j.close_brackets));
        if (partner == nullptr) {
            r.prefix_kind = 1;
            return;
        }
        if (is_last_content_char(r, partner, s)) r.prefix_kind = 2;
        return;
    }

    // A separator at or before the first punctuation.
    r.prefix_kind = 3;
    const char *t = walk.first_lead_bracket != nullptr && walk.first_lead_bracket >= p
                        ? walk.first_lead_bracket
                        : find_first_in(j, p, in_lead_brackets);
    if (t == nullptr) return;
    // The lead bracket must be right after the separator or the one after
    // that; the count includes the separator itself.
    if (count_chars_within(p, offset(t, p)) > 2) return;
    const char *partner = find_char(t, partner_code(t, j.open_brackets, j.close_brackets));
    if (partner == nullptr) return;
    if (is_last_content_char(r, partner, s)) r.prefix_kind = 4;
}

void test_decoration(const joiner &j, line_profile &r, const char *s, const line_walk &walk) {
    r.decorated_line = 0;
    if (r.open_bracket_index != 0 || (r.content_chars > 3 && r.label_kind == 1)) {
        // Ends test: the same character at both ends, or marks at both ends.
        const bool same_ends = equal_strings(r.first_char, r.last_char);
        const bool marked_ends = in_set(j, char_code(r.last_char), in_mark_chars) &&
                                 in_set(j, char_code(advance_chars(s, 1)), in_mark_chars);
        if (same_ends || marked_ends) r.decorated_line = 1;
    }
    if (r.content_chars > 3) {
        // Repetition test: a rule line when fewer than content_chars / 4 of
        // its adjacent character pairs differ (a budget of differences that
        // must not run below 0).
        const std::int16_t budget = i16(r.content_chars / 4 - 1);
        if (walk.differing_pairs <= budget) r.decorated_line = 1;
    }
}

} // namespace tavrel
