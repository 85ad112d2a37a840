// The walk's tests on a block of 16 bytes of one-byte characters: which
// bytes need a look of their own and which are spaces; the count of a run of
// one repeated byte; the count of bytes that differ from the one before. Each has two forms that
// give the same answers: one that takes 16 bytes at once (SSE2, on every x86-64 processor) and a
// portable one that takes them byte by byte. The walk uses the first where
// it is built and the tables do not ask for the second; the tests run both.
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
    std::uint32_t look;   // the bytes to look at one by one
    std::uint32_t spaces; // the spaces the block steps over itself
};

inline bool is_letter_or_digit(unsigned char b) {
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

// A block of one-byte characters: look marks every byte but the letters and
// digits and (when space_runs) the spaces, spaces those spaces.
inline block_masks one_byte_block_portable(const block_tables &t, const char *p) {
    block_masks m{0, 0};
    for (unsigned k = 0; k < 16; ++k) {
        const auto b = static_cast<unsigned char>(p[k]);
        const bool space = t.space_runs && b == ' ';
        if (!space && !is_letter_or_digit(b)) m.look |= 1U << k;
        if (space) m.spaces |= 1U << k;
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
    block_masks m{0, 0};
    if (t.space_runs) m.spaces = mask_of(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')));
    m.look = ~(mask_of(plain) | m.spaces) & 0xFFFFU;
    return m;
}

#endif

inline block_masks one_byte_block(const block_tables &t, const char *p) {
#if defined(__SSE2__)
    if (!t.portable) return one_byte_block_sse2(t, p);
#endif
    return one_byte_block_portable(t, p);
}

// The first byte from p that differs from p[0], or line_end. The copy that
// holds the line has its bytes up to copy_end (past line_end).
inline const char *skip_repeats(const block_tables &t, const char *p, const char *line_end,
                                const char *copy_end) {
    const char byte = *p;
#if defined(__SSE2__)
    if (!t.portable) {
        const __m128i wanted = _mm_set1_epi8(byte);
        for (; copy_end - p >= 16; p += 16) {
            const unsigned other =
                ~mask_of(
                    _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), wanted)) &
                0xFFFFU;
            if (other != 0) {
                p += std::countr_zero(other);
                return p < line_end ? p : line_end;
            }
        }
    }
#else
    static_cast<void>(t);
    static_cast<void>(copy_end);
#endif
    while (p < line_end && *p == byte)
        ++p;
    return p < line_end ? p : line_end;
}

// The bytes in [from, to) that differ from the byte before them (from[-1]
// is readable), counted only to one past `most`.
inline int differing_bytes(const block_tables &t, const char *from, const char *to, int most) {
    int differing = 0;
#if defined(__SSE2__)
    if (!t.portable) {
        for (; to - from >= 16 && differing <= most; from += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from - 1));
            // The differing bytes of the block, counted in pairs of bits,
            // then nibbles, then bytes.
            std::uint32_t x = ~mask_of(_mm_cmpeq_epi8(bytes, before)) & 0xFFFFU;
            x = x - ((x >> 1) & 0x5555U);
            x = (x & 0x3333U) + ((x >> 2) & 0x3333U);
            x = (x + (x >> 4)) & 0x0F0FU;
            differing += static_cast<int>((x + (x >> 8)) & 0x1FU);
        }
    }
#else
    static_cast<void>(t);
#endif
    for (; from < to && differing <= most; ++from)
        differing += *from != from[-1] ? 1 : 0;
    return differing;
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
