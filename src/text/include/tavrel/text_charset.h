// The charsets of the text, and their names: what the program's -u and
// -c NAME choose and what a filter (<tavrel/filter.h>) is opened with.
// Installed beside filter.h as <tavrel/text_charset.h>.
#pragma once

#include <optional>
#include <string_view>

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
std::optional<text_charset> charset_named(std::string_view name) noexcept;

// The canonical name of a charset, as the option takes it.
std::string_view charset_name(text_charset c) noexcept;

} // namespace tavrel
