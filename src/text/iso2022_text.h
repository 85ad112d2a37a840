// ISO-2022-JP text for the line pump (-c iso-2022-jp). The text is
// stateful: escape sequences switch the mode in which the bytes that follow
// are read, and a line begins in the mode the line before it left. Escape
// sequences are no characters: they give nothing to measure and are blanks
// to nothing. Each line is measured through its CP932 form (jis_text.h);
// what is written is the text's own bytes, with the escape sequences that
// the output needs: each output line ends in ASCII mode, and a line written
// after a join begins in the mode of its first character.
//
// The escape sequences read: ESC ( B (ASCII), ESC ( J (JIS X 0201 Roman),
// ESC ( I (one-byte katakana), ESC $ @ (JIS C 6226-1978, read as JIS X
// 0208), ESC $ B (JIS X 0208) and ESC $ ( D (JIS X 0212). In every mode a
// byte below 0x21 (space, TAB and the controls) and 0x7F stand for
// themselves. In the two-byte modes two bytes 0x21 to 0x7E are a character;
// in the katakana mode one byte 0x21 to 0x5F. Anything else (a byte 0x80 or
// above, an ESC that begins no known sequence, a byte that cannot be read in
// its mode) is invalid text, one byte each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/jis_text.h"
#include "text/text_stream.h"

namespace tavrel {

enum class iso2022_mode : std::uint8_t { ascii, roman, kana, x0208_1978, x0208, x0212 };

// The join mark U+2010 (JIS X 0208 0x21 0x3E) and the escape to its mode.
inline constexpr char iso2022_join_mark[] = "\x21\x3E";

// The escape sequence that switches to a mode.
std::string_view iso2022_escape(iso2022_mode mode);

// An escape sequence at text[at]: its size and mode, or size 0 when the
// bytes there begin none that is read.
struct iso2022_escape_at {
    std::size_t size;
    iso2022_mode mode;
};
iso2022_escape_at find_escape(const char *text, std::size_t size, std::size_t at);

// The CP932 form of one line that begins in `mode`, as the engine is to
// measure it; `mode` becomes the mode at the line's end. The form stays
// valid until the next form is made with `f`.
std::string_view iso2022_cp932_form(jis_forms &f, const char *text, std::size_t size,
                                    iso2022_mode &mode);

// The blank runs of one line that begins in `start_mode`.
struct iso2022_edges {
    std::size_t leading = 0; // the blanks and escape sequences before its first character
    iso2022_mode leading_mode = iso2022_mode::ascii; // the mode in force there
    std::size_t kept = 0; // its length less its trailing blanks and escape sequences
    iso2022_mode end_mode = iso2022_mode::ascii; // the mode at its end
    bool first_is_ascii = false;                 // the character at `leading` is printable ASCII
    bool last_is_ascii = false;                  // so is the one that ends at `kept`
    iso2022_mode start_mode = iso2022_mode::ascii;
};

// Blanks are space and TAB in every mode, and the ideographic space 0x21
// 0x21 in JIS X 0208. "Printable ASCII" is a byte 0x21 to 0x7E in ASCII or
// Roman mode.
iso2022_edges find_iso2022_edges(const char *text, std::size_t size, iso2022_mode mode);

// The form and the blank runs in one walk.
std::string_view iso2022_cp932_form(jis_forms &f, const char *text, std::size_t size,
                                    iso2022_mode &mode, iso2022_edges &edges);

// Writes text[begin, end), which is read in `mode` at `begin`, to an output
// left in `out_mode`: first the escape to `mode` when the output is in
// another and the bytes do not begin with an escape sequence of their own.
// `out_mode` becomes the mode the output is left in.
void iso2022_write(text_writer &out, const char *text, std::size_t begin, std::size_t end,
                   iso2022_mode mode, iso2022_mode &out_mode);

// Writes the escape to ASCII when the output is in another mode.
void iso2022_write_to_ascii(text_writer &out, iso2022_mode &out_mode);

// Writes the join mark, after the escape to JIS X 0208 when the output is in
// neither of its modes.
void iso2022_write_mark(text_writer &out, iso2022_mode &out_mode);

} // namespace tavrel
