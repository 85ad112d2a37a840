#include "text/rewrap.h"

#include <algorithm>
#include <utility>

namespace tavrel {

namespace {

constexpr std::size_t no_break = static_cast<std::size_t>(-1);

bool is_iso2022(const rewrap_state &s) {
    return s.charset == text_charset::iso2022_jp;
}

// Closes the state: it is then equal to a state never used, whatever
// paragraph it held. Its buffers are kept for the next paragraph.
void clear(rewrap_state &s) {
    std::vector<char> bytes = std::move(s.bytes);
    std::vector<rewrap_unit> units = std::move(s.units);
    std::vector<char> indent = std::move(s.indent);
    bytes.clear();
    units.clear();
    indent.clear();
    s = rewrap_state{};
    s.bytes = std::move(bytes);
    s.units = std::move(units);
    s.indent = std::move(indent);
}

// Whether text read from `mode` begins with a printable ASCII character.
bool begins_in_ascii(const rewrap_state &s, const char *text, std::size_t size, iso2022_mode mode) {
    std::size_t at = 0;
    if (is_iso2022(s)) {
        for (iso2022_escape_at e = find_escape(text, size, at); e.size != 0;
             e = find_escape(text, size, at)) {
            mode = e.mode;
            at += e.size;
        }
        if (mode != iso2022_mode::ascii && mode != iso2022_mode::roman) return false;
    }
    return at < size && static_cast<unsigned char>(text[at]) - 0x21u < 0x5Eu;
}

// Appends text read from `mode` to the text held. Where the text held ends
// in a printable ASCII character and this text begins with one, a space
// goes between them, as the plain joins write it. ISO-2022-JP: where the
// text held ends in another mode, the escape to `mode` goes before the text
// (unless it begins with one of its own), so that the bytes held read as
// they did in their lines.
void append_text(rewrap_state &s, rewrap_tools &t, const char *text, std::size_t size,
                 iso2022_mode mode) {
    if (size == 0) return;
    if (s.ends_in_ascii && begins_in_ascii(s, text, size, mode)) {
        rewrap_unit space;
        space.offset = s.bytes.size();
        space.size = 1;
        space.columns = 1;
        space.code = ' ';
        space.blank = true;
        space.mode = s.end_mode; // a space is itself in every mode
        s.bytes.push_back(' ');
        s.units.push_back(space);
    }
    if (is_iso2022(s) && s.end_mode != mode && find_escape(text, size, 0).size == 0) {
        const std::string_view escape = iso2022_escape(mode);
        s.bytes.insert(s.bytes.end(), escape.begin(), escape.end());
    }
    const std::size_t base = s.bytes.size();
    const std::size_t first = s.units.size();
    s.bytes.insert(s.bytes.end(), text, text + size);
    s.end_mode = mode;
    append_units(t.decoder, s.charset, text, size, base, s.end_mode, s.units);
    if (s.units.size() > first) s.ends_in_ascii = s.units.back().ascii;
}

// The measure of the line being filled, unit after unit.
struct line_walk {
    std::size_t next = 0;     // the unit to measure next
    std::int64_t column = 0;  // where it begins
    std::int64_t trimmed = 0; // the column after the last unit that is no blank
    bool content = false;     // a unit that is no blank has been measured
};

line_walk walk_start(const rewrap_state &s) {
    line_walk w;
    w.next = s.line_start;
    w.column = s.first_line ? 0 : s.indent_columns;
    w.trimmed = w.column;
    return w;
}

// Whether the line measured fits the width: a line of nothing but blanks
// (an indent wider than the width) always does, since it is never written
// but as the end of a paragraph.
bool fits(const line_walk &w, int width) {
    return !w.content || w.trimmed <= width;
}

void walk_to(const rewrap_state &s, line_walk &w, std::size_t end) {
    for (; w.next < end; ++w.next) {
        const rewrap_unit &u = s.units[w.next];
        w.column += unit_columns(u, w.column);
        if (!u.blank) {
            w.trimmed = w.column;
            w.content = true;
        }
    }
}

void write_piece(rewrap_state &s, text_writer &w, const char *text, std::size_t begin,
                 std::size_t end, iso2022_mode mode, iso2022_mode &out_mode) {
    if (is_iso2022(s))
        iso2022_write(w, text, begin, end, mode, out_mode);
    else
        write_bytes(w, text + begin, end - begin);
}

void hand_over(rewrap_state &s, rewrap_tools &t, const rewrap_sink &sink, iso2022_mode &out_mode) {
    if (is_iso2022(s)) iso2022_write_to_ascii(t.line, out_mode);
    sink.line(sink.context, t.line.buffer.data(), t.line.used);
}

// Writes the line being filled up to unit `end`, less its trailing blanks:
// the first line from the paragraph's first byte, every other after the
// indent from its first unit.
void write_line(rewrap_state &s, rewrap_tools &t, const rewrap_sink &sink, std::size_t end) {
    std::size_t last = end;
    while (last > s.line_start && s.units[last - 1].blank)
        --last;
    t.line.used = 0;
    iso2022_mode out_mode = iso2022_mode::ascii;
    if (!s.first_line)
        write_piece(s, t.line, s.indent.data(), 0, s.indent.size(), s.indent_mode, out_mode);
    if (last > s.line_start) {
        const rewrap_unit &first = s.units[s.line_start];
        const rewrap_unit &final_unit = s.units[last - 1];
        const std::size_t from = s.first_line ? 0 : first.offset;
        const iso2022_mode mode = s.first_line ? s.first_mode : first.mode;
        write_piece(s, t.line, s.bytes.data(), from, final_unit.offset + final_unit.size, mode,
                    out_mode);
    }
    hand_over(s, t, sink, out_mode);
}

// A line that no join touched, as it was given.
void write_untouched(rewrap_state &s, rewrap_tools &t, const rewrap_sink &sink) {
    t.line.used = 0;
    iso2022_mode out_mode = iso2022_mode::ascii;
    write_piece(s, t.line, s.bytes.data(), 0, s.bytes.size(), s.first_mode, out_mode);
    hand_over(s, t, sink, out_mode);
}

// Whether the break before unit `at` is taken away: between two printable
// ASCII characters (a word, a number, a URL) no line is broken.
bool within_ascii_run(const rewrap_state &s, std::size_t at) {
    return at > 0 && at < s.units.size() && s.units[at - 1].ascii && s.units[at].ascii;
}

// Forgets the text before unit `from`, which no line will be written or
// broken from again.
void forget_before(rewrap_state &s, std::size_t from) {
    if (from == 0) return;
    const std::size_t bytes = s.units[from].offset;
    s.bytes.erase(s.bytes.begin(), s.bytes.begin() + static_cast<std::ptrdiff_t>(bytes));
    s.units.erase(s.units.begin(), s.units.begin() + static_cast<std::ptrdiff_t>(from));
    for (rewrap_unit &u : s.units)
        u.offset -= bytes;
    s.line_start -= from;
}

// Writes every line that the text held settles; with `complete`, the text
// is the whole rest of the paragraph and every line is written.
//
// Greedy first fit: a line ends at the last break where it fits the width,
// or, when none does, at the first. A break is taken only once every break
// before the one that decides it is final: until then the line waits for
// more text.
bool fold(rewrap_state &s, rewrap_tools &t, const rewrap_sink &sink, bool complete) {
    bool breaking = false;        // the iterator has been given the text
    std::size_t read_on_from = 0; // the last break taken: the text before it is done with
    line_break held_back;
    bool have_held_back = false;
    for (;;) {
        line_walk rest = walk_start(s);
        walk_to(s, rest, s.units.size());
        if (fits(rest, t.width)) {
            // The rest fits: it is the last line once the paragraph is
            // complete, and waits for more text until then.
            if (complete && (rest.content || s.first_line)) write_line(s, t, sink, s.units.size());
            break;
        }
        if (!breaking && !breaks_start(t.breaker, s.units, complete)) return false;
        breaking = true;
        line_walk w = walk_start(s);
        std::size_t end = no_break;
        bool waiting = false;
        for (;;) {
            const line_break b = have_held_back ? held_back : next_break(t.breaker);
            have_held_back = false;
            if (b.done) {
                waiting = true;
                break;
            }
            if (b.unit <= s.line_start || within_ascii_run(s, b.unit)) continue;
            if (!b.final) {
                waiting = true;
                break;
            }
            walk_to(s, w, b.unit);
            if (!w.content) continue; // no line of nothing but blanks
            if (w.trimmed <= t.width) {
                end = b.unit;
                continue;
            }
            if (end == no_break) {
                end = b.unit; // a unit wider than the line stands alone
            } else {
                held_back = b;
                have_held_back = true;
            }
            break;
        }
        if (waiting) break;
        write_line(s, t, sink, end);
        // What only the first line needs is forgotten, so that foldings of
        // one paragraph begun at different lines come to equal states once
        // they break alike.
        s.first_line = false;
        s.first_mode = iso2022_mode::ascii;
        s.line_start = end;
        read_on_from = end;
        // Blanks at a break are dropped.
        while (s.line_start < s.units.size() && s.units[s.line_start].blank)
            ++s.line_start;
    }
    if (complete) return true;
    forget_before(s, read_on_from);
    return true;
}

} // namespace

rewrap_open_result rewrap_open(rewrap_tools &t, int width) {
    t.width = std::clamp(width, narrowest_rewrap, widest_rewrap);
    writer_init(t.line, -1, 256);
    if (!unit_decoder_open(t.decoder)) return rewrap_open_result::no_converter;
    if (t.breaker.iterator == nullptr && !line_breaker_open(t.breaker))
        return rewrap_open_result::no_breaker;
    return rewrap_open_result::done;
}

void rewrap_begin(rewrap_state &s, rewrap_tools &, text_charset charset, const char *text,
                  std::size_t size, iso2022_mode mode) {
    clear(s);
    s.charset = charset;
    s.open = true;
    s.first_mode = mode;
    // Walked only when a join makes it a paragraph's first line: a line that
    // no join touches is written as it is.
    s.bytes.assign(text, text + size);
}

bool rewrap_join(rewrap_state &s, rewrap_tools &t, const rewrap_sink &sink, const char *line,
                 std::size_t skip, std::size_t size, iso2022_mode mode) {
    skip = std::min(skip, size);
    // The leading blanks: the mode at the text after them and, after the
    // paragraph's first line, the indent of the lines to come.
    t.scratch.clear();
    iso2022_mode text_mode = mode;
    append_units(t.decoder, s.charset, line, skip, 0, text_mode, t.scratch);
    if (!s.open) {
        rewrap_begin(s, t, s.charset, line + skip, size - skip, text_mode);
        return true;
    }
    if (!s.joined) {
        s.joined = true;
        s.indent.assign(line, line + skip);
        s.indent_mode = mode;
        std::int64_t column = 0;
        for (const rewrap_unit &u : t.scratch)
            column += unit_columns(u, column);
        s.indent_columns = column;
        s.end_mode = s.first_mode;
        append_units(t.decoder, s.charset, s.bytes.data(), s.bytes.size(), 0, s.end_mode, s.units);
        if (!s.units.empty()) s.ends_in_ascii = s.units.back().ascii;
    }
    append_text(s, t, line + skip, size - skip, text_mode);
    return fold(s, t, sink, false);
}

bool rewrap_end(rewrap_state &s, rewrap_tools &t, const rewrap_sink &sink) {
    if (!s.open) return true;
    bool folded = true;
    if (s.joined)
        folded = fold(s, t, sink, true);
    else
        write_untouched(s, t, sink);
    clear(s);
    return folded;
}

} // namespace tavrel
