// The table of the charsets' records: one entry for each, each record in
// its own file beside this one.
#include "text/charsets/charset_record.h"

namespace tavrel {

extern const charset_record shift_jis_charset;  // shift_jis.cpp
extern const charset_record utf8_charset;       // utf8.cpp
extern const charset_record euc_jp_charset;     // euc_jp.cpp
extern const charset_record iso2022_jp_charset; // iso2022_jp.cpp

namespace {

// In the order of text_charset.
const charset_record *const table[] = {
    &shift_jis_charset,
    &utf8_charset,
    &euc_jp_charset,
    &iso2022_jp_charset,
};

} // namespace

std::span<const charset_record *const> charset_records() {
    return table;
}

const charset_record *charset_record_of(text_charset c) {
    for (const charset_record *charset : table)
        if (charset->charset == c) return charset;
    return nullptr;
}

} // namespace tavrel
