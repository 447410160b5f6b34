// MersenneRandom against the standard library's MT19937 seeded with 2s + 1 (0xFDD63103 for 0).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "imaging/MersenneRandom.h"

namespace fxx::MersenneRandom_test {
namespace {

// The seeds are picked around the 32-bit wrap of 2s + 1: 0x80000000 doubles to 0 and gives the
// word 1, while 0x7FFFFFFF and 0xFFFFFFFF both give 0xFFFFFFFF.
TEST(MersenneRandom, EqualsStandardMt19937SeededWithTwiceThePlusOne) {
    // 2000 draws cross three twists; the 625th draw is the first of the second block.
    for (std::uint32_t seed : {1u, 2u, 7u, 12345u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seed);
        MersenneRandom random(seed);
        std::mt19937 reference(2u * seed + 1u);
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(random.nextInt(), reference()) << "draw " << i;
    }
}

// Zero is the exception to 2s + 1, which would give it the word 1 and so the same stream as seed
// 0x80000000.
TEST(MersenneRandom, SeedZeroUsesTheDefaultWord) {
    MersenneRandom random(0);
    std::mt19937 reference(0xFDD63103u);
    for (int i = 0; i < 1300; ++i) ASSERT_EQ(random.nextInt(), reference()) << "draw " << i;
}

// Doubling drops the top bit, so 5 and 0x80000005 both seed with 11; 700 draws carry the
// comparison past the first block of 624.
TEST(MersenneRandom, SeedsHalfTheRangeApartGiveOneStream) {
    MersenneRandom a(5), b(5u + 0x80000000u);
    for (int i = 0; i < 700; ++i) ASSERT_EQ(a.nextInt(), b.nextInt());
}

TEST(MersenneRandom, InitializeRestartsTheStream) {
    MersenneRandom random(3);
    std::uint32_t first[5];
    for (auto& w : first) w = random.nextInt();
    // After 1005 draws the generator stands inside its second block, so initialize has to reset
    // the read position as well as the state words.
    for (int i = 0; i < 1000; ++i) random.nextInt();
    random.initialize(3);
    for (std::uint32_t w : first) EXPECT_EQ(random.nextInt(), w);
}

TEST(MersenneRandom, DoublesCoverTheClosedUnitInterval) {
    MersenneRandom random(11);
    std::mt19937 reference(23);
    for (int i = 0; i < 1000; ++i) {
        double u = random.nextDouble();
        // The divisor is 2^32 - 1, not 2^32, so the largest word gives exactly 1.0 and callers
        // that scale to an index must allow for it.
        ASSERT_EQ(u, double(reference()) / 4294967295.0);
        ASSERT_GE(u, 0.0);
        ASSERT_LE(u, 1.0);
    }
}

}  // namespace
}  // namespace fxx::MersenneRandom_test
