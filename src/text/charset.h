// The charsets of the text (-u, -c NAME): their names (text_charset.h), and
// the converters a run needs for them, had once before any input is opened.
#pragma once

#include <string_view>

#include "text/jis_text.h"
#include "tavrel/text_charset.h"
#include "text/utf8_text.h"

namespace tavrel {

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
