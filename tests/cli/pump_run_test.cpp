// The program's output text, end to end: trimming, separators, the input
// text rules (CR, LF, Ctrl-Z, NUL) and lines of any length.
#include "program_harness.h"
#include "reference_inputs.h"

namespace tavrel::test {
namespace {

class pump_run_test : public program_test {
  protected:
    void expect_filter(const std::string &input, const std::string &expected) {
        const run_result r = run({"-"}, run_setup{}.with_input(input));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "");
        expect_bytes("output", expected, r.output);
    }
};

const std::string crlf = "\r\n";
const std::string mark = "\x81\x5D";

struct text_case {
    const char *label;
    std::string input;
    std::string output;
};

TEST_F(pump_run_test, InputAndOutputText) {
    const std::vector<text_case> cases = {
        {"empty input", "", ""},
        {"one line without a line feed", "abc", "abc\r\n"},
        {"one line", "abc\n", "abc\r\n"},
        {"CR LF line ends", "one\r\n\r\ntwo\r\n", "one\r\n\r\ntwo\r\n"},
        {"lone CRs vanish", "a\rb\r\rc\n\r", "abc\r\n"},
        {"trailing blanks", "abc \t\x81\x40\n\nxyz  \n", "abc\r\n\r\nxyz\r\n"},
        {"a line of blanks only", "one\n \t\x81\x40 \ntwo\n", "one\r\n\r\ntwo\r\n"},
        {"leading blanks after a kept line end", "one\n\n\x81\x40 two\n",
         "one\r\n\r\n\x81\x40 two\r\n"},
        {"a last empty line", "abc\n\n", "abc\r\n\r\n"},
        {"several blank lines", "a\n\n\n\nb", "a\r\n\r\n\r\n\r\nb\r\n"},
        {"Ctrl-Z ends the input",
         "abc\n\nde\x1A"
         "fg\nhij\n",
         "abc\r\n\r\nde\r\n"},
        {"Ctrl-Z first",
         "\x1A"
         "abc\n",
         ""},
        {"Ctrl-Z after a line feed", "abc\n\x1A\n\nxyz\n", "abc\r\n"},
        // Lines of one-byte text of more than 6 characters stand alone.
        {"one-byte text lines", "This is an English line\nand here is another one\nand a third\n",
         "This is an English line\r\nand here is another one\r\nand a third\r\n"},
    };
    for (const text_case &c : cases) {
        SCOPED_TRACE(c.label);
        expect_filter(c.input, c.output);
    }
}

// A NUL byte is an ordinary byte: it ends neither the line nor its text.
TEST_F(pump_run_test, NulBytesDoNotEndALine) {
    expect_filter(std::string("a\0b\n\nc\0\0  \n", 11), std::string("a\0b\r\n\r\nc\0\0\r\n", 12));
}

// The two whole inputs whose verdict for every line end is known.
const std::vector<std::string>
    paragraph_lines(test_support::paragraphs_heading_list_quotation.begin(),
                    test_support::paragraphs_heading_list_quotation.end());

std::string lines_text(const std::vector<std::string> &lines, const char *end = "\n") {
    std::string text;
    for (const std::string &line : lines)
        text += sjis(line) + end;
    return text;
}

TEST_F(pump_run_test, ParagraphsListsAndQuotations) {
    const auto &l = paragraph_lines;
    std::string expected = sjis(l[0]) + mark + sjis(l[1]) + crlf + crlf;
    for (std::size_t k = 3; k < 8; ++k)
        expected += sjis(l[k]) + crlf;
    expected += sjis(l[8]) + mark + sjis(l[9]) + crlf;
    expect_filter(lines_text(l), expected);
    // CR LF line ends read alike.
    expect_filter(lines_text(l, "\r\n"), expected);
}

TEST_F(pump_run_test, IndentedParagraphs) {
    const std::vector<std::string> l = {
        "　会議の日程について連絡します。来週の火曜日の午後に会議室で打ち合わせを行う予",
        "定です。資料は前日までに配ります。",
        "　当日は駅の改札前に集合してください。時間に遅れる場合は事前に連絡をお願いしま",
        "す。",
    };
    expect_filter(lines_text(l),
                  sjis(l[0]) + mark + sjis(l[1]) + crlf + sjis(l[2]) + mark + sjis(l[3]) + crlf);
}

// A joined line end writes the join mark alone, the line before it without
// its trailing blanks.
TEST_F(pump_run_test, JoinedLineEndsCarryNoLineEnd) {
    const std::string first = sjis(paragraph_lines[8]);
    const std::string second = sjis(paragraph_lines[9]);
    expect_filter(first + " \x81\x40\t\r\n" + second + "\x81\x40\n", first + mark + second + crlf);
}

// Lines longer than the engine measures are read whole and written whole,
// less their trailing blanks; the line ends on both their sides stay.
TEST_F(pump_run_test, LongLinesAreNeverSplit) {
    const std::string one_byte(40000, 'a');
    std::string two_byte;
    for (int k = 0; k < 20000; ++k)
        two_byte += "\x82\xA0";
    const std::string short_line = sjis("短い行です。");
    const std::vector<text_case> cases = {
        {"one-byte text", "x\n" + one_byte + "  \t\ny\n", "x\r\n" + one_byte + "\r\ny\r\n"},
        {"two-byte text between short lines",
         short_line + "\n" + two_byte + "\x81\x40\x81\x40 \r\n" + short_line + "\n",
         short_line + crlf + two_byte + crlf + short_line + crlf},
        // The walk goes character by character: 0x82 0x81 is one character,
        // so the 0x40 after it is '@', not half of an ideographic space.
        {"a character walk, not a byte scan", one_byte + "\x82\x81\x40\n",
         one_byte + "\x82\x81\x40\r\n"},
        {"NUL bytes and CRs inside", one_byte + std::string("\0\r\0 ", 4) + "\n",
         one_byte + std::string("\0\0", 2) + crlf},
        {"the longest line the engine measures", std::string(32767, 'b') + " \n",
         std::string(32767, 'b') + crlf},
        {"one byte longer", std::string(32768, 'c') + " \n", std::string(32768, 'c') + crlf},
    };
    for (const text_case &c : cases) {
        SCOPED_TRACE(c.label);
        expect_filter(c.input, c.output);
    }
}

} // namespace
} // namespace tavrel::test
