#include "engine/engine.h"

namespace tavrel {

void mark_plain_runs(joiner &) {}

} // namespace tavrel
