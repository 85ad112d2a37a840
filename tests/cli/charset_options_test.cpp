// The charset option end to end: -c NAME and -cNAME with every name, its
// messages, the later of -u and -c, every output placement, auto on several
// inputs of different charsets in one run, and a guess of auto that later
// bytes contradict.
#include "program_harness.h"
#include "text_conversion.h"

namespace tavrel::test {
namespace {

using test_support::convert;

// Two paragraphs, each of two lines whose line end the engine joins.
const std::string paragraphs =
    "　会議の日程について連絡します。来週の火曜日の午後に会議室で打ち合わせを行う予\n"
    "定です。資料は前日までに配ります。\n"
    "　当日は駅の改札前に集合してください。時間に遅れる場合は事前に連絡をお願いしま\n"
    "す。\n";

std::string euc(const std::string &utf8) {
    return convert("EUC-JP-MS", "UTF-8", utf8);
}
std::string iso(const std::string &utf8) {
    return convert("ISO-2022-JP-2", "UTF-8", utf8);
}

class charset_options_test : public program_test {
  protected:
    // What tavrel -u makes of the paragraphs, in a charset.
    std::string expected(const std::string &code) {
        const run_result u = run({"-u", "-"}, run_setup{}.with_input(paragraphs));
        EXPECT_EQ(u.status, 0);
        return code == "UTF-8" ? u.output : convert(code.c_str(), "UTF-8", u.output);
    }
};

TEST_F(charset_options_test, EveryNameInBothForms) {
    struct name_case {
        std::vector<std::string> options;
        std::string code; // the converter's name for the charset
    };
    const std::vector<name_case> cases = {
        {{"-c", "shift_jis"}, "CP932"},    {{"-csjis"}, "CP932"},
        {{"/c", "CP932"}, "CP932"},        {{"-C", "Windows-31J"}, "CP932"},
        {{"-c", "utf-8"}, "UTF-8"},        {{"-cUTF8"}, "UTF-8"},
        {{"-c", "euc-jp"}, "EUC-JP-MS"},   {{"-ceucjp"}, "EUC-JP-MS"},
        {{"/C", "ujis"}, "EUC-JP-MS"},     {{"-c", "iso-2022-jp"}, "ISO-2022-JP-2"},
        {{"-cJIS"}, "ISO-2022-JP-2"},      {{"-c", "auto"}, "EUC-JP-MS"},
        {{"-cauto"}, "ISO-2022-JP-2"},     {{"-u", "-c", "euc-jp"}, "EUC-JP-MS"},
        {{"-c", "euc-jp", "-u"}, "UTF-8"}, {{"-c", "jis", "-c", "sjis"}, "CP932"},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> args = c.options;
        args.push_back("-");
        const std::string input =
            c.code == "UTF-8" ? paragraphs : convert(c.code.c_str(), "UTF-8", paragraphs);
        const run_result r = run(args, run_setup{}.with_input(input));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "");
        expect_bytes("output", expected(c.code), r.output);
    }
}

// Both fail before any file is opened or created.
TEST_F(charset_options_test, MessagesForAMissingOrUnknownName) {
    write_file("in.txt", paragraphs);
    struct message_case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<message_case> cases = {
        {{"-c"}, "Syntax: -c charset | -ccharset\n"},
        {{"-o", "out.txt", "in.txt", "/C"}, "Syntax: -c charset | -ccharset\n"},
        {{"-c", "latin1", "-o", "out.txt", "in.txt"}, "tavrel: unknown charset 'latin1'\n"},
        {{"-r", "-cEUC", "in.txt"}, "tavrel: unknown charset 'EUC'\n"},
        {{"-c", "", "in.txt"}, "tavrel: unknown charset ''\n"},
        {{"-o", "outdir/", "-c", "-u", "in.txt"}, "tavrel: unknown charset '-u'\n"},
    };
    for (const message_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const file_map before = snapshot();
        const run_result r = run(c.args, run_setup{}.with_input(paragraphs));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.error, c.error);
        expect_bytes("output", "", r.output);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(charset_options_test, EveryPlacementAndAutoForEachInput) {
    for (const std::string &placement :
         {std::string("-o"), std::string("-r"), std::string("dir")}) {
        SCOPED_TRACE(placement);
        reset_work();
        make_dir("outdir");
        write_file("a.txt", euc(paragraphs));
        write_file("b.txt", iso(paragraphs));
        write_file("c.txt", convert("CP932", "UTF-8", paragraphs));
        std::vector<std::string> args = {"-c", "auto", "-l"};
        if (placement == "-o") args.insert(args.end(), {"-o", "out.txt"});
        if (placement == "dir") args.insert(args.end(), {"-o", "outdir"});
        if (placement == "-r") args.push_back("-r");
        args.insert(args.end(), {"a.txt", "b.txt", "c.txt"});
        const run_result r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "");
        const run_result u = run({"-u", "-l", "-"}, run_setup{}.with_input(paragraphs));
        const std::string a = euc(u.output);
        const std::string b = iso(u.output);
        const std::string c = convert("CP932", "UTF-8", u.output);
        if (placement == "-o") {
            expect_bytes("out.txt", a + b + c, read_file("out.txt"));
        } else {
            const std::string dir = placement == "dir" ? "outdir/" : "";
            expect_bytes("a", a, read_file(dir + "a.txt"));
            expect_bytes("b", b, read_file(dir + "b.txt"));
            expect_bytes("c", c, read_file(dir + "c.txt"));
        }
        if (placement == "-r") expect_bytes("backup", euc(paragraphs), read_file("a.bak"));
    }
}

// auto guesses Shift-JIS for an input whose first 8 MiB tell the charsets
// nothing; when the bytes after them tell another charset, the program says
// where, and the input fails as any input that cannot be read: its output
// file goes, the file to rewrite stays. The other inputs go on.
TEST_F(charset_options_test, AGuessThatLaterBytesContradictFailsTheInput) {
    std::string ascii;
    while (ascii.size() < 8 * 1024 * 1024)
        ascii += std::string(3000, 'a') + "\n\n";
    const std::string late = ascii + "x\n" + paragraphs;
    const std::string message = "tavrel: late.txt: not shift_jis after byte " +
                                std::to_string(ascii.size() + 2) + "; name the charset with -c\n";
    for (const char *threads : {"1", "4"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        const run_setup setup = run_setup{}.with_env("TAVREL_THREADS", threads);
        reset_work();
        make_dir("outdir");
        write_file("late.txt", late);
        write_file("c.txt", paragraphs);
        const file_map before = snapshot();
        const run_result named = run({"-c", "auto", "-l", "late.txt"}, setup);
        EXPECT_EQ(named.status, 1);
        EXPECT_EQ(named.error, message);
        const run_result piped = run({"-c", "auto", "-"}, run_setup(setup).with_input(late));
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(piped.error, "tavrel: stdin" + message.substr(message.find(':', 8)));
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"-c", "auto", "-o", "outdir", "late.txt"},
              std::vector<std::string>{"-c", "auto", "-r", "late.txt"}}) {
            SCOPED_TRACE(testing::PrintToString(args));
            const run_result r = run(args, setup);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.error, message);
            EXPECT_TRUE(snapshot() == before) << "files changed";
        }
        // With another input: that one is written, and the run goes on.
        const run_result both = run({"-c", "auto", "-o", "outdir", "late.txt", "c.txt"}, setup);
        EXPECT_EQ(both.error, message);
        const run_result u = run({"-u", "-"}, run_setup{}.with_input(paragraphs));
        expect_bytes("outdir/c.txt", u.output, read_file("outdir/c.txt"));
        EXPECT_EQ(snapshot().count("outdir/late.txt"), 0u);
    }
}

} // namespace
} // namespace tavrel::test
