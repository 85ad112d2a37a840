// Measuring a fed line into its profile: the blank runs, the lengths in
// bytes, characters and columns, the first and last characters and their
// classes, then the shape tests.
#include <cstring>

#include "engine/class_sets.h"
#include "engine/engine.h"
#include "sjis/sjis.h"

namespace tavrel {

std::int16_t copy_line(char *destination, const char *source, std::int16_t length) {
    const auto n = static_cast<std::size_t>(length > 0 ? length : 0);
    if (n > 0) std::memcpy(destination, source, n);
    destination[n] = '\0';
    // A NUL inside the line is the one-byte character 0x01: it counts as
    // content, and after a lead byte it makes the sequence invalid.
    for (char *z = static_cast<char *>(std::memchr(destination, 0, n)); z != nullptr;
         z = static_cast<char *>(
             std::memchr(z + 1, 0, n - static_cast<std::size_t>(z + 1 - destination))))
        *z = '\x01';
    // Invalid: a lead byte before a byte that cannot be a trail byte, or at
    // the end (the terminator is no trail byte). Every byte without the trail
    // bit is also no lead byte, so the walk by characters sees exactly the
    // pairs that the byte classification sees.
    for (std::size_t i = 0; i < n;) {
        if (!is_lead_byte(destination[i])) {
            ++i;
            continue;
        }
        if ((byte_class[static_cast<unsigned char>(destination[i + 1])] & trail_bit) == 0) return 1;
        i += 2;
    }
    return 0;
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

namespace {

// One walk over the characters of the working copy finds the content and
// everything the measurements search for. It gives exactly the answers of
// the step-by-step searches: a search from the content start runs to the end
// of the line (trailing blanks included); a cut lead byte at the end belongs
// to no set and ends every search, but is content.
struct content_walk {
    const char *start = nullptr;       // first non-blank character
    const char *last = nullptr;        // last non-blank character
    const char *before_last = nullptr; // the character before it
    const char *end = nullptr;         // just after the last non-blank character
    const char *punctuation = nullptr; // first punctuation after the first content character
    int chars_before_start = 0;
    int chars_through_last = 0; // whole characters up to and including `last`
    int chars_before_punctuation = 0;
    int differing_through_last = 0;
    line_walk shapes{};
};

content_walk walk_line(const joiner &j, const char *w, const char *line_end) {
    const std::uint16_t *member = j.tables->member;
    content_walk c;
    const char *prev = nullptr;
    std::uint16_t prev_code = 0;
    int chars = 0;
    int differing = 0;
    for (const char *p = w; p < line_end;) {
        const auto b = static_cast<unsigned char>(*p);
        std::uint16_t code = b;
        int length = 1;
        if ((byte_class[b] & lead_bit) != 0) {
            code = static_cast<std::uint16_t>(b << 8 | static_cast<unsigned char>(p[1]));
            length = p[1] == '\0' ? 1 : 2; // a cut character is one byte long
        }
        const bool cut = length == 1 && code > 0xFF;
        const std::uint16_t sets = cut ? 0 : member[code];
        const bool blank = (sets & in_blank_chars) != 0;
        const int whole = cut ? 0 : 1;
        if (c.start == nullptr) {
            if (blank) {
                chars += whole;
                p += length;
                continue;
            }
            c.start = p;
            c.chars_before_start = chars;
        } else {
            if (c.punctuation == nullptr && (sets & in_punctuation) != 0) {
                c.punctuation = p;
                c.chars_before_punctuation = chars - c.chars_before_start;
            }
            // A cut character compares as the end of the string: code 0.
            if (prev_code != (cut ? 0 : code)) ++differing;
        }
        if (c.shapes.first_separator == nullptr && (sets & in_separator_chars) != 0)
            c.shapes.first_separator = p;
        if (c.shapes.first_lead_bracket == nullptr && (sets & in_lead_brackets) != 0)
            c.shapes.first_lead_bracket = p;
        if (!blank) {
            c.last = p;
            c.before_last = prev;
            c.end = p + length;
            c.chars_through_last = chars + whole;
            c.differing_through_last = differing;
        }
        prev = p;
        prev_code = cut ? 0 : code;
        chars += whole;
        p += length;
    }
    return c;
}

} // namespace

void measure_line(joiner &j, const char *text, std::int16_t length) {
    line_profile &r = *j.profiles[j.window_length - 1];
    if (text == nullptr || length < 0) length = 0;
    const auto size = static_cast<std::size_t>(length) + 2;
    auto *w = static_cast<char *>(j.allocate_hook(size));
    if (w == nullptr) return;
    r.invalid_sequence = copy_line(w, text == nullptr ? "" : text, length);
    w[length + 1] = '\0';

    const content_walk c = walk_line(j, w, w + length);
    if (c.start == nullptr) {
        // A line without content: only these fields describe it; the others
        // keep what the record's previous line left there.
        r.content_bytes = 0;
        r.indent_bytes = 0;
        r.trailing_bytes = length;
        j.release_hook(w);
        return;
    }
    const char *start = c.start;
    r.indent_bytes = i16(static_cast<int>(start - w));
    r.content_bytes = i16(static_cast<int>(c.end - start));
    r.trailing_bytes = i16(length - r.indent_bytes - r.content_bytes);
    r.indent_chars = i16(c.chars_before_start);
    r.content_chars = i16(c.chars_through_last - c.chars_before_start);
    // Every byte is one column but a TAB, which moves to the next stop.
    const auto through_end = i16(static_cast<int>(c.end - w));
    if (std::memchr(w, '\t', static_cast<std::size_t>(through_end)) == nullptr) {
        r.indent_columns = r.indent_bytes;
        r.content_columns = r.content_bytes;
    } else {
        r.indent_columns = measure_columns(w, r.indent_bytes, j.tab_width);
        r.content_columns = i16(measure_columns(w, through_end, j.tab_width) - r.indent_columns);
    }
    r.first_char[0] = '\0';
    append_chars(r.first_char, start, 1);
    // The last whole character: before a cut lead byte at the end, the
    // character in front of it (the first one when there is none).
    const bool cut_last = c.end - c.last == 1 && is_lead_byte(*c.last);
    const char *last = !cut_last ? c.last : (r.content_chars >= 1 ? c.before_last : start);
    r.last_char[0] = '\0';
    append_chars(r.last_char, last, 1);
    test_brackets(j, r, start);
    r.first_is_digit = in_set(j, char_code(r.first_char), in_digit_chars) ? 1 : 0;
    r.last_is_digit = in_set(j, char_code(r.last_char), in_digit_chars) ? 1 : 0;
    r.punctuation_offset =
        c.punctuation != nullptr ? i16(static_cast<int>(c.punctuation - start)) : i16(0);
    r.last_is_punctuation = in_set(j, char_code(r.last_char), in_punctuation) ? 1 : 0;
    r.first_is_quote = in_set(j, char_code(r.first_char), in_quote_chars) ? 1 : 0;
    line_walk shapes = c.shapes;
    shapes.chars_before_punctuation = i16(c.chars_before_punctuation);
    shapes.differing_pairs = i16(c.differing_through_last);
    test_label(j, r, start, shapes);
    test_prefix(j, r, start, shapes);
    test_decoration(j, r, start, shapes);
    j.release_hook(w);
}

} // namespace tavrel
