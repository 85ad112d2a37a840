#include "engine/engine.h"

namespace tavrel {

void analyse_pair(joiner &) {}

} // namespace tavrel
