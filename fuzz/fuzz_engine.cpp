// Fuzz target: arbitrary bytes split into lines at LF and fed through the
// engine in the documented calling order, with the default class sets or,
// when the first byte asks for it, with small sets taken from the input that
// keep the layout the shape tests rely on, and, when the first byte asks for
// it, with the allocate hook failing once at the allocation the next byte
// numbers. Checks every verdict is 0, 1, 2, 3 or 7; a query's three byte
// lengths add up to the fed length (unless a working copy failed, which
// leaves the profile as it was); a failed create gives null and a failed
// open 0; the hooks balance at the end. And every line is measured again on
// a joiner of the same sets, by the literal reference of the tests and by the
// engine with each scan of its bytes, which must leave the record byte for
// byte alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/block_scan.h"
#include "engine/engine.h"
#include "joiner.h"
#include "reference_profile.h"

namespace {

long live_blocks = 0;
long allocations = 0;
long failing_allocation = 0; // the allocation that fails, counted from 1; 0 none

void *counting_allocate(void *, std::size_t bytes) {
    if (++allocations == failing_allocation) return nullptr;
    ++live_blocks;
    return std::malloc(bytes);
}
void counting_release(void *, void *block) {
    if (block != nullptr) --live_blocks;
    std::free(block);
}

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_engine: %s\n", what);
    std::abort();
}

bool is_lead(unsigned char b);

// A set of whole characters taken from the input: up to n characters, each
// one byte or a lead byte and a following non-NUL byte.
std::string take_set(std::string_view &in, std::size_t n, bool two_byte_only = false) {
    std::string set;
    while (n-- > 0 && in.size() >= 2) {
        const auto b = static_cast<unsigned char>(in[0]);
        const bool lead = is_lead(b);
        if (lead && in[1] != '\0') {
            set.append(in.substr(0, 2));
            in.remove_prefix(2);
        } else if (!two_byte_only && !lead && b != 0) {
            set.push_back(in[0]);
            in.remove_prefix(1);
        } else {
            in.remove_prefix(1);
        }
    }
    return set;
}

struct custom_sets {
    std::string open, close, mark, punctuation, blank, digit, quote, separator, lead, minor;
};

bool is_lead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Parallel bracket sets: each closing bracket is its opening bracket with the
// low bit of its last byte flipped, where that keeps the byte layout.
void take_brackets(std::string_view &in, custom_sets &s) {
    s.open = take_set(in, 4);
    s.close = s.open;
    for (std::size_t i = 0; i < s.close.size();) {
        const std::size_t last = is_lead(static_cast<unsigned char>(s.close[i])) ? i + 1 : i;
        const auto flipped = static_cast<unsigned char>(s.close[last] ^ 1);
        const bool keeps = flipped != 0 && (last != i || !is_lead(flipped));
        if (keeps) s.close[last] = static_cast<char>(flipped);
        i = last + 1;
    }
    s.lead =
        s.open.substr(0, !s.open.empty() && is_lead(static_cast<unsigned char>(s.open[0])) ? 2 : 1);
}

// Measures the line by the reference and by the engine with each scan of
// its bytes this processor has (byte by byte, 16 and 32 at a time) into the
// newest slot of `shadow`, from the same leftovers, and fails when a record
// differs. The line is copied to a block of its own length, so that a read
// past it shows.
void compare_measurements(tavrel::joiner &shadow, std::string_view line) {
    tavrel::line_profile &slot = *shadow.profiles[shadow.window_length - 1];
    const std::vector<char> text(
        line.begin(),
        line.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(line.size(), 32767)));
    const auto length = static_cast<std::int16_t>(text.size());
    const tavrel::line_profile leftovers = slot;
    tavrel::reference::measure_line(shadow, text.data(), length);
    const tavrel::line_profile literal = slot;
    const tavrel::scan_path chosen = shadow.tables->blocks.path;
    for (const tavrel::scan_path path :
         {tavrel::scan_path::portable, tavrel::scan_path::sse2, tavrel::scan_path::avx2}) {
        if (!tavrel::set_scan_path(shadow, path)) continue;
        slot = leftovers;
        tavrel::measure_line(shadow, text.data(), length);
        if (std::memcmp(&literal, &slot, sizeof slot) != 0)
            fail("the engine's measurement differs from the reference");
    }
    tavrel::set_scan_path(shadow, chosen);
    slot = literal;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char *>(data), size);
    const std::uint8_t mode = size > 0 ? data[0] : 0;
    if (!in.empty()) in.remove_prefix(1);
    allocations = 0;
    failing_allocation = 0;
    if ((mode & 16) != 0 && !in.empty()) {
        failing_allocation = 1 + static_cast<std::uint8_t>(in[0]);
        in.remove_prefix(1);
    }

    tavrel::joiner *j =
        tavrel::joiner_create_with_hooks(counting_allocate, counting_release, nullptr);
    if (j == nullptr) {
        if (failing_allocation != 1) fail("create failed");
        if (live_blocks != 0) fail("a failed create keeps memory");
        return 0;
    }
    custom_sets sets;
    if ((mode & 1) != 0) {
        take_brackets(in, sets);
        sets.mark = take_set(in, 2);
        sets.punctuation = take_set(in, 2);
        sets.blank = take_set(in, 2);
        sets.digit = take_set(in, 2);
        sets.quote = take_set(in, 1);
        sets.separator = take_set(in, 2);
        sets.minor = take_set(in, 2);
        j->open_brackets = sets.open.c_str();
        j->close_brackets = sets.close.c_str();
        j->lead_brackets = sets.lead.c_str();
        j->mark_chars = sets.mark.c_str();
        j->punctuation = sets.punctuation.c_str();
        j->blank_chars = sets.blank.c_str();
        j->digit_chars = sets.digit.c_str();
        j->quote_chars = sets.quote.c_str();
        j->separator_chars = sets.separator.c_str();
        j->minor_punctuation = sets.minor.c_str();
    }
    if ((mode & 2) != 0)
        j->tab_width = static_cast<std::int16_t>(static_cast<std::int8_t>(mode) >> 2);
    j->break_before_invalid = (mode & 4) != 0 ? 0 : 1;
    j->keep_single_byte_lines = (mode & 8) != 0 ? 0 : 1;

    const std::int16_t priming = tavrel::joiner_open(j);
    if (priming == 0 && failing_allocation > 1 && allocations >= failing_allocation) {
        tavrel::joiner_destroy(j);
        if (live_blocks != 0) fail("allocations and releases do not balance after a failed open");
        return 0;
    }
    if (priming != 4) fail("open did not give 4 with sets that keep their layout");
    // The same sets and settings, with the heap's hooks.
    tavrel::joiner *shadow = tavrel::joiner_create();
    if (shadow == nullptr) fail("create failed");
    shadow->open_brackets = j->open_brackets;
    shadow->close_brackets = j->close_brackets;
    shadow->lead_brackets = j->lead_brackets;
    shadow->mark_chars = j->mark_chars;
    shadow->punctuation = j->punctuation;
    shadow->blank_chars = j->blank_chars;
    shadow->digit_chars = j->digit_chars;
    shadow->quote_chars = j->quote_chars;
    shadow->separator_chars = j->separator_chars;
    shadow->minor_punctuation = j->minor_punctuation;
    shadow->tab_width = j->tab_width;
    if (tavrel::joiner_open(shadow) != 4) fail("open of the second joiner failed");
    long failed_feed = -1; // the feed whose working copy failed, counted from 0

    std::vector<std::string_view> lines;
    while (!in.empty()) {
        const std::size_t lf = in.find('\n');
        lines.push_back(in.substr(0, lf));
        in.remove_prefix(lf == std::string_view::npos ? in.size() : lf + 1);
    }
    std::size_t next = 0;
    long feeds = 0;
    std::vector<std::int16_t> fed; // lengths, oldest first, as the window holds them
    auto feed = [&](bool decide) -> std::int16_t {
        const char *text = nullptr;
        std::int16_t length = 0;
        std::string copy;
        if (next < lines.size()) {
            copy = std::string(lines[next++]);
            text = copy.c_str();
            length = static_cast<std::int16_t>(copy.size() > 32767 ? 32767 : copy.size());
        }
        const long before = allocations;
        const std::int16_t result = decide ? tavrel::joiner_feed_decide(j, text, length)
                                           : tavrel::joiner_feed(j, text, length);
        if (before < failing_allocation && allocations >= failing_allocation) failed_feed = feeds;
        ++feeds;
        return result;
    };
    for (int k = 0; k < priming; ++k)
        feed(false);
    for (const std::string_view line : lines)
        compare_measurements(*shadow, line);
    tavrel::joiner_destroy(shadow);
    for (std::size_t written = 0; written < lines.size(); ++written) {
        const std::int16_t indent = tavrel::joiner_query(j, 1, 1);
        const std::int16_t content = tavrel::joiner_query(j, 1, 2);
        const std::int16_t trailing = tavrel::joiner_query(j, 1, 3);
        const std::size_t length = lines[written].size() > 32767 ? 32767 : lines[written].size();
        // Slot 1 holds the line fed by feed number `written`.
        const bool copy_failed = failed_feed == static_cast<long>(written);
        if (!copy_failed && (indent < 0 || content < 0 || trailing < 0 ||
                             static_cast<std::size_t>(indent + content + trailing) != length))
            fail("query does not add up to the fed length");
        const std::int16_t code = feed(true);
        if (code != 0 && code != 1 && code != 2 && code != 3 && code != 7)
            fail("verdict code out of range");
    }
    tavrel::joiner_destroy(j);
    if (live_blocks != 0) fail("allocations and releases do not balance");
    return 0;
}
