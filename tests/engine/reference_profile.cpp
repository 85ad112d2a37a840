// A literal rendering of the line measurement, kept beside the tests as the
// reference the engine's single-walk measurement must agree with field for
// field. It walks the set strings with the primitives, step by step, exactly
// as the rules are written; speed is no concern here.
#include "reference_profile.h"

#include "engine/engine.h"
#include "sjis/sjis.h"

namespace tavrel::reference {

using tavrel::measure_columns;

// The copy, byte by byte through the byte classification.
std::int16_t copy_line(char *d, const char *s, std::int16_t length) {
    int state = 0;
    std::int16_t flag = 0;
    for (int i = 0; i < length; ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b == 0) b = 0x01;
        state = classify_byte(b, state);
        if (state == -1) flag = 1;
        d[i] = static_cast<char>(b);
    }
    if (state == 1) flag = 1;
    d[length > 0 ? length : 0] = '\0';
    return flag;
}

void test_brackets(const joiner &j, line_profile &r, const char *s);
void test_label(const joiner &j, line_profile &r, const char *s);
void test_prefix(const joiner &j, line_profile &r, const char *s);
void test_decoration(const joiner &j, line_profile &r, const char *s);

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
    const char *a = find_char(o, char_code(r.first_char));
    const char *b = find_char(c, char_code(r.last_char));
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

void test_label(const joiner &j, line_profile &r, const char *s) {
    r.label_kind = 0;
    if ((find_char(j.mark_chars, char_code(r.first_char)) != nullptr)) {
        r.label_kind = 1;
        return;
    }
    if (r.punctuation_offset == 0) return;
    const std::int16_t n = count_chars_within(s, r.punctuation_offset);
    if (n > 2) return;
    const char *punct = s + r.punctuation_offset;
    if (skip_set(s, j.digit_chars) == punct) {
        // Digits up to the punctuation. At the end of the line the character
        // after it is the terminator, whose code 0 counts as a digit.
        r.label_kind =
            (find_char(j.digit_chars, char_code(advance_chars(punct, 1))) != nullptr) ? 3 : 2;
        return;
    }
    if (n > 1) return;
    if ((find_char(j.minor_punctuation, char_code(punct)) != nullptr)) r.label_kind = 3;
}

void test_prefix(const joiner &j, line_profile &r, const char *s) {
    const char *p = find_first_of(s, j.separator_chars);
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
        const char *q = find_first_of(s, j.lead_brackets);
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
    const char *t = find_first_of(p, j.lead_brackets);
    if (t == nullptr) return;
    // The lead bracket must be right after the separator or the one after
    // that; the count includes the separator itself.
    if (count_chars_within(p, offset(t, p)) > 2) return;
    const char *partner = find_char(t, partner_code(t, j.open_brackets, j.close_brackets));
    if (partner == nullptr) return;
    if (is_last_content_char(r, partner, s)) r.prefix_kind = 4;
}

void test_decoration(const joiner &j, line_profile &r, const char *s) {
    r.decorated_line = 0;
    if (r.open_bracket_index != 0 || (r.content_chars > 3 && r.label_kind == 1)) {
        // Ends test: the same character at both ends, or marks at both ends.
        const bool same_ends = equal_strings(r.first_char, r.last_char);
        const bool marked_ends =
            (find_char(j.mark_chars, char_code(r.last_char)) != nullptr) &&
            (find_char(j.mark_chars, char_code(advance_chars(s, 1))) != nullptr);
        if (same_ends || marked_ends) r.decorated_line = 1;
    }
    if (r.content_chars > 3) {
        // Repetition test: a rule line when fewer than content_chars / 4 of
        // its adjacent character pairs differ.
        std::int16_t budget = i16(r.content_chars / 4 - 1);
        const char *end = s + r.content_bytes;
        for (const char *p = s;;) {
            const std::int16_t step = chars_to_bytes(p, 1);
            if (p + step >= end) break;
            if (compare_chars(p, p + step, 1) != 0) budget = i16(budget - 1);
            if (budget < 0) break;
            p += step;
        }
        if (budget >= 0) r.decorated_line = 1;
    }
}

void measure_line(joiner &j, const char *text, std::int16_t length) {
    line_profile &r = *j.profiles[j.window_length - 1];
    if (text == nullptr || length < 0) length = 0;
    const auto size = static_cast<std::size_t>(length) + 2;
    auto *w = static_cast<char *>(j.allocate_hook(size));
    if (w == nullptr) return;
    r.invalid_sequence = reference::copy_line(w, text == nullptr ? "" : text, length);
    w[length + 1] = '\0';

    const char *start = w + length;
    const char *end = w;
    if (length > 0) {
        // end is the first byte of the blank run that reaches the end of the
        // line, or the line's end; blank runs inside the content are stepped
        // over. A cut lead byte at the end is content: the walk is not on the
        // terminator there.
        start = skip_set(w, j.blank_chars);
        const char *pos = start;
        while (*pos != '\0') {
            const char *b = find_first_of(pos, j.blank_chars);
            if (b == nullptr) {
                end = w + length;
                break;
            }
            end = b;
            pos = skip_set(b, j.blank_chars);
        }
    }

    if (start < end) {
        r.indent_bytes = i16(static_cast<int>(start - w));
        r.content_bytes = i16(static_cast<int>(end - start));
        r.trailing_bytes = i16(length - r.indent_bytes - r.content_bytes);
        r.indent_chars = count_chars_within(w, r.indent_bytes);
        r.content_chars = count_chars_within(start, r.content_bytes);
        r.indent_columns = measure_columns(w, r.indent_bytes, j.tab_width);
        r.content_columns =
            i16(measure_columns(w, i16(static_cast<int>(end - w)), j.tab_width) - r.indent_columns);
        r.first_char[0] = '\0';
        append_chars(r.first_char, start, 1);
        r.last_char[0] = '\0';
        append_chars(r.last_char, advance_chars(start, i16(r.content_chars - 1)), 1);
        reference::test_brackets(j, r, start);
        r.first_is_digit = (find_char(j.digit_chars, char_code(r.first_char)) != nullptr) ? 1 : 0;
        r.last_is_digit = (find_char(j.digit_chars, char_code(r.last_char)) != nullptr) ? 1 : 0;
        const char *p = find_first_of(advance_chars(start, 1), j.punctuation);
        r.punctuation_offset = p != nullptr ? i16(static_cast<int>(p - start)) : i16(0);
        r.last_is_punctuation =
            (find_char(j.punctuation, char_code(r.last_char)) != nullptr) ? 1 : 0;
        r.first_is_quote = (find_char(j.quote_chars, char_code(r.first_char)) != nullptr) ? 1 : 0;
        reference::test_label(j, r, start);
        reference::test_prefix(j, r, start);
        reference::test_decoration(j, r, start);
    } else {
        // A line without content: only these fields describe it; the others
        // keep what the record's previous line left there.
        r.content_bytes = 0;
        r.indent_bytes = 0;
        r.trailing_bytes = length;
    }
    j.release_hook(w);
}

} // namespace tavrel::reference
