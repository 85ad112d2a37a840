#include "text/pump.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

#include "sjis/sjis.h"

namespace tavrel {

namespace {

bool allocation_failed = false; // since the pump's run began

joiner *create_program_joiner() {
    return joiner_create_with_hooks(engine_allocate, engine_release);
}

} // namespace

// The engine takes and gives back one working copy per line. The program's
// hooks keep the largest block given back and hand it out again when it is
// large enough, so that a line costs no call to the heap. Each block carries
// its capacity in a header in front of it.
namespace {

struct alignas(std::max_align_t) block_header {
    std::size_t capacity;
};

constexpr std::size_t smallest_block = 256;

void *cached_block = nullptr; // a block given back, kept for the next allocation

block_header *header_of(void *block) {
    return static_cast<block_header *>(block) - 1;
}

// Frees the kept block; the pump calls it when its joiner is gone.
void drop_cached_block() {
    if (cached_block != nullptr) std::free(header_of(cached_block));
    cached_block = nullptr;
}

struct cached_block_guard {
    cached_block_guard() = default;
    cached_block_guard(const cached_block_guard &) = delete;
    cached_block_guard &operator=(const cached_block_guard &) = delete;
    ~cached_block_guard() { drop_cached_block(); }
};

} // namespace

void *engine_allocate(std::size_t bytes) {
    if (cached_block != nullptr && header_of(cached_block)->capacity >= bytes) {
        void *block = cached_block;
        cached_block = nullptr;
        return block;
    }
    const std::size_t capacity = std::max(bytes, smallest_block);
    auto *header = static_cast<block_header *>(std::malloc(sizeof(block_header) + capacity));
    if (header == nullptr) {
        note_engine_allocation_failure();
        return nullptr;
    }
    header->capacity = capacity;
    return header + 1;
}

void engine_release(void *block) {
    if (block == nullptr) return;
    if (cached_block == nullptr) {
        cached_block = block;
        return;
    }
    if (header_of(block)->capacity > header_of(cached_block)->capacity)
        std::swap(block, cached_block);
    std::free(header_of(block));
}

void note_engine_allocation_failure() {
    allocation_failed = true;
}

const engine_calls engine_operations = {create_program_joiner, joiner_open,  joiner_feed,
                                        joiner_feed_decide,    joiner_query, joiner_destroy};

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

// A one-byte character in 0x21 to 0x7E (a byte that, at a character's
// start, is never a lead byte, in Shift-JIS and in UTF-8 alike).
bool is_printable_ascii(char c) {
    return c >= '\x21' && c <= '\x7E';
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

bool sjis_ends_in_ascii(const char *line, std::size_t begin, std::size_t end) {
    if (end <= begin || !is_printable_ascii(line[end - 1])) return false;
    // The byte after a run of lead bytes that follows a character's end is
    // the second byte of a pair when the run is of odd length.
    std::size_t leads = 0;
    for (std::size_t at = end - 1; at > begin && is_lead_byte(line[at - 1]); --at)
        ++leads;
    return leads % 2 == 0;
}

namespace {

// The separators, chosen once per input.
struct separators {
    const char *newline;
    std::size_t newline_size;
    const char *mark;
    std::size_t mark_size;
};

separators separators_for(const pump_text &text) {
    separators s{"\r\n", 2, join_mark, 2};
    if (text.lf_line_ends) s = {"\n", 1, s.mark, s.mark_size};
    if (text.utf8 != nullptr) s = {s.newline, s.newline_size, utf8_join_mark, 3};
    if (text.plain_joins) s = {s.newline, s.newline_size, "", 0};
    return s;
}

// One run of the pump, for Shift-JIS text or for UTF-8 text measured
// through its CP932 form (`utf8`).
template <bool utf8>
pump_result pump_text_lines(text_reader &in, text_writer &out, const engine_calls &engine,
                            const pump_text &text) {
    const separators sep = separators_for(text);
    if constexpr (utf8) {
        // A byte order mark is the input's, not the text's: written first, never measured.
        if (reader_take_prefix(in, utf8_byte_order_mark, 3))
            write_bytes(out, utf8_byte_order_mark, 3);
    }

    allocation_failed = false;
    const cached_block_guard cache; // outlives the joiner's guard below
    joiner *j = engine.create();
    if (j == nullptr) return pump_result::no_memory;
    joiner_guard guard{engine, j};
    const std::int16_t look_ahead = engine.open(j);
    if (look_ahead <= 0) return pump_result::no_memory;
    const auto slots = static_cast<std::size_t>(look_ahead) + 1;

    // The line buffers form a ring: buffer k is lines[(first + k) % slots].
    // They grow to the longest line and are reused, line after line.
    std::vector<std::vector<char>> lines(slots);
    // UTF-8 text only: whether each line was fed as an empty line in its
    // place, its CP932 form being too long for the engine's measures.
    std::vector<char> fed_empty(utf8 ? slots : 0);
    std::size_t first = 0;
    auto ring = [&](std::size_t k) {
        const std::size_t at = first + k;
        return at < slots ? at : at - slots;
    };
    auto buffer = [&](std::size_t k) -> std::vector<char> & { return lines[ring(k)]; };
    // What the engine is given for the line in buffer k.
    auto view = [&](std::size_t k) -> engine_line {
        if constexpr (utf8) {
            const std::vector<char> &line = buffer(k);
            // Every character has at least one byte in its CP932 form and at
            // most four in UTF-8: a line past four times the engine's limit
            // need not be converted (and its working buffers stay small).
            const bool surely_long = line.size() / 4 > longest_engine_line;
            const std::string_view form =
                surely_long ? std::string_view() : cp932_form(*text.utf8, line.data(), line.size());
            const bool too_long = surely_long || form.size() > longest_engine_line;
            fed_empty[ring(k)] = too_long ? 1 : 0;
            if (too_long || form.empty()) return {"", 0};
            return {form.data(), static_cast<std::int16_t>(form.size())};
        } else {
            return engine_view(buffer(k));
        }
    };
    auto measured = [&](std::size_t k) {
        if constexpr (utf8) return fed_empty[ring(k)] == 0;
        return buffer(k).size() <= longest_engine_line;
    };

    int pending = look_ahead;
    std::size_t skip = 0;

    for (std::size_t k = 0; k + 1 < slots; ++k) {
        const read_result got = read_line(in, buffer(k));
        if (got == read_result::failed) return pump_result::read_failed;
        if (got == read_result::line) {
            const engine_line fed = view(k);
            engine.feed(j, fed.text, fed.length);
        } else {
            engine.feed(j, nullptr, 0);
            --pending;
        }
        if (allocation_failed) return pump_result::no_memory;
    }

    while (pending > 0) {
        const read_result got = read_line(in, buffer(slots - 1));
        if (got == read_result::failed) return pump_result::read_failed;

        // The line of slot 1, without its trailing blanks, and after a join
        // without its leading blanks.
        const std::vector<char> &line = buffer(0);
        std::size_t end = 0;
        if constexpr (utf8) {
            end = utf8_trimmed_length(line.data(), line.size());
        } else if (!measured(0)) {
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
        bool ends_in_ascii = false;
        if (text.plain_joins) {
            if constexpr (utf8)
                ends_in_ascii = end > begin && is_printable_ascii(line[end - 1]);
            else
                ends_in_ascii = sjis_ends_in_ascii(line.data(), begin, end);
        }

        std::int16_t verdict = 0;
        if (got == read_result::line) {
            const engine_line fed = view(slots - 1);
            verdict = engine.feed_decide(j, fed.text, fed.length);
        } else {
            verdict = engine.feed_decide(j, nullptr, 0);
            --pending;
        }
        if (allocation_failed) return pump_result::no_memory;

        if ((verdict & verdict_join_bit) != 0) {
            // The next line is now in slot 1; a line too long for the engine
            // keeps its leading blanks (the line end before it never joins).
            const std::vector<char> &next = buffer(1);
            if (!measured(1))
                skip = 0;
            else if constexpr (utf8)
                skip = utf8_indent_length(next.data(), next.size());
            else
                skip = clamp_measure(engine.query(j, 1, select_indent_bytes), longest_engine_line);
            // Without the mark, words of one-byte text keep a space between them.
            if (ends_in_ascii && skip < next.size() && is_printable_ascii(next[skip]))
                write_bytes(out, " ", 1);
            else
                write_bytes(out, sep.mark, sep.mark_size);
        } else {
            write_bytes(out, sep.newline, sep.newline_size);
            skip = 0;
        }
        if (out.error_number != 0) return pump_result::write_failed;

        first = ring(1);
    }
    return flush_writer(out) ? pump_result::done : pump_result::write_failed;
}

} // namespace

pump_result pump_lines(text_reader &in, text_writer &out, const engine_calls &engine,
                       const pump_text &text) {
    if (text.utf8 != nullptr) return pump_text_lines<true>(in, out, engine, text);
    return pump_text_lines<false>(in, out, engine, text);
}

} // namespace tavrel
