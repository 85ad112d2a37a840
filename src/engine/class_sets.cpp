// Membership tables for the class sets, and the checks on custom sets.
#include "engine/class_sets.h"

#include "engine/block_scan.h"

#include "sjis/sjis.h"

namespace tavrel {

namespace {

// Marks every code that find_char (set, code) finds: the codes of the set's
// characters up to and including the first one whose low byte is 0 (the
// terminator, or a cut character that ends the walk).
void mark_members(class_tables &t, const char *set, std::uint16_t bit) {
    for (const char *p = set;; p += char_code(p) > 0xFF ? 2 : 1) {
        const std::uint16_t code = char_code(p);
        t.member[code] = static_cast<std::uint16_t>(t.member[code] | bit);
        if ((code & 0xFF) == 0) return;
    }
}

// The tables of the walk's runs (the pair pages and the one-byte table),
// from the membership table and its pages.
void build_run_tables(class_tables &t) {
    auto pair_sets = [&t](std::size_t lead, std::size_t second) -> std::uint16_t {
        if ((byte_class[second] & trail_bit) == 0) return no_valid_pair;
        return t.page[lead][second];
    };
    std::uint16_t(&not_valid)[256] = t.pair_pool[0];
    std::uint16_t(&no_member)[256] = t.pair_pool[1];
    for (std::size_t second = 0; second < 256; ++second) {
        not_valid[second] = no_valid_pair;
        no_member[second] = (byte_class[second] & trail_bit) == 0 ? no_valid_pair : 0;
    }
    for (std::size_t b = 0; b < 256; ++b)
        t.single[b] = (byte_class[b] & lead_bit) != 0 ? std::uint16_t{no_valid_pair} : t.member[b];
    std::size_t used = 2;
    for (std::size_t lead = 0; lead < 256; ++lead) {
        if ((byte_class[lead] & lead_bit) == 0) {
            t.pair_page[lead] = not_valid;
        } else if (t.page[lead] == t.no_member) {
            t.pair_page[lead] = no_member;
        } else if (used < pair_pool_pages) {
            std::uint16_t(&own)[256] = t.pair_pool[used++];
            for (std::size_t second = 0; second < 256; ++second)
                own[second] = pair_sets(lead, second);
            t.pair_page[lead] = own;
        } else {
            t.pair_page[lead] = not_valid;
        }
    }
}

// What the walk's block steps need, from the run tables.
void build_block_tables(class_tables &t) {
    block_tables &b = t.blocks;
    const std::uint16_t space = t.single[static_cast<unsigned char>(' ')];
    b.blank_space = (space & in_blank_chars) != 0;
    b.space_runs = (space & walk_sets) == in_blank_chars;
    b.one_byte_blocks = true;
    for (std::size_t c = 0; c < 256; ++c)
        if ((t.single[c] & walk_sets) != 0 && is_letter_or_digit(static_cast<unsigned char>(c)))
            b.one_byte_blocks = false;
#if defined(__SSE2__)
    b.portable = false;
#else
    b.portable = true;
#endif
}

} // namespace

void build_class_tables(const joiner &j, class_tables &t) {
    for (auto &m : t.member)
        m = 0;
    mark_members(t, j.open_brackets, in_open_brackets);
    mark_members(t, j.close_brackets, in_close_brackets);
    mark_members(t, j.mark_chars, in_mark_chars);
    mark_members(t, j.punctuation, in_punctuation);
    mark_members(t, j.blank_chars, in_blank_chars);
    mark_members(t, j.digit_chars, in_digit_chars);
    mark_members(t, j.quote_chars, in_quote_chars);
    mark_members(t, j.separator_chars, in_separator_chars);
    mark_members(t, j.lead_brackets, in_lead_brackets);
    mark_members(t, j.minor_punctuation, in_minor_punctuation);
    t.member[0x09] = static_cast<std::uint16_t>(t.member[0x09] | is_tab); // TAB
    for (auto &m : t.no_member)
        m = 0;
    for (std::size_t high = 0; high < 256; ++high) {
        const std::uint16_t *page = t.member + high * 256;
        bool used = false;
        for (std::size_t low = 0; low < 256; ++low)
            used = used || page[low] != 0;
        t.page[high] = used ? page : t.no_member;
    }
    build_run_tables(t);
    build_block_tables(t);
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
