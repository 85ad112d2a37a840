/*
 * Reads a line of ISO-2022-JP to make its CP932 form, to find where its blank runs end, or both,
 * and writes ranges of such lines with the escapes they need. One walk, compiled with or without
 * the form, serves both readings, so measuring and trimming split the bytes alike. No mode is
 * remembered between calls: the caller passes in the mode a line starts in and gets back the one
 * it ends in, so lines have to be read in order. The writers follow a second mode, that of the
 * output, which has to be handed on from one write to the next.
 */
#include "text/iso2022_text.h"

#include <cstring>

namespace tavrel {

namespace {

constexpr char escape_byte = '\x1B';

const unsigned char *bytes_of(const char *text) {
    return reinterpret_cast<const unsigned char *>(text);
}

// A byte of a graphic character, 0x21 to 0x7E.
bool is_graphic(unsigned char b) {
    // The subtraction is unsigned, so bytes below 0x21 wrap to huge values and one comparison
    // tests both ends: 0x7E gives 0x5D and passes, 0x7F gives 0x5E and fails.
    return b - 0x21u < 0x5Eu;
}

// Follows the blank runs of a line through its walk.
struct edge_finder {
    iso2022_edges edges;
    bool in_indent = true;

    explicit edge_finder(iso2022_mode start) {
        edges.start_mode = start;
        edges.leading_mode = start;
    }

    // An escape sequence or a blank that ends at `end`, `mode` in force after it.
    void blank(std::size_t end, iso2022_mode mode) {
        // Blanks after the first character need no record, since `kept` stays where it is until
        // another character moves it. For two spaces, "a b" and two more spaces, `leading` is 2
        // and `kept` is 5. A line of blanks alone has `leading` at its end and `kept` 0, so `kept`
        // can be the smaller.
        if (!in_indent) return;
        edges.leading = end;
        edges.leading_mode = mode;
    }

    // A character (or invalid text) that ends at `end`.
    void character(std::size_t end, bool ascii) {
        if (in_indent) {
            in_indent = false;
            edges.first_is_ascii = ascii;
        }
        edges.kept = end;
        edges.last_is_ascii = ascii;
    }
};

// The one walk over a line: its CP932 form into `out` when `form` (null
// when only the blank runs are wanted), its blank runs into `found`, and
// the mode at its end into `mode`. Returns the end of the form.
template <bool with_form>
char *walk(jis_forms *f, char *out, const char *text, std::size_t size, iso2022_mode &mode,
           edge_finder &found) {
    const unsigned char *s = bytes_of(text);
    // Without the form, `f` and `out` are null, so every use of them in the walk depends on
    // `with_form`.
    const packed_form invalid = with_form ? invalid_form() : 0;
    auto put = [&](packed_form form) {
        if constexpr (with_form) out = put_form(out, form);
    };
    std::size_t at = 0;
    while (at < size) {
        const unsigned char b = s[at];
        if (b == 0x1B) {
            const iso2022_escape_at e = find_escape(text, size, at);
            if (e.size != 0) {
                mode = e.mode;
                at += e.size;
                found.blank(at, mode);
            } else {
                // Only the ESC itself is used up; the bytes after it are read again in the mode
                // still in force.
                put(invalid);
                found.character(++at, false);
            }
            continue;
        }
        if (b >= 0x80) {
            put(invalid);
            found.character(++at, false);
            continue;
        }
        if (!is_graphic(b)) {
            // Space, TAB and the controls, in every mode.
            if constexpr (with_form) *out++ = static_cast<char>(b);
            ++at;
            // A control such as 0x01 counts as a character here, so it ends the indent and is kept
            // at the end of a line.
            if (b == ' ' || b == '\t')
                found.blank(at, mode);
            else
                found.character(at, false);
            continue;
        }
        switch (mode) {
        case iso2022_mode::ascii:
            // Runs of one-byte text.
            do {
                if constexpr (with_form) *out++ = static_cast<char>(s[at]);
                ++at;
            } while (at < size && is_graphic(s[at]));
            found.character(at, true);
            break;
        case iso2022_mode::roman:
            put(with_form ? jis_form(*f, jis_set::roman, b - 0x21u) : 0);
            found.character(++at, true);
            break;
        case iso2022_mode::kana:
            // Katakana codes run from 0 to 62; a byte from 0x60 to 0x7E has no code in this set.
            put(!with_form ? 0 : b <= 0x5F ? jis_form(*f, jis_set::kana, b - 0x21u) : invalid);
            found.character(++at, false);
            break;
        case iso2022_mode::x0208_1978:
        case iso2022_mode::x0208:
        case iso2022_mode::x0212: {
            // Only the first byte is used up, so the next is read afresh: 0x30 0x20 gives invalid
            // text and then a blank.
            if (size - at < 2 || !is_graphic(s[at + 1])) {
                put(invalid);
                found.character(++at, false);
                break;
            }
            // Runs of two-byte characters, the common case of Japanese text.
            const jis_set set = mode == iso2022_mode::x0212 ? jis_set::x0212 : jis_set::x0208;
            const bool has_space = set == jis_set::x0208;
            do {
                // Row and cell, both counted from 0, make one index: 0x30 0x21 is 15 * 94 + 0 =
                // 1410.
                put(with_form ? jis_form(*f, set, (s[at] - 0x21u) * 94 + s[at + 1] - 0x21u) : 0);
                const bool space = has_space && s[at] == 0x21 && s[at + 1] == 0x21;
                at += 2;
                if (space)
                    found.blank(at, mode);
                else
                    found.character(at, false);
            } while (size - at >= 2 && is_graphic(s[at]) && is_graphic(s[at + 1]));
            break;
        }
        }
    }
    found.edges.end_mode = mode;
    return out;
}

} // namespace

// Has to agree with find_escape, sequence for sequence, or text written with these escapes would
// not read back in the same mode.
std::string_view iso2022_escape(iso2022_mode mode) {
    switch (mode) {
    case iso2022_mode::ascii:
        return "\x1B(B";
    case iso2022_mode::roman:
        return "\x1B(J";
    case iso2022_mode::kana:
        return "\x1B(I";
    case iso2022_mode::x0208_1978:
        return "\x1B$@";
    case iso2022_mode::x0208:
        return "\x1B$B";
    case iso2022_mode::x0212:
        return "\x1B$(D";
    }
    return {};
}

iso2022_escape_at find_escape(const char *text, std::size_t size, std::size_t at) {
    // `at` must not be beyond `size`, or this wraps. A sequence cut off by `size` counts as none,
    // and the mode returned beside size 0 carries no meaning.
    const std::size_t left = size - at;
    if (left < 3 || text[at] != escape_byte) return {0, iso2022_mode::ascii};
    const char a = text[at + 1];
    const char b = text[at + 2];
    if (a == '(') {
        if (b == 'B') return {3, iso2022_mode::ascii};
        if (b == 'J') return {3, iso2022_mode::roman};
        if (b == 'I') return {3, iso2022_mode::kana};
    } else if (a == '$') {
        if (b == 'B') return {3, iso2022_mode::x0208};
        if (b == '@') return {3, iso2022_mode::x0208_1978};
        if (b == '(' && left >= 4 && text[at + 3] == 'D') return {4, iso2022_mode::x0212};
    }
    return {0, iso2022_mode::ascii};
}

std::string_view iso2022_cp932_form(jis_forms &f, const char *text, std::size_t size,
                                    iso2022_mode &mode, iso2022_edges &edges) {
    char *const start = jis_form_buffer(f, size);
    // Takes the starting mode now, because the walk changes `mode` as it goes.
    edge_finder found(mode);
    char *const end = walk<true>(&f, start, text, size, mode, found);
    edges = found.edges;
    return {start, static_cast<std::size_t>(end - start)};
}

std::string_view iso2022_cp932_form(jis_forms &f, const char *text, std::size_t size,
                                    iso2022_mode &mode) {
    iso2022_edges unused;
    return iso2022_cp932_form(f, text, size, mode, unused);
}

iso2022_edges find_iso2022_edges(const char *text, std::size_t size, iso2022_mode mode) {
    edge_finder found(mode);
    // `mode` is a copy here, so the caller learns the final mode from `end_mode` alone.
    walk<false>(nullptr, nullptr, text, size, mode, found);
    return found.edges;
}

void iso2022_write(text_writer &out, const char *text, std::size_t begin, std::size_t end,
                   iso2022_mode mode, iso2022_mode &out_mode) {
    if (begin >= end) return;
    // An escape at the start sets the mode by itself, so another before it would be wasted bytes.
    const bool own_escape = find_escape(text, end, begin).size != 0;
    if (out_mode != mode && !own_escape) {
        const std::string_view e = iso2022_escape(mode);
        write_bytes(out, e.data(), e.size());
    }
    write_bytes(out, text + begin, end - begin);
    // The output is left in the mode of the last escape sequence written.
    const char *from = text + begin;
    const char *const stop = text + end;
    // The search need not follow characters, because 0x1B is never half of a two-byte character. A
    // range that begins in JIS X 0208 and holds ESC ( B last leaves the output in ASCII; one with
    // no escape leaves it in the mode it began in.
    while (const void *found =
               std::memchr(from, escape_byte, static_cast<std::size_t>(stop - from))) {
        const auto at = static_cast<std::size_t>(static_cast<const char *>(found) - text);
        const iso2022_escape_at e = find_escape(text, end, at);
        if (e.size != 0) mode = e.mode;
        from = text + at + 1;
    }
    out_mode = mode;
}

void iso2022_write_to_ascii(text_writer &out, iso2022_mode &out_mode) {
    if (out_mode == iso2022_mode::ascii) return;
    const std::string_view e = iso2022_escape(iso2022_mode::ascii);
    write_bytes(out, e.data(), e.size());
    out_mode = iso2022_mode::ascii;
}

void iso2022_write_mark(text_writer &out, iso2022_mode &out_mode) {
    // The output stays in a two-byte mode after the mark, so `out_mode` has to reach the next
    // write: ASCII text then gets its escape first, while text in the same mode follows directly.
    if (out_mode != iso2022_mode::x0208 && out_mode != iso2022_mode::x0208_1978) {
        const std::string_view e = iso2022_escape(iso2022_mode::x0208);
        write_bytes(out, e.data(), e.size());
        out_mode = iso2022_mode::x0208;
    }
    write_bytes(out, iso2022_join_mark, 2);
}

} // namespace tavrel
