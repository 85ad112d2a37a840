// The charsets of the text (-u, -c NAME): their names, and the converters a
// run needs for them, had once before any input is opened.
#pragma once

#include <optional>
#include <string_view>

#include "text/jis_text.h"
#include "text/utf8_text.h"

namespace tavrel {

enum class text_charset {
    shift_jis,  // the engine's own text: measured as it stands
    utf_8,      // measured through its CP932 form
    euc_jp,     // measured through its CP932 form
    iso2022_jp, // stateful; measured through its CP932 form
    detect,     // told for each input from its first bytes (the name "auto")
};

// The charset a name on the command line stands for, in any case:
// shift_jis (sjis, cp932, windows-31j), utf-8 (utf8), euc-jp (eucjp, ujis),
// iso-2022-jp (jis) and auto; none for any other name.
std::optional<text_charset> charset_named(std::string_view name);

// The canonical name of a charset, as the option takes it.
std::string_view charset_name(text_charset c) noexcept;

// The converters of one run; each is opened only when the charset needs it.
struct charset_converters {
    cp932_measure utf8; // UTF-8 text
    jis_forms jis;      // EUC-JP and ISO-2022-JP text
    bool utf8_open = false;
    bool jis_open = false;
};

enum class converters_result {
    done,
    no_cp932,  // the C library cannot convert to CP932
    no_euc_jp, // nor from EUC-JP
};

// Opens what text of charset `c` needs (for `detect`, everything).
converters_result converters_open(charset_converters &converters, text_charset c);

} // namespace tavrel
