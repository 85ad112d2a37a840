// A caller of the installed text-level library: it includes the installed
// headers, joins a short text in one call and in pieces, and checks the
// output bytes, the verdict of every line end, and that the engine's version
// is the package's (PACKAGE_VERSION_MAJOR and _MINOR, given by the build from
// the CMake package or pkg-config). Exit status 0 when all is as expected;
// otherwise a line on standard error for each difference.
#include <tavrel/filter.h>
#include <tavrel/joiner.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// 　来月から事務所の営業時間が変わります。これまでは午前九時から午後六時まで
// でしたが、四月一日からは午前十時から午後七時までとなります。ご不便をおかけ
// しますが、よろしくお願いいたします。
constexpr std::string_view wrapped_1 =
    "\x81\x40\x97\x88\x8c\x8e\x82\xa9\x82\xe7\x8e\x96\x96\xb1\x8f\x8a\x82\xcc\x89\x63\x8b\xc6"
    "\x8e\x9e\x8a\xd4\x82\xaa\x95\xcf\x82\xed\x82\xe8\x82\xdc\x82\xb7\x81\x42\x82\xb1\x82\xea"
    "\x82\xdc\x82\xc5\x82\xcd\x8c\xdf\x91\x4f\x8b\xe3\x8e\x9e\x82\xa9\x82\xe7\x8c\xdf\x8c\xe3"
    "\x98\x5a\x8e\x9e\x82\xdc\x82\xc5";
constexpr std::string_view wrapped_2 =
    "\x82\xc5\x82\xb5\x82\xbd\x82\xaa\x81\x41\x8e\x6c\x8c\x8e\x88\xea\x93\xfa\x82\xa9\x82\xe7"
    "\x82\xcd\x8c\xdf\x91\x4f\x8f\x5c\x8e\x9e\x82\xa9\x82\xe7\x8c\xdf\x8c\xe3\x8e\xb5\x8e\x9e"
    "\x82\xdc\x82\xc5\x82\xc6\x82\xc8\x82\xe8\x82\xdc\x82\xb7\x81\x42\x82\xb2\x95\x73\x95\xd6"
    "\x82\xf0\x82\xa8\x82\xa9\x82\xaf";
constexpr std::string_view wrapped_3 =
    "\x82\xb5\x82\xdc\x82\xb7\x82\xaa\x81\x41\x82\xe6\x82\xeb\x82\xb5\x82\xad\x82\xa8\x8a\xe8"
    "\x82\xa2\x82\xa2\x82\xbd\x82\xb5\x82\xdc\x82\xb7\x81\x42";
constexpr std::string_view join_mark = "\x81\x5d";

int failures = 0;

void expect(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "consumer: %s\n", what);
    ++failures;
}

} // namespace

int main() {
    // A wrapped paragraph with trailing blanks and CR LF line ends, a blank
    // line and a short last line: the two wraps are joined, the rest stays.
    const std::string text = std::string(wrapped_1) + "  \r\n" + std::string(wrapped_2) + "\n" +
                             std::string(wrapped_3) + "\n\nabc";
    const std::string want = std::string(wrapped_1) + std::string(join_mark) +
                             std::string(wrapped_2) + std::string(join_mark) +
                             std::string(wrapped_3) + "\r\n\r\nabc\r\n";

    std::string joined;
    expect(tavrel::join_text(text, {}, joined) == tavrel::filter_status::ok, "join_text failed");
    expect(joined == want, "join_text: unexpected output");

    // The same text a byte at a time through a streaming filter.
    tavrel::filter f;
    expect(f.open({}) == tavrel::filter_status::ok, "open failed");
    std::string streamed;
    for (const char c : text)
        streamed.append(f.feed(std::string_view(&c, 1)).bytes);
    const tavrel::filter_output last = f.finish();
    expect(last.status == tavrel::filter_status::ok, "finish failed");
    streamed.append(last.bytes);
    expect(streamed == want, "filter: unexpected output");

    std::vector<tavrel::line_decision> decisions;
    expect(tavrel::text_decisions(text, {}, decisions) == tavrel::filter_status::ok,
           "text_decisions failed");
    const std::vector<tavrel::line_decision> codes = {{1, 7}, {2, 7}, {3, 0}, {4, 0}, {5, 0}};
    expect(decisions == codes, "text_decisions: unexpected verdicts");

    expect(tavrel::charset_named("UTF-8") == tavrel::text_charset::utf_8,
           "charset_named(\"UTF-8\") failed");

    // The library's own version must be the one its package files give.
    std::int16_t major = 0;
    std::int16_t minor = 0;
    tavrel::joiner_version(&major, &minor, nullptr, nullptr);
    if (major != PACKAGE_VERSION_MAJOR || minor != PACKAGE_VERSION_MINOR) {
        std::fprintf(stderr, "consumer: engine version %d.%d, the package says %d.%d\n", major,
                     minor, PACKAGE_VERSION_MAJOR, PACKAGE_VERSION_MINOR);
        ++failures;
    }

    if (failures == 0) std::puts("consumer: all as expected");
    return failures == 0 ? 0 : 1;
}
