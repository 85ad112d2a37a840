// The engine measures a line in one walk over masks of its bytes, made by
// one of three scans (byte by byte, 16 and 32 bytes at a time); the
// reference measures it by the literal walks over the set strings. All must
// leave the record byte for byte the same, leftover fields of a blank line
// included, on many generated lines, on lines built around the edges of the
// scans' blocks, with the default sets and with small custom ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/block_scan.h"
#include "engine/engine.h"
#include "joiner.h"
#include "reference_profile.h"

using namespace tavrel;

namespace {

// Pieces that matter to some rule: blanks, brackets, punctuation, digits,
// marks, separators, quotes, kana and kanji, control bytes, NUL, lone and
// misplaced lead bytes, a second byte 0x5C, TABs after a lead byte.
const std::vector<std::string> pieces = {
    " ",        "\t",       "\x81\x40", "a",        "1",        "\x82\x4F", ".",
    ",",        "\x81\x42", "\x81\x41", "(",        ")",        "\x81\x75", "\x81\x76",
    "\x81\x69", "\x81\x6A", "\x81\x77", "\x81\x78", "-",        "\x81\xA1", "\x81\x45",
    "\x81\x5C", ":",        "\x81\x46", "=",        "|",        ">",        "\x81\x84",
    "\x82\xA0", "\x8A\xBF", "\xB1",     "\xA2",     "\xA3",     "\x01",     std::string(1, '\0'),
    "\x81",     "\x81\x20", "\x95\x5C", "\x7F",     "\x81\x09", "\xFD",     "\x87\x40",
    "\x84\xA5", "\x81\x63", "\x81\x5B"};

std::string random_line(std::mt19937 &rng) {
    std::uniform_int_distribution<int> count(0, 24);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string line;
    const int n = count(rng);
    // Some lines repeat one piece, as rule lines do.
    if (n % 5 == 0) {
        const std::string &p = pieces[pick(rng)];
        for (int k = 0; k < n; ++k)
            line += p;
        return line;
    }
    for (int k = 0; k < n; ++k)
        line += pieces[pick(rng)];
    return line;
}

// Lines shaped as the walk's blocks see them: indents and runs of spaces of
// every length around the 16-byte block edges, runs of letters, digits,
// kana and kanji of every length (some of one repeated character), and
// between them TABs, ideographic spaces, punctuation, separators, lead
// bytes cut or before a byte that cannot follow them, NUL and bytes no
// character uses; some lines run to a few hundred bytes.
std::string block_line(std::mt19937 &rng) {
    auto below = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    static const char letters[] = "abcxyzABQ019_-/.~";
    static const char *const wide[] = {"\x82\xA0", "\x82\xA2", "\x8A\xBF", "\x83\x41",
                                       "\x95\x5C", "\xE0\x40", "\x88\x9F", "\x81\x5B"};
    std::string line(static_cast<std::size_t>(below(4) == 0 ? 7 + below(12) : below(3)), ' ');
    const int runs = 1 + below(below(4) == 0 ? 30 : 8);
    // A third of the lines hold one-byte text only, as manual pages, English
    // and code do.
    const bool one_byte = below(3) == 0;
    static const std::string one_byte_pieces[] = {
        "\t",   ".",    ",", ":", "=", "|", "(", ")", "!", "-", std::string(1, '\0'),
        "\x01", "\x7F", "?", ";", "'"};
    for (int r = 0; r < runs; ++r) {
        const int n = below(4) == 0 ? below(40) : 1 + below(18);
        if (one_byte) {
            const int kind = below(4);
            if (kind == 0) {
                line.append(static_cast<std::size_t>(n), ' ');
            } else if (kind == 1) {
                line += one_byte_pieces[below(16)];
            } else {
                for (int k = 0; k < n; ++k)
                    line += letters[below(sizeof letters - 1)];
            }
            continue;
        }
        switch (below(6)) {
        case 0:
            line.append(static_cast<std::size_t>(n), ' ');
            break;
        case 1: {
            const bool repeat = below(4) == 0;
            const char c = letters[below(sizeof letters - 1)];
            for (int k = 0; k < n; ++k)
                line += repeat ? c : letters[below(sizeof letters - 1)];
            break;
        }
        case 2:
        case 3: {
            const bool repeat = below(4) == 0;
            const char *c = wide[below(8)];
            for (int k = 0; k < n; ++k)
                line += repeat ? c : wide[below(8)];
            break;
        }
        default:
            line += pieces[static_cast<std::size_t>(below(static_cast<int>(pieces.size())))];
            break;
        }
    }
    if (below(8) == 0) line.append(static_cast<std::size_t>(below(20)), below(2) == 0 ? ' ' : '\t');
    if (below(8) == 0 && !one_byte) line += '\x81'; // a cut lead byte last
    return line;
}

using line_maker = std::string (*)(std::mt19937 &);

struct named_path {
    scan_path path;
    const char *name;
};
const named_path scan_paths[] = {
    {scan_path::portable, "byte by byte"},
    {scan_path::sse2, "16 bytes at a time"},
    {scan_path::avx2, "32 bytes at a time"},
};

std::string hex_of(const std::string &line) {
    std::string hex;
    for (char c : line) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned char>(c));
        hex += b;
    }
    return hex;
}

// The record's integer fields in order, and its two stored characters.
std::string fields_of(const line_profile &r) {
    std::string out;
    const auto *fields = reinterpret_cast<const std::int16_t *>(&r);
    for (std::size_t k = 0; k < offsetof(line_profile, first_char) / sizeof(std::int16_t); ++k)
        out += std::to_string(fields[k]) + " ";
    const std::string first(r.first_char, strnlen(r.first_char, sizeof r.first_char));
    const std::string last(r.last_char, strnlen(r.last_char, sizeof r.last_char));
    return out + "[" + hex_of(first) + "] [" + hex_of(last) + "]";
}

// Measures the line by the engine with every scan this processor has, and
// by the reference, from the same leftovers; false and a failure when any
// record differs.
bool same_measurements(joiner *j, const std::string &line, std::mt19937 &rng) {
    line_profile &slot = *j->profiles[j->window_length - 1];
    std::uniform_int_distribution<int> junk(-3, 300);
    // Leftovers of an earlier line, so that untouched fields show.
    line_profile seed{};
    auto *fields = reinterpret_cast<std::int16_t *>(&seed);
    for (std::size_t k = 0; k < offsetof(line_profile, first_char) / sizeof(std::int16_t); ++k)
        fields[k] = static_cast<std::int16_t>(junk(rng));
    std::strcpy(seed.first_char, "\x82\xA0");
    std::strcpy(seed.last_char, "x");
    // Exactly the line's bytes, so that a read past them shows under the
    // sanitizers.
    std::vector<char> exact(line.begin(), line.end());
    const auto length = static_cast<std::int16_t>(line.size());

    slot = seed;
    reference::measure_line(*j, exact.data(), length);
    const line_profile literal = slot;
    const scan_path chosen = j->tables->blocks.path;
    bool same = true;
    for (const named_path &p : scan_paths) {
        if (!set_scan_path(*j, p.path)) continue;
        slot = seed;
        measure_line(*j, exact.data(), length);
        if (std::memcmp(&slot, &literal, sizeof slot) != 0) {
            ADD_FAILURE() << "measurements differ for the line (" << p.name << "): " << hex_of(line)
                          << "\n  engine:    " << fields_of(slot)
                          << "\n  reference: " << fields_of(literal);
            same = false;
        }
    }
    set_scan_path(*j, chosen);
    return same;
}

void compare_on(joiner *j, std::mt19937 &rng, int lines, line_maker make = random_line) {
    for (int n = 0; n < lines; ++n)
        if (!same_measurements(j, make(rng), rng)) return;
}

// Lines built around the edges of the scans' blocks (16 and 32 bytes) and
// chunks (128 bytes): of every length up to 40 and around each edge, made of
// one kind of character each (letters, kanji, one-byte katakana, spaces, a
// mix), with one piece put at each place near an edge: a lead byte last in
// a block or in the line, a lead byte before a byte that cannot follow it,
// a TAB, an ideographic space, punctuation, a separator, a lead bracket.
std::vector<std::string> edge_lines() {
    std::vector<int> lengths;
    for (int n = 1; n <= 40; ++n)
        lengths.push_back(n);
    for (int edge : {64, 96, 128, 160, 256})
        for (int n = edge - 3; n <= edge + 3; ++n)
            lengths.push_back(n);
    static const std::string fillers[] = {"a",          "\x8A\xBF", "\xB1",    " ",
                                          "ab\x82\xA0", "\x81\x5B", "\x82\x4F"};
    static const std::string marks[] = {"",         "\x81",     "\x81\x20", "\x81\x09", "\t",
                                        "\x81\x40", "\x81\x42", ":",        "(",        "\xA4",
                                        "\x01",     "\x7F",     "\xFD",     "\x81\x81", "\x95\x5C",
                                        "\x84\xA5", " ",        ".",        "\x81"};
    static const int places[] = {0, 1, 14, 15, 16, 17, 30, 31, 32, 33, 63, 64, 126, 127, 128};
    std::vector<std::string> lines;
    for (int n : lengths) {
        for (const std::string &filler : fillers) {
            std::string base;
            while (static_cast<int>(base.size()) < n)
                base += filler;
            base.resize(static_cast<std::size_t>(n));
            lines.push_back(base);
            for (const std::string &mark : marks) {
                if (mark.empty()) continue;
                for (int place : places) {
                    if (place + static_cast<int>(mark.size()) > n) continue;
                    std::string line = base;
                    line.replace(static_cast<std::size_t>(place), mark.size(), mark);
                    lines.push_back(line);
                }
                // At the very end of the line.
                if (static_cast<int>(mark.size()) <= n) {
                    std::string line = base;
                    line.replace(line.size() - mark.size(), mark.size(), mark);
                    lines.push_back(line);
                }
            }
        }
    }
    return lines;
}

} // namespace

TEST(ProfileDifferential, DefaultSets) {
    std::mt19937 rng(20261220);
    joiner *j = joiner_create();
    ASSERT_EQ(joiner_open(j), 4);
    compare_on(j, rng, 200000);
    joiner_destroy(j);
}

TEST(ProfileDifferential, BlockEdges) {
    std::mt19937 rng(32);
    joiner *j = joiner_create();
    ASSERT_EQ(joiner_open(j), 4);
    const std::vector<std::string> lines = edge_lines();
    int differing = 0;
    for (const std::string &line : lines)
        if (!same_measurements(j, line, rng) && ++differing >= 10) break;
    EXPECT_EQ(differing, 0);
    joiner_destroy(j);
}

// Every scan this processor has can be chosen; the portable one always.
TEST(ProfileDifferential, ScanPaths) {
    joiner *j = joiner_create();
    ASSERT_EQ(joiner_open(j), 4);
    EXPECT_TRUE(set_scan_path(*j, scan_path::portable));
    EXPECT_EQ(j->tables->blocks.path, scan_path::portable);
#if defined(__SSE2__)
    EXPECT_TRUE(set_scan_path(*j, scan_path::sse2));
    EXPECT_EQ(j->tables->blocks.path, scan_path::sse2);
#endif
    if (!set_scan_path(*j, scan_path::avx2))
        std::printf("this processor has no AVX2: the 32-byte scan is not tested here\n");
    joiner_destroy(j);
}

TEST(ProfileDifferential, BlockRuns) {
    std::mt19937 rng(16);
    joiner *j = joiner_create();
    ASSERT_EQ(joiner_open(j), 4);
    compare_on(j, rng, 80000, block_line);
    joiner_destroy(j);
}

// Sets that change what the blocks may step over: a space that is also
// punctuation (the blocks then look at every space), a TAB that is no
// blank, every ASCII mark a punctuation character, letters that are blanks
// and separators (the blocks are then not used).
TEST(ProfileDifferential, BlockRunsWithCustomSets) {
    struct sets {
        const char *blank, *punctuation, *separator;
    };
    static const sets cases[] = {
        {" \t", " .,", ":"},
        {"\x81\x40", ",.", "\t:"},
        {" ", "!\"#$%&'()*+,-./;<=>?@[]^_`{|}~", ":"},
        {" ab", ".", "b:"},
    };
    std::mt19937 rng(17);
    for (const sets &c : cases) {
        joiner *j = joiner_create();
        j->blank_chars = c.blank;
        j->punctuation = c.punctuation;
        j->separator_chars = c.separator;
        ASSERT_EQ(joiner_open(j), 4);
        compare_on(j, rng, 20000, block_line);
        compare_on(j, rng, 10000);
        joiner_destroy(j);
    }
}

TEST(ProfileDifferential, TabWidthsAndCustomSets) {
    std::mt19937 rng(7);
    // Sets that overlap on purpose: a blank that is also punctuation and a
    // separator, a digit that is a mark, brackets of mixed widths.
    static const char open[] = "(\x81\x75";
    static const char close[] = ")\x81\x76";
    static const char lead[] = "\x81\x75";
    static const char blank[] = " ,\x81\x40";
    static const char punct[] = ",.\x81\x42";
    static const char digit[] = "1-";
    static const char separator[] = ",:";
    for (std::int16_t tab : {std::int16_t{1}, std::int16_t{3}, std::int16_t{8}}) {
        joiner *j = joiner_create();
        j->tab_width = tab;
        j->open_brackets = open;
        j->close_brackets = close;
        j->lead_brackets = lead;
        j->blank_chars = blank;
        j->punctuation = punct;
        j->digit_chars = digit;
        j->separator_chars = separator;
        ASSERT_EQ(joiner_open(j), 4);
        compare_on(j, rng, 50000);
        compare_on(j, rng, 20000, block_line);
        joiner_destroy(j);
    }
}

// Marks whose codes begin with 22 different lead bytes: more than the walk
// keeps pages of its own for, so that some two-byte characters take its
// general step; among them a separator of one of the last lead bytes.
TEST(ProfileDifferential, MarksOfManyLeadBytes) {
    std::mt19937 rng(11);
    std::string marks;
    for (int lead = 0x81; lead <= 0x96; ++lead) {
        marks += static_cast<char>(lead);
        marks += '\x9F';
    }
    joiner *j = joiner_create();
    j->mark_chars = marks.c_str();
    j->separator_chars = ":\x95\x5C";
    ASSERT_EQ(joiner_open(j), 4);
    compare_on(j, rng, 50000);
    compare_on(j, rng, 50000, block_line);
    joiner_destroy(j);
}
