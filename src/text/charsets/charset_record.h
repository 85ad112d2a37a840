// A charset as the line pump sees it: one record for each charset, in one
// table (charset_records). The pump and the pipeline never ask which charset
// a text is in; they ask its record how a line reaches the engine (its CP932
// form), where the line's content begins and ends, which bytes may be blank,
// how a line and its separators are written, which converter its lines need
// and what it carries from one line to the next. Each record lives in a file
// of its own under charsets/; a new charset is one such file and one entry
// in the table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "joiner.h"
#include "tavrel/text_charset.h"
#include "text/iso2022_text.h"
#include "text/text_stream.h"

namespace tavrel {

// The longest line the engine measures (its measures are 16-bit). A longer
// line, or a line whose form is longer, is fed as an empty line and written
// whole, less its trailing blanks.
inline constexpr std::size_t longest_engine_line = 32767;

// What a charset's lines are measured through for one pump at a time: the C
// library's converters and the working buffers that grow to the longest
// line. Each charset that needs one derives its own; the pumps of one thread
// use it one after another, and the pipeline gives each worker its own.
struct charset_converter {
    charset_converter() = default;
    charset_converter(const charset_converter &) = delete;
    charset_converter &operator=(const charset_converter &) = delete;
    virtual ~charset_converter() = default;
};

enum class converters_result {
    done,
    no_cp932,  // the C library cannot convert to CP932
    no_euc_jp, // nor from EUC-JP
};

// What a charset carries from one line to the next beside the pump's own
// carry (ISO-2022-JP: the modes of its text and of the output), in bytes
// that only its record reads; all 0 at the start of an input. It is part of
// the pump's state: saved and put back with it, and compared through the
// record.
struct charset_carry {
    std::array<std::uint8_t, 4> bytes{};
};

// A line the pump holds, as a charset's functions see it.
struct charset_line {
    const char *text;
    std::size_t size;
    // Its buffer in the pump's ring: a converter may keep what it found in
    // the line (when it made the form) under this index until it is written.
    std::size_t buffer;
    // Measured as it is: not fed as an empty line in place of a form too
    // long for the engine's measures.
    bool fed_in_full;
};

struct charset_record {
    text_charset charset;
    // Its names on the command line, the canonical one first.
    std::span<const std::string_view> names;
    // The join mark, U+2010 in the charset's bytes (Shift-JIS: 0x81 0x5D).
    std::string_view join_mark;
    // A mark at the start of an input that is the input's, not the text's:
    // taken off, written first and never measured (the UTF-8 byte order
    // mark); empty for none.
    std::string_view input_mark;
    // Every byte that may be part of a blank or of anything else that is not
    // content (an escape sequence): a line of other bytes surely has content.
    std::string_view blank_bytes;
    // The most bytes of a line that give one byte of its form at least (a
    // character of up to 4 bytes has a form of 1 or 2): a line longer than
    // this many times the engine's limit is too long for it without its form
    // being made. 0: no bound (escape sequences give no form at all).
    std::size_t longest_char;
    // The line is its own form: the engine measures the text as it stands
    // (Shift-JIS), so that its measures of a line fed in full tell where the
    // line's content begins and ends. Then `form` and `indent` are never
    // asked, and `trimmed_end` only for a line too long for the engine.
    bool form_is_text;

    // The converter its lines are measured through, opened into `converter`;
    // null for text the engine measures as it stands.
    converters_result (*open)(std::unique_ptr<charset_converter> &converter);
    // A pump of `buffers` line buffers begins with the converter; null when
    // the converter keeps nothing by buffer.
    void (*begin)(charset_converter *converter, std::size_t buffers);

    // The CP932 form of a line for the engine to measure, as the line comes
    // in (`carry` as the line before it left it, and moved on past it); it
    // stays valid until the next form is made with the converter.
    std::string_view (*form)(charset_converter *converter, charset_carry &carry,
                             const charset_line &line);
    // The length of the oldest line held (the line to write) less its
    // trailing blanks; `j` is the joiner that measured it.
    std::size_t (*trimmed_end)(charset_converter *converter, const charset_carry &carry,
                               const charset_line &line, const joiner &j);
    // The leading blanks of the line after a join, for a line fed in full;
    // called after the line before it was written.
    std::size_t (*indent)(charset_converter *converter, const charset_carry &carry,
                          const charset_line &line);
    // -j: whether line[begin, end), just written, ends in printable ASCII
    // (0x21 to 0x7E, or what stands for it), and whether the line after a
    // join does at `skip` (its first byte written): then one space joins them.
    bool (*ends_in_ascii)(charset_converter *converter, const charset_line &line, std::size_t begin,
                          std::size_t end);
    bool (*starts_in_ascii)(charset_converter *converter, const charset_carry &carry,
                            const charset_line &line, std::size_t skip);

    // The writes of a charset whose output carries a state; null for the
    // bytes as they stand (the line's, the join mark's or the newline's).
    void (*write_line)(charset_converter *converter, charset_carry &carry, const charset_line &line,
                       std::size_t begin, std::size_t end, text_writer &out);
    void (*write_mark)(charset_carry &carry, std::string_view mark, text_writer &out);
    void (*write_newline)(charset_carry &carry, std::string_view newline, text_writer &out);
    // -w: the oldest line held goes to the folder in place of write_line:
    // the mode the folder reads it from at its first byte, with the carry
    // moved past it as write_line moves it; null for text without modes,
    // read from ASCII.
    iso2022_mode (*fold_line)(charset_converter *converter, charset_carry &carry,
                              const charset_line &line);

    // The carry with which to feed the lines a saved state holds, so that
    // they are measured as they were where it was saved; null when the saved
    // carry is all a pump needs.
    void (*resume)(charset_carry &carry, const charset_carry &saved);
    // Whether two carries give the same output for the same lines to come;
    // null when the charset carries nothing.
    bool (*same_carry)(const charset_carry &a, const charset_carry &b);
};

// Every charset's record, in the order of text_charset.
std::span<const charset_record *const> charset_records();

// The record of a charset; null for `detect`, which is told for each input.
const charset_record *charset_record_of(text_charset c);

// Whether `c` is printable ASCII, 0x21 to 0x7E: at a character's start, a
// byte that is never a lead byte in Shift-JIS, UTF-8 or EUC-JP.
inline bool is_printable_ascii(char c) {
    return c >= '\x21' && c <= '\x7E';
}

} // namespace tavrel
