// Re-wrapping end to end: the forms of -w and its messages; one rule a
// fixture, each at its width; CR LF; every charset against UTF-8; and every
// thread count on a large mix.
#include <cstdlib>

#include "program_harness.h"
#include "text_conversion.h"

namespace tavrel::test {
namespace {

using test_support::convert;

std::string lines(const std::vector<std::string> &all, const std::string &end = "\n") {
    std::string text;
    for (const std::string &line : all)
        text += line + end;
    return text;
}

// One paragraph of two lines whose line end the engine joins.
const std::string paragraph =
    "　会議の日程について連絡します。来週の火曜日の午後に会議室で打ち合わせを行う予\n"
    "定です。資料は前日までに配ります。\n";

class rewrap_run_test : public program_test {
  protected:
    run_result filter(const std::vector<std::string> &options, const std::string &input,
                      const run_setup &setup = {}) {
        std::vector<std::string> args = options;
        args.push_back("-");
        run_setup with_input = setup;
        return run(args, with_input.with_input(input));
    }
};

struct rule_case {
    const char *rule;
    int width;
    std::vector<std::string> input;  // UTF-8, hard-wrapped
    std::vector<std::string> output; // what tavrel -u -l -w WIDTH writes
};

const std::vector<rule_case> rule_cases = {
    {"a paragraph at 20 columns; the first line keeps its full-width indent",
     20,
     {"　会議の日程について連絡します。来週の火曜日の午後に会議室で打ち合わせを行う予",
      "定です。資料は前日までに配ります。"},
     {"　会議の日程について", "連絡します。来週の火", "曜日の午後に会議室で",
      "打ち合わせを行う予定", "です。資料は前日まで", "に配ります。"}},
    {"the same paragraph at 40 columns",
     40,
     {"　会議の日程について連絡します。来週の火曜日の午後に会議室で打ち合わせを行う予",
      "定です。資料は前日までに配ります。"},
     {"　会議の日程について連絡します。来週の火", "曜日の午後に会議室で打ち合わせを行う予定",
      "です。資料は前日までに配ります。"}},
    {"no line begins with 。: the character before it goes along",
     24,
     {"今日は朝から雨が降っていたので、駅まで歩くのをやめてバスに乗ることに",
      "した。バス停には誰もいなくて、時刻表を見ると次の便まで十分ほどあった。"},
     {"今日は朝から雨が降ってい", "たので、駅まで歩くのをや", "めてバスに乗ることにし",
      "た。バス停には誰もいなく", "て、時刻表を見ると次の便", "まで十分ほどあった。"}},
    {"no line begins with ー, a small kana, 、 or 」, and none ends with 「",
     18,
     {"新しいコンピューターを買ったので、ちょっとした設定を「総務課」の人に手伝っ",
      "てもらいました。ソフトウェアの更新もすぐに終わり、とても助かりました。"},
     {"新しいコンピュー", "ターを買ったので、", "ちょっとした設定を", "「総務課」の人に手",
      "伝ってもらいまし", "た。ソフトウェアの", "更新もすぐに終わ", "り、とても助かりま",
      "した。"}},
    {"a URL and an English word longer than the width stand whole on lines of their own",
     20,
     {"　詳しい手順は https://example.com/docs/a/very/long/path/index.html に書いてあ",
      "ります。設定の名前は supercalifragilisticexpialidocious です。"},
     {"　詳しい手順は", "https://example.com/docs/a/very/long/path/index.html",
      "に書いてあります。設", "定の名前は", "supercalifragilisticexpialidocious", "です。"}},
    {"printable ASCII on both sides of a joined line end: a space, as -j writes it",
     20,
     {"　UTF-8 の文章で行末を LF にするには、コマンドを tavrel -u",
      "-l notes.txt のように書きます。結果は標準出力に出ます。"},
     {"　UTF-8 の文章で行末", "を LF にするには、コ", "マンドを tavrel -u", "-l notes.txt のよう",
      "に書きます。結果は標", "準出力に出ます。"}},
    {"a numbered item keeps its hanging indent; the next item is kept as it is",
     24,
     {"1. 出席される方は、前の週の金曜日までに幹事の佐藤までメールでお知らせく",
      "   ださい。当日の参加も歓迎します。", "2. 資料は当日配ります。"},
     {"1. 出席される方は、前の", "   週の金曜日までに幹事", "   の佐藤までメールでお",
      "   知らせください。当日", "   の参加も歓迎します。", "2. 資料は当日配ります。"}},
    {"lines no join touched are written as without -w, however long",
     20,
     {"■この見出しは幅より長いのですがそのまま残ります　 ", "",
      "　会議の日程について連絡します。来週の火曜日の午後に会議室で打ち合わせを行う予",
      "定です。資料は前日までに配ります。", "> 引用された行も幅より長いけれどもそのまま残ります。"},
     {"■この見出しは幅より長いのですがそのまま残ります", "", "　会議の日程について",
      "連絡します。来週の火", "曜日の午後に会議室で", "打ち合わせを行う予定",
      "です。資料は前日まで", "に配ります。",
      "> 引用された行も幅より長いけれどもそのまま残ります。"}},
};

TEST_F(rewrap_run_test, OneRuleAFixture) {
    for (const rule_case &c : rule_cases) {
        SCOPED_TRACE(c.rule);
        const run_result r = filter({"-u", "-l", "-w", std::to_string(c.width)}, lines(c.input));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "");
        expect_bytes("output", lines(c.output), r.output);
    }
}

// Without -l every line ends in CR LF, the lines made by the folding too;
// CR LF in the input reads as LF. No join mark is written, -j or not.
TEST_F(rewrap_run_test, LineEndsFollowTheOptions) {
    for (const rule_case &c : rule_cases) {
        SCOPED_TRACE(c.rule);
        const std::string width = std::to_string(c.width);
        for (const std::string &input_end : {std::string("\n"), std::string("\r\n")}) {
            const std::string input = lines(c.input, input_end);
            expect_bytes("CR LF", lines(c.output, "\r\n"),
                         filter({"-u", "-w", width}, input).output);
            expect_bytes("-j", lines(c.output),
                         filter({"-u", "-l", "-j", "-w", width}, input).output);
            expect_bytes("Shift-JIS", sjis(lines(c.output, "\r\n")),
                         filter({"-w" + width}, sjis(input)).output);
        }
    }
}

// Shift-JIS, EUC-JP and ISO-2022-JP text is re-wrapped where its UTF-8 form
// is, with its own bytes; in ISO-2022-JP each line begins and ends in ASCII,
// also when the input's lines begin in another mode.
TEST_F(rewrap_run_test, EveryCharsetWritesTheTextOfTheUtf8Run) {
    struct charset_case {
        std::vector<std::string> options;
        std::string code;
    };
    const std::vector<charset_case> charsets = {
        {{"-c", "shift_jis"}, "CP932"},
        {{"-c", "euc-jp"}, "EUC-JP-MS"},
        {{"-c", "iso-2022-jp"}, "ISO-2022-JP-2"},
        {{"-c", "auto"}, "CP932"},
        {{"-c", "auto"}, "EUC-JP-MS"},
        {{"-c", "auto"}, "ISO-2022-JP-2"},
    };
    std::string all;
    for (const rule_case &c : rule_cases)
        all += lines(c.input) + "\n";
    for (const int width : {8, 20, 40}) {
        const std::vector<std::string> w = {"-l", "-w", std::to_string(width)};
        std::vector<std::string> u = w;
        u.push_back("-u");
        const std::string want = filter(u, all).output;
        for (const charset_case &c : charsets) {
            SCOPED_TRACE(testing::PrintToString(c.options) + " " + c.code + " at " +
                         std::to_string(width));
            std::vector<std::string> options = w;
            options.insert(options.end(), c.options.begin(), c.options.end());
            const run_result r = filter(options, convert(c.code.c_str(), "UTF-8", all));
            EXPECT_EQ(r.status, 0);
            expect_bytes("output", want, convert("UTF-8", c.code.c_str(), r.output));
        }
    }
    // ISO-2022-JP lines that begin in JIS X 0208 mode, left by the line before.
    const std::string first = convert("ISO-2022-JP-2", "UTF-8", rule_cases[0].input[0] + "\n");
    const std::string second = convert("ISO-2022-JP-2", "UTF-8", rule_cases[0].input[1] + "\n");
    ASSERT_EQ(first.substr(first.size() - 4), "\x1B(B\n");
    ASSERT_EQ(second.substr(0, 3), "\x1B$B");
    const std::string carried = first.substr(0, first.size() - 4) + "\n" + second.substr(3);
    const run_result r = filter({"-l", "-w", "20", "-c", "iso-2022-jp"}, carried);
    EXPECT_EQ(r.status, 0);
    expect_bytes("carried modes", convert("ISO-2022-JP-2", "UTF-8", lines(rule_cases[0].output)),
                 r.output);
}

// At every width, on text dense with the characters the Japanese rules
// keep from the start or the end of a line.
TEST_F(rewrap_run_test, NoWidthBreaksAgainstTheRules) {
    const std::string input = lines(rule_cases[3].input);
    const std::vector<std::string> no_start = {"。", "、", "」", "ー", "ュ", "ッ", "っ", "ょ",
                                               "ェ", "ぁ", "）", "，", "．", "・", "？", "！"};
    for (int width = 8; width <= 40; ++width) {
        SCOPED_TRACE(width);
        const run_result r = filter({"-u", "-l", "-w", std::to_string(width)}, input);
        ASSERT_EQ(r.status, 0);
        std::size_t from = 0;
        for (std::size_t at = r.output.find('\n'); at != std::string::npos;
             from = at + 1, at = r.output.find('\n', from)) {
            const std::string line = r.output.substr(from, at - from);
            for (const std::string &c : no_start)
                EXPECT_NE(line.rfind(c, 0), 0u) << "begins with " << c << ": " << line;
            for (const std::string &c : {std::string("「"), std::string("（")})
                EXPECT_FALSE(line.size() >= c.size() &&
                             line.compare(line.size() - c.size(), c.size(), c) == 0)
                    << "ends with " << c << ": " << line;
        }
    }
}

// Both fail before any file is opened or created, wherever -w stands.
TEST_F(rewrap_run_test, MessagesForAMissingOrInvalidWidth) {
    write_file("in.txt", paragraph);
    struct message_case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::string syntax = "Syntax: -w width | -wwidth\n";
    const std::vector<message_case> cases = {
        {{"-w"}, syntax},
        {{"/w"}, syntax},
        {{"-W"}, syntax},
        {{"-o", "out.txt", "in.txt", "-w"}, syntax},
        {{"-w", "7", "-o", "out.txt", "in.txt"}, "tavrel: invalid width '7'\n"},
        {{"-w0", "in.txt"}, "tavrel: invalid width '0'\n"},
        {{"-r", "-w32768", "in.txt"}, "tavrel: invalid width '32768'\n"},
        {{"-w", "99999999999999999999", "in.txt"},
         "tavrel: invalid width '99999999999999999999'\n"},
        {{"-w", "-40", "in.txt"}, "tavrel: invalid width '-40'\n"},
        {{"-w+40", "in.txt"}, "tavrel: invalid width '+40'\n"},
        {{"-w", "40x", "in.txt"}, "tavrel: invalid width '40x'\n"},
        {{"-w", " 40", "in.txt"}, "tavrel: invalid width ' 40'\n"},
        {{"-w", "", "in.txt"}, "tavrel: invalid width ''\n"},
        {{"-o", "outdir/", "-w", "-u", "in.txt"}, "tavrel: invalid width '-u'\n"},
        {{"-w", "40", "-wide", "in.txt"}, "tavrel: invalid width 'ide'\n"},
    };
    for (const message_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const file_map before = snapshot();
        const run_result r = run(c.args, run_setup{}.with_input(paragraph));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.error, c.error);
        expect_bytes("output", "", r.output);
        EXPECT_EQ(snapshot(), before);
    }
}

// Every form of a width runs, from the narrowest to the widest, and takes
// the word after it (whatever it looks like) as its value, not as a file.
TEST_F(rewrap_run_test, WidthForms) {
    write_file("in.txt", paragraph);
    const std::vector<std::vector<std::string>> cases = {
        {"-w", "8", "in.txt"},   {"-w8", "in.txt"},
        {"/w", "40", "in.txt"},  {"-W40", "in.txt"},
        {"-w", "040", "in.txt"}, {"-w32767", "in.txt"},
        {"in.txt", "-w", "72"},  {"-w", "20", "-w", "40", "in.txt"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const run_result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "");
        EXPECT_FALSE(r.output.empty());
    }
}

// Text of the kinds the benchmarks make, several MB of it mixed (made by
// bench/make_corpus.py), written alike by every thread count.
TEST_F(rewrap_run_test, EveryThreadCountWritesTheSameBytes) {
    const std::string corpus = path("mix.txt");
    const std::string command = "python3 '" + std::string(TAVREL_SOURCE_DIR) +
                                "/bench/make_corpus.py' 4000000 '" + corpus + "' mix 2>/dev/null";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "python3 cannot run make_corpus.py";
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"-w", "40"}, {"-l", "-w72"}, {"-c", "auto", "-w", "8"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> args = options;
        args.push_back("mix.txt");
        const run_result one = run(args, run_setup{}.with_env("TAVREL_THREADS", "1"));
        ASSERT_EQ(one.status, 0);
        ASSERT_GT(one.output.size(), 3000000u);
        for (const char *threads : {"4", "8"}) {
            const run_result many = run(args, run_setup{}.with_env("TAVREL_THREADS", threads));
            EXPECT_EQ(many.status, 0);
            EXPECT_TRUE(many.output == one.output) << threads << " threads";
        }
    }
}

} // namespace
} // namespace tavrel::test
