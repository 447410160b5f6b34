// "blend": the six modes against their formulas written from the sRGB definition (with the
// published values 0.685836 and 0.651707 for the linear modes at 0.5), the mix by amount, the alpha
// rule, modes given by name or out of the list, regions and missing pictures; the linear modes'
// single-precision steps over unusual values, over flat backgrounds and on photographs (a region's
// pixels the whole frame's bits); the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "core/Exception.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::blend_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

Size const kFrame{40, 30};

double decode(double v) { return v < 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double encode(double v) { return v < 0.04045 / 12.92 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }
// The screen, and where either value is below 0 the larger of the two (a negative value screened
// over one above 1 would rise above both).
double screen(double f, double b) { return f < 0 || b < 0 ? std::max(f, b) : std::max(std::max(f, b), f + b - f * b); }

// The mode's value for one colour channel, in double precision.
double modeOf(int mode, double f, double b) {
    switch (mode) {
    case 0: return f + b;
    case 1: return screen(f, b);
    case 2: return std::max(f, b);
    case 3: return std::min(f, b);
    case 4: return encode(decode(f) + decode(b));
    default: return encode(screen(decode(f), decode(b)));
    }
}

test::Harness blend(Value mode, double amount, ImagePtr const& fg, ImagePtr const& bg) {
    test::Harness h("blend");
    h.param("mode", mode).param("amount", Value(amount)).input("foreground", fg).input("background", bg);
    return h;
}

TEST(Blend, KnownValuesOfTheModes) {
    auto cpu = test::cpuEngine();
    Box const box(0, 0, 4, 4);
    struct Case {
        char const* name;
        int mode;
        float f, b;
        double amount;
        float want;
    };
    for (Case const& c : {Case{"add", 0, 0.6f, 0.6f, 100, 1.2f}, Case{"screen", 1, 0.5f, 0.5f, 100, 0.75f},
                          Case{"linear add", 4, 0.5f, 0.5f, 100, 0.685836f},
                          Case{"linear screen", 5, 0.5f, 0.5f, 100, 0.651707f},
                          Case{"lighten at half", 2, 0.8f, 0.2f, 50, 0.5f}, Case{"darken at half", 3, 0.8f, 0.2f, 50, 0.2f},
                          // With a value below 0 the screen is the larger value (it was 4.5 here).
                          Case{"screen of a value below 0 over one above 1", 1, -0.75f, 3.0f, 100, 3.0f},
                          // A sample past what its linear light holds in a float (an infinity before).
                          Case{"linear add far beyond white", 4, 0.5f, 1e30f, 100, 1e30f},
                          Case{"linear screen far beyond white", 5, 0.5f, 1e30f, 100, 1e30f}}) {
        SCOPED_TRACE(c.name);
        test::Result const r = blend(Value(std::int32_t(c.mode)), c.amount, test::flat(box, Pixel{c.f, c.f, c.f, 1}),
                                     test::flat(box, Pixel{c.b, c.b, c.b, 1}))
                                   .eval(Request::whole(Size{4, 4}), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_TRUE(test::near(pixelAt(*r.image, 2, 2), Pixel{c.want, c.want, c.want, 1}, 2e-6));
    }
}

TEST(Blend, EveryModeIsItsFormulaMixedByTheAmount) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kFrame, 5), bg = test::picture(kFrame, 9);
    for (int mode = 0; mode < 6; ++mode)
        for (double amount : {100.0, 37.0}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " amount " << amount);
            test::Result const r = blend(Value(std::int32_t(mode)), amount, fg, bg).eval(Request::whole(kFrame), *cpu);
            ASSERT_TRUE(r.ok && r.image);
            double const a = amount / 100;
            double worst = 0;
            for (int y = 0; y < kFrame.height; ++y)
                for (int x = 0; x < kFrame.width; ++x) {
                    Pixel const f = pixelAt(*fg, x, y), b = pixelAt(*bg, x, y), o = pixelAt(*r.image, x, y);
                    float const fc[3] = {f.r, f.g, f.b}, bc[3] = {b.r, b.g, b.b}, oc[3] = {o.r, o.g, o.b};
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, std::fabs(oc[c] - (a * modeOf(mode, fc[c], bc[c]) + (1 - a) * bc[c])));
                    worst = std::max(worst, double(std::fabs(o.a - b.a)));  // the default mask 14 keeps b.a
                }
            EXPECT_LT(worst, 2e-6);
        }
}

// The linear modes as single-precision formulas, step by step, with the library's powf. The CPU's
// eight-pixel rows take near powers (within about 2^-21 of powf, relative): the result must stay
// within 1e-4 of the formula's for values up to 1 (relative above), the same NaNs and infinities.
float decodeF(float v) { return v < 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
float encodeF(float v) { return v < 0.003130805f ? v * 12.92f : 1.055f * std::pow(v, 0.41666666f) - 0.055f; }
float screenF(float f, float b) { return std::max(std::max(f, b), f < 0.0f || b < 0.0f ? f : f + b - f * b); }
// A linear mode's channel of finite values whose linear value went past a float: the sum with the
// larger decoding factored out, (M + 0.055) (1 + D(m) / D(M))^(1 / 2.4) - 0.055, the screen M.
float farF(int mode, float f, float b, float v) {
    if (!std::isinf(v) || !std::isfinite(f) || !std::isfinite(b)) return v;
    float const larger = std::max(f, b), smaller = std::min(f, b);
    if (mode == 5) return larger;
    float const ratio = decodeF(smaller) * std::pow(1.055f / (larger + 0.055f), 2.4f);
    return (larger + 0.055f) * std::pow(1.0f + ratio, 0.41666666f) - 0.055f;
}
// Whether a linear mode's value is the formula's within the near powers' reach.
bool nearFormula(float got, float want) {
    if (std::isnan(want)) return std::isnan(got);
    if (std::isinf(want)) return got == want;
    return std::fabs(got - want) <= 1e-4f * std::max(1.0f, std::fabs(want));
}

// Values at and around the curves' knees, outside [0, 1], denormal, infinite and NaN, among
// ordinary ones, in every lane of the rows and at their ends (a width of 37), and dark rows whose
// pixels need no power.
TEST(Blend, LinearModesGiveTheirFormulaForAnyValue) {
    float const inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    float const odd[] = {0.0f, -0.0f, -1.0f, -0.02f, 1e-40f, 0.003130805f, std::nextafter(0.003130805f, 0.0f),
                         0.04045f, std::nextafter(0.04045f, 0.0f), 0.0404f, 1.0f, 1.5f, 7.25f, 300.0f, 1e5f, 3e38f,
                         inf, -inf, nan, 0.5f, 0.2f, 0.9f};
    int const nOdd = int(std::size(odd));
    Size const frame{37, 9};
    Box const box(0, 0, frame.width, frame.height);
    auto fill = [&](std::uint32_t seed) {
        ImagePtr image = test::flat(box, Pixel{0, 0, 0, 0});
        std::uint32_t h = seed;
        for (int y = 0; y < frame.height; ++y) {
            float* row = image->row<float>(y);
            for (int i = 0; i < 4 * frame.width; ++i) {
                h = h * 1664525u + 1013904223u;
                // Half the values odd ones, half spread over [0, 1.25); rows 0 and 1 dark, below
                // 0.02 (whose sums stay below the encoding's knee) and below 0.045.
                float const spread = float((h >> 8) & 0xffff) / 65536.0f;
                row[i] = y == 0 ? 0.02f * spread : y == 1 ? 0.045f * spread : (h >> 31) ? odd[(h >> 8) % nOdd] : 1.25f * spread;
            }
        }
        return image;
    };
    ImagePtr const fg = fill(3), bg = fill(11);
    auto cpu = test::cpuEngine();
    for (int mode : {4, 5})
        for (double amount : {100.0, 37.0})
            for (int mask : {14, 15}) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " amount " << amount << " mask " << mask);
                test::Harness h = blend(Value(std::int32_t(mode)), amount, fg, bg);
                h.param("channelMask", Value(std::int32_t(mask)));
                test::Result const r = h.eval(Request::whole(frame), *cpu);
                ASSERT_TRUE(r.ok && r.image);
                float const a = float(amount) / 100.0f;
                int wrong = 0;
                for (int y = 0; y < frame.height; ++y)
                    for (int x = 0; x < frame.width; ++x) {
                        float const* f = fg->row<float>(y) + 4 * x;
                        float const* b = bg->row<float>(y) + 4 * x;
                        float const* o = r.image->row<float>(y) + 4 * x;
                        float want[4];
                        for (int c = 0; c < 3; ++c) {
                            float const df = decodeF(f[c]), db = decodeF(b[c]);
                            float const v = farF(mode, f[c], b[c], encodeF(mode == 4 ? df + db : screenF(df, db)));
                            want[c] = a == 1.0f ? v : a * v + (1.0f - a) * b[c];
                        }
                        want[3] = (mask & 1) ? f[3] + b[3] * (1.0f - f[3]) : b[3];
                        for (int c = 0; c < 4; ++c)
                            if (!(c < 3 ? nearFormula(o[c], want[c]) : std::bit_cast<std::uint32_t>(o[c]) == std::bit_cast<std::uint32_t>(want[c])) &&
                                wrong++ < 5)
                                ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << " of " << f[c] << " over "
                                              << b[c] << ": " << o[c] << ", want " << want[c];
                    }
                EXPECT_EQ(wrong, 0);
            }
}

// Backgrounds with flat stretches, as a test card's patches: the rows may take a stretch's
// decoding once, so each pixel must still be its own formula (and a region's the whole frame's bits) where a stretch ends inside eight
// pixels, where one lane or one channel differs, where values come back after others, where a
// flat row follows another of another colour, and where values equal as numbers but not in bits
// (+0 and -0) or not equal as numbers but in bits (NaN) repeat; over a black and a varied
// foreground, whole and over a region that starts off the rows' first pixel.
TEST(Blend, LinearModesGiveEachPixelItsValueOverFlatBackgrounds) {
    float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Size const frame{61, 8};
    Box const box(0, 0, frame.width, frame.height);
    Pixel const A{0.5f, 0.25f, 0.75f, 1.0f}, Bc{0.5f, 0.3f, 0.75f, 0.5f}, C{0.9f, 0.04045f, 0.1f, 1.0f};
    // Each row's background pixel at x.
    auto background = [&](int x, int y) -> Pixel {
        switch (y) {
        case 0: return A;                                                      // one colour
        case 1: return (x % 19) < 5 ? A : (x % 19) < 16 ? C : Bc;               // stretches off the eights
        case 2: return (x % 16) == 15 ? Bc : A;                                // one lane of every other eight
        case 3: return Pixel{(x / 8) % 2 ? -0.0f : 0.0f, 0.0404f, (x / 8) % 2 ? 0.04045f : 0.0404f, 1.0f};
        case 4: return (x / 8) % 2 ? Bc : A;                                   // back to the eight before last
        case 5: return (x / 8) % 3 == 0 ? Pixel{nan, 0.5f, inf, 1.0f} : Pixel{nan, 0.5f, -inf, 0.0f};
        case 6: return C;                                                      // flat, after other rows
        default: return x < 30 ? A : Pixel{0.5f, 0.25f, std::nextafter(0.75f, 1.0f), 1.0f};  // one ulp apart
        }
    };
    ImagePtr const bg = test::flat(box, Pixel{0, 0, 0, 0});
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Pixel const p = background(x, y);
            float* o = bg->row<float>(y) + 4 * x;
            o[0] = p.r, o[1] = p.g, o[2] = p.b, o[3] = p.a;
        }
    // Black of -0, so that a -0 background decoded as +0 shows in the sum's sign.
    ImagePtr const black = test::flat(box, Pixel{-0.0f, -0.0f, -0.0f, 0.0f});
    ImagePtr const varied = test::flat(box, Pixel{0, 0, 0, 0});
    std::uint32_t h = 7;
    for (int y = 0; y < frame.height; ++y)
        for (int i = 0; i < 4 * frame.width; ++i) {
            h = h * 1664525u + 1013904223u;
            varied->row<float>(y)[i] = float((h >> 8) & 0xffff) / 65536.0f;
        }
    auto cpu = test::cpuEngine();
    struct Case {
        char const* name;
        ImagePtr fg;
        Box region;
    };
    for (Case const& k : {Case{"black", black, box}, Case{"varied", varied, box}, Case{"varied, a region", varied, Box(3, 1, 58, 8)}})
        for (int mode : {4, 5})
            for (double amount : {100.0, 37.0}) {
                SCOPED_TRACE(testing::Message() << k.name << " mode " << mode << " amount " << amount);
                test::Result const r = blend(Value(std::int32_t(mode)), amount, k.fg, bg).eval(Request::tile(frame, k.region), *cpu);
                ASSERT_TRUE(r.ok && r.image);
                float const a = float(amount) / 100.0f;
                int wrong = 0;
                for (int y = k.region.y0; y < k.region.y1; ++y)
                    for (int x = k.region.x0; x < k.region.x1; ++x) {
                        float const* f = k.fg->row<float>(y) + 4 * x;
                        float const* b = bg->row<float>(y) + 4 * x;
                        float const* o = reinterpret_cast<float const*>(r.image->pixel(x, y));
                        for (int c = 0; c < 3; ++c) {
                            float const df = decodeF(f[c]), db = decodeF(b[c]);
                            float const v = farF(mode, f[c], b[c], encodeF(mode == 4 ? df + db : screenF(df, db)));
                            float const want = a == 1.0f ? v : a * v + (1.0f - a) * b[c];
                            if (!nearFormula(o[c], want) && wrong++ < 5)
                                ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << " of " << f[c] << " over "
                                              << b[c] << ": " << o[c] << ", want " << want;
                        }
                    }
                EXPECT_EQ(wrong, 0);
                // A region's pixels are the whole frame's, bit for bit, wherever its rows begin.
                if (k.region == box) continue;
                test::Result const whole = blend(Value(std::int32_t(mode)), amount, k.fg, bg).eval(Request::whole(frame), *cpu);
                ASSERT_TRUE(whole.ok && whole.image);
                for (int y = k.region.y0; y < k.region.y1; ++y)
                    EXPECT_EQ(std::memcmp(r.image->pixel(k.region.x0, y), whole.image->pixel(k.region.x0, y), 16 * std::size_t(k.region.width())), 0)
                        << "row " << y;
            }
}

// Two photographs (opencv-doc's), the foreground brightened past 1 as a flare's glow is: each linear
// mode within 1e-3 of the formula in float and within one code value of it in 8-bit.
TEST(Blend, LinearModesOnPhotographsStayWithinACodeValueOfTheFormula) {
    std::string const folder = "/usr/share/doc/opencv-doc/examples/data/";
    cv::Mat const front = cv::imread(folder + "baboon.jpg", cv::IMREAD_COLOR), back = cv::imread(folder + "leuvenA.jpg", cv::IMREAD_COLOR);
    ASSERT_FALSE(front.empty() || back.empty()) << "opencv-doc's baboon.jpg or leuvenA.jpg is missing";
    Size const frame{std::min(front.cols, back.cols), std::min(front.rows, back.rows)};
    Box const box(0, 0, frame.width, frame.height);
    auto picture = [&](cv::Mat const& bgr, float gain) {
        ImagePtr image = test::flat(box, Pixel{0, 0, 0, 1});
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                cv::Vec3b const p = bgr.at<cv::Vec3b>(y, x);
                float* o = image->row<float>(y) + 4 * x;
                for (int c = 0; c < 3; ++c) o[c] = gain * float(p[2 - c]) / 255.0f;
            }
        return image;
    };
    ImagePtr const fg = picture(front, 1.6f), bg = picture(back, 1.0f);
    auto cpu = test::cpuEngine();
    for (int mode : {4, 5}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        test::Result const r = blend(Value(std::int32_t(mode)), 100, fg, bg).eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        float worst = 0;
        int worstCode = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    float const f = fg->row<float>(y)[4 * x + c], b = bg->row<float>(y)[4 * x + c];
                    float const df = decodeF(f), db = decodeF(b);
                    float const want = encodeF(mode == 4 ? df + db : screenF(df, db));
                    float const got = r.image->row<float>(y)[4 * x + c];
                    auto code = [](float v) { return int(std::lround(255.0f * std::clamp(v, 0.0f, 1.0f))); };
                    worst = std::max(worst, std::fabs(got - want));
                    worstCode = std::max(worstCode, std::abs(code(got) - code(want)));
                }
        EXPECT_LE(worst, 1e-3f);
        EXPECT_LE(worstCode, 1);
    }
}

TEST(Blend, TheAlphaBitMergesTheAlphas) {
    auto cpu = test::cpuEngine();
    Box const box(0, 0, 3, 3);
    ImagePtr const fg = test::flat(box, Pixel{0.2f, 0.2f, 0.2f, 0.5f}), bg = test::flat(box, Pixel{0.1f, 0.1f, 0.1f, 0.5f});
    struct Case {
        Value mask;
        float alpha;
    };
    for (Case const& c : {Case{Value(std::int32_t(15)), 0.75f}, Case{Value(std::int32_t(14)), 0.5f},
                          Case{Value(std::int32_t(1)), 0.75f}, Case{Value(2.5), 0.5f}}) {
        test::Harness h = blend(Value(std::int32_t(1)), 100, fg, bg);
        h.param("channelMask", c.mask);
        test::Result const r = h.eval(Request::whole(Size{3, 3}), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_NEAR(pixelAt(*r.image, 1, 1).a, c.alpha, 1e-6) << c.mask.toString().str();
    }
}

TEST(Blend, ModesByNameAndOutsideTheListAreRead) {
    auto cpu = test::cpuEngine();
    Box const box(0, 0, 3, 3);
    ImagePtr const fg = test::flat(box, Pixel{0.8f, 0.8f, 0.8f, 1}), bg = test::flat(box, Pixel{0.2f, 0.2f, 0.2f, 1});
    struct Case {
        Value mode;
        float want;
    };
    // A name of no mode and numbers outside the six are Add.
    for (Case const& c : {Case{Value(String("Darken")), 0.2f}, Case{Value(String("Linear")), 1.0f},
                          Case{Value(std::int32_t(6)), 1.0f}, Case{Value(std::int32_t(-3)), 1.0f}}) {
        test::Result const r = blend(c.mode, 100, fg, bg).eval(Request::whole(Size{3, 3}), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_NEAR(pixelAt(*r.image, 0, 0).r, c.want, 1e-6) << c.mode.toString().str();
    }
}

TEST(Blend, RegionsAndPicturesHandedOn) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kFrame, 1, Box(5, 4, 20, 30)), bg = test::picture(kFrame, 2, Box(0, 0, 40, 25));
    test::Result r = blend(Value(std::int32_t(0)), 100, fg, bg).eval(Request::tile(kFrame, Box(2, 2, 30, 30)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, Box(5, 4, 20, 25));
    EXPECT_EQ(r.image->format, Image::kFormat_Float);

    // Apart: an output without pixels.
    r = blend(Value(std::int32_t(0)), 100, test::picture(kFrame, 1, Box(0, 0, 5, 5)), test::picture(kFrame, 2, Box(9, 9, 20, 20)))
            .eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.image);
    EXPECT_TRUE(r.image->dod.isEmpty());

    // An amount of 0 and missing pictures hand a picture on itself.
    EXPECT_EQ(blend(Value(std::int32_t(1)), 0, fg, bg).eval(Request::whole(kFrame), *cpu).image.get(), bg.get());
    EXPECT_EQ(blend(Value(std::int32_t(1)), 50, nullptr, bg).eval(Request::whole(kFrame), *cpu).image.get(), bg.get());
    EXPECT_EQ(blend(Value(std::int32_t(1)), 50, fg, nullptr).eval(Request::whole(kFrame), *cpu).image.get(), fg.get());
    EXPECT_FALSE(blend(Value(std::int32_t(1)), 50, nullptr, nullptr).eval(Request::whole(kFrame), *cpu).image);
}

TEST(Blend, AnEngineWithoutTheKernelRaisesAnOpenClError) {
    test::KernelLessEngine engine;
    EXPECT_THROW(blend(Value(std::int32_t(1)), 50, test::picture(kFrame, 1), test::picture(kFrame, 2))
                     .eval(Request::whole(kFrame), engine),
                 ocl::Exception);
}

int const conformance = test::addConformance(
    {"blend",
     {{"screen", {}},
      {"linearAddHalf", {{"mode", Value(std::int32_t(4))}, {"amount", Value(50.0)}, {"channelMask", Value(std::int32_t(15))}}},
      {"darken", {{"mode", Value(String("Darken"))}, {"amount", Value(80.0)}}}},
     {{"foreground"}, {"background"}},
     1e-5});

}  // namespace
}  // namespace fxx::blend_test
