// Engine benchmarks: measuring one line, and one feed with its decision, on
// typical lines. Reported per byte.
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

const std::string &line_for(std::int64_t kind) {
    static const std::vector<std::string> lines = {prose_line(), list_item(), ascii_line(),
                                                   long_line()};
    return lines[static_cast<std::size_t>(kind)];
}

void label(benchmark::State &state) {
    static const char *const names[] = {"prose", "list item", "ascii", "long line"};
    state.SetLabel(names[state.range(0)]);
}

void BM_measure_line(benchmark::State &state) {
    const std::string &line = line_for(state.range(0));
    joiner *j = joiner_create();
    joiner_open(j);
    const auto length = static_cast<std::int16_t>(line.size());
    for (auto _ : state) {
        measure_line(*j, line.data(), length);
        benchmark::DoNotOptimize(j->profiles[4]->content_columns);
    }
    joiner_destroy(j);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
    label(state);
}
BENCHMARK(BM_measure_line)->DenseRange(0, 3);

void BM_feed_decide(benchmark::State &state) {
    const std::string &line = line_for(state.range(0));
    joiner *j = joiner_create();
    const std::int16_t priming = joiner_open(j);
    const auto length = static_cast<std::int16_t>(line.size());
    for (int k = 0; k < priming; ++k)
        joiner_feed(j, line.data(), length);
    for (auto _ : state)
        benchmark::DoNotOptimize(joiner_feed_decide(j, line.data(), length));
    joiner_destroy(j);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
    label(state);
}
BENCHMARK(BM_feed_decide)->DenseRange(0, 3);

} // namespace

BENCHMARK_MAIN();
