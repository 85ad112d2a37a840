// The bit arithmetic of the walk's blocks: the trail bytes found from the
// lead bytes by one addition, against a walk byte by byte, across words.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "engine/block_scan.h"

using namespace tavrel;

namespace {

// The trail bytes of a run of lead-bit flags, by a walk: a lead byte that
// is no trail byte makes the next byte one.
std::vector<bool> walked_trails(const std::vector<bool> &lead) {
    std::vector<bool> trail(lead.size(), false);
    for (std::size_t k = 0; k + 1 < lead.size(); ++k)
        if (lead[k] && !trail[k]) trail[k + 1] = true;
    return trail;
}

} // namespace

TEST(BlockScan, TrailsAgainstAWalk) {
    std::mt19937 rng(5);
    for (int round = 0; round < 50000; ++round) {
        // Runs of lead bytes of every length, some across the word edges,
        // some filling whole words.
        const int words = 1 + round % 3;
        std::vector<bool> lead(static_cast<std::size_t>(words) * 64 + 1, false);
        const int density = round % 9;
        for (std::size_t k = 0; k + 1 < lead.size(); ++k)
            lead[k] = std::uniform_int_distribution<int>(0, 7)(rng) < density;
        const std::vector<bool> want = walked_trails(lead);
        bool carry = false;
        for (int w = 0; w < words; ++w) {
            std::uint64_t word = 0;
            for (int k = 0; k < 64; ++k)
                if (lead[static_cast<std::size_t>(w * 64 + k)]) word |= std::uint64_t{1} << k;
            const std::uint64_t got = resolve_trails(word, carry);
            for (int k = 0; k < 64; ++k)
                ASSERT_EQ(((got >> k) & 1) != 0, want[static_cast<std::size_t>(w * 64 + k)])
                    << "round " << round << ", byte " << w * 64 + k;
            ASSERT_EQ(carry, want[static_cast<std::size_t>(w * 64 + 64)]) << "round " << round;
        }
    }
}
