#include "text/utf8_text.h"

#include <array>
#include <cerrno>
#include <cstring>

#include <unicode/uchar.h>

namespace tavrel {

namespace {

static_assert(sizeof(wchar_t) == 4, "the converter reads the decoded line as UCS-4");

// Values above the last code point, which the converter refuses like a
// character without a CP932 form: one for invalid UTF-8, and a bit that
// sends a character to its stand-in whatever the converter would make of it.
constexpr wchar_t invalid_unit = 0x110000;
constexpr wchar_t forced_bit = 0x200000;

// U+3000, a blank beside space and TAB. Its first byte E3 is never a
// continuation byte, so the three bytes are the character wherever they stand.
constexpr char ideographic_space[] = "\xE3\x80\x80";

// The tag characters (U+E0000 to U+E007F) have no CP932 form, but the C
// library's converter drops them without a word; they are measured as
// stand-ins like every other character without a form.
bool dropped_by_converter(char32_t c) {
    return c >= 0xE0000 && c <= 0xE007F;
}

// Decodes a UTF-8 line into `wide`, one value per character, and one
// `invalid_unit` for each maximal invalid sequence (a byte that starts no
// character, or a start byte with the continuation bytes that fit it).
// Returns the number of values; never more than `size`.
std::size_t decode(const unsigned char *s, std::size_t size, wchar_t *wide) {
    std::size_t k = 0;
    std::size_t at = 0;
    while (at < size) {
        const unsigned b = s[at];
        if (b < 0x80) {
            wide[k++] = static_cast<wchar_t>(b);
            ++at;
            continue;
        }
        // The common case of Japanese text: runs of three-byte characters
        // with lead E1 to EC or EE to EF, which takes any two continuation
        // bytes (0x80 to 0xBF).
        if (b - 0xE1u < 0x0Fu && b != 0xED && size - at >= 3) {
            const std::size_t run_start = at;
            while (size - at >= 3) {
                const unsigned lead = s[at];
                const unsigned c1 = s[at + 1] ^ 0x80u;
                const unsigned c2 = s[at + 2] ^ 0x80u;
                if (lead - 0xE1u >= 0x0Fu || lead == 0xED || (c1 | c2) >= 0x40) break;
                wide[k++] = static_cast<wchar_t>((lead & 0x0Fu) << 12 | c1 << 6 | c2);
                at += 3;
            }
            if (at != run_start) continue;
        }
        const utf8_step step = step_utf8(s + at, size - at);
        at += step.size;
        if (!step.valid) {
            wide[k++] = invalid_unit;
            continue;
        }
        const char32_t c = step.value;
        wide[k++] = static_cast<wchar_t>(dropped_by_converter(c) ? c | forced_bit : c);
    }
    return k;
}

} // namespace

cp932_measure::~cp932_measure() {
    if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
}

bool measure_open(cp932_measure &m) {
    // WCHAR_T is the C library's own form of characters: one conversion step.
    m.converter = iconv_open("CP932", "WCHAR_T");
    return m.converter != reinterpret_cast<iconv_t>(-1);
}

int stand_in_columns(char32_t c) {
    const auto width = static_cast<UEastAsianWidth>(
        u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH));
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

std::string_view stand_in(char32_t c) {
    // 94 kanji of the row 0x889F to 0x88FC and 58 one-byte katakana 0xA6 to
    // 0xDF: none of them is in a default class set.
    static const auto kanji = [] {
        std::array<char, 2 * 94> t{};
        for (std::size_t k = 0; k < 94; ++k) {
            t[2 * k] = '\x88';
            t[2 * k + 1] = static_cast<char>(0x9F + k);
        }
        return t;
    }();
    static const auto katakana = [] {
        std::array<char, 58> t{};
        for (std::size_t k = 0; k < 58; ++k)
            t[k] = static_cast<char>(0xA6 + k);
        return t;
    }();
    if (stand_in_columns(c) == 2) return {kanji.data() + 2 * (c % 94), 2};
    return {katakana.data() + c % 58, 1};
}

std::string_view cp932_form(cp932_measure &m, const char *text, std::size_t size) {
    if (m.wide.size() < size) m.wide.resize(size);
    const std::size_t count =
        decode(reinterpret_cast<const unsigned char *>(text), size, m.wide.data());
    return wide_cp932_form(m, m.wide.data(), count);
}

std::string_view wide_cp932_form(cp932_measure &m, const wchar_t *wide, std::size_t count) {
    // Every character has a form or a stand-in of at most two bytes.
    if (m.form.size() < 2 * count) m.form.resize(2 * count);

    // The converter only reads what it is given.
    char *in = reinterpret_cast<char *>(const_cast<wchar_t *>(wide));
    std::size_t in_left = count * sizeof(wchar_t);
    char *out = m.form.data();
    std::size_t out_left = m.form.size();
    while (in_left > 0) {
        if (iconv(m.converter, &in, &in_left, &out, &out_left) != static_cast<std::size_t>(-1))
            break;
        const int error = errno;
        if (error == E2BIG || out_left < 2) {
            // Not with two bytes a character, but never write past the end.
            const std::size_t used = m.form.size() - out_left;
            m.form.resize(m.form.size() + 2 * count + 16);
            out = m.form.data() + used;
            out_left = m.form.size() - used;
            if (error == E2BIG) continue;
        }
        // The converter stops before a value it has no form for (EILSEQ).
        wchar_t c = 0;
        std::memcpy(&c, in, sizeof c);
        const std::string_view put =
            c == invalid_unit ? std::string_view(invalid_stand_in, 2)
                              : stand_in(static_cast<char32_t>(c) & ~char32_t{forced_bit});
        std::memcpy(out, put.data(), put.size());
        out += put.size();
        out_left -= put.size();
        in += sizeof c;
        in_left -= sizeof c;
    }
    return {m.form.data(), m.form.size() - out_left};
}

std::size_t utf8_trimmed_length(const char *text, std::size_t size) {
    std::size_t end = size;
    while (end > 0) {
        if (text[end - 1] == ' ' || text[end - 1] == '\t') {
            --end;
        } else if (end >= 3 && std::memcmp(text + end - 3, ideographic_space, 3) == 0) {
            end -= 3;
        } else {
            break;
        }
    }
    return end;
}

std::size_t utf8_indent_length(const char *text, std::size_t size) {
    std::size_t at = 0;
    while (at < size) {
        if (text[at] == ' ' || text[at] == '\t') {
            ++at;
        } else if (size - at >= 3 && std::memcmp(text + at, ideographic_space, 3) == 0) {
            at += 3;
        } else {
            break;
        }
    }
    return at;
}

} // namespace tavrel
