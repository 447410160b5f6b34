// fxx::FlareRandom against xorshift64* written out in 128-bit arithmetic, its documented first
// draws, seeding, and the layouts drawn from it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/flare/FlareRandom.h"
#include "effects/flare/Layouts.h"

namespace fxx::FlareRandom_test {
namespace {

// xorshift64* by the book, the product taken in 128 bits and reduced.
struct Reference {
    // Wide enough for the product, but next() stores a state of 64 bits in it.
    unsigned __int128 x;
    float next() {
        std::uint64_t s = std::uint64_t(x);
        // The shifts work on the 64-bit copy, so bits pushed out on the left are lost; in 128 bits
        // they would stay and change the sequence. The order of the three steps matters as well.
        s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
        x = s;
        std::uint64_t r = std::uint64_t((unsigned __int128)s * 0x2545F4914F6CDD1DULL);
        if (r == ~std::uint64_t(0)) r = 0;
        // The conversion to float rounds once, and scaling by a power of two is exact, so the
        // result can be compared bit for bit.
        return float(std::ldexp(double(float(r)), -64));
    }
};

TEST(FlareRandom, DocumentedDrawsFromSeedZero) {
    FlareRandom r(0.0f);
    // Seed 0 leaves the constant unchanged. The state must not be 0, as shifts and exclusive-ors
    // would then give 0 for ever.
    EXPECT_EQ(r.state(), 0x2545F4914F6CDD1DULL);
    float const want[] = {0.6772112f, 0.7455286f, 0.0395489f, 0.5899498f};
    for (float w : want) EXPECT_NEAR(r.next(), w, 1e-7);  // the values to seven decimals
}

TEST(FlareRandom, MatchesTheReferenceForManySeeds) {
    for (float seed : {0.0f, 0.5f, 1.0f, 4.6296f, 0.8333f, 37.25f, 100.0f}) {
        FlareRandom r(seed);
        // The seed in steps of 1/32768, cut to an integer: 37.25 becomes 1220608 before it is
        // mixed with the constant.
        Reference ref{std::uint64_t(seed * 32768.0f) ^ 0x2545F4914F6CDD1DULL};
        // Stops at the first difference, since one wrong state spoils the draws after it.
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(r.next(), ref.next()) << seed << " draw " << i;
    }
}

TEST(FlareRandom, Seeding) {
    EXPECT_EQ(FlareRandom(0.5f).state(), FlareRandom(0.50001f).state());  // both 16384
    EXPECT_EQ(FlareRandom(0.5f).state(), 16384u ^ FlareRandom::kMultiplier);
    // 0.5001 * 32768 is about 16387.3, so this seed lands three steps further on.
    EXPECT_NE(FlareRandom(0.5f).state(), FlareRandom(0.5001f).state());
    // Seeds outside any range convert by the documented rule, never by undefined behaviour.
    EXPECT_EQ(FlareRandom(std::nanf("")).state(), FlareRandom(0.0f).state());
    // A negative seed keeps its two's complement bits. Below, plus infinity goes to the largest
    // unsigned value and minus infinity to the smallest signed one, 2^63 as bits.
    EXPECT_EQ(FlareRandom(-1.0f).state(), std::uint64_t(-32768) ^ FlareRandom::kMultiplier);
    EXPECT_EQ(FlareRandom(std::numeric_limits<float>::infinity()).state(), ~FlareRandom::kMultiplier);
    EXPECT_EQ(FlareRandom(-std::numeric_limits<float>::infinity()).state(), (std::uint64_t(1) << 63) ^ FlareRandom::kMultiplier);
    // Two sequences of one seed are independent of each other.
    FlareRandom a(3.0f), b(3.0f);
    for (int i = 0; i < 5; ++i) a.next();
    FlareRandom c(3.0f);
    EXPECT_EQ(b.next(), c.next());
}

TEST(FlareLayouts, FansKeepTheirPrefixAndJitterMovesOnlyAngles) {
    auto const fans = flare::fanLayout(12, 4.6296f, 0.0f);
    // One fan more must leave the first twelve as they were, so raising the count adds to the
    // picture without reshuffling it.
    auto const more = flare::fanLayout(13, 4.6296f, 0.0f);
    auto const jittered = flare::fanLayout(12, 4.6296f, 37.0f);
    ASSERT_EQ(fans.size(), 12u);
    for (std::size_t i = 0; i < fans.size(); ++i) {
        auto const& f = fans[i];
        ASSERT_GE(f.lengths.size(), 3u);
        ASSERT_LE(f.lengths.size(), 6u);
        EXPECT_EQ(f.lengths, more[i].lengths);
        EXPECT_EQ(f.angles, more[i].angles);
        EXPECT_EQ(f.lengths, jittered[i].lengths);
        EXPECT_EQ(f.start, jittered[i].start);
        EXPECT_NE(f.angles, jittered[i].angles);
        // Spokes 10 to 30 degrees apart, the first 10 to 30 past the start; short ends, long middles.
        float prev = f.start;
        for (std::size_t k = 0; k < f.angles.size(); ++k) {
            float const step = f.angles[k] - prev;
            // The bounds are 10 and 30 degrees in radians.
            EXPECT_GE(step, 0.1745329f);
            EXPECT_LE(step, 0.5235988f);
            prev = f.angles[k];
            bool const end = k == 0 || k + 1 == f.angles.size();
            EXPECT_GE(f.lengths[k], end ? 0.1f : 0.5f);
            EXPECT_LE(f.lengths[k], end ? 0.25f : 1.0f);
        }
    }
    EXPECT_TRUE(flare::fanLayout(0, 0, 0).empty());
    EXPECT_TRUE(flare::fanLayout(-4, 0, 0).empty());
}

TEST(FlareLayouts, RaysFromTheSequence) {
    auto const rays = flare::rayLayout(6, 0.0f);
    auto const more = flare::rayLayout(7, 0.0f);
    FlareRandom r(0.0f);
    for (std::size_t i = 0; i < rays.size(); ++i) {
        // Three separate declarations, so the draws happen in this order; as arguments of one call
        // their order would be open.
        float const u1 = r.next(), u2 = r.next(), u3 = r.next();
        EXPECT_FLOAT_EQ(rays[i].theta, u1 * 6.2831855f);
        EXPECT_FLOAT_EQ(rays[i].length, u2 * 0.75f + 0.25f);
        // For the first ray the draws 0.6772, 0.7455 and 0.0395 give an angle of about 4.2550, a
        // length of 0.8091 and a half spread of 0.1454.
        EXPECT_FLOAT_EQ(rays[i].halfSpread, rays[i].length * (u3 * 0.26179942f + 0.34906587f) * 0.5f);
        EXPECT_EQ(rays[i].theta, more[i].theta);
    }
}

}  // namespace
}  // namespace fxx::FlareRandom_test
