// UTF-8 text for the line pump (-u). The engine measures Shift-JIS, so each
// UTF-8 line is measured through its CP932 form, made by the C library's
// converter; what is written is always the UTF-8 text itself, trimmed by the
// same blank rules, so that nothing is converted on the way out.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include <iconv.h>

namespace tavrel {

inline constexpr char utf8_join_mark[] = "\xE2\x80\x90"; // U+2010, the join mark's own character
inline constexpr char utf8_byte_order_mark[] = "\xEF\xBB\xBF";

// One step through UTF-8 bytes that begin with a byte above 0x7F: a whole
// character, or the maximal invalid sequence there (a byte that starts no
// character, or a start byte with the continuation bytes that fit it).
// Overlong forms, surrogates and values above U+10FFFF start no character.
// This one step serves telling UTF-8 text (detect.h) and decoding it.
struct utf8_step {
    std::size_t size; // the bytes it takes, at least 1
    char32_t value;   // the character, when `valid`
    bool valid;
    bool cut; // invalid only because the bytes end: what is there fits a character
};

inline utf8_step step_utf8(const unsigned char *s, std::size_t left) {
    const unsigned b = s[0];
    unsigned need = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    char32_t c = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        c = b & 0x0F;
        if (b == 0xE0) low = 0xA0;  // no overlong forms
        if (b == 0xED) high = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        c = b & 0x07;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        return {1, 0, false, false};
    }
    std::size_t at = 1;
    for (unsigned got = 0; got < need; ++got, ++at) {
        if (at == left) return {at, 0, false, true};
        if (s[at] < low || s[at] > high) return {at, 0, false, false};
        c = c << 6 | (s[at] & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {at, c, true, false};
}

// Measured in place of invalid UTF-8 (each maximal invalid sequence): a lead
// byte before a byte that cannot follow it, which the engine takes for
// invalid text, so that the line ends on both sides of the line stay.
inline constexpr char invalid_stand_in[] = "\x81\x7F";

// The converter and the working buffers; they grow to the longest line and
// are reused, line after line.
struct cp932_measure {
    iconv_t converter = reinterpret_cast<iconv_t>(-1);
    std::vector<wchar_t> wide; // the line's characters, decoded
    std::vector<char> form;    // its CP932 form

    cp932_measure() = default;
    cp932_measure(const cp932_measure &) = delete;
    cp932_measure &operator=(const cp932_measure &) = delete;
    ~cp932_measure();
};

// Opens the C library's CP932 converter; false, with errno set, when it
// cannot be had.
bool measure_open(cp932_measure &m);

// The CP932 form of one UTF-8 line, as the engine is to measure it; it stays
// valid until the next call. A character without a CP932 form becomes a
// stand-in of its display width that belongs to no character-class set: a
// kanji for a wide character, a one-byte katakana otherwise (equal
// characters get equal stand-ins, so that repetitions still show). Invalid
// UTF-8 becomes `invalid_stand_in`.
std::string_view cp932_form(cp932_measure &m, const char *text, std::size_t size);

// The same step for characters already decoded, one value each: the form
// of `count` values, with the same stand-ins. It stays valid until the next
// call of either function.
std::string_view wide_cp932_form(cp932_measure &m, const wchar_t *wide, std::size_t count);

// Display columns of a character without a CP932 form: 2 for East Asian
// Wide and Fullwidth characters, 1 for every other.
int stand_in_columns(char32_t c);

// The stand-in measured for a character without a CP932 form; 1 or 2 bytes.
std::string_view stand_in(char32_t c);

// The length of a UTF-8 line less its trailing blanks (space, TAB, U+3000).
std::size_t utf8_trimmed_length(const char *text, std::size_t size);

// The length of a UTF-8 line's leading blank run.
std::size_t utf8_indent_length(const char *text, std::size_t size);

} // namespace tavrel
