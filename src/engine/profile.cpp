// Measuring a fed line into its profile: the blank runs, the lengths in
// bytes, characters and columns, the first and last characters and their
// classes, then the shape tests.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/block_scan.h"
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

    // The blocks are read from the copy, or where fewer than 16 bytes are
    // left before its end (just after its two NULs) from `tail`: the copy's
    // last 16 bytes, or all of a shorter copy, with zeros after them.
    const block_tables &blocks = tables.blocks;
    const char *const copy_end = line_end + 2;
    const auto copy_size = copy_end - w;
    const char *const tail_from = w + (copy_size > 16 ? copy_size - 16 : 0);
    char tail[32];
    std::memset(tail, 0, sizeof tail);
    if (copy_size >= 16)
        std::memcpy(tail, tail_from, 16);
    else
        for (std::ptrdiff_t k = 0; k < copy_size; ++k)
            tail[k] = tail_from[k];
    auto block_at = [&](const char *at) {
        return copy_end - at >= 16 ? at : tail + (at - tail_from);
    };

    // The leading blank run. Spaces are counted a block at a time.
    bool whole = false;
    for (;;) {
        if (blocks.blank_space) {
            for (unsigned k = 16; k == 16 && p < line_end;) {
                k = leading_spaces(blocks, block_at(p));
                const auto n = static_cast<int>(std::min<std::ptrdiff_t>(k, line_end - p));
                p += n;
                chars += n;
            }
        }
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
    // still looks for: runs of them of one width are taken in blocks (the
    // runs of one-byte characters with their spaces), and the characters
    // that a search looks for, blanks and invalid sequences take the
    // general step. A blank run keeps what stood at its start, so that a run
    // reaching the end of the line leaves the content's measures as they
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
    auto stop_sets = [&]() { return static_cast<std::uint16_t>(watched | no_valid_pair); };

    // Takes one-byte characters from p, with their spaces, a block at a
    // time. True when it stopped before a character that the general step
    // must take, false before a lead byte or at the end of the line. The
    // counts are brought up to date once, at the end of the run; `same`
    // counts the characters equal to the one before them.
    auto one_byte_run = [&]() {
        const std::uint16_t stop = stop_sets();
        const char *const from = p;
        int same = 0;
        auto last = static_cast<unsigned>(prev_code);
        std::uint32_t blank_last = (prev_sets & in_blank_chars) != 0 ? 1U : 0U;
        bool general = false;
        for (;;) {
            const auto left = line_end - p;
            const unsigned limit = left < 16 ? static_cast<unsigned>(left) : 16U;
            const block_masks m = one_byte_block(blocks, block_at(p));
            const std::uint32_t in_line = (1U << limit) - 1;
            unsigned k = limit;
            for (std::uint32_t look = m.look & in_line; look != 0; look &= look - 1) {
                const auto at = static_cast<unsigned>(std::countr_zero(look));
                const auto b = static_cast<unsigned char>(p[at]);
                if ((tables.single[b] & stop) != 0) {
                    k = at;
                    general = (byte_class[b] & lead_bit) == 0;
                    break;
                }
            }
            if (k == 0) break;
            const std::uint32_t taken = (1U << k) - 1;
            const int first_same = static_cast<unsigned char>(p[0]) == last ? 1 : 0;
            const std::uint32_t same_in_block = m.same & taken;
            const std::uint32_t spaces = m.spaces & taken;
            if (const std::uint32_t starts = spaces & ~(spaces << 1 | blank_last); starts != 0) {
                // The last blank run that starts here, and the counts before it.
                const auto at = static_cast<unsigned>(31 - std::countl_zero(starts));
                const int stepped = static_cast<int>(p - from) + static_cast<int>(at);
                run_start = p + at;
                run_last = at > 0 || p > from ? p + at - 1 : before(p, prev_code);
                run_chars = chars + stepped;
                int same_before = same;
                if (at > 0)
                    same_before += first_same + count_bits(same_in_block & ((1U << at) - 1));
                run_differing = differing + stepped - same_before;
            }
            same += first_same + (same_in_block != 0 ? count_bits(same_in_block) : 0);
            last = static_cast<unsigned char>(p[k - 1]);
            blank_last = (spaces >> (k - 1)) & 1U;
            p += k;
            if (k < 16) {
                general = general && k < limit;
                break;
            }
        }
        const auto n = static_cast<int>(p - from);
        chars += n;
        differing += n - same;
        prev_code = static_cast<std::uint16_t>(last);
        prev_sets = blank_last != 0 ? std::uint16_t{in_blank_chars} : 0;
        return general;
    };

    // Takes two-byte characters from p a block of 8 at a time. True when it
    // stopped before a character that the general step must take, false
    // before a one-byte character.
    auto two_byte_run = [&]() {
        const std::uint16_t stop = stop_sets();
        const char *const from = p;
        int same = 0;
        auto code_at = [](const char *at) {
            return static_cast<std::uint16_t>(static_cast<unsigned char>(at[0]) << 8 |
                                              static_cast<unsigned char>(at[1]));
        };
        std::uint16_t last = prev_code;
        bool general = true;
        for (;;) {
            const auto left = line_end - p;
            const unsigned limit = left < 16 ? static_cast<unsigned>(left / 2) : 8U;
            if (limit == 0) break;
            const block_masks m = two_byte_block(blocks, block_at(p));
            const std::uint32_t in_line = (1U << (2 * limit)) - 1;
            unsigned k = limit;
            if (((m.look | m.stop) & in_line) != 0) {
                if (const std::uint32_t cut = m.stop & in_line; cut != 0)
                    k = static_cast<unsigned>(std::countr_zero(cut)) / 2;
                for (std::uint32_t look = m.look & ((1U << (2 * k)) - 1); look != 0;
                     look &= look - 1) {
                    const auto at = static_cast<unsigned>(std::countr_zero(look));
                    const auto lead = static_cast<unsigned char>(p[at]);
                    const auto second = static_cast<unsigned char>(p[at + 1]);
                    if ((tables.pair_page[lead][second] & stop) != 0) {
                        k = at / 2;
                        general = (byte_class[lead] & lead_bit) != 0;
                        break;
                    }
                }
            }
            if (k == 0) break;
            const std::uint32_t same_in_block = m.same & ((1U << (2 * k)) - 1);
            same +=
                (code_at(p) == last ? 1 : 0) + (same_in_block != 0 ? count_bits(same_in_block) : 0);
            last = code_at(p + 2 * (k - 1));
            p += 2 * k;
            if (k < 8) {
                if (k == limit) general = true;
                break;
            }
        }
        const auto n = static_cast<int>(p - from) / 2;
        chars += n;
        differing += n - same;
        prev_code = last;
        if (n > 0) prev_sets = 0;
        return general;
    };

    // The same runs a character at a time, for sets whose lists are too long
    // for the blocks; the general step follows.
    auto one_byte_steps = [&]() {
        const std::uint16_t stop = stop_sets();
        length = 1;
        while (p < line_end && (tables.single[static_cast<unsigned char>(*p)] & stop) == 0)
            step(static_cast<unsigned char>(*p), 0);
        return true;
    };
    auto two_byte_steps = [&]() {
        const std::uint16_t stop = stop_sets();
        length = 2;
        while (p < line_end) {
            const auto lead = static_cast<unsigned char>(p[0]);
            const auto second = static_cast<unsigned char>(p[1]);
            if ((tables.pair_page[lead][second] & stop) != 0) break;
            step(static_cast<std::uint16_t>(lead << 8 | second), 0);
        }
        return true;
    };

    while (p < line_end) {
        const bool one_byte = (byte_class[static_cast<unsigned char>(*p)] & lead_bit) == 0;
        bool general = false;
        if (one_byte)
            general = blocks.one_byte_blocks ? one_byte_run() : one_byte_steps();
        else
            general = blocks.two_byte_blocks ? two_byte_run() : two_byte_steps();
        if (!general || p >= line_end) continue;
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
