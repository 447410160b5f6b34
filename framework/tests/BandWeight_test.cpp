// kit::BandWeight against the colour engine's smhCurve it stands in for: the same bits for every
// band (a range of 0, bands past either end of [0, 1]) at luminances across and beyond [0, 1],
// at the band edges and at NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "framework/BandWeight.h"
#include "ops/colour/colorEngine.h"

namespace fxx::bandWeight_test {
namespace {

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(BandWeight, EqualsSmhCurveBitForBit) {
    struct Band {
        float position, range;
    };
    std::vector<Band> bands{{0, 1.6f}, {0.5f, 0.8f}, {1, 1.6f}, {0.5f, 0}, {0, 0}, {1, 0}, {0.3f, 0.05f}, {1.2f, 0.4f}, {-0.1f, 2}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> p(0, 1), r(0, 2);
    for (int i = 0; i < 40; ++i) bands.push_back({p(rng), r(rng)});
    std::uniform_real_distribution<float> l(-0.5f, 1.5f);
    for (Band const& b : bands) {
        kit::BandWeight const w(b.position, b.range);
        std::vector<float> ls{0, 1, -0.0f, b.position, std::nextafter(b.position, 2.0f), std::nextafter(b.position, -1.0f),
                              b.position - b.range * 0.6666f, b.position + b.range * 0.6666f,
                              std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
        for (int i = 0; i < 2000; ++i) ls.push_back(l(rng));
        for (float const x : ls) {
            float const want = colorengine::smhCurve(b.position, b.range, x), got = w(x);
            ASSERT_TRUE(sameBits(want, got) || (want == 0.0f && got == 0.0f))
                << "band (" << b.position << ", " << b.range << ") at " << x << ": " << got << " against " << want;
        }
    }
}

}  // namespace
}  // namespace fxx::bandWeight_test
