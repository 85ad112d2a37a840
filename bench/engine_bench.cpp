// Engine benchmarks: measuring one line, and one feed with its decision, on
// the lines of each kind of text the throughput benchmark has (prose, a
// manual page, a technical document, English and a table, broken bytes),
// and on a list item, a line of plain ASCII and a 32000-byte line. Reported
// per byte.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "joiner.h"

namespace {

using namespace tavrel;

// Wrapped prose: 76 columns of full-width text with punctuation (Shift-JIS).
std::string prose_line() {
    // 今日は朝から雨が降っていたので、駅まで歩くのをやめてバスに乗ることにした。
    const std::string part = "\x8D\xA1\x93\xFA\x82\xCD\x92\xA9\x82\xA9\x82\xE7\x89\x4A\x82\xAA"
                             "\x8D\x7E\x82\xC1\x82\xC4\x82\xA2\x82\xBD\x82\xCC\x82\xC5\x81\x41"
                             "\x89\x77\x82\xDC\x82\xC5\x95\xE0\x82\xAD\x82\xCC\x82\xF0\x82\xE2"
                             "\x82\xDF\x82\xC4\x83\x6F\x83\x58\x82\xC9\x8F\xE6\x82\xE9\x82\xB1"
                             "\x82\xC6\x82\xC9\x82\xB5\x82\xBD\x81\x42";
    return "\x81\x40" + part + part.substr(0, 4);
}

// A rendered manual page: indented by 7 spaces, justified with runs of spaces.
std::string manual_line() {
    return "       Input  is  read as bytes. A line feed (0x0A) ends a line; every  carriage";
}

// A technical document: a path and an option name in a Japanese sentence.
std::string technical_line() {
    // 設定ファイルは /etc/tavrel/tavrel.conf に置きます。-o を指定すると
    return "\x90\xDD\x92\xE8\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCD /etc/tavrel/tavrel.conf "
           "\x82\xC9\x92\x75\x82\xAB\x82\xDC\x82\xB7\x81\x42-o \x82\xF0\x8E\x77\x92\xE8"
           "\x82\xB7\x82\xE9\x82\xC6";
}

// A row of a table aligned by spaces, with a Japanese cell.
std::string table_line() {
    return "  README.txt        1,204   2026-04-01   \x90\xE0\x96\xBE\x8F\x91";
}

// Broken bytes: a lead byte before a space, bytes no character uses, a NUL.
std::string broken_line() {
    std::string s = prose_line().substr(0, 40);
    s += "\x81 \xFD\xFE";
    s += '\0';
    s += prose_line().substr(40, 30);
    return s;
}

std::string list_item() {
    return "1. \x8D\x80\x96\xDA\x82\xBB\x82\xCC\x88\xEA";
}

std::string ascii_line() {
    return "The quick brown fox jumps over the lazy dog, again and again today.";
}

std::string long_line() {
    std::string s;
    while (s.size() < 32000)
        s += prose_line();
    return s;
}

struct sample {
    const char *name;
    std::string line;
};

const std::vector<sample> &samples() {
    static const std::vector<sample> all = {
        {"prose", prose_line()}, {"manual page", manual_line()},  {"technical", technical_line()},
        {"table", table_line()}, {"broken bytes", broken_line()}, {"list item", list_item()},
        {"ascii", ascii_line()}, {"long line", long_line()},
    };
    return all;
}

const sample &sample_for(const benchmark::State &state) {
    return samples()[static_cast<std::size_t>(state.range(0))];
}

void BM_measure_line(benchmark::State &state) {
    const sample &s = sample_for(state);
    joiner *j = joiner_create();
    joiner_open(j);
    const auto length = static_cast<std::int16_t>(s.line.size());
    for (auto _ : state) {
        measure_line(*j, s.line.data(), length);
        benchmark::DoNotOptimize(j->profiles[4]->content_columns);
    }
    joiner_destroy(j);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.line.size()));
    state.SetLabel(s.name);
}
BENCHMARK(BM_measure_line)->DenseRange(0, 7);

void BM_feed_decide(benchmark::State &state) {
    const sample &s = sample_for(state);
    joiner *j = joiner_create();
    const std::int16_t priming = joiner_open(j);
    const auto length = static_cast<std::int16_t>(s.line.size());
    for (int k = 0; k < priming; ++k)
        joiner_feed(j, s.line.data(), length);
    for (auto _ : state)
        benchmark::DoNotOptimize(joiner_feed_decide(j, s.line.data(), length));
    joiner_destroy(j);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.line.size()));
    state.SetLabel(s.name);
}
BENCHMARK(BM_feed_decide)->DenseRange(0, 7);

} // namespace

BENCHMARK_MAIN();
