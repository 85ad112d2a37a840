#include "engine/engine.h"

namespace tavrel {

void analyse_triple(joiner &) {}

} // namespace tavrel
