// EUC-JP and ISO-2022-JP text through the line pump with the real engine:
// the escapes, the modes across line ends and joins, the blanks, the marks
// and invalid text case by case; and the properties that tie the charsets
// together, on the bundled samples and on generated text: the output of a
// charset converted to UTF-8 is the output for the same text in UTF-8, and
// for EUC-JP the output for the same text in Shift-JIS converted.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/euc_text.h"
#include "text/iso2022_text.h"
#include "text_support.h"

namespace tavrel::test {
namespace {

using cs = text_charset;

const std::string esc_b = "\x1B$B";
const std::string esc_a = "\x1B(B";

// Four lines whose first line end is joined between "config" and "file",
// whose second stays, and whose third is joined before a line indented by
// an ideographic space.
const std::vector<std::string> fixture = {
    "　設定ファイルの場所は環境によって違いますが、多くの場合は次の名前の",
    "に書かれていて、起動するたびに読み込まれます。この動作は変えられませ",
    "  ん。そのため注意してください。以上、設定ファイルの説明でした。ここまでで",
    "おしまいです。",
};

// The two-byte codes of Japanese text in ISO-2022-JP, without escapes.
std::string jis(const std::string &utf8) {
    const std::string iso = iso2022_of(utf8);
    EXPECT_EQ(iso.substr(0, 3), esc_b);
    EXPECT_EQ(iso.substr(iso.size() - 3), esc_a);
    return iso.substr(3, iso.size() - 6);
}

struct pump_case {
    const char *label;
    cs charset;
    bool plain;
    std::string input;
    std::string output; // with LF line ends
};

void run_cases(const std::vector<pump_case> &cases) {
    for (const pump_case &c : cases) {
        SCOPED_TRACE(c.label);
        pump_options o;
        o.charset = c.charset;
        o.lf = true;
        o.plain = c.plain;
        expect_bytes("output", c.output, pump_output(c.input, o));
    }
}

TEST(charset_pump, Iso2022JpModesAcrossLineEndsAndJoins) {
    const std::string j0 = jis(fixture[0]);
    const std::string j1 = jis(fixture[1]);
    const std::string j2 = jis(fixture[2].substr(2));
    const std::string j3 = jis(fixture[3]);
    const std::string mark = iso2022_join_mark;
    const std::string space = jis("　");
    // Each line back in ASCII at its end, as mail is written.
    const std::string tidy = esc_b + j0 + esc_a + " config\n" + "file " + esc_b + j1 + esc_a +
                             "\n" + "  " + esc_b + j2 + esc_a + "\n" + esc_b + space + j3 + esc_a +
                             "\n";
    // Lines that leave JIS X 0208 on for the line after them.
    const std::string lazy = esc_b + j0 + esc_a + " config\n" + "file " + esc_b + j1 + "\n" +
                             esc_a + "  " + esc_b + j2 + "\n" + space + j3 + "\n";
    const std::vector<pump_case> cases = {
        {"tidy lines", cs::iso2022_jp, false, tidy,
         // The join mark needs JIS X 0208 and "file" ASCII again; the
         // escapes after the blanks dropped before "おしまい" are not needed.
         esc_b + j0 + esc_a + " config" + esc_b + mark + esc_a + "file " + esc_b + j1 + esc_a +
             "\n" + "  " + esc_b + j2 + mark + j3 + esc_a + "\n"},
        {"tidy lines joined without marks", cs::iso2022_jp, true, tidy,
         esc_b + j0 + esc_a + " config file " + esc_b + j1 + esc_a + "\n" + "  " + esc_b + j2 + j3 +
             esc_a + "\n"},
        {"lines that begin in the mode of the line before", cs::iso2022_jp, false, lazy,
         esc_b + j0 + esc_a + " config" + esc_b + mark + esc_a + "file " + esc_b + j1 + esc_a +
             "\n" + esc_a + "  " + esc_b + j2 + mark + j3 + esc_a + "\n"},
        {"a line in JIS X 0208 after a kept line end gets its escape", cs::iso2022_jp, false,
         esc_b + j3 + "\n\n" + j3 + "\n", esc_b + j3 + esc_a + "\n\n" + esc_b + j3 + esc_a + "\n"},
        {"an empty line keeps the mode for the next", cs::iso2022_jp, false,
         esc_b + j3 + "\n\n\n" + j3 + esc_a + "\n",
         esc_b + j3 + esc_a + "\n\n\n" + esc_b + j3 + esc_a + "\n"},
        {"trailing blanks and escapes are trimmed", cs::iso2022_jp, false,
         "a " + esc_b + space + space + esc_a + " \t\n", "a\n"},
        {"a line of blanks and escapes only", cs::iso2022_jp, false,
         esc_b + space + esc_a + "\n" + "b\n", "\nb\n"},
        {"the escape of what follows dropped blanks is written again", cs::iso2022_jp, false,
         "  " + esc_b + j2 + esc_a + "\n" + esc_b + space + esc_a + "Linux " + esc_b +
             jis("の話はおしまいです。") + esc_a + "\n",
         "  " + esc_b + j2 + mark + esc_a + "Linux " + esc_b + jis("の話はおしまいです。") + esc_a +
             "\n"},
        {"JIS C 6226-1978 is written back as it came", cs::iso2022_jp, false, "\x1B$@" + j3 + "\n",
         "\x1B$@" + j3 + esc_a + "\n"},
        {"one-byte katakana", cs::iso2022_jp, false, "\x1B(I1\n", "\x1B(I1" + esc_a + "\n"},
    };
    run_cases(cases);
}

TEST(charset_pump, EucJpBlanksAndMarks) {
    const std::string input = euc_of(fixture[0] + " config\nfile " + fixture[1] + "\n" +
                                     fixture[2] + "\n　" + fixture[3] + "　 \n");
    const std::string mark = euc_join_mark;
    const std::vector<pump_case> cases = {
        {"the join mark, and the ideographic space dropped after a join", cs::euc_jp, false, input,
         euc_of(fixture[0] + " config") + mark + euc_of("file " + fixture[1] + "\n" + fixture[2]) +
             mark + euc_of(fixture[3] + "\n")},
        {"joins without marks", cs::euc_jp, true, input,
         euc_of(fixture[0] + " config file " + fixture[1] + "\n" + fixture[2] + fixture[3] + "\n")},
        {"trailing ideographic spaces", cs::euc_jp, false, "a\xA1\xA1 \xA1\xA1\n", "a\n"},
        {"0xA1 0xA1 that ends a character is kept", cs::euc_jp, false, "\xB0\xA1\xA1\n",
         "\xB0\xA1\xA1\n"},
    };
    run_cases(cases);
}

// A line with invalid text keeps the line ends on both its sides, in every
// charset, and its bytes are written as they are.
TEST(charset_pump, InvalidTextKeepsTheLineEndsAroundIt) {
    const std::string joined_utf8 = fixture[0] + " config\nfile " + fixture[1] + "\n";
    struct invalid_case {
        const char *label;
        cs charset;
        std::string first, broken;
        std::string written; // the broken line as it is written
    };
    const std::string first_iso = esc_b + jis(fixture[0]) + esc_a + " config";
    const std::string broken_euc = euc_of("file ") + "\xFF" + euc_of(fixture[1]);
    const std::string cut_euc = euc_of("file " + fixture[1]) + "\x8F\xB0";
    const std::string eight_bit = "file\x80 " + esc_b + jis(fixture[1]);
    const std::string unread = "file \x1B$A" + jis(fixture[1]);
    const std::vector<invalid_case> cases = {
        {"EUC-JP", cs::euc_jp, euc_of(fixture[0] + " config"), broken_euc, broken_euc},
        {"EUC-JP cut short", cs::euc_jp, euc_of(fixture[0] + " config"), cut_euc, cut_euc},
        {"ISO-2022-JP with an eight-bit byte", cs::iso2022_jp, first_iso, eight_bit + esc_a,
         eight_bit + esc_a},
        // The escape it does not read leaves the line in ASCII.
        {"ISO-2022-JP with an escape it does not read", cs::iso2022_jp, first_iso, unread + esc_a,
         unread},
    };
    for (const invalid_case &c : cases) {
        SCOPED_TRACE(c.label);
        pump_options o;
        o.charset = c.charset;
        o.lf = true;
        const std::string third = c.charset == cs::euc_jp ? euc_of("三行目です。") : "abc";
        expect_bytes("output", c.first + "\n" + c.written + "\n" + third + "\n",
                     pump_output(c.first + "\n" + c.broken + "\n" + third + "\n", o));
    }
    // The same lines without the fault are joined.
    pump_options o;
    o.charset = cs::euc_jp;
    o.lf = true;
    EXPECT_NE(pump_output(euc_of(joined_utf8), o).find(euc_join_mark), std::string::npos);
}

// The mode of the output at every newline is ASCII, read by the reader's
// own escape rules; empty when so, else where it is not.
std::string iso2022_line_end_fault(const std::string &out) {
    iso2022_mode m = iso2022_mode::ascii;
    for (std::size_t at = 0; at < out.size(); ++at) {
        if (out[at] == '\n' && m != iso2022_mode::ascii)
            return "a line ends in another mode at byte " + std::to_string(at);
        const iso2022_escape_at e = find_escape(out.data(), out.size(), at);
        if (e.size != 0) {
            m = e.mode;
            at += e.size - 1;
        }
    }
    return m == iso2022_mode::ascii ? "" : "the output ends in another mode";
}

// The properties on one text given in UTF-8, with each of the options.
// ISO-2022-JP is left out (`with_iso` false) for text with characters it
// cannot hold, such as NEC row 13.
void expect_properties(const std::string &utf8, bool with_iso = true) {
    const std::string shift_jis = sjis(utf8);
    const std::string euc = euc_of(utf8);
    const std::string iso = with_iso ? iso2022_of(utf8) : "";
    for (const auto &[lf, plain] : {std::pair{false, false}, std::pair{true, false},
                                    std::pair{false, true}, std::pair{true, true}}) {
        SCOPED_TRACE(std::string(lf ? "-l " : "") + (plain ? "-j" : ""));
        pump_options o;
        o.lf = lf;
        o.plain = plain;
        o.charset = cs::utf_8;
        const std::string from_utf8 = pump_output(utf8, o);
        o.charset = cs::shift_jis;
        const std::string from_sjis = pump_output(shift_jis, o);
        o.charset = cs::euc_jp;
        const std::string from_euc = pump_output(euc, o);
        expect_bytes("EUC-JP in UTF-8", from_utf8, utf8_of_euc(from_euc));
        expect_bytes("EUC-JP against Shift-JIS", euc_of(utf8_of(from_sjis)), from_euc);
        if (!with_iso) continue;
        o.charset = cs::iso2022_jp;
        const std::string from_iso = pump_output(iso, o);
        expect_bytes("ISO-2022-JP in UTF-8", from_utf8, utf8_of_iso2022(from_iso));
        EXPECT_EQ(iso2022_line_end_fault(from_iso), "");
    }
}

TEST(charset_pump, PropertiesOnTheBundledSamples) {
    for (const std::string &utf8 :
         {read_project_file("examples/sample-utf8.txt"),
          utf8_of(read_project_file("examples/sample.sjis")),
          utf8_of_euc(read_project_file("examples/sample-euc-jp.txt")),
          utf8_of_iso2022(read_project_file("examples/mail-iso-2022-jp.txt"))}) {
        SCOPED_TRACE(utf8.substr(0, 40));
        expect_properties(utf8);
    }
}

TEST(charset_pump, PropertiesOnGeneratedText) {
    std::mt19937 rng(1403);
    int tested = 0;
    for (int k = 0; k < 60; ++k) {
        const std::string utf8 = generated_document(rng, 400 + rng() % 3000);
        try {
            (void)sjis(utf8);
            (void)iso2022_of(utf8);
            (void)euc_of(utf8);
        } catch (const std::runtime_error &) {
            continue; // a character one of the charsets lacks
        }
        ++tested;
        SCOPED_TRACE(k);
        expect_properties(utf8);
        if (HasFailure()) break;
    }
    EXPECT_GT(tested, 40);
}

// Lines of characters picked at random from much of CP932: kana of both
// widths, kanji, punctuation, brackets, full-width letters, Greek,
// Cyrillic, box drawing and (when `with_nec`) NEC row 13, the IBM
// extensions and the full-width hyphen-minus (which the converter writes
// in ISO-2022-JP as Chinese); with spaces, ideographic spaces, indentation, quotation marks
// and one-byte words among them, and lines short and long.
std::string random_text(std::mt19937 &rng, bool with_nec) {
    static const std::vector<std::string> common = utf8_characters(
        "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろ"
        "わをんぁぃゃゅょっアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホヴー"
        "日本語文章時間会議駅雨電話今明後前午週月火水木金土曜事務所営業変更点引用社内周知窓口"
        "、。，．・：；？！「」『』（）【】〔〕＜＞《》…‥＝＃＊※■□●○◎◇◆△▲▽▼★☆♪～"
        "０１２３４５６７８９ＡＢＣａｂｃαβγΩабвЖ─│┌┐└┘├┤"
        "ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾞﾟｰ｡｢｣､･");
    static const std::vector<std::string> nec = utf8_characters("①②③⑳ⅠⅡⅢ㍉㌔㈱№℡∵纊褜鍈銈－");
    auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::string text;
    const std::size_t lines = 5 + pick(40);
    for (std::size_t k = 0; k < lines; ++k) {
        std::string line;
        switch (pick(6)) {
        case 0:
            line = "　";
            break;
        case 1:
            line = "> ";
            break;
        case 2:
            line = "  ";
            break;
        default:
            break;
        }
        const std::size_t length = pick(5) == 0 ? pick(4) : 20 + pick(30);
        for (std::size_t c = 0; c < length; ++c) {
            const std::size_t what = pick(20);
            if (what == 0)
                line += " ";
            else if (what == 1)
                line += "　";
            else if (what == 2)
                line += "config";
            else if (what == 3 && with_nec)
                line += nec[pick(nec.size())];
            else
                line += common[pick(common.size())];
        }
        if (pick(6) == 0) line += pick(2) == 0 ? " \t" : "　";
        text += line + "\n";
    }
    return text;
}

TEST(charset_pump, PropertiesOnRandomText) {
    std::mt19937 rng(2022);
    for (int k = 0; k < 40; ++k) {
        SCOPED_TRACE(k);
        const bool with_nec = k % 2 == 1;
        expect_properties(random_text(rng, with_nec), !with_nec);
        if (HasFailure()) break;
    }
}

// auto tells each input on its own, and writes what the told charset writes.
TEST(charset_pump, AutoAsTheCharsetItTells) {
    const std::string utf8 = read_project_file("examples/sample-utf8.txt");
    for (const auto &[charset, text] :
         {std::pair{cs::utf_8, "\xEF\xBB\xBF" + utf8}, std::pair{cs::shift_jis, sjis(utf8)},
          std::pair{cs::euc_jp, euc_of(utf8)}, std::pair{cs::iso2022_jp, iso2022_of(utf8)}}) {
        SCOPED_TRACE(charset_name(charset));
        pump_options o;
        o.charset = charset;
        const std::string told = pump_output(text, o);
        o.charset = cs::detect;
        expect_bytes("output", told, pump_output(text, o));
    }
}

} // namespace
} // namespace tavrel::test

namespace tavrel::test {
namespace {

// The modes of ISO-2022-JP text are part of a pump's state, compared
// through the charset's record: a line left in JIS X 0208 makes the next
// one begin there, so a state that differs only in the modes is another.
TEST(charset_pump, TheModesOfIso2022JpTextArePartOfThePumpsState) {
    line_pump p;
    pump_text text;
    text.charset = cs::iso2022_jp;
    text.converters = &test_converters();
    ASSERT_EQ(pump_start(p, engine_operations, text), pump_result::done);
    text_writer out;
    writer_init(out, -1);
    const std::string left_in_x0208 = "\x1B$B$3$l$O";
    ASSERT_EQ(pump_line(p, out, left_in_x0208.data(), left_in_x0208.size()), pump_result::done);
    pump_state saved{};
    ASSERT_TRUE(pump_save_state(p, saved));
    pump_state other = saved;
    EXPECT_TRUE(pump_same_state(*p.charset, saved, other));
    other.carry.charset = charset_carry{}; // every mode ASCII
    EXPECT_FALSE(pump_same_state(*p.charset, saved, other));
    // Shift-JIS text carries nothing of its own.
    EXPECT_TRUE(pump_same_state(*charset_record_of(cs::shift_jis), saved, other));
}

// A text whose charset's converter is not among its converters is never
// read as another charset: the pump writes nothing and ends with
// `no_converter`, as it does for a charset still to be told. Auto tells the
// charset first: Shift-JIS text needs no converter.
TEST(charset_pump, ACharsetWithoutItsConverterIsAnError) {
    const std::string euc = euc_of(fixture[0] + "\n" + fixture[1] + "\n");
    charset_converters only_utf8;
    ASSERT_EQ(converters_open(only_utf8, cs::utf_8), converters_result::done);
    struct missing_case {
        cs charset;
        charset_converters *converters;
        const std::string &input;
        pump_result result;
    };
    const std::string shift_jis = fixture[0] + "\n";
    const missing_case cases[] = {
        {cs::euc_jp, nullptr, euc, pump_result::no_converter},
        {cs::iso2022_jp, &only_utf8, euc, pump_result::no_converter},
        {cs::utf_8, nullptr, euc, pump_result::no_converter},
        {cs::detect, &only_utf8, euc, pump_result::no_converter},
        {cs::detect, nullptr, sjis(shift_jis), pump_result::done},
    };
    for (const missing_case &c : cases) {
        SCOPED_TRACE(std::string(charset_name(c.charset)) +
                     (c.converters == nullptr ? ", no converters" : ", UTF-8's alone"));
        memory_input file(c.input);
        text_reader in;
        reader_init(in, file.fd());
        text_writer out;
        writer_init(out, -1, 16);
        pump_text text;
        text.charset = c.charset;
        text.converters = c.converters;
        ASSERT_EQ(pump_lines(in, out, engine_operations, text), c.result);
        if (c.result == pump_result::no_converter) {
            EXPECT_EQ(out.used, 0u);
        }
    }
}

} // namespace
} // namespace tavrel::test
