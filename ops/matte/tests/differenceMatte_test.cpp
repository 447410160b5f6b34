// "differenceMatte": the matte of the squared distance against the definition, the documented
// values, the missing plate and the missing foreground, and the region where both inputs exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::differenceMatte_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// The tests feed a foreground and a background picture to the operator on the CPU engine and check
// that the output keeps the foreground's colour, with alpha = clamp(gain * d2 + offset, 0, 1),
// where d2 is the squared RGB distance. Generated pictures check the formula over a region, solid
// colours from solid() check exact values, and the last test leaves out one input at a time.
Size const kFrame{64, 40};

// The image must be float, with (x, y) inside its data box and c below its channel count.
float at(Image const& image, int x, int y, int c) { return reinterpret_cast<float const*>(image.pixel(x, y))[c]; }

ImagePtr solid(Box const& dod, Pixel const& p) {
    ImagePtr image(new Image(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                               Image::ALPHA_STRAIGHT, dod}));
    // Writing a whole Pixel relies on the RGBA float layout having the same four floats in the
    // same order.
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) *reinterpret_cast<Pixel*>(image->pixel(x, y)) = p;
    return image;
}

TEST(DifferenceMatte, MatchesTheDefinition) {
    auto const cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kFrame, 4, Box(2, 3, 50, 36));
    // Starts left of the frame and ends before the foreground does, so each picture bounds the
    // overlap on some side.
    ImagePtr const bg = test::picture(kFrame, 9, Box(-4, 0, 40, 40));
    // The second pair reaches both clamps: d2 below about 0.057 gives 0 and above about 0.343
    // gives 1.
    for (auto [gain, offset] : {std::pair{1.0, 0.0}, std::pair{3.5, -0.2}, std::pair{0.5, 0.3}}) {
        Harness h("differenceMatte");
        h.param("gain", Value(gain)).param("offset", Value(offset)).input("foreground", fg).input("background", bg);
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(r.image->dod, Box(2, 3, 40, 36));  // where both exist
        EXPECT_EQ(r.image->alphaType, fg->alphaType);
        for (int y = 3; y < 36; ++y)
            for (int x = 2; x < 40; ++x) {
                double d2 = 0;
                // Alpha is left out of the distance.
                for (int c = 0; c < 3; ++c) d2 += std::pow(double(at(*bg, x, y, c)) - at(*fg, x, y, c), 2);
                for (int c = 0; c < 3; ++c) ASSERT_EQ(at(*r.image, x, y, c), at(*fg, x, y, c));
                ASSERT_NEAR(at(*r.image, x, y, 3), std::clamp(gain * d2 + offset, 0.0, 1.0), 1e-6) << x << "," << y;
            }
    }
}

TEST(DifferenceMatte, DocumentedValues) {
    auto const cpu = test::cpuEngine();
    Box const box(0, 0, 4, 2);
    auto matteOf = [&](Pixel const& f, Pixel const& b, double offset) {
        Harness h("differenceMatte");
        h.param("offset", Value(offset)).input("foreground", solid(box, f)).input("background", solid(box, b));
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        // ASSERT_TRUE would need a function returning void, and this lambda returns the matte
        // value.
        EXPECT_TRUE(r.ok && r.image);
        return at(*r.image, 1, 1, 3);
    };
    Pixel const grey{0.5f, 0.5f, 0.5f, 0.3f};
    EXPECT_EQ(matteOf(grey, grey, 0.0), 0.0f);
    EXPECT_EQ(matteOf(grey, grey, 0.5), 0.5f);
    // Gain is never set here, so a distance of 1 giving exactly 1 also pins the default gain to 1.
    EXPECT_EQ(matteOf(Pixel{1, 0, 0, 1}, Pixel{0, 0, 0, 1}, 0.0), 1.0f);
    EXPECT_EQ(matteOf(Pixel{0.5f, 0, 0, 1}, Pixel{0, 0, 0, 1}, 0.0), 0.25f);
    EXPECT_EQ(matteOf(Pixel{0.3f, 0, 0, 1}, Pixel{0, 0, 0, 0}, -0.1), 0.0f);   // 0.09 is below the offset
    // 0.4 squared is 0.16, less 0.1 leaves 0.06; 0.4 has no exact float, hence the tolerance.
    EXPECT_NEAR(matteOf(Pixel{0.4f, 0, 0, 1}, Pixel{0, 0, 0, 0}, -0.1), 0.06, 1e-6);
}

TEST(DifferenceMatte, MissingInputs) {
    auto const cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kFrame, 4);
    Harness plateless("differenceMatte");
    plateless.input("foreground", fg);
    test::Result const a = plateless.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(a.ok);
    // Compares pixel values, so a copy of the foreground would pass as well.
    EXPECT_EQ(test::maxDifference(*a.image, *fg, fg->dod), 0.0);  // the foreground unchanged

    Harness nothing("differenceMatte");
    nothing.input("background", fg);
    test::Result const b = nothing.eval(Request::whole(kFrame), *cpu);
    EXPECT_FALSE(b.image);  // no foreground: no output
}

// A lambda called at once, so that inputs and tolerance can be set by name before the
// registration.
int const conformance = [] {
    test::Conformance c{"differenceMatte",
                        {{"defaults", {}}, {"gainOffset", {{"gain", Value(4.0)}, {"offset", Value(-0.05)}}}}};
    c.inputs = {{"foreground"}, {"background"}};
    c.tolerance = 1e-6;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::differenceMatte_test
