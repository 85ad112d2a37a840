// Byte strings compared with hex dumps of where they differ, for mismatch
// reports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace tavrel::test_support {

// A hex dump, 16 bytes a row.
inline std::string hex_dump(const std::string &bytes) {
    std::string dump;
    char cell[32];
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (at % 16 == 0) {
            std::snprintf(cell, sizeof cell, "%s%04zx:", at == 0 ? "" : "\n", at);
            dump += cell;
        }
        std::snprintf(cell, sizeof cell, " %02x", static_cast<unsigned char>(bytes[at]));
        dump += cell;
    }
    return dump + " (" + std::to_string(bytes.size()) + " bytes)";
}

// Compares two byte strings and, when they differ, fails with both dumps.
inline void expect_bytes(const std::string &what, const std::string &expected,
                         const std::string &actual) {
    if (expected == actual) return;
    std::size_t first = 0;
    while (first < expected.size() && first < actual.size() && expected[first] == actual[first])
        ++first;
    // Long texts are shown from a little before the first difference.
    const std::size_t from = first > 64 ? first - 64 : 0;
    auto part = [from](const std::string &s) { return s.substr(std::min(from, s.size()), 256); };
    ADD_FAILURE() << what << " differs at byte " << first << " (dumps from byte " << from
                  << ")\nexpected:\n"
                  << hex_dump(part(expected)) << "\nactual:\n"
                  << hex_dump(part(actual));
}

} // namespace tavrel::test_support
