/*
 * Splits EUC-JP bytes into characters, builds the CP932 bytes a line is measured by, and finds how
 * much of the line is leading or trailing blanks. One width rule, euc_char_size, steers both the
 * conversion and the careful part of the trimming, so they agree on where characters start. The
 * conversion writes into the buffer of the caller's jis_forms; the other functions only read the
 * line.
 */
#include "text/euc_text.h"

namespace tavrel {

namespace {

// A byte of a two-byte set (0xA1 to 0xFE), as EUC-JP writes it.
bool is_gr(unsigned char b) {
    // The subtraction is unsigned, so a byte below 0xA1 wraps to a huge value and one comparison
    // checks both ends: 0xFE gives 0x5D and passes, 0xFF gives 0x5E and fails.
    return b - 0xA1u < 0x5Eu;
}

bool is_kana(unsigned char b) {
    return b - 0xA1u < 0x3Fu;
}

const unsigned char *bytes_of(const char *text) {
    return reinterpret_cast<const unsigned char *>(text);
}

bool is_ideographic_space(const unsigned char *s, std::size_t at, std::size_t size) {
    return size - at >= 2 && s[at] == 0xA1 && s[at + 1] == 0xA1;
}

} // namespace

// Needs at < size. The result is at least 1 and never reaches past size, so a loop that adds it
// always advances and ends exactly at size.
std::size_t euc_char_size(const char *text, std::size_t size, std::size_t at) {
    const unsigned char *s = bytes_of(text);
    const unsigned b = s[at];
    const std::size_t left = size - at;
    if (b < 0x80) return 1;
    if (is_gr(static_cast<unsigned char>(b))) return left >= 2 && is_gr(s[at + 1]) ? 2 : 1;
    if (b == 0x8E) return left >= 2 && is_kana(s[at + 1]) ? 2 : 1;
    if (b == 0x8F) {
        if (left < 2 || !is_gr(s[at + 1])) return 1;
        return left >= 3 && is_gr(s[at + 2]) ? 3 : 2;
    }
    return 1;
}

std::string_view euc_cp932_form(jis_forms &f, const char *text, std::size_t size) {
    const unsigned char *s = bytes_of(text);
    char *const start = jis_form_buffer(f, size);
    char *out = start;
    const packed_form invalid = invalid_form();
    std::size_t at = 0;
    while (at < size) {
        const unsigned char b = s[at];
        if (b < 0x80) {
            *out++ = static_cast<char>(b);
            ++at;
            continue;
        }
        if (is_gr(b) && size - at >= 2 && is_gr(s[at + 1])) {
            // Runs of JIS X 0208 characters, the common case of Japanese text.
            do {
                // Row times 94 plus cell, both counted from zero: 0xA4 0xA2 gives 3 * 94 + 1 =
                // 283.
                out = put_form(
                    out, jis_form(f, jis_set::x0208, (s[at] - 0xA1u) * 94 + s[at + 1] - 0xA1u));
                at += 2;
            } while (size - at >= 2 && is_gr(s[at]) && is_gr(s[at + 1]));
            continue;
        }
        const std::size_t width = euc_char_size(text, size, at);
        if (b == 0x8E && width == 2)
            out = put_form(out, jis_form(f, jis_set::kana, s[at + 1] - 0xA1u));
        else if (b == 0x8F && width == 3)
            out = put_form(
                out, jis_form(f, jis_set::x0212, (s[at + 1] - 0xA1u) * 94 + s[at + 2] - 0xA1u));
        else
            out = put_form(out, invalid);
        at += width;
    }
    return {start, static_cast<std::size_t>(out - start)};
}

std::size_t euc_indent_length(const char *text, std::size_t size) {
    const unsigned char *s = bytes_of(text);
    std::size_t at = 0;
    while (at < size) {
        if (s[at] == ' ' || s[at] == '\t')
            ++at;
        else if (is_ideographic_space(s, at, size))
            at += 2;
        else
            break;
    }
    return at;
}

std::size_t euc_trimmed_length(const char *text, std::size_t size) {
    const unsigned char *s = bytes_of(text);
    std::size_t end = size;
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t'))
        --end;
    // Space and TAB are never part of another character; a trailing 0xA1
    // 0xA1 may be the end of one, so from there the line is walked.
    if (end < 2 || s[end - 1] != 0xA1 || s[end - 2] != 0xA1) return end;
    // Stepping back by pairs would cut 0x8F 0xA1 0xA1 down to its 0x8F; walked forward it is one
    // three-byte character, and kept becomes 3.
    std::size_t kept = 0;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t width = euc_char_size(text, size, at);
        const bool blank =
            s[at] == ' ' || s[at] == '\t' || (width == 2 && is_ideographic_space(s, at, size));
        at += width;
        if (!blank) kept = at;
    }
    return kept;
}

} // namespace tavrel
