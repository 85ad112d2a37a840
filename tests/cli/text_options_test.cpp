// The text options end to end: -u (UTF-8 text measured through its CP932
// form), -l (LF line ends) and -j (joins without a mark), their forms on the
// command line, every output placement, and the defining property of -u:
// on text whose characters all have CP932 forms, `tavrel -u` gives the
// Shift-JIS result converted back to UTF-8.
#include <fstream>
#include <random>
#include <sstream>

#include "program_harness.h"

namespace tavrel::test {
namespace {

const std::string crlf = "\r\n";
const std::string bom = "\xEF\xBB\xBF";
const std::string u_mark = "\xE2\x80\x90"; // U+2010
const std::string s_mark = "\x81\x5D";

std::string joined(const std::vector<std::string> &lines, const std::string &end = "\n") {
    std::string text;
    for (const std::string &line : lines)
        text += line + end;
    return text;
}

std::string read_example(const std::string &name) {
    std::ifstream in(std::string(TAVREL_EXAMPLES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Two paragraphs, each of two lines whose line end the engine joins.
const std::vector<std::string> paragraphs = {
    "　会議の日程について連絡します。来週の火曜日の午後に会議室で打ち合わせを行う予",
    "定です。資料は前日までに配ります。",
    "　当日は駅の改札前に集合してください。時間に遅れる場合は事前に連絡をお願いしま",
    "す。",
};

// What the program makes of `paragraphs` with the given options.
std::string paragraphs_result(bool utf8, bool lf, bool plain) {
    const std::string newline = lf ? "\n" : crlf;
    const std::string mark = plain ? "" : utf8 ? u_mark : s_mark;
    auto text = [utf8](std::size_t k) { return utf8 ? paragraphs[k] : sjis(paragraphs[k]); };
    return text(0) + mark + text(1) + newline + text(2) + mark + text(3) + newline;
}

class text_options_test : public program_test {
  protected:
    run_result filter(const std::vector<std::string> &options, const std::string &input) {
        std::vector<std::string> args = options;
        args.push_back("-");
        return run(args, run_setup{}.with_input(input));
    }

    void expect_filter(const std::vector<std::string> &options, const std::string &input,
                       const std::string &expected) {
        const run_result r = filter(options, input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "");
        expect_bytes("output", expected, r.output);
    }

    // The defining property, with and without -l and -j.
    void expect_as_shift_jis(const std::string &utf8) {
        const std::string shift_jis = sjis(utf8);
        ASSERT_EQ(utf8_of(shift_jis), utf8) << "the fixture has characters without a CP932 form";
        for (const auto &options :
             std::vector<std::vector<std::string>>{{}, {"-l"}, {"-j"}, {"-l", "-j"}}) {
            SCOPED_TRACE(testing::PrintToString(options));
            const run_result s = filter(options, shift_jis);
            std::vector<std::string> with_u = options;
            with_u.push_back("-u");
            const run_result u = filter(with_u, utf8);
            EXPECT_EQ(s.status, 0);
            EXPECT_EQ(u.status, 0);
            EXPECT_EQ(u.error, "");
            expect_bytes("output", utf8_of(s.output), u.output);
        }
    }
};

// Like -r, the letters are taken in either case, after '-' or as a
// two-byte '/' word, and the rest of the word is ignored.
TEST_F(text_options_test, OptionWordForms) {
    const std::string utf8 = joined(paragraphs);
    const std::string shift_jis = sjis(utf8);
    struct form_case {
        std::vector<std::string> options;
        bool utf8, lf, plain;
    };
    const std::vector<form_case> cases = {
        {{}, false, false, false},
        {{"-u"}, true, false, false},
        {{"-U"}, true, false, false},
        {{"/u"}, true, false, false},
        {{"/U"}, true, false, false},
        {{"-utf8"}, true, false, false},
        {{"-l"}, false, true, false},
        {{"-L"}, false, true, false},
        {{"/l"}, false, true, false},
        {{"-lf"}, false, true, false},
        {{"-j"}, false, false, true},
        {{"/J"}, false, false, true},
        {{"-join"}, false, false, true},
        {{"-ulj"}, true, false, false}, // one option letter a word
        {{"-u", "-l", "-j"}, true, true, true},
        {{"/j", "-U", "/L"}, true, true, true},
    };
    for (const form_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        expect_filter(c.options, c.utf8 ? utf8 : shift_jis,
                      paragraphs_result(c.utf8, c.lf, c.plain));
    }
    // A longer word beginning with '/' is a file name.
    const run_result r = run({"/ux"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error, "/ux: No such file or directory\n");
    // Options act wherever they stand, also after the file.
    write_file("in.txt", utf8);
    const run_result after = run({"in.txt", "-u", "-l"});
    EXPECT_EQ(after.status, 0);
    expect_bytes("output", paragraphs_result(true, true, false), after.output);
}

TEST_F(text_options_test, EveryOptionInEveryPlacement) {
    const std::string utf8 = joined(paragraphs);
    const std::vector<std::vector<std::string>> option_sets = {
        {"-u"}, {"-l"}, {"-j"}, {"-u", "-l", "-j"}};
    const std::vector<std::vector<std::string>> placements = {
        {}, {"-o", "out.txt"}, {"-o", "outdir"}, {"-r"}};
    for (const auto &options : option_sets) {
        const bool u = options.size() == 3 || options[0] == "-u";
        const bool l = options.size() == 3 || options[0] == "-l";
        const bool j = options.size() == 3 || options[0] == "-j";
        // A byte order mark in UTF-8 text, which only -u knows.
        const std::string input = u ? bom + utf8 : sjis(utf8);
        const std::string expected = (u ? bom : "") + paragraphs_result(u, l, j);
        for (const auto &placement : placements) {
            SCOPED_TRACE(testing::PrintToString(options) + " " + testing::PrintToString(placement));
            reset_work();
            make_dir("outdir");
            write_file("in.txt", input);
            std::vector<std::string> args = placement;
            args.insert(args.end(), options.begin(), options.end());
            args.push_back("in.txt");
            const run_result r = run(args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.error, "");
            std::string written = r.output;
            if (placement.empty()) {
                // standard output
            } else if (placement[0] == "-r") {
                written = read_file("in.txt");
                expect_bytes("backup", input, read_file("in.bak"));
            } else {
                expect_bytes("output", "", r.output);
                written = read_file(placement[1] == "outdir" ? "outdir/in.txt" : "out.txt");
            }
            expect_bytes("result", expected, written);
        }
    }
}

TEST_F(text_options_test, Utf8InputAndOutputText) {
    struct text_case {
        const char *label;
        std::string input;
        std::string output;
    };
    const std::vector<text_case> cases = {
        {"empty input", "", ""},
        {"one line without a line feed", "一行", "一行\r\n"},
        {"trailing blanks, U+3000 among them", "文字 \t\xE3\x80\x80\n\n", "文字\r\n\r\n"},
        {"a line of blanks only", "一\n\xE3\x80\x80 \t\n二\n", "一\r\n\r\n二\r\n"},
        {"indentation after a kept line end", "一\n\n\xE3\x80\x80 二\n",
         "一\r\n\r\n\xE3\x80\x80 二\r\n"},
        {"CR LF line ends and lone CRs", "一\r\n\r\n二\r三\r\n", "一\r\n\r\n二三\r\n"},
        {"Ctrl-Z ends the input", "一\n\n二\x1A三\n", "一\r\n\r\n二\r\n"},
        {"NUL bytes are ordinary", std::string("一\0二\n", 8), std::string("一\0二\r\n", 9)},
        {"invalid bytes are written as they are", "\xFF\xFE\xE3\x81 \n", "\xFF\xFE\xE3\x81\r\n"},
        {"characters without a CP932 form are kept", "😀𠮷한é \n", "😀𠮷한é\r\n"},
        {"a byte order mark is written first", bom + "一\n", bom + "一\r\n"},
        {"a byte order mark alone", bom, bom},
        {"a byte order mark and an empty line", bom + "\n", bom + "\r\n"},
        // Not measured: the blanks after it are the line's indentation.
        {"a byte order mark before indentation", bom + "\xE3\x80\x80一 \n",
         bom + "\xE3\x80\x80一\r\n"},
        {"U+FEFF later on is text", "一\n\n" + bom + "二\n", "一\r\n\r\n" + bom + "二\r\n"},
        {"a cut byte order mark is text", "\xEF\xBB\n", "\xEF\xBB\r\n"},
    };
    for (const text_case &c : cases) {
        SCOPED_TRACE(c.label);
        expect_filter({"-u"}, c.input, c.output);
    }
    // In Shift-JIS text those three bytes are two characters like any other.
    expect_filter({}, bom + "abc\n", bom + "abc\r\n");
}

TEST_F(text_options_test, LfLineEnds) {
    expect_filter({"-l"}, "a\r\n\r\nb\r\n", "a\n\nb\n");
    expect_filter({"-l", "-u"}, bom + "一\r\n\r\n二", bom + "一\n\n二\n");
}

// A line that is the first of a paragraph, a line B and the line after
// it: with B's last four characters two columns wide the engine joins all
// three; one column wide, B ends short and its line end stays.
const std::string first_line =
    "今日は朝から雨が降っていたので駅まで歩くのをやめてバスに乗ることにした。バス停";
const std::string b_start = "今日は朝から雨が降っていたので駅まで歩くのをやめてバスに乗ること";
const std::string last_line = "には誰もいなくて、時刻表を見ると次の便まで十分ほどあった。もう少し";

std::string width_fixture(const std::string &tail) {
    return joined({first_line, b_start + tail, last_line, last_line});
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(text_options_test, CharactersWithoutAFormAreMeasuredByTheirWidth) {
    const std::string wide = "亜亜亜亜";
    const std::string narrow = "ｱｱｱｱ";
    const run_result wide_run = filter({"-u"}, width_fixture(wide));
    const run_result narrow_run = filter({"-u"}, width_fixture(narrow));
    // The fixture tells the widths apart.
    ASSERT_NE(replace_all(wide_run.output, wide, narrow), narrow_run.output);
    struct width_case {
        const char *label;
        std::string tail;
        const std::string &like;
        const run_result &like_run;
    };
    const std::vector<width_case> cases = {
        {"an emoji", "😀😀😀😀", wide, wide_run},
        {"different emoji", "😀😁😂😃", wide, wide_run},
        {"a kanji outside CP932", "𠮷𠮷𠮷𠮷", wide, wide_run},
        {"Hangul", "한국어요", wide, wide_run},
        {"Latin letters with accents", "éàüç", narrow, narrow_run},
    };
    for (const width_case &c : cases) {
        SCOPED_TRACE(c.label);
        const run_result r = filter({"-u"}, width_fixture(c.tail));
        EXPECT_EQ(r.status, 0);
        expect_bytes("output", replace_all(c.like_run.output, c.like, c.tail), r.output);
    }
}

TEST_F(text_options_test, InvalidUtf8KeepsTheLineEndsAroundIt) {
    const std::string line_b = b_start + "亜亜亜亜";
    const std::string flowing = joined({first_line, line_b, last_line, last_line});
    expect_filter({"-u"}, flowing,
                  first_line + u_mark + line_b + u_mark + last_line + u_mark + last_line + crlf);
    for (const std::string bad : {"\xFF", "\x80", "\xE3\x81", "\xC0\xAF", "\xED\xA0\x80",
                                  "\xF4\x90\x80\x80", "\xF0\x9F\x98"}) {
        SCOPED_TRACE(hex_dump(bad));
        const std::string broken = line_b.substr(0, 30) + bad + line_b.substr(30);
        expect_filter({"-u"}, joined({first_line, broken, last_line, last_line}),
                      first_line + crlf + broken + crlf + last_line + u_mark + last_line + crlf);
    }
}

// Half-width katakana are one byte in CP932: lines of them are one-byte text
// lines, which stand alone, though each character is three bytes of UTF-8.
TEST_F(text_options_test, HalfWidthKatakanaIsOneByteText) {
    const std::vector<std::string> lines = {"ｺﾝﾆﾁﾊ､ｾｶｲ｡ｹﾞﾝｷﾃﾞｽｶ", "ﾜﾀｼﾊｹﾞﾝｷﾃﾞｽ｡ｱﾅﾀﾊ",
                                            "ﾄﾞｳﾃﾞｽｶ｡ｻﾖｳﾅﾗ"};
    expect_filter({"-u"}, joined(lines), joined(lines, crlf));
    expect_as_shift_jis(joined(lines));
}

// -j: a joined line end is nothing, or one space between printable ASCII
// characters; the leading blanks of the next line are dropped either way.
TEST_F(text_options_test, JoinsWithoutAMark) {
    const std::string before =
        "　今日は朝から雨が降っていたので、駅まで歩くのをやめてバスに乗ることにした。";
    const std::string after = "と書いてあったので、時刻表を見ると次の便まで十分ほどあった。";
    struct join_case {
        const char *label;
        std::string end_of_first; // the first line ends with this
        std::string next;         // the second line begins with this
        std::string between;      // written at the joined line end
    };
    const std::vector<join_case> cases = {
        {"ASCII words", "Tavrel", "joins lines ", " "},
        {"ASCII punctuation", "(see", "p.2)", " "},
        {"after leading blanks", "Tavrel", "\xE3\x80\x80 joins", " "},
        {"Japanese on both sides", "バス停", "には", ""},
        {"ASCII before Japanese", "Tavrel", "には", ""},
        {"Japanese before ASCII", "バス停", "Tavrel", ""},
        {"full-width letters", "ＡＢ", "ＣＤ", ""},
        {"half-width katakana", "ｶﾅ", "ｶﾅ", ""},
    };
    for (const join_case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string first = before + c.end_of_first;
        // The second line as written after the join: without its leading blanks.
        std::string second_text = c.next + after;
        while (second_text.rfind(" ", 0) == 0 || second_text.rfind("\xE3\x80\x80", 0) == 0)
            second_text.erase(0, second_text[0] == ' ' ? 1 : 3);
        const std::string second = c.next + after;
        const std::string input = joined({first, second});
        // Without -j the line end is joined with the mark.
        expect_filter({"-u"}, input, first + u_mark + second_text + crlf);
        expect_filter({"-u", "-j"}, input, first + c.between + second_text + crlf);
        // In Shift-JIS alike.
        expect_filter({"-j"}, sjis(input), sjis(first + c.between + second_text) + crlf);
    }
    // The second byte of a two-byte character is never an ASCII character:
    // ア is 0x83 0x41, the second byte that of 'A'.
    const std::string katakana_a = before + "ア";
    expect_filter({"-j"}, sjis(joined({katakana_a, "Tavrel" + after})),
                  sjis(katakana_a + "Tavrel" + after) + crlf);
}

TEST_F(text_options_test, Utf8ResultIsTheShiftJisResultOnTheSamples) {
    {
        SCOPED_TRACE("examples/sample.sjis");
        expect_as_shift_jis(utf8_of(read_example("sample.sjis")));
    }
    {
        SCOPED_TRACE("examples/sample-utf8.txt");
        expect_as_shift_jis(read_example("sample-utf8.txt"));
    }
    {
        SCOPED_TRACE("paragraphs");
        expect_as_shift_jis(joined(paragraphs, "\r\n"));
    }
}

// Lines too long for the engine's measures are decided by the length of
// their CP932 form: 16383 kanji are 32766 bytes and measured, 16384 are
// 32768 bytes and not; in UTF-8 both are far longer.
TEST_F(text_options_test, Utf8ResultIsTheShiftJisResultOnLongLines) {
    std::string measured;
    for (int k = 0; k < 16383; ++k)
        measured += "字";
    const std::string too_long = measured + "字";
    // Far too long: more than four UTF-8 bytes for each byte the engine measures.
    const std::string far_too_long = too_long + too_long + too_long;
    expect_as_shift_jis(
        joined({"短い行です。", measured + " ", "続きの行", too_long + "\xE3\x80\x80", "続きの行",
                "　" + measured, "続きの行", far_too_long + " ", "ここで終わり。"}));
}

// Random text from characters that have CP932 forms and come back from them
// unchanged: kana, kanji, one-byte and full-width punctuation, brackets,
// marks, digits, half-width katakana, blanks; lines of every shape the
// analyses look at.
std::string generated_text(unsigned seed, int lines) {
    static const std::vector<std::string> alphabet = [] {
        const std::string letters =
            "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろ"
            "わをん"
            "がぎぐげござじずぜぞだでどばびぶべぼぱぴぷぺぽっゃゅょ"
            "アイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロ"
            "ワヲンー"
            "日本語文章時間会議駅雨電話今明後前午週月火水木金土曜事務所営業変更点引用社内周知窓口気"
            "軽連絡"
            "、。，．・：；？！「」『』（）【】〔〕＜＞《》…‥＝＃＊※■□●○◎◇◆△▲▽▼★☆♪"
            "０１２３４５６７８９ＡＢＣａｂｃ①②③ⅠⅡⅢαβγабв─│┌┐└┘├┤"
            "ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾞﾟｰ｡｢｣､･";
        std::vector<std::string> chars;
        for (std::size_t at = 0; at < letters.size();) {
            const auto lead = static_cast<unsigned char>(letters[at]);
            const std::size_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            chars.push_back(letters.substr(at, size));
            at += size;
        }
        for (char c = '!'; c <= '~'; ++c)
            chars.emplace_back(1, c);
        return chars;
    }();
    static const std::vector<std::string> prefixes = {"",   "",   "",   "",   "",    "　",
                                                      "  ", "\t", "> ", "＞", "1. ", "(2) ",
                                                      "・", "■",  "【", "「", "- "};
    static const std::vector<std::string> blanks = {"", "", "", " ", "\t", "　", " 　\t"};
    std::mt19937 random(seed);
    auto pick = [&random](std::size_t n) {
        return static_cast<std::size_t>(
            std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
    };
    std::string text;
    for (int k = 0; k < lines; ++k) {
        if (pick(8) == 0) {
            text += blanks[pick(blanks.size())] + "\n";
            continue;
        }
        std::string line = prefixes[pick(prefixes.size())];
        // Most lines near one width, as wrapped text is; some short ones.
        const std::size_t length = pick(4) == 0 ? pick(20) : 30 + pick(10);
        for (std::size_t c = 0; c < length; ++c)
            line += pick(6) == 0 ? " " : alphabet[pick(alphabet.size())];
        text += line + blanks[pick(blanks.size())] + (pick(3) == 0 ? "\r\n" : "\n");
    }
    return text;
}

TEST_F(text_options_test, Utf8ResultIsTheShiftJisResultOnGeneratedText) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        expect_as_shift_jis(generated_text(seed, 2000));
    }
}

} // namespace
} // namespace tavrel::test
