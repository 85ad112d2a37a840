// The pipeline against the pump it runs on blocks: for inputs of many
// blocks, of every kind of hard-wrapped text the program meets, with every
// text option, 2, 3 and 8 workers, and every state check made to fail, the
// pipeline writes the bytes the single-threaded pump writes; and it ends as
// that pump ends on a failed read, a failed write and memory running out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "byte_dump.h"
#include "joiner.h"
#include "text/charset.h"
#include "text/pipeline.h"
#include "text/pump.h"
#include "text/rewrap.h"
#include "text/text_stream.h"
#include "text/utf8_text.h"
#include "text_conversion.h"

namespace tavrel::test {
namespace {

using test_support::sjis;

// Text of one kind, line by line, in UTF-8.
class text_maker {
  public:
    explicit text_maker(unsigned seed) : random_(seed) {}

    std::size_t pick(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

    // Japanese prose wrapped at a width of 30 to 40 characters, paragraphs
    // begun with an ideographic space, some not.
    void prose(std::vector<std::string> &out, std::size_t paragraphs,
               std::size_t most_sentences = 6) {
        static const char *const sentences[] = {
            "今日は朝から雨が降っていたので、駅まで歩くのをやめてバスに乗ることにした。",
            "バス停には誰もいなくて、時刻表を見ると次の便まで十分ほどあった。",
            "会議の資料は前日までに配ります。",
            "「それは本当ですか」と彼は聞いた。",
            "（詳しくは別紙を参照してください）",
            "来週の火曜日の午後に会議室で打ち合わせを行う予定です。",
            "ＡＢＣ社の新製品は、価格が２万円からとなっています。",
            "雨の日は、ゆっくり本を読むのがいい。",
        };
        for (std::size_t k = 0; k < paragraphs; ++k) {
            std::u32string text = chance(70) ? U"　" : U"";
            const std::size_t count = 1 + pick(most_sentences);
            for (std::size_t s = 0; s < count; ++s)
                text += widen(sentences[pick(std::size(sentences))]);
            wrap(out, text, 30 + pick(11));
            out.emplace_back();
        }
    }

    // A rendered manual page: headings at the margin, text indented by 7 or
    // more spaces and justified with runs of spaces, short and blank lines.
    void manual(std::vector<std::string> &out, std::size_t sections) {
        static const char *const words[] = {
            "tavrel", "reads", "the",   "input", "and", "writes",    "each", "paragraph",
            "on",     "one",   "line;", "files", "are", "processed", "in",   "order."};
        for (std::size_t k = 0; k < sections; ++k) {
            out.push_back(chance(50) ? "NAME" : "DESCRIPTION");
            for (std::size_t para = 1 + pick(3); para > 0; --para) {
                const std::string indent(7 + 3 * pick(2), ' ');
                for (std::size_t line = 1 + pick(5); line > 0; --line) {
                    std::string text = indent;
                    for (std::size_t w = 3 + pick(8); w > 0; --w)
                        text += std::string(words[pick(std::size(words))]) +
                                std::string(1 + (chance(20) ? pick(3) : 0), ' ');
                    if (chance(30)) text += "  ";
                    out.push_back(text);
                }
                if (chance(80)) out.emplace_back();
            }
            if (chance(40)) out.push_back("       -o NAME");
            if (chance(40)) out.push_back("              名前のファイルに書きます。");
        }
    }

    // Bulleted and numbered lists whose items wrap with a hanging indent.
    void lists(std::vector<std::string> &out, std::size_t lists) {
        static const char *const marks[] = {"・", "1. ", "2) ", "- ", "* ", "(3) ", "■", "①"};
        for (std::size_t k = 0; k < lists; ++k) {
            out.push_back("次の点に注意してください。");
            for (std::size_t item = 1 + pick(6); item > 0; --item) {
                const std::string mark = marks[pick(std::size(marks))];
                out.push_back(mark + "提出期限は来週の金曜日です。遅れる場合は事前に担当者へ連絡");
                if (chance(60)) out.push_back("   してください。");
            }
            if (chance(50)) out.emplace_back();
        }
    }

    // English paragraphs wrapped at 60 to 72 columns, and a table.
    void english(std::vector<std::string> &out, std::size_t paragraphs) {
        static const char *const words[] = {
            "the",   "quick",   "brown", "fox",  "jumps", "over",   "lazy",         "dogs",
            "while", "wrapped", "text",  "ends", "near",  "column", "seventy-two,", "mostly."};
        for (std::size_t k = 0; k < paragraphs; ++k) {
            const std::size_t width = 60 + pick(13);
            std::string line;
            for (std::size_t w = 20 + pick(60); w > 0; --w) {
                const std::string word = words[pick(std::size(words))];
                if (!line.empty() && line.size() + 1 + word.size() > width) {
                    out.push_back(line);
                    line.clear();
                }
                line += (line.empty() ? "" : " ") + word;
            }
            out.push_back(line);
            out.emplace_back();
            if (chance(30)) {
                out.push_back("+------+--------+");
                out.push_back("| 項目 | value  |");
                out.push_back("| abc  | 12.5   |");
                out.push_back("+------+--------+");
            }
        }
    }

    // A technical document: Japanese mixed with ASCII words, paths and URLs,
    // and code indented by four spaces.
    void technical(std::vector<std::string> &out, std::size_t sections) {
        for (std::size_t k = 0; k < sections; ++k) {
            out.push_back("設定ファイル /etc/tavrel/tavrel.conf を編集してから、");
            out.push_back("https://example.com/docs/install.html の手順に従って make install を");
            out.push_back("実行します。HOME ディレクトリの .tavrelrc も読まれます。");
            if (chance(60)) {
                out.emplace_back();
                out.push_back("    $ tavrel -o out.txt in.txt");
                out.push_back("    $ echo $?");
                out.push_back("    0");
            }
            out.emplace_back();
        }
    }

    // Lines past the engine's measures and past a few blocks.
    void long_lines(std::vector<std::string> &out, std::size_t lines, std::size_t block) {
        for (std::size_t k = 0; k < lines; ++k) {
            const std::size_t size =
                chance(50) ? longest_engine_line + 1 + pick(100) : 4 * block + 1 + pick(3 * block);
            std::string line = chance(50) ? "  " : "";
            while (line.size() < size)
                line += chance(80) ? "あいう" : " abc";
            out.push_back(line);
            out.push_back("その後の行。");
        }
    }

    // Runs of blank lines, and lines of blanks only.
    void blanks(std::vector<std::string> &out, std::size_t runs) {
        for (std::size_t k = 0; k < runs; ++k) {
            for (std::size_t n = 1 + pick(12); n > 0; --n)
                out.push_back(chance(20) ? "  　\t" : "");
            out.push_back("短い行");
        }
    }

    // The lines joined into one input, with CR LF line ends and lone CRs,
    // NUL bytes and invalid bytes put in here and there.
    std::string input(const std::vector<std::string> &lines, bool noisy) {
        std::string all;
        for (const std::string &line : lines) {
            std::string text = line;
            if (noisy && !text.empty() && chance(3)) text.insert(pick(text.size()), 1, '\0');
            if (noisy && !text.empty() && chance(2)) text.insert(pick(text.size()), 1, '\r');
            if (noisy && chance(2)) text += static_cast<char>(0x80 + pick(0x80)); // a cut character
            all += text;
            all += noisy && chance(30) ? "\r\n" : "\n";
        }
        return all;
    }

  private:
    static std::u32string widen(const std::string &utf8) {
        std::u32string text;
        for (std::size_t k = 0; k < utf8.size();) {
            const auto b = static_cast<unsigned char>(utf8[k]);
            const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            char32_t c = n == 1 ? b : b & (0x3Fu >> (n - 1));
            for (std::size_t m = 1; m < n; ++m)
                c = c << 6 | (static_cast<unsigned char>(utf8[k + m]) & 0x3F);
            text += c;
            k += n;
        }
        return text;
    }
    static std::string narrow(const std::u32string &text) {
        std::string utf8;
        for (const char32_t c : text) {
            if (c < 0x80) {
                utf8 += static_cast<char>(c);
            } else if (c < 0x800) {
                utf8 += static_cast<char>(0xC0 | c >> 6);
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                utf8 += static_cast<char>(0xE0 | c >> 12);
                utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return utf8;
    }
    static void wrap(std::vector<std::string> &out, const std::u32string &text, std::size_t width) {
        for (std::size_t at = 0; at < text.size(); at += width)
            out.push_back(narrow(text.substr(at, width)));
    }

    std::mt19937 random_;
};

enum class kind { prose, manual, lists, english, technical, long_lines, blanks, mixed };

const char *name_of(kind k) {
    static const char *const names[] = {"prose",     "manual",     "lists",  "english",
                                        "technical", "long_lines", "blanks", "mixed"};
    return names[static_cast<int>(k)];
}

constexpr std::size_t small_block = 2048;

// About `size` bytes of one kind of text (UTF-8).
std::vector<std::string> lines_of_kind(kind k, std::size_t size, unsigned seed) {
    text_maker make(seed);
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    while (bytes < size) {
        const std::size_t before = lines.size();
        const kind now = k == kind::mixed ? static_cast<kind>(make.pick(7)) : k;
        switch (now) {
        case kind::prose:
            make.prose(lines, 3);
            break;
        case kind::manual:
            make.manual(lines, 2);
            break;
        case kind::lists:
            make.lists(lines, 2);
            break;
        case kind::english:
            make.english(lines, 2);
            break;
        case kind::technical:
            make.technical(lines, 2);
            break;
        case kind::long_lines:
            // Between them, lines enough for a few blocks.
            make.long_lines(lines, 1, small_block);
            make.prose(lines, 60);
            break;
        case kind::blanks:
        case kind::mixed:
            make.blanks(lines, 3);
            make.prose(lines, 1);
            break;
        }
        for (std::size_t n = before; n < lines.size(); ++n)
            bytes += lines[n].size() + 1;
    }
    return lines;
}

std::vector<std::string> sjis_lines(const std::vector<std::string> &lines) {
    std::vector<std::string> converted;
    for (const std::string &line : lines)
        converted.push_back(sjis(line));
    return converted;
}

int memory_file(const std::string &bytes) {
    const int fd = ::memfd_create("pipeline", 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

struct text_setting {
    const char *label;
    bool utf8, lf, plain;
    int width = 0; // -w
};

const text_setting text_settings[] = {
    {"", false, false, false},          {"-u", true, false, false},
    {"-l", false, true, false},         {"-j", false, false, true},
    {"-u -l", true, true, false},       {"-u -j", true, false, true},
    {"-l -j", false, true, true},       {"-u -l -j", true, true, true},
    {"-w 20", false, false, false, 20}, {"-u -l -w 40", true, true, false, 40},
};

struct run_output {
    pump_result result = pump_result::done;
    std::string bytes;
    int error = 0;
    pipeline_counts counts;
};

// One run over `input` into a writer in memory; workers 0: pump_lines.
run_output run_text(const std::string &input, const pump_text &text, unsigned workers,
                    bool redo_every_block, std::size_t read_buffer = default_stream_buffer,
                    std::size_t block = small_block, bool every_block_redone = true) {
    const int fd = memory_file(input);
    text_reader in;
    reader_init(in, fd, read_buffer);
    text_writer out;
    writer_init(out, -1, 4096);
    run_output got;
    if (workers == 0) {
        got.result = pump_lines(in, out, engine_operations, text);
    } else {
        pipeline_settings settings;
        settings.workers = workers;
        settings.block_bytes = block;
        settings.redo_every_block = redo_every_block;
        // Every block is run again, none skipped for the checks failing.
        settings.in_order_after_failed_checks = !redo_every_block || !every_block_redone;
        got.result = pipeline_lines(in, out, settings, engine_operations, text, &got.counts);
    }
    ::close(fd);
    got.bytes.assign(out.buffer.data(), out.used);
    got.error = out.error_number;
    return got;
}

run_output run_over(const std::string &input, const text_setting &setting, unsigned workers,
                    bool redo_every_block, std::size_t read_buffer = default_stream_buffer,
                    std::size_t block = small_block, bool every_block_redone = true) {
    charset_converters converters;
    rewrap_tools rewrap;
    pump_text text;
    text.lf_line_ends = setting.lf;
    text.plain_joins = setting.plain;
    if (setting.width != 0) {
        EXPECT_EQ(rewrap_open(rewrap, setting.width), rewrap_open_result::done);
        text.rewrap = &rewrap;
    }
    if (setting.utf8) {
        EXPECT_EQ(converters_open(converters, text_charset::utf_8), converters_result::done);
        text.converters = &converters;
        text.charset = text_charset::utf_8;
    }
    return run_text(input, text, workers, redo_every_block, read_buffer, block, every_block_redone);
}

class pipeline_differential_test : public ::testing::TestWithParam<kind> {};

TEST_P(pipeline_differential_test, WritesWhatOnePumpWrites) {
    const kind k = GetParam();
    // Long lines are taken in order, with a block of other lines after them.
    const bool long_lines = k == kind::long_lines || k == kind::mixed;
    const std::vector<std::string> lines =
        lines_of_kind(k, (long_lines ? 240 : 120) * 1024, 1 + static_cast<unsigned>(k));
    text_maker noise(99);
    const std::string utf8_input = noise.input(lines, true);
    const std::string sjis_input = noise.input(sjis_lines(lines), true);
    for (const text_setting &setting : text_settings) {
        const std::string &input = setting.utf8 ? utf8_input : sjis_input;
        const run_output expected = run_over(input, setting, 0, false);
        ASSERT_EQ(expected.result, pump_result::done);
        for (const unsigned workers : {2u, 3u, 8u}) {
            for (const bool redo : {false, true}) {
                SCOPED_TRACE(std::string(name_of(k)) + " " + setting.label + ", " +
                             std::to_string(workers) + " workers" +
                             (redo ? ", every block run again" : ""));
                const run_output got = run_over(input, setting, workers, redo);
                EXPECT_EQ(got.result, pump_result::done);
                EXPECT_TRUE(got.bytes == expected.bytes) << "the output differs";
                if (got.bytes != expected.bytes) return;
                EXPECT_GE(got.counts.blocks, long_lines ? 8u : 20u);
                if (redo) {
                    EXPECT_EQ(got.counts.redone, got.counts.checked);
                }
                EXPECT_LE(got.counts.workers_started, workers);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(kinds, pipeline_differential_test,
                         ::testing::Values(kind::prose, kind::manual, kind::lists, kind::english,
                                           kind::technical, kind::long_lines, kind::blanks,
                                           kind::mixed),
                         [](const auto &param) { return std::string(name_of(param.param)); });

// The reader's rules at block edges: reads of a few bytes, a byte order mark
// (-u), a Ctrl-Z that ends the input after many blocks, no line feed at the
// end, and an input read from a pipe.
TEST(pipeline_test, TheReadersRulesHoldAcrossBlocks) {
    const std::vector<std::string> lines = lines_of_kind(kind::mixed, 60 * 1024, 7);
    text_maker noise(5);
    const std::string sjis_input = noise.input(sjis_lines(lines), true);
    const std::string utf8_input = noise.input(lines, true);
    const text_setting &plain = text_settings[0];
    const text_setting &utf8 = text_settings[1];
    struct edge_case {
        const char *label;
        std::string input;
        const text_setting &setting;
        std::size_t read_buffer;
    };
    const std::vector<edge_case> cases = {
        {"reads of 7 bytes", sjis_input, plain, 7},
        {"reads of 1000 bytes", sjis_input, plain, 1000},
        {"a byte order mark", "\xEF\xBB\xBF" + utf8_input, utf8, 509},
        {"a Ctrl-Z", sjis_input.substr(0, 50000) + "\x1A" + sjis_input, plain, 4096},
        {"CR before the Ctrl-Z", sjis_input.substr(0, 50001) + "\r\x1A\n\n", plain, 4096},
        {"no line feed at the end", sjis_input + "last", plain, 4096},
        {"a CR at the end", sjis_input + "\r", plain, 4096},
        {"only line feeds", std::string(100000, '\n'), plain, 4096},
    };
    for (const edge_case &c : cases) {
        SCOPED_TRACE(c.label);
        const run_output expected = run_over(c.input, c.setting, 0, false, c.read_buffer);
        for (const bool redo : {false, true}) {
            const run_output got = run_over(c.input, c.setting, 3, redo, c.read_buffer, 1000);
            EXPECT_EQ(got.result, expected.result);
            EXPECT_TRUE(got.bytes == expected.bytes) << "the output differs";
            EXPECT_GE(got.counts.blocks, 5u);
        }
    }

    // From a pipe, written as the pipeline reads.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread feed([&] {
        for (std::size_t at = 0; at < sjis_input.size();) {
            const ssize_t done = ::write(ends[1], sjis_input.data() + at,
                                         std::min<std::size_t>(sjis_input.size() - at, 3000));
            if (done <= 0) break;
            at += static_cast<std::size_t>(done);
        }
        ::close(ends[1]);
    });
    text_reader in;
    reader_init(in, ends[0]);
    text_writer out;
    writer_init(out, -1);
    pipeline_settings settings;
    settings.workers = 3;
    settings.block_bytes = 1000;
    pipeline_counts counts;
    EXPECT_EQ(pipeline_lines(in, out, settings, engine_operations, {}, &counts), pump_result::done);
    feed.join();
    ::close(ends[0]);
    EXPECT_TRUE(std::string(out.buffer.data(), out.used) ==
                run_over(sjis_input, plain, 0, false).bytes);
    EXPECT_GE(counts.blocks, 5u);
}

// The reading thread cuts blocks after a line feed and leaves the carriage
// returns to the workers: wherever a cut falls (block sizes of every
// alignment against the line ends), CR LF, CR CR LF, a lone CR, a CR at the
// end of a read, a line longer than a block and a Ctrl-Z after a CR read as
// in one pump.
TEST(pipeline_test, CarriageReturnsAndCtrlZReadAsInOnePumpWhereverTheCutFalls) {
    const std::vector<std::string> lines = sjis_lines(lines_of_kind(kind::prose, 24 * 1024, 21));
    text_maker noise(22);
    std::string input;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        std::string line = lines[k];
        if (!line.empty() && noise.chance(10)) line.insert(noise.pick(line.size()), 1, '\r');
        if (k % 97 == 50) line += std::string(3000, 'x') + "\r" + std::string(2000, 'y');
        static const char *const ends[] = {"\r\n", "\n", "\r\r\n", "\r\n", "\n\r"};
        input += line + ends[noise.pick(5)];
    }
    const std::string with_ctrl_z = input.substr(0, input.size() / 2) + "\r\x1A" + input;
    const std::string only_crs = "\r\r\n\r\n" + input + "\r\r";
    const text_setting &plain = text_settings[0];
    for (const std::string *text :
         std::array<const std::string *, 3>{&input, &with_ctrl_z, &only_crs}) {
        const run_output expected = run_over(*text, plain, 0, false);
        for (const std::size_t block : {61u, 62u, 63u, 64u, 65u, 300u, 1001u}) {
            for (const std::size_t read_buffer : {std::size_t{509}, default_stream_buffer}) {
                SCOPED_TRACE("blocks of " + std::to_string(block) + " bytes, reads of " +
                             std::to_string(read_buffer));
                const run_output got =
                    run_over(*text, plain, 3, block % 2 == 0, read_buffer, block);
                EXPECT_EQ(got.result, expected.result);
                EXPECT_TRUE(got.bytes == expected.bytes) << "the output differs";
                EXPECT_GE(got.counts.blocks, 5u);
            }
        }
    }
}

// -w on paragraphs longer than a block: a worker folds from the start of
// the paragraph its block begins in, going back for it as far as its
// context may reach; a block whose paragraph begins before that is run again
// in order. The output is one pump's either way.
TEST(pipeline_test, ParagraphsLongerThanABlockAreFoldedAsInOnePump) {
    const text_setting &folded = text_settings[8];
    ASSERT_EQ(folded.width, 20);
    for (const std::size_t sentences : {40u, 1000u}) {
        SCOPED_TRACE(std::to_string(sentences) + " sentences a paragraph at most");
        std::vector<std::string> lines;
        text_maker make(static_cast<unsigned>(sentences));
        while (lines.size() < 6000)
            make.prose(lines, 1, sentences);
        const std::string input = text_maker(5).input(sjis_lines(lines), false);
        const run_output expected = run_over(input, folded, 0, false);
        const run_output got = run_over(input, folded, 3, false, 4096, 4096, false);
        EXPECT_EQ(got.result, pump_result::done);
        EXPECT_TRUE(got.bytes == expected.bytes) << "the output differs";
        // Paragraphs of a few KB: every worker finds the start of its block's.
        if (sentences == 40) {
            EXPECT_GE(got.counts.checked, 30u);
            EXPECT_EQ(got.counts.redone, 0u);
        }
    }
}

TEST(pipeline_test, AnInputWithinOneBlockStartsNoThread) {
    const std::string input = sjis("　短い文章です。\n二行目。\n\n三行目\n");
    for (const std::string &text : {std::string(), input, std::string(1000, 'a')}) {
        const run_output got = run_over(text, text_settings[0], 8, false, 4096, 1024);
        EXPECT_EQ(got.result, pump_result::done);
        EXPECT_EQ(got.bytes, run_over(text, text_settings[0], 0, false).bytes);
        EXPECT_EQ(got.counts.workers_started, 0u);
        EXPECT_EQ(got.counts.blocks, 0u);
    }
    // Past one block, a worker takes the first.
    const std::string two = std::string(1500, 'a') + "\n" + std::string(1500, 'b') + "\nc\nd\ne\n";
    const run_output got = run_over(two, text_settings[0], 8, false, 4096, 1024);
    EXPECT_EQ(got.bytes, run_over(two, text_settings[0], 0, false).bytes);
    EXPECT_EQ(got.counts.blocks, 1u);
    EXPECT_EQ(got.counts.workers_started, 1u);
}

TEST(pipeline_test, AFailedWriteEndsTheRunAsItEndsThePump) {
    const std::string input =
        text_maker(3).input(sjis_lines(lines_of_kind(kind::prose, 400 * 1024, 3)), false);
    for (const unsigned workers : {0u, 2u, 8u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const int in_fd = memory_file(input);
        const int out_fd = ::open("/dev/full", O_WRONLY);
        ASSERT_GE(out_fd, 0);
        text_reader in;
        reader_init(in, in_fd);
        text_writer out;
        writer_init(out, out_fd);
        pipeline_settings settings;
        settings.workers = workers;
        const pump_result result =
            workers == 0 ? pump_lines(in, out) : pipeline_lines(in, out, settings);
        EXPECT_EQ(result, pump_result::write_failed);
        EXPECT_EQ(out.error_number, ENOSPC);
        ::close(in_fd);
        ::close(out_fd);
    }
}

// A socket that gives the whole input, then fails the next read (its
// receive time-out runs out): the lines before the failure are written as
// the pump writes them, a line cut by it is not.
TEST(pipeline_test, AFailedReadLeavesWhatThePumpLeaves) {
    const std::string input =
        text_maker(4).input(sjis_lines(lines_of_kind(kind::mixed, 100 * 1024, 4)), true) +
        "a cut line";
    std::string expected;
    for (const unsigned workers : {0u, 3u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        const timeval wait_for{0, 300000};
        ASSERT_EQ(::setsockopt(ends[0], SOL_SOCKET, SO_RCVTIMEO, &wait_for, sizeof wait_for), 0);
        std::atomic<bool> finished{false};
        std::thread feed([&] {
            for (std::size_t at = 0; at < input.size();) {
                const ssize_t done = ::write(ends[1], input.data() + at, input.size() - at);
                if (done <= 0) break;
                at += static_cast<std::size_t>(done);
            }
            while (!finished)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::close(ends[1]);
        });
        text_reader in;
        reader_init(in, ends[0]);
        text_writer out;
        writer_init(out, -1);
        pipeline_settings settings;
        settings.workers = workers;
        settings.block_bytes = 1000;
        const pump_result result =
            workers == 0 ? pump_lines(in, out) : pipeline_lines(in, out, settings);
        finished = true;
        feed.join();
        ::close(ends[0]);
        EXPECT_EQ(result, pump_result::read_failed);
        EXPECT_EQ(in.error_number, EAGAIN);
        const std::string written(out.buffer.data(), out.used);
        if (workers == 0) {
            expected = written;
            EXPECT_GT(expected.size(), 50000u);
        } else {
            EXPECT_TRUE(written == expected) << "the output differs";
        }
    }
}

// Engines whose joiners cannot all be had, or whose feed runs out of memory
// on one line. A worker that lacks memory leaves its block to the calling
// thread and ends: the output is one pump's. Memory that the calling
// thread's pump lacks ends the run (`no_memory`, or std::bad_alloc thrown
// on the calling thread), its threads gone.
std::atomic<int> creates_left{0};
joiner *create_while_any_left(void *heap) {
    return creates_left.fetch_sub(1) > 0 ? engine_operations.create(heap) : nullptr;
}
std::int16_t feed_that_throws(joiner *j, const char *line, std::int16_t length) {
    if (length == 7 && std::string(line, 7) == "no room") throw std::bad_alloc();
    return joiner_feed_decide(j, line, length);
}
const std::thread::id test_thread = std::this_thread::get_id();
joiner *create_on_the_calling_thread(void *heap) {
    return std::this_thread::get_id() == test_thread ? engine_operations.create(heap) : nullptr;
}
std::int16_t feed_that_throws_in_workers(joiner *j, const char *line, std::int16_t length) {
    if (std::this_thread::get_id() != test_thread) throw std::bad_alloc();
    return joiner_feed_decide(j, line, length);
}
const engine_calls few_joiners = {create_while_any_left, joiner_open,  joiner_feed,
                                  joiner_feed_decide,    joiner_query, joiner_destroy};
const engine_calls throwing_feed = {engine_operations.create, joiner_open,  joiner_feed,
                                    feed_that_throws,         joiner_query, joiner_destroy};
const engine_calls no_joiner_in_workers = {
    create_on_the_calling_thread, joiner_open,  joiner_feed,
    joiner_feed_decide,           joiner_query, joiner_destroy};
const engine_calls throwing_feed_in_workers = {
    engine_operations.create,    joiner_open,  joiner_feed,
    feed_that_throws_in_workers, joiner_query, joiner_destroy};

TEST(pipeline_test, MemoryAWorkerLacksLeavesItsBlocksToTheCallingThread) {
    const std::string prose =
        text_maker(6).input(sjis_lines(lines_of_kind(kind::prose, 100 * 1024, 6)), false);
    const run_output one_pump = run_over(prose, text_settings[0], 0, false);
    ASSERT_EQ(one_pump.result, pump_result::done);
    struct memory_case {
        const char *label;
        const engine_calls &engine;
        int creates;
        std::string input;
        bool ends; // the calling thread's pump lacks memory
    };
    const std::vector<memory_case> cases = {
        {"no joiner at all", few_joiners, 0, prose, true},
        {"only the calling thread's joiner", few_joiners, 1, prose, false},
        {"joiners for some workers", few_joiners, 3, prose, false},
        {"no joiner on any worker", no_joiner_in_workers, 0, prose, false},
        {"every worker's feed runs out", throwing_feed_in_workers, 0, prose, false},
        {"a feed in the middle", throwing_feed, 0, prose + "no room\n" + prose, true},
    };
    for (const memory_case &c : cases) {
        SCOPED_TRACE(c.label);
        for (const unsigned workers : {1u, 4u}) {
            creates_left = c.creates;
            const int fd = memory_file(c.input);
            text_reader in;
            reader_init(in, fd);
            text_writer out;
            writer_init(out, -1);
            pipeline_settings settings;
            settings.workers = workers;
            settings.block_bytes = 1000;
            pump_result result = pump_result::done;
            bool thrown = false;
            try {
                result = pipeline_lines(in, out, settings, c.engine);
            } catch (const std::bad_alloc &) {
                thrown = true;
            }
            ::close(fd);
            if (c.ends) {
                EXPECT_TRUE(thrown || result == pump_result::no_memory) << workers << " workers";
            } else {
                EXPECT_FALSE(thrown);
                EXPECT_EQ(result, pump_result::done);
                EXPECT_TRUE(std::string_view(out.buffer.data(), out.used) == one_pump.bytes)
                    << "the output differs, " << workers << " workers";
            }
        }
    }
}

// A thread that the system cannot give (its stack, or a limit on threads)
// leaves the blocks to the workers started before it, or with none to the
// calling thread; no more are started. The output is one pump's.
TEST(pipeline_test, AThreadThatCannotBeHadLeavesTheOthersToGoOn) {
    const std::string input =
        text_maker(9).input(sjis_lines(lines_of_kind(kind::prose, 600 * 1024, 9)), true);
    const run_output one_pump = run_over(input, text_settings[0], 0, false);
    for (const unsigned failing : {1u, 2u, 4u}) {
        SCOPED_TRACE("thread " + std::to_string(failing) + " cannot be had");
        const int fd = memory_file(input);
        text_reader in;
        reader_init(in, fd);
        text_writer out;
        writer_init(out, -1);
        pipeline_settings settings;
        settings.workers = 6;
        settings.block_bytes = small_block;
        settings.fail_thread_start_at = failing;
        pipeline_counts counts;
        EXPECT_EQ(pipeline_lines(in, out, settings, engine_operations, {}, &counts),
                  pump_result::done);
        ::close(fd);
        EXPECT_TRUE(std::string_view(out.buffer.data(), out.used) == one_pump.bytes)
            << "the output differs";
        EXPECT_GT(counts.blocks, 0u);
        EXPECT_LE(counts.workers_started, failing - 1);
    }
}

// The bytes written to the descriptor `fd` from its start.
std::string written_to(int fd) {
    std::string bytes;
    char chunk[65536];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, chunk, sizeof chunk, at);
        if (got <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
        at += got;
    }
    return bytes;
}

// A write that fails part-way (the file may grow no further): the run ends
// as one pump's ends, with the bytes before the failure written as that pump
// writes them. Each run is a child process, whose file size limit is its own.
TEST(pipeline_test, AWriteThatFailsPartWayLeavesWhatThePumpLeaves) {
    const std::string input =
        text_maker(15).input(sjis_lines(lines_of_kind(kind::mixed, 400 * 1024, 15)), true);
    const run_output one_pump = run_text(input, {}, 0, false);
    ASSERT_EQ(one_pump.result, pump_result::done);
    const std::size_t limit = one_pump.bytes.size() / 2 + 1234;
    struct failing_case {
        const char *label;
        unsigned workers; // 0: one pump
    };
    const failing_case cases[] = {{"one pump", 0}, {"3 workers", 3}, {"8 workers", 8}};
    for (const failing_case &c : cases) {
        SCOPED_TRACE(c.label);
        const int in_fd = memory_file(input);
        const int out_fd = ::memfd_create("output", 0);
        ASSERT_GE(out_fd, 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // 1: not the failure looked for; 2: too few blocks to show it.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit size_limit{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &size_limit) != 0) ::_exit(3);
            text_reader in;
            reader_init(in, in_fd);
            text_writer out;
            writer_init(out, out_fd);
            pipeline_settings settings;
            settings.workers = c.workers;
            settings.block_bytes = small_block;
            pipeline_counts counts;
            pump_result result =
                c.workers == 0 ? pump_lines(in, out)
                               : pipeline_lines(in, out, settings, engine_operations, {}, &counts);
            if (result == pump_result::done && !flush_writer(out))
                result = pump_result::write_failed;
            if (result != pump_result::write_failed || out.error_number != EFBIG) ::_exit(1);
            if (c.workers != 0 && counts.blocks < 8) ::_exit(2);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string written = written_to(out_fd);
        EXPECT_EQ(written.size(), limit);
        EXPECT_TRUE(written == one_pump.bytes.substr(0, limit)) << "the output differs";
        ::close(in_fd);
        ::close(out_fd);
    }
}

// When state checks fail block after block, the lines are taken in order
// for a stretch of blocks, then blocks are handed out again: the same bytes.
TEST(pipeline_test, ChecksThatFailInARowTurnToLinesInOrderAndBack) {
    const std::string input =
        text_maker(8).input(sjis_lines(lines_of_kind(kind::manual, 900 * 1024, 8)), true);
    const run_output expected = run_over(input, text_settings[0], 0, false);
    for (const unsigned workers : {2u, 8u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const run_output got = run_over(input, text_settings[0], workers, true, 4096, 1000, false);
        EXPECT_TRUE(got.bytes == expected.bytes) << "the output differs";
        EXPECT_EQ(got.counts.redone, got.counts.checked);
        // Several turns: four failed blocks (and however many were in
        // flight then), a stretch in order, then blocks again until four
        // more fail. How many were in flight depends on timing; the two
        // runs of four failures do not.
        EXPECT_GE(got.counts.checked, 2 * 4u);
        EXPECT_GT(got.counts.in_order, 2000u);
    }
}

// The other charsets: EUC-JP and ISO-2022-JP text (some lines of which end
// in a two-byte set, so that the next begins in it), and auto.
TEST(pipeline_test, EveryCharsetWritesWhatOnePumpWrites) {
    std::vector<std::string> lines = lines_of_kind(kind::prose, 40 * 1024, 11);
    const std::vector<std::string> more = lines_of_kind(kind::manual, 40 * 1024, 12);
    lines.insert(lines.end(), more.begin(), more.end());
    std::string euc;
    std::string iso;
    text_maker noise(13);
    for (const std::string &line : lines) {
        try {
            euc += test_support::convert("EUC-JP-MS", "UTF-8", line) + "\n";
            std::string jis = test_support::convert("ISO-2022-JP", "UTF-8", line + "\n");
            // Left in the two-byte set: the next line begins in it.
            if (jis.size() > 4 && jis.compare(jis.size() - 4, 4, "\x1B(B\n") == 0 &&
                noise.chance(15))
                jis.erase(jis.size() - 4, 3);
            iso += jis;
        } catch (const std::runtime_error &) {
            // A character the charset lacks: the line is left out.
        }
    }
    ASSERT_GT(euc.size(), 50000u);
    ASSERT_GT(iso.size(), 50000u);
    charset_converters converters;
    ASSERT_EQ(converters_open(converters, text_charset::detect), converters_result::done);
    struct charset_case {
        const char *label;
        text_charset charset;
        const std::string &input;
    };
    const charset_case cases[] = {{"EUC-JP", text_charset::euc_jp, euc},
                                  {"ISO-2022-JP", text_charset::iso2022_jp, iso},
                                  {"auto, EUC-JP", text_charset::detect, euc},
                                  {"auto, ISO-2022-JP", text_charset::detect, iso}};
    for (const charset_case &c : cases) {
        for (const text_setting &setting : {text_settings[0], text_settings[2], text_settings[3]}) {
            pump_text text;
            text.charset = c.charset;
            text.converters = &converters;
            text.lf_line_ends = setting.lf;
            text.plain_joins = setting.plain;
            const run_output expected = run_text(c.input, text, 0, false);
            ASSERT_EQ(expected.result, pump_result::done);
            for (const unsigned workers : {2u, 3u, 8u}) {
                for (const bool redo : {false, true}) {
                    SCOPED_TRACE(std::string(c.label) + " " + setting.label + ", " +
                                 std::to_string(workers) + " workers" +
                                 (redo ? ", every block run again" : ""));
                    const run_output got = run_text(c.input, text, workers, redo);
                    EXPECT_EQ(got.result, pump_result::done);
                    EXPECT_TRUE(got.bytes == expected.bytes) << "the output differs";
                    EXPECT_GE(got.counts.blocks, 8u);
                }
            }
        }
    }
}

// No thread count (filter_options::threads 0, TAVREL_THREADS unset or 0)
// asks for the processors of the affinity mask.
TEST(pipeline_test, TheUsableProcessorsAreThoseOfTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usable_processors(), static_cast<unsigned>(CPU_COUNT(&all)));
    std::size_t first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(usable_processors(), 1u);
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
}

} // namespace
} // namespace tavrel::test
