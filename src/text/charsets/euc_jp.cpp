// EUC-JP text (-c euc-jp): each line is measured through its CP932 form
// (euc_text.h, jis_text.h) and trimmed by the EUC-JP blank rules. Nothing is
// carried from line to line.
#include <array>
#include <memory>

#include "text/charsets/charset_record.h"
#include "text/euc_text.h"

namespace tavrel {

namespace {

// Gathers the functions of one record, which callers reach through the pointers in the record at
// the end. A converter comes from open and returns to form, which casts it back for the
// conversion; the trimming, indent and ASCII tests read the line's own bytes instead.
constexpr std::array<std::string_view, 3> names = {"euc-jp", "eucjp", "ujis"};

struct euc_converter : charset_converter {
    jis_forms forms;
};

converters_result open(std::unique_ptr<charset_converter> &converter) {
    auto made = std::make_unique<euc_converter>();
    switch (jis_forms_open(made->forms)) {
    case jis_open_result::done:
        break;
    case jis_open_result::no_cp932:
        return converters_result::no_cp932;
    case jis_open_result::no_euc_jp:
        return converters_result::no_euc_jp;
    }
    // Handed over only once its forms are open: on failure `made` is destroyed and the caller's
    // pointer is left as it was.
    converter = std::move(made);
    return converters_result::done;
}

std::string_view form(charset_converter *c, charset_carry &, const charset_line &line) {
    // The cast is unchecked, so `c` must be the converter made by this record's open.
    return euc_cp932_form(static_cast<euc_converter *>(c)->forms, line.text, line.size);
}

std::size_t trimmed_end(charset_converter *, const charset_carry &, const charset_line &line,
                        const joiner &) {
    return euc_trimmed_length(line.text, line.size);
}

std::size_t indent(charset_converter *, const charset_carry &, const charset_line &line) {
    return euc_indent_length(line.text, line.size);
}

bool ends_in_ascii(charset_converter *, const charset_line &line, std::size_t begin,
                   std::size_t end) {
    // The last byte is enough, as every byte of a multi-byte EUC-JP character is 0x80 or above.
    return end > begin && is_printable_ascii(line.text[end - 1]);
}

bool starts_in_ascii(charset_converter *, const charset_carry &, const charset_line &line,
                     std::size_t skip) {
    return skip < line.size && is_printable_ascii(line.text[skip]);
}

} // namespace

// `extern` is needed because a const object at namespace scope is otherwise local to its file, and
// table.cpp takes this one's address.
extern const charset_record euc_jp_charset = {
    .charset = text_charset::euc_jp,
    .names = names,
    .join_mark = euc_join_mark,
    .input_mark = {},
    // Space, TAB and the ideographic space 0xA1 0xA1.
    .blank_bytes = " \t\xA1",
    .longest_char = 3,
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
