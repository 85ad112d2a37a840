// Measuring a fed line into its profile: the blank runs, the lengths in
// bytes, characters and columns, the first and last characters and their
// classes, then the shape tests.
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/class_sets.h"
#include "engine/engine.h"
#include "sjis/sjis.h"

namespace tavrel {

namespace {

// Non-zero exactly when a byte of the word is 0: the lowest such byte's top
// bit is set (bytes above it may be marked too, which is no matter here).
constexpr std::uint64_t has_zero_byte(std::uint64_t word) {
    return (word - 0x0101010101010101U) & ~word & 0x8080808080808080U;
}
static_assert(has_zero_byte(0x0102030405060708U) == 0);
static_assert(has_zero_byte(0x0102030400060708U) != 0);
static_assert(has_zero_byte(0x8080808080808080U) == 0);
static_assert(has_zero_byte(0x0100000000000001U) != 0);

// Copies n bytes and tells whether one of them is NUL. A line is copied in
// blocks of 16 or 8 bytes, the last block overlapping the one before.
bool copy_finding_nul(char *destination, const char *source, std::size_t n) {
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i zero = _mm_setzero_si128();
        __m128i nuls = zero;
        auto copy_block = [&](std::size_t at) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + at));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(destination + at), bytes);
            nuls = _mm_or_si128(nuls, _mm_cmpeq_epi8(bytes, zero));
        };
        std::size_t at = 0;
        for (; at + 16 <= n; at += 16)
            copy_block(at);
        if (at < n) copy_block(n - 16);
        return _mm_movemask_epi8(nuls) != 0;
    }
#endif
    if (n >= 8) {
        std::uint64_t nuls = 0;
        auto copy_word = [&](std::size_t at) {
            std::uint64_t word = 0;
            std::memcpy(&word, source + at, 8);
            std::memcpy(destination + at, &word, 8);
            nuls |= has_zero_byte(word);
        };
        std::size_t at = 0;
        for (; at + 8 <= n; at += 8)
            copy_word(at);
        if (at < n) copy_word(n - 8);
        return nuls != 0;
    }
    bool has_nul = false;
    for (std::size_t at = 0; at < n; ++at) {
        destination[at] = source[at];
        has_nul = has_nul || source[at] == '\0';
    }
    return has_nul;
}

// Copies the line and NUL-terminates it. A NUL inside the line becomes the
// one-byte character 0x01: it counts as content, and after a lead byte it
// makes the sequence invalid. The common line without a NUL is passed over
// once.
void copy_text(char *destination, const char *source, std::size_t n) {
    const bool has_nul = copy_finding_nul(destination, source, n);
    destination[n] = '\0';
    if (!has_nul) return;
    for (char *z = static_cast<char *>(std::memchr(destination, 0, n)); z != nullptr;
         z = static_cast<char *>(
             std::memchr(z + 1, 0, n - static_cast<std::size_t>(z + 1 - destination))))
        *z = '\x01';
}

// A lead byte before a byte that cannot be a trail byte, or at the end (the
// terminator is no trail byte). Every byte without the trail bit is also no
// lead byte, so a walk by characters sees exactly the pairs that the byte
// classification sees.
bool is_invalid_pair(const char *lead) {
    return (byte_class[static_cast<unsigned char>(lead[1])] & trail_bit) == 0;
}

// The character at p as a small string, as appending one character to an
// empty string gives it: a cut lead byte is taken with its NUL, and nothing
// after the NUL is written.
void take_char(char *stored, const char *p) {
    stored[0] = p[0];
    if (!is_lead_byte(p[0])) {
        stored[1] = '\0';
        return;
    }
    stored[1] = p[1];
    if (p[1] != '\0') stored[2] = '\0';
}

} // namespace

std::int16_t copy_line(char *destination, const char *source, std::int16_t length) {
    const auto n = static_cast<std::size_t>(length > 0 ? length : 0);
    copy_text(destination, source, n);
    for (std::size_t i = 0; i < n; i += is_lead_byte(destination[i]) ? 2U : 1U)
        if (is_lead_byte(destination[i]) && is_invalid_pair(destination + i)) return 1;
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
// of the line (trailing blanks included); a cut lead byte, which can only
// stand last, belongs to no set and ends every search, but is content.
//
// walk_line clears what a line without content is described by, and what
// the content may leave unfound; the content's positions and counts are set
// wherever content is found. (Clearing the whole record would cost a short
// line more than its walk.)
struct content_walk {
    const char *start;       // first non-blank character; null when there is none
    const char *last;        // last non-blank character
    const char *before_last; // the character before a cut `last`
    const char *end;         // just after the last non-blank character
    const char *punctuation; // first punctuation after the first content character
    bool cut_last;           // `last` is a cut lead byte
    bool invalid;            // the line holds an invalid sequence
    bool tab;                // the line holds a TAB byte
    int chars_before_start;
    int chars_through_last; // whole characters up to and including `last`
    int chars_before_punctuation;
    int differing_through_last;
    line_walk shapes;
};

content_walk walk_line(const joiner &j, const char *w, const char *line_end) {
    const class_tables &tables = *j.tables;
    content_walk c;
    c.start = nullptr;
    c.before_last = nullptr;
    c.punctuation = nullptr;
    c.cut_last = false;
    c.invalid = false;
    c.tab = false;
    c.chars_before_punctuation = 0;
    c.differing_through_last = 0;
    c.shapes.first_separator = nullptr;
    c.shapes.first_lead_bracket = nullptr;
    const char *p = w;
    int chars = 0;
    std::uint16_t code = 0;
    int length = 0;
    std::uint16_t sets = 0;
    // Reads the character at p, its code, length and sets; false for a cut
    // lead byte (which leaves them as they were).
    auto read = [&]() {
        const auto b = static_cast<unsigned char>(*p);
        if ((byte_class[b] & lead_bit) == 0) {
            code = b;
            length = 1;
            sets = tables.single[b];
            return true;
        }
        const auto t = static_cast<unsigned char>(p[1]);
        if ((byte_class[t] & trail_bit) == 0) {
            c.invalid = true;
            if (t == 0) return false;
            // A TAB can stand second only in an invalid pair.
            c.tab = c.tab || t == '\t';
        }
        code = static_cast<std::uint16_t>(b << 8 | t);
        length = 2;
        sets = tables.page[b][t];
        return true;
    };

    // The leading blank run.
    bool whole = false;
    for (;;) {
        if (p >= line_end) return c; // the line is all blank
        whole = read();
        if (!whole) break;
        c.tab = c.tab || (sets & is_tab) != 0;
        if ((sets & in_blank_chars) == 0) break;
        p += length;
        ++chars;
    }
    c.start = p;
    c.chars_before_start = chars;
    c.last = p;
    if (!whole) {
        c.cut_last = true;
        c.end = p + 1;
        c.chars_through_last = chars;
        return c;
    }

    // The searches that are still looking; punctuation is looked for from
    // the second content character on. found() takes the hits of the
    // character just read.
    std::uint16_t wanted = in_separator_chars | in_lead_brackets;
    auto found = [&]() {
        const auto hit = static_cast<std::uint16_t>(sets & wanted);
        if ((hit & in_punctuation) != 0) {
            c.punctuation = p;
            c.chars_before_punctuation = chars - c.chars_before_start;
        }
        if ((hit & in_separator_chars) != 0) c.shapes.first_separator = p;
        if ((hit & in_lead_brackets) != 0) c.shapes.first_lead_bracket = p;
        wanted = static_cast<std::uint16_t>(wanted & ~hit);
    };
    found();
    wanted = static_cast<std::uint16_t>(wanted | in_punctuation);

    // The rest of the line. Most characters are content that no search
    // still looks for, and cost one table read each; blanks and hits take
    // the slow branch. A blank run keeps what stood at its start, so that a
    // run reaching the end of the line leaves the content's measures as they
    // were before it. The character before p is found from its code: two
    // bytes when its code has a high byte.
    auto before = [&](const char *at, std::uint16_t prev_code) {
        return at - (prev_code > 0xFF ? 2 : 1);
    };
    std::uint16_t prev_code = code;
    std::uint16_t prev_sets = 0;
    int differing = 0;
    chars += 1;
    p += length;
    const char *run_start = nullptr; // where the last blank run began
    const char *run_last = nullptr;  // the content character before it
    int run_chars = 0;
    int run_differing = 0;
    auto watched = static_cast<std::uint16_t>(wanted | in_blank_chars | is_tab);
    // Takes the character at p, of `length` bytes.
    auto step = [&](std::uint16_t step_code, std::uint16_t step_sets) {
        differing += step_code != prev_code ? 1 : 0;
        prev_code = step_code;
        prev_sets = step_sets;
        chars += 1;
        p += length;
    };
    while (p < line_end) {
        if (!read()) {
            // A cut lead byte at the end: content, compared as code 0.
            c.last = p;
            c.before_last = before(p, prev_code);
            c.cut_last = true;
            c.end = p + 1;
            c.chars_through_last = chars;
            c.differing_through_last = differing + 1;
            return c;
        }
        if ((sets & watched) != 0) {
            if ((sets & wanted) != 0) {
                found();
                watched = static_cast<std::uint16_t>(wanted | in_blank_chars | is_tab);
            }
            c.tab = c.tab || (sets & is_tab) != 0;
            if ((sets & in_blank_chars) != 0 && (prev_sets & in_blank_chars) == 0) {
                run_start = p;
                run_last = before(p, prev_code);
                run_chars = chars;
                run_differing = differing;
            }
        }
        step(code, sets);
        // The characters of the same width that follow and that no search
        // looks for take a short loop: letters and digits after a one-byte
        // character, kana and kanji after a two-byte one (none of them blank).
        const auto stop = static_cast<std::uint16_t>(watched | no_valid_pair);
        if (length == 1) {
            while (p < line_end && (tables.single[static_cast<unsigned char>(*p)] & stop) == 0)
                step(static_cast<unsigned char>(*p), 0);
        } else {
            while (p < line_end) {
                const auto lead = static_cast<unsigned char>(p[0]);
                const auto second = static_cast<unsigned char>(p[1]);
                if ((tables.pair_page[lead][second] & stop) != 0) break;
                step(static_cast<std::uint16_t>(lead << 8 | second), 0);
            }
        }
    }
    if ((prev_sets & in_blank_chars) != 0) {
        c.last = run_last;
        c.end = run_start;
        c.chars_through_last = run_chars;
        c.differing_through_last = run_differing;
    } else {
        c.last = before(p, prev_code);
        c.end = p;
        c.chars_through_last = chars;
        c.differing_through_last = differing;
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
    // The copy's validity is found by the walk, which steps over the same
    // characters.
    copy_text(w, text == nullptr ? "" : text, static_cast<std::size_t>(length));
    w[length + 1] = '\0';
    const content_walk c = walk_line(j, w, w + length);
    r.invalid_sequence = c.invalid ? 1 : 0;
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
    if (!c.tab) {
        r.indent_columns = r.indent_bytes;
        r.content_columns = r.content_bytes;
    } else {
        r.indent_columns = measure_columns(w, r.indent_bytes, j.tab_width);
        r.content_columns = i16(measure_columns(w, through_end, j.tab_width) - r.indent_columns);
    }
    take_char(r.first_char, start);
    // The last whole character: before a cut lead byte at the end, the
    // character in front of it (the first one when there is none).
    const char *last = !c.cut_last ? c.last : (r.content_chars >= 1 ? c.before_last : start);
    take_char(r.last_char, last);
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
