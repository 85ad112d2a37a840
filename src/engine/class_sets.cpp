// Membership tables for the class sets, and the checks on custom sets.
#include "engine/class_sets.h"

#include "engine/block_scan.h"

#include "sjis/sjis.h"

namespace tavrel {

namespace {

// Marks every code that find_char (set, code) finds: the codes of the set's
// characters up to and including the first one whose low byte is 0 (the
// terminator, or a cut character that ends the walk). The lead bytes that
// open a two-byte member of a walked set are marked in walked_lead.
void mark_members(class_tables &t, const char *set, std::uint16_t bit, bool (&walked_lead)[256]) {
    const bool walked = (bit & walk_sets) != 0;
    for (const char *p = set;; p += char_code(p) > 0xFF ? 2 : 1) {
        const std::uint16_t code = char_code(p);
        t.member[code] = static_cast<std::uint16_t>(t.member[code] | bit);
        if ((code & 0xFF) == 0) return;
        if (walked && code > 0xFF) walked_lead[code >> 8] = true;
    }
}

// The classes of every byte value and what the block tests take from them
// (engine/block_scan.h).
// A lead byte is a candidate when any code it opens is walked (walked_lead):
// its second byte is taken whatever it is.
void build_block_tables(class_tables &t, const bool (&walked_lead)[256]) {
    block_tables &b = t.blocks;
    const std::uint16_t space = t.member[static_cast<unsigned char>(' ')] & walk_sets;
    const bool space_blank = space == in_blank_chars;
    for (std::size_t c = 0; c < 256; ++c) {
        std::uint8_t f = 0;
        const bool lead = (byte_class[c] & lead_bit) != 0;
        if (lead) f |= byte_lead;
        if ((byte_class[c] & trail_bit) == 0) f |= byte_non_trail;
        if (lead ? walked_lead[c] : (t.member[c] & walk_sets) != 0) f |= byte_candidate;
        // A space that is a blank only: the blocks mark it themselves.
        if (c == ' ' && space_blank)
            f = static_cast<std::uint8_t>((f & ~byte_candidate) | byte_space_blank);
        b.flags[c] = f;
    }
    auto holds_candidate = [&b](int lo, int hi) {
        for (int c = lo; c <= hi; ++c)
            if ((b.flags[c] & byte_candidate) != 0) return true;
        return false;
    };
    auto fill = [](std::uint8_t(&v)[32], std::uint8_t byte) {
        for (auto &x : v)
            x = byte;
    };
    auto safe = [&](std::uint8_t(&v)[32], bool is_safe) { fill(v, is_safe ? 0xFF : 0x00); };
    safe(b.safe_digits, !holds_candidate('0', '9'));
    safe(b.safe_letters, !holds_candidate('A', 'Z') && !holds_candidate('a', 'z'));
    safe(b.safe_kana, !holds_candidate(0xA6, 0xDF));
    safe(b.safe_space, !holds_candidate(' ', ' '));
    safe(b.space_blank, space_blank);
    std::size_t leads = 0;
    std::uint8_t first = 0;
    for (std::size_t c = 0; c < 256; ++c) {
        if (!walked_lead[c]) continue;
        if (leads == 0) first = static_cast<std::uint8_t>(c);
        if (leads < 4) fill(b.candidate_lead[leads], static_cast<std::uint8_t>(c));
        ++leads;
    }
    // Unused places repeat the first lead byte, or hold a byte that is no
    // lead byte when there is none.
    for (std::size_t k = leads; k < 4; ++k)
        fill(b.candidate_lead[k], leads > 0 ? first : std::uint8_t{0});
    safe(b.every_lead, leads > 4);
    for (std::size_t l = 0; l < 16; ++l) {
        std::uint8_t low = 0;
        std::uint8_t high = 0;
        for (std::size_t h = 0; h < 8; ++h) {
            if ((b.flags[h * 16 + l] & byte_candidate) != 0)
                low |= static_cast<std::uint8_t>(1U << h);
            if ((b.flags[(h + 8) * 16 + l] & byte_candidate) != 0)
                high |= static_cast<std::uint8_t>(1U << h);
        }
        b.candidate_row_low[l] = b.candidate_row_low[l + 16] = low;
        b.candidate_row_high[l] = b.candidate_row_high[l + 16] = high;
    }
    for (std::size_t k = 0; k < splat_count; ++k)
        for (auto &x : b.splats[k])
            x = static_cast<std::uint8_t>(splat_values[k]);
    for (std::size_t k = 0; k < 32; ++k)
        b.nibble_bit[k] = static_cast<std::uint8_t>(1U << (k % 8));
    b.path = best_scan_path();
}

} // namespace

void build_class_tables(const joiner &j, class_tables &t) {
    for (auto &m : t.member)
        m = 0;
    bool walked_lead[256] = {};
    mark_members(t, j.open_brackets, in_open_brackets, walked_lead);
    mark_members(t, j.close_brackets, in_close_brackets, walked_lead);
    mark_members(t, j.mark_chars, in_mark_chars, walked_lead);
    mark_members(t, j.punctuation, in_punctuation, walked_lead);
    mark_members(t, j.blank_chars, in_blank_chars, walked_lead);
    mark_members(t, j.digit_chars, in_digit_chars, walked_lead);
    mark_members(t, j.quote_chars, in_quote_chars, walked_lead);
    mark_members(t, j.separator_chars, in_separator_chars, walked_lead);
    mark_members(t, j.lead_brackets, in_lead_brackets, walked_lead);
    mark_members(t, j.minor_punctuation, in_minor_punctuation, walked_lead);
    t.member[0x09] = static_cast<std::uint16_t>(t.member[0x09] | is_tab); // TAB
    build_block_tables(t, walked_lead);
}

bool class_sets_usable(const joiner &j) {
    const char *sets[] = {j.open_brackets, j.close_brackets,   j.mark_chars,  j.punctuation,
                          j.blank_chars,   j.digit_chars,      j.quote_chars, j.separator_chars,
                          j.lead_brackets, j.minor_punctuation};
    for (const char *s : sets)
        if (s == nullptr) return false;
    // Parallel bracket sets: character for character the same byte lengths,
    // no cut character, the same total length.
    const char *o = j.open_brackets;
    const char *c = j.close_brackets;
    while (*o != '\0' || *c != '\0') {
        if (*o == '\0' || *c == '\0' || is_lead_byte(*o) != is_lead_byte(*c)) return false;
        if (is_lead_byte(*o)) {
            if (o[1] == '\0' || c[1] == '\0') return false;
            o += 2;
            c += 2;
        } else {
            o += 1;
            c += 1;
        }
    }
    for (const char *l = j.lead_brackets; *l != '\0'; l += is_lead_byte(*l) ? 2 : 1) {
        const std::uint16_t code = char_code(l);
        if ((code & 0xFF) == 0 || find_char(j.open_brackets, code) == nullptr) return false;
    }
    return true;
}

const char *find_first_in(const joiner &j, const char *s, set_bit set) {
    for (;;) {
        const std::uint16_t code = char_code(s);
        if ((code & 0xFF) == 0) return nullptr;
        if (in_set(j, code, set)) return s;
        s += code > 0xFF ? 2 : 1;
    }
}

const char *skip_in(const joiner &j, const char *s, set_bit set) {
    for (;;) {
        const std::uint16_t code = char_code(s);
        if ((code & 0xFF) == 0 || !in_set(j, code, set)) return s;
        s += code > 0xFF ? 2 : 1;
    }
}

} // namespace tavrel
