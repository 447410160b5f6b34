// "turbDistort": every pixel against an independent reference (improved 3-D noise in double
// precision, the noise-plane mapping in closed form, a bilinear read) for the defaults, the angle,
// stretch, pixel aspect and time settings, and one-, two-, three- and four-channel inputs; amount 0
// returns the input itself; speed 0 freezes the pattern; the tables of the 3-D noise; a missing
// kernel; the conformance table (tiles; the engines are compared in the OpenCL test, each with its
// own sampling).
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "imaging/Noise.h"
#include "ops/generator/tests/TurbDistortReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::turbDistort_test {
namespace {

using test::ImagePtr;
using test::Request;
namespace ref = test::turb;

// The sides differ, so a swap of x and y shows up in the comparisons.
Size const kFrame{44, 33};

// The sample points cover fractions, negative coordinates, where the cell must come from rounding
// down and not toward zero, and x = 255.5, which lies in the last cell before the tables wrap. The
// tolerance allows for single precision against the double reference.
TEST(TurbDistort, NoiseIsTheImprovedNoiseOfTheTables) {
    for (float x : {0.25f, 3.5f, -17.75f, 255.5f})
        for (float y : {0.5f, -8.125f, 129.9f})
            for (float z : {0.0f, 0.3f, 7.75f, -2.5f})
                EXPECT_NEAR(Noise::gradientNoise3D(x, y, z), ref::noise3(x, y, z), 2e-6) << x << "," << y << "," << z;
    // At integer coordinates the offset to the one corner that carries weight is zero, so its
    // gradient contributes exactly 0 and the test can ask for equality.
    EXPECT_EQ(Noise::gradientNoise3D(3, 4, 5), 0.0f);  // lattice points
    // Each coordinate moves by one whole period: 1.25 + 256, 2.75 - 256 and 0.375 + 256. Floats
    // hold all of these exactly, so the fractions match bit for bit and no tolerance is needed.
    EXPECT_EQ(Noise::gradientNoise3D(1.25f, 2.75f, 0.375f), Noise::gradientNoise3D(257.25f, 2.75f - 256, 256.375f));  // period 256
}

// Compares the stored channels of out with the reference over box, which must lie inside out
// because the pixels are read through a raw pointer. A failed ASSERT leaves only this helper: the
// calling test goes on with its next case.
void expectDisplaced(Image const& out, Image const& src, ref::Setting const& s, Box const& box, double tolerance = 5e-5) {
    int const channels = Image::channelCount(out.channelMask);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            double qx, qy, want[4];
            // The 0 is the CPU's sampling offset; the OpenCL test passes 0.5 here.
            ref::displaced(s, x, y, 0, qx, qy);
            ref::bilinear(src, qx, qy, want);
            float const* got = reinterpret_cast<float const*>(out.pixel(x, y));
            for (int k = 0; k < std::min(channels, 4); ++k) ASSERT_NEAR(got[k], want[k], tolerance) << x << "," << y << " channel " << k;
        }
}

TEST(TurbDistort, DisplacesByTheTurbulence) {
    // s drives the reference and params the operator, so both must state the same values. Whatever
    // a case leaves out relies on the defaults of the two sides being equal. Frame and aspect have
    // no entry in params, as they travel in the request.
    struct Case {
        char const* name;
        ref::Setting s;
        std::vector<std::pair<char const*, Value>> params;
    };
    Case const cases[] = {
        {"defaults at frame 3", {.frame = 3}, {}},
        {"angle 90, stretch 4", {.scale = 20, .stretch = 4, .angle = 90, .frame = 1}, {{"scale", Value(20.0f)}, {"stretch", Value(4.0f)}, {"angle", Value(90.0f)}}},
        {"angle -30, strong", {.scale = 9, .angle = -30, .amount = 900, .speed = 35, .time = 240, .frame = 7.5},
         {{"scale", Value(9.0f)}, {"angle", Value(-30.0f)}, {"amount", Value(900.0f)}, {"speed", Value(35.0f)}, {"time", Value(240.0f)}}},
        {"pixel aspect 2", {.scale = 12, .amount = 300, .aspect = 2, .frame = 2}, {{"scale", Value(12.0f)}, {"amount", Value(300.0f)}}},
    };
    auto const cpu = test::cpuEngine();
    ImagePtr const src = test::picture(kFrame, 5);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        test::Harness h("turbDistort");
        h.input("input", src);
        for (auto const& [id, v] : c.params) h.param(id, v);
        Request r = Request::whole(kFrame);
        r.time = c.s.frame;
        r.pixelAspect = float(c.s.aspect);
        test::Result const out = h.eval(r, *cpu);
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.image->dod, src->dod);
        expectDisplaced(*out.image, *src, c.s, out.image->dod);
    }
}

// Angle 90 maps pixel (x, y) to u = -sx y, v = sy x: the noise of a column-only picture then
// varies along x at the stretched rate. Checked at the offsets the closed form gives.
TEST(TurbDistort, AngleNinetyTurnsTheNoisePlane) {
    // The constants below build in the operator's default scale and amount, which this test leaves
    // unset; changing either default breaks it. With stretch 3 the second rate is 1 / (32 * 3).
    ImagePtr const src = test::picture(kFrame, 8);
    test::Harness h("turbDistort");
    h.input("input", src).param("angle", Value(90.0f)).param("stretch", Value(3.0f)).param("speed", Value(0.0f));
    auto const cpu = test::cpuEngine();
    test::Result const out = h.eval(Request::whole(kFrame), *cpu);
    double const sx = 1.0 / 32, sy = 1.0 / 96;
    for (int y = 0; y < kFrame.height; y += 4)
        for (int x = 0; x < kFrame.width; x += 3) {
            // For example, pixel (12, 32) gives u = -32 / 32 = -1 and v = 12 / 96 = 0.125.
            double const u = -sx * y, v = sy * x;
            // The second noise takes the first one's value as its x coordinate, so the order
            // matters. The third coordinate is 0 here, with speed 0 and time left at its default.
            double const g1 = ref::noise3(u + 0.5, v, 0), g2 = ref::noise3(g1, v + 0.5, 0);
            double want[4];
            // Noise 0 does not mean no shift: (0 / 2 - 0.5) * 5 moves the read by -2.5 pixels, and
            // noise 1 leaves it in place.
            ref::bilinear(*src, x + (g1 / 2 - 0.5) * 5, y + (g2 / 2 - 0.5) * 5, want);
            EXPECT_NEAR(test::pixelAt(*out.image, x, y).r, want[0], 5e-5) << x << "," << y;
        }
}

TEST(TurbDistort, ReadsEveryLayoutByItsChannelCount) {
    Image::ChannelMask const masks[] = {Image::kChannelMask_A, Image::kChannelMask_Dual, Image::kChannelMask_RGB,
                                        Image::kChannelMask_RGBA};
    auto const cpu = test::cpuEngine();
    for (Image::ChannelMask mask : masks) {
        SCOPED_TRACE(testing::Message() << "mask " << unsigned(mask));
        // The picture covers only part of the frame and starts at (2, 1), so a read that mistakes
        // the frame's origin for the image's own is caught, and displaced reads near the edges can
        // fall outside it.
        ImagePtr const src = test::picture(kFrame, 3, Box(2, 1, 40, 30), mask);
        test::Harness h("turbDistort");
        h.input("input", src).param("amount", Value(700.0f));
        Request r = Request::whole(kFrame);
        r.time = 4;
        test::Result const out = h.eval(r, *cpu);
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(out.image->channelMask, std::uint32_t(mask));
        expectDisplaced(*out.image, *src, {.amount = 700, .frame = 4}, out.image->dod);
    }
}

TEST(TurbDistort, AmountZeroReturnsTheInputItself) {
    ImagePtr const src = test::picture(kFrame, 1);
    test::Harness h("turbDistort");
    h.input("input", src).param("amount", Value(0.0f));
    auto const cpu = test::cpuEngine();
    test::Result const out = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(out.ok);
    // Compares pointers, not pixels: the result shares the input's image instead of holding a
    // copy.
    EXPECT_EQ(out.image.get(), src.get());
}

TEST(TurbDistort, SpeedZeroFreezesThePattern) {
    ImagePtr const src = test::picture(kFrame, 2);
    test::Harness h("turbDistort");
    // A time other than 0 makes sure that the frozen pattern still honours this parameter.
    h.input("input", src).param("speed", Value(0.0f)).param("time", Value(130.0f));
    auto const cpu = test::cpuEngine();
    Request a = Request::whole(kFrame), b = a;
    a.time = 0;
    b.time = 57;
    ImagePtr const first = h.eval(a, *cpu).image, later = h.eval(b, *cpu).image;
    EXPECT_EQ(test::maxDifference(*first, *later, src->dod), 0.0);
    // Two equal frames would also come from an operator that ignores its noise, so the later one
    // is checked against the reference too.
    expectDisplaced(*later, *src, {.speed = 0, .time = 130, .frame = 57}, src->dod);
}

TEST(TurbDistort, NoInputGivesNoOutput) {
    test::Harness h("turbDistort");
    auto const cpu = test::cpuEngine();
    EXPECT_FALSE(h.eval(Request::whole(kFrame), *cpu).ok);
}

// Unlike a missing input, which yields a result that is not ok, a missing kernel must throw. The
// input is connected so that the evaluation has something to process.
TEST(TurbDistort, AMissingKernelIsAnOpenCLError) {
    test::KernelLessEngine engine;
    test::Harness h("turbDistort");
    h.input("input", test::picture(kFrame, 4));
    EXPECT_THROW(h.eval(Request::whole(kFrame), engine), ocl::Exception);
}

// The lambda runs during static initialisation, so the cases are registered before main starts;
// the int exists only to trigger the call. Settings on c must come before addConformance.
int const conformance = [] {
    test::Conformance c{"turbDistort",
                        {{"defaults", {}},
                         {"turned", {{"angle", Value(35.0f)}, {"stretch", Value(2.0f)}, {"amount", Value(1000.0f)}, {"scale", Value(8.0f)}}}}};
    c.opencl = false;  // the kernel samples half a pixel apart by design: turbDistort_ocl_test
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::turbDistort_test
