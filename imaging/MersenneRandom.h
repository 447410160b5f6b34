#pragma once
// The seeded sequential random generator: the MT19937 Mersenne Twister, seeded with 2 * seed + 1
// (0xFDD63103 for seed 0) by the standard 32-bit initialisation. Its words are those of
// std::mt19937 constructed with that value, draw for draw; seeds s and s + 2^31 give the same
// stream. One per evaluation, on one thread: an instance is not safe for concurrent use.
#include <cstdint>

namespace fxx {

class MersenneRandom {
public:
    static constexpr int N = 624;
    static constexpr int M = 397;
    static constexpr std::uint32_t kDefaultSeed = 0xFDD63103u;

    explicit MersenneRandom(std::uint32_t seed) { initialize(seed); }

    // Re-seeds; the next draw twists a new block.
    void initialize(std::uint32_t seed);
    // Twists the next block of 624 words in place.
    void reload();

    // The next tempered 32-bit word.
    std::uint32_t nextInt() {
        if (left_-- < 1) reload();
        std::uint32_t y = state_[next_++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        y ^= y >> 18;
        return y;
    }
    // The next word scaled to [0, 1], both ends included (0xFFFFFFFF gives exactly 1.0).
    double nextDouble() { return double(nextInt()) * (1.0 / 4294967295.0); }

private:
    std::uint32_t state_[N];
    int next_ = 0;
    int left_ = 0;
};

}  // namespace fxx
