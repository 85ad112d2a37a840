#include "cli/pump.h"

#include <algorithm>
#include <vector>

#include "sjis/sjis.h"

namespace tavrel {

const engine_calls engine_operations = {joiner_create,      joiner_open,  joiner_feed,
                                        joiner_feed_decide, joiner_query, joiner_destroy};

namespace {

constexpr std::int32_t select_indent_bytes = 1;
constexpr std::int32_t select_content_bytes = 2;

// What the engine is given for a line: the line itself, or an empty line in
// place of one too long for its measures.
struct engine_line {
    const char *text;
    std::int16_t length;
};

engine_line engine_view(const std::vector<char> &line) {
    static const char empty[] = "";
    if (line.empty() || line.size() > longest_engine_line) return {empty, 0};
    return {line.data(), static_cast<std::int16_t>(line.size())};
}

std::size_t clamp_measure(std::int16_t value, std::size_t limit) {
    if (value <= 0) return 0;
    return std::min(static_cast<std::size_t>(value), limit);
}

// Releases the joiner however the pump ends.
struct joiner_guard {
    const engine_calls &engine;
    joiner *j;
    ~joiner_guard() { engine.destroy(j); }
};

} // namespace

std::size_t trimmed_length(const joiner &j, const char *line, std::size_t length) {
    std::size_t kept = 0;
    std::size_t at = 0;
    while (at < length) {
        const bool pair = is_lead_byte(line[at]) && at + 1 < length;
        const auto first = static_cast<unsigned char>(line[at]);
        std::uint16_t code = first;
        if (pair)
            code =
                static_cast<std::uint16_t>(first << 8 | static_cast<unsigned char>(line[at + 1]));
        at += pair ? 2 : 1;
        // A search for 0 would find the set's terminator: NUL is never a blank.
        const bool blank = code != 0 && find_char(j.blank_chars, code) != nullptr;
        if (!blank) kept = at;
    }
    return kept;
}

pump_result pump_lines(text_reader &in, text_writer &out, const engine_calls &engine) {
    joiner *j = engine.create();
    if (j == nullptr) return pump_result::no_memory;
    joiner_guard guard{engine, j};
    const std::int16_t look_ahead = engine.open(j);
    if (look_ahead <= 0) return pump_result::no_memory;
    const auto slots = static_cast<std::size_t>(look_ahead) + 1;

    // The line buffers form a ring: buffer k is lines[(first + k) % slots].
    // They grow to the longest line and are reused, line after line.
    std::vector<std::vector<char>> lines(slots);
    std::size_t first = 0;
    auto buffer = [&](std::size_t k) -> std::vector<char> & { return lines[(first + k) % slots]; };

    int pending = look_ahead;
    std::size_t skip = 0;

    for (std::size_t k = 0; k + 1 < slots; ++k) {
        const read_result got = read_line(in, buffer(k));
        if (got == read_result::failed) return pump_result::read_failed;
        if (got == read_result::line) {
            const engine_line view = engine_view(buffer(k));
            engine.feed(j, view.text, view.length);
        } else {
            engine.feed(j, nullptr, 0);
            --pending;
        }
    }

    while (pending > 0) {
        std::vector<char> &incoming = buffer(slots - 1);
        const read_result got = read_line(in, incoming);
        if (got == read_result::failed) return pump_result::read_failed;

        // The line of slot 1, without its trailing blanks, and after a join
        // without its leading blanks.
        const std::vector<char> &line = buffer(0);
        std::size_t end = 0;
        if (line.size() > longest_engine_line) {
            end = trimmed_length(*j, line.data(), line.size());
        } else {
            const std::size_t indent =
                clamp_measure(engine.query(j, 1, select_indent_bytes), line.size());
            const std::size_t content =
                clamp_measure(engine.query(j, 1, select_content_bytes), line.size());
            end = std::min(indent + content, line.size());
        }
        const std::size_t begin = std::min(skip, end);
        write_bytes(out, line.data() + begin, end - begin);

        std::int16_t verdict = 0;
        if (got == read_result::line) {
            const engine_line view = engine_view(incoming);
            verdict = engine.feed_decide(j, view.text, view.length);
        } else {
            verdict = engine.feed_decide(j, nullptr, 0);
            --pending;
        }

        if ((verdict & verdict_join_bit) != 0) {
            write_bytes(out, join_mark, 2);
            // The next line is now in slot 1; a line too long for the engine
            // keeps its leading blanks (the line end before it never joins).
            const bool long_next = buffer(1).size() > longest_engine_line;
            skip = long_next ? 0
                             : clamp_measure(engine.query(j, 1, select_indent_bytes),
                                             longest_engine_line);
        } else {
            write_newline(out);
            skip = 0;
        }
        if (out.error_number != 0) return pump_result::write_failed;

        first = (first + 1) % slots;
    }
    return flush_writer(out) ? pump_result::done : pump_result::write_failed;
}

} // namespace tavrel
