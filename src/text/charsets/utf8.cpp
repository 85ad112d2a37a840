// UTF-8 text (-u): each line is measured through its CP932 form, made by the
// C library's converter (utf8_text.h), and trimmed by the UTF-8 blank rules;
// a byte order mark at the start of an input is the input's. Nothing is
// carried from line to line.
#include <array>
#include <memory>

#include "text/charsets/charset_record.h"
#include "text/utf8_text.h"

namespace tavrel {

namespace {

constexpr std::array<std::string_view, 2> names = {"utf-8", "utf8"};

struct utf8_converter : charset_converter {
    cp932_measure measure;
};

converters_result open(std::unique_ptr<charset_converter> &converter) {
    auto made = std::make_unique<utf8_converter>();
    if (!measure_open(made->measure)) return converters_result::no_cp932;
    converter = std::move(made);
    return converters_result::done;
}

std::string_view form(charset_converter *c, charset_carry &, const charset_line &line) {
    return cp932_form(static_cast<utf8_converter *>(c)->measure, line.text, line.size);
}

std::size_t trimmed_end(charset_converter *, const charset_carry &, const charset_line &line,
                        const joiner &) {
    return utf8_trimmed_length(line.text, line.size);
}

std::size_t indent(charset_converter *, const charset_carry &, const charset_line &line) {
    return utf8_indent_length(line.text, line.size);
}

bool ends_in_ascii(charset_converter *, const charset_line &line, std::size_t begin,
                   std::size_t end) {
    return end > begin && is_printable_ascii(line.text[end - 1]);
}

bool starts_in_ascii(charset_converter *, const charset_carry &, const charset_line &line,
                     std::size_t skip) {
    return skip < line.size && is_printable_ascii(line.text[skip]);
}

} // namespace

extern const charset_record utf8_charset = {
    .charset = text_charset::utf_8,
    .names = names,
    .join_mark = utf8_join_mark,
    .input_mark = utf8_byte_order_mark,
    // Space, TAB and U+3000, E3 80 80.
    .blank_bytes = " \t\xE3\x80",
    .longest_char = 4,
    .form_is_text = false,
    .open = open,
    .begin = nullptr,
    .form = form,
    .trimmed_end = trimmed_end,
    .indent = indent,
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
