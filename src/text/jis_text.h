// The characters of EUC-JP and ISO-2022-JP text, measured through their
// CP932 forms. Both charsets write the same sets of characters, EUC-JP with
// the high bit of each byte set: JIS X 0208 (with the NEC and IBM rows that
// CP932 also has), JIS X 0212, the one-byte katakana of JIS X 0201 and, in
// ISO-2022-JP alone, its Roman set. Each character is decoded by the C
// library's converters (EUC-JP-MS, and ISO646-JP for the Roman set) and
// given the CP932 form that UTF-8 text would give it: a character without a
// CP932 form is a stand-in of its display width, a code the converter does
// not know is invalid text. The forms are kept once looked up, so that a
// line costs one table step a character.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <iconv.h>

#include "text/utf8_text.h"

namespace tavrel {

// The sets, each a table of codes: row * 94 + cell for the two-byte sets,
// the byte less 0x21 for the one-byte ones (the katakana have 63).
enum class jis_set : std::uint8_t { x0208, x0212, kana, roman };

inline constexpr std::size_t jis_pair_codes = 94 * 94;
inline constexpr std::size_t jis_kana_codes = 63;

// A CP932 form of one to three bytes: the bytes from the lowest on, and the
// count in the top byte. 0 is a form not yet looked up.
using packed_form = std::uint32_t;

struct jis_forms {
    iconv_t euc = reinterpret_cast<iconv_t>(-1);   // EUC-JP-MS to the C library's characters
    iconv_t roman = reinterpret_cast<iconv_t>(-1); // ISO646-JP likewise
    cp932_measure cp932;                           // to CP932, as for UTF-8 text
    std::vector<packed_form> table;                // every set's codes, looked up when first met
    std::vector<char> form;                        // the CP932 form of the latest line

    jis_forms() = default;
    jis_forms(const jis_forms &) = delete;
    jis_forms &operator=(const jis_forms &) = delete;
    ~jis_forms();
};

enum class jis_open_result { done, no_cp932, no_euc_jp };

jis_open_result jis_forms_open(jis_forms &f);

// Where a set's codes begin in the table.
constexpr std::size_t jis_set_start(jis_set set) {
    switch (set) {
    case jis_set::x0208:
        return 0;
    case jis_set::x0212:
        return jis_pair_codes;
    case jis_set::kana:
        return 2 * jis_pair_codes;
    case jis_set::roman:
        return 2 * jis_pair_codes + jis_kana_codes;
    }
    return 0;
}

inline constexpr std::size_t jis_table_size = 2 * jis_pair_codes + jis_kana_codes + 94;

// Looks a form up in the converters and keeps it.
packed_form jis_look_up(jis_forms &f, jis_set set, std::size_t code);

// The form of a code of a set (code within the set's table).
inline packed_form jis_form(jis_forms &f, jis_set set, std::size_t code) {
    const packed_form known = f.table[jis_set_start(set) + code];
    return known != 0 ? known : jis_look_up(f, set, code);
}

// Puts a form at `out` and returns the place after it. Writes four bytes
// whatever the form's size: `out` needs room for them.
inline char *put_form(char *out, packed_form form) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &form, 4); // the bytes in order, then the count, overwritten later
    } else {
        out[0] = static_cast<char>(form & 0xFF);
        out[1] = static_cast<char>(form >> 8 & 0xFF);
        out[2] = static_cast<char>(form >> 16 & 0xFF);
        out[3] = 0;
    }
    return out + (form >> 24);
}

// The form that stands for invalid text (`invalid_stand_in`).
packed_form invalid_form();

// Makes room in f.form for the form of a line of `size` bytes (every byte
// gives at most two, and put_form writes two more).
char *jis_form_buffer(jis_forms &f, std::size_t size);

} // namespace tavrel
