// Shift-JIS (code page 932), the engine's own text: each line is measured
// as it stands, and the engine's measures of it tell where its content
// begins and ends. Nothing is converted and nothing is carried.
#include <array>

#include "text/charsets/charset_record.h"
#include "text/sjis_text.h"

namespace tavrel {

namespace {

constexpr std::array<std::string_view, 4> names = {"shift_jis", "sjis", "cp932", "windows-31j"};

// A line too long for the engine's measures, walked by its blank set.
std::size_t trimmed_end(charset_converter *, const charset_carry &, const charset_line &line,
                        const joiner &j) {
    return trimmed_length(j, line.text, line.size);
}

bool ends_in_ascii(charset_converter *, const charset_line &line, std::size_t begin,
                   std::size_t end) {
    return sjis_ends_in_ascii(line.text, begin, end);
}

bool starts_in_ascii(charset_converter *, const charset_carry &, const charset_line &line,
                     std::size_t skip) {
    return skip < line.size && is_printable_ascii(line.text[skip]);
}

} // namespace

extern const charset_record shift_jis_charset = {
    .charset = text_charset::shift_jis,
    .names = names,
    .join_mark = {join_mark, 2},
    .input_mark = {},
    // Space, TAB and the ideographic space 0x81 0x40.
    .blank_bytes = " \t\x81\x40",
    .longest_char = 1,
    .form_is_text = true,
    .open = nullptr,
    .begin = nullptr,
    .form = nullptr,
    .trimmed_end = trimmed_end,
    .indent = nullptr,
    .ends_in_ascii = ends_in_ascii,
    .starts_in_ascii = starts_in_ascii,
    .write_line = nullptr,
    .write_mark = nullptr,
    .write_newline = nullptr,
    .fold_line = nullptr,
    .resume = nullptr,
    .same_carry = nullptr,
};

} // namespace tavrel
