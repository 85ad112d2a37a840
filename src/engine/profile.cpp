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

// One walk over the working copy finds the content and everything the
// measurements search for. It gives exactly the answers of the step-by-step
// searches: a search from the content start runs to the end of the line
// (trailing blanks included); a cut lead byte, which can only stand last,
// belongs to no set and ends every search, but is content.
//
// The walk takes the line a word of 64 bytes at a time (engine/block_scan.h):
// it finds the characters of the word from its lead bytes, looks up the sets
// of its candidates, and takes every position and count from the masks.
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
    // Adjacent content characters whose codes differ, from the first to
    // `last` (a cut lead byte there differs from the character before it).
    int differing;
    line_walk shapes;
};

// Bits 0 to n - 1 (0 <= n <= 64).
constexpr std::uint64_t bits_below(int n) {
    return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// The set bits of x. Where the processor has no instruction for it (the
// scans but AVX2's, whose processors all have one), in a few steps rather
// than the library's call.
template <bool instruction> constexpr int ones(std::uint64_t x) {
    if constexpr (instruction) {
        return std::popcount(x);
    } else {
        x -= (x >> 1) & 0x5555555555555555U;
        x = (x & 0x3333333333333333U) + ((x >> 2) & 0x3333333333333333U);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FU;
        return static_cast<int>((x * 0x0101010101010101U) >> 56);
    }
}
static_assert(ones<false>(0) == 0 && ones<false>(~std::uint64_t{0}) == 64 &&
              ones<false>(0x8000000000000001U) == 2);

// The characters of a word and what the walk takes from them, as masks of
// their first bytes.
struct word_chars {
    std::uint64_t starts;       // every character
    std::uint64_t two;          // the two-byte ones (and a cut lead byte)
    std::uint64_t content;      // those that are no blank
    std::uint64_t punctuation;  // in punctuation
    std::uint64_t separator;    // in separator_chars
    std::uint64_t lead_bracket; // in lead_brackets
    std::uint64_t differs;      // the code differs from the character before's
    bool invalid;               // an invalid sequence ends in the word
    bool cut;                   // the line ends with a lead byte, in this word
};

// What the walk carries from one word to the next.
struct word_carry {
    bool trail = false;    // the word's first byte is a second byte
    std::uint64_t one = 0; // the word before's one-byte characters
    std::uint64_t two = 0; // its two-byte characters
};

// The characters of the word at `at` of n bytes (the line's last when
// `final`), from its bits: the second bytes found from the lead bytes, the
// candidates looked up in the membership table.
// The candidates are looked up `unrolled` times without a branch (as many as
// most words of the kind have), then one by one.
template <int unrolled = 2>
inline word_chars read_word(const class_tables &t, const char *w, int at, int n, bool final,
                            const word_bits &m, word_carry &carry) {
    word_chars c;
    const std::uint64_t line = bits_below(n);
    const std::uint64_t lead = m.lead & line;
    const std::uint64_t trails = resolve_trails(lead, carry.trail) & line;
    c.starts = line & ~trails;
    c.two = c.starts & lead;
    const std::uint64_t one = c.starts & ~lead;
    // A lead byte that ends the line has the terminator as second byte.
    const std::uint64_t cut = final ? c.two & std::uint64_t{1} << (n - 1) : 0;
    c.cut = cut != 0;
    c.invalid = (trails & m.non_trail) != 0 || c.cut;

    std::uint64_t blank = m.space;
    c.punctuation = 0;
    c.separator = 0;
    c.lead_bracket = 0;
    // Looks up the lowest candidate of k, if any, and takes it out.
    auto look_up = [&](std::uint64_t &k) {
        const std::uint64_t bit = k & (0 - k);
        k ^= bit;
        const int i = std::countr_zero(bit) & 63; // 0 for none
        // The code: the two bytes at i, the first one high, and of a
        // one-byte character the first alone.
        std::uint16_t pair = 0;
        std::memcpy(&pair, w + at + i, 2);
        const unsigned high_first = (unsigned{pair} >> 8 | unsigned{pair} << 8) & 0xFFFFU;
        const unsigned code = high_first >> (8 * ((~lead >> i) & 1));
        const unsigned sets = t.member[code];
        blank = (sets & in_blank_chars) != 0 ? blank | bit : blank;
        c.punctuation = (sets & in_punctuation) != 0 ? c.punctuation | bit : c.punctuation;
        c.separator = (sets & in_separator_chars) != 0 ? c.separator | bit : c.separator;
        c.lead_bracket = (sets & in_lead_brackets) != 0 ? c.lead_bracket | bit : c.lead_bracket;
    };
    std::uint64_t k = c.starts & m.candidate & ~cut;
    for (int r = 0; r < unrolled; ++r)
        look_up(k);
    while (k != 0)
        look_up(k);
    c.content = c.starts & ~blank;

    // A character has the code of the one before it when both are one byte
    // long and the bytes are equal, or both two and both bytes are.
    const bool next_same_2 = !final && w[at + 64] == w[at + 62];
    const std::uint64_t same = (one & (one << 1 | carry.one >> 63) & m.same_1) |
                               (c.two & (c.two << 2 | carry.two >> 62) & m.same_2 &
                                ((m.same_2 & line) >> 1 | std::uint64_t{next_same_2} << 63));
    c.differs = c.starts & ~same;
    carry.one = one;
    carry.two = c.two;
    return c;
}

// The walk's findings so far: positions from w, -1 while none is found.
struct walk_state {
    int chars = 0; // characters that start before the word
    int start = -1;
    int last = -1;
    bool last_two = false;
    bool one_before_cut = false;
    int punctuation = -1;
    int separator = -1;
    int lead_bracket = -1;
    int differing_before = 0; // differing pairs from the start, before the word
    std::uint64_t starts = 0; // the characters of the word before
};

// Takes in the word at `at` of n bytes.
template <bool popcount>
inline void take_word(walk_state &s, content_walk &c, const word_chars &x, int at, int n) {
    c.invalid = c.invalid || x.invalid;
    if (s.start < 0 && x.content != 0) {
        const int k = std::countr_zero(x.content);
        s.start = at + k;
        c.chars_before_start = s.chars + ones<popcount>(x.starts & bits_below(k));
    }
    if (s.start >= 0) {
        // What stands at or after the content start (punctuation: after it).
        const int from = s.start - at; // below 64
        const std::uint64_t from_start = from >= 0 ? ~bits_below(from) : ~std::uint64_t{0};
        const std::uint64_t after_start = from >= 0 ? ~bits_below(from + 1) : ~std::uint64_t{0};
        const std::uint64_t p = s.punctuation < 0 ? x.punctuation & after_start : 0;
        if (p != 0) {
            const int k = std::countr_zero(p);
            s.punctuation = at + k;
            c.chars_before_punctuation =
                s.chars + ones<popcount>(x.starts & bits_below(k)) - c.chars_before_start;
        }
        const std::uint64_t sep = s.separator < 0 ? x.separator & from_start : 0;
        s.separator = sep != 0 ? at + std::countr_zero(sep) : s.separator;
        const std::uint64_t lb = s.lead_bracket < 0 ? x.lead_bracket & from_start : 0;
        s.lead_bracket = lb != 0 ? at + std::countr_zero(lb) : s.lead_bracket;
        const std::uint64_t differs = x.differs & after_start;
        if (x.content != 0) {
            const int h = 63 - std::countl_zero(x.content);
            const std::uint64_t through = bits_below(h + 1);
            s.last = at + h;
            s.last_two = ((x.two >> h) & 1) != 0;
            c.cut_last = x.cut && h == n - 1;
            c.chars_through_last = s.chars + ones<popcount>(x.starts & through);
            c.differing = s.differing_before + ones<popcount>(differs & through);
            // Before a cut lead byte: a character one byte back, or two.
            s.one_before_cut = n >= 2 ? ((x.starts >> (n - 2)) & 1) != 0 : (s.starts >> 63) != 0;
        }
        s.differing_before += ones<popcount>(differs);
    }
    s.chars += ones<popcount>(x.starts);
    s.starts = x.starts;
}

// The walk's answers once the content's positions are known (-1: none).
// Written without branches: which way each goes depends on the line.
inline void finish_walk(content_walk &c, const walk_state &s, char *w, int length) {
    const int cut = c.cut_last ? 1 : 0;
    c.start = w + s.start;
    c.last = w + s.last;
    c.chars_through_last -= cut;
    c.end = w + (cut != 0 ? length : s.last + (s.last_two ? 2 : 1));
    // The character before a cut one, one byte or two back (only read when
    // there is one).
    c.before_last = w + std::max(0, length - (s.one_before_cut ? 2 : 3));
    auto at = [w](int k) { return k >= 0 ? w + k : nullptr; };
    c.punctuation = at(s.punctuation);
    c.shapes.first_separator = at(s.separator);
    c.shapes.first_lead_bracket = at(s.lead_bracket);
}

// The walk over a line of length >= 1 from `text`, copied into the working
// copy w as it goes, with the scan Scan::word.
template <class Scan>
content_walk walk_masks(const class_tables &t, const char *text, char *w, int length) {
    content_walk c;
    c.invalid = false;
    c.cut_last = false;
    c.chars_before_start = 0;
    c.chars_through_last = 0;
    c.chars_before_punctuation = 0;
    c.differing = 0;
    c.start = nullptr;
    c.tab = false;
    word_carry carry;
    walk_state s;
    if (length <= 64) {
        // One word: every search answered from its masks at once.
        const word_bits m = Scan::word(t.blocks, text, w, length, 0);
        const word_chars x = read_word(t, w, 0, length, true, m, carry);
        c.tab = m.tab;
        c.invalid = x.invalid;
        if (x.content == 0) return c;
        const int first = std::countr_zero(x.content);
        const int last = 63 - std::countl_zero(x.content);
        const std::uint64_t through = bits_below(last + 1);
        const std::uint64_t after = ~bits_below(first + 1);
        const std::uint64_t from = after | std::uint64_t{1} << first;
        c.chars_before_start = ones<Scan::popcount>(x.starts & bits_below(first));
        c.chars_through_last = ones<Scan::popcount>(x.starts & through);
        c.differing = ones<Scan::popcount>(x.differs & after & through);
        c.cut_last = x.cut && last == length - 1;
        s.start = first;
        s.last = last;
        s.last_two = ((x.two >> last) & 1) != 0;
        // Whether a character starts one byte before the last.
        s.one_before_cut = ((x.starts << 1 >> (length - 1)) & 1) != 0;
        // The first of each search, 64 when there is none.
        const int punctuation = std::countr_zero(x.punctuation & after);
        c.chars_before_punctuation =
            ones<Scan::popcount>(x.starts & bits_below(punctuation)) - c.chars_before_start;
        auto found = [](int k) { return k < 64 ? k : -1; };
        s.punctuation = found(punctuation);
        s.separator = found(std::countr_zero(x.separator & from));
        s.lead_bracket = found(std::countr_zero(x.lead_bracket & from));
        finish_walk(c, s, w, length);
        return c;
    }
    // The byte after a word that is not the last is copied with it: a
    // character and a comparison take it.
    if (length <= 128) {
        // Two words, without a loop: the second holds the line's last bytes,
        // mostly few.
        const word_bits m0 = Scan::word(t.blocks, text, w, length, 0);
        w[64] = static_cast<char>(copied(text[64]));
        const word_bits m1 = Scan::word(t.blocks, text, w, length, 64);
        const int n1 = length - 64;
        const word_chars x0 = read_word(t, w, 0, 64, false, m0, carry);
        const word_chars x1 = read_word<1>(t, w, 64, n1, true, m1, carry);
        c.tab = m0.tab || m1.tab;
        c.invalid = x0.invalid || x1.invalid;
        if ((x0.content | x1.content) == 0) return c;
        // Positions 0 to 127 over the two words: the bits below k, the
        // characters before k.
        auto low = [](int k) { return bits_below(std::min(k, 64)); };
        auto high = [](int k) { return bits_below(std::clamp(k - 64, 0, 64)); };
        auto before = [&](int k) {
            return ones<Scan::popcount>(x0.starts & low(k)) +
                   ones<Scan::popcount>(x1.starts & high(k));
        };
        auto first_of = [](std::uint64_t a, std::uint64_t b) {
            return a != 0 ? std::countr_zero(a) : b != 0 ? 64 + std::countr_zero(b) : -1;
        };
        const int first = first_of(x0.content, x1.content);
        const int last = x1.content != 0 ? 127 - std::countl_zero(x1.content)
                                         : 63 - std::countl_zero(x0.content);
        c.chars_before_start = before(first);
        c.chars_through_last = before(last + 1);
        c.differing = ones<Scan::popcount>(x0.differs & ~low(first + 1) & low(last + 1)) +
                      ones<Scan::popcount>(x1.differs & ~high(first + 1) & high(last + 1));
        c.cut_last = x1.cut && last == length - 1;
        s.start = first;
        s.last = last;
        s.last_two = (((last < 64 ? x0.two : x1.two) >> (last & 63)) & 1) != 0;
        // Whether a character starts one byte before the last (in the
        // second word: the line is longer than 65).
        s.one_before_cut =
            ((x1.starts << 1 >> (n1 - 1)) & 1) != 0 || (n1 == 1 && (x0.starts >> 63) != 0);
        s.punctuation =
            first_of(x0.punctuation & ~low(first + 1), x1.punctuation & ~high(first + 1));
        c.chars_before_punctuation = before(std::max(s.punctuation, 0)) - c.chars_before_start;
        s.separator = first_of(x0.separator & ~low(first), x1.separator & ~high(first));
        s.lead_bracket = first_of(x0.lead_bracket & ~low(first), x1.lead_bracket & ~high(first));
        finish_walk(c, s, w, length);
        return c;
    }
    // Longer lines word by word.
    for (int at = 0; at < length; at += 64) {
        const word_bits m = Scan::word(t.blocks, text, w, length, at);
        if (length > at + 64) w[at + 64] = static_cast<char>(copied(text[at + 64]));
        c.tab = c.tab || m.tab;
        const int n = std::min(64, length - at);
        take_word<Scan::popcount>(s, c, read_word(t, w, at, n, n == length - at, m, carry), at, n);
    }
    if (s.start < 0) return c;
    finish_walk(c, s, w, length);
    return c;
}

// The three scans, for the walk.
struct portable_scan {
    static constexpr bool popcount = false;
    static word_bits word(const block_tables &t, const char *text, char *w, int length, int at) {
        return scan_word_portable(t, text, w, length, at);
    }
};

content_walk walk_portable(const class_tables &t, const char *text, char *w, int length) {
    return walk_masks<portable_scan>(t, text, w, length);
}

#if defined(__SSE2__)
struct sse2_scan {
    static constexpr bool popcount = false;
    static word_bits word(const block_tables &t, const char *text, char *w, int length, int at) {
        return scan_word_sse2(t, text, w, length, at);
    }
};

content_walk walk_sse2(const class_tables &t, const char *text, char *w, int length) {
    return walk_masks<sse2_scan>(t, text, w, length);
}
#endif

#if defined(TAVREL_HAS_AVX2_SCAN)
struct avx2_scan {
    static constexpr bool popcount = true;
    TAVREL_AVX2_TARGET static word_bits word(const block_tables &t, const char *text, char *w,
                                             int length, int at) {
        return scan_word_avx2(t, text, w, length, at);
    }
};

// The whole walk is compiled for the processor that has AVX2 (its bit
// counts and searches then take one instruction each).
TAVREL_AVX2_TARGET __attribute__((flatten)) content_walk
walk_avx2(const class_tables &t, const char *text, char *w, int length) {
    return walk_masks<avx2_scan>(t, text, w, length);
}
#endif

// Copies the line into w and walks it.
content_walk walk_line(const class_tables &t, const char *text, char *w, int length) {
    switch (t.blocks.path) {
#if defined(TAVREL_HAS_AVX2_SCAN)
    case scan_path::avx2:
        return walk_avx2(t, text, w, length);
#endif
#if defined(__SSE2__)
    case scan_path::sse2:
        return walk_sse2(t, text, w, length);
#endif
    default:
        return walk_portable(t, text, w, length);
    }
}

} // namespace

void measure_line(joiner &j, const char *text, std::int16_t length) {
    line_profile &r = *j.profiles[j.window_length - 1];
    if (text == nullptr || length < 0) length = 0;
    const auto size = static_cast<std::size_t>(length) + 2;
    auto *w = static_cast<char *>(j.allocate_hook(size));
    if (w == nullptr) return;
    w[length] = '\0';
    w[length + 1] = '\0';
    if (length == 0) {
        r.invalid_sequence = 0;
        r.content_bytes = 0;
        r.indent_bytes = 0;
        r.trailing_bytes = 0;
        j.release_hook(w);
        return;
    }
    // The walk copies the line as it goes.
    const content_walk c = walk_line(*j.tables, text, w, length);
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
    shapes.differing_pairs = i16(c.differing);
    test_label(j, r, start, shapes);
    test_prefix(j, r, start, shapes);
    test_decoration(j, r, start, shapes);
    j.release_hook(w);
}

} // namespace tavrel
