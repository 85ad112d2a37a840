// Re-wrapping a paragraph at a width: the lines that the joiner joined into
// one output line are broken again, where Japanese line-breaking rules allow
// (ICU's line break iterator for ja@lb=strict) and as late as fits the width
// (greedy first fit), each line written with the text's own bytes.
//
// The folder is given one output line as the writer makes it: its first
// input line, then, for each joined line end, the next input line, and the
// end. It writes the lines it makes to a sink as soon as later text can no
// longer change them, each without its line end and without trailing blanks.
// A line that no join touched is written as it was given.
//
// Rules of the lines made:
// - Break opportunities are those of the iterator, less those between two
//   printable ASCII characters: a word, a number or a URL is never cut.
// - Each line takes as much as fits in the width; a unit between two breaks
//   that is wider than the width stands whole on a line of its own.
// - Columns: rewrap_units.h (2 for a two-byte character, the CP932 form's
//   width for UTF-8, a TAB to the next multiple of 8).
// - The first line keeps its leading blanks; every later line begins with
//   the blanks that the second input line had (the blanks its join dropped).
//   Blanks at a break are dropped.
// - Where two joined lines meet with printable ASCII on both sides, a space
//   stands between them (as the plain joins of -j write one); elsewhere
//   nothing does. No join mark is written.
// - ISO-2022-JP: each line written begins and ends in ASCII mode; a line
//   that begins in another mode begins with the escape sequence to it, and
//   the escape sequences within a line are written as they stand.
//
// Memory: the state holds the text from the last break written on: the
// line being filled, and the text after it that the iterator still needs
// to place its breaks (a few characters, or the rest of a unit that does
// not fit) — never the whole paragraph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavrel/text_charset.h"
#include "text/iso2022_text.h"
#include "text/line_breaks.h"
#include "text/rewrap_units.h"
#include "text/text_stream.h"

namespace tavrel {

inline constexpr int narrowest_rewrap = 8;
inline constexpr int widest_rewrap = 32767;

// The folding of one paragraph between two of its input lines: a plain
// record, copied and compared as a whole (the pipeline compares the state a
// block ends in with the one the next block began in). Equal states make
// the same lines of the same text to come.
struct rewrap_state {
    text_charset charset = text_charset::shift_jis;
    bool open = false;              // a paragraph has been begun and not ended
    bool joined = false;            // a line end of it has been joined: it is folded
    bool first_line = true;         // the line being filled is the paragraph's first
    bool ends_in_ascii = false;     // the text given last ends in a printable ASCII character
    std::vector<char> bytes;        // the text held, from the last break the folding reads on from
    std::vector<rewrap_unit> units; // its units
    std::size_t line_start = 0;     // the unit the line being filled begins with
    iso2022_mode first_mode = iso2022_mode::ascii; // ISO-2022-JP: the mode at the paragraph's start
    iso2022_mode end_mode = iso2022_mode::ascii;   // and at the end of `bytes`
    std::vector<char> indent;                      // what begins every line after the first
    iso2022_mode indent_mode = iso2022_mode::ascii; // the mode at its start
    std::int64_t indent_columns = 0;
    bool operator==(const rewrap_state &) const = default;
};

// What a folder works with beside its state: the width, the break iterator,
// the converters and the line being written. Not copied; one per thread.
struct rewrap_tools {
    int width = 0;
    unit_decoder decoder;
    line_breaker breaker;
    text_writer line;                 // in memory: the line being written
    std::vector<rewrap_unit> scratch; // the units of a line's leading blanks
};

enum class rewrap_open_result {
    done,
    no_converter, // the C library cannot convert from CP932 or EUC-JP-MS (errno set)
    no_breaker,   // ICU cannot give the line break iterator
};

// Readies the tools for lines of `width` columns (narrowest_rewrap to
// widest_rewrap).
rewrap_open_result rewrap_open(rewrap_tools &t, int width);

// Where the lines go: called once for each line made, with its bytes
// (without a line end), which stay valid only during the call.
struct rewrap_sink {
    void (*line)(void *context, const char *bytes, std::size_t size) = nullptr;
    void *context = nullptr;
};

// Begins a paragraph with its first input line as it is written: its
// leading blanks kept, its trailing blanks dropped. ISO-2022-JP text is read
// from `mode`, the mode in force at text[0]. A paragraph still open is
// dropped: end it first. The tools are not used until a join.
void rewrap_begin(rewrap_state &s, rewrap_tools &t, text_charset charset, const char *text,
                  std::size_t size, iso2022_mode mode = iso2022_mode::ascii);

// The line end before `line` is joined: line[0, skip) are its leading blanks,
// which the join drops (after the paragraph's first line end they become the
// indent of every line but the first), and line[skip, size) is its text,
// without trailing blanks. ISO-2022-JP: read from `mode` at line[0]. Writes
// the lines that the text so far settles. False when the break iterator
// failed: nothing more is written for this paragraph. With no paragraph
// open, line[skip, size) begins one.
bool rewrap_join(rewrap_state &s, rewrap_tools &t, const rewrap_sink &sink, const char *line,
                 std::size_t skip, std::size_t size, iso2022_mode mode = iso2022_mode::ascii);

// The line end after the text given last stays: writes the paragraph's
// remaining lines (a line that no join touched as it was given) and leaves
// the state closed, equal to `rewrap_state{}`. False when the break
// iterator failed.
bool rewrap_end(rewrap_state &s, rewrap_tools &t, const rewrap_sink &sink);

} // namespace tavrel
