#include "text/detect.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The rule of detect_charset for text that is not at the start of an input
// (no byte order mark) and holds no Ctrl-Z.
text_charset charset_of_text(std::string_view text, bool complete) {
    if (is_utf8_text(text, complete)) return text_charset::utf_8;
    if (has_iso2022_designation(text)) return text_charset::iso2022_jp;
    const reading sjis = read_as(text, complete, shift_jis_step);
    if (sjis.characters == 0) return text_charset::shift_jis;
    const reading euc = read_as(text, complete, euc_jp_step);
    return euc_jp_reads_better(euc, sjis) ? text_charset::euc_jp : text_charset::shift_jis;
}

constexpr char escape = '\x1B';
constexpr char end_of_text = '\x1A';
// The longest escape sequence that switches to a Japanese set, ESC $ ( D.
constexpr std::size_t longest_designation = 4;

// The first byte at or after `at` that is above 0x7F or an ESC; `size` when
// there is none. Most text that is looked at is ASCII: 16 bytes are tested
// at a time.
std::size_t next_candidate(const char *s, std::size_t at, std::size_t size) {
#if defined(__SSE2__)
    const __m128i escapes = _mm_set1_epi8(escape);
    for (; size - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + at));
        const auto hits = static_cast<unsigned>(_mm_movemask_epi8(bytes) |
                                                _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, escapes)));
        if (hits != 0) return at + static_cast<std::size_t>(std::countr_zero(hits));
    }
#endif
    for (; at < size; ++at) {
        const auto b = static_cast<unsigned char>(s[at]);
        if (b >= 0x80 || b == escape) return at;
    }
    return size;
}

// How many of the first bytes the charset is told from, for an input whose
// first telling byte is at `telling`.
std::size_t window_for(std::size_t telling) {
    if (telling == std::string_view::npos) return undecided_bound;
    if (telling < detect_window) return detect_window;
    return std::min(telling + detect_window, undecided_bound);
}

// The reader's inspector after a guess: finds the first byte that tells the
// charsets apart, gathers the bytes from it on, and judges the guess by them
// once it has detect_window of them, or the input has ended. A guess they
// contradict refuses the input from the byte after them on, so that the
// lines read are the same however the bytes came.
std::size_t watch_guess(void *context, std::string_view bytes, bool last) {
    constexpr std::size_t none = std::string_view::npos;
    charset_choice &c = *static_cast<charset_choice *>(context);
    if (c.judged) return c.contradicted ? 0 : none;
    const std::uint64_t region_at = c.seen; // the offset of bytes[0] in the input
    c.seen += bytes.size();
    std::uint64_t at = region_at; // the offset of what is left of the bytes
    std::string joined;
    if (c.evidence_at == UINT64_MAX) {
        if (!c.cut.empty()) {
            // An ESC at the end of the bytes before: its sequence goes on here.
            joined = c.cut + std::string(bytes);
            at -= c.cut.size();
            bytes = joined;
            c.cut.clear();
        }
        const telling_byte found = find_telling_byte(bytes, 0, last);
        if (found.at == none) {
            c.cut.assign(bytes.substr(found.looked));
            // Nothing told the charsets apart: the guess stands.
            c.judged = last;
            return none;
        }
        c.evidence_at = at + found.at;
        at += found.at;
        bytes.remove_prefix(found.at);
    }
    const std::size_t taken = std::min(bytes.size(), detect_window - c.evidence.size());
    c.evidence.append(bytes.substr(0, taken));
    if (c.evidence.size() < detect_window && !last) return none;
    c.judged = true;
    // The evidence holds the rest of the input: nothing after it was cut off.
    const bool complete = last && taken == bytes.size();
    c.contradicted = charset_of_text(c.evidence, complete) != c.guess;
    std::string().swap(c.evidence);
    if (!c.contradicted) return none;
    return static_cast<std::size_t>(at + taken - region_at);
}

} // namespace

text_charset detect_charset(std::string_view head, bool complete) {
    if (const std::size_t eot = head.find(end_of_text); eot != std::string_view::npos) {
        head = head.substr(0, eot);
        complete = true;
    }
    if (head.substr(0, 3) == utf8_byte_order_mark) return text_charset::utf_8;
    return charset_of_text(head, complete);
}

telling_byte find_telling_byte(std::string_view bytes, std::size_t from, bool complete) {
    constexpr std::size_t none = std::string_view::npos;
    const char *const s = bytes.data();
    const std::size_t size = bytes.size();
    for (std::size_t at = next_candidate(s, from, size); at < size;
         at = next_candidate(s, at + 1, size)) {
        if (static_cast<unsigned char>(s[at]) >= 0x80) return {at, at};
        // An escape sequence cut by the end of the bytes is told by the next.
        if (!complete && size - at < longest_designation) return {none, at};
        const iso2022_escape_at e = find_escape(s, size, at);
        if (e.size != 0 && e.mode != iso2022_mode::ascii) return {at, at};
    }
    return {none, size};
}

input_head tell_from_held(std::string_view held, bool ended, charset_choice &choice) {
    constexpr std::size_t none = std::string_view::npos;
    if (choice.end_of_text == none) {
        // Nothing after a Ctrl-Z is read: what comes before it is all.
        choice.end_of_text = held.find(end_of_text, choice.looked);
    }
    const bool stops = ended || choice.end_of_text != none;
    if (choice.telling == none) {
        const std::string_view looked_at =
            held.substr(0, std::min(choice.end_of_text, undecided_bound));
        const bool all = stops && looked_at.size() < undecided_bound;
        const telling_byte found = find_telling_byte(looked_at, choice.looked, all);
        choice.looked = found.looked;
        choice.telling = found.at;
    }
    const std::size_t window = window_for(choice.telling);
    if (!stops && held.size() < window) return {held, false, false, false};
    const bool complete = stops && std::min(held.size(), choice.end_of_text) <= window;
    return {held.substr(0, window), true, complete, choice.telling == none && !complete};
}

input_head peek_input_head(text_reader &r, charset_choice &choice) {
    std::size_t want = detect_window;
    for (;;) {
        // A reader of a descriptor reads ahead until it has `want` bytes, or
        // its data ends, or a Ctrl-Z has come; a reader without one holds
        // what it was given, in a buffer that grows as it is given more.
        const std::string_view held = reader_peek(r, r.fd >= 0 ? want : 0);
        const input_head head = tell_from_held(held, r.drained || r.error_number != 0, choice);
        if (head.tells || r.fd < 0) return head;
        want = choice.telling != std::string_view::npos ? window_for(choice.telling)
                                                        : std::min(2 * want, undecided_bound);
    }
}

text_charset choose_input_charset(text_reader &r, charset_choice &choice) {
    const input_head head = peek_input_head(r, choice);
    const text_charset told = detect_charset(head.bytes, head.complete);
    if (head.guessed) {
        // Not one byte has been taken yet: the watch sees the input from its start.
        choice.guessed = true;
        choice.guess = told;
        choice.seen = 0;
        r.inspect = watch_guess;
        r.inspect_context = &choice;
    }
    return told;
}

void stop_watching(text_reader &r, const charset_choice &choice) {
    if (r.inspect_context != &choice) return;
    r.inspect = nullptr;
    r.inspect_context = nullptr;
}

} // namespace tavrel
