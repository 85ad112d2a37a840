// The walk's classification of a line's bytes in bulk. The bytes of the
// working copy are taken 64 at a time (a word); for each word a scan gives
// one bit per byte for each class the measurements need: the lead
// bytes, the bytes that cannot stand second in a character, the candidates
// (the bytes that may open a character of a walked set), the spaces that
// are blanks and nothing else, and the bytes equal to the one and to the two
// before them. The walk (engine/profile.cpp) then finds the characters with
// bit arithmetic (resolve_trails) and takes everything else from the bits.
//
// There are three scans that give the same bits (but for the candidates,
// where the 16-byte scan may mark more): byte by byte (portable), 16 bytes
// at a time with SSE2 (on every x86-64 processor) and 32 at a time with AVX2
// (where the processor has it, chosen when the joiner is opened). The tests
// run all three through set_scan_path.
//
// Bit k of a mask is about byte k of the word.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TAVREL_HAS_AVX2_SCAN 1
// The AVX2 scan and the walk built on it; the processor must have these
// (every one with AVX2 has the others).
#define TAVREL_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt")))
#endif

#include "engine/class_sets.h"
#include "sjis/sjis.h"

namespace tavrel {

// --- The bits of a word ------------------------------------------------------

// The trail bytes of a word: the bytes that stand second in a two-byte
// character. `lead` marks the word's lead bytes; `carry` says, on entry,
// that the word's first byte is the second byte of a character opened at the
// end of the word before, and on return, that the next word's first byte is
// one. A character starts at a lead byte that is no trail byte and takes the
// byte after it: in a run of lead bytes the first, third, ... open a
// character. The runs are found with one addition: each run that starts on
// an odd bit is carried to its end, which flips the parity of the bits after
// it.
constexpr std::uint64_t resolve_trails(std::uint64_t lead, bool &carry) {
    constexpr std::uint64_t even = 0x5555555555555555U;
    const std::uint64_t in = carry ? 1 : 0;
    const std::uint64_t opens = lead & ~in; // lead bytes that are no trail byte for sure
    const std::uint64_t follows = opens << 1 | in;
    const std::uint64_t odd_run_starts = opens & ~even & ~follows;
    const std::uint64_t runs = odd_run_starts + opens;
    carry = runs < opens; // the addition's carry out of bit 63
    return (even ^ runs << 1) & follows;
}

struct word_bits {
    std::uint64_t lead;      // the byte has the lead bit
    std::uint64_t non_trail; // the byte cannot stand second in a character
    std::uint64_t candidate; // a character opened here may be in a walked set
    std::uint64_t space;     // the space, a blank in no other walked set
    std::uint64_t same_1;    // the byte equals the one before it
    std::uint64_t same_2;    // the byte equals the one two before it
    bool tab;                // a TAB byte is among the word's bytes
};

// The byte as the working copy holds it: a NUL becomes 0x01.
constexpr unsigned char copied(char c) {
    return c == '\0' ? 1 : static_cast<unsigned char>(c);
}

// Each scan copies the 64 bytes of the line from `at` (a multiple of 64,
// below length) into the working copy w, a NUL becoming 0x01, and gives
// their bits. The bits of bytes past the line are left unspecified, and the
// walk masks them; so are the equality bits of byte 0 of the line. A scan
// reads only the line's bytes and writes only theirs: near the end of the
// line its blocks start earlier and drop the bits of the bytes taken twice.
// The caller writes the copy's two NULs.

inline word_bits scan_word_portable(const block_tables &t, const char *text, char *w, int length,
                                    int at) {
    word_bits m{0, 0, 0, 0, 0, 0, false};
    const int n = std::min(64, length - at);
    for (int k = 0; k < n; ++k) {
        const unsigned char b = copied(text[at + k]);
        w[at + k] = static_cast<char>(b);
        const std::uint8_t f = t.flags[b];
        const std::uint64_t bit = std::uint64_t{1} << k;
        if ((f & byte_lead) != 0) m.lead |= bit;
        if ((f & byte_non_trail) != 0) m.non_trail |= bit;
        if ((f & byte_candidate) != 0) m.candidate |= bit;
        if ((f & byte_space_blank) != 0) m.space |= bit;
        if (at + k >= 1 && b == copied(text[at + k - 1])) m.same_1 |= bit;
        if (at + k >= 2 && b == copied(text[at + k - 2])) m.same_2 |= bit;
        m.tab = m.tab || b == '\t';
    }
    return m;
}

// The masks of one block (16 or 32 bytes): bit k is about the block's
// byte k.
struct block_masks {
    std::uint32_t lead;
    std::uint32_t non_trail;
    std::uint32_t candidate;
    std::uint32_t space;
    std::uint32_t same_1;
    std::uint32_t same_2;
};

// Puts a block's masks into the word: the block's byte k is the word's
// byte `place` + k. With `drop`, the block's first bytes are dropped
// (they are the word's bytes before `place` + drop, taken by an earlier
// block; the block starts before the word's end of what it wants).
inline void put_block(word_bits &m, const block_masks &b, int place) {
    m.lead |= std::uint64_t{b.lead} << place;
    m.non_trail |= std::uint64_t{b.non_trail} << place;
    m.candidate |= std::uint64_t{b.candidate} << place;
    m.space |= std::uint64_t{b.space} << place;
    m.same_1 |= std::uint64_t{b.same_1} << place;
    m.same_2 |= std::uint64_t{b.same_2} << place;
}
// The block's byte `drop` + k is the word's byte `place` + k.
inline void put_block(word_bits &m, const block_masks &b, int drop, int place) {
    auto moved = [drop, place](std::uint32_t x) { return (std::uint64_t{x} >> drop) << place; };
    m.lead |= moved(b.lead);
    m.non_trail |= moved(b.non_trail);
    m.candidate |= moved(b.candidate);
    m.space |= moved(b.space);
    m.same_1 |= moved(b.same_1);
    m.same_2 |= moved(b.same_2);
}

#if defined(__SSE2__)

namespace scan_detail {

inline __m128i load16(const char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store16(char *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
inline __m128i k16(const std::uint8_t (&v)[32]) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(v));
}
inline __m128i k16(const block_tables &t, splat k) {
    return k16(t.splats[k]);
}
// NUL bytes become 0x01 (the only byte below it).
inline __m128i copied16(const block_tables &t, __m128i v) {
    return _mm_max_epu8(v, k16(t, one));
}
inline __m128i in_range16(const block_tables &t, __m128i b, splat move, splat below) {
    return _mm_cmplt_epi8(_mm_add_epi8(b, k16(t, move)), k16(t, below));
}

// Exactly: 0x80 in the NUL bytes of a word, 0 elsewhere.
constexpr std::uint64_t nul_bytes(std::uint64_t v) {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FU;
    return ~(((v & low7) + low7) | v | low7);
}
constexpr std::uint64_t copied_word(std::uint64_t v) {
    return v | nul_bytes(v) >> 7;
}
static_assert(copied_word(0x0100FF0000800000U) == 0x0101FF0101800101U);

// A line of n bytes (1 <= n <= 15): copied into w, and given as a block with
// zeros after it; each byte is read and written once or twice, never past n.
inline __m128i copy_short(const char *text, char *w, int n) {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    if (n >= 8) {
        std::uint64_t top = 0; // bytes n - 8 to n - 1
        std::memcpy(&lo, text, 8);
        std::memcpy(&top, text + n - 8, 8);
        lo = copied_word(lo);
        top = copied_word(top);
        std::memcpy(w, &lo, 8);
        std::memcpy(w + n - 8, &top, 8);
        hi = (top >> 1) >> (8 * (16 - n) - 1);
    } else if (n >= 4) {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::memcpy(&first, text, 4);
        std::memcpy(&last, text + n - 4, 4);
        first = static_cast<std::uint32_t>(copied_word(first) & 0xFFFFFFFFU);
        last = static_cast<std::uint32_t>(copied_word(last) & 0xFFFFFFFFU);
        std::memcpy(w, &first, 4);
        std::memcpy(w + n - 4, &last, 4);
        lo = first | std::uint64_t{last} << (8 * (n - 4));
    } else {
        const unsigned char b0 = copied(text[0]);
        const unsigned char b1 = copied(text[n / 2]);
        const unsigned char b2 = copied(text[n - 1]);
        w[0] = static_cast<char>(b0);
        w[n / 2] = static_cast<char>(b1);
        w[n - 1] = static_cast<char>(b2);
        lo = b0 | std::uint64_t{b1} << (8 * (n / 2)) | std::uint64_t{b2} << (8 * (n - 1));
    }
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

inline std::uint32_t mask16(__m128i v) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(v));
}

// One block of 16 copied bytes b, with p1 and p2 the 16 bytes one and two
// before.
inline block_masks classify16(const block_tables &t, __m128i b, __m128i p1, __m128i p2,
                              __m128i &tabs) {
    const __m128i lead =
        _mm_or_si128(in_range16(t, b, move_81, below_9f), in_range16(t, b, move_e0, below_fc));
    const __m128i flipped = _mm_xor_si128(b, k16(t, flip));
    const __m128i non_trail = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(flipped, k16(t, below_40)),
                                                        _mm_cmpgt_epi8(flipped, k16(t, above_fc))),
                                           _mm_cmpeq_epi8(b, k16(t, del)));
    const __m128i spaces = _mm_cmpeq_epi8(b, k16(t, space_byte));
    const __m128i letters = in_range16(t, _mm_or_si128(b, k16(t, case_bit)), move_61, below_7a);
    const __m128i safe = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(in_range16(t, b, move_30, below_39), k16(t.safe_digits)),
                     _mm_and_si128(letters, k16(t.safe_letters))),
        _mm_or_si128(_mm_and_si128(in_range16(t, b, move_a6, below_df), k16(t.safe_kana)),
                     _mm_and_si128(spaces, k16(t.safe_space))));
    const __m128i walked_lead =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, k16(t.candidate_lead[0])),
                                  _mm_cmpeq_epi8(b, k16(t.candidate_lead[1]))),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, k16(t.candidate_lead[2])),
                                               _mm_cmpeq_epi8(b, k16(t.candidate_lead[3]))),
                                  k16(t.every_lead)));
    // A lead byte with walked codes, or a one-byte character outside the
    // ranges that hold no candidate.
    const __m128i candidate =
        _mm_or_si128(_mm_and_si128(lead, walked_lead),
                     _mm_andnot_si128(_mm_or_si128(lead, safe), k16(t, all_bits)));
    tabs = _mm_or_si128(tabs, _mm_cmpeq_epi8(b, k16(t, tab_byte)));
    return {mask16(lead),
            mask16(non_trail),
            mask16(candidate),
            mask16(_mm_and_si128(spaces, k16(t.space_blank))),
            mask16(_mm_cmpeq_epi8(b, p1)),
            mask16(_mm_cmpeq_epi8(b, p2))};
}

// The ways of classifying a block of 16: by ranges (SSE2), or with the
// nibble lookups of the 32-byte blocks (engine/block_scan.h's AVX2 part).
struct classify_by_ranges {
    static block_masks classify(const block_tables &t, __m128i b, __m128i p1, __m128i p2,
                                __m128i &tabs) {
        return classify16(t, b, p1, p2, tabs);
    }
};

// The 16 bytes of the line at `at` (at least 2 into it), copied into w.
template <class C = classify_by_ranges>
inline block_masks block16(const block_tables &t, const char *text, char *w, int at,
                           __m128i &tabs) {
    const __m128i b = copied16(t, load16(text + at));
    store16(w + at, b);
    return C::classify(t, b, copied16(t, load16(text + at - 1)), copied16(t, load16(text + at - 2)),
                       tabs);
}

// The first word of a line of n bytes (n <= 16 * `blocks`), 16 bytes at a
// time: the first 16 bytes (a shorter line and zeros after it) with nothing
// before them, and as many more as the line has bytes for, the last ending
// with the line.
template <class C = classify_by_ranges>
inline void first_word16(const block_tables &t, const char *text, char *w, int n, int blocks,
                         word_bits &m, __m128i &tabs) {
    __m128i b;
    if (n >= 16) {
        b = copied16(t, load16(text));
        store16(w, b);
    } else {
        b = copy_short(text, w, n);
    }
    put_block(m, C::classify(t, b, _mm_slli_si128(b, 1), _mm_slli_si128(b, 2), tabs), 0);
    if (n <= 16) return;
    if (n == 17) {
        // The last byte, in a block that starts one byte in.
        const __m128i last = copied16(t, load16(text + 1));
        store16(w + 1, last);
        put_block(m, C::classify(t, last, b, _mm_slli_si128(b, 1), tabs), 1);
        return;
    }
    for (int k = 1; k < blocks && 16 * k < n; ++k) {
        const int at = std::min(16 * k, n - 16);
        put_block(m, block16<C>(t, text, w, at, tabs), at);
    }
}

} // namespace scan_detail

inline word_bits scan_word_sse2(const block_tables &t, const char *text, char *w, int length,
                                int at) {
    using namespace scan_detail;
    word_bits m{0, 0, 0, 0, 0, 0, false};
    __m128i tabs = _mm_setzero_si128();
    if (at == 0) {
        first_word16(t, text, w, std::min(length, 64), 4, m, tabs);
    } else {
        // A last word takes as many blocks as it has bytes for.
        const int n = std::min(64, length - at);
        for (int k = 0; 16 * k < n; ++k) {
            const int wanted = at + 16 * k;
            const int from = std::min(wanted, length - 16);
            put_block(m, block16(t, text, w, from, tabs), wanted - from, 16 * k);
        }
    }
    m.tab = _mm_movemask_epi8(tabs) != 0;
    return m;
}

#endif

#if defined(TAVREL_HAS_AVX2_SCAN)

namespace scan_detail {

TAVREL_AVX2_TARGET inline __m256i load32(const char *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
TAVREL_AVX2_TARGET inline void store32(char *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}
// The tables' copies are 16-byte aligned: an unaligned load, which the
// instructions take as an operand.
TAVREL_AVX2_TARGET inline __m256i k32(const std::uint8_t (&v)[32]) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(v));
}
TAVREL_AVX2_TARGET inline __m256i k32(const block_tables &t, splat k) {
    return k32(t.splats[k]);
}
TAVREL_AVX2_TARGET inline __m256i copied32(const block_tables &t, __m256i v) {
    return _mm256_max_epu8(v, k32(t, one));
}
TAVREL_AVX2_TARGET inline __m256i in_range32(const block_tables &t, __m256i b, splat move,
                                             splat below) {
    return _mm256_cmpgt_epi8(k32(t, below), _mm256_add_epi8(b, k32(t, move)));
}
TAVREL_AVX2_TARGET inline std::uint32_t mask32(__m256i v) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
}

// One block of 32 bytes; the candidates are exactly byte_candidate, looked up
// by nibbles.
TAVREL_AVX2_TARGET inline block_masks classify32(const block_tables &t, __m256i b, __m256i p1,
                                                 __m256i p2, __m256i &tabs) {
    const __m256i lead =
        _mm256_or_si256(in_range32(t, b, move_81, below_9f), in_range32(t, b, move_e0, below_fc));
    const __m256i flipped = _mm256_xor_si256(b, k32(t, flip));
    const __m256i non_trail =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi8(k32(t, below_40), flipped),
                                        _mm256_cmpgt_epi8(flipped, k32(t, above_fc))),
                        _mm256_cmpeq_epi8(b, k32(t, del)));
    const __m256i low = _mm256_and_si256(b, k32(t, low_nibble));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(b, 4), k32(t, low_nibble));
    // The row of the byte's low nibble (of the upper half of the byte values
    // for bytes from 0x80), and the bit of its high nibble in it.
    const __m256i row = _mm256_blendv_epi8(_mm256_shuffle_epi8(k32(t.candidate_row_low), low),
                                           _mm256_shuffle_epi8(k32(t.candidate_row_high), low), b);
    const __m256i bit = _mm256_shuffle_epi8(k32(t.nibble_bit), high);
    const __m256i candidate = _mm256_cmpeq_epi8(_mm256_and_si256(row, bit), bit);
    const __m256i spaces =
        _mm256_and_si256(_mm256_cmpeq_epi8(b, k32(t, space_byte)), k32(t.space_blank));
    tabs = _mm256_or_si256(tabs, _mm256_cmpeq_epi8(b, k32(t, tab_byte)));
    return {mask32(lead),
            mask32(non_trail),
            mask32(candidate),
            mask32(spaces),
            mask32(_mm256_cmpeq_epi8(b, p1)),
            mask32(_mm256_cmpeq_epi8(b, p2))};
}

// A block of 16 classified as the blocks of 32 are.
TAVREL_AVX2_TARGET inline block_masks classify16_nibbles(const block_tables &t, __m128i b,
                                                         __m128i p1, __m128i p2, __m128i &tabs) {
    const __m128i lead =
        _mm_or_si128(in_range16(t, b, move_81, below_9f), in_range16(t, b, move_e0, below_fc));
    const __m128i flipped = _mm_xor_si128(b, k16(t, flip));
    const __m128i non_trail = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(flipped, k16(t, below_40)),
                                                        _mm_cmpgt_epi8(flipped, k16(t, above_fc))),
                                           _mm_cmpeq_epi8(b, k16(t, del)));
    const __m128i low = _mm_and_si128(b, k16(t, low_nibble));
    const __m128i high = _mm_and_si128(_mm_srli_epi16(b, 4), k16(t, low_nibble));
    const __m128i row = _mm_blendv_epi8(_mm_shuffle_epi8(k16(t.candidate_row_low), low),
                                        _mm_shuffle_epi8(k16(t.candidate_row_high), low), b);
    const __m128i bit = _mm_shuffle_epi8(k16(t.nibble_bit), high);
    const __m128i candidate = _mm_cmpeq_epi8(_mm_and_si128(row, bit), bit);
    const __m128i spaces = _mm_and_si128(_mm_cmpeq_epi8(b, k16(t, space_byte)), k16(t.space_blank));
    tabs = _mm_or_si128(tabs, _mm_cmpeq_epi8(b, k16(t, tab_byte)));
    return {mask16(lead),
            mask16(non_trail),
            mask16(candidate),
            mask16(spaces),
            mask16(_mm_cmpeq_epi8(b, p1)),
            mask16(_mm_cmpeq_epi8(b, p2))};
}

struct classify_by_nibbles {
    TAVREL_AVX2_TARGET static block_masks classify(const block_tables &t, __m128i b, __m128i p1,
                                                   __m128i p2, __m128i &tabs) {
        return classify16_nibbles(t, b, p1, p2, tabs);
    }
};

// The 32 bytes of the line at `at` (at least 2 into it), copied into w.
TAVREL_AVX2_TARGET inline block_masks block32(const block_tables &t, const char *text, char *w,
                                              int at, __m256i &tabs) {
    const __m256i b = copied32(t, load32(text + at));
    store32(w + at, b);
    return classify32(t, b, copied32(t, load32(text + at - 1)), copied32(t, load32(text + at - 2)),
                      tabs);
}

} // namespace scan_detail

TAVREL_AVX2_TARGET inline word_bits scan_word_avx2(const block_tables &t, const char *text, char *w,
                                                   int length, int at) {
    using namespace scan_detail;
    word_bits m{0, 0, 0, 0, 0, 0, false};
    if (at == 0 && length < 34) {
        // A line shorter than two blocks of 32 (with 2 bytes before the
        // second) is taken 16 bytes at a time.
        __m128i tabs = _mm_setzero_si128();
        first_word16<classify_by_nibbles>(t, text, w, length, 3, m, tabs);
        m.tab = _mm_movemask_epi8(tabs) != 0;
        return m;
    }
    __m256i tabs = _mm256_setzero_si256();
    if (at == 0) {
        const __m256i b = copied32(t, load32(text));
        store32(w, b);
        // [0, the low half]: the bytes before each half.
        const __m256i before = _mm256_permute2x128_si256(b, b, 0x08);
        put_block(m,
                  classify32(t, b, _mm256_alignr_epi8(b, before, 15),
                             _mm256_alignr_epi8(b, before, 14), tabs),
                  0);
        // The second block ends with the line when the line ends in the word.
        const int second = std::min(32, length - 32);
        put_block(m, block32(t, text, w, second, tabs), second);
    } else {
        // A last word of 32 bytes or fewer takes one block.
        const int first = std::min(at, length - 32);
        put_block(m, block32(t, text, w, first, tabs), at - first, 0);
        if (length - at > 32) {
            const int second = std::min(at + 32, length - 32);
            put_block(m, block32(t, text, w, second, tabs), at + 32 - second, 32);
        }
    }
    m.tab = _mm256_movemask_epi8(tabs) != 0;
    return m;
}

#endif

// --- Which scan ---------------------------------------------------------------

inline bool scan_path_available(scan_path p) {
    switch (p) {
    case scan_path::portable:
        return true;
    case scan_path::sse2:
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case scan_path::avx2:
#if defined(TAVREL_HAS_AVX2_SCAN)
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
        return false;
#endif
    }
    return false;
}

// The widest scan this processor has.
inline scan_path best_scan_path() {
    if (scan_path_available(scan_path::avx2)) return scan_path::avx2;
    if (scan_path_available(scan_path::sse2)) return scan_path::sse2;
    return scan_path::portable;
}

// Makes the joiner's walk classify its lines with scan p; false (and no
// change) when this build or processor does not have it. The tests measure
// every way.
inline bool set_scan_path(joiner &j, scan_path p) {
    if (!scan_path_available(p)) return false;
    j.tables->blocks.path = p;
    return true;
}

} // namespace tavrel
