#include "text/pump.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

#include "sjis/sjis.h"

namespace tavrel {

namespace {

// The engine takes and gives back one working copy per line. The program's
// hooks keep the largest block given back and hand it out again when it is
// large enough, so that a line costs no call to the heap. Each block carries
// its capacity in a header in front of it. The kept block and the failure
// note are the calling thread's.
struct alignas(std::max_align_t) block_header {
    std::size_t capacity;
};

constexpr std::size_t smallest_block = 256;

thread_local bool allocation_failed = false; // during the feed under way
thread_local void *cached_block = nullptr;   // given back, kept for the next allocation

block_header *header_of(void *block) {
    return static_cast<block_header *>(block) - 1;
}

// Frees the kept block; a pump calls it when its joiner is gone.
void drop_cached_block() {
    if (cached_block != nullptr) std::free(header_of(cached_block));
    cached_block = nullptr;
}

joiner *create_program_joiner() {
    return joiner_create_with_hooks(engine_allocate, engine_release);
}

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

pump_separators separators_for(const pump_text &text) {
    pump_separators s{"\r\n", 2, join_mark, 2};
    if (text.lf_line_ends) s = {"\n", 1, s.mark, s.mark_size};
    if (text.utf8 != nullptr) s = {s.newline, s.newline_size, utf8_join_mark, 3};
    if (text.plain_joins) s = {s.newline, s.newline_size, "", 0};
    return s;
}

std::size_t ring(const line_pump &p, std::size_t k) {
    const std::size_t at = p.first + k;
    return at < p.slots ? at : at - p.slots;
}

std::vector<char> &buffer(line_pump &p, std::size_t k) {
    return p.lines[ring(p, k)];
}

// Shift-JIS text: the engine measures each line as it stands, and its
// measures tell where the content of a line begins and ends.
struct sjis_lines {
    static engine_line view(line_pump &p, std::size_t k) { return engine_view(buffer(p, k)); }

    static bool measured(line_pump &p, std::size_t k) {
        return buffer(p, k).size() <= longest_engine_line;
    }

    // The end of the line in buffer 0 (the window's slot 1) less its
    // trailing blanks.
    static std::size_t trimmed_end(line_pump &p) {
        const std::vector<char> &line = buffer(p, 0);
        if (!measured(p, 0)) return trimmed_length(*p.j, line.data(), line.size());
        const std::size_t indent =
            clamp_measure(p.engine->query(p.j, 1, select_indent_bytes), line.size());
        const std::size_t content =
            clamp_measure(p.engine->query(p.j, 1, select_content_bytes), line.size());
        return std::min(indent + content, line.size());
    }

    // The leading blanks of the measured line in buffer 1 (now in slot 1).
    static std::size_t indent(line_pump &p) {
        return clamp_measure(p.engine->query(p.j, 1, select_indent_bytes), longest_engine_line);
    }

    static bool ends_in_ascii(const std::vector<char> &line, std::size_t begin, std::size_t end) {
        return sjis_ends_in_ascii(line.data(), begin, end);
    }
};

// UTF-8 text: each line is measured through its CP932 form, and trimmed by
// the UTF-8 blank rules.
struct utf8_lines {
    static engine_line view(line_pump &p, std::size_t k) {
        const std::vector<char> &line = buffer(p, k);
        // Every character has at least one byte in its CP932 form and at
        // most four in UTF-8: a line past four times the engine's limit
        // need not be converted (and its working buffers stay small).
        const bool surely_long = line.size() / 4 > longest_engine_line;
        const std::string_view form =
            surely_long ? std::string_view() : cp932_form(*p.text.utf8, line.data(), line.size());
        const bool too_long = surely_long || form.size() > longest_engine_line;
        p.fed_empty[ring(p, k)] = too_long ? 1 : 0;
        if (too_long || form.empty()) return {"", 0};
        return {form.data(), static_cast<std::int16_t>(form.size())};
    }

    static bool measured(line_pump &p, std::size_t k) { return p.fed_empty[ring(p, k)] == 0; }

    static std::size_t trimmed_end(line_pump &p) {
        const std::vector<char> &line = buffer(p, 0);
        return utf8_trimmed_length(line.data(), line.size());
    }

    static std::size_t indent(line_pump &p) {
        const std::vector<char> &next = buffer(p, 1);
        return utf8_indent_length(next.data(), next.size());
    }

    static bool ends_in_ascii(const std::vector<char> &line, std::size_t begin, std::size_t end) {
        return end > begin && is_printable_ascii(line[end - 1]);
    }
};

// Feeds a priming line (the one in the buffer being primed) or, with
// `line` false, an end-of-input marker in its place.
template <class text> pump_result prime(line_pump &p, bool line) {
    allocation_failed = false;
    if (line) {
        const engine_line fed = text::view(p, p.primed);
        p.engine->feed(p.j, fed.text, fed.length);
    } else {
        buffer(p, p.primed).clear();
        p.engine->feed(p.j, nullptr, 0);
        --p.carry.pending;
    }
    ++p.primed;
    return allocation_failed ? pump_result::no_memory : pump_result::done;
}

// One step of the primed pump: writes the oldest line, feeds the newest one
// (in the last buffer) or, with `line` false, an end-of-input marker, and
// writes the separator that the verdict on the line end between them asks for.
template <class text> pump_result step(line_pump &p, text_writer &out, bool line) {
    const std::size_t newest = p.slots - 1;
    if (!line) buffer(p, newest).clear();

    // The line of slot 1, without its trailing blanks, and after a join
    // without its leading blanks.
    const std::vector<char> &written = buffer(p, 0);
    const std::size_t end = text::trimmed_end(p);
    const std::size_t begin = std::min(p.carry.skip, end);
    write_bytes(out, written.data() + begin, end - begin);
    const bool ends_in_ascii = p.text.plain_joins && text::ends_in_ascii(written, begin, end);

    allocation_failed = false;
    std::int16_t verdict = 0;
    if (line) {
        const engine_line fed = text::view(p, newest);
        verdict = p.engine->feed_decide(p.j, fed.text, fed.length);
    } else {
        verdict = p.engine->feed_decide(p.j, nullptr, 0);
        --p.carry.pending;
    }
    if (allocation_failed) return pump_result::no_memory;

    const pump_separators &sep = p.separators;
    if ((verdict & verdict_join_bit) != 0) {
        // The next line is now in slot 1; a line too long for the engine
        // keeps its leading blanks (the line end before it never joins).
        const std::vector<char> &next = buffer(p, 1);
        p.carry.skip = text::measured(p, 1) ? text::indent(p) : 0;
        // Without the mark, words of one-byte text keep a space between them.
        if (ends_in_ascii && p.carry.skip < next.size() && is_printable_ascii(next[p.carry.skip]))
            write_bytes(out, " ", 1);
        else
            write_bytes(out, sep.mark, sep.mark_size);
    } else {
        write_bytes(out, sep.newline, sep.newline_size);
        p.carry.skip = 0;
    }
    if (out.error_number != 0) return pump_result::write_failed;
    p.first = ring(p, 1);
    return pump_result::done;
}

template <class text> pump_result take(line_pump &p, text_writer &out) {
    if (p.primed < static_cast<std::size_t>(p.look_ahead)) return prime<text>(p, true);
    return step<text>(p, out, true);
}

template <class text> pump_result finish(line_pump &p, text_writer &out) {
    while (p.primed < static_cast<std::size_t>(p.look_ahead)) {
        const pump_result fed = prime<text>(p, false);
        if (fed != pump_result::done) return fed;
    }
    while (p.carry.pending > 0) {
        const pump_result stepped = step<text>(p, out, false);
        if (stepped != pump_result::done) return stepped;
    }
    return pump_result::done;
}

} // namespace

line_pump::~line_pump() {
    if (j != nullptr) engine->destroy(j);
    drop_cached_block();
}

pump_result pump_start(line_pump &p, const engine_calls &engine, const pump_text &text) {
    p.engine = &engine;
    p.text = text;
    p.separators = separators_for(text);
    allocation_failed = false;
    p.j = engine.create();
    if (p.j == nullptr) return pump_result::no_memory;
    p.look_ahead = engine.open(p.j);
    if (p.look_ahead <= 0) return pump_result::no_memory;
    p.slots = static_cast<std::size_t>(p.look_ahead) + 1;
    p.lines.assign(p.slots, {});
    p.fed_empty.assign(text.utf8 != nullptr ? p.slots : 0, 0);
    p.first = 0;
    p.primed = 0;
    p.carry = pump_carry{0, p.look_ahead};
    return pump_result::done;
}

std::vector<char> &pump_buffer(line_pump &p) {
    if (p.primed < static_cast<std::size_t>(p.look_ahead)) return buffer(p, p.primed);
    return buffer(p, p.slots - 1);
}

pump_result pump_take(line_pump &p, text_writer &out) {
    if (p.text.utf8 != nullptr) return take<utf8_lines>(p, out);
    return take<sjis_lines>(p, out);
}

pump_result pump_line(line_pump &p, text_writer &out, const char *line, std::size_t size) {
    pump_buffer(p).assign(line, line + size);
    return pump_take(p, out);
}

pump_result pump_finish(line_pump &p, text_writer &out) {
    if (p.text.utf8 != nullptr) return finish<utf8_lines>(p, out);
    return finish<sjis_lines>(p, out);
}

bool pump_save_state(const line_pump &p, pump_state &state) {
    state.carry = p.carry;
    return joiner_save_state(p.j, &state.window) != 0;
}

bool pump_restore_state(line_pump &p, const pump_state &state) {
    if (joiner_restore_state(p.j, &state.window) == 0) return false;
    p.carry = state.carry;
    return true;
}

bool pump_same_state(const pump_state &a, const pump_state &b) {
    return a.carry == b.carry && joiner_same_state(&a.window, &b.window) != 0;
}

void pump_take_byte_order_mark(text_reader &in, text_writer &out, const pump_text &text) {
    if (text.utf8 != nullptr && reader_take_prefix(in, utf8_byte_order_mark, 3))
        write_bytes(out, utf8_byte_order_mark, 3);
}

pump_result pump_lines(text_reader &in, text_writer &out, const engine_calls &engine,
                       const pump_text &text) {
    pump_take_byte_order_mark(in, out, text);
    line_pump p;
    pump_result result = pump_start(p, engine, text);
    while (result == pump_result::done) {
        const read_result got = read_line(in, pump_buffer(p));
        if (got == read_result::failed) return pump_result::read_failed;
        if (got == read_result::end) break;
        result = pump_take(p, out);
    }
    if (result == pump_result::done) result = pump_finish(p, out);
    if (result != pump_result::done) return result;
    return flush_writer(out) ? pump_result::done : pump_result::write_failed;
}

} // namespace tavrel
