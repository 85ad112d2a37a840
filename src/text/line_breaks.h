// The break opportunities of the text a folder holds, as ICU's line break
// iterator gives them for Japanese with the strict rules (ja@lb=strict),
// each with whether text still to come could move it.
//
// The iterator finds each break from the break before it, reading on from
// there until no longer match of its rules is possible (a run of characters
// it breaks by a dictionary, such as Thai, it divides from the break on):
// so the breaks after a break it has given are the same whether it reads
// the text from that break or from any earlier one, and a folder need hold
// the text only from its last break on. A break it found without reading to the end of the
// text held is final: text appended later cannot change it. To tell which,
// the iterator reads the text through a provider of this file that notes
// when it is asked for anything past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "text/rewrap_units.h"

namespace tavrel {

// The text the iterator reads, and whether it has asked past its end.
struct held_chars {
    const UChar *chars = nullptr;
    std::int64_t length = 0;
    bool read_past_end = false;
};

struct line_breaker {
    UBreakIterator *iterator = nullptr;
    std::vector<UChar> chars;         // the units' code points, in UTF-16
    std::vector<std::size_t> unit_at; // for each UTF-16 index (and the end), its unit
    held_chars held;
    bool all_final = false; // the text is complete: every break is final

    line_breaker() = default;
    line_breaker(const line_breaker &) = delete;
    line_breaker &operator=(const line_breaker &) = delete;
    ~line_breaker();
};

// Opens the iterator; false when ICU cannot give it (its data missing).
bool line_breaker_open(line_breaker &b);

// Sets the units' text to be broken from its start, a break the iterator
// gave (or the start of a paragraph); `complete` when no text follows it.
// False when the iterator fails.
bool breaks_start(line_breaker &b, const std::vector<rewrap_unit> &units, bool complete);

struct line_break {
    std::size_t unit = 0; // the break is before this unit (the end: units.size())
    bool final = false;   // no text appended later can move it
    bool done = false;    // no break is left: `unit` means nothing
};

// The next break after the one given before, in order; the end of the text
// is the last.
line_break next_break(line_breaker &b);

} // namespace tavrel
