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
    return b - 0x21u < 0x5Eu;
}

bool two_byte(iso2022_mode mode) {
    return mode == iso2022_mode::x0208 || mode == iso2022_mode::x0208_1978 ||
           mode == iso2022_mode::x0212;
}

bool one_byte_ascii(iso2022_mode mode) {
    return mode == iso2022_mode::ascii || mode == iso2022_mode::roman;
}

enum class unit_kind : std::uint8_t {
    escape, // an escape sequence: no character
    blank,  // space, TAB, the ideographic space
    ascii,  // a printable one-byte character in ASCII or Roman mode
    other,  // any other character, and invalid text
};

struct unit {
    std::size_t size;
    unit_kind kind;
};

// The escape sequence, character or invalid byte at text[at], read in `mode`;
// an escape sequence switches `mode`.
unit next_unit(const char *text, std::size_t size, std::size_t at, iso2022_mode &mode) {
    const unsigned char *s = bytes_of(text);
    const unsigned char b = s[at];
    if (b == 0x1B) {
        const iso2022_escape_at e = find_escape(text, size, at);
        if (e.size == 0) return {1, unit_kind::other};
        mode = e.mode;
        return {e.size, unit_kind::escape};
    }
    if (b == ' ' || b == '\t') return {1, unit_kind::blank};
    if (!is_graphic(b)) return {1, unit_kind::other};
    if (one_byte_ascii(mode)) return {1, unit_kind::ascii};
    if (!two_byte(mode)) return {1, unit_kind::other};
    if (size - at < 2 || !is_graphic(s[at + 1])) return {1, unit_kind::other};
    const bool space = mode != iso2022_mode::x0212 && b == 0x21 && s[at + 1] == 0x21;
    return {2, space ? unit_kind::blank : unit_kind::other};
}

} // namespace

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
                                    iso2022_mode &mode) {
    const unsigned char *s = bytes_of(text);
    char *const start = jis_form_buffer(f, size);
    char *out = start;
    const packed_form invalid = invalid_form();
    std::size_t at = 0;
    while (at < size) {
        const unsigned char b = s[at];
        if (b == 0x1B) {
            const iso2022_escape_at e = find_escape(text, size, at);
            if (e.size != 0) {
                mode = e.mode;
                at += e.size;
            } else {
                out = put_form(out, invalid);
                ++at;
            }
            continue;
        }
        if (b >= 0x80) {
            out = put_form(out, invalid);
            ++at;
            continue;
        }
        if (!is_graphic(b)) {
            *out++ = static_cast<char>(b); // space, TAB and the controls, in every mode
            ++at;
            continue;
        }
        switch (mode) {
        case iso2022_mode::ascii:
            *out++ = static_cast<char>(b);
            ++at;
            break;
        case iso2022_mode::roman:
            out = put_form(out, jis_form(f, jis_set::roman, b - 0x21u));
            ++at;
            break;
        case iso2022_mode::kana:
            out = put_form(out, b <= 0x5F ? jis_form(f, jis_set::kana, b - 0x21u) : invalid);
            ++at;
            break;
        case iso2022_mode::x0208_1978:
        case iso2022_mode::x0208:
        case iso2022_mode::x0212: {
            const jis_set set = mode == iso2022_mode::x0212 ? jis_set::x0212 : jis_set::x0208;
            if (size - at < 2 || !is_graphic(s[at + 1])) {
                out = put_form(out, invalid);
                ++at;
                break;
            }
            // Runs of two-byte characters, the common case of Japanese text.
            do {
                out = put_form(out, jis_form(f, set, (s[at] - 0x21u) * 94 + s[at + 1] - 0x21u));
                at += 2;
            } while (size - at >= 2 && is_graphic(s[at]) && is_graphic(s[at + 1]));
            break;
        }
        }
    }
    return {start, static_cast<std::size_t>(out - start)};
}

iso2022_edges find_iso2022_edges(const char *text, std::size_t size, iso2022_mode mode) {
    iso2022_edges edges;
    edges.leading_mode = mode;
    bool in_indent = true;
    std::size_t at = 0;
    while (at < size) {
        const unit u = next_unit(text, size, at, mode);
        at += u.size;
        if (u.kind == unit_kind::escape || u.kind == unit_kind::blank) {
            if (in_indent) {
                edges.leading = at;
                edges.leading_mode = mode;
            }
            continue;
        }
        if (in_indent) {
            in_indent = false;
            edges.first_is_ascii = u.kind == unit_kind::ascii;
        }
        edges.kept = at;
        edges.last_is_ascii = u.kind == unit_kind::ascii;
    }
    edges.end_mode = mode;
    return edges;
}

void iso2022_write(text_writer &out, const char *text, std::size_t begin, std::size_t end,
                   iso2022_mode mode, iso2022_mode &out_mode) {
    if (begin >= end) return;
    const bool own_escape = find_escape(text, end, begin).size != 0;
    if (out_mode != mode && !own_escape) {
        const std::string_view e = iso2022_escape(mode);
        write_bytes(out, e.data(), e.size());
    }
    write_bytes(out, text + begin, end - begin);
    // The output is left in the mode of the last escape sequence written.
    const char *from = text + begin;
    const char *const stop = text + end;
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
    if (out_mode != iso2022_mode::x0208 && out_mode != iso2022_mode::x0208_1978) {
        const std::string_view e = iso2022_escape(iso2022_mode::x0208);
        write_bytes(out, e.data(), e.size());
        out_mode = iso2022_mode::x0208;
    }
    write_bytes(out, iso2022_join_mark, 2);
}

} // namespace tavrel
