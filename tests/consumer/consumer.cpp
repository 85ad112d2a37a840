// A caller of the installed line-join engine: it includes the installed
// header, feeds short texts through a joiner in the documented calling order
// and checks the verdict of every line end, and that the engine's version is
// the package's (PACKAGE_VERSION_MAJOR and _MINOR, given by the build from the
// CMake package or pkg-config). Exit status 0 when all is as expected;
// otherwise a line on standard error for each difference.
#include <tavrel/joiner.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct fed_line {
    const char *text;
    std::int16_t expected_verdict; // for the line end after this line
};

struct fed_text {
    const char *name;
    std::vector<fed_line> lines;
};

// 　来月から事務所の営業時間が変わります。これまでは午前九時から午後六時まで
// でしたが、四月一日からは午前十時から午後七時までとなります。ご不便をおかけ
// しますが、よろしくお願いいたします。
constexpr const char *wrapped_1 =
    "\x81\x40\x97\x88\x8c\x8e\x82\xa9\x82\xe7\x8e\x96\x96\xb1\x8f\x8a\x82\xcc\x89\x63\x8b\xc6"
    "\x8e\x9e\x8a\xd4\x82\xaa\x95\xcf\x82\xed\x82\xe8\x82\xdc\x82\xb7\x81\x42\x82\xb1\x82\xea"
    "\x82\xdc\x82\xc5\x82\xcd\x8c\xdf\x91\x4f\x8b\xe3\x8e\x9e\x82\xa9\x82\xe7\x8c\xdf\x8c\xe3"
    "\x98\x5a\x8e\x9e\x82\xdc\x82\xc5";
constexpr const char *wrapped_2 =
    "\x82\xc5\x82\xb5\x82\xbd\x82\xaa\x81\x41\x8e\x6c\x8c\x8e\x88\xea\x93\xfa\x82\xa9\x82\xe7"
    "\x82\xcd\x8c\xdf\x91\x4f\x8f\x5c\x8e\x9e\x82\xa9\x82\xe7\x8c\xdf\x8c\xe3\x8e\xb5\x8e\x9e"
    "\x82\xdc\x82\xc5\x82\xc6\x82\xc8\x82\xe8\x82\xdc\x82\xb7\x81\x42\x82\xb2\x95\x73\x95\xd6"
    "\x82\xf0\x82\xa8\x82\xa9\x82\xaf";
constexpr const char *wrapped_3 =
    "\x82\xb5\x82\xdc\x82\xb7\x82\xaa\x81\x41\x82\xe6\x82\xeb\x82\xb5\x82\xad\x82\xa8\x8a\xe8"
    "\x82\xa2\x82\xa2\x82\xbd\x82\xb5\x82\xdc\x82\xb7\x81\x42";

const std::vector<fed_text> texts{
    // Every line end touches the blank line or the end of input: each stays,
    // with verdict code 0.
    {"two lines around a blank line", {{"abc", 0}, {"", 0}, {"def", 0}}},
    // A paragraph wrapped at a fixed width: its two wraps are joined (code 7,
    // the join bit set), its last line end stays.
    {"a wrapped paragraph", {{wrapped_1, 7}, {wrapped_2, 7}, {wrapped_3, 0}}},
};

std::int16_t length_of(const char *text) {
    return static_cast<std::int16_t>(std::strlen(text));
}

// Feeds one text through a new joiner; returns the number of differences.
int check_text(const fed_text &text) {
    tavrel::joiner *j = tavrel::joiner_create();
    if (j == nullptr) {
        std::fprintf(stderr, "consumer: %s: joiner_create failed\n", text.name);
        return 1;
    }
    const std::int16_t look_ahead = tavrel::joiner_open(j);
    if (look_ahead != 4) {
        std::fprintf(stderr, "consumer: %s: joiner_open gave %d, expected 4\n", text.name,
                     look_ahead);
        tavrel::joiner_destroy(j);
        return 1;
    }

    // Prime the window with the first L lines (or end-of-input markers), then
    // decide one line end per further feed, as the program's pump does.
    const std::vector<fed_line> &lines = text.lines;
    std::size_t next = 0;
    auto feed_next = [&](auto feed) {
        if (next < lines.size()) {
            const char *line = lines[next++].text;
            return feed(j, line, length_of(line));
        }
        return feed(j, nullptr, std::int16_t{0});
    };
    for (std::int16_t k = 0; k < look_ahead; ++k)
        feed_next(tavrel::joiner_feed);

    int failures = 0;
    for (std::size_t written = 0; written < lines.size(); ++written) {
        const std::int16_t verdict = feed_next(tavrel::joiner_feed_decide);
        const std::int16_t expected = lines[written].expected_verdict;
        const bool joined = (verdict & tavrel::verdict_join_bit) != 0;
        if (verdict != expected || joined != (expected == 7)) {
            std::fprintf(stderr, "consumer: %s: line %zu: verdict %d, expected %d\n", text.name,
                         written + 1, verdict, expected);
            ++failures;
        }
    }
    tavrel::joiner_destroy(j);
    return failures;
}

} // namespace

int main() {
    int failures = 0;
    for (const fed_text &text : texts)
        failures += check_text(text);

    // The library's own version must be the one its package files give.
    std::int16_t major = 0;
    std::int16_t minor = 0;
    tavrel::joiner_version(&major, &minor, nullptr, nullptr);
    if (major != PACKAGE_VERSION_MAJOR || minor != PACKAGE_VERSION_MINOR) {
        std::fprintf(stderr, "consumer: engine version %d.%d, the package says %d.%d\n", major,
                     minor, PACKAGE_VERSION_MAJOR, PACKAGE_VERSION_MINOR);
        ++failures;
    }

    if (failures == 0) std::puts("consumer: all verdicts as expected");
    return failures == 0 ? 0 : 1;
}
