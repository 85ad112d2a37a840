/*
 * Walks text of four charsets into units, so that the folding can work on characters without
 * knowing how the bytes encode them. append_units picks one walker by charset; the walker
 * classifies the bytes at its position, appends a unit and moves on by the bytes that unit covers.
 * Code points and UTF-8 widths come from lazily filled tables in unit_decoder, and a converter
 * runs just on the first sight of a character. Since tables and converters are changed during a
 * walk, a decoder cannot serve two threads at once. unit_decoder_open has to succeed before text
 * beyond ASCII is walked.
 */
#include "text/rewrap_units.h"

#include <algorithm>

#include "sjis/sjis.h"
#include "text/euc_text.h"

namespace tavrel {

namespace {

// The value iconv_open returns on failure and also the initial value of the decoder's handles, so
// one comparison covers both "not opened yet" and "could not be opened".
const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);

const unsigned char *bytes_of(const char *text) {
    return reinterpret_cast<const unsigned char *>(text);
}

bool is_printable_ascii(unsigned b) {
    // Unsigned wrap-around makes one comparison test both ends: 0x20 wraps to a huge number and
    // fails, 0x21 gives 0, 0x7E gives 0x5D and passes, 0x7F gives 0x5E and fails.
    return b - 0x21u < 0x5Eu;
}

// The one code point a converter makes of one character's bytes, or the
// replacement when it makes none or more.
char32_t decode_one(iconv_t converter, const char *bytes, std::size_t size) {
    // A conversion that failed or stopped midway may leave state behind, which would otherwise
    // colour the next character.
    iconv(converter, nullptr, nullptr, nullptr, nullptr); // the initial state
    char *in = const_cast<char *>(bytes);                 // the converter only reads it
    std::size_t in_left = size;
    wchar_t wide[2] = {};
    char *out = reinterpret_cast<char *>(wide);
    std::size_t out_left = sizeof wide;
    const std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    // Exactly one wide character must have come out of all the input. Zero is turned down as well,
    // because the tables use 0 for "not looked up"; the result is therefore never 0.
    if (result == static_cast<std::size_t>(-1) || in_left != 0 ||
        sizeof wide - out_left != sizeof(wchar_t) || wide[0] <= 0)
        return replacement_code;
    return static_cast<char32_t>(wide[0]);
}

// A code point kept in `table` once looked up.
template <class look_up>
char32_t kept_code(std::vector<char32_t> &table, std::size_t size, std::size_t index,
                   look_up find) {
    // The table is allocated at the first lookup, so charsets that never occur cost no memory.
    // `index` must be below `size`. A failed conversion is kept too, as the replacement code, and
    // is not tried again.
    if (table.empty()) table.assign(size, 0);
    char32_t &known = table[index];
    if (known == 0) known = find();
    return known;
}

char32_t x0208_code(unit_decoder &d, unsigned first, unsigned second) {
    // Either byte as EUC-JP writes it (0xA1 to 0xFE) or as ISO-2022-JP does.
    const unsigned row = (first & 0x7Fu) - 0x21u;
    // Both bytes must be 0x21 to 0x7E once the high bit is off, which keeps row and cell within 0
    // to 93. EUC-JP 0xA4 0xA2 and ISO-2022-JP 0x24 0x22 both give row 3, cell 1, index 283, and so
    // share one entry.
    const unsigned cell = (second & 0x7Fu) - 0x21u;
    return kept_code(d.x0208_codes, 94 * 94, row * 94 + cell, [&] {
        const char euc[2] = {static_cast<char>(row + 0xA1), static_cast<char>(cell + 0xA1)};
        return decode_one(d.from_euc, euc, 2);
    });
}

char32_t x0212_code(unit_decoder &d, unsigned first, unsigned second) {
    const unsigned row = (first & 0x7Fu) - 0x21u;
    const unsigned cell = (second & 0x7Fu) - 0x21u;
    // The same row and cell name another character here than in JIS X 0208, hence the separate
    // table; the 0x8F prefix below selects this set in EUC-JP.
    return kept_code(d.x0212_codes, 94 * 94, row * 94 + cell, [&] {
        const char euc[3] = {'\x8F', static_cast<char>(row + 0xA1), static_cast<char>(cell + 0xA1)};
        return decode_one(d.from_euc, euc, 3);
    });
}

// One-byte katakana, 0x21 to 0x5F of JIS X 0201 (U+FF61 to U+FF9F).
char32_t kana_code(unsigned low) {
    return 0xFF61 + (low - 0x21u);
}

rewrap_unit unit(std::size_t offset, std::size_t size, int columns, char32_t code,
                 iso2022_mode mode = iso2022_mode::ascii) {
    rewrap_unit u;
    u.offset = offset;
    u.size = static_cast<std::uint8_t>(size);
    u.columns = static_cast<std::uint8_t>(columns);
    u.code = code;
    u.mode = mode;
    return u;
}

// A character below 0x80 that stands for itself: blank, TAB, printable ASCII.
rewrap_unit one_byte_unit(std::size_t offset, unsigned b, iso2022_mode mode = iso2022_mode::ascii) {
    rewrap_unit u = unit(offset, 1, 1, b, mode);
    u.blank = b == ' ' || b == '\t';
    // The 1 column given above is not used for a TAB: unit_columns works its width out from the
    // column it starts at.
    u.tab = b == '\t';
    u.ascii = is_printable_ascii(b);
    return u;
}

rewrap_unit invalid_unit(std::size_t offset, iso2022_mode mode = iso2022_mode::ascii) {
    return unit(offset, 1, 1, replacement_code, mode);
}

void append_sjis(unit_decoder &d, const unsigned char *s, std::size_t size, std::size_t base,
                 std::vector<rewrap_unit> &units) {
    std::size_t at = 0;
    while (at < size) {
        const unsigned b = s[at];
        // The second byte is not checked: a pair that the converter rejects still makes one unit
        // of 2 bytes and 2 columns, with the replacement code. A lead byte at the very end has no
        // partner and falls through to the invalid case.
        if (is_lead_byte(static_cast<char>(b)) && size - at >= 2) {
            const unsigned second = s[at + 1];
            // Closes the gap between the two lead ranges: 0x81 to 0x9F become 0 to 30, and 0xE0 to
            // 0xFC become 31 to 59, filling the 60 rows of the table.
            const std::size_t lead = b <= 0x9F ? b - 0x81 : b - 0xE0 + 31;
            const char32_t code = kept_code(d.sjis_codes, 60 * 256, lead * 256 + second, [&] {
                const char pair[2] = {static_cast<char>(b), static_cast<char>(second)};
                return decode_one(d.from_cp932, pair, 2);
            });
            rewrap_unit u = unit(base + at, 2, 2, code);
            u.blank = b == 0x81 && second == 0x40;
            units.push_back(u);
            at += 2;
            continue;
        }
        if (b < 0x80)
            units.push_back(one_byte_unit(base + at, b));
        else if (b >= 0xA1 && b <= 0xDF)
            units.push_back(unit(base + at, 1, 1, kana_code(b - 0x80)));
        else
            units.push_back(
                invalid_unit(base + at)); // 0x80, 0xA0, 0xFD to 0xFF, a lead byte cut short
        ++at;
    }
}

void append_euc(unit_decoder &d, const char *text, std::size_t size, std::size_t base,
                std::vector<rewrap_unit> &units) {
    const unsigned char *s = bytes_of(text);
    std::size_t at = 0;
    while (at < size) {
        const unsigned b = s[at];
        if (b < 0x80) {
            units.push_back(one_byte_unit(base + at, b));
            ++at;
            continue;
        }
        // The walk advances by this width whatever branch is taken, so it must be at least 1.
        const std::size_t width = euc_char_size(text, size, at);
        if (b >= 0xA1 && b <= 0xFE && width == 2) {
            rewrap_unit u = unit(base + at, 2, 2, x0208_code(d, b, s[at + 1]));
            u.blank = b == 0xA1 && s[at + 1] == 0xA1;
            units.push_back(u);
        } else if (b == 0x8E && width == 2) {
            // Bytes and columns differ here: 0x8E 0xB1 is 2 bytes but 1 column, and 0xB1 - 0x80 =
            // 0x31 gives U+FF71.
            units.push_back(unit(base + at, 2, 1, kana_code(s[at + 1] - 0x80u)));
        } else if (b == 0x8F && width == 3) {
            units.push_back(unit(base + at, 3, 2, x0212_code(d, s[at + 1], s[at + 2])));
        } else {
            for (std::size_t k = 0; k < width; ++k)
                units.push_back(invalid_unit(base + at + k));
        }
        at += width;
    }
}

// The code point of a byte of the JIS X 0201 Roman set.
char32_t roman_code(unsigned b) {
    if (b == 0x5C) return 0xA5;   // YEN SIGN
    if (b == 0x7E) return 0x203E; // OVERLINE
    return b;
}

void append_iso2022(unit_decoder &d, const char *text, std::size_t size, std::size_t base,
                    iso2022_mode &mode, std::vector<rewrap_unit> &units) {
    const unsigned char *s = bytes_of(text);
    std::size_t at = 0;
    while (at < size) {
        const unsigned b = s[at];
        if (b == 0x1B) {
            const iso2022_escape_at e = find_escape(text, size, at);
            if (e.size != 0) {
                // The change outlives the call through the reference, so text can be walked in
                // pieces. The escape's bytes belong to no unit, which leaves a gap between the
                // offsets of the units around it.
                mode = e.mode;
                at += e.size;
            } else {
                units.push_back(invalid_unit(base + at++, mode));
            }
            continue;
        }
        if (b >= 0x80) {
            units.push_back(invalid_unit(base + at++, mode));
            continue;
        }
        // Tested before the mode, so the two-byte modes below see only 0x21 to 0x7E as a first
        // byte. The mode itself stays in force after such a character.
        if (!is_printable_ascii(b)) {
            // Space, TAB, the controls and 0x7F stand for themselves in every mode.
            rewrap_unit u = one_byte_unit(base + at++, b, mode);
            u.ascii = false;
            units.push_back(u);
            continue;
        }
        switch (mode) {
        case iso2022_mode::ascii:
            units.push_back(one_byte_unit(base + at++, b, mode));
            break;
        case iso2022_mode::roman: {
            rewrap_unit u = one_byte_unit(base + at++, b, mode);
            // Only the code the line breaker reads changes; `ascii` stays true, so a yen sign or
            // overline still counts as part of a word.
            u.code = roman_code(b);
            units.push_back(u);
            break;
        }
        case iso2022_mode::kana:
            if (b <= 0x5F)
                units.push_back(unit(base + at, 1, 1, kana_code(b), mode));
            else
                units.push_back(invalid_unit(base + at, mode));
            ++at;
            break;
        case iso2022_mode::x0208_1978:
        case iso2022_mode::x0208:
        case iso2022_mode::x0212: {
            // Only the first byte is used up, so an escape or a blank in second place is still
            // read as itself. The check also keeps the table index in range.
            if (size - at < 2 || !is_printable_ascii(s[at + 1])) {
                units.push_back(invalid_unit(base + at++, mode));
                break;
            }
            const unsigned second = s[at + 1];
            const bool x0212 = mode == iso2022_mode::x0212;
            rewrap_unit u = unit(base + at, 2, 2,
                                 x0212 ? x0212_code(d, b, second) : x0208_code(d, b, second), mode);
            // 0x2121 is the ideographic space in both JIS X 0208 modes, but not in JIS X 0212.
            u.blank = !x0212 && b == 0x21 && second == 0x21;
            units.push_back(u);
            at += 2;
            break;
        }
        }
    }
}

// The columns of a UTF-8 character: those of its CP932 form, as the engine
// measures the line, or its stand-in's when it has none.
int utf8_columns(unit_decoder &d, char32_t c) {
    if (c < 0x80) return 1;
    if (c > 0xFFFF) return stand_in_columns(c); // CP932 has no character beyond U+FFFF
    // One byte for each code point up to U+FFFF; larger ones have returned above and never index
    // it. 0 can mark an empty entry because a width is 1 or 2.
    if (d.bmp_columns.empty()) d.bmp_columns.assign(0x10000, 0);
    std::uint8_t &known = d.bmp_columns[c];
    if (known == 0) {
        const wchar_t wide = static_cast<wchar_t>(c);
        const std::size_t form = wide_cp932_form(d.cp932, &wide, 1).size();
        // The length of the CP932 form is the width: U+3042 has a two-byte form and takes 2
        // columns, U+FF71 a one-byte form and takes 1.
        const int columns = form == 0 ? stand_in_columns(c) : form == 1 ? 1 : 2;
        known = static_cast<std::uint8_t>(columns);
    }
    return known;
}

// The size of the well-formed UTF-8 character at s[at], and its code point,
// or size 0 when the bytes there begin none.
struct utf8_char {
    std::size_t size;
    char32_t code;
};

utf8_char utf8_char_at(const unsigned char *s, std::size_t size, std::size_t at) {
    const unsigned b = s[at];
    if (b < 0x80) return {1, b};
    unsigned need = 0;
    // These bounds are narrowed for the second byte alone, where overlong forms, surrogates and
    // values above U+10FFFF show; the loop widens them again for the bytes after it.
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
        return {0, 0};
    }
    // The character needs `need` + 1 bytes, so one cut short by the end of the text counts as
    // invalid.
    if (size - at <= need) return {0, 0};
    for (unsigned k = 1; k <= need; ++k) {
        const unsigned next = s[at + k];
        if (next < low || next > high) return {0, 0};
        // Six bits are added per byte: 0xE3 0x81 0x82 goes from 0x3 to 0xC1 to 0x3042.
        c = c << 6 | (next & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {need + 1, c};
}

void append_utf8(unit_decoder &d, const char *text, std::size_t size, std::size_t base,
                 std::vector<rewrap_unit> &units) {
    const unsigned char *s = bytes_of(text);
    std::size_t at = 0;
    while (at < size) {
        const utf8_char c = utf8_char_at(s, size, at);
        if (c.size == 0) {
            // Just one byte is passed over and decoding is tried afresh at the next, so a valid
            // character after a broken one is still found. A lone 0xE3 0x81 at the end gives two
            // invalid units.
            units.push_back(invalid_unit(base + at++));
            continue;
        }
        if (c.size == 1) {
            units.push_back(one_byte_unit(base + at, c.code));
        } else {
            rewrap_unit u = unit(base + at, c.size, utf8_columns(d, c.code), c.code);
            u.blank = c.code == 0x3000;
            units.push_back(u);
        }
        at += c.size;
    }
}

} // namespace

unit_decoder::~unit_decoder() {
    if (from_cp932 != no_converter) iconv_close(from_cp932);
    if (from_euc != no_converter) iconv_close(from_euc);
}

bool unit_decoder_open(unit_decoder &d) {
    // Handles already open are kept, so a call after a failure retries only what is lacking.
    // "WCHAR_T" makes the output fit the wchar_t buffer in decode_one.
    if (d.from_cp932 == no_converter) d.from_cp932 = iconv_open("WCHAR_T", "CP932");
    if (d.from_euc == no_converter) d.from_euc = iconv_open("WCHAR_T", "EUC-JP-MS");
    if (d.from_cp932 == no_converter || d.from_euc == no_converter) return false;
    return d.cp932.converter != no_converter || measure_open(d.cp932);
}

// Units are added behind those already in the vector, and `mode` is touched for ISO-2022-JP alone.
void append_units(unit_decoder &d, text_charset c, const char *text, std::size_t size,
                  std::size_t base, iso2022_mode &mode, std::vector<rewrap_unit> &units) {
    switch (c) {
    case text_charset::utf_8:
        append_utf8(d, text, size, base, units);
        return;
    case text_charset::euc_jp:
        append_euc(d, text, size, base, units);
        return;
    case text_charset::iso2022_jp:
        append_iso2022(d, text, size, base, mode, units);
        return;
    case text_charset::shift_jis:
    case text_charset::detect:
        break;
    }
    append_sjis(d, bytes_of(text), size, base, units);
}

} // namespace tavrel
