// The text-level interface against the program: for the project's whole
// inputs and generated text, with every text option, the filter's output is
// the program's byte for byte, whether the input is fed at once, a byte at a
// time or in random pieces; the decisions are the line ends the program
// joined; misuse and failures come back as statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "file_support.h"
#include "program_output.h"
#include "reference_inputs.h"
#include "tavrel/filter.h"
#include "text_conversion.h"

namespace tavrel::test {
namespace {

using test_support::convert;
using test_support::program_output;
using test_support::sjis;

struct option_set {
    std::string label;
    filter_options options;
    std::vector<std::string> words; // the program's options for the same
};

const text_charset every_charset[] = {text_charset::shift_jis, text_charset::utf_8,
                                      text_charset::euc_jp, text_charset::iso2022_jp,
                                      text_charset::detect};

std::vector<option_set> every_option_set() {
    std::vector<option_set> sets;
    for (const text_charset charset : every_charset) {
        for (const bool lf : {false, true}) {
            for (const bool mark : {true, false}) {
                const std::string name(charset_name(charset));
                option_set s{name, {charset, lf, mark}, {"-c", name}};
                if (lf) s.words.push_back("-l"), s.label += " -l";
                if (!mark) s.words.push_back("-j"), s.label += " -j";
                sets.push_back(std::move(s));
            }
        }
        // Re-wrapped at a width (no join mark, -j or not).
        for (const int width : {20, 72}) {
            const std::string name(charset_name(charset));
            option_set s{name + " -w " + std::to_string(width),
                         {charset, width == 20, true},
                         {"-c", name, "-w", std::to_string(width)}};
            s.options.width = width;
            if (width == 20) s.words.push_back("-l");
            sets.push_back(std::move(s));
        }
    }
    return sets;
}

struct text_input {
    std::string label;
    std::string bytes;
};

std::string file_bytes(const std::string &name) {
    const std::string bytes = test_support::slurp(std::string(TAVREL_EXAMPLES) + "/" + name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

std::string lines_of(const std::vector<std::string_view> &lines, bool to_sjis,
                     const char *end = "\n") {
    std::string text;
    for (const std::string_view line : lines)
        text += (to_sjis ? sjis(line) : std::string(line)) + end;
    return text;
}

// Lines of the kinds real hard-wrapped text has, in UTF-8. Lines that have
// no CP932 form, or are not text at all, go into Shift-JIS text as they are.
const std::vector<std::string> line_pool = {
    "　来月から事務所の営業時間が変わります。これまでは午前九時から午後六時まで",
    "でしたが、四月一日からは午前十時から午後七時までとなります。ご不便をおかけ",
    "しますが、よろしくお願いいたします。",
    "",
    "",
    "■見出し",
    "1. 項目その一",
    "   してください。",
    "> 引用された行です",
    "――――――――――",
    "【お知らせ】",
    "ｺﾝﾆﾁﾊ、ｾｶｲ。",
    "This is a line of English text that wraps at a fixed width and",
    "goes on here.",
    "NAME      tavrel  -  join    hard-wrapped    lines",
    "        indented   manual   page   text   justified   with   runs",
    "詳しくは http://example.com/path?q=1&r=2 または /usr/share/doc/ を見てください。",
    "$ ls -l /usr/share/doc | head",
    "項目　　　値　　　備考",
    "行末に空白があります。   \t",
    "\t\t",
    "　　全角の空白で字下げした段落の始まりで、そのあとに続く文章も長く書かれて",
    "絵文字😀や𠮷野家、é、한글も入ります。",
    std::string("NUL \0 inside", 12),
    "broken \xFF\xFE bytes \x80 here",
    "a lone lead byte at the end \x82",
    "\xE3\x81",
};

// Hard-wrapped text made from the pool: `lines` lines with LF or CR LF line
// ends, a lone CR now and then, and long lines; a Ctrl-Z near the end when
// `with_end_of_text`.
std::string generated_text(unsigned seed, bool to_sjis, std::size_t lines, bool with_end_of_text) {
    std::mt19937 random(seed);
    std::string text;
    for (std::size_t k = 0; k < lines; ++k) {
        std::string line = line_pool[random() % line_pool.size()];
        if (to_sjis) {
            try {
                line = sjis(line);
            } catch (const std::runtime_error &) {
                // kept as it is
            }
        }
        // Now and then a line about as long as the engine measures.
        if (random() % 120 == 0) line = std::string(32740 + random() % 40, 'x') + line;
        if (random() % 40 == 0) line.insert(line.size() / 2, "\r");
        text += line + (random() % 4 == 0 ? "\r\n" : "\n");
        if (with_end_of_text && k + 5 == lines) text += "tail\x1A after the end\n";
    }
    return text;
}

std::vector<text_input> every_input() {
    using namespace test_support;
    std::vector<text_input> inputs = {
        {"empty", ""},
        {"one line without a line feed", "abc"},
        {"CRs everywhere", "a\rb\r\rc\n\r\r\n\r"},
        {"Ctrl-Z in a line", "abc\n\nde\x1A"
                             "fg\nhij\n"},
        {"Ctrl-Z first", "\x1A"
                         "abc\n"},
        {"NUL bytes", std::string("a\0b\n\nc\0\0  \n", 11)},
        {"a byte order mark", "\xEF\xBB\xBF" + lines_of(paragraphs_heading_list_quotation, false)},
        {"a byte order mark alone", "\xEF\xBB\xBF"},
        {"the start of a byte order mark", "\xEF\xBB"},
        {"a byte order mark, not at the start", "a\n\xEF\xBB\xBF"
                                                "b\n"},
        {"lines longer than the reader's buffer", std::string(70000, 'a') + "  \n" +
                                                      sjis("短い行です。") + "\n" +
                                                      std::string(70001, '\x82') + "\n"},
        {"sample.sjis", file_bytes("sample.sjis")},
        {"sample-utf8.txt", file_bytes("sample-utf8.txt")},
        {"sample-euc-jp.txt", file_bytes("sample-euc-jp.txt")},
        {"mail-iso-2022-jp.txt", file_bytes("mail-iso-2022-jp.txt")},
        // auto looks at the first 64 KiB: here UTF-8 begins after them.
        {"UTF-8 after 64 KiB of ASCII",
         std::string(70000, 'a') + "\n" + lines_of(paragraphs_heading_list_quotation, false)},
        {"UTF-8 after a Ctrl-Z", "abc\n\x1A" + lines_of(paragraphs_heading_list_quotation, false)},
    };
    const std::vector<std::pair<const char *, const std::vector<std::string_view> *>> references = {
        {"paragraphs, heading, list, quotation", &paragraphs_heading_list_quotation},
        {"indented paragraph after a join", &indented_paragraph_after_join},
        {"quoted mail with overflow", &quoted_mail_with_overflow},
        {"list with hanging indent", &list_with_hanging_indent},
        {"bracket heading and rule line", &bracket_heading_and_rule_line},
        {"English line in Japanese", &english_line_in_japanese},
    };
    for (const auto &[label, lines] : references) {
        inputs.push_back({std::string(label) + ", Shift-JIS", lines_of(*lines, true)});
        inputs.push_back({std::string(label) + ", UTF-8", lines_of(*lines, false)});
        const std::string text = lines_of(*lines, false);
        inputs.push_back({std::string(label) + ", EUC-JP", convert("EUC-JP", "UTF-8", text)});
        inputs.push_back(
            {std::string(label) + ", ISO-2022-JP", convert("ISO-2022-JP", "UTF-8", text)});
    }
    inputs.push_back(
        {"CR LF line ends", lines_of(paragraphs_heading_list_quotation, true, "\r\n")});
    for (unsigned seed = 1; seed <= 3; ++seed) {
        inputs.push_back({"generated Shift-JIS " + std::to_string(seed),
                          generated_text(seed, true, 300, seed == 3)});
        inputs.push_back({"generated UTF-8 " + std::to_string(seed),
                          generated_text(seed + 10, false, 300, seed == 2)});
    }
    return inputs;
}

const std::vector<text_input> &inputs() {
    static const std::vector<text_input> all = every_input();
    return all;
}

const std::vector<option_set> &option_sets() {
    static const std::vector<option_set> all = every_option_set();
    return all;
}

// The filter's output for the text fed in pieces of the sizes `next_size` gives.
template <class sizes>
std::string filtered(std::string_view text, const filter_options &options, sizes next_size) {
    filter f;
    EXPECT_EQ(f.open(options), filter_status::ok);
    std::string output;
    while (!text.empty()) {
        const std::size_t size = std::min(text.size(), next_size());
        const filter_output got = f.feed(text.substr(0, size));
        EXPECT_EQ(got.status, filter_status::ok);
        output.append(got.bytes);
        text.remove_prefix(size);
    }
    const filter_output got = f.finish();
    EXPECT_EQ(got.status, filter_status::ok);
    output.append(got.bytes);
    EXPECT_FALSE(f.is_open());
    return output;
}

// One way of giving the filter a whole text: it returns the filter's output.
using cutter = std::function<std::string(std::string_view, const filter_options &)>;

std::string fed_at_once(std::string_view text, const filter_options &options) {
    return filtered(text, options, [&] { return std::max<std::size_t>(text.size(), 1); });
}

std::string fed_a_byte_at_a_time(std::string_view text, const filter_options &options) {
    return filtered(text, options, [] { return std::size_t{1}; });
}

std::string fed_in_random_pieces(std::string_view text, const filter_options &options) {
    // Mostly small pieces, so that CR LF, two-byte characters, escapes and
    // the byte order mark fall on their edges; now and then a large one.
    static std::mt19937 random(16);
    return filtered(text, options, []() -> std::size_t {
        return random() % 8 == 0 ? 1 + random() % 100000 : 1 + random() % 7;
    });
}

std::string joined_in_one_call(std::string_view text, const filter_options &options) {
    std::string output = "left over";
    EXPECT_EQ(join_text(text, options, output), filter_status::ok);
    return output;
}

std::string joined_in_three_threads(std::string_view text, const filter_options &options) {
    filter_options threaded = options;
    threaded.threads = 3;
    return joined_in_one_call(text, threaded);
}

// The program's own whole-input run: from one descriptor to another.
std::string run_from_descriptors(std::string_view text, const filter_options &options) {
    static filter f; // one filter for every run, as the program has
    const int in = test_support::memory_file_with(std::string(text));
    const int out = ::memfd_create("output", 0);
    EXPECT_EQ(f.run(in, out, options), filter_status::ok);
    EXPECT_EQ(f.error_number(), 0);
    std::string output = test_support::contents_of(out);
    ::close(in);
    ::close(out);
    return output;
}

std::string run_in_three_threads(std::string_view text, const filter_options &options) {
    filter_options threaded = options;
    threaded.threads = 3;
    return run_from_descriptors(text, threaded);
}

// Every input with every option set of one charset, each given to the
// filter in each way, against the program's output for the same bytes and
// options.
class filter_of_charset : public ::testing::TestWithParam<text_charset> {};

TEST_P(filter_of_charset, WritesWhatTheProgramWritesHoweverTheInputIsCut) {
    const std::vector<std::pair<const char *, cutter>> cuts = {
        {"fed at once", fed_at_once},
        {"fed a byte at a time", fed_a_byte_at_a_time},
        {"fed in random pieces", fed_in_random_pieces},
        {"join_text", joined_in_one_call},
        {"join_text in 3 threads", joined_in_three_threads},
        {"filter::run", run_from_descriptors},
        {"filter::run in 3 threads", run_in_three_threads},
    };
    for (const option_set &set : option_sets()) {
        if (set.options.charset != GetParam()) continue;
        for (const text_input &input : inputs()) {
            const std::string want = program_output(TAVREL_PROGRAM, set.words, input.bytes);
            for (const auto &[how, cut] : cuts) {
                SCOPED_TRACE(input.label + ", " + set.label + ", " + how);
                const std::string got = cut(input.bytes, set.options);
                if (got != want) {
                    ADD_FAILURE() << "output differs: " << got.size() << " bytes, the program's "
                                  << want.size();
                    return;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(every_charset, filter_of_charset, ::testing::ValuesIn(every_charset),
                         [](const ::testing::TestParamInfo<text_charset> &charset) {
                             std::string name(charset_name(charset.param));
                             for (char &c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// Inputs of many blocks, run and joined in memory by several threads: the
// output of one thread.
TEST(filter, RunsInThreadsAsInOne) {
    const std::vector<std::pair<text_charset, std::string>> texts = {
        {text_charset::shift_jis, generated_text(21, true, 8000, false)},
        {text_charset::utf_8, generated_text(22, false, 8000, false)},
        {text_charset::detect, generated_text(23, false, 8000, true)},
    };
    for (const auto &[charset, text] : texts) {
        for (const int setting : {0, 1, 2}) {
            const bool mark = setting == 0;
            const int width = setting == 2 ? 40 : 0;
            SCOPED_TRACE(std::string(charset_name(charset)) + (mark ? "" : " -j") +
                         (width != 0 ? " -w 40" : ""));
            filter_options options;
            options.charset = charset;
            options.join_mark = mark;
            options.width = width;
            const std::string want = run_from_descriptors(text, options);
            ASSERT_GT(want.size(), 1u << 20);
            for (const unsigned threads : {0u, 2u, 5u}) {
                options.threads = threads;
                EXPECT_TRUE(run_from_descriptors(text, options) == want) << threads << " threads";
            }
            for (const unsigned threads : {1u, 4u, 0u}) {
                options.threads = threads;
                EXPECT_TRUE(joined_in_one_call(text, options) == want)
                    << "join_text in " << threads << " threads";
            }
        }
    }
}

// What a whole text gives: the status that ended it, the output, and after
// a wrong guess where the guess was contradicted.
struct text_outcome {
    filter_status status = filter_status::ok;
    std::string output;
    std::uint64_t contradicted_at = 0;
    bool operator==(const text_outcome &) const = default;
};

void PrintTo(const text_outcome &o, std::ostream *to) {
    *to << status_text(o.status) << ", " << o.output.size() << " bytes of output";
    if (o.status == filter_status::wrong_guess) *to << ", contradicted at " << o.contradicted_at;
}

// The text fed in pieces of `piece` bytes (the last one smaller), until a
// call fails or the text is finished.
text_outcome fed_in_pieces(std::string_view text, const filter_options &options,
                           std::size_t piece) {
    filter f;
    EXPECT_EQ(f.open(options), filter_status::ok);
    text_outcome o;
    for (;;) {
        const std::size_t size = std::min(text.size(), piece);
        const filter_output got = size > 0 ? f.feed(text.substr(0, size)) : f.finish();
        o.output.append(got.bytes);
        o.status = got.status;
        if (got.status != filter_status::ok || size == 0) break;
        text.remove_prefix(size);
    }
    if (o.status == filter_status::wrong_guess) o.contradicted_at = f.contradicted_at();
    return o;
}

text_outcome run_in(std::string_view text, filter_options options, unsigned threads) {
    options.threads = threads;
    filter f;
    const int in = test_support::memory_file_with(std::string(text));
    const int out = ::memfd_create("output", 0);
    text_outcome o;
    o.status = f.run(in, out, options);
    o.output = test_support::contents_of(out);
    if (o.status == filter_status::wrong_guess) {
        o.contradicted_at = f.contradicted_at();
        EXPECT_EQ(f.guessed_charset(), text_charset::shift_jis);
    }
    ::close(in);
    ::close(out);
    return o;
}

// Every way of giving a text to a filter with these options: they all give
// `want`.
void expect_every_way_gives(const std::string &text, const filter_options &options,
                            const text_outcome &want) {
    EXPECT_EQ(run_in(text, options, 1), want) << "run in one thread";
    EXPECT_EQ(run_in(text, options, 4), want) << "run in four threads";
    for (const std::size_t piece : {std::size_t{509}, text.size() + 1})
        EXPECT_EQ(fed_in_pieces(text, options, piece), want) << "fed in pieces of " << piece;
}

std::string repeated(std::string_view part, std::size_t at_least) {
    std::string all;
    while (all.size() < at_least)
        all += part;
    return all;
}

// ASCII lines of `size` bytes in all: long ones, which are quick to run, and
// blank ones.
std::string ascii_lines(std::size_t size) {
    std::string all = repeated(std::string(3000, 'a') + "  \n\n", size);
    all.resize(size - 1);
    return all + "\n";
}

// While an input shows no byte that tells the charsets apart (ASCII, blank
// lines, escapes of other terminals), auto keeps its choice open: text that
// begins with more than 64 KiB of ASCII is read in the charset that the
// bytes after them tell, as if it had been named.
TEST(filter, AutoWaitsForABytesThatTellsTheCharset) {
    std::mt19937 random(31);
    std::string english;
    while (english.size() < 71000)
        english += line_pool[12 + random() % 4] + (random() % 6 == 0 ? "\n\n" : "\n");
    const std::string japanese =
        repeated(lines_of(test_support::paragraphs_heading_list_quotation, false), 20000);
    struct late_case {
        const char *label;
        std::string text;
        text_charset charset; // what auto reads it as
    };
    const late_case cases[] = {
        {"UTF-8 after blank lines", repeated("x\n\n", 66000) + "\xE3\x83\x81@\n",
         text_charset::utf_8},
        {"Japanese UTF-8 after English", english + japanese, text_charset::utf_8},
        {"UTF-8 after escapes of other terminals",
         repeated("\x1B[1mbold\x1B[0m\n", 1 << 20) + japanese, text_charset::utf_8},
        {"EUC-JP after 1 MiB of ASCII", ascii_lines(1 << 20) + convert("EUC-JP", "UTF-8", japanese),
         text_charset::euc_jp},
        {"ISO-2022-JP after 1 MiB of ASCII",
         ascii_lines(1 << 20) + convert("ISO-2022-JP", "UTF-8", japanese),
         text_charset::iso2022_jp},
        {"Shift-JIS after 1 MiB of ASCII", ascii_lines(1 << 20) + sjis(japanese),
         text_charset::shift_jis},
        {"UTF-8 just before the bound", ascii_lines(8 * 1024 * 1024 - 1) + japanese,
         text_charset::utf_8},
    };
    for (const late_case &c : cases) {
        SCOPED_TRACE(c.label);
        const text_outcome want = run_in(c.text, {c.charset, true, true}, 1);
        ASSERT_EQ(want.status, filter_status::ok);
        expect_every_way_gives(c.text, {text_charset::detect, true, true}, want);
    }
}

// After 8 MiB without a byte that tells the charsets apart, auto guesses
// (Shift-JIS, as for ASCII). The guess stands when the bytes after them
// read as Shift-JIS; when they tell another charset, the text ends with
// wrong_guess at the offset of their first byte. What was written up to
// there is the same however the text was given: the lines before the end
// of the bytes that told.
TEST(filter, AGuessThatLaterBytesContradictEndsTheText) {
    const std::string ascii = ascii_lines(8 * 1024 * 1024);
    const std::string japanese = lines_of(test_support::paragraphs_heading_list_quotation, false);
    const std::string long_japanese = repeated(japanese, 200000); // longer than the window
    struct guess_case {
        const char *label;
        std::string after; // the bytes after the ASCII
        std::size_t told;  // where in them the first byte that tells is
        bool stands;       // the guess is right
    };
    const guess_case cases[] = {
        {"UTF-8 after more ASCII", "x\n" + japanese, 2, false},
        {"UTF-8 longer than the bytes judged", long_japanese, 0, false},
        {"EUC-JP", convert("EUC-JP", "UTF-8", long_japanese), 0, false},
        {"ISO-2022-JP", "\x1B(Bab\n" + convert("ISO-2022-JP", "UTF-8", japanese), 6, false},
        {"Shift-JIS", sjis(long_japanese), 0, true},
        {"ASCII with an escape to ASCII", "\x1B(Bab\n", 0, true},
    };
    for (const guess_case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = ascii + c.after;
        const filter_options guessing{text_charset::detect, true, true};
        const text_outcome guessed = run_in(text, guessing, 1);
        if (c.stands) {
            EXPECT_EQ(guessed, run_in(text, {text_charset::shift_jis, true, true}, 1));
        } else {
            EXPECT_EQ(guessed.status, filter_status::wrong_guess);
            EXPECT_EQ(guessed.contradicted_at, ascii.size() + c.told);
            // Nothing after the bytes judged was taken.
            EXPECT_LT(guessed.output.size(), ascii.size() + c.told + 64 * 1024);
        }
        expect_every_way_gives(text, guessing, guessed);
    }
}

TEST(filter, RunReportsFailedReadsAndWrites) {
    filter f;
    const int directory = ::open("/", O_RDONLY | O_DIRECTORY);
    const int out = ::memfd_create("output", 0);
    EXPECT_EQ(f.run(directory, out, {}), filter_status::read_failed);
    EXPECT_EQ(f.error_number(), EISDIR);
    const int in = test_support::memory_file_with("abc\n");
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_EQ(f.run(in, full, {}), filter_status::write_failed);
    EXPECT_EQ(f.error_number(), ENOSPC);
    for (const int fd : {directory, out, in, full})
        ::close(fd);
}

// The decisions against the program's output with LF line ends and the
// mark: each output line is a run of joined line ends (code 7) closed by
// one that stays. `mark` is the join mark of the charset; the input must not
// hold it. A byte order mark written first is no line's.
void expect_decisions_match(const std::vector<line_decision> &decisions, const std::string &output,
                            const std::string &mark) {
    std::size_t next = 0;
    std::size_t from = mark.size() == 3 && output.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (from < output.size()) {
        std::size_t end = output.find('\n', from);
        ASSERT_NE(end, std::string::npos);
        const std::string_view line(output.data() + from, end - from);
        std::size_t joins = 0;
        for (std::size_t at = line.find(mark); at != std::string::npos;
             at = line.find(mark, at + mark.size()))
            ++joins;
        for (std::size_t k = 0; k <= joins; ++k, ++next) {
            ASSERT_LT(next, decisions.size());
            EXPECT_EQ(decisions[next].line, next + 1);
            EXPECT_EQ(decisions[next].code == joined_code, k < joins) << "line " << next + 1;
        }
        from = end + 1;
    }
    EXPECT_EQ(next, decisions.size());
}

TEST(text_decisions, AreTheLineEndsTheProgramJoined) {
    std::size_t checked = 0;
    for (const text_input &input : inputs()) {
        for (const text_charset charset : {text_charset::shift_jis, text_charset::utf_8}) {
            SCOPED_TRACE(input.label + ", " + std::string(charset_name(charset)));
            const bool utf8 = charset == text_charset::utf_8;
            const std::string mark = utf8 ? "\xE2\x80\x90" : "\x81\x5D";
            if (input.bytes.find(mark) != std::string::npos) continue;
            std::vector<line_decision> decisions(3);
            ASSERT_EQ(text_decisions(input.bytes, {charset, false, true}, decisions),
                      filter_status::ok);
            std::vector<std::string> words{"-l"};
            if (utf8) words.push_back("-u");
            expect_decisions_match(decisions, program_output(TAVREL_PROGRAM, words, input.bytes),
                                   mark);
            for (const line_decision &d : decisions)
                EXPECT_TRUE(d.code == 0 || d.code == 1 || d.code == 2 || d.code == 3 ||
                            d.code == 7);
            ++checked;
        }
    }
    EXPECT_GT(checked, inputs().size());
}

TEST(text_decisions, GiveTheCodeOfEveryLineEnd) {
    using namespace test_support;
    std::vector<line_decision> decisions;
    ASSERT_EQ(text_decisions(lines_of(paragraphs_heading_list_quotation, true), {}, decisions),
              filter_status::ok);
    const std::vector<std::int16_t> codes = {7, 0, 0, 3, 3, 0, 0, 0, 7, 0};
    ASSERT_EQ(decisions.size(), codes.size());
    for (std::size_t k = 0; k < codes.size(); ++k)
        EXPECT_EQ(decisions[k], (line_decision{k + 1, codes[k]}));

    ASSERT_EQ(text_decisions(lines_of(indented_paragraph_after_join, false),
                             {text_charset::utf_8, true, false}, decisions),
              filter_status::ok);
    EXPECT_EQ(decisions, (std::vector<line_decision>{{1, 7}, {2, 3}, {3, 7}, {4, 0}}));

    ASSERT_EQ(text_decisions("", {}, decisions), filter_status::ok);
    EXPECT_TRUE(decisions.empty());
}

// A streaming filter keeps the decisions of the text it runs, beside its output.
TEST(filter, KeepsDecisionsWhileItWrites) {
    const std::string text = lines_of(test_support::indented_paragraph_after_join, true);
    filter f;
    ASSERT_EQ(f.open({}), filter_status::ok);
    std::vector<line_decision> decisions;
    f.keep_decisions(&decisions);
    std::string output;
    for (const char c : text)
        output.append(f.feed(std::string_view(&c, 1)).bytes);
    output.append(f.finish().bytes);
    EXPECT_EQ(decisions, (std::vector<line_decision>{{1, 7}, {2, 3}, {3, 7}, {4, 0}}));
    EXPECT_EQ(output, program_output(TAVREL_PROGRAM, {}, text));
}

TEST(filter, MisuseComesBackAsAStatus) {
    filter f;
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(f.feed("abc\n").status, filter_status::not_open);
    EXPECT_EQ(f.finish().status, filter_status::not_open);
    EXPECT_EQ(f.error_number(), 0);

    ASSERT_EQ(f.open({}), filter_status::ok);
    EXPECT_TRUE(f.is_open());
    EXPECT_EQ(f.feed("abc").bytes, "");
    const filter_output last = f.finish();
    EXPECT_EQ(last.status, filter_status::ok);
    EXPECT_EQ(last.bytes, "abc\r\n");
    EXPECT_EQ(f.feed("more\n").status, filter_status::not_open);
    EXPECT_EQ(f.finish().status, filter_status::not_open);
    EXPECT_EQ(status_text(filter_status::not_open), "the filter is not open");
    EXPECT_EQ(status_text(filter_status::no_memory), "out of memory");
}

// A filter opened again starts afresh, whatever it held; a moved filter
// goes on with its text.
TEST(filter, OpensAgainAndMoves) {
    const std::string text = lines_of(test_support::paragraphs_heading_list_quotation, true);
    const std::string want = program_output(TAVREL_PROGRAM, {"-l"}, text);
    filter f;
    ASSERT_EQ(f.open({text_charset::utf_8, false, false}), filter_status::ok);
    f.feed("half a line of something else");
    ASSERT_EQ(f.open({text_charset::shift_jis, true, true}), filter_status::ok);
    std::string output(f.feed(text.substr(0, 100)).bytes);
    filter g = std::move(f);
    EXPECT_FALSE(f.is_open());
    output.append(g.feed(text.substr(100)).bytes);
    output.append(g.finish().bytes);
    EXPECT_EQ(output, want);
}

// A filter fed in threads that end before it does leaves no memory behind
// in them (the leak checker of the sanitize preset tells), and its output is
// the same.
TEST(filter, FedFromThreadsThatEnd) {
    const std::string text = lines_of(test_support::paragraphs_heading_list_quotation, true);
    filter f;
    ASSERT_EQ(f.open({}), filter_status::ok);
    std::string output;
    for (std::size_t at = 0; at < text.size(); at += 50) {
        std::thread feeder([&] { output.append(f.feed(text.substr(at, 50)).bytes); });
        feeder.join();
    }
    output.append(f.finish().bytes);
    EXPECT_EQ(output, program_output(TAVREL_PROGRAM, {}, text));
}

// Memory that runs out while a line grows fails the filter with a status,
// never with an exception or a crash. An address-space limit in a child
// process makes it run out; the sanitizers reserve too much address space
// for such a limit.
#if defined(__SANITIZE_ADDRESS__)
#define TAVREL_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVREL_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

#if !defined(TAVREL_UNDER_ADDRESS_SANITIZER)
TEST(filter, ReportsMemoryRunningOut) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string piece(1 << 20, 'a'); // one endless line
        filter f;
        if (f.open({}) != filter_status::ok) ::_exit(2);
        const rlimit limit{512UL << 20, 512UL << 20};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
        for (int k = 0; k < 4096; ++k) {
            const filter_status status = f.feed(piece).status;
            if (status == filter_status::no_memory) ::_exit(f.is_open() ? 4 : 0);
            if (status != filter_status::ok) ::_exit(5);
        }
        ::_exit(6);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

} // namespace
} // namespace tavrel::test
