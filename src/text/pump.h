// The line pump: runs one input through the engine and writes the result.
#pragma once

#include <cstdint>

#include "text/text_stream.h"
#include "text/utf8_text.h"
#include "joiner.h"

namespace tavrel {

// The longest line the engine measures (its measures are 16-bit). A longer
// line is fed as an empty line and written whole, less its trailing blanks.
inline constexpr std::size_t longest_engine_line = 32767;

// The engine operations the pump calls; the program always uses
// `engine_operations`, a test may substitute a scripted engine.
struct engine_calls {
    joiner *(*create)();
    std::int16_t (*open)(joiner *j);
    std::int16_t (*feed)(joiner *j, const char *line, std::int16_t length);
    std::int16_t (*feed_decide)(joiner *j, const char *line, std::int16_t length);
    std::int16_t (*query)(const joiner *j, std::int16_t slot, std::int32_t selector);
    std::int16_t (*destroy)(joiner *j);
};

extern const engine_calls engine_operations;

// The heap hooks of the program's joiner: the C heap, noting every failed
// allocation. A line whose working copy could not be had is left measured
// as the line before it, so the pump ends with `no_memory` once a failure
// is noted during its run. A test's own hooks note theirs the same way.
void *engine_allocate(std::size_t bytes);
void engine_release(void *block);
void note_engine_allocation_failure();

enum class pump_result {
    done,         // the whole input was read and written out
    read_failed,  // a read failed: the reader holds the error number
    write_failed, // a write failed: the writer holds the error number
    no_memory,    // the joiner could not be had
};

// How the pump reads and writes text.
struct pump_text {
    // -u: the text is UTF-8, measured through its CP932 form; null for
    // Shift-JIS text.
    cp932_measure *utf8 = nullptr;
    bool lf_line_ends = false; // -l: a newline is LF alone
    bool plain_joins = false;  // -j: a joined line end is nothing, or one space
};

// Processes the whole input into the output with a fresh joiner, and writes
// out the output buffer at the end.
pump_result pump_lines(text_reader &in, text_writer &out,
                       const engine_calls &engine = engine_operations, const pump_text &text = {});

// The length of the line less its trailing blanks (the joiner's blank_chars),
// found by walking the line character by character from its start: a lead
// byte always takes the byte after it, and a NUL byte is an ordinary
// character.
std::size_t trimmed_length(const joiner &j, const char *line, std::size_t length);

// Whether the last character of line[begin, end) is a one-byte character in
// 0x21 to 0x7E, walking Shift-JIS characters from `begin` (which starts a
// character): the second byte of a two-byte character never counts.
bool sjis_ends_in_ascii(const char *line, std::size_t begin, std::size_t end);

} // namespace tavrel
