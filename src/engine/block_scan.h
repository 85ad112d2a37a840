// The walk's tests on a block of 16 bytes: which bytes of a run of one-byte
// characters, and which characters of a run of two-byte characters, need a
// look of their own, and which characters equal the one before them. Each
// test has two forms that give the same masks: one that takes the 16 bytes at
// once (SSE2, on every x86-64 processor) and a portable one that takes them
// byte by byte. The walk uses the first where it is built and the tables do
// not ask for the second; the tests run both.
//
// Bit k of a mask is about byte k of the block.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/class_sets.h"
#include "sjis/sjis.h"

namespace tavrel {

struct block_masks {
    std::uint32_t look;   // one-byte: candidates; pairs: (even bits) no lead byte, or a watched one
    std::uint32_t stop;   // pairs only: (odd bits) second bytes that cannot follow a lead byte
    std::uint32_t same;   // one-byte: the byte equals the one before; pairs: (even bits) the pair
                          // equals the pair before; bit 0 is never set
    std::uint32_t spaces; // one-byte: the spaces the block steps over itself
};

inline constexpr std::uint32_t even_bytes = 0x5555;

// Set bits of a block mask, without the processor's count instruction,
// which x86-64 does not promise.
inline int count_bits(std::uint32_t x) {
    x = x - ((x >> 1) & 0x55555555U);
    x = (x & 0x33333333U) + ((x >> 2) & 0x33333333U);
    x = (x + (x >> 4)) & 0x0F0F0F0FU;
    return static_cast<int>((x * 0x01010101U) >> 24);
}

inline bool is_letter_or_digit(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// A block of one-byte characters: look marks the candidates of
// block_tables, spaces the spaces when space_runs.
inline block_masks one_byte_block_portable(const block_tables &t, const char *p) {
    block_masks m{0, 0, 0, 0};
    for (unsigned k = 0; k < 16; ++k) {
        const auto b = static_cast<unsigned char>(p[k]);
        const bool space = t.space_runs && b == ' ';
        if (!space && !is_letter_or_digit(b)) m.look |= 1U << k;
        if (space) m.spaces |= 1U << k;
        if (k > 0 && p[k] == p[k - 1]) m.same |= 1U << k;
    }
    return m;
}

// A block of two-byte characters, taken as 8 pairs: look marks the first
// bytes that are no lead byte, or a watched lead byte; stop the second
// bytes that cannot stand second.
inline block_masks two_byte_block_portable(const block_tables &t, const char *p) {
    block_masks m{0, 0, 0, 0};
    for (unsigned k = 0; k < 16; k += 2) {
        const auto lead = static_cast<unsigned char>(p[k]);
        const auto second = static_cast<unsigned char>(p[k + 1]);
        if ((byte_class[lead] & lead_bit) == 0 || t.watched_lead[lead] != 0) m.look |= 1U << k;
        if ((byte_class[second] & trail_bit) == 0) m.stop |= 1U << (k + 1);
        if (k > 0 && lead == static_cast<unsigned char>(p[k - 2]) &&
            second == static_cast<unsigned char>(p[k - 1]))
            m.same |= 1U << k;
    }
    return m;
}

#if defined(__SSE2__)

inline std::uint32_t mask_of(__m128i v) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(v));
}

// The bytes in [lo, hi]: moved so that lo becomes -128, then compared as
// signed bytes.
template <int lo, int hi> __m128i in_range(__m128i bytes) {
    static_assert(0 <= lo && lo <= hi && hi <= 255 && hi - lo < 127);
    const __m128i moved = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
    return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(hi - lo - 127)));
}

inline block_masks one_byte_block_sse2(const block_tables &t, const char *p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i plain =
        _mm_or_si128(_mm_or_si128(in_range<'0', '9'>(bytes), in_range<'A', 'Z'>(bytes)),
                     in_range<'a', 'z'>(bytes));
    block_masks m{0, 0, 0, 0};
    if (t.space_runs) m.spaces = mask_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')));
    m.look = ~(mask_of(plain) | m.spaces) & 0xFFFFU;
    m.same = mask_of(_mm_cmpeq_epi8(bytes, _mm_slli_si128(bytes, 1))) & ~1U;
    return m;
}

// Bytes in a range of their own for the first and for the second byte of
// each pair: [lo_first, hi_first] at the even bytes, [lo_second,
// hi_second] at the odd ones.
template <int lo_first, int hi_first, int lo_second, int hi_second>
__m128i in_pair_range(__m128i bytes) {
    static_assert(hi_first - lo_first < 127 && hi_second - lo_second < 127);
    auto pairs = [](int first, int second) {
        return _mm_set1_epi16(static_cast<short>((second & 0xFF) << 8 | (first & 0xFF)));
    };
    const __m128i moved = _mm_add_epi8(bytes, pairs(0x80 - lo_first, 0x80 - lo_second));
    return _mm_cmplt_epi8(moved, pairs(hi_first - lo_first - 127, hi_second - lo_second - 127));
}

inline block_masks two_byte_block_sse2(const block_tables &t, const char *p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // Lead bytes 0x81-0x9F and 0xE0-0xFC; second bytes 0x40-0x7E and 0x80-0xFC.
    const std::uint32_t valid = mask_of(_mm_or_si128(in_pair_range<0x81, 0x9F, 0x40, 0x7E>(bytes),
                                                     in_pair_range<0xE0, 0xFC, 0x80, 0xFC>(bytes)));
    __m128i watched = _mm_setzero_si128();
    for (int k = 0; k < t.watched_lead_count; ++k)
        watched = _mm_or_si128(
            watched, _mm_cmpeq_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                               t.watched_lead_bytes[k]))));
    block_masks m{0, 0, 0, 0};
    m.look = (~valid | mask_of(watched)) & even_bytes;
    m.stop = ~valid & (even_bytes << 1);
    m.same = mask_of(_mm_cmpeq_epi16(bytes, _mm_slli_si128(bytes, 2))) & even_bytes & ~1U;
    return m;
}

#endif

inline block_masks one_byte_block(const block_tables &t, const char *p) {
#if defined(__SSE2__)
    if (!t.portable) return one_byte_block_sse2(t, p);
#endif
    return one_byte_block_portable(t, p);
}

inline block_masks two_byte_block(const block_tables &t, const char *p) {
#if defined(__SSE2__)
    if (!t.portable) return two_byte_block_sse2(t, p);
#endif
    return two_byte_block_portable(t, p);
}

// The spaces at the start of the block: 0 to 16.
inline unsigned leading_spaces(const block_tables &t, const char *p) {
#if defined(__SSE2__)
    if (!t.portable) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        return static_cast<unsigned>(
            std::countr_zero(~mask_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')))));
    }
#else
    static_cast<void>(t);
#endif
    unsigned k = 0;
    while (k < 16 && p[k] == ' ')
        ++k;
    return k;
}

// Makes the joiner's walk test its blocks byte by byte (true), or 16 bytes
// at a time where it is built to (false): the tests measure both ways.
inline void set_portable_blocks(joiner &j, bool portable) {
#if defined(__SSE2__)
    j.tables->blocks.portable = portable;
#else
    static_cast<void>(j);
    static_cast<void>(portable);
#endif
}

} // namespace tavrel
