// "reflector": the lit band against the formula in double precision (defaults and other bands,
// straight and premultiplied input, 8-bit input), range 0, the bypass, the "matte" output against
// the weight; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::reflector_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{40, 32};

Pixel at(Image const& image, int x, int y) { return *reinterpret_cast<Pixel const*>(image.pixel(x, y)); }

// The band's weight in double precision.
double weight(double position, double range, double lum) {
    double const p = position / 100, h = 0.6666 * range / 50;
    lum = std::clamp(lum, 0.0, 1.0);
    auto S = [](double e0, double e1, double v) {
        double const t = e1 == e0 ? (v > e0 ? 1.0 : 0.0) : std::clamp((v - e0) / (e1 - e0), 0.0, 1.0);
        return t * t * (3 - 2 * t);
    };
    return lum < p ? S(p - h, p, lum) : 1 - S(p, p + h, lum);
}

double lum(Pixel const& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// A grey ramp from black to a little over white: every luminance of the band.
ImagePtr ramp(Image::AlphaType alpha = Image::ALPHA_OPAQUE) {
    ImagePtr const image = test::picture(kFrame, 1);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const v = float(y * kFrame.width + x) / float(kFrame.width * kFrame.height - 1) * 1.1f;
            float const a = alpha == Image::ALPHA_OPAQUE ? 1.0f : 0.25f + 0.75f * float(x) / float(kFrame.width);
            float const tint = 0.1f * float(x % 3);
            Pixel p{v, std::max(0.0f, v - tint), v * 0.8f, a};
            if (alpha == Image::ALPHA_PREMULT) p = Pixel{p.r * a, p.g * a, p.b * a, a};
            *reinterpret_cast<Pixel*>(image->pixel(x, y)) = p;
        }
    image->alphaType = alpha;
    return image;
}

struct Band {
    char const* name;
    double brightness, position, range;
    Pixel color;
};

TEST(Reflector, LightsTheBandByItsWeight) {
    auto const cpu = test::cpuEngine();
    for (Image::AlphaType alpha : {Image::ALPHA_OPAQUE, Image::ALPHA_PREMULT})
        for (Band const& b : {Band{"defaults", 50, 0, 80, Pixel{1, 1, 1, 1}}, Band{"mid", 120, 50, 30, Pixel{1, 0.6f, 0.2f, 1}},
                              Band{"top", 300, 100, 10, Pixel{0.3f, 0.5f, 1, 1}}, Band{"rangeZero", 80, 40, 0, Pixel{1, 1, 1, 1}}}) {
            ImagePtr const input = ramp(alpha);
            Harness op("reflector");
            op.input("input", input).param("brightness", Value(b.brightness)).param("color", Value(b.color));
            op.param("position", Value(b.position)).param("range", Value(b.range));
            test::Result const r = op.eval(Request::whole(kFrame), *cpu);
            ASSERT_TRUE(r.ok && r.image) << b.name;
            EXPECT_EQ(r.image->alphaType, alpha == Image::ALPHA_PREMULT ? Image::ALPHA_STRAIGHT : alpha) << b.name;
            double const k = b.brightness / 100;
            for (int y = 0; y < kFrame.height; ++y)
                for (int x = 0; x < kFrame.width; ++x) {
                    Pixel c = at(*input, x, y);
                    if (alpha == Image::ALPHA_PREMULT) c = Pixel{c.r / c.a, c.g / c.a, c.b / c.a, c.a};
                    double const w = weight(b.position, b.range, lum(c));
                    Pixel const o = at(*r.image, x, y);
                    ASSERT_NEAR(o.r, c.r * (1 + w * k * b.color.r), 2e-5) << b.name << " " << x << "," << y;
                    ASSERT_NEAR(o.g, c.g * (1 + w * k * b.color.g), 2e-5) << b.name;
                    ASSERT_NEAR(o.b, c.b * (1 + w * k * b.color.b), 2e-5) << b.name;
                    ASSERT_FLOAT_EQ(o.a, c.a) << b.name;
                }
        }
}

// The defaults: grey 0.5 times about 1.2734, white about 1.0056, black kept; range 0 at the
// position itself weighs 1, not 0 / 0.
TEST(Reflector, DefaultsAndRangeZero) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(Size{3, 1}, 1);
    *reinterpret_cast<Pixel*>(input->pixel(0, 0)) = Pixel{0.5f, 0.5f, 0.5f, 1};
    *reinterpret_cast<Pixel*>(input->pixel(1, 0)) = Pixel{1, 1, 1, 1};
    *reinterpret_cast<Pixel*>(input->pixel(2, 0)) = Pixel{0, 0, 0, 1};
    input->alphaType = Image::ALPHA_OPAQUE;
    Harness op("reflector");
    test::Result const r = op.input("input", input).eval(Request::whole(Size{3, 1}), *cpu);
    ASSERT_TRUE(r.image);
    EXPECT_NEAR(at(*r.image, 0, 0).r / 0.5, 1.2734, 1e-4);
    EXPECT_NEAR(at(*r.image, 1, 0).g, 1.0056, 1e-4);
    EXPECT_EQ(at(*r.image, 2, 0).b, 0.0f);
    op.param("position", Value(50.0)).param("range", Value(0.0)).param("brightness", Value(100.0));
    test::Result const z = op.eval(Request::whole(Size{3, 1}), *cpu);
    ASSERT_TRUE(z.image);
    EXPECT_FLOAT_EQ(at(*z.image, 0, 0).r, 1.0f);  // luminance 0.5 at position 0.5: weight 1
    EXPECT_FLOAT_EQ(at(*z.image, 1, 0).r, 1.0f);  // elsewhere weight 0
}

// An 8-bit picture is made ready (read as bytes, not as floats) before the pass.
TEST(Reflector, ReadsEightBitPictures) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = ramp();
    ImagePtr const bytes = cpu->convert(input, Image::kFormat_UInt8, Image::kChannelMask_RGBA);
    ASSERT_EQ(bytes->format, Image::kFormat_UInt8);
    ImagePtr const back = cpu->convert(bytes, Image::kFormat_Float, Image::kChannelMask_RGBA);
    Harness a("reflector"), b("reflector");
    test::Result const fromBytes = a.input("input", bytes).eval(Request::whole(kFrame), *cpu);
    test::Result const fromFloats = b.input("input", back).eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(fromBytes.image && fromFloats.image);
    EXPECT_LE(test::maxDifference(*fromBytes.image, *fromFloats.image, input->dod), 1e-6);
}

// Brightness 0 hands on the input object; the matte is computed whatever the brightness, and on
// opaque pixels equals the weight.
TEST(Reflector, BypassAndMatte) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = ramp();
    Harness op("reflector");
    op.input("input", input).param("brightness", Value(0.0)).param("position", Value(35.0)).param("range", Value(25.0));
    test::Result const same = op.eval(Request::whole(kFrame), *cpu);
    EXPECT_EQ(same.image.get(), input.get());
    // The bypass is the output's alone: the matte is the band's weight whatever the brightness, so
    // the service must not be told the input stands for it.
    EXPECT_TRUE(op.handsInputOn(Request::whole(kFrame)));
    EXPECT_FALSE(op.handsInputOn(Request::whole(kFrame), "matte"));
    EXPECT_FALSE(Harness("reflector").input("input", input).handsInputOn(Request::whole(kFrame)));
    test::Result const m = op.eval(Request::whole(kFrame), *cpu, "matte");
    ASSERT_TRUE(m.ok && m.image);
    EXPECT_EQ(m.image->channelMask, Image::kChannelMask_A);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x)
            ASSERT_NEAR(*reinterpret_cast<float const*>(m.image->pixel(x, y)), weight(35, 25, lum(at(*input, x, y))), 2e-5)
                << x << "," << y;
    Harness none("reflector");
    EXPECT_FALSE(none.eval(Request::whole(kFrame), *cpu).ok);
    EXPECT_FALSE(none.eval(Request::whole(kFrame), *cpu, "matte").ok);
}

int const conformance = test::addConformance(
    {"reflector",
     {{"defaults", {}},
      {"band", {{"brightness", Value(220.0)}, {"position", Value(55.0)}, {"range", Value(35.0)}, {"color", Value(Pixel{1, 0.5f, 0.2f, 1})}}},
      {"rangeZero", {{"range", Value(0.0)}, {"position", Value(30.0)}}}},
     {{"input"}},
     1e-5});

}  // namespace
}  // namespace fxx::reflector_test
