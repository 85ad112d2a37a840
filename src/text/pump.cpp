#include "text/pump.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

namespace tavrel {

namespace {

// Each block carries its capacity in a header in front of it.
struct alignas(std::max_align_t) block_header {
    std::size_t capacity;
};

constexpr std::size_t smallest_block = 256;

block_header *header_of(void *block) {
    return static_cast<block_header *>(block) - 1;
}

joiner *create_program_joiner(void *heap) {
    return joiner_create_with_hooks(engine_allocate, engine_release, heap);
}

} // namespace

engine_heap::~engine_heap() {
    if (kept != nullptr) std::free(header_of(kept));
}

void *engine_allocate(void *heap, std::size_t bytes) {
    engine_heap &h = *static_cast<engine_heap *>(heap);
    // One test for the common case, the kept block taken again: no block is
    // kept when the capacity is 0, and a request for 0 bytes wraps to the
    // largest size.
    if (bytes - 1 < h.kept_capacity) {
        void *block = h.kept;
        h.kept = nullptr;
        h.kept_capacity = 0;
        return block;
    }
    const std::size_t capacity = std::max(bytes, smallest_block);
    auto *header = static_cast<block_header *>(std::malloc(sizeof(block_header) + capacity));
    if (header == nullptr) {
        h.failed = true;
        return nullptr;
    }
    header->capacity = capacity;
    return header + 1;
}

void engine_release(void *heap, void *block) {
    engine_heap &h = *static_cast<engine_heap *>(heap);
    if (block == nullptr) return;
    if (h.kept == nullptr) {
        h.kept = block;
        h.kept_capacity = header_of(block)->capacity;
        return;
    }
    if (header_of(block)->capacity > h.kept_capacity) {
        std::swap(block, h.kept);
        h.kept_capacity = header_of(h.kept)->capacity;
    }
    std::free(header_of(block));
}

void note_engine_allocation_failure(void *heap) {
    static_cast<engine_heap *>(heap)->failed = true;
}

const engine_calls engine_operations = {create_program_joiner, joiner_open,  joiner_feed,
                                        joiner_feed_decide,    joiner_query, joiner_destroy};

namespace {

// What the engine is given for a line: its form, or an empty line in place
// of one too long for the engine's measures.
struct engine_line {
    const char *text;
    std::int16_t length;
};

pump_separators separators_for(const charset_record &charset, const pump_text &text) {
    return {text.lf_line_ends ? "\n" : "\r\n", text.plain_joins ? "" : charset.join_mark};
}

std::size_t ring(const line_pump &p, std::size_t k) {
    const std::size_t at = p.first + k;
    return at < p.slots ? at : at - p.slots;
}

std::vector<char> &buffer(line_pump &p, std::size_t k) {
    return p.lines[ring(p, k)];
}

// The line of the buffer at `at` in the ring, as the charset's record sees it.
[[gnu::always_inline]] inline charset_line held_at(const line_pump &p, std::size_t at) {
    const std::string_view line = p.held[at];
    return {line.data(), line.size(), at, p.fed_empty[at] == 0};
}

// What is fed for the line of the buffer at `at` in the ring: its form, or an empty line in its
// place when the form is too long for the engine's measures. A line longer
// than `surely_too_long` need not be converted, and its working buffers stay
// small.
[[gnu::always_inline]] inline engine_line view_at(line_pump &p, std::size_t at) {
    const std::string_view line = p.held[at];
    std::string_view form;
    bool too_long = line.size() > p.surely_too_long;
    if (!too_long) {
        form = p.charset->form_is_text ? line
                                       : p.charset->form(p.converter, p.carry.charset,
                                                         {line.data(), line.size(), at, true});
        too_long = form.size() > longest_engine_line;
    }
    p.fed_empty[at] = too_long ? 1 : 0;
    if (too_long || form.empty()) return {"", 0};
    return {form.data(), static_cast<std::int16_t>(form.size())};
}

constexpr std::int32_t select_indent_bytes = 1;
constexpr std::int32_t select_content_bytes = 2;

// A measure of the line in slot 1 of the joiner's window, at most `limit`.
// The program's own engine is called directly, where the call may be inlined.
std::size_t measure(const line_pump &p, std::int32_t selector, std::size_t limit) {
    const std::int16_t value = p.engine == &engine_operations ? joiner_query(p.j, 1, selector)
                                                              : p.engine->query(p.j, 1, selector);
    // Without a branch: the measures differ from line to line.
    return std::min(static_cast<std::size_t>(std::max<std::int16_t>(value, 0)), limit);
}

// The end of the line to write (in slot 1) less its trailing blanks: where
// the engine's measures say its content ends, for text that is its own form.
std::size_t trimmed_end(const line_pump &p, const charset_line &line) {
    if (!p.charset->form_is_text || !line.fed_in_full)
        return p.charset->trimmed_end(p.converter, p.carry.charset, line, *p.j);
    const std::size_t indent = measure(p, select_indent_bytes, line.size);
    const std::size_t content = measure(p, select_content_bytes, line.size);
    return std::min(indent + content, line.size);
}

// The leading blanks of the line after a join, fed in full (now in slot 1).
std::size_t indent(const line_pump &p, const charset_line &line) {
    if (p.charset->form_is_text) return measure(p, select_indent_bytes, longest_engine_line);
    return p.charset->indent(p.converter, p.carry.charset, line);
}

// Buffer k holds an end-of-input marker, fed as an empty line.
void hold_marker(line_pump &p, std::size_t k) {
    buffer(p, k).clear();
    p.held[ring(p, k)] = {};
    p.fed_empty[ring(p, k)] = 0;
}

void write_line(line_pump &p, text_writer &out, const charset_line &line, std::size_t begin,
                std::size_t end) {
    if (p.charset->write_line != nullptr)
        p.charset->write_line(p.converter, p.carry.charset, line, begin, end, out);
    else
        write_bytes(out, line.text + begin, end - begin);
}

void write_mark(line_pump &p, text_writer &out) {
    const std::string_view mark = p.separators.mark;
    if (p.charset->write_mark != nullptr)
        p.charset->write_mark(p.carry.charset, mark, out);
    else
        write_bytes(out, mark.data(), mark.size());
}

void write_newline(line_pump &p, text_writer &out) {
    const std::string_view newline = p.separators.newline;
    if (p.charset->write_newline != nullptr)
        p.charset->write_newline(p.carry.charset, newline, out);
    else
        write_bytes(out, newline.data(), newline.size());
}

// -w: where the folder writes its lines, each followed by the newline.
struct fold_output {
    text_writer *out;
    std::string_view newline;
};

void write_folded_line(void *context, const char *bytes, std::size_t size) {
    const fold_output &o = *static_cast<const fold_output *>(context);
    write_bytes(*o.out, bytes, size);
    write_bytes(*o.out, o.newline.data(), o.newline.size());
}

// -w: the line to write goes to the folder, line[begin, end) after a join,
// in place of write_line. False when the folder failed.
bool fold_line(line_pump &p, text_writer &out, const charset_line &line, std::size_t begin,
               std::size_t end) {
    const iso2022_mode mode = p.charset->fold_line != nullptr
                                  ? p.charset->fold_line(p.converter, p.carry.charset, line)
                                  : iso2022_mode::ascii;
    if (p.fold_held) return true;
    rewrap_state &s = p.carry.fold;
    if (!s.open) {
        // The line end before it stayed: a paragraph begins, its leading blanks kept.
        rewrap_begin(s, *p.text.rewrap, p.charset->charset, line.text, end, mode);
        return true;
    }
    fold_output o{&out, p.separators.newline};
    return rewrap_join(s, *p.text.rewrap, {write_folded_line, &o}, line.text, begin, end, mode);
}

// -w: the line end after the line given last stays: the folder writes the
// paragraph's last lines. A held folding begins with the next line.
bool end_fold(line_pump &p, text_writer &out) {
    if (p.fold_held) {
        p.fold_held = false;
        return true;
    }
    fold_output o{&out, p.separators.newline};
    return rewrap_end(p.carry.fold, *p.text.rewrap, {write_folded_line, &o});
}

// Feeds a priming line (the one in the buffer being primed) or, with
// `line` false, an end-of-input marker in its place.
pump_result prime(line_pump &p, bool line) {
    p.heap.failed = false;
    if (line) {
        const engine_line fed = view_at(p, ring(p, p.primed));
        p.engine->feed(p.j, fed.text, fed.length);
    } else {
        hold_marker(p, p.primed);
        p.engine->feed(p.j, nullptr, 0);
        --p.carry.pending;
    }
    ++p.primed;
    return p.heap.failed ? pump_result::no_memory : pump_result::done;
}

// One step of the primed pump: writes the oldest line, feeds the newest one
// (in the last buffer) or, with `line` false, an end-of-input marker, and
// writes the separator that the verdict on the line end between them asks for.
pump_result step(line_pump &p, text_writer &out, bool line) {
    const charset_record &charset = *p.charset;
    // The ring positions of buffers 0 and 1 and of the newest buffer, the
    // one before buffer 0 (`first` is always below `slots`).
    const std::size_t at0 = p.first;
    const std::size_t at1 = at0 + 1 < p.slots ? at0 + 1 : 0;
    const std::size_t at_newest = at0 != 0 ? at0 - 1 : p.slots - 1;
    if (!line) hold_marker(p, p.slots - 1);

    // The line of slot 1, without its trailing blanks, and after a join
    // without its leading blanks.
    const charset_line written = held_at(p, at0);
    const std::size_t end = trimmed_end(p, written);
    const std::size_t begin = std::min(p.carry.skip, end);
    // -w: the folder writes the lines it makes; no join mark, and its own spaces.
    const bool folding = p.text.rewrap != nullptr;
    if (!folding)
        write_line(p, out, written, begin, end);
    else if (!fold_line(p, out, written, begin, end))
        return pump_result::no_memory;
    const bool ends_in_ascii =
        !folding && p.text.plain_joins && charset.ends_in_ascii(p.converter, written, begin, end);

    p.heap.failed = false;
    std::int16_t verdict = 0;
    if (line) {
        const engine_line fed = view_at(p, at_newest);
        verdict = p.engine->feed_decide(p.j, fed.text, fed.length);
    } else {
        verdict = p.engine->feed_decide(p.j, nullptr, 0);
        --p.carry.pending;
    }
    if (p.heap.failed) return pump_result::no_memory;
    if (p.on_verdict != nullptr) p.on_verdict(p.verdict_context, verdict);

    if ((verdict & verdict_join_bit) != 0) {
        // The next line is now in slot 1; a line too long for the engine
        // keeps its leading blanks (the line end before it never joins).
        const charset_line next = held_at(p, at1);
        p.carry.skip = next.fed_in_full ? indent(p, next) : 0;
        // Without the mark, words of one-byte text keep a space between them.
        if (ends_in_ascii &&
            charset.starts_in_ascii(p.converter, p.carry.charset, next, p.carry.skip))
            write_bytes(out, " ", 1);
        else if (!folding)
            write_mark(p, out);
    } else {
        if (!folding)
            write_newline(p, out);
        else if (!end_fold(p, out))
            return pump_result::no_memory;
        p.carry.skip = 0;
    }
    if (out.error_number != 0) return pump_result::write_failed;
    p.first = at1;
    return pump_result::done;
}

bool same_carry(const charset_record &charset, const pump_carry &a, const pump_carry &b) {
    return a.skip == b.skip && a.pending == b.pending && a.fold == b.fold &&
           (charset.same_carry == nullptr || charset.same_carry(a.charset, b.charset));
}

} // namespace

line_pump::~line_pump() {
    if (j != nullptr) engine->destroy(j);
}

pump_text pump_text_with(charset_converters &converters, text_charset charset, bool lf_line_ends,
                         bool plain_joins) {
    pump_text text;
    text.charset = charset;
    text.converters = &converters;
    text.lf_line_ends = lf_line_ends;
    text.plain_joins = plain_joins;
    return text;
}

pump_result pump_start(line_pump &p, const engine_calls &engine, const pump_text &text) {
    p.engine = &engine;
    p.text = text;
    p.charset = charset_record_of(text.charset);
    if (p.charset == nullptr) return pump_result::no_converter;
    p.converter = nullptr;
    if (p.charset->open != nullptr) {
        if (text.converters != nullptr) p.converter = converter_of(*text.converters, *p.charset);
        if (p.converter == nullptr) return pump_result::no_converter;
    }
    p.separators = separators_for(*p.charset, text);
    const std::size_t longest = p.charset->longest_char;
    p.surely_too_long = longest != 0 ? longest * longest_engine_line : SIZE_MAX;
    p.heap.failed = false;
    p.j = engine.create(&p.heap);
    if (p.j == nullptr) return pump_result::no_memory;
    p.look_ahead = engine.open(p.j);
    if (p.look_ahead <= 0) return pump_result::no_memory;
    p.slots = static_cast<std::size_t>(p.look_ahead) + 1;
    p.lines.assign(p.slots, {});
    p.held.assign(p.slots, {});
    p.fed_empty.assign(p.slots, 0);
    if (p.charset->begin != nullptr) p.charset->begin(p.converter, p.slots);
    p.first = 0;
    p.primed = 0;
    p.carry = pump_carry{0, p.look_ahead, {}, {}};
    p.input_begun = false;
    p.fold_held = false;
    return pump_result::done;
}

namespace {

// The ring position of the buffer the next line goes into.
std::size_t next_at(const line_pump &p) {
    return ring(p, p.primed < static_cast<std::size_t>(p.look_ahead) ? p.primed : p.slots - 1);
}

// Takes the line now held in the buffer at next_at.
pump_result take_held(line_pump &p, text_writer &out) {
    if (p.primed < static_cast<std::size_t>(p.look_ahead)) return prime(p, true);
    return step(p, out, true);
}

} // namespace

std::vector<char> &pump_buffer(line_pump &p) {
    return p.lines[next_at(p)];
}

pump_result pump_take(line_pump &p, text_writer &out) {
    const std::size_t at = next_at(p);
    p.held[at] = {p.lines[at].data(), p.lines[at].size()};
    return take_held(p, out);
}

pump_result pump_line(line_pump &p, text_writer &out, const char *line, std::size_t size) {
    pump_buffer(p).assign(line, line + size);
    return pump_take(p, out);
}

pump_result pump_take_bytes(line_pump &p, text_writer &out, const char *line, std::size_t size) {
    p.held[next_at(p)] = {line, size};
    return take_held(p, out);
}

void pump_keep_lines(line_pump &p) {
    for (std::size_t at = 0; at < p.held.size(); ++at) {
        std::vector<char> &own = p.lines[at];
        const std::string_view line = p.held[at];
        if (line.data() == own.data() && line.size() == own.size()) continue;
        own.assign(line.begin(), line.end());
        p.held[at] = {own.data(), own.size()};
    }
}

pump_result pump_finish(line_pump &p, text_writer &out) {
    while (p.primed < static_cast<std::size_t>(p.look_ahead)) {
        const pump_result fed = prime(p, false);
        if (fed != pump_result::done) return fed;
    }
    while (p.carry.pending > 0) {
        const pump_result stepped = step(p, out, false);
        if (stepped != pump_result::done) return stepped;
    }
    return pump_result::done;
}

bool pump_save_state(const line_pump &p, pump_state &state) {
    state.carry = p.carry;
    return joiner_save_state(p.j, &state.window) != 0;
}

bool pump_restore_state(line_pump &p, const pump_state &state) {
    if (joiner_restore_state(p.j, &state.window) == 0) return false;
    p.carry = state.carry;
    p.fold_held = false;
    return true;
}

bool pump_same_state(const charset_record &charset, const pump_state &a, const pump_state &b) {
    return same_carry(charset, a.carry, b.carry) && joiner_same_state(&a.window, &b.window) != 0;
}

pump_result pump_resume(line_pump &p, const pump_state &state,
                        std::span<const std::string_view> held, text_writer &scratch) {
    if (held.size() != static_cast<std::size_t>(p.look_ahead)) return pump_result::no_memory;
    if (p.charset->resume != nullptr) p.charset->resume(p.carry.charset, state.carry.charset);
    // What the held lines' takes write is dropped: nothing is folded.
    if (p.text.rewrap != nullptr) pump_hold_folding(p);
    for (const std::string_view line : held) {
        const pump_result taken = pump_line(p, scratch, line.data(), line.size());
        scratch.used = 0;
        if (taken != pump_result::done) return taken;
    }
    return pump_restore_state(p, state) ? pump_result::done : pump_result::no_memory;
}

void pump_hold_folding(line_pump &p) {
    p.carry.fold = rewrap_state{};
    p.fold_held = true;
}

bool pump_begin_input(line_pump &p, text_reader &in, text_writer &out) {
    if (p.input_begun) return true;
    const std::string_view mark = p.charset->input_mark;
    if (!mark.empty()) {
        // The mark is the input's, not the text's: written first, never measured.
        switch (reader_take_prefix(in, mark.data(), mark.size())) {
        case prefix_result::more:
            return false;
        case prefix_result::taken:
            write_bytes(out, mark.data(), mark.size());
            break;
        case prefix_result::absent:
            break;
        }
    }
    p.input_begun = true;
    return true;
}

pump_result read_failure(const text_reader &in) {
    return in.refused ? pump_result::wrong_guess : pump_result::read_failed;
}

pump_result pump_take_lines(line_pump &p, text_reader &in, text_writer &out) {
    if (!pump_begin_input(p, in, out)) return pump_result::done;
    for (;;) {
        switch (read_line(in, pump_buffer(p))) {
        case read_result::failed:
            return read_failure(in);
        case read_result::end:
        case read_result::more:
            return pump_result::done;
        case read_result::line:
            break;
        }
        const pump_result taken = pump_take(p, out);
        if (taken != pump_result::done) return taken;
    }
}

pump_text text_for_input(const pump_text &text, text_reader &in, charset_choice &choice) {
    pump_text resolved = text;
    if (text.charset == text_charset::detect) resolved.charset = choose_input_charset(in, choice);
    return resolved;
}

namespace {

// Takes every line of a reader of a descriptor where it lies in the
// reader's buffer, the buffer's whole lines at a time; the lines the pump
// holds are copied before the buffer is read into again.
pump_result take_blocks(line_pump &p, text_reader &in, text_writer &out) {
    pump_begin_input(p, in, out);
    for (;;) {
        std::string_view block;
        const read_result got = read_whole_lines(in, block);
        if (got == read_result::failed) return read_failure(in);
        if (got == read_result::end) return pump_result::done;
        line_splitter lines(block.data(), block.data() + block.size());
        pump_result taken = pump_result::done;
        const char *line = nullptr;
        std::size_t size = 0;
        while (taken == pump_result::done && lines.next(line, size))
            taken = pump_take_bytes(p, out, line, size);
        pump_keep_lines(p);
        if (taken != pump_result::done) return taken;
    }
}

} // namespace

pump_result pump_lines(text_reader &in, text_writer &out, const engine_calls &engine,
                       const pump_text &input_text) {
    scoped_choice chosen(in);
    const pump_text text = text_for_input(input_text, in, chosen.choice);
    line_pump p;
    pump_result result = pump_start(p, engine, text);
    if (result == pump_result::done) result = take_blocks(p, in, out);
    if (result == pump_result::done) result = pump_finish(p, out);
    if (result != pump_result::done) return result;
    return flush_writer(out) ? pump_result::done : pump_result::write_failed;
}

} // namespace tavrel
