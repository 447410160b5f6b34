// "colorCorrect", its master stage: the documented values of the curve, contrast, saturation,
// gains and flash, a whole picture against the stage written out in double precision,
// the pass-through when neutral, the straightening, and the lists other operators forward.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "ops/colour/colorCorrect.h"
#include "ops/colour/tests/ColorReference.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::colorCorrect_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{160, 90};

ImagePtr row(std::vector<Pixel> const& pixels, Image::AlphaType alpha = Image::ALPHA_STRAIGHT) {
    ImagePtr image(new Image(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA, alpha,
                                               Box(0, 0, int(pixels.size()), 1)}));
    for (std::size_t i = 0; i < pixels.size(); ++i) *reinterpret_cast<Pixel*>(image->pixel(int(i), 0)) = pixels[i];
    return image;
}

Pixel at(Image const& image, int x) { return *reinterpret_cast<Pixel const*>(image.pixel(x, 0)); }

test::Result correct(std::map<std::string, Value> const& values, ImagePtr const& input) {
    Harness h("colorCorrect");
    for (auto const& [id, v] : values) h.param(id.c_str(), v);
    h.input("input", input);
    auto const cpu = test::cpuEngine();
    return h.eval(Request::whole(kFrame), *cpu);
}

TEST(ColorCorrect, DocumentedValues) {
    ImagePtr const greys = row({Pixel{0.25f, 0.5f, 0.75f, 1}, Pixel{2, 1.5f, 1.2f, 0.5f}});
    Pixel const lifted = at(*correct({{"gamma", Value(50.0)}}, greys).image, 0);
    EXPECT_NEAR(lifted.r, 0.4821, 1e-4);
    EXPECT_NEAR(lifted.g, 0.7361, 1e-4);
    EXPECT_NEAR(lifted.b, 0.8958, 1e-4);
    Pixel const lowered = at(*correct({{"gamma", Value(-50.0)}}, greys).image, 0);
    EXPECT_NEAR(lowered.r, 0.1042, 1e-4);
    EXPECT_NEAR(lowered.g, 0.2639, 1e-4);
    EXPECT_NEAR(lowered.b, 0.5179, 1e-4);
    Pixel const bright = at(*correct({{"gamma", Value(50.0)}}, greys).image, 1);  // luminance above 1: a power
    EXPECT_NEAR(bright.r, std::pow(2.0, 1 / 2.875), 1e-6);
    EXPECT_EQ(bright.a, 0.5f);

    ImagePtr const steps = row({Pixel{0, 0.5f, 1, 1}});
    Pixel const c = at(*correct({{"contrast", Value(50.0)}}, steps).image, 0);
    EXPECT_NEAR(c.r, -0.25, 1e-6);
    EXPECT_NEAR(c.g, 0.5, 1e-6);
    EXPECT_NEAR(c.b, 1.25, 1e-6);

    ImagePtr const colour = row({Pixel{0.9f, 0.3f, 0.1f, 0.6f}});
    Pixel const grey = at(*correct({{"saturation", Value(-100.0)}}, colour).image, 0);
    double const luma = 0.299 * 0.9 + 0.587 * 0.3 + 0.114 * 0.1;
    EXPECT_NEAR(grey.r, luma, 1e-6);
    EXPECT_NEAR(grey.g, luma, 1e-6);
    EXPECT_NEAR(grey.b, luma, 1e-6);
    EXPECT_EQ(at(*correct({{"brightness", Value(-100.0)}}, colour).image, 0), (Pixel{0, 0, 0, 0.6f}));
    EXPECT_EQ(at(*correct({{"temperature", Value(100.0)}}, colour).image, 0).r, 0.0f);
    EXPECT_EQ(at(*correct({{"tintAmount", Value(100.0)}}, colour).image, 0), (Pixel{1, 1, 1, 0.6f}));  // white flash
}

TEST(ColorCorrect, MasterStageFollowsItsDefinition) {
    Box const box(0, 0, 40, 24);
    ImagePtr const input = test::chart(box, 4, 7, -0.2f, 1.4f);
    for (std::map<std::string, double> const& v :
         {std::map<std::string, double>{{"gamma", 35}, {"saturation", 40}, {"contrast", -30}},
          std::map<std::string, double>{{"temperature", 60}, {"cyanMagenta", -40}, {"red", 20}, {"blue", -10}, {"brightness", 15}},
          std::map<std::string, double>{{"gamma", -70}, {"tintAmount", 25}, {"green", 50}, {"saturation", -60}, {"contrast", 45}},
          std::map<std::string, double>{{"hue", 75}, {"saturation", 20}}}) {
        std::map<std::string, Value> values;
        for (auto const& [id, x] : v) values[id] = Value(x);
        test::Result const r = correct(values, input);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(r.image->alphaType, Image::ALPHA_STRAIGHT);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                Pixel const want = test::masterReference(*reinterpret_cast<Pixel const*>(input->pixel(x, y)), v);
                Pixel const got = *reinterpret_cast<Pixel const*>(r.image->pixel(x, y));
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR((&got.r)[c], (&want.r)[c], 5e-6 * std::max(1.0f, std::fabs((&want.r)[c]))) << x << "," << y;
            }
    }
}

TEST(ColorCorrect, NeutralLeavesTheInputAndPremultipliedIsStraightened) {
    ImagePtr const input = test::chart(Box(0, 0, 30, 20), 4, 4, 0.0f, 1.0f, Image::ALPHA_PREMULT);
    test::Result const same = correct({{"hue", Value(0.0)}, {"tintColor", Value(Pixel{1, 0, 0, 1})}}, input);
    EXPECT_TRUE(same.ok);
    EXPECT_EQ(same.image.get(), input.get());
    test::Result const lifted = correct({{"gamma", Value(20.0)}}, input);
    ASSERT_TRUE(lifted.image);
    EXPECT_EQ(lifted.image->alphaType, Image::ALPHA_STRAIGHT);
    Pixel const p = *reinterpret_cast<Pixel const*>(input->pixel(3, 4));
    Pixel const want = test::masterReference(Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a}, {{"gamma", 20}});
    EXPECT_NEAR(reinterpret_cast<float const*>(lifted.image->pixel(3, 4))[1], want.g, 1e-5);
    EXPECT_FALSE(correct({{"gamma", Value(20.0)}}, ImagePtr()).ok);
}

TEST(ColorCorrect, ForwardedLists) {
    StringList const& base = colorcorrect::baseParams();
    StringList const& master = colorcorrect::masterParams();
    ASSERT_EQ(base.size(), 10u);
    ASSERT_EQ(master.size(), 12u);
    EXPECT_TRUE(std::equal(base.begin(), base.end(), master.begin()));
    EXPECT_EQ(master[10], String("tintAmount"));
    // Every listed identifier is one the corrector reads: setting it changes the picture.
    ImagePtr const input = test::chart(Box(0, 0, 8, 4), 4, 2, 0.1f, 0.9f);
    for (String const& id : master) {
        SCOPED_TRACE(id.str());
        Value const v = id == String("tintColor") ? Value(Pixel{0, 1, 0, 1}) : Value(30.0);
        std::map<std::string, Value> values{{id.str(), v}};
        if (id == String("tintColor")) values["tintAmount"] = Value(50.0);
        test::Result const r = correct(values, input);
        ASSERT_TRUE(r.image);
        EXPECT_GT(test::maxDifference(*r.image, *input, input->dod), 1e-3);
    }
}

int const conformance = test::addConformance(
    {"colorCorrect",
     {{"grade", {{"gamma", Value(30.0)}, {"saturation", Value(50.0)}, {"hue", Value(40.0)}, {"contrast", Value(20.0)}}},
      {"warmFlash", {{"temperature", Value(-50.0)}, {"tintAmount", Value(30.0)}, {"tintColor", Value(Pixel{1, 0.5f, 0.2f, 0.8f})}}}}});

}  // namespace
}  // namespace fxx::colorCorrect_test
