#include "text/charset.h"

#include <array>

namespace tavrel {

namespace {

struct named_charset {
    std::string_view name;
    text_charset charset;
};

// The first name of each charset is its canonical one.
constexpr std::array<named_charset, 12> charset_names = {{
    {"shift_jis", text_charset::shift_jis},
    {"sjis", text_charset::shift_jis},
    {"cp932", text_charset::shift_jis},
    {"windows-31j", text_charset::shift_jis},
    {"utf-8", text_charset::utf_8},
    {"utf8", text_charset::utf_8},
    {"euc-jp", text_charset::euc_jp},
    {"eucjp", text_charset::euc_jp},
    {"ujis", text_charset::euc_jp},
    {"iso-2022-jp", text_charset::iso2022_jp},
    {"jis", text_charset::iso2022_jp},
    {"auto", text_charset::detect},
}};

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        char c = a[k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[k]) return false;
    }
    return true;
}

} // namespace

std::optional<text_charset> charset_named(std::string_view name) noexcept {
    for (const named_charset &n : charset_names)
        if (same_letters(name, n.name)) return n.charset;
    return std::nullopt;
}

std::string_view charset_name(text_charset c) noexcept {
    for (const named_charset &n : charset_names)
        if (n.charset == c) return n.name;
    return {};
}

converters_result converters_open(charset_converters &converters, text_charset c) {
    const bool utf8 = c == text_charset::utf_8 || c == text_charset::detect;
    const bool jis =
        c == text_charset::euc_jp || c == text_charset::iso2022_jp || c == text_charset::detect;
    if (utf8 && !converters.utf8_open) {
        if (!measure_open(converters.utf8)) return converters_result::no_cp932;
        converters.utf8_open = true;
    }
    if (jis && !converters.jis_open) {
        switch (jis_forms_open(converters.jis)) {
        case jis_open_result::done:
            break;
        case jis_open_result::no_cp932:
            return converters_result::no_cp932;
        case jis_open_result::no_euc_jp:
            return converters_result::no_euc_jp;
        }
        converters.jis_open = true;
    }
    return converters_result::done;
}

} // namespace tavrel
