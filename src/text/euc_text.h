// EUC-JP text for the line pump (-c euc-jp). Each line is measured through
// its CP932 form (jis_text.h); what is written is the EUC-JP text itself,
// trimmed by the same blank rules.
//
// A character is a byte below 0x80; a pair of bytes 0xA1 to 0xFE
// (JIS X 0208); 0x8E and a byte 0xA1 to 0xDF (one-byte katakana); or 0x8F
// and two bytes 0xA1 to 0xFE (JIS X 0212). Any other byte, or a start of a
// character cut short, is invalid text: the bytes that fit so far, measured
// as one `invalid_stand_in`.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/jis_text.h"

namespace tavrel {

inline constexpr char euc_join_mark[] = "\xA1\xBE"; // U+2010

// The CP932 form of one EUC-JP line, as the engine is to measure it; it
// stays valid until the next form is made with `f`.
std::string_view euc_cp932_form(jis_forms &f, const char *text, std::size_t size);

// The number of bytes of the character (or of the invalid text) at text[at].
std::size_t euc_char_size(const char *text, std::size_t size, std::size_t at);

// The length of an EUC-JP line less its trailing blanks (space, TAB and the
// ideographic space 0xA1 0xA1).
std::size_t euc_trimmed_length(const char *text, std::size_t size);

// The length of an EUC-JP line's leading blank run.
std::size_t euc_indent_length(const char *text, std::size_t size);

} // namespace tavrel
