// Shift-JIS text for the line pump, the engine's own text: measured as it
// stands, so that the engine's measures tell where a line's content begins
// and ends. What the pump needs beyond them: the trimming of a line too
// long for the engine, and the end of a line in one-byte text (-j).
#pragma once

#include <cstddef>

#include "joiner.h"

namespace tavrel {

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
