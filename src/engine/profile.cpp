// Measuring a fed line into its profile: the blank runs, the lengths in
// bytes, characters and columns, the first and last characters and their
// classes, then the shape tests.
#include <bit>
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

// What a copy found among the bytes: a NUL, a byte from 0x80 up.
struct copy_found {
    bool nul;
    bool high;
};

// Copies n bytes and tells what it found. A line is copied in blocks of 16
// or 8 bytes, the last block overlapping the one before.
copy_found copy_finding(char *destination, const char *source, std::size_t n) {
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i zero = _mm_setzero_si128();
        __m128i nuls = zero;
        __m128i all = zero;
        auto copy_block = [&](std::size_t at) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + at));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(destination + at), bytes);
            nuls = _mm_or_si128(nuls, _mm_cmpeq_epi8(bytes, zero));
            all = _mm_or_si128(all, bytes);
        };
        std::size_t at = 0;
        for (; at + 16 <= n; at += 16)
            copy_block(at);
        if (at < n) copy_block(n - 16);
        return {_mm_movemask_epi8(nuls) != 0, _mm_movemask_epi8(all) != 0};
    }
#endif
    if (n >= 8) {
        std::uint64_t nuls = 0;
        std::uint64_t all = 0;
        auto copy_word = [&](std::size_t at) {
            std::uint64_t word = 0;
            std::memcpy(&word, source + at, 8);
            std::memcpy(destination + at, &word, 8);
            nuls |= has_zero_byte(word);
            all |= word;
        };
        std::size_t at = 0;
        for (; at + 8 <= n; at += 8)
            copy_word(at);
        if (at < n) copy_word(n - 8);
        return {nuls != 0, (all & 0x8080808080808080U) != 0};
    }
    copy_found found{false, false};
    for (std::size_t at = 0; at < n; ++at) {
        destination[at] = source[at];
        found.nul = found.nul || source[at] == '\0';
        found.high = found.high || (static_cast<unsigned char>(source[at]) & 0x80U) != 0;
    }
    return found;
}

// Copies the line and NUL-terminates it. A NUL inside the line becomes the
// one-byte character 0x01: it counts as content, and after a lead byte it
// makes the sequence invalid. The common line without a NUL is passed over
// once. True when the line holds a byte from 0x80 up.
bool copy_text(char *destination, const char *source, std::size_t n) {
    const copy_found found = copy_finding(destination, source, n);
    destination[n] = '\0';
    if (!found.nul) return found.high;
    for (char *z = static_cast<char *>(std::memchr(destination, 0, n)); z != nullptr;
         z = static_cast<char *>(
             std::memchr(z + 1, 0, n - static_cast<std::size_t>(z + 1 - destination))))
        *z = '\x01';
    return found.high;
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
    line_walk shapes;
};

// The runs of the walk, over characters of one width that no search looks
// for and that are no blanks. Each returns where its run ends; it reads only
// its own state, which stays in registers.
const char *one_byte_steps(const class_tables &t, const char *p, const char *line_end,
                           std::uint16_t stop) {
    while (p < line_end && (t.single[static_cast<unsigned char>(*p)] & stop) == 0)
        ++p;
    return p;
}

const char *two_byte_steps(const class_tables &t, const char *p, const char *line_end,
                           std::uint16_t stop) {
    while (p < line_end &&
           (t.pair_page[static_cast<unsigned char>(p[0])][static_cast<unsigned char>(p[1])] &
            stop) == 0)
        p += 2;
    return p;
}

// The run of one-byte characters taken a block of 16 bytes at a time, with
// the spaces in it, for lines of one-byte text of at least 16 bytes: near
// the end of the line the block is the line's last 16 bytes, its masks
// moved down to p.
// Tells where the run ends, whether it ends in a space, and where the last
// blank run in it begins (null: none).
struct block_run {
    const char *end;
    bool last_blank;
    const char *blank_start;
};

block_run one_byte_blocks(const class_tables &tables, const char *p, const char *line_end,
                          bool prev_blank, std::uint16_t stop) {
    const block_tables &blocks = tables.blocks;
    block_run r{p, prev_blank, nullptr};
    std::uint32_t blank_last = prev_blank ? 1U : 0U;
    while (p < line_end) {
        const auto left = line_end - p;
        block_masks m{};
        unsigned limit = 16;
        if (left >= 16) {
            m = one_byte_block(blocks, p);
        } else {
            const auto moved = static_cast<unsigned>(16 - left);
            m = one_byte_block(blocks, line_end - 16);
            m.look >>= moved;
            m.spaces >>= moved;
            limit = static_cast<unsigned>(left);
        }
        unsigned k = limit;
        for (std::uint32_t look = m.look & ((1U << limit) - 1); look != 0; look &= look - 1) {
            const auto at = static_cast<unsigned>(std::countr_zero(look));
            if ((tables.single[static_cast<unsigned char>(p[at])] & stop) != 0) {
                k = at;
                break;
            }
        }
        if (k == 0) break;
        const std::uint32_t spaces = m.spaces & ((1U << k) - 1);
        if (const std::uint32_t starts = spaces & ~(spaces << 1 | blank_last); starts != 0)
            r.blank_start = p + (31 - std::countl_zero(starts));
        blank_last = (spaces >> (k - 1)) & 1U;
        p += k;
        if (k < 16) break;
    }
    r.end = p;
    r.last_blank = blank_last != 0;
    return r;
}

content_walk walk_line(const joiner &j, const char *w, const char *line_end, bool one_byte_line) {
    const class_tables &tables = *j.tables;
    content_walk c;
    c.start = nullptr;
    c.before_last = nullptr;
    c.punctuation = nullptr;
    c.cut_last = false;
    c.invalid = false;
    c.tab = false;
    c.chars_before_punctuation = 0;
    c.shapes.first_separator = nullptr;
    c.shapes.first_lead_bracket = nullptr;
    const char *p = w;
    int chars = 0;
    int length = 0;
    std::uint16_t sets = 0;
    // Reads the character at p, its length and sets; false for a cut lead
    // byte (which leaves them as they were).
    auto read = [&]() {
        const auto b = static_cast<unsigned char>(*p);
        if ((byte_class[b] & lead_bit) == 0) {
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
        length = 2;
        sets = tables.page[b][t];
        return true;
    };
    // A run of the byte at p, counted 16 bytes at a time.
    auto skip_repeated = [&]() {
        const char *const from = p;
        p = skip_repeats(tables.blocks, p, line_end, line_end + 2);
        chars += static_cast<int>(p - from);
    };

    // The leading blank run.
    bool whole = false;
    for (;;) {
        if (tables.blocks.blank_space && p < line_end && *p == ' ') skip_repeated();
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
    // still looks for: they take a short run of their own width. Blanks and
    // hits take the general step. A blank run keeps where it began and the
    // character before it, so that a run reaching the end of the line leaves
    // the content as it was before it.
    //
    // Runs of one-byte characters are taken in blocks, spaces and all, in
    // lines of one-byte text, where they are long; the runs between two-byte
    // characters are mostly too short for a block to pay.
    const bool use_blocks = one_byte_line && tables.blocks.one_byte_blocks && line_end - w >= 16;
    bool prev_wide = length == 2; // the character before p has two bytes
    bool prev_blank = false;
    chars += 1;
    p += length;
    const char *run_start = nullptr; // where the last blank run began
    const char *run_last = nullptr;  // the content character before it
    int run_chars = 0;
    auto before = [&](const char *at) { return at - (prev_wide ? 2 : 1); };
    auto watched = static_cast<std::uint16_t>(wanted | in_blank_chars | is_tab);
    while (p < line_end) {
        if (!read()) {
            // A cut lead byte at the end: content.
            c.last = p;
            c.before_last = before(p);
            c.cut_last = true;
            c.end = p + 1;
            c.chars_through_last = chars;
            return c;
        }
        if ((sets & watched) != 0) {
            if ((sets & wanted) != 0) {
                found();
                watched = static_cast<std::uint16_t>(wanted | in_blank_chars | is_tab);
            }
            c.tab = c.tab || (sets & is_tab) != 0;
            const bool blank = (sets & in_blank_chars) != 0;
            if (blank && !prev_blank) {
                run_start = p;
                run_last = before(p);
                run_chars = chars;
            }
            prev_blank = blank;
            prev_wide = length == 2;
            ++chars;
            p += length;
            // The same one-byte character again (a run of spaces, a rule)
            // changes nothing but the count: its sets were taken above.
            if (length == 1 && p < line_end && *p == p[-1]) skip_repeated();
        } else {
            prev_blank = false;
            prev_wide = length == 2;
            ++chars;
            p += length;
        }
        // The characters of the same width that follow and that no search
        // looks for.
        const auto stop = static_cast<std::uint16_t>(watched | no_valid_pair);
        if (length == 1 && use_blocks) {
            const block_run b = one_byte_blocks(tables, p, line_end, prev_blank, stop);
            if (b.end == p) continue;
            if (b.blank_start != nullptr) {
                run_start = b.blank_start;
                run_last = b.blank_start > p ? b.blank_start - 1 : before(p);
                run_chars = chars + static_cast<int>(b.blank_start - p);
            }
            chars += static_cast<int>(b.end - p);
            prev_blank = b.last_blank;
            prev_wide = false;
            p = b.end;
        } else {
            const char *const end = length == 1 ? one_byte_steps(tables, p, line_end, stop)
                                                : two_byte_steps(tables, p, line_end, stop);
            if (end == p) continue;
            chars += static_cast<int>(end - p) / length;
            prev_blank = false;
            p = end;
        }
    }
    if (prev_blank) {
        c.last = run_last;
        c.end = run_start;
        c.chars_through_last = run_chars;
    } else {
        c.last = before(p);
        c.end = p;
        c.chars_through_last = chars;
    }
    return c;
}

// Adjacent content characters whose codes differ, from the content start
// to `last` (a cut lead byte there differs from the character before it),
// counted only as far as the repetition test needs: past `most` the count
// stops, as its answer is then the same.
int differing_pairs(const char *start, const char *last, bool cut_last, int most) {
    const char *const end = cut_last ? last : last + 1;
    int differing = 0;
    std::uint16_t prev = char_code(start);
    for (const char *p = start + (prev > 0xFF ? 2 : 1); p < end && differing <= most;) {
        const std::uint16_t code = char_code(p);
        differing += code != prev ? 1 : 0;
        prev = code;
        p += code > 0xFF ? 2 : 1;
    }
    return differing + (cut_last ? 1 : 0);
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
    const bool high = copy_text(w, text == nullptr ? "" : text, static_cast<std::size_t>(length));
    w[length + 1] = '\0';
    const content_walk c = walk_line(j, w, w + length, !high);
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
    // The repetition test looks at lines of more than three characters, and
    // asks only whether the count stays within content_chars / 4 - 1.
    // In one-byte text every byte is a character.
    const int most = r.content_chars / 4 - 1;
    if (r.content_chars <= 3)
        shapes.differing_pairs = 0;
    else if (!high)
        shapes.differing_pairs =
            i16(differing_bytes(j.tables->blocks, start + 1, c.last + 1, most));
    else
        shapes.differing_pairs = i16(differing_pairs(start, c.last, c.cut_last, most));
    test_label(j, r, start, shapes);
    test_prefix(j, r, start, shapes);
    test_decoration(j, r, start, shapes);
    j.release_hook(w);
}

} // namespace tavrel
