// The linear colour key's colour matching (effects/keyer/ColorMatching.h) against independent
// references: the textbook HLS conversion, CIE L*a*b* in double precision from its published
// constants, and the soft threshold's cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "effects/keyer/ColorMatching.h"
#include "effects/keyer/ColorMatchingSixteen.h"
#include "effects/keyer/tests/KeyerTesting.h"

namespace fxx::colorMatching_test {
namespace {

using keyer::Hsl;
using keyer::Lch;
using keyer::Matching;

// A spread of colours in [0, 1]: the corners, greys and a lattice.
std::vector<Pixel> colours() {
    std::vector<Pixel> list;
    for (float r : {0.0f, 0.13f, 0.5f, 0.77f, 1.0f})
        for (float g : {0.0f, 0.31f, 0.5f, 0.92f, 1.0f})
            for (float b : {0.0f, 0.05f, 0.5f, 0.64f, 1.0f}) list.push_back(Pixel{r, g, b, 1.0f});
    return list;
}

double hueGap(double a, double b) {
    double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

TEST(ColorMatching, HslIsTheTextbookConversion) {
    for (Pixel const& p : colours()) {
        Hsl const got = keyer::toHsl(p.r, p.g, p.b, 0.25f);
        keyer_testing::Hls const want = keyer_testing::textbookHls(p.r, p.g, p.b);
        EXPECT_NEAR(got.l, want.l, 1e-6) << p.r << "," << p.g << "," << p.b;
        EXPECT_NEAR(got.s, want.s, 1e-6) << p.r << "," << p.g << "," << p.b;
        EXPECT_LT(hueGap(got.h, want.h), 1e-4) << p.r << "," << p.g << "," << p.b;
        EXPECT_GT(got.h, -360.0f);
        EXPECT_LE(got.h, 360.0f);
        EXPECT_EQ(got.a, 0.25f);
    }
    // Lightness exactly 0 or 1: hue and saturation 0.
    for (Pixel const& p : {Pixel{0, 0, 0, 1}, Pixel{1, 1, 1, 1}}) {
        Hsl const h = keyer::toHsl(p.r, p.g, p.b, 1);
        EXPECT_EQ(h.h, 0.0f);
        EXPECT_EQ(h.s, 0.0f);
    }
    // A red with more blue than green has a negative hue that is not wrapped.
    EXPECT_NEAR(keyer::toHsl(1.0f, 0.0f, 0.5f, 1).h, -30.0f, 1e-4);
}

TEST(ColorMatching, LchIsCieLabInPolarForm) {
    for (Pixel const& p : colours()) {
        Lch const got = keyer::toLch(p.r, p.g, p.b);
        keyer_testing::LabPolar const want = keyer_testing::cieLch(p.r, p.g, p.b);
        EXPECT_NEAR(got.l, want.l, 2e-3) << p.r << "," << p.g << "," << p.b;
        EXPECT_NEAR(got.c, want.c, 2e-3) << p.r << "," << p.g << "," << p.b;
        if (want.c > 1.0f) {
            double d = std::fabs(got.h - want.h);
            EXPECT_LT(std::min(d, 2 * M_PI - d), 1e-4) << p.r << "," << p.g << "," << p.b;
        }
        EXPECT_GE(got.h, 0.0f);
        EXPECT_LT(got.h, keyer::kTwoPi);
    }
    // Known values: white is L 100 with no chroma; pure sRGB red is L 53.24, C 104.55, h 40.0 deg.
    Lch const white = keyer::toLch(1, 1, 1);
    EXPECT_NEAR(white.l, 100.0f, 1e-2);
    EXPECT_NEAR(white.c, 0.0f, 2e-2);
    Lch const red = keyer::toLch(1, 0, 0);
    EXPECT_NEAR(red.l, 53.24f, 0.01f);
    EXPECT_NEAR(red.c, 104.55f, 0.02f);
    EXPECT_NEAR(red.h * 180 / M_PI, 40.0f, 0.05f);
}

// The LCH hue's angle (Cephes' arctangent in its octant) against atan2 in double precision: within
// two units in the last place of 2 pi, in [0, 2 pi], 0 for the origin; eight at a time the same bits.
TEST(ColorMatching, TheHueAngleIsAtan2WithinTwoUnitsInTheLastPlace) {
    double worst = 0;
    kit::lanes::Floats ys{}, xs{};
    int lane = 0;
    for (int i = -200; i <= 200; ++i)
        for (int j = -200; j <= 200; ++j) {
            float const y = float(i) * (i % 3 == 0 ? 0.75f : 1e-3f), x = float(j) * (j % 5 == 0 ? 0.5f : 2e-4f);
            float h;
            keyer::hueAngle(y, x, h);
            double want = std::atan2(double(y), double(x));
            if (want < 0) want += 2 * M_PI;
            double const d = std::fabs(double(h) - want);
            worst = std::max(worst, std::min(d, 2 * M_PI - d));
            ASSERT_GE(h, 0.0f);
            ASSERT_LE(h, keyer::kTwoPi);
            ys[lane] = y, xs[lane] = x;
            if (++lane == kit::lanes::kLanes) {
                lane = 0;
                kit::lanes::Floats hs;
                keyer::hueAngle(ys, xs, hs);
                for (int k = 0; k < kit::lanes::kLanes; ++k) {
                    float one;
                    keyer::hueAngle(ys[k], xs[k], one);
                    ASSERT_EQ(hs[k], one) << ys[k] << "," << xs[k];
                }
            }
        }
    EXPECT_LE(worst, 1e-6);
    float origin;
    keyer::hueAngle(0.0f, 0.0f, origin);
    EXPECT_EQ(origin, 0.0f);
}

TEST(ColorMatching, SoftThreshold) {
    struct Case {
        float d, t0, t, s, k;
    } const cases[] = {
        {0.05f, 0.1f, 0.3f, 0.2f, 0.0f},   // below the lower threshold
        {0.1f, 0.1f, 0.3f, 0.2f, 0.0f},    // at it: the ramp's start
        {0.2f, 0.1f, 0.3f, 0.2f, 0.5f},    // half way
        {0.29f, 0.1f, 0.3f, 0.2f, 0.95f},  // near the top
        {0.3f, 0.1f, 0.3f, 0.2f, 1.0f},    // at the tolerance
        {0.29f, 0.1f, 0.3f, 0.05f, 1.0f},  // the ramp clamped at 1
        {0.2f, 0.3f, 0.3f, 0.0f, 0.0f},    // no softness: a hard key below...
        {0.3f, 0.3f, 0.3f, 0.0f, 1.0f},    // ...and 1 from the threshold on, never dividing
    };
    for (Case const& c : cases) EXPECT_NEAR(keyer::softThreshold(c.d, c.t0, c.t, c.s), c.k, 1e-6) << c.d;
}

// A grey key has no hue term: pixels of any hue at the key's lightness and saturation match.
TEST(ColorMatching, AGreyKeyHasNoHueTerm) {
    keyer::KeySetup const k = keyer::KeySetup::make(keyer::Matching::Hue, 30, 5, Pixel{0.5f, 0.5f, 0.5f, 1}, 0, 0, 0, false);
    EXPECT_EQ(k.scaledHsl.r, 0.0f);
    for (Matching m : {Matching::HSL, Matching::Chroma, Matching::Hue}) {
        keyer::KeySetup const km = keyer::KeySetup::make(m, 30, 5, Pixel{0.5f, 0.5f, 0.5f, 1}, 0, 0, 0, false);
        float const a = keyer::keyValue(km, Pixel{0.6f, 0.4f, 0.5f, 1});
        float const b = keyer::keyValue(km, Pixel{0.4f, 0.5f, 0.6f, 1});
        EXPECT_EQ(a, b) << int(m);
    }
}


#if defined(__x86_64__)
// The sixteen-lane key, built for AVX-512 as the linear colour key's 8-bit rows build it.
template <Matching M>
__attribute__((target("avx512f,avx512vl,avx512dq,avx512bw"))) bool sixteenOf(keyer::KeySetup const& k,
                                                                             kit::lanes::QuadOf<16> const& q,
                                                                             kit::lanes::Width<16>::Floats& key) {
    return keyer::sixteen::keyValueOf<M>(k, q, key);
}
bool sixteenKey(keyer::KeySetup const& k, kit::lanes::QuadOf<16> const& q, kit::lanes::Width<16>::Floats& key) {
    switch (k.mode) {
    case Matching::RGB: return sixteenOf<Matching::RGB>(k, q, key);
    case Matching::HSL: return sixteenOf<Matching::HSL>(k, q, key);
    case Matching::Chroma: return sixteenOf<Matching::Chroma>(k, q, key);
    case Matching::Hue: return sixteenOf<Matching::Hue>(k, q, key);
    case Matching::LCH: return sixteenOf<Matching::LCH>(k, q, key);
    }
    return false;
}
#endif

// The lane key of N pixels (what the CPU's rows run: eight, or sixteen where the processor has
// AVX-512) gives the one-pixel rule's bits in every mode, over colours the lanes' shortcuts must
// survive: greys, black and white, values beyond 0 to 1, huge values whose differences overflow,
// infinities and NaN, next to ordinary lanes; keys in and beyond the range, with and without
// weights. The HSL modes never need the one-pixel form.
template <int N, class Key>
void lanesGiveTheOnePixelBits(Key const& lanesKey) {
    float const inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    float const values[] = {0.0f, 1.0f, 0.5f, 0.25f, 0.7f, -0.3f, 1.4f, 2.0f, 1e-40f, 3e38f, -3e38f, inf, -inf, nan};
    std::vector<Pixel> pixels;
    for (float r : values)
        for (float g : values)
            for (float b : values) pixels.push_back(Pixel{r, g, b, 0.75f});
    for (Pixel const& p : colours()) pixels.push_back(p);
    std::size_t const n = pixels.size();
    Pixel const keys[] = {{0.2f, 0.7f, 0.3f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.9f, 0.8f, 0.95f, 1}, {1.2f, -0.1f, 0.4f, 1},
                          {0, 0, 0, 1}, {0.1f, 0.2f, 0.9f, 1}};
    struct Setting {
        float similarity, softness, w0, w1, w2;
    } const settings[] = {{40, 20, 0, 0, 0}, {10, 5, 0, 0, 0}, {40, 20, 30, 60, 100}, {25, 0, 100, 0, 50}};
    for (Matching m : {Matching::RGB, Matching::HSL, Matching::Chroma, Matching::Hue, Matching::LCH})
        for (Pixel const& key : keys)
            for (Setting const& c : settings) {
                keyer::KeySetup const k = keyer::KeySetup::make(m, c.similarity, c.softness, key, c.w0, c.w1, c.w2, false);
                // Two orders, so each colour meets different neighbours in its lanes.
                for (std::size_t stride : {std::size_t(1), std::size_t(97)})
                    for (std::size_t start = 0; start < n; start += N) {
                        kit::lanes::QuadOf<N> q;
                        std::size_t at[N];
                        for (int i = 0; i < N; ++i) {
                            at[i] = ((start + std::size_t(i)) * stride) % n;
                            Pixel const& p = pixels[at[i]];
                            q.r[i] = p.r, q.g[i] = p.g, q.b[i] = p.b, q.a[i] = p.a;
                        }
                        typename kit::lanes::Width<N>::Floats got;
                        bool const lanes = lanesKey(k, q, got);
                        if (m != Matching::LCH) {
                            ASSERT_TRUE(lanes) << int(m);
                        }
                        if (!lanes) continue;
                        for (int i = 0; i < N; ++i) {
                            Pixel const& p = pixels[at[i]];
                            float const want = keyer::keyValue(k, p);
                            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want))
                                << N << " lanes, mode " << int(m) << " key " << key.r << "," << key.g << "," << key.b
                                << " pixel " << p.r << "," << p.g << "," << p.b << ": " << got[i] << " against " << want;
                        }
                    }
            }
}

TEST(ColorMatching, LanesGiveTheOnePixelBits) {
    lanesGiveTheOnePixelBits<8>([](keyer::KeySetup const& k, kit::lanes::Quad const& q, kit::lanes::Floats& key) {
        return keyer::eight::keyValue(k, q, key);
    });
#if defined(__x86_64__)
    if (keyer::sixteen::sixteenLanes()) lanesGiveTheOnePixelBits<16>(&sixteenKey);
#endif
}

}  // namespace
}  // namespace fxx::colorMatching_test
