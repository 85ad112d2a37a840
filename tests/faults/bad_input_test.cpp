// Hostile inputs through the built program: random bytes, every byte value
// at the edges of a line, lines around every length limit, floods of empty
// lines, CRs, Ctrl-Zs and NULs, and invalid Shift-JIS of every kind. Each
// must end with status 0, no message, and the output the output rule allows;
// the memory the program needs follows its longest line, not its input.
#include <random>
#include <string>
#include <vector>

#include "fault_harness.h"
#include "pump_invariant.h"

namespace tavrel::test {
namespace {

using namespace std::string_literals;

class bad_input_test : public fault_test {
  protected:
    void expect_survives(const std::string &label, const std::string &input) {
        SCOPED_TRACE(label);
        const outcome r = filter(input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(check::pump_output_error(input, r.output), "");
    }
};

struct named_input {
    std::string label;
    std::string bytes;
};

std::string repeat(const std::string &unit, std::size_t times) {
    std::string all;
    all.reserve(unit.size() * times);
    for (std::size_t k = 0; k < times; ++k)
        all += unit;
    return all;
}

// Wrapped Japanese prose, whose line ends join, around a line under test:
// a join next to it would drop its leading blanks or the next line's.
const std::string prose_before = "\x82\xB1\x82\xEA\x82\xCD\x95\xB6\x8F\xCD\x82\xCC"
                                 "\x93\x72\x92\x86\x82\xC5\x81\x41\n";
const std::string prose_after = "\x81\x40\x82\xB1\x82\xEA\x82\xC5\x8F\x49\x82\xED"
                                "\x82\xE8\x81\x42\n";

std::string between_prose(const std::string &line) {
    return prose_before + prose_before + line + "\n" + prose_after + prose_after;
}

// The checker itself refuses what the pump must never write.
TEST_F(bad_input_test, TheOutputRuleRefusesLossAndStrayBytes) {
    struct verdict_case {
        const char *label;
        std::string input;
        std::string output;
        bool allowed;
    };
    const std::vector<verdict_case> cases = {
        {"kept line ends", "ab \n\n  cd\n", "ab\r\n\r\n  cd\r\n", true},
        {"a join drops the next line's indent", "ab\n  cd\n",
         "ab\x81\x5D"
         "cd\r\n",
         true},
        {"CR, Ctrl-Z and a last line without LF",
         "a\r\nb\x1A"
         "c\n",
         "a\r\nb\r\n", true},
        {"a lead byte takes the blank after it", "a\x81 \n", "a\x81 \r\n", true},
        {"a byte lost", "abc\n", "ab\r\n", false},
        {"trailing blanks kept", "abc \n", "abc \r\n", false},
        {"indent dropped without a join", "ab\n\n  cd\n", "ab\r\n\r\ncd\r\n", false},
        {"the last line joined", "ab\n", "ab\x81\x5D", false},
        {"a join next to a blank line", "ab\n \ncd\n", "ab\x81\x5D\r\ncd\r\n", false},
        {"a bare LF", "ab\n", "ab\n", false},
        {"a stray byte at the end", "ab\n", "ab\r\nx", false},
        {"the text after Ctrl-Z",
         "a\x1A"
         "b\n",
         "a\r\nb\r\n", false},
    };
    for (const verdict_case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(check::pump_output_error(c.input, c.output).empty(), c.allowed);
    }
}

TEST_F(bad_input_test, RandomBytes) {
    std::mt19937 random(20261220);
    // Uniform bytes, and bytes drawn from the ones the text rules and the
    // character walk react to, so that lines stay short and edges many.
    const std::string edgy = "\n\n\r\x1A \t\x81\x40\x5D\x82\xA0\x9F\xE0\xFC\xFD\x00\x7F\xA1"
                             "a>1."s;
    for (int round = 0; round < 8; ++round) {
        std::string bytes(64 * 1024, '\0');
        for (char &b : bytes)
            b = round % 2 == 0 ? static_cast<char>(random() & 0xFF) : edgy[random() % edgy.size()];
        // A Ctrl-Z would cut most of the input short: keep only a late one.
        for (std::size_t k = 0; k + 16 < bytes.size(); ++k)
            if (bytes[k] == '\x1A') bytes[k] = '\x1B';
        expect_survives("round " + std::to_string(round), bytes);
    }
}

TEST_F(bad_input_test, EveryByteValueAtTheEdgesOfALine) {
    for (int value = 0; value < 256; ++value) {
        const std::string b(1, static_cast<char>(value));
        const std::string input = b + "\n" + "x" + b + "\n" + b + "x\n" + " " + b + " \n" + "\x81" +
                                  b + "\n" + b + "\x81\x40\n" + prose_before + b + "\n" + b +
                                  prose_after + b;
        expect_survives("byte " + std::to_string(value), input);
    }
}

TEST_F(bad_input_test, LinesAroundEveryLengthLimit) {
    // Fillers of one and two bytes, with blanks at the ends that the output
    // must lose (trailing) or keep (leading, unless the line end before
    // the line is joined).
    const std::vector<std::pair<std::string, std::string>> fillers = {
        {"one-byte text", "a"},
        {"two-byte text", "\x82\xA0"},
        {"blanks", " "},
        {"ideographic spaces", "\x81\x40"},
    };
    for (const std::size_t length : {0UL, 1UL, 2047UL, 2048UL, 32767UL, 32768UL, 1000000UL}) {
        for (const auto &[name, unit] : fillers) {
            std::string line = repeat(unit, length / unit.size());
            if (line.size() < length) line.push_back('b');
            std::string edged = line;
            if (length >= 4) edged.replace(0, 2, "\x81\x40").replace(length - 2, 2, " \t");
            const std::string label = std::to_string(length) + " bytes of " + name;
            expect_survives(label, between_prose(line));
            expect_survives(label + ", blank edges", between_prose(edged));
            expect_survives(label + ", no line feed", prose_before + line);
        }
    }
}

TEST_F(bad_input_test, FloodsOfOneByte) {
    const std::vector<named_input> cases = {
        {"only CRs", std::string(100000, '\r')},
        {"only Ctrl-Z", std::string(1000, '\x1A')},
        {"only NULs", std::string(100000, '\0')},
        {"NUL lines", repeat("\0\0\n"s, 10000)},
        {"only LFs", std::string(100000, '\n')},
        {"CR LF pairs", repeat("\r\n", 50000)},
        {"only lead bytes", std::string(100001, '\x81')},
        {"only ideographic spaces", repeat("\x81\x40", 50000)},
        {"only TABs and LFs", repeat("\t\t\n", 30000)},
    };
    for (const named_input &c : cases)
        expect_survives(c.label, c.bytes);
}

TEST_F(bad_input_test, InvalidShiftJis) {
    const std::vector<named_input> cases = {
        {"a lead byte at the end of a line", "\x82\xA0\x81\n\x82\xA0\x82\n"},
        {"a lead byte at the end of the input", prose_before + "\x82\xA0\x9F"},
        {"a lead byte before LF and after CR", "a\x81\r\n\x81\r\x40 \n"},
        {"a lead byte before Ctrl-Z", "ab\x81\x1A\x40"},
        {"a lead byte before a blank", "ab\x81 \n\x81\t\n\xE0\x81\x40\n"},
        {"a lead byte before a NUL", "ab\x81\0\n\0\x81\n"s},
        {"trail bytes out of range",
         "\x81\x00\x81\x3F\x81\x7F\x81\xFD\x81\xFE\x81\xFF\n\xFC\x39\xE0\x20\n"s},
        {"bytes that never start a character", "\x80\xA0\xFD\xFE\xFF\n\xFD \n \xFF\n"},
        {"lead bytes in a row", "\x81\x81\x40\n\x81\x81\x81\x40\n\x9F\xE0\xFC\x81\x40\n"},
        {"one-byte katakana", "\xA1\xB1\xDF\xDF\n\xA1\n"},
        {"a misplaced blank inside a pair", "\x82\x81\x40\n" + prose_before +
                                                "\x82\x81\x40"
                                                "\n"},
        {"brackets cut in half", "\x81\x69\x81\n\x81\x6A\x81\n\x81\x75\x81"},
    };
    for (const named_input &c : cases) {
        expect_survives(c.label, c.bytes);
        expect_survives(c.label + ", between prose", between_prose(c.bytes));
    }
}

// Peak memory in KiB over that of a run on a small input: with one thread,
// an input of one line; with a thread for each processor (which has a block
// of lines in flight for each thread), an input of ordinary text long enough
// to keep every thread busy.
TEST_F(bad_input_test, MemoryFollowsTheLongestLineNotTheInput) {
    if (under_address_sanitizer())
        GTEST_SKIP() << "resident sizes mean nothing under the address sanitizer";
    std::string prose;
    while (prose.size() < 8 * 1024 * 1024)
        prose += prose_before + "\n";
    for (const char *threads : {"1", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(threads != nullptr ? "one thread" : "a thread for each processor");
        const outcome base = filter(threads != nullptr ? "abc\n" : prose, true, threads);
        ASSERT_EQ(base.status, 0);
        ASSERT_GT(base.peak_kib, 0);

        const std::size_t empty_lines = 10000000;
        const outcome empties = filter(std::string(empty_lines, '\n'), true, threads);
        EXPECT_EQ(empties.status, 0);
        EXPECT_TRUE(empties.output == repeat("\r\n", empty_lines)) << "the empty lines differ";
        EXPECT_LT(empties.peak_kib - base.peak_kib, 2048) << "10 million empty lines";

        // Sixteen lines of a million bytes each, wrapped between prose.
        const std::string long_line(1000000, 'a');
        std::string input;
        for (int k = 0; k < 16; ++k)
            input += prose_before + long_line + "\n";
        const outcome longs = filter(input, true, threads);
        EXPECT_EQ(longs.status, 0);
        EXPECT_EQ(check::pump_output_error(input, longs.output), "");
        // A few copies of the longest line (the window's line buffers and the
        // read buffer), far below the 16 MB of the input.
        EXPECT_LT(longs.peak_kib - base.peak_kib, 10 * 1024) << "lines of a million bytes";
    }
}

} // namespace
} // namespace tavrel::test
