// Telling the charset of an input (-c auto) from its first bytes.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/charset.h"
#include "text/text_stream.h"

namespace tavrel {

// How much of an input is looked at.
inline constexpr std::size_t detect_window = 64 * 1024;

// The charset of an input that begins with `head` (the whole input when
// `complete`; else a character cut at its end is no fault). Only the bytes
// before a Ctrl-Z count, as nothing after one is read. In this order:
// - a UTF-8 byte order mark, or valid UTF-8 with bytes above 0x7F: UTF-8;
// - an escape sequence of ISO-2022-JP that switches to one of its Japanese
//   sets: ISO-2022-JP;
// - bytes above 0x7F that read as EUC-JP with fewer faults than as
//   Shift-JIS, or, when both read without a fault, as EUC-JP text with its
//   share of kana and punctuation: EUC-JP;
// - anything else, pure ASCII among it: Shift-JIS, which writes the same
//   bytes as any other charset would.
// Never `detect` itself.
text_charset detect_charset(std::string_view head, bool complete);

// The first bytes of the input that `r` is about to read, as far as
// detect_window, read ahead and left to be read (a reader without a
// descriptor has what it was given), and whether they tell the charset:
// they do once they are detect_window bytes, the whole input, or all that
// comes before a Ctrl-Z (nothing after one is read). The one rule for when
// the charset of an input can be told, however its bytes arrive.
struct input_head {
    std::string_view bytes;
    bool tells;    // the charset can be told from them
    bool complete; // they are all the input there is to read
};
input_head peek_input_head(text_reader &r);

// The charset of the input that `r` is about to read, from its first
// `detect_window` bytes (peek_input_head), leaving every byte to be read.
text_charset detect_input_charset(text_reader &r);

} // namespace tavrel
