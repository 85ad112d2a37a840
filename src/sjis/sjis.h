// Shift-JIS text primitives: character-aware operations on NUL-terminated
// byte strings. A character is one byte, or a lead byte (0x81-0x9F,
// 0xE0-0xFC) and whatever byte follows it. Walks are always by character,
// so the second byte of a two-byte character (0x5C, 0x41, ...) is never
// taken for a character of its own. Nothing here allocates.
#pragma once

#include <array>
#include <cstdint>

namespace tavrel {

// Byte class bits: 4 = may open a two-byte character, 8 = may stand second.
// Bits 1 and 2 mark one-byte katakana punctuation and katakana; no operation
// consults them.
inline constexpr std::uint8_t lead_bit = 4;
inline constexpr std::uint8_t trail_bit = 8;

constexpr std::array<std::uint8_t, 256> make_byte_class() {
    std::array<std::uint8_t, 256> t{};
    auto set = [&t](int lo, int hi, std::uint8_t v) {
        for (int b = lo; b <= hi; ++b)
            t[static_cast<std::size_t>(b)] = v;
    };
    set(0x40, 0x7E, 8);
    set(0x80, 0x80, 8);
    set(0x81, 0x9F, 12);
    set(0xA0, 0xA0, 8);
    set(0xA1, 0xA5, 9);
    set(0xA6, 0xDF, 10);
    set(0xE0, 0xFC, 12);
    return t;
}
inline constexpr std::array<std::uint8_t, 256> byte_class = make_byte_class();
static_assert(byte_class[0x3F] == 0 && byte_class[0x7F] == 0 && byte_class[0xFD] == 0);
static_assert(byte_class[0x9F] == 12 && byte_class[0xA0] == 8 && byte_class[0xFC] == 12);

inline bool is_lead_byte(char c) {
    return (byte_class[static_cast<unsigned char>(c)] & lead_bit) != 0;
}

// The code of the character at p: the byte, or lead × 256 + next byte. A
// lead byte before the terminator gives lead × 256 (a cut character); the
// terminator gives 0.
inline std::uint16_t char_code(const char *p) {
    const auto b0 = static_cast<unsigned char>(p[0]);
    if ((byte_class[b0] & lead_bit) == 0) return b0;
    return static_cast<std::uint16_t>(b0 << 8 | static_cast<unsigned char>(p[1]));
}

// -1: NUL, or a byte that cannot follow a lead byte; 0: a one-byte
// character; 1: first byte of a two-byte character; 2: its second byte.
// p is the previous result (0 at the start of a walk).
inline int classify_byte(unsigned char c, int p) {
    if (c == 0) return -1;
    if (p == 1) return (byte_class[c] & trail_bit) != 0 ? 2 : -1;
    return (byte_class[c] & lead_bit) != 0 ? 1 : 0;
}

// Whole characters within the first n bytes of s (0 when n <= 0).
std::int16_t count_chars_within(const char *s, std::int16_t n);

// The character n characters after s, or the terminator. A cut character
// counts as one.
const char *advance_chars(const char *s, std::int16_t n);

// Byte length of the first n characters of s.
std::int16_t chars_to_bytes(const char *s, std::int16_t n);

// The first character of s whose code is c, or null. A search for 0 finds
// the terminator; a search for lead × 256 finds a cut character.
const char *find_char(const char *s, std::uint16_t c);

// The first character of s that belongs to the set t, or null; never the
// terminator, never a cut character.
const char *find_first_of(const char *s, const char *t);

// The first character of s that does not belong to t; stops on the
// terminator or on a cut character's lead byte. Never null.
const char *skip_set(const char *s, const char *t);

// Appends at most n characters of s to d (a negative n sets no limit); d
// stays NUL-terminated. Returns d.
char *append_chars(char *d, const char *s, std::int16_t n);

// Compares the first n characters of a and b by their codes: 1, 0 or -1.
int compare_chars(const char *a, const char *b, std::int16_t n);

// Number of characters in s; a cut character at the end is not counted.
std::int16_t count_chars(const char *s);

} // namespace tavrel
