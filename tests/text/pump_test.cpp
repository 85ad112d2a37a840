// The line pump over in-memory streams, with a scripted engine in place of
// the joiner: the calling order, what each line is fed as, the trimming and
// the skip after a join, whatever verdicts the analyses would give.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "byte_dump.h"
#include "joiner.h"
#include "text/pump.h"
#include "text/sjis_text.h"
#include "text/text_stream.h"
#include "text/utf8_text.h"
#include "text_conversion.h"

namespace tavrel::test {
namespace {

using test_support::expect_bytes;
using test_support::hex_dump;
using test_support::sjis;

// The scripted engine: records every call, measures lines as one-byte text
// with space as the only blank, and returns the verdicts it is given (0
// once they run out).
struct script {
    std::vector<std::string> calls;     // "feed:TEXT", "decide:TEXT", "-" for a null line
    std::vector<std::int16_t> verdicts; // for the decisions, in order
    std::size_t decided = 0;
    std::deque<std::string> window; // the texts of the five slots
    bool fail_create = false;
    bool fail_open = false;
    int destroyed = 0;
};
script *active = nullptr;

joiner *fake_create(void *) {
    return active->fail_create ? nullptr : joiner_create();
}
std::int16_t fake_open(joiner *) {
    if (active->fail_open) return 0;
    active->window.assign(5, std::string());
    return 4;
}
void enter(const char *what, const char *line, std::int16_t length) {
    const std::string text =
        line == nullptr ? "-" : std::string(line, static_cast<std::size_t>(length));
    active->calls.push_back(std::string(what) + ":" + text);
    active->window.pop_front();
    active->window.push_back(line == nullptr ? std::string() : text);
}
std::int16_t fake_feed(joiner *, const char *line, std::int16_t length) {
    enter("feed", line, length);
    return 0;
}
std::int16_t fake_decide(joiner *, const char *line, std::int16_t length) {
    enter("decide", line, length);
    const std::size_t k = active->decided++;
    return k < active->verdicts.size() ? active->verdicts[k] : 0;
}
std::int16_t fake_query(const joiner *, std::int16_t slot, std::int32_t selector) {
    const std::string &text = active->window[static_cast<std::size_t>(slot)];
    const std::size_t indent = std::min(text.find_first_not_of(' '), text.size());
    const std::size_t last = text.find_last_not_of(' ');
    const std::size_t content = last == std::string::npos ? 0 : last + 1 - indent;
    return static_cast<std::int16_t>(selector == 1 ? indent : selector == 2 ? content : 0);
}
std::int16_t fake_destroy(joiner *j) {
    ++active->destroyed;
    return joiner_destroy(j);
}
const engine_calls scripted = {fake_create, fake_open,  fake_feed,
                               fake_decide, fake_query, fake_destroy};

// A file in memory, for either stream.
int memory_file(const std::string &bytes) {
    const int fd = ::memfd_create("pump", 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string contents(int fd) {
    std::string all;
    ::lseek(fd, 0, SEEK_SET);
    char chunk[65536];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;)
        all.append(chunk, static_cast<std::size_t>(got));
    return all;
}

class pump_test : public ::testing::Test {
  protected:
    void SetUp() override { active = &engine; }
    void TearDown() override { active = nullptr; }

    // Pumps the input through the scripted engine; the output bytes.
    std::string pump(const std::string &input, pump_result expected = pump_result::done,
                     const pump_text &text = {}) {
        return pump_from(memory_file(input), expected, text);
    }

    // Pumps what can be read from in_fd, and closes it.
    std::string pump_from(int in_fd, pump_result expected, const pump_text &text) {
        const int out_fd = memory_file("");
        text_reader in;
        text_writer out;
        reader_init(in, in_fd, 7); // small buffers: lines cross buffer ends
        writer_init(out, out_fd, 5);
        EXPECT_EQ(pump_lines(in, out, scripted, text), expected);
        std::string written = contents(out_fd);
        ::close(in_fd);
        ::close(out_fd);
        return written;
    }

    script engine;
};

TEST_F(pump_test, CallingOrderForFewerLinesThanTheWindow) {
    expect_bytes("output", "A\r\nB\r\nC\r\n", pump("A\nB\nC\n"));
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"feed:A", "feed:B", "feed:C", "feed:-",
                                                      "decide:-", "decide:-", "decide:-"}));
    EXPECT_EQ(engine.destroyed, 1);
}

TEST_F(pump_test, CallingOrderForMoreLinesThanTheWindow) {
    expect_bytes("output", "A\r\nB\r\nC\r\nD\r\nE\r\nF\r\n", pump("A\nB\nC\nD\nE\nF"));
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"feed:A", "feed:B", "feed:C", "feed:D",
                                                      "decide:E", "decide:F", "decide:-",
                                                      "decide:-", "decide:-", "decide:-"}));
}

TEST_F(pump_test, EmptyInputPrimesWithEndMarkersOnly) {
    expect_bytes("output", "", pump(""));
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"feed:-", "feed:-", "feed:-", "feed:-"}));
    EXPECT_EQ(engine.destroyed, 1);
}

// Each verdict is for the line end after the line just written; after a
// join the next line loses its leading blanks, after a newline it keeps them.
TEST_F(pump_test, SeparatorsFollowTheVerdicts) {
    engine.verdicts = {7, 0, 7, 3, 7};
    expect_bytes("output",
                 "A\x81\x5D"
                 "B\r\n  C\x81\x5D"
                 "D\r\n  E\x81\x5D"
                 "F\r\n",
                 pump("A  \n   B \n  C\n  D  \n  E\n F\n"));
}

TEST_F(pump_test, OnlyTheJoinBitJoins) {
    engine.verdicts = {0, 1, 2, 3, 4, 5, 6};
    expect_bytes("output",
                 "A\r\nB\r\nC\r\nD\r\nE\x81\x5D"
                 "F\x81\x5D"
                 "G\x81\x5DH\r\n",
                 pump("A\nB\nC\nD\nE\nF\nG\nH\n"));
}

// Up to 32767 bytes (trailing blanks included) a line goes to the engine as
// it is; a longer one as an empty line. NUL bytes count like any byte.
TEST_F(pump_test, LinesAreFedWhole) {
    const std::string longest = std::string(32765, 'a') + "  ";
    const std::string longer = std::string(32766, 'b') + "  ";
    const std::string with_nul("x\0y", 3);
    expect_bytes("output",
                 longest.substr(0, 32765) + "\r\n" + longer.substr(0, 32766) + "\r\n" + with_nul +
                     "\r\n" + "\r\n",
                 pump(longest + "\n" + longer + "\n" + with_nul + "\n\r\n"));
    ASSERT_EQ(engine.calls.size(), 8u);
    EXPECT_TRUE(engine.calls[0] == "feed:" + longest) << engine.calls[0].size();
    EXPECT_EQ(engine.calls[1], "feed:"); // too long for the engine: an empty line
    EXPECT_EQ(engine.calls[2], "feed:" + with_nul);
    EXPECT_EQ(engine.calls[3], "feed:"); // the empty last line
}

// A line too long for the engine keeps its indentation even after a join
// (the engine saw an empty line there, with no indentation of its own).
TEST_F(pump_test, LongLineAfterAJoinIsWrittenWhole) {
    engine.verdicts = {7, 7};
    const std::string longer = "  " + std::string(40000, 'c');
    expect_bytes("output",
                 "A\x81\x5D" + longer +
                     "\x81\x5D"
                     "B\r\n",
                 pump("A\n" + longer + " \nB\n"));
}

TEST_F(pump_test, EngineThatCannotBeHad) {
    engine.fail_create = true;
    expect_bytes("output", "", pump("A\n", pump_result::no_memory));
    engine.fail_create = false;
    engine.fail_open = true;
    expect_bytes("output", "", pump("A\n", pump_result::no_memory));
    EXPECT_EQ(engine.destroyed, 1);
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(pump_test, WriteFailureStopsThePump) {
    const int in_fd = memory_file("A\nB\nC\nD\nE\nF\nG\n");
    const int out_fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(out_fd, 0);
    text_reader in;
    text_writer out;
    reader_init(in, in_fd, 64);
    writer_init(out, out_fd, 1);
    EXPECT_EQ(pump_lines(in, out, scripted), pump_result::write_failed);
    EXPECT_EQ(out.error_number, ENOSPC);
    // It stopped at the first line written: one decision, no more reads.
    EXPECT_EQ(engine.decided, 1u);
    ::close(in_fd);
    ::close(out_fd);
}

// -j and -l: a joined line end is nothing, or one space where one-byte
// characters in 0x21 to 0x7E stand on both sides, found by walking the
// characters; every newline is LF alone.
TEST_F(pump_test, PlainJoinsAndLfLineEnds) {
    engine.verdicts = {7, 7, 7, 7, 7, 0, 7};
    pump_text text;
    text.plain_joins = true;
    text.lf_line_ends = true;
    expect_bytes(
        "output",
        "ab cd\x83\x41"
        "B\x82\x82\x41 C!\n~\x7F\n",
        pump("ab\n  cd\n\x83\x41\nB\n\x82\x82\x41\nC!\n~\n\x7F\n", pump_result::done, text));
}

TEST(sjis_ends_in_ascii, TheSecondByteOfAPairNeverCounts) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"ab", true},
        {"!", true},
        {"~", true},
        {" ", false},
        {"\x7F", false},
        {"\xB1", false}, // a one-byte katakana
        {"\xB1"
         "A",
         true},
        {"\x83\x41", false}, // ア: its second byte is that of 'A'
        {"\x81\x81"
         "A",
         true},                      // ＝ then 'A'
        {"\x82\x82\x82\x41", false}, // two pairs
        {"\x82\x82\x41", true},      // a pair, then 'A'
        {"\xA0\x41", true},          // 0xA0 opens no pair
    };
    for (const auto &[line, ascii] : cases) {
        SCOPED_TRACE(hex_dump(line));
        EXPECT_EQ(sjis_ends_in_ascii(line.data(), 0, line.size()), ascii);
    }
    // The walk starts where the written text starts, at a character.
    const std::string line = "\x83\x83\x41";
    EXPECT_TRUE(sjis_ends_in_ascii(line.data(), 1, line.size()) == false);
    EXPECT_TRUE(sjis_ends_in_ascii(line.data(), 2, line.size()));
}

// UTF-8 text is fed as its CP932 form, without the byte order mark, and
// written as it was read, trimmed by the same blank rules; the byte order
// mark is found even when it arrives in pieces.
TEST_F(pump_test, Utf8TextIsMeasuredThroughItsCp932Form) {
    charset_converters converters;
    ASSERT_EQ(converters_open(converters, text_charset::utf_8), converters_result::done);
    pump_text text;
    text.charset = text_charset::utf_8;
    text.converters = &converters;
    text.plain_joins = true;
    engine.verdicts = {0, 7, 0, 7};
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread writer([write_end = ends[1]] {
        const std::string first = "\xEF";
        const std::string rest = "\xBB\xBF"
                                 "abc \n\xE3\x81\x82\xF0\x9F\x98\x80\xE3\x80\x80\n\xE3\x80\x80 "
                                 "x\xFF\ny\nz\n";
        EXPECT_EQ(::write(write_end, first.data(), first.size()), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(::write(write_end, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        ::close(write_end);
    });
    const std::string output = pump_from(ends[0], pump_result::done, text);
    writer.join();
    expect_bytes("output",
                 "\xEF\xBB\xBF"
                 "abc\r\n\xE3\x81\x82\xF0\x9F\x98\x80"
                 "x\xFF\r\ny z\r\n",
                 output);
    ASSERT_GE(engine.calls.size(), 5u);
    EXPECT_EQ(engine.calls[0], "feed:abc ");
    EXPECT_EQ(engine.calls[1], "feed:\x82\xA0" + std::string(stand_in(0x1F600)) + "\x81\x40");
    EXPECT_EQ(engine.calls[2], "feed:\x81\x40 x\x81\x7F");
    EXPECT_EQ(engine.calls[3], "feed:y");
    EXPECT_EQ(engine.calls[4], "decide:z");
}

TEST(trimmed_length, WalksCharacterByCharacter) {
    joiner *j = joiner_create();
    ASSERT_NE(j, nullptr);
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},
        {"   ", 0},
        {"abc \t\x81\x40", 3},
        {"\x81\x40\x81\x40", 0},
        {"a\x82\x81\x40", 4},        // 0x82 0x81 then '@'
        {"a\x82\x20", 3},            // a lead byte takes whatever byte follows it
        {"a \x81", 3},               // a cut character at the end stays
        {std::string("a\0 ", 3), 2}, // NUL is never a blank
        {"\x82\xA0\x81\x40 ", 2},
    };
    for (const auto &[line, kept] : cases) {
        SCOPED_TRACE(hex_dump(line));
        EXPECT_EQ(trimmed_length(*j, line.data(), line.size()), kept);
    }
    joiner_destroy(j);
}

// The pump fed a line at a time, with the program's engine, into a writer
// in memory.
class line_pump_test : public ::testing::Test {
  protected:
    static std::vector<std::string> text_lines() {
        std::vector<std::string> lines;
        for (const char *line :
             {"　今日は朝から雨が降っていたので、駅まで歩くのをやめてバスに乗ることにした。バス停",
              "には誰もいなくて、時刻表を見ると次の便まで十分ほどあった。", "", "■見出し",
              "1. 項目その一", "2. 項目その二", "> 引用された行です", "> もう一行",
              "これは普通の文章で、とても長い行になっていて折り返されているかもしれない文章です",
              "　の続きの部分。  ", "English words wrapped at the end of",
              "    a line and indented.", "",
              "　会議の日程について連絡します。来週の火曜日の午後に会議室で打ち合わせを行う予",
              "　定です。資料は前日までに配ります。"})
            lines.push_back(sjis(line));
        return lines;
    }

    static std::string joined(const std::vector<std::string> &lines) {
        std::string all;
        for (const std::string &line : lines)
            all += line + "\n";
        return all;
    }

    static std::string taken(text_writer &out) {
        std::string bytes(out.buffer.data(), out.used);
        out.used = 0;
        return bytes;
    }
};

TEST_F(line_pump_test, LinesFedOneByOneWriteWhatAWholeInputWrites) {
    const std::vector<std::string> lines = text_lines();
    for (const bool plain : {false, true}) {
        pump_text text;
        text.plain_joins = plain;
        const int in_fd = memory_file(joined(lines));
        const int out_fd = memory_file("");
        text_reader in;
        text_writer whole;
        reader_init(in, in_fd);
        writer_init(whole, out_fd);
        ASSERT_EQ(pump_lines(in, whole, engine_operations, text), pump_result::done);
        const std::string expected = contents(out_fd);
        ::close(in_fd);
        ::close(out_fd);

        line_pump p;
        text_writer out;
        writer_init(out, -1, 8); // in memory, from a buffer smaller than one line
        ASSERT_EQ(pump_start(p, engine_operations, text), pump_result::done);
        for (const std::string &line : lines)
            ASSERT_EQ(pump_line(p, out, line.data(), line.size()), pump_result::done);
        ASSERT_EQ(pump_finish(p, out), pump_result::done);
        expect_bytes(plain ? "-j" : "marks", expected, taken(out));
    }
}

// The joiner of each pump takes its memory through that pump's heap: the
// working copy it gives back after a line is kept there for the next line,
// whichever thread the pump goes on in, and never handed to another pump.
TEST_F(line_pump_test, EachPumpsJoinerKeepsItsBlocksInThatPump) {
    const std::vector<std::string> lines = text_lines();
    line_pump first;
    line_pump second;
    text_writer out;
    writer_init(out, -1);
    ASSERT_EQ(pump_start(first), pump_result::done);
    ASSERT_EQ(pump_start(second), pump_result::done);
    EXPECT_EQ(first.j->hook_context, &first.heap);
    EXPECT_EQ(second.j->hook_context, &second.heap);
    ASSERT_EQ(pump_line(first, out, lines[0].data(), lines[0].size()), pump_result::done);
    void *const kept = first.heap.kept;
    EXPECT_NE(kept, nullptr);
    EXPECT_EQ(second.heap.kept, nullptr);
    // The second pump goes on in another thread; the first pump's block stays its own.
    std::thread([&] {
        text_writer other;
        writer_init(other, -1);
        for (const std::string &line : lines)
            ASSERT_EQ(pump_line(second, other, line.data(), line.size()), pump_result::done);
        ASSERT_EQ(pump_finish(second, other), pump_result::done);
    }).join();
    EXPECT_NE(second.heap.kept, nullptr);
    EXPECT_NE(second.heap.kept, kept);
    EXPECT_EQ(first.heap.kept, kept);
    ASSERT_EQ(pump_line(first, out, lines[1].data(), lines[1].size()), pump_result::done);
    EXPECT_EQ(first.heap.kept, kept);
}

TEST_F(line_pump_test, APumpGivenAnotherPumpsStateWritesWhatThatPumpWrites) {
    const std::vector<std::string> lines = text_lines();
    const std::size_t cut = 8; // the state after line 8: lines 5 to 8 are held, unwritten
    line_pump source;
    text_writer source_out;
    writer_init(source_out, -1);
    ASSERT_EQ(pump_start(source), pump_result::done);
    for (std::size_t k = 0; k <= cut; ++k)
        ASSERT_EQ(pump_line(source, source_out, lines[k].data(), lines[k].size()),
                  pump_result::done);
    pump_state saved{};
    ASSERT_TRUE(pump_save_state(source, saved));

    // Another pump that has seen only the four lines it holds, and other lines before them.
    line_pump target;
    text_writer target_out;
    writer_init(target_out, -1);
    ASSERT_EQ(pump_start(target), pump_result::done);
    const std::string other = sjis("――――――――");
    ASSERT_EQ(pump_line(target, target_out, other.data(), other.size()), pump_result::done);
    for (std::size_t k = cut - 3; k <= cut; ++k)
        ASSERT_EQ(pump_line(target, target_out, lines[k].data(), lines[k].size()),
                  pump_result::done);
    pump_state before{};
    ASSERT_TRUE(pump_save_state(target, before));
    EXPECT_FALSE(pump_same_state(*target.charset, saved, before));
    ASSERT_TRUE(pump_restore_state(target, saved));
    taken(source_out);
    taken(target_out);

    for (std::size_t k = cut + 1; k < lines.size(); ++k) {
        ASSERT_EQ(pump_line(source, source_out, lines[k].data(), lines[k].size()),
                  pump_result::done);
        ASSERT_EQ(pump_line(target, target_out, lines[k].data(), lines[k].size()),
                  pump_result::done);
    }
    ASSERT_EQ(pump_finish(source, source_out), pump_result::done);
    ASSERT_EQ(pump_finish(target, target_out), pump_result::done);
    pump_state end_source{};
    pump_state end_target{};
    ASSERT_TRUE(pump_save_state(source, end_source));
    ASSERT_TRUE(pump_save_state(target, end_target));
    EXPECT_TRUE(pump_same_state(*target.charset, end_source, end_target));
    const std::string expected = taken(source_out);
    EXPECT_FALSE(expected.empty());
    expect_bytes("rest of the output", expected, taken(target_out));
}

} // namespace
} // namespace tavrel::test
