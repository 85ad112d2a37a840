// The Shift-JIS primitives. Every count is signed 16-bit, as in the engine.
#include "sjis/sjis.h"

namespace tavrel {

namespace {
// Each walk takes its step from the byte or code at the current position, so callers must pass a
// pointer to the start of a character. The searches test the code's low byte, which is 0 for the
// terminator and for a cut character alike, before they step. Both set operations look each
// character up in the set with find_char, and chars_to_bytes measures how far advance_chars got.
std::int16_t i16(int v) {
    return static_cast<std::int16_t>(v);
}
} // namespace

std::int16_t count_chars_within(const char *s, std::int16_t n) {
    if (n <= 0) return 0;
    std::int16_t count = 0;
    int i = 0;
    while (i < n && s[i] != '\0') {
        if (is_lead_byte(s[i])) {
            // The second byte must lie within the limit and must not be NUL.
            if (i + 1 >= n || s[i + 1] == '\0') break;
            i += 2;
        } else {
            i += 1;
        }
        count = i16(count + 1);
    }
    return count;
}

const char *advance_chars(const char *s, std::int16_t n) {
    for (std::int16_t k = 0; k < n; k = i16(k + 1)) {
        if (*s == '\0') break;
        if (is_lead_byte(*s)) {
            ++s;
            // The lead byte is already passed; stopping here keeps the next step from jumping over
            // the terminator.
            if (*s == '\0') break;
        }
        ++s;
    }
    return s;
}

std::int16_t chars_to_bytes(const char *s, std::int16_t n) {
    if (n <= 0) return 0;
    return i16(static_cast<int>(advance_chars(s, n) - s));
}

const char *find_char(const char *s, std::uint16_t c) {
    for (;;) {
        const std::uint16_t code = char_code(s);
        if (code == c) return s;
        // Checked after the match, so that 0 and a code such as 0x8100 can be found; stepping two
        // bytes from 0x81 0x00 would leave the string.
        if ((code & 0xFF) == 0) return nullptr;
        s += code > 0xFF ? 2 : 1;
    }
}

const char *find_first_of(const char *s, const char *t) {
    for (;;) {
        const std::uint16_t code = char_code(s);
        // Tested before the lookup, because find_char would match code 0 with the terminator of t.
        if ((code & 0xFF) == 0) return nullptr;
        if (find_char(t, code) != nullptr) return s;
        s += code > 0xFF ? 2 : 1;
    }
}

const char *skip_set(const char *s, const char *t) {
    for (;;) {
        const std::uint16_t code = char_code(s);
        if ((code & 0xFF) == 0 || find_char(t, code) == nullptr) return s;
        s += code > 0xFF ? 2 : 1;
    }
}

char *append_chars(char *d, const char *s, std::int16_t n) {
    char *out = d;
    while (*out != '\0')
        ++out;
    while (n != 0) {
        const char b = *s++;
        *out++ = b;
        if (b == '\0') return d;
        if (is_lead_byte(b)) {
            const char second = *s++;
            *out++ = second;
            // Lead byte and NUL are both copied by now, so d is already terminated.
            if (second == '\0') return d;
        }
        n = i16(n - 1);
    }
    *out = '\0';
    return d;
}

int compare_chars(const char *a, const char *b, std::int16_t n) {
    // A cut character counts as the end here: its code is taken as 0.
    auto code_of = [](const char *p) -> std::uint16_t {
        const std::uint16_t c = char_code(p);
        return c > 0xFF && (c & 0xFF) == 0 ? 0 : c;
    };
    // Both stay 0 when n is 0, and hold an equal pair when n runs out, so either way the result is
    // 0.
    std::uint16_t ca = 0;
    std::uint16_t cb = 0;
    while (n != 0) {
        ca = code_of(a);
        cb = code_of(b);
        if (ca != cb || ca == 0 || cb == 0) break;
        a += ca > 0xFF ? 2 : 1;
        b += cb > 0xFF ? 2 : 1;
        n = i16(n - 1);
    }
    return ca > cb ? 1 : (ca < cb ? -1 : 0);
}

std::int16_t count_chars(const char *s) {
    std::int16_t count = 0;
    while (*s != '\0') {
        if (is_lead_byte(*s)) {
            if (s[1] == '\0') break;
            s += 2;
        } else {
            s += 1;
        }
        count = i16(count + 1);
    }
    return count;
}

} // namespace tavrel
