// The ten default character-class sets, and the lookup tables that answer
// set membership by character code.
//
// A set is a NUL-terminated Shift-JIS string; its order and byte positions are
// data: the two bracket sets are parallel (the k-th opening bracket's partner
// is the k-th closing bracket, at the same byte position), and the shape tests
// record byte positions within them and within separator_chars. Glyphs in the
// comments are for reading only; the bytes are binding.
#pragma once

#include <cstdint>

#include "joiner.h"

namespace tavrel {

// ( [ { ｢ < （ 〔 ［ ｛ 「 『 〈 《 【 ＜ ≪ ┌ └ ┏ ┗ ├ ┣
inline constexpr char default_open_brackets[] = "([{\xA2<"
                                                "\x81\x69"
                                                "\x81\x6B"
                                                "\x81\x6D"
                                                "\x81\x6F"
                                                "\x81\x75"
                                                "\x81\x77"
                                                "\x81\x71"
                                                "\x81\x73"
                                                "\x81\x79"
                                                "\x81\x83"
                                                "\x81\xE1"
                                                "\x84\xA1"
                                                "\x84\xA4"
                                                "\x84\xAC"
                                                "\x84\xAF"
                                                "\x84\xA5"
                                                "\x84\xB0";

// ) ] } ｣ > ） 〕 ］ ｝ 」 』 〉 》 】 ＞ ≫ ┐ ┘ ┓ ┛ ┤ ┫
inline constexpr char default_close_brackets[] = ")]}\xA3>"
                                                 "\x81\x6A"
                                                 "\x81\x6C"
                                                 "\x81\x6E"
                                                 "\x81\x70"
                                                 "\x81\x76"
                                                 "\x81\x78"
                                                 "\x81\x72"
                                                 "\x81\x74"
                                                 "\x81\x7A"
                                                 "\x81\x84"
                                                 "\x81\xE2"
                                                 "\x84\xA2"
                                                 "\x84\xA3"
                                                 "\x84\xAD"
                                                 "\x84\xAE"
                                                 "\x84\xA7"
                                                 "\x84\xB2";

// ､ ｡ , . : ; ! ? ･ 、 。 ， ． ： ； ！ ？ ・ … ‥ ―
inline constexpr char default_punctuation[] = "\xA4\xA1,.:;!?\xA5"
                                              "\x81\x41"
                                              "\x81\x42"
                                              "\x81\x43"
                                              "\x81\x44"
                                              "\x81\x46"
                                              "\x81\x47"
                                              "\x81\x49"
                                              "\x81\x48"
                                              "\x81\x45"
                                              "\x81\x63"
                                              "\x81\x64"
                                              "\x81\x5C";

// space, TAB, ideographic space
inline constexpr char default_blank_chars[] = " \t"
                                              "\x81\x40";

// 0-9, ０-９
inline constexpr char default_digit_chars[] = "0123456789"
                                              "\x82\x4F\x82\x50\x82\x51\x82\x52\x82\x53"
                                              "\x82\x54\x82\x55\x82\x56\x82\x57\x82\x58";

// > ＞
inline constexpr char default_quote_chars[] = ">"
                                              "\x81\x84";

// TAB : = | ： ＝ ｜ → ← │ ├ ┼ ┃ ┣ ╋
inline constexpr char default_separator_chars[] = "\t:=|"
                                                  "\x81\x46"
                                                  "\x81\x81"
                                                  "\x81\x62"
                                                  "\x81\xA8"
                                                  "\x81\xA9"
                                                  "\x84\xA0"
                                                  "\x84\xA5"
                                                  "\x84\xA9"
                                                  "\x84\xAB"
                                                  "\x84\xB0"
                                                  "\x84\xB4";

// ( ｢ （ 「 『
inline constexpr char default_lead_brackets[] = "(\xA2"
                                                "\x81\x69"
                                                "\x81\x75"
                                                "\x81\x77";

// ､ , . : 、 ， ． ：
inline constexpr char default_minor_punctuation[] = "\xA4,.:"
                                                    "\x81\x41"
                                                    "\x81\x43"
                                                    "\x81\x44"
                                                    "\x81\x46";

// - = # + * _ ~ ^ | ・ ― － ～ ＝ ＃ ＊ ＿ ￣ ＾ ｜ § ☆ ★ ○ ● ◎ ◇ ◆ □ ■ △ ▲ ▽ ▼
// ※ 〓 ♯ ♭ ♪ † ‡ ¶ ◯ ─ │ ━ ┃, circled numbers ①-⑳, Roman numerals Ⅰ-Ⅹ
inline constexpr char default_mark_chars[] =
    "-=#+*_~^|"
    "\x81\x45\x81\x5C\x81\x7C\x81\x60\x81\x81\x81\x94\x81\x96\x81\x51\x81\x50\x81\x4F"
    "\x81\x62\x81\x98\x81\x99\x81\x9A\x81\x9B\x81\x9C\x81\x9D\x81\x9E\x81\x9F\x81\xA0"
    "\x81\xA1\x81\xA2\x81\xA3\x81\xA4\x81\xA5\x81\xA6\x81\xAC\x81\xF2\x81\xF3\x81\xF4"
    "\x81\xF5\x81\xF6\x81\xF7\x81\xFC"
    "\x84\x9F\x84\xA0\x84\xAA\x84\xAB"
    "\x87\x40\x87\x41\x87\x42\x87\x43\x87\x44\x87\x45\x87\x46\x87\x47\x87\x48\x87\x49"
    "\x87\x4A\x87\x4B\x87\x4C\x87\x4D\x87\x4E\x87\x4F\x87\x50\x87\x51\x87\x52\x87\x53"
    "\x87\x54\x87\x55\x87\x56\x87\x57\x87\x58\x87\x59\x87\x5A\x87\x5B\x87\x5C\x87\x5D";

static_assert(sizeof default_open_brackets - 1 == 39, "byte positions are part of the data");
static_assert(sizeof default_close_brackets - 1 == 39, "byte positions are part of the data");
static_assert(sizeof default_punctuation - 1 == 33);
static_assert(sizeof default_blank_chars - 1 == 4);
static_assert(sizeof default_digit_chars - 1 == 30);
static_assert(sizeof default_quote_chars - 1 == 3);
static_assert(sizeof default_separator_chars - 1 == 26);
static_assert(sizeof default_lead_brackets - 1 == 8);
static_assert(sizeof default_minor_punctuation - 1 == 12);
static_assert(sizeof default_mark_chars - 1 == 145);

// One bit per set in the membership table.
enum set_bit : std::uint16_t {
    in_open_brackets = 1 << 0,
    in_close_brackets = 1 << 1,
    in_mark_chars = 1 << 2,
    in_punctuation = 1 << 3,
    in_blank_chars = 1 << 4,
    in_digit_chars = 1 << 5,
    in_quote_chars = 1 << 6,
    in_separator_chars = 1 << 7,
    in_lead_brackets = 1 << 8,
    in_minor_punctuation = 1 << 9,
    // Not a set: the TAB character, which moves the column to a tab stop.
    is_tab = 1 << 10,
};

// The sets the walk over a line looks at: a character in none of them needs
// no decision of its own.
inline constexpr std::uint16_t walk_sets =
    in_separator_chars | in_lead_brackets | in_punctuation | in_blank_chars | is_tab;

// How the walk classifies a line's bytes: byte by byte, 16 bytes at a time
// (SSE2, on every x86-64 processor) or 32 at a time (AVX2, where the
// processor has it). All three give the same measurements; the joiner
// takes the widest its processor has.
enum class scan_path : std::uint8_t { portable, sse2, avx2 };

// Classes of a byte value, for the walk's blocks (engine/block_scan.h).
enum byte_flag : std::uint8_t {
    byte_lead = 1 << 0,      // may open a two-byte character
    byte_non_trail = 1 << 1, // cannot stand second in one
    // A character opened by this byte may be in a walked set: a one-byte
    // character in one, or a lead byte with a walked code (any second byte).
    // The space is not one when it is a blank in no other walked set.
    byte_candidate = 1 << 2,
    byte_space_blank = 1 << 3, // the space, when it is that blank
};

// What the walk's blocks need from the sets. A block marks the characters
// that may be in a walked set (candidates); the walk looks each of them up
// in the membership table, and knows every other character to be in none
// (the spaces of space_blank: a blank only). The byte tests mark exactly
// the characters of byte_candidate; the 16-byte test marks more (every
// one-byte character outside the ranges below that hold no candidate, every
// lead byte when more than four have walked codes), which changes nothing
// but the number of lookups.
// The bytes the blocks compare with, each in 32 copies in block_tables (read
// from memory, where the instructions take them as operands). For the
// ranges, bytes are moved so that the low end becomes -128, then compared as
// signed bytes: lead bytes 0x81-0x9F and 0xE0-0xFC; digits, letters (with
// bit 0x20 set) and one-byte katakana 0xA6-0xDF. Bytes that cannot stand
// second: below 0x40 and above 0xFC once moved by 0x80, and 0x7F.
enum splat : std::uint8_t {
    move_81,
    below_9f,
    move_e0,
    below_fc,
    move_30,
    below_39,
    move_61,
    below_7a,
    move_a6,
    below_df,
    flip,
    below_40,
    above_fc,
    del,
    space_byte,
    tab_byte,
    case_bit,
    one,
    low_nibble,
    all_bits,
    splat_count
};
// As signed bytes.
inline constexpr std::int8_t splat_values[splat_count] = {0x80 - 0x81, 0x9F - 0x81 - 127,
                                                          0x80 - 0xE0, 0xFC - 0xE0 - 127,
                                                          0x80 - '0',  '9' - '0' - 127,
                                                          0x80 - 'a',  'z' - 'a' - 127,
                                                          0x80 - 0xA6, 0xDF - 0xA6 - 127,
                                                          0x80 - 256,  0x40 - 0x80,
                                                          0xFC - 0x80, 0x7F,
                                                          ' ',         '\t',
                                                          0x20,        1,
                                                          0x0F,        -1};

struct block_tables {
    scan_path path;
    alignas(16) std::uint8_t splats[splat_count][32];
    // The bit of a high nibble in a row of the candidate table, twice.
    alignas(16) std::uint8_t nibble_bit[32];
    std::uint8_t flags[256]; // byte_flag bits of every byte value
    // 32 copies of a byte, for the blocks (the 16-byte test takes the first
    // 16): 0xFF where the range holds no candidate (digits, letters,
    // one-byte katakana 0xA6-0xDF, space).
    alignas(16) std::uint8_t safe_digits[32];
    alignas(16) std::uint8_t safe_letters[32];
    alignas(16) std::uint8_t safe_kana[32];
    alignas(16) std::uint8_t safe_space[32];
    alignas(16) std::uint8_t space_blank[32];       // 0xFF: the space is byte_space_blank
    alignas(16) std::uint8_t candidate_lead[4][32]; // the lead bytes with walked codes
    alignas(16) std::uint8_t every_lead[32];        // 0xFF: more than four, take every lead
    // For the 32-byte test, byte_candidate as rows of bits by low nibble,
    // twice: bit h of row_low[l] is the byte h * 16 + l, of row_high[l] the
    // byte (h + 8) * 16 + l.
    alignas(16) std::uint8_t candidate_row_low[32];
    alignas(16) std::uint8_t candidate_row_high[32];
};

// For every character code, the sets that find_char would find it in. Built
// once per joiner, so a walk over a line never walks a set string.
struct class_tables {
    std::uint16_t member[65536];
    block_tables blocks;
};

// Fills the table from the joiner's set fields as they are now. The table
// gives exactly find_char's answer: code 0 belongs to a set (its terminator is
// found), unless a walk of the set stops earlier on a cut character.
void build_class_tables(const joiner &j, class_tables &t);

// The sets keep what the shape tests rely on: none is null, the bracket sets
// are parallel with the same byte layout, every lead bracket is an opening
// bracket.
bool class_sets_usable(const joiner &j);

inline bool in_set(const joiner &j, std::uint16_t code, set_bit set) {
    return (j.tables->member[code] & set) != 0;
}

// find_first_of and skip_set over a line, answered by the table.
const char *find_first_in(const joiner &j, const char *s, set_bit set);
const char *skip_in(const joiner &j, const char *s, set_bit set);

} // namespace tavrel
