// Placeholder entry until the front end lands.
#include <cstdio>

#include "joiner.h"

int main() {
    std::int16_t major = 0;
    std::int16_t minor = 0;
    const char *notice = nullptr;
    tavrel::joiner_version(&major, &minor, nullptr, &notice);
    std::fprintf(stderr, "tavrel version %d.%d %s\n", major, minor, notice);
    return 0;
}
