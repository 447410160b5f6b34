#include "imaging/SrgbPowers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

namespace fxx::SrgbPowers_test {
namespace {

using srgb::Power;

constexpr Power kPowers[] = {Power::Decode, Power::Encode};

char const* nameOf(Power p) { return p == Power::Decode ? "x^2.4f" : "x^0.41666666f"; }

// The first index where powers() and the library part (their bits), or -1.
int firstDifference(Power p, std::vector<float> const& x, std::vector<float> const& got) {
    float const y = srgb::exponentOf(p);
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(std::pow(x[i], y))) return int(i);
    return -1;
}

// Every float from 2^-10 to 2^17, which holds the lanes' range [2^-9, 2^16) and a binade beyond it
// on either side, in blocks whose lengths are no multiple of eight (the last values go one by one).
TEST(SrgbPowers, EveryFloatOfTheRangeHasTheLibrarysBits) {
    std::uint32_t const first = std::bit_cast<std::uint32_t>(0x1p-10f), end = std::bit_cast<std::uint32_t>(0x1p17f);
    constexpr std::uint32_t kBlock = (1u << 16) + 3;
    std::vector<float> x(kBlock), got(kBlock);
    for (Power p : kPowers) {
        long long wrong = 0;
        for (std::uint32_t u = first; u < end; u += kBlock) {
            std::uint32_t const n = std::min(kBlock, end - u);
            x.resize(n);
            got.resize(n);
            for (std::uint32_t i = 0; i < n; ++i) x[i] = std::bit_cast<float>(u + i);
            srgb::powers(p, x.data(), got.data(), int(n));
            if (int const i = firstDifference(p, x, got); i >= 0) {
                if (wrong++ < 5)
                    ADD_FAILURE() << nameOf(p) << " of " << std::hexfloat << x[i] << ": " << got[i] << ", the library "
                                  << std::pow(x[i], srgb::exponentOf(p));
            }
        }
        EXPECT_EQ(wrong, 0) << nameOf(p);
    }
}

// Values the lanes leave to the library, in every lane among bases the lanes take.
TEST(SrgbPowers, ValuesOutsideTheRangeInAnyLane) {
    float const inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    float const odd[] = {nan,
                         -nan,
                         std::bit_cast<float>(0x7fc12345u),  // a NaN with a payload
                         inf,
                         -inf,
                         0.0f,
                         -0.0f,
                         std::numeric_limits<float>::denorm_min(),
                         std::bit_cast<float>(0x007fffffu),  // the largest denormal
                         std::numeric_limits<float>::min(),
                         -std::numeric_limits<float>::min(),
                         -1.0f,
                         -0.5f,
                         -2.0f,
                         0.001f,
                         std::nextafter(0x1p-9f, 0.0f),
                         0x1p-9f,
                         std::nextafter(0x1p16f, 0.0f),
                         0x1p16f,
                         1e20f,
                         std::numeric_limits<float>::max()};
    for (Power p : kPowers)
        for (float v : odd)
            for (int lane = 0; lane < 11; ++lane) {
                // Eleven values: one vector of eight and three left over.
                std::vector<float> x{0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 0.1f, 0.9f, 3.0f, 0.2f, 0.6f, 0.04f};
                x[lane] = v;
                std::vector<float> got(x.size());
                srgb::powers(p, x.data(), got.data(), int(x.size()));
                EXPECT_EQ(firstDifference(p, x, got), -1) << nameOf(p) << " of " << v << " in lane " << lane;
            }
}

// Counts that are no multiple of eight, or below eight, end one by one.
TEST(SrgbPowers, ShortCounts) {
    for (Power p : kPowers)
        for (int n : {0, 1, 7, 8, 9, 16, 23}) {
            std::vector<float> x(n), got(n);
            for (int i = 0; i < n; ++i) x[i] = 0.013f + 0.37f * float(i);
            srgb::powers(p, x.data(), got.data(), n);
            EXPECT_EQ(firstDifference(p, x, got), -1) << nameOf(p) << ", " << n << " values";
        }
}

// x^y of every x for each exponent y, each to the bits of the library's std::pow.
void expectTheLibrarysBits(std::vector<float> const& x, std::initializer_list<float> exponents) {
    std::vector<float> got(x.size());
    for (float y : exponents) {
        srgb::powersOf(y, x.data(), got.data(), int(x.size()));
        long long wrong = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            float const want = std::pow(x[i], y);
            if (std::bit_cast<std::uint32_t>(got[i]) == std::bit_cast<std::uint32_t>(want)) continue;
            if (wrong++ < 5)
                ADD_FAILURE() << "x^" << y << " of " << std::hexfloat << x[i] << ": " << got[i] << ", the library " << want;
        }
        EXPECT_EQ(wrong, 0) << "x^" << y;
    }
}

// Any exponent in (0, 10]: every 61st float from 2^-10 to 2^17 (all mantissa patterns in turn) and
// the odd values in a vector, each to the library's bits; exponents outside go to the library.
TEST(SrgbPowers, AnyExponentUpToTenHasTheLibrarysBits) {
    std::uint32_t const first = std::bit_cast<std::uint32_t>(0x1p-10f), end = std::bit_cast<std::uint32_t>(0x1p17f);
    std::vector<float> x;
    for (std::uint32_t u = first; u < end; u += 61) x.push_back(std::bit_cast<float>(u));
    for (float v : {0.0f, -0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(), 1.0f, 2.0f})
        x.push_back(v);
    expectTheLibrarysBits(x, {1.0f / 2.2f, 2.2f, 0.1f, 10.0f, 1.0f, 0.5f, 3.7f, 1e-6f, 12.0f, 0.0f, -2.2f});
}

// The four-lane halves, which processors without AVX-512 take, against the library where the
// wide lanes would take their place: every 61st float of the range for both powers and a few
// exponents, and the odd values in every lane.
TEST(SrgbPowers, TheHalvesHaveTheLibrarysBitsToo) {
    bool const was = srgb::setWideLanes(false);
    std::uint32_t const first = std::bit_cast<std::uint32_t>(0x1p-10f), end = std::bit_cast<std::uint32_t>(0x1p17f);
    std::vector<float> x;
    for (std::uint32_t u = first; u < end; u += 61) x.push_back(std::bit_cast<float>(u));
    for (float v : {0.0f, -0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::denorm_min(), 0x1p-9f, std::nextafter(0x1p16f, 0.0f), 0x1p16f, 1.0f})
        for (int lane = 0; lane < 8; ++lane) {
            x.insert(x.end(), {0.25f, 0.5f, 0.75f, 1.5f, 0.1f, 0.9f, 3.0f, 0.2f});
            x[x.size() - 8 + std::size_t(lane)] = v;
        }
    expectTheLibrarysBits(x, {srgb::exponentOf(Power::Decode), srgb::exponentOf(Power::Encode), 1.0f / 2.2f, 10.0f});
    srgb::setWideLanes(was);
}

// The near powers against the power in long double: within (1 + |y log2 x|) 2^-21 relative for
// every 3001st float of the normal floats whose power stays normal, for the curves' exponents and
// others of (0, 10]; bases and powers outside, and exponents outside (0, 10], as the library's.
TEST(SrgbPowers, NearPowersStayWithinTheirBound) {
    float const inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (float y : {2.4f, 0.41666666f, 1.0f / 2.2f, 0.05f, 1.0f, 3.3f, 10.0f}) {
        SCOPED_TRACE(testing::Message() << "exponent " << y);
        std::vector<float> x;
        for (std::uint32_t u = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::min()); u < 0x7f800000u; u += 3001) {
            float const v = std::bit_cast<float>(u);
            if (std::fabs(double(y) * std::log2(double(v))) < 124.0) x.push_back(v);
        }
        std::vector<float> got(x.size());
        srgb::nearPowersOf(y, x.data(), got.data(), int(x.size()));
        int wrong = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            long double const want = std::pow((long double)x[i], (long double)y);
            long double const bound = (1.0L + std::fabs(y * std::log2((long double)x[i]))) * 0x1p-21L;
            if (!(std::fabs(got[i] - want) <= bound * want) && wrong++ < 5)
                ADD_FAILURE() << x[i] << "^" << y << ": " << got[i] << ", want " << double(want);
        }
        EXPECT_EQ(wrong, 0);
    }
    // The library's bits where the lanes do not reach (+0 gives +0): in every lane of eleven
    // values, and exponents outside the lanes' for ordinary bases.
    for (float v : {nan, inf, -inf, 0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), -1.0f, -0.5f, 1e-38f})
        for (float y : {2.4f, 0.41666666f, 10.0f})
            for (int lane = 0; lane < 11; ++lane) {
                std::vector<float> x{0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 0.1f, 0.9f, 3.0f, 0.2f, 0.6f, 0.04f};
                x[lane] = v;
                std::vector<float> got(x.size());
                srgb::nearPowersOf(y, x.data(), got.data(), int(x.size()));
                float const want = std::pow(v, y);
                bool const same = std::isnan(want) ? std::isnan(got[lane]) : std::bit_cast<std::uint32_t>(got[lane]) == std::bit_cast<std::uint32_t>(want);
                EXPECT_TRUE(same) << v << "^" << y << " in lane " << lane << ": " << got[lane] << ", want " << want;
            }
    for (float y : {-1.0f, 0.0f, 10.5f}) {
        std::vector<float> x{0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 0.1f, 0.9f, 3.0f, 0.2f};
        std::vector<float> got(x.size());
        srgb::nearPowersOf(y, x.data(), got.data(), int(x.size()));
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(std::pow(x[i], y))) << x[i] << "^" << y;
    }
}

}  // namespace
}  // namespace fxx::SrgbPowers_test
