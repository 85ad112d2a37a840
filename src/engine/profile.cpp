// Measuring a fed line into its profile: the blank runs, the lengths in
// bytes, characters and columns, the first and last characters and their
// classes, then the shape tests.
#include "engine/class_sets.h"
#include "engine/engine.h"
#include "sjis/sjis.h"

namespace tavrel {

std::int16_t copy_line(char *destination, const char *source, std::int16_t length) {
    int state = 0;
    std::int16_t flag = 0;
    for (int i = 0; i < length; ++i) {
        auto b = static_cast<unsigned char>(source[i]);
        // A NUL inside the line is the one-byte character 0x01: it counts as
        // content, and after a lead byte it makes the sequence invalid.
        if (b == 0) b = 0x01;
        state = classify_byte(b, state);
        if (state == -1) flag = 1;
        destination[i] = static_cast<char>(b);
    }
    if (state == 1) flag = 1;
    destination[length > 0 ? length : 0] = '\0';
    return flag;
}

std::int16_t measure_columns(const char *s, std::int16_t n, std::int16_t w) {
    std::int16_t column = 0;
    for (int i = 0; i < n; ++i) {
        if (s[i] == '\t')
            column = i16((column / w + 1) * w); // truncating division, as C's
        else
            column = i16(column + 1);
    }
    return column;
}

void measure_line(joiner &j, const char *text, std::int16_t length) {
    line_profile &r = *j.profiles[j.window_length - 1];
    if (text == nullptr || length < 0) length = 0;
    const auto size = static_cast<std::size_t>(length) + 2;
    auto *w = static_cast<char *>(j.allocate_hook(size));
    if (w == nullptr) return;
    r.invalid_sequence = copy_line(w, text == nullptr ? "" : text, length);
    w[length + 1] = '\0';

    const char *start = w + length;
    const char *end = w;
    if (length > 0) {
        // end is the first byte of the blank run that reaches the end of the
        // line, or the line's end; blank runs inside the content are stepped
        // over. A cut lead byte at the end is content: the walk is not on the
        // terminator there.
        start = skip_in(j, w, in_blank_chars);
        const char *pos = start;
        while (*pos != '\0') {
            const char *b = find_first_in(j, pos, in_blank_chars);
            if (b == nullptr) {
                end = w + length;
                break;
            }
            end = b;
            pos = skip_in(j, b, in_blank_chars);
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
        test_brackets(j, r, start);
        r.first_is_digit = in_set(j, char_code(r.first_char), in_digit_chars) ? 1 : 0;
        r.last_is_digit = in_set(j, char_code(r.last_char), in_digit_chars) ? 1 : 0;
        const char *p = find_first_in(j, advance_chars(start, 1), in_punctuation);
        r.punctuation_offset = p != nullptr ? i16(static_cast<int>(p - start)) : i16(0);
        r.last_is_punctuation = in_set(j, char_code(r.last_char), in_punctuation) ? 1 : 0;
        r.first_is_quote = in_set(j, char_code(r.first_char), in_quote_chars) ? 1 : 0;
        test_label(j, r, start);
        test_prefix(j, r, start);
        test_decoration(j, r, start);
    } else {
        // A line without content: only these fields describe it; the others
        // keep what the record's previous line left there.
        r.content_bytes = 0;
        r.indent_bytes = 0;
        r.trailing_bytes = length;
    }
    j.release_hook(w);
}

} // namespace tavrel
