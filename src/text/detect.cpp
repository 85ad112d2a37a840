#include "text/detect.h"

#include <cstdint>

#include "text/iso2022_text.h"
#include "text/utf8_text.h"

namespace tavrel {

namespace {

const unsigned char *bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

bool in_range(unsigned b, unsigned low, unsigned high) {
    return b >= low && b <= high;
}

// Whether the bytes are UTF-8 with at least one character above 0x7F; a
// character cut at the end counts when the input goes on.
bool is_utf8_text(std::string_view head, bool complete) {
    const unsigned char *s = bytes_of(head);
    const std::size_t size = head.size();
    bool wide = false;
    std::size_t at = 0;
    while (at < size) {
        const unsigned b = s[at];
        if (b < 0x80) {
            ++at;
            continue;
        }
        wide = true;
        unsigned need = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (in_range(b, 0xC2, 0xDF)) {
            need = 1;
        } else if (in_range(b, 0xE0, 0xEF)) {
            need = 2;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (in_range(b, 0xF0, 0xF4)) {
            need = 3;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        ++at;
        for (unsigned k = 0; k < need; ++k, ++at) {
            if (at == size) return !complete;
            if (!in_range(s[at], low, high)) return false;
            low = 0x80;
            high = 0xBF;
        }
    }
    return wide;
}

bool has_iso2022_designation(std::string_view head) {
    for (std::size_t at = head.find('\x1B'); at != std::string_view::npos;
         at = head.find('\x1B', at + 1)) {
        const iso2022_escape_at e = find_escape(head.data(), head.size(), at);
        if (e.size != 0 && e.mode != iso2022_mode::ascii) return true;
    }
    return false;
}

// What a reading of the bytes above 0x7F found: characters, faults and
// (EUC-JP only) the characters that Japanese text is most made of.
struct reading {
    std::uint32_t characters = 0;
    std::uint32_t faults = 0;
    std::uint32_t common = 0;
};

// Shift-JIS: a lead byte 0x81 to 0x9F or 0xE0 to 0xFC with a second byte
// 0x40 to 0x7E or 0x80 to 0xFC, or a one-byte katakana 0xA1 to 0xDF.
reading read_as_shift_jis(std::string_view head, bool complete) {
    const unsigned char *s = bytes_of(head);
    const std::size_t size = head.size();
    reading r;
    std::size_t at = 0;
    while (at < size) {
        const unsigned b = s[at];
        if (b < 0x80) {
            ++at;
            continue;
        }
        ++r.characters;
        if (in_range(b, 0xA1, 0xDF)) {
            ++at;
            continue;
        }
        if (in_range(b, 0x81, 0x9F) || in_range(b, 0xE0, 0xFC)) {
            if (at + 1 == size) {
                if (complete)
                    ++r.faults;
                else
                    --r.characters;
                break;
            }
            const unsigned t = s[at + 1];
            if (in_range(t, 0x40, 0x7E) || in_range(t, 0x80, 0xFC)) {
                at += 2;
                continue;
            }
        }
        ++r.faults;
        ++at;
    }
    return r;
}

// EUC-JP, by the walk of euc_text.h.
reading read_as_euc_jp(std::string_view head, bool complete) {
    const unsigned char *s = bytes_of(head);
    const std::size_t size = head.size();
    auto gr = [](unsigned b) { return in_range(b, 0xA1, 0xFE); };
    reading r;
    std::size_t at = 0;
    while (at < size) {
        const unsigned b = s[at];
        if (b < 0x80) {
            ++at;
            continue;
        }
        ++r.characters;
        const std::size_t need = b == 0x8F ? 3 : 2;
        if (size - at < need && !complete && (gr(b) || b == 0x8E || b == 0x8F)) {
            --r.characters; // cut by the end of what is looked at
            break;
        }
        if (gr(b) && size - at >= 2 && gr(s[at + 1])) {
            // Punctuation, hiragana and katakana.
            if (in_range(b, 0xA1, 0xA5)) ++r.common;
            at += 2;
            continue;
        }
        if (b == 0x8E && size - at >= 2 && in_range(s[at + 1], 0xA1, 0xDF)) {
            at += 2;
            continue;
        }
        if (b == 0x8F && size - at >= 3 && gr(s[at + 1]) && gr(s[at + 2])) {
            at += 3;
            continue;
        }
        ++r.faults;
        ++at;
    }
    return r;
}

bool euc_jp_reads_better(const reading &euc, const reading &sjis) {
    // Both readings walk the same bytes: the one with fewer faults wins.
    if (euc.faults != sjis.faults) return euc.faults < sjis.faults;
    // Text that reads with as few faults in both holds few Shift-JIS
    // punctuation marks, hiragana or katakana (their lead bytes are never
    // EUC-JP): it is either EUC-JP, with its kana, or Shift-JIS made of
    // one-byte katakana and kanji, which gives EUC-JP few of them.
    return euc.common * 8 >= euc.characters && euc.characters != 0;
}

} // namespace

text_charset detect_charset(std::string_view head, bool complete) {
    if (const std::size_t eot = head.find('\x1A'); eot != std::string_view::npos) {
        head = head.substr(0, eot);
        complete = true;
    }
    if (head.substr(0, 3) == utf8_byte_order_mark || is_utf8_text(head, complete))
        return text_charset::utf8;
    if (has_iso2022_designation(head)) return text_charset::iso2022_jp;
    const reading sjis = read_as_shift_jis(head, complete);
    if (sjis.characters == 0) return text_charset::shift_jis;
    const reading euc = read_as_euc_jp(head, complete);
    return euc_jp_reads_better(euc, sjis) ? text_charset::euc_jp : text_charset::shift_jis;
}

text_charset detect_input_charset(text_reader &r) {
    const std::string_view head = reader_peek(r, detect_window);
    return detect_charset(head, r.drained || head.size() < detect_window);
}

} // namespace tavrel
