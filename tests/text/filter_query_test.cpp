// What a filter's caller may ask beside its output: auto_charset tells the
// charset when, and as, a filter opened with `detect` tells it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "file_support.h"
#include "tavrel/filter.h"
#include "text_support.h"

namespace tavrel::test {
namespace {

using cs = text_charset;

// Checks auto_charset first by itself, on heads of an input with a flag for whether the input ends
// there, and then against the filter. The second test asks it about whole inputs and joins each
// one twice, with detect and with the charset it told, expecting equal output. Charsets are
// compared as text through name_of, so a failure shows their names, and "none" where there is no
// answer yet.
std::string name_of(std::optional<cs> c) {
    return c ? std::string(charset_name(*c)) : "none";
}

const std::string prose = "今日は雨が降っていたので、バスに乗ることにした。\n";
// What `detect` looks at: the first 64 KiB, or the 64 KiB after the first
// byte that tells the charsets apart.
const std::string ascii_head(64 * 1024, 'a');

TEST(auto_charset, TellsOnceTheFilterCan) {
    struct query_case {
        const char *label;
        std::string head;
        // True when no byte follows the head; a head that stops inside a character is then broken
        // text, not text still to be continued.
        bool complete;
        // Empty while more bytes are needed before the charset can be told.
        std::optional<cs> charset;
    };
    const std::string wide = "日本語";
    // The cut cases turn on sizes: 65536 - 4 letters and the 9 bytes of `wide` leave 4 bytes
    // inside the first 64 KiB, one whole character and the first byte of the next. That still
    // tells UTF-8, even for a complete input, as the window made the cut. The 7 bytes of
    // wide.substr(0, 7) also end after a first byte, but there the input itself ends, so the
    // answer is Shift-JIS.
    const std::vector<query_case> cases = {
        {"nothing yet", "", false, std::nullopt},
        {"an empty input", "", true, cs::shift_jis},
        {"a short head", "abc\n", false, std::nullopt},
        {"a short head of EUC-JP", euc_of(prose), false, std::nullopt},
        {"a whole input of EUC-JP", euc_of(prose), true, cs::euc_jp},
        {"a Ctrl-Z tells", "abc\x1A" + prose, false, cs::shift_jis},
        {"EUC-JP before a Ctrl-Z", euc_of(prose) + "\x1A", false, cs::euc_jp},
        {"64 KiB of ASCII tell nothing", ascii_head, false, std::nullopt},
        {"nor does an escape to ASCII", ascii_head + "\x1B(B", false, std::nullopt},
        {"the first byte that tells, after 64 KiB of ASCII", ascii_head + prose, false,
         std::nullopt},
        {"the first byte that tells, and the end", ascii_head + prose, true, cs::utf_8},
        {"64 KiB of ASCII and the end", ascii_head, true, cs::shift_jis},
        {"8 MiB of ASCII: the guess", std::string(8 * 1024 * 1024, 'a') + prose, false,
         cs::shift_jis},
        {"what follows the 64 KiB after the first byte that tells is not looked at",
         ascii_head + euc_of(prose) + ascii_head + prose, true, cs::euc_jp},
        {"UTF-8 cut at 64 KiB, more to come", ascii_head.substr(4) + wide, false, cs::utf_8},
        {"UTF-8 cut at 64 KiB of a longer input", ascii_head.substr(4) + wide, true, cs::utf_8},
        {"UTF-8 cut at the end of the input", wide.substr(0, 7), true, cs::shift_jis},
    };
    for (const query_case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(name_of(auto_charset(c.head, c.complete)), name_of(c.charset));
    }
}

// A whole input through a filter opened with `detect` and through one opened
// with the charset auto_charset names: the same output.
TEST(auto_charset, NamesWhatTheFilterReads) {
    std::vector<std::string> inputs = {"",
                                       sjis(prose),
                                       prose,
                                       euc_of(prose),
                                       iso2022_of(prose),
                                       ascii_head + prose,
                                       ascii_head.substr(4) + "日本語",
                                       "abc\x1A" + euc_of(prose)};
    for (const char *name :
         {"sample.sjis", "sample-utf8.txt", "sample-euc-jp.txt", "mail-iso-2022-jp.txt"})
        inputs.push_back(test_support::slurp(std::string(TAVREL_EXAMPLES) + "/" + name));
    for (const std::string &input : inputs) {
        SCOPED_TRACE(hex_dump(input.substr(0, 16)));
        // The input is given as complete, so an answer is due even for the empty one; the
        // assertion below must hold before `told` is dereferenced.
        const std::optional<cs> told = auto_charset(input, true);
        ASSERT_TRUE(told.has_value());
        std::string by_detect;
        std::string by_name;
        // Both calls use the same line end and join mark settings, so the charset is the one thing
        // that can make the outputs differ.
        ASSERT_EQ(join_text(input, {cs::detect, false, true}, by_detect), filter_status::ok);
        ASSERT_EQ(join_text(input, {*told, false, true}, by_name), filter_status::ok);
        EXPECT_EQ(by_detect, by_name) << name_of(told);
    }
}

} // namespace
} // namespace tavrel::test
