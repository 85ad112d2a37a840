// ISO-2022-JP text (-c iso-2022-jp): each line is measured through its CP932
// form from the mode the line before it left (iso2022_text.h), and written
// with the escape sequences the output needs. It carries three modes from
// line to line: the mode at the start of the oldest line not yet written,
// the mode after the newest line fed, and the mode the output has been left
// in (ASCII after every newline).
#include <array>
#include <memory>
#include <vector>

#include "text/charsets/charset_record.h"
#include "text/iso2022_text.h"

namespace tavrel {

namespace {

constexpr std::array<std::string_view, 2> names = {"iso-2022-jp", "jis"};

// The converter keeps the blank runs of each buffer's line, found with its
// form from the mode it was fed in.
struct iso2022_converter : charset_converter {
    jis_forms forms;
    std::vector<iso2022_edges> edges; // by buffer
};

iso2022_converter &converter_of(charset_converter *c) {
    return *static_cast<iso2022_converter *>(c);
}

// The places of the three modes in the carry.
enum carried : std::size_t { write_at, feed_at, out_at };

iso2022_mode mode(const charset_carry &carry, carried which) {
    return static_cast<iso2022_mode>(carry.bytes[which]);
}

void set_mode(charset_carry &carry, carried which, iso2022_mode m) {
    carry.bytes[which] = static_cast<std::uint8_t>(m);
}

converters_result open(std::unique_ptr<charset_converter> &converter) {
    auto made = std::make_unique<iso2022_converter>();
    switch (jis_forms_open(made->forms)) {
    case jis_open_result::done:
        break;
    case jis_open_result::no_cp932:
        return converters_result::no_cp932;
    case jis_open_result::no_euc_jp:
        return converters_result::no_euc_jp;
    }
    converter = std::move(made);
    return converters_result::done;
}

void begin(charset_converter *c, std::size_t buffers) {
    converter_of(c).edges.assign(buffers, {});
}

std::string_view form(charset_converter *c, charset_carry &carry, const charset_line &line) {
    iso2022_converter &iso = converter_of(c);
    iso2022_mode m = mode(carry, feed_at);
    const std::string_view made =
        iso2022_cp932_form(iso.forms, line.text, line.size, m, iso.edges[line.buffer]);
    set_mode(carry, feed_at, m);
    return made;
}

// The blank runs of a line that begins in the carry's write mode: those
// found when it was fed, unless it was fed from another mode (a pump given
// another's state) or is an end-of-input marker.
[[gnu::always_inline]] inline const iso2022_edges &
edges(charset_converter *c, const charset_carry &carry, const charset_line &line) {
    iso2022_edges &e = converter_of(c).edges[line.buffer];
    const iso2022_mode start = mode(carry, write_at);
    if (line.size == 0 || e.start_mode != start)
        e = find_iso2022_edges(line.text, line.size, start);
    return e;
}

std::size_t trimmed_end(charset_converter *c, const charset_carry &carry, const charset_line &line,
                        const joiner &) {
    return edges(c, carry, line).kept;
}

// Called after the line before it was written, which moved the write mode
// on to this line's start.
std::size_t indent(charset_converter *c, const charset_carry &carry, const charset_line &line) {
    return edges(c, carry, line).leading;
}

// After write_line, whose edges of the line are still at hand.
bool ends_in_ascii(charset_converter *c, const charset_line &line, std::size_t begin,
                   std::size_t end) {
    return end > begin && converter_of(c).edges[line.buffer].last_is_ascii;
}

bool starts_in_ascii(charset_converter *c, const charset_carry &carry, const charset_line &line,
                     std::size_t skip) {
    const iso2022_edges &e = edges(c, carry, line);
    return skip == e.leading && e.first_is_ascii;
}

void write_line(charset_converter *c, charset_carry &carry, const charset_line &line,
                std::size_t begin, std::size_t end, text_writer &out) {
    const iso2022_edges &e = edges(c, carry, line);
    iso2022_mode out_mode = mode(carry, out_at);
    iso2022_write(out, line.text, begin, end, begin == 0 ? e.start_mode : e.leading_mode, out_mode);
    set_mode(carry, out_at, out_mode);
    set_mode(carry, write_at, e.end_mode);
}

// The folder writes every line it makes from ASCII to ASCII: the output's
// mode stays ASCII.
iso2022_mode fold_line(charset_converter *c, charset_carry &carry, const charset_line &line) {
    const iso2022_edges &e = edges(c, carry, line);
    set_mode(carry, write_at, e.end_mode);
    return e.start_mode;
}

void write_mark(charset_carry &carry, std::string_view mark, text_writer &out) {
    if (mark.empty()) return; // -j
    iso2022_mode out_mode = mode(carry, out_at);
    iso2022_write_mark(out, out_mode);
    set_mode(carry, out_at, out_mode);
}

void write_newline(charset_carry &carry, std::string_view newline, text_writer &out) {
    iso2022_mode out_mode = mode(carry, out_at);
    iso2022_write_to_ascii(out, out_mode);
    set_mode(carry, out_at, out_mode);
    write_bytes(out, newline.data(), newline.size());
}

// The lines a saved state holds are fed from the mode the oldest of them
// began in.
void resume(charset_carry &carry, const charset_carry &saved) {
    set_mode(carry, feed_at, mode(saved, write_at));
}

bool same_carry(const charset_carry &a, const charset_carry &b) {
    return mode(a, write_at) == mode(b, write_at) && mode(a, feed_at) == mode(b, feed_at) &&
           mode(a, out_at) == mode(b, out_at);
}

} // namespace

extern const charset_record iso2022_jp_charset = {
    .charset = text_charset::iso2022_jp,
    .names = names,
    .join_mark = iso2022_join_mark,
    .input_mark = {},
    // Space, TAB, the ideographic space 0x21 0x21 of JIS X 0208, and the
    // bytes of the escape sequences read (ESC ( B, ESC ( J, ESC ( I,
    // ESC $ @, ESC $ B, ESC $ ( D).
    .blank_bytes = " \t!\x1B($BJI@D",
    .longest_char = 0,
    .form_is_text = false,
    .open = open,
    .begin = begin,
    .form = form,
    .trimmed_end = trimmed_end,
    .indent = indent,
    .ends_in_ascii = ends_in_ascii,
    .starts_in_ascii = starts_in_ascii,
    .write_line = write_line,
    .write_mark = write_mark,
    .write_newline = write_newline,
    .fold_line = fold_line,
    .resume = resume,
    .same_carry = same_carry,
};

} // namespace tavrel
