#include "text/detect.h"

#include <cstdint>

#include "sjis/sjis.h"
#include "text/euc_text.h"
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
        if (s[at] < 0x80) {
            ++at;
            continue;
        }
        wide = true;
        const utf8_step step = step_utf8(s + at, size - at);
        if (step.cut) return !complete;
        if (!step.valid) return false;
        at += step.size;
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

// One character (or fault) of a reading, at a byte above 0x7F.
struct reading_step {
    std::size_t size;
    bool valid;
    bool common;
    bool cut; // valid so far, but cut by the end of the bytes
};

// Shift-JIS: a lead byte with a byte that may follow it, or a one-byte
// katakana 0xA1 to 0xDF.
reading_step shift_jis_step(const char *text, std::size_t left) {
    const auto b = static_cast<unsigned char>(text[0]);
    if (in_range(b, 0xA1, 0xDF)) return {1, true, false, false};
    if (!is_lead_byte(text[0])) return {1, false, false, false};
    if (left < 2) return {1, false, false, true};
    const bool pair = (byte_class[static_cast<unsigned char>(text[1])] & trail_bit) != 0;
    return {pair ? 2U : 1U, pair, false, false};
}

// EUC-JP, by the walk of euc_text.h; punctuation, hiragana and katakana
// (rows 1 to 5) are common.
reading_step euc_jp_step(const char *text, std::size_t left) {
    const auto b = static_cast<unsigned char>(text[0]);
    const std::size_t width = euc_char_size(text, left, 0);
    const std::size_t whole = b == 0x8F ? 3 : in_range(b, 0xA1, 0xFE) || b == 0x8E ? 2 : 0;
    const bool valid = width == whole;
    return {width, valid, valid && in_range(b, 0xA1, 0xA5), !valid && width == left && whole != 0};
}

// Reads the bytes with one of the steps; a character cut at the end counts
// only when the input ends there.
reading read_as(std::string_view head, bool complete,
                reading_step (*step)(const char *, std::size_t)) {
    reading r;
    std::size_t at = 0;
    while (at < head.size()) {
        if (static_cast<unsigned char>(head[at]) < 0x80) {
            ++at;
            continue;
        }
        const reading_step c = step(head.data() + at, head.size() - at);
        if (c.cut && !complete) break;
        ++r.characters;
        r.faults += c.valid ? 0 : 1;
        r.common += c.common ? 1 : 0;
        at += c.size;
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
        return text_charset::utf_8;
    if (has_iso2022_designation(head)) return text_charset::iso2022_jp;
    const reading sjis = read_as(head, complete, shift_jis_step);
    if (sjis.characters == 0) return text_charset::shift_jis;
    const reading euc = read_as(head, complete, euc_jp_step);
    return euc_jp_reads_better(euc, sjis) ? text_charset::euc_jp : text_charset::shift_jis;
}

input_head peek_input_head(text_reader &r) {
    const std::string_view head = reader_peek(r, detect_window);
    // A reader of a descriptor reads ahead until it has the window, or its
    // data ends, or a Ctrl-Z has come: fewer bytes are all there is to read.
    const bool complete = r.drained || head.size() < detect_window;
    const bool tells =
        r.drained || head.size() >= detect_window || head.find('\x1A') != std::string_view::npos;
    return {head, tells, complete};
}

text_charset detect_input_charset(text_reader &r) {
    const input_head head = peek_input_head(r);
    return detect_charset(head.bytes, head.complete);
}

} // namespace tavrel
