// The reference measurement of a line (see reference_profile.cpp).
#pragma once

#include <cstdint>

#include "joiner.h"

namespace tavrel::reference {

// Measures a line into the newest slot's profile, as the engine's
// measure_line does, but by the literal walks.
void measure_line(joiner &j, const char *text, std::int16_t length);

} // namespace tavrel::reference
