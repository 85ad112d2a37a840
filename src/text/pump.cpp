#include "text/pump.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

#include "sjis/sjis.h"
#include "text/detect.h"
#include "text/euc_text.h"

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
    if (h.kept != nullptr && header_of(h.kept)->capacity >= bytes) {
        void *block = h.kept;
        h.kept = nullptr;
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
        return;
    }
    if (header_of(block)->capacity > header_of(h.kept)->capacity) std::swap(block, h.kept);
    std::free(header_of(block));
}

void note_engine_allocation_failure(void *heap) {
    static_cast<engine_heap *>(heap)->failed = true;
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
    if (text.charset == text_charset::utf_8) s = {s.newline, s.newline_size, utf8_join_mark, 3};
    if (text.charset == text_charset::euc_jp) s = {s.newline, s.newline_size, euc_join_mark, 2};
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

// The writes of a stateless charset: a line's bytes, the separators, as
// they are.
struct plain_writes {
    static void write_line(line_pump &, text_writer &out, const std::vector<char> &line,
                           std::size_t begin, std::size_t end) {
        write_bytes(out, line.data() + begin, end - begin);
    }

    static void write_mark(line_pump &p, text_writer &out) {
        write_bytes(out, p.separators.mark, p.separators.mark_size);
    }

    static void write_newline(line_pump &p, text_writer &out) {
        write_bytes(out, p.separators.newline, p.separators.newline_size);
    }

    // Whether the character at next[skip] (a character's start) is printable ASCII.
    static bool starts_in_ascii(line_pump &, const std::vector<char> &next, std::size_t skip) {
        return skip < next.size() && is_printable_ascii(next[skip]);
    }
};

// Shift-JIS text: the engine measures each line as it stands, and its
// measures tell where the content of a line begins and ends.
struct sjis_lines : plain_writes {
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

    static bool ends_in_ascii(line_pump &, const std::vector<char> &line, std::size_t begin,
                              std::size_t end) {
        return sjis_ends_in_ascii(line.data(), begin, end);
    }
};

// What is fed for a line measured through its CP932 form: the form, or an
// empty line in its place when the form is too long for the engine's
// measures. A line of more than `longest_char` times the engine's limit
// need not be converted (every character has at least one byte in its form
// and at most `longest_char` in the text), and its working buffers stay small.
template <class make_form>
engine_line converted_view(line_pump &p, std::size_t k, std::size_t longest_char,
                           make_form form_of) {
    const std::vector<char> &line = buffer(p, k);
    const bool surely_long = longest_char != 0 && line.size() / longest_char > longest_engine_line;
    const std::string_view form = surely_long ? std::string_view() : form_of(line);
    const bool too_long = surely_long || form.size() > longest_engine_line;
    p.fed_empty[ring(p, k)] = too_long ? 1 : 0;
    if (too_long || form.empty()) return {"", 0};
    return {form.data(), static_cast<std::int16_t>(form.size())};
}

bool fed_in_full(line_pump &p, std::size_t k) {
    return p.fed_empty[ring(p, k)] == 0;
}

// Text of a charset without state in which every byte below 0x80 is an
// ASCII character: trimmed and indented by its own blank rules.
template <std::size_t (*trimmed)(const char *, std::size_t),
          std::size_t (*indented)(const char *, std::size_t)>
struct ascii_compatible_lines : plain_writes {
    static bool measured(line_pump &p, std::size_t k) { return fed_in_full(p, k); }

    static std::size_t trimmed_end(line_pump &p) {
        const std::vector<char> &line = buffer(p, 0);
        return trimmed(line.data(), line.size());
    }

    static std::size_t indent(line_pump &p) {
        const std::vector<char> &next = buffer(p, 1);
        return indented(next.data(), next.size());
    }

    static bool ends_in_ascii(line_pump &, const std::vector<char> &line, std::size_t begin,
                              std::size_t end) {
        return end > begin && is_printable_ascii(line[end - 1]);
    }
};

// UTF-8 text: each line is measured through its CP932 form, and trimmed by
// the UTF-8 blank rules.
struct utf8_lines : ascii_compatible_lines<utf8_trimmed_length, utf8_indent_length> {
    static engine_line view(line_pump &p, std::size_t k) {
        return converted_view(p, k, 4, [&p](const std::vector<char> &line) {
            return cp932_form(*p.text.utf8, line.data(), line.size());
        });
    }
};

// EUC-JP text, likewise.
struct euc_lines : ascii_compatible_lines<euc_trimmed_length, euc_indent_length> {
    static engine_line view(line_pump &p, std::size_t k) {
        return converted_view(p, k, 3, [&p](const std::vector<char> &line) {
            return euc_cp932_form(*p.text.jis, line.data(), line.size());
        });
    }
};

// ISO-2022-JP text: each line is measured through its CP932 form from the
// mode the line before it left; escape sequences are written where the
// output needs them (iso2022_text.h).
struct iso2022_lines {
    static engine_line view(line_pump &p, std::size_t k) {
        // Escape sequences give no form: any line may have a short one.
        return converted_view(p, k, 0, [&p, k](const std::vector<char> &line) {
            return iso2022_cp932_form(*p.text.jis, line.data(), line.size(), p.carry.feed_mode,
                                      p.edges[ring(p, k)]);
        });
    }

    static bool measured(line_pump &p, std::size_t k) { return fed_in_full(p, k); }

    // The blank runs of the line in buffer k, which begins in `write_mode`:
    // those found when it was fed, unless it was fed from another mode (a
    // pump given another's state) or is an end-of-input marker.
    static const iso2022_edges &edges(line_pump &p, std::size_t k) {
        iso2022_edges &e = p.edges[ring(p, k)];
        const std::vector<char> &line = buffer(p, k);
        if (line.empty() || e.start_mode != p.carry.write_mode)
            e = find_iso2022_edges(line.data(), line.size(), p.carry.write_mode);
        return e;
    }

    static std::size_t trimmed_end(line_pump &p) { return edges(p, 0).kept; }

    // Called after write_line, which has moved `write_mode` on to buffer 1.
    static std::size_t indent(line_pump &p) { return edges(p, 1).leading; }

    // After write_line, whose edges of buffer 0 are still at hand.
    static bool ends_in_ascii(line_pump &p, const std::vector<char> &, std::size_t begin,
                              std::size_t end) {
        return end > begin && p.edges[ring(p, 0)].last_is_ascii;
    }

    // After write_line: buffer 1 is the line to come.
    static bool starts_in_ascii(line_pump &p, const std::vector<char> &, std::size_t skip) {
        const iso2022_edges &e = edges(p, 1);
        return skip == e.leading && e.first_is_ascii;
    }

    static void write_line(line_pump &p, text_writer &out, const std::vector<char> &line,
                           std::size_t begin, std::size_t end) {
        const iso2022_edges &e = edges(p, 0);
        iso2022_write(out, line.data(), begin, end, begin == 0 ? e.start_mode : e.leading_mode,
                      p.carry.out_mode);
        p.carry.write_mode = e.end_mode;
    }

    static void write_mark(line_pump &p, text_writer &out) {
        if (!p.text.plain_joins) iso2022_write_mark(out, p.carry.out_mode);
    }

    static void write_newline(line_pump &p, text_writer &out) {
        iso2022_write_to_ascii(out, p.carry.out_mode);
        write_bytes(out, p.separators.newline, p.separators.newline_size);
    }
};

// Feeds a priming line (the one in the buffer being primed) or, with
// `line` false, an end-of-input marker in its place.
template <class text> pump_result prime(line_pump &p, bool line) {
    p.heap.failed = false;
    if (line) {
        const engine_line fed = text::view(p, p.primed);
        p.engine->feed(p.j, fed.text, fed.length);
    } else {
        buffer(p, p.primed).clear();
        p.engine->feed(p.j, nullptr, 0);
        --p.carry.pending;
    }
    ++p.primed;
    return p.heap.failed ? pump_result::no_memory : pump_result::done;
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
    text::write_line(p, out, written, begin, end);
    const bool ends_in_ascii = p.text.plain_joins && text::ends_in_ascii(p, written, begin, end);

    p.heap.failed = false;
    std::int16_t verdict = 0;
    if (line) {
        const engine_line fed = text::view(p, newest);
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
        const std::vector<char> &next = buffer(p, 1);
        p.carry.skip = text::measured(p, 1) ? text::indent(p) : 0;
        // Without the mark, words of one-byte text keep a space between them.
        if (ends_in_ascii && text::starts_in_ascii(p, next, p.carry.skip))
            write_bytes(out, " ", 1);
        else
            text::write_mark(p, out);
    } else {
        text::write_newline(p, out);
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

// Runs `step` for the lines of the pump's charset (pump_start has made it
// one the pump can measure).
template <class run> pump_result by_charset(const line_pump &p, run step) {
    switch (p.text.charset) {
    case text_charset::utf_8:
        return step.template operator()<utf8_lines>();
    case text_charset::euc_jp:
        return step.template operator()<euc_lines>();
    case text_charset::iso2022_jp:
        return step.template operator()<iso2022_lines>();
    case text_charset::shift_jis:
    case text_charset::detect:
        break;
    }
    return step.template operator()<sjis_lines>();
}

// Whether `text` holds the converter that text of charset `c` is measured by.
bool can_measure(const pump_text &text, text_charset c) {
    switch (c) {
    case text_charset::shift_jis:
        return true;
    case text_charset::utf_8:
        return text.utf8 != nullptr;
    case text_charset::euc_jp:
    case text_charset::iso2022_jp:
        return text.jis != nullptr;
    case text_charset::detect:
        break;
    }
    return false;
}

} // namespace

line_pump::~line_pump() {
    if (j != nullptr) engine->destroy(j);
}

pump_text pump_text_with(charset_converters &converters, text_charset charset, bool lf_line_ends,
                         bool plain_joins) {
    pump_text text;
    text.charset = charset;
    text.lf_line_ends = lf_line_ends;
    text.plain_joins = plain_joins;
    if (converters.utf8_open) text.utf8 = &converters.utf8;
    if (converters.jis_open) text.jis = &converters.jis;
    return text;
}

pump_result pump_start(line_pump &p, const engine_calls &engine, const pump_text &text) {
    p.engine = &engine;
    p.text = text;
    // Text without the converter it needs, or still to be told, is taken as
    // Shift-JIS, which writes every byte as it stands.
    if (!can_measure(text, text.charset)) p.text.charset = text_charset::shift_jis;
    p.separators = separators_for(p.text);
    p.heap.failed = false;
    p.j = engine.create(&p.heap);
    if (p.j == nullptr) return pump_result::no_memory;
    p.look_ahead = engine.open(p.j);
    if (p.look_ahead <= 0) return pump_result::no_memory;
    p.slots = static_cast<std::size_t>(p.look_ahead) + 1;
    p.lines.assign(p.slots, {});
    p.fed_empty.assign(p.text.charset != text_charset::shift_jis ? p.slots : 0, 0);
    p.edges.assign(p.text.charset == text_charset::iso2022_jp ? p.slots : 0, {});
    p.first = 0;
    p.primed = 0;
    p.carry = pump_carry{0, p.look_ahead};
    p.input_begun = false;
    return pump_result::done;
}

std::vector<char> &pump_buffer(line_pump &p) {
    if (p.primed < static_cast<std::size_t>(p.look_ahead)) return buffer(p, p.primed);
    return buffer(p, p.slots - 1);
}

pump_result pump_take(line_pump &p, text_writer &out) {
    return by_charset(p, [&p, &out]<class text>() { return take<text>(p, out); });
}

pump_result pump_line(line_pump &p, text_writer &out, const char *line, std::size_t size) {
    pump_buffer(p).assign(line, line + size);
    return pump_take(p, out);
}

pump_result pump_finish(line_pump &p, text_writer &out) {
    return by_charset(p, [&p, &out]<class text>() { return finish<text>(p, out); });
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

void pump_prepare_state(line_pump &p, const pump_state &state) {
    p.carry.feed_mode = state.carry.write_mode;
}

bool pump_begin_input(line_pump &p, text_reader &in, text_writer &out) {
    if (p.input_begun) return true;
    if (p.text.charset == text_charset::utf_8) {
        // A byte order mark is the input's, not the text's: written first,
        // never measured.
        switch (reader_take_prefix(in, utf8_byte_order_mark, 3)) {
        case prefix_result::more:
            return false;
        case prefix_result::taken:
            write_bytes(out, utf8_byte_order_mark, 3);
            break;
        case prefix_result::absent:
            break;
        }
    }
    p.input_begun = true;
    return true;
}

pump_result pump_take_lines(line_pump &p, text_reader &in, text_writer &out) {
    if (!pump_begin_input(p, in, out)) return pump_result::done;
    for (;;) {
        switch (read_line(in, pump_buffer(p))) {
        case read_result::failed:
            return pump_result::read_failed;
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

pump_text text_for_input(const pump_text &text, text_reader &in) {
    pump_text resolved = text;
    if (text.charset != text_charset::detect) return resolved;
    resolved.charset = detect_input_charset(in);
    // A charset without its converter is not told.
    if (!can_measure(text, resolved.charset)) resolved.charset = text_charset::shift_jis;
    return resolved;
}

pump_result pump_lines(text_reader &in, text_writer &out, const engine_calls &engine,
                       const pump_text &input_text) {
    const pump_text text = text_for_input(input_text, in);
    line_pump p;
    pump_result result = pump_start(p, engine, text);
    if (result == pump_result::done) result = pump_take_lines(p, in, out);
    if (result == pump_result::done) result = pump_finish(p, out);
    if (result != pump_result::done) return result;
    return flush_writer(out) ? pump_result::done : pump_result::write_failed;
}

} // namespace tavrel
