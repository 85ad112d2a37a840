// The characters of text to be re-wrapped, as the folding sees them: the
// bytes of each charset walked into units, one character (or one byte of
// invalid text) each, with its display columns, the code point the line
// breaker reads for it, and whether it is a blank. The bytes themselves are
// never changed here: a unit only says where it lies in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <iconv.h>

#include "tavrel/text_charset.h"
#include "text/iso2022_text.h"
#include "text/utf8_text.h"

namespace tavrel {

inline constexpr char32_t replacement_code = 0xFFFD; // what the line breaker reads for invalid text

struct rewrap_unit {
    std::size_t offset = 0;   // its first byte among the bytes walked
    char32_t code = 0;        // its code point, or `replacement_code`
    std::uint8_t size = 0;    // its bytes, 1 to 4
    std::uint8_t columns = 0; // 1 or 2; a TAB's depend on where it stands (`tab`)
    bool blank = false;       // space, TAB or the ideographic space
    bool tab = false;         // a TAB: to the next multiple of 8 columns
    bool ascii =
        false; // a printable ASCII character (0x21 to 0x7E; ISO-2022-JP: in ASCII or Roman mode)
    iso2022_mode mode = iso2022_mode::ascii; // ISO-2022-JP: the mode it is read in
    bool operator==(const rewrap_unit &) const = default;
};

inline constexpr int tab_columns = 8;

// The columns a unit takes when it begins at column `at`.
inline std::int64_t unit_columns(const rewrap_unit &u, std::int64_t at) {
    return u.tab ? tab_columns - at % tab_columns : u.columns;
}

// The converters and the code points and widths looked up with them, kept
// once found, so that a character costs one table step. One per thread.
//
// Shift-JIS and EUC-JP text (and ISO-2022-JP through its EUC-JP form) is
// decoded by the C library's converters, CP932 and EUC-JP-MS, which are the
// forms the text layer measures these charsets in. The columns of UTF-8
// text are those its CP932 form has, as the engine measures it (a character
// without one: `stand_in_columns`); in the other charsets a two-byte (JIS X
// 0208 or 0212) character takes 2, every other 1.
struct unit_decoder {
    iconv_t from_cp932 = reinterpret_cast<iconv_t>(-1);
    iconv_t from_euc = reinterpret_cast<iconv_t>(-1);
    cp932_measure cp932;               // the CP932 forms of UTF-8 text
    std::vector<char32_t> sjis_codes;  // two-byte Shift-JIS codes; 0 = not looked up
    std::vector<char32_t> x0208_codes; // row * 94 + cell
    std::vector<char32_t> x0212_codes; // likewise
    std::vector<std::uint8_t>
        bmp_columns; // UTF-8 text: by code point below 0x10000; 0 = not looked up

    unit_decoder() = default;
    unit_decoder(const unit_decoder &) = delete;
    unit_decoder &operator=(const unit_decoder &) = delete;
    ~unit_decoder();
};

// Opens the converters; false, with errno set, when one cannot be had.
bool unit_decoder_open(unit_decoder &d);

// Walks text[0, size) of charset `c` (detect is taken as Shift-JIS) and
// appends its units, their offsets counted from `base`. ISO-2022-JP text is
// read from `mode`, which becomes the mode at its end; its escape sequences
// give no unit. Shift-JIS is walked as the engine walks it: a lead byte
// always takes the byte after it. Invalid text gives one unit of 1 column
// for each of its bytes.
void append_units(unit_decoder &d, text_charset c, const char *text, std::size_t size,
                  std::size_t base, iso2022_mode &mode, std::vector<rewrap_unit> &units);

} // namespace tavrel
