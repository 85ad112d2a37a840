#include "engine/engine.h"

namespace tavrel {

void mark_layout_breaks(joiner &) {}

} // namespace tavrel
