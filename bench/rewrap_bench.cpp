// Re-wrapping benchmarks: the folding alone, given the lines of joined
// paragraphs as the pump gives them (the first line, then each joined line
// with its leading blanks to drop), in every charset and at 40 and 72
// columns; and the cost of a line that no join touched. The paragraphs are
// those of bench/corpus/prose.txt, wrapped at 76 columns, with paragraphs of
// a technical document (ASCII words, paths and URLs among the Japanese) and
// of English. Reported per byte of the lines given.
#include <benchmark/benchmark.h>

#include <iconv.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include "text/rewrap.h"

namespace {

using namespace tavrel;

// Converts UTF-8 text to another charset with the C library; text that does
// not convert is left out.
std::string convert(const char *to, const std::string &utf8) {
    iconv_t cd = iconv_open(to, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out(utf8.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(utf8.data());
    std::size_t in_left = utf8.size();
    char *at = out.data();
    std::size_t out_left = out.size();
    iconv(cd, &in, &in_left, &at, &out_left);
    iconv(cd, nullptr, nullptr, &at, &out_left);
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

// The columns of a UTF-8 character as the bench counts them to wrap its
// input: 1 below U+0080 and for half-width katakana, 2 otherwise.
int columns_of(const std::string &s, std::size_t at, std::size_t &size) {
    const auto c = static_cast<unsigned char>(s[at]);
    size = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (c < 0x80) return 1;
    if (size == 3 && s.compare(at, 2, "\xEF\xBD") == 0 &&
        static_cast<unsigned char>(s[at + 2]) >= 0xA1)
        return 1;
    if (size == 3 && s.compare(at, 2, "\xEF\xBE") == 0) return 1;
    return 2;
}

// A paragraph hard-wrapped at `width` columns, as it was written.
std::vector<std::string> wrapped(const std::string &paragraph, int width) {
    std::vector<std::string> lines(1);
    int column = 0;
    for (std::size_t at = 0, size = 0; at < paragraph.size(); at += size) {
        const int w = columns_of(paragraph, at, size);
        if (column + w > width) {
            lines.emplace_back();
            column = 0;
        }
        lines.back().append(paragraph, at, size);
        column += w;
    }
    return lines;
}

std::vector<std::string> prose_paragraphs() {
    std::vector<std::string> paragraphs;
    std::ifstream in(TAVREL_PROSE);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#' && line[0] != '@') paragraphs.push_back(line);
    return paragraphs;
}

std::vector<std::string> technical_paragraphs() {
    return {
        "　設定ファイルは /etc/tavrel/tavrel.conf に置きます。-o "
        "を指定すると出力先を変えられ、詳しくは https://example.com/docs/tavrel/options.html "
        "を見てください。変換には iconv(3) を使い、文字コードは CP932、EUC-JP-MS、"
        "ISO-2022-JP の三つです。テストは ctest --preset debug で走らせます。",
        "　バージョン 2.1 からは TAVREL_THREADS=4 のように環境変数でスレッドの数を決められます。"
        "既定ではプロセッサの数だけ使います（sched_getaffinity(2) の結果）。",
    };
}

std::vector<std::string> english_paragraphs() {
    return {
        "The quick brown fox jumps over the lazy dog, again and again, until the "
        "dog gets up and walks away; then the fox sits down and thinks about what "
        "it has done, and why, and whether it will do it again tomorrow morning.",
    };
}

// The paragraphs of one kind in one charset, each as its wrapped lines.
struct corpus {
    text_charset charset;
    std::vector<std::vector<std::string>> paragraphs;
    std::int64_t bytes = 0;
};

corpus make_corpus(text_charset charset, const std::vector<std::string> &paragraphs) {
    const char *code = charset == text_charset::utf_8        ? nullptr
                       : charset == text_charset::euc_jp     ? "EUC-JP-MS"
                       : charset == text_charset::iso2022_jp ? "ISO-2022-JP-2"
                                                             : "CP932";
    corpus c{charset, {}, 0};
    for (const std::string &p : paragraphs) {
        std::vector<std::string> lines;
        for (const std::string &line : wrapped(p, 76)) {
            lines.push_back(code == nullptr ? line : convert(code, line));
            c.bytes += static_cast<std::int64_t>(lines.back().size());
        }
        c.paragraphs.push_back(std::move(lines));
    }
    return c;
}

std::vector<std::string> all_paragraphs() {
    std::vector<std::string> all = prose_paragraphs();
    for (const std::string &p : technical_paragraphs())
        all.push_back(p);
    for (const std::string &p : english_paragraphs())
        all.push_back(p);
    return all;
}

const text_charset charsets[] = {text_charset::shift_jis, text_charset::utf_8, text_charset::euc_jp,
                                 text_charset::iso2022_jp};
const char *const charset_labels[] = {"shift_jis", "utf-8", "euc-jp", "iso-2022-jp"};

void count_line(void *context, const char *, std::size_t size) {
    *static_cast<std::size_t *>(context) += size + 1;
}

// Every paragraph folded at a width: range(0) the charset, range(1) the width.
void BM_fold_paragraphs(benchmark::State &state) {
    const auto k = static_cast<std::size_t>(state.range(0));
    const corpus c = make_corpus(charsets[k], all_paragraphs());
    rewrap_tools tools;
    if (rewrap_open(tools, static_cast<int>(state.range(1))) != rewrap_open_result::done) {
        state.SkipWithError("no converter or no line breaker");
        return;
    }
    rewrap_state s;
    std::size_t written = 0;
    const rewrap_sink sink{count_line, &written};
    for (auto _ : state) {
        for (const std::vector<std::string> &lines : c.paragraphs) {
            rewrap_begin(s, tools, c.charset, lines[0].data(), lines[0].size());
            for (std::size_t n = 1; n < lines.size(); ++n)
                rewrap_join(s, tools, sink, lines[n].data(), 0, lines[n].size());
            rewrap_end(s, tools, sink);
        }
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(state.iterations() * c.bytes);
    state.SetLabel(std::string(charset_labels[k]) + " at " + std::to_string(state.range(1)));
}
BENCHMARK(BM_fold_paragraphs)->ArgsProduct({{0, 1, 2, 3}, {40, 72}});

// Lines that no join touches (headings, list items): each begun and ended
// alone, written as it was given.
void BM_untouched_lines(benchmark::State &state) {
    const corpus c = make_corpus(text_charset::shift_jis, all_paragraphs());
    rewrap_tools tools;
    if (rewrap_open(tools, 72) != rewrap_open_result::done) {
        state.SkipWithError("no converter or no line breaker");
        return;
    }
    rewrap_state s;
    std::size_t written = 0;
    const rewrap_sink sink{count_line, &written};
    for (auto _ : state) {
        for (const std::vector<std::string> &lines : c.paragraphs)
            for (const std::string &line : lines) {
                rewrap_begin(s, tools, c.charset, line.data(), line.size());
                rewrap_end(s, tools, sink);
            }
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(state.iterations() * c.bytes);
}
BENCHMARK(BM_untouched_lines);

} // namespace

BENCHMARK_MAIN();
