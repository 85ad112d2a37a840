// Telling the charset of an input (auto): the rules case by case, the
// accuracy on documents in all four charsets, the bundled samples, and the
// look ahead in the reader, which takes no byte from the input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "text/detect.h"
#include "text/iso2022_text.h"
#include "text_support.h"

namespace tavrel::test {
namespace {

using cs = text_charset;

const char *name_of(cs c) {
    return std::string_view(charset_name(c)).data();
}

TEST(detect, CaseByCase) {
    struct detect_case {
        const char *label;
        std::string head;
        bool complete;
        cs charset;
    };
    const std::string bom = utf8_byte_order_mark;
    const std::string prose = "今日は雨が降っていたので、バスに乗ることにした。\n";
    const std::string wide_utf8 = "日本語";
    const std::vector<detect_case> cases = {
        {"empty", "", true, cs::shift_jis},
        {"pure ASCII", "abc\r\ndef\n", true, cs::shift_jis},
        {"a byte order mark", bom + "abc\n", true, cs::utf_8},
        {"a byte order mark alone", bom, true, cs::utf_8},
        {"UTF-8", prose, true, cs::utf_8},
        {"UTF-8 cut by the end of what is looked at", wide_utf8.substr(0, 7), false, cs::utf_8},
        {"UTF-8 cut at the end of the input is no UTF-8", wide_utf8.substr(0, 7), true,
         cs::shift_jis},
        {"ISO-2022-JP", iso2022_of(prose), true, cs::iso2022_jp},
        {"ISO-2022-JP of one-byte katakana", "\x1B(I1\x1B(B\n", true, cs::iso2022_jp},
        {"ISO-2022-JP of JIS X 0212", "\x1B$(D\"7\x1B(B\n", true, cs::iso2022_jp},
        {"ISO-2022-JP of JIS C 6226-1978", "\x1B$@4A\x1B(B\n", true, cs::iso2022_jp},
        {"ISO-2022-JP with the Roman set", "\x1B(Ja\\\x1B(B\n", true, cs::iso2022_jp},
        {"an escape to ASCII alone", "a\x1B(Bb\n", true, cs::shift_jis},
        {"escapes of other terminals", "\x1B[1mbold\x1B[0m\n", true, cs::shift_jis},
        {"EUC-JP", euc_of(prose), true, cs::euc_jp},
        {"Shift-JIS", sjis(prose), true, cs::shift_jis},
        {"EUC-JP kana that also read as Shift-JIS", euc_of("あいうえお"), true, cs::euc_jp},
        {"EUC-JP kanji that are no Shift-JIS", euc_of("東京都"), true, cs::euc_jp},
        {"Shift-JIS katakana that also read as EUC-JP", sjis("ｺﾝﾆﾁﾊｾ"), true, cs::shift_jis},
        {"Shift-JIS katakana that are no EUC-JP", sjis("ｺﾝﾆﾁﾊ ｾｶｲ"), true, cs::shift_jis},
        {"EUC-JP with a broken byte", euc_of(prose) + "\xFF" + euc_of(prose), true, cs::euc_jp},
        {"Shift-JIS with a broken byte", sjis(prose) + "\xFF" + sjis(prose), true, cs::shift_jis},
        {"EUC-JP cut by the end of what is looked at",
         euc_of(prose).substr(0, euc_of(prose).size() - 2), false, cs::euc_jp},
        {"nothing after a Ctrl-Z counts", "abc\x1A" + prose, false, cs::shift_jis},
        {"a byte order mark before a Ctrl-Z", bom + "\x1A", false, cs::utf_8},
        {"EUC-JP before a Ctrl-Z", euc_of(prose) + "\x1A" + sjis(prose), false, cs::euc_jp},
    };
    for (const detect_case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_STREQ(name_of(detect_charset(c.head, c.complete)), name_of(c.charset));
    }
}

// Documents of at least 200 bytes, made from the project's text and
// converted to each charset; those a charset cannot hold are left out of it.
TEST(detect, AccuracyOnDocumentsInAllFourCharsets) {
    std::mt19937 rng(20261220);
    std::size_t documents = 0;
    std::size_t right = 0;
    std::vector<std::string> wrong;
    for (int k = 0; k < 1000; ++k) {
        const std::string utf8 = generated_document(rng, 200 + rng() % 800);
        // Pure ASCII is the same text in every charset.
        if (std::all_of(utf8.begin(), utf8.end(), [](char b) { return b >= 0; })) continue;
        struct converted {
            cs charset;
            std::string (*convert)(std::string_view);
        };
        for (const converted &c :
             {converted{cs::shift_jis, sjis},
              converted{cs::utf_8, [](std::string_view s) { return std::string(s); }},
              converted{cs::euc_jp, euc_of}, converted{cs::iso2022_jp, iso2022_of}}) {
            std::string text;
            try {
                text = c.convert(utf8);
            } catch (const std::runtime_error &) {
                continue;
            }
            if (text.size() < 200) continue;
            ++documents;
            const cs told = detect_charset(text, true);
            if (told == c.charset)
                ++right;
            else if (wrong.size() < 5)
                wrong.push_back(std::string(name_of(c.charset)) + " told as " + name_of(told) +
                                ": " + hex_dump(text.substr(0, 40)));
        }
    }
    EXPECT_GT(documents, 3500U);
    const double accuracy = static_cast<double>(right) / static_cast<double>(documents);
    RecordProperty("accuracy", std::to_string(accuracy));
    std::printf("auto: %zu of %zu documents told right (%.2f%%)\n", right, documents,
                100.0 * accuracy);
    EXPECT_GE(accuracy, 0.99);
    for (const std::string &w : wrong)
        ADD_FAILURE() << w;
}

TEST(detect, EveryBundledSample) {
    struct sample_case {
        const char *path;
        cs charset;
    };
    for (const sample_case &c : {sample_case{"examples/sample.sjis", cs::shift_jis},
                                 sample_case{"examples/sample-utf8.txt", cs::utf_8},
                                 sample_case{"examples/sample-euc-jp.txt", cs::euc_jp},
                                 sample_case{"examples/mail-iso-2022-jp.txt", cs::iso2022_jp}}) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(name_of(detect_charset(read_project_file(c.path), true)), name_of(c.charset));
    }
}

// Reads every line the reader gives, each with a line feed.
std::string read_all_lines(text_reader &r) {
    std::string all;
    std::vector<char> line;
    while (read_line(r, line) == read_result::line)
        all.append(line.begin(), line.end()).push_back('\n');
    return all;
}

// One rule says when the charset can be told, for bytes given in pieces as
// for a descriptor: once the window is full, the input has ended, or a
// Ctrl-Z has come; until then the bytes given are not enough.
TEST(detect, TheCharsetIsToldFromTheWindowTheWholeInputOrTheBytesBeforeACtrlZ) {
    struct head_case {
        const char *label;
        std::string given;
        bool end; // the input has ended
        bool tells;
    };
    const std::string full(detect_window, 'a');
    const head_case cases[] = {
        {"a few bytes", "abc", false, false},
        {"a few bytes, then the end", "abc", true, true},
        {"nothing, then the end", "", true, true},
        {"the bytes before a Ctrl-Z", "ab\x1A", false, true},
        {"the window", full, false, true},
        {"one byte short of the window", full.substr(1), false, false},
    };
    for (const head_case &c : cases) {
        SCOPED_TRACE(c.label);
        text_reader r;
        reader_init(r, -1, detect_window);
        EXPECT_EQ(reader_give(r, c.given.data(), c.given.size()), c.given.size());
        if (c.end) reader_give_end(r);
        const input_head head = peek_input_head(r);
        EXPECT_EQ(head.tells, c.tells);
        EXPECT_EQ(head.bytes, c.given);
    }
    // From a descriptor the head is read ahead until it tells.
    memory_input file("abc");
    text_reader r;
    reader_init(r, file.fd(), 2);
    const input_head head = peek_input_head(r);
    EXPECT_TRUE(head.tells);
    EXPECT_TRUE(head.complete);
    EXPECT_EQ(head.bytes, "abc");
}

// The look ahead leaves every byte of the input, in order, for the lines.
TEST(detect, LookingAheadTakesNothingFromTheInput) {
    std::mt19937 rng(7);
    std::string body;
    while (body.size() < 3 * detect_window)
        body += generated_document(rng, 1000);
    const std::string euc = euc_of(body);
    for (const std::size_t buffer_size :
         {std::size_t{1}, std::size_t{509}, default_stream_buffer}) {
        SCOPED_TRACE(buffer_size);
        // Through a pipe, which gives the bytes in pieces as they are written.
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        std::thread writer([&] {
            for (std::size_t at = 0; at < euc.size(); at += 4093)
                (void)!::write(ends[1], euc.data() + at,
                               std::min<std::size_t>(4093, euc.size() - at));
            ::close(ends[1]);
        });
        text_reader r;
        reader_init(r, ends[0], buffer_size);
        EXPECT_EQ(detect_input_charset(r), cs::euc_jp);
        EXPECT_EQ(read_all_lines(r) == euc, true);
        writer.join();
        ::close(ends[0]);
    }
    // A short input, whole; a Ctrl-Z ends the look ahead and the input alike.
    memory_input file("\xEF\xBB\xBF"
                      "a\r\nb\x1A"
                      "c\n");
    text_reader r;
    reader_init(r, file.fd(), 2);
    EXPECT_EQ(detect_input_charset(r), cs::utf_8);
    EXPECT_EQ(reader_take_prefix(r, utf8_byte_order_mark, 3), prefix_result::taken);
    expect_bytes("lines", "a\nb\n", read_all_lines(r));
}

} // namespace
} // namespace tavrel::test
