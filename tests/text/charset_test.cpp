// The names of the charsets, as -c takes them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text/charset.h"

namespace tavrel {
namespace {

// Checks the charset names in both directions: charset_named from text to a charset, and
// charset_name back to text. A table pairs accepted spellings, in mixed case, and near misses with
// the expected result, and a round trip then feeds each canonical name to the lookup.
TEST(charset_names, EveryNameAndAliasInAnyCase) {
    struct name_case {
        const char *name;
        // Empty means that the text names no charset; detect is a value of its own, so "auto" is a
        // successful lookup.
        std::optional<text_charset> charset;
    };
    // The near misses differ by one separator, a suffix or a trailing blank, so the lookup must
    // match whole names without trimming. The last one ends in the UTF-8 bytes of the ideographic
    // space U+3000.
    const std::vector<name_case> cases = {
        {"shift_jis", text_charset::shift_jis},
        {"Shift_JIS", text_charset::shift_jis},
        {"sjis", text_charset::shift_jis},
        {"CP932", text_charset::shift_jis},
        {"windows-31j", text_charset::shift_jis},
        {"Windows-31J", text_charset::shift_jis},
        {"utf-8", text_charset::utf_8},
        {"UTF-8", text_charset::utf_8},
        {"utf8", text_charset::utf_8},
        {"euc-jp", text_charset::euc_jp},
        {"EUC-JP", text_charset::euc_jp},
        {"eucjp", text_charset::euc_jp},
        {"eucJP", text_charset::euc_jp},
        {"ujis", text_charset::euc_jp},
        {"iso-2022-jp", text_charset::iso2022_jp},
        {"ISO-2022-JP", text_charset::iso2022_jp},
        {"jis", text_charset::iso2022_jp},
        {"JIS", text_charset::iso2022_jp},
        {"auto", text_charset::detect},
        {"AUTO", text_charset::detect},
        // Near misses are no names.
        {"", std::nullopt},
        {"shift-jis", std::nullopt},
        {"utf_8", std::nullopt},
        {"euc", std::nullopt},
        {"euc-jp ", std::nullopt},
        {"iso-2022-jp-2", std::nullopt},
        {"utf-16", std::nullopt},
        {"autodetect", std::nullopt},
        {"jis\xE3\x80\x80", std::nullopt},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(charset_named(c.name), c.charset);
    }
}

TEST(charset_names, TheCanonicalNameOfEachNamesIt) {
    for (const text_charset c : {text_charset::shift_jis, text_charset::utf_8, text_charset::euc_jp,
                                 text_charset::iso2022_jp, text_charset::detect}) {
        const std::string name(charset_name(c));
        EXPECT_EQ(charset_named(name), c) << name;
    }
    // The round trip would also pass with "AUTO", so the exact spelling is pinned here.
    EXPECT_EQ(charset_name(text_charset::detect), "auto");
}

} // namespace
} // namespace tavrel
