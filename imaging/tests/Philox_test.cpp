// The Philox functions against Random123's Philox4x32-10 (the published reference) under the
// counter and key tables of the seed and counter forms, and the conversions by their formulas.
#include "imaging/Philox.h"

#include <gtest/gtest.h>

#include <Random123/philox.h>
#undef philox4x32  // Random123's macro of the same name

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "core/Exception.h"
#include "image/Image.h"
#include "tests/support/ImageFixture.h"

namespace fxx::Philox_test {
namespace {

// Takes the four counter words, then the two key words, and returns the output words in
// Random123's order, so the tests can spell out each offset table in the call.
PhiloxBlock reference(std::uint32_t c0, std::uint32_t c1, std::uint32_t c2, std::uint32_t c3, std::uint32_t k0,
                      std::uint32_t k1) {
    r123::Philox4x32 rng;
    r123::Philox4x32::ctr_type ctr = {{c0, c1, c2, c3}};
    r123::Philox4x32::key_type key = {{k0, k1}};
    r123::Philox4x32::ctr_type out = rng(ctr, key);
    return PhiloxBlock{{out[0], out[1], out[2], out[3]}};
}

void expectBlock(PhiloxBlock const& got, PhiloxBlock const& want) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got.w[i], want.w[i]) << "word " << i;
}

std::vector<std::uint32_t> seeds() {
    // The fixed seeds sit at the wrap points of the offsets: 0xEFFFFFFF + 0x10000000 and
    // 0x21524110 + 0xDEADBEEF both give 0xFFFFFFFF, the last value before a wrap, while 0xFFFFFFFF
    // itself wraps under every offset.
    std::vector<std::uint32_t> s = {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0xEFFFFFFFu, 0xFFFFFFFFu, 0x21524110u};
    std::mt19937 rng(99);
    for (int i = 0; i < 200; ++i) s.push_back(rng());
    return s;
}

TEST(Philox, BlockMatchesPublishedKnownAnswers) {
    expectBlock(philox4x32(0, 0, 0, 0, 0, 0), {{0x6627e8d5u, 0xe169c58du, 0xbc57ac4cu, 0x9b00dbd8u}});
    expectBlock(philox4x32(~0u, ~0u, ~0u, ~0u, ~0u, ~0u), {{0x408f276du, 0x41c83b0eu, 0xa20bc7c6u, 0x6d5451fdu}});
    // Six different inputs show an exchanged argument, which the two uniform vectors above cannot.
    expectBlock(philox4x32(0x243f6a88u, 0x85a308d3u, 0x13198a2eu, 0x03707344u, 0xa4093822u, 0x299f31d0u),
                {{0xd16cfe09u, 0x94fdccebu, 0x5001e420u, 0x24126ea1u}});
}

TEST(Philox, SeedFormEqualsRandom123UnderTheSeedTable) {
    for (std::uint32_t s : seeds()) {
        SCOPED_TRACE(s);
        expectBlock(philoxBlock(s),
                    reference(s, s + 0x10000000u, s + 0x20000000u, s + 0x30000000u, s + 0xDEADBEEFu, s + 0x12345678u));
    }
}

TEST(Philox, CounterFormEqualsRandom123UnderTheCounterTable) {
    std::mt19937_64 rng(7);
    // These values sit at the border between the two halves: 0xFFFFFFFF fills the low word alone
    // and 0x100000000 sets only the high one, so a dropped or exchanged half shows.
    std::vector<std::uint64_t> counters = {0, 1, 0xFFFFFFFFull, 0x100000000ull, ~0ull};
    for (int i = 0; i < 200; ++i) counters.push_back(rng());
    for (std::uint64_t c : counters) {
        SCOPED_TRACE(c);
        std::uint32_t lo = std::uint32_t(c), hi = std::uint32_t(c >> 32);
        expectBlock(philoxBlock(c),
                    reference(lo, hi + 0x10000000u, lo + 0x20000000u, hi + 0x30000000u, lo + 0xDEADBEEFu, hi + 0x12345678u));
    }
}

TEST(Philox, SeedSEqualsCounterSTimes0x100000001) {
    // The product puts s in both halves, for example 2 becomes 0x200000002, so lo and hi are equal
    // and the counter table turns into the seed table. It cannot overflow 64 bits.
    for (std::uint32_t s : seeds()) expectBlock(philoxBlock(s), philoxBlock(std::uint64_t(std::uint64_t(s) * 0x100000001ull)));
    EXPECT_EQ(PhiloxRand32Bits(0u), PhiloxRand32Bits(std::uint64_t(0)));
}

TEST(Philox, ConversionsTakeTheDocumentedWords) {
    std::uint32_t k;
    // The bits are compared because the exact value matters: it is 2^-32 times (1 - 2^-23), two
    // float steps below 2^-32, which keeps a word that rounds up to 2^32 below 1.
    std::memcpy(&k, &kPhiloxFloatScale, 4);
    EXPECT_EQ(k, 0x2F7FFFFEu);
    for (std::uint32_t s : seeds()) {
        SCOPED_TRACE(s);
        PhiloxBlock const b = philoxBlock(s);
        // The addend makes the high word nonzero for every seed, so a conversion that cut the
        // counter to 32 bits would not match.
        std::uint64_t const c = std::uint64_t(std::uint64_t(s) * 3 + 0x123456789ull);
        PhiloxBlock const bc = philoxBlock(c);
        EXPECT_EQ(PhiloxRandFloat(s), float(b.w[0]) * kPhiloxFloatScale);
        EXPECT_EQ(PhiloxRandFloat(c), float(bc.w[0]) * kPhiloxFloatScale);
        // The word is rounded to float first, then scaled and shifted in double, and rounded once
        // more at the end; another order could differ in the last bit.
        EXPECT_EQ(PhiloxRandFloatBipolar(s), float(2.0 * std::ldexp(double(float(b.w[0])), -32) - 1.0));
        EXPECT_EQ(PhiloxRand8Bits(s), b.w[0] & 0xFF);
        EXPECT_EQ(PhiloxRand16Bits(s), b.w[0] & 0xFFFF);
        EXPECT_EQ(PhiloxRand32Bits(s), b.w[0]);
        EXPECT_EQ(PhiloxRand64Bits(s), (std::uint64_t(b.w[0]) << 32) | b.w[1]);
        EXPECT_EQ(PhiloxRand64Bits(c), (std::uint64_t(bc.w[0]) << 32) | bc.w[1]);
        auto f4 = PhiloxRandFloat_4(s);
        auto i8 = PhiloxRandInt8_4(s);
        auto i15 = PhiloxRandInt15_4(s);
        auto i16 = PhiloxRandInt16_4(s);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(f4[i], float(b.w[i]) * kPhiloxFloatScale);
            EXPECT_EQ(i8[i], b.w[i] & 0xFF);
            // The factor 32769 gives the values 0 to 32768, both included, so the top value needs
            // an unsigned 16-bit type.
            EXPECT_EQ(i15[i], std::uint16_t(std::floor(float(b.w[i]) * kPhiloxFloatScale * 32769.0f)));
            EXPECT_LE(i15[i], 32768);
            EXPECT_EQ(i16[i], b.w[i] & 0xFF);  // the low byte, not the low 16 bits
        }
        for (auto [lo, hi] : {std::pair{0, 9}, std::pair{-5, 5}, std::pair{100, 100}, std::pair{-1000000, 1000000}}) {
            float const u = float(b.w[0]) * kPhiloxFloatScale;
            // The floor is taken before lo is added. For -5 to 5 and u = 0.5, 11 * 0.5 = 5.5
            // floors to 5 and the result is 0.
            int const want = int(float(lo) + std::floor(float(hi - lo + 1) * u));
            EXPECT_EQ(PhiloxRandInt(s, lo, hi), want);
            EXPECT_GE(PhiloxRandInt(s, lo, hi), lo);
            EXPECT_LE(PhiloxRandInt(s, lo, hi), hi);
        }
        EXPECT_EQ(PhiloxRandInt(s, 4, 4), 4);
        // With the bounds reversed the width is 1 - 4 + 1 = -2, so the floor gives -2 to 0 and the
        // result lies between 2 and 4.
        EXPECT_LE(PhiloxRandInt(s, 4, 1), 4);
        float const u = PhiloxRandFloat(s);
        EXPECT_GE(u, 0.0f);
        EXPECT_LT(u, 1.0f);
    }
}

TEST(Philox, FloatEndsOfTheWordRange) {
    // The largest word maps below 1; the bipolar form reaches exactly 1 from 2^32 - 128 upwards.
    EXPECT_EQ(philoxWordToFloat(0xFFFFFFFFu), 1.0f - std::ldexp(1.0f, -23));
    EXPECT_EQ(philoxWordToFloat(0), 0.0f);
    EXPECT_EQ(philox_detail::int15(0xFFFFFFFFu), 32768);
    // 0xFFFFFF80 is 2^32 - 128, halfway between two floats, and the tie rounds to 2^32; the
    // bipolar form then gives 2 * 1 - 1 = 1.
    PhiloxBlock top{{0xFFFFFF80u, 0, 0, 0}}, zero{{0, 0, 0, 0}};
    EXPECT_EQ(philox_detail::bipolar(top), 1.0f);
    EXPECT_EQ(philox_detail::bipolar(zero), -1.0f);
    // Ranges past the int range saturate instead of converting out of range.
    PhiloxBlock last{{0xFFFFFFFFu, 0, 0, 0}};
    // As a float the lower bound becomes 2147483008; adding 647, the floor of 648 * u, rounds to
    // 2^31, one more than an int holds.
    EXPECT_EQ(philox_detail::inRange(last, 2147483000, 2147483647), 2147483647);
}

TEST(Philox, WhiteNoiseWritesThePerPixelSeeds) {
    Box const dod(-3, 2, 37, 21), box(-1, 4, 30, 20);
    test::GuardedImage image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_A, dod));
    // Noise lies in [0, 1), so -7 marks a pixel that was not written.
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) test::setComponent<float>(*image, x, y, 0, -7.0f);
    // In the centre's row the seed wraps to 0 at x = 21, inside the box, and the rows above the
    // centre have negative offsets.
    std::uint32_t const seed = 0xFFFFFFF0u;
    Point const centre{5, 9};
    philoxWhiteNoise(*image, box, seed, centre);
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) {
            float want = box.contains(x, y)
                             ? PhiloxRandFloat(std::uint32_t(seed + std::uint32_t(y - centre.y) * 16384u + std::uint32_t(x - centre.x)))
                             : -7.0f;
            ASSERT_EQ(test::component<float>(*image, x, y, 0), want) << x << "," << y;
        }
    // The pixel loop sees only the image's own bounds; the guards catch writes beyond its memory.
    EXPECT_TRUE(image.guardsIntact());

    // The box fits the image and the format is float, so the channel mask is what gets refused.
    Image rgba(8, 8, Image::kFormat_Float, Image::kChannelMask_RGBA);
    EXPECT_THROW(philoxWhiteNoise(rgba, Box(0, 0, 8, 8), 1, Point{}), Exception);
}

}  // namespace
}  // namespace fxx::Philox_test
