// "motionBlur": the shutter times of getContext / getFrameNum against worked values, the
// sum and mean of renderings (n accumulated renderings give their mean, partly overlapping boxes
// included), the input handed on without a previous sum; the conformance table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "framework/OpAdapter.h"
#include "ops/filter/motionBlur.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::motionBlur_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

// The tests below also write this size out as 200 and 150 in their boxes and loops, so a change
// here has to be made there too.
Size const kFrame{200, 150};

// The shutter as a parent reads it: through an execution context on the child's adapter.
op_motionBlur::Context shutter(std::vector<std::pair<char const*, Value>> const& values) {
    // The adapter is declared before the execution context built on it and so is destroyed after
    // it. The shutter is returned by value and outlives both.
    OpAdapter adapter;
    // An ASSERT cannot be used here: it returns without a value, and this function returns a
    // Context.
    EXPECT_TRUE(adapter.init(ID("motionBlur"), nullptr));
    OpAdapter::ExecContext ec(adapter);
    for (auto const& [id, v] : values) ec.setParam(ID(id), v);
    return op_motionBlur::getContext(ec);
}

// The worked times follow frame + phase / 360 + i * (angle / 360) / (samples - 1), so the first
// and last samples lie on the two ends of the shutter interval. For angle 360, phase -180 and
// three samples at frame 4 that is a start of 3.5 and a step of 0.5.
TEST(MotionBlur, ShutterTimes) {
    struct Case {
        char const* name;
        double angle, phase;
        std::int32_t samples;
        double frame;
        std::vector<double> times;
    };
    std::vector<double> sixteen;
    // Phase 90 starts a quarter frame late, at 10.25. Angle 180 is half a frame, spread over 15
    // gaps: 0.5 / 15 = 1 / 30.
    for (int i = 0; i < 16; ++i) sixteen.push_back(10.25 + i / 30.0);
    for (Case const& c : {Case{"two", 180, 0, 2, 10, {10, 10.5}}, Case{"sixteen, phase 90", 180, 90, 16, 10, sixteen},
                          Case{"three around the frame", 360, -180, 3, 4, {3.5, 4, 4.5}},
                          Case{"one sample", 180, 90, 1, 7, {7}}}) {
        SCOPED_TRACE(c.name);
        op_motionBlur::Context const s = shutter({{"enable", Value(true)},
                                                  {"shutterAngle", Value(c.angle)},
                                                  {"shutterPhase", Value(c.phase)},
                                                  {"samples", Value(c.samples)}});
        ASSERT_EQ(s.samples, c.samples);
        for (std::size_t i = 0; i < c.times.size(); ++i) EXPECT_NEAR(s.getFrameNum(c.frame, int(i)), c.times[i], 1e-12) << i;
    }
    // Zero samples must not lead to a division either: even index 3 gives back the frame.
    op_motionBlur::Context const zero = shutter({{"enable", Value(true)}, {"samples", Value(std::int32_t(0))}});
    EXPECT_EQ(zero.getFrameNum(5, 3), 5);

    // Without "enable" the given angle and sample count are replaced by 0 and 1, so a parent that
    // loops over samples renders just once.
    op_motionBlur::Context const off = shutter({{"shutterAngle", Value(90.0)}, {"samples", Value(std::int32_t(8))}});
    EXPECT_FALSE(off.enable);
    EXPECT_EQ(off.samples, 1);
    EXPECT_EQ(off.shutterAngle, 0);
    EXPECT_EQ(off.shutterPhase, 0);
    EXPECT_FALSE(off.accumulated);
}

// Runs one pass of the accumulation on a new harness, so the only thing carried from pass to pass
// is the picture handed in as previous. The id "accum" asks for the plain sum, "output" for the
// sum divided by samples.
test::Result step(char const* output, ImagePtr const& input, ImagePtr const& previous, std::int32_t samples, Box roi,
                  Engine& engine) {
    test::Harness h("motionBlur");
    h.param("samples", Value(samples)).input("input", input).input("previous", previous);
    return h.eval(Request::tile(kFrame, roi), engine, output);
}

// A parent's loop: the first rendering passes, the next ones add, the last adds and divides.
TEST(MotionBlur, AccumulatedRenderingsGiveTheirMean) {
    auto cpu = test::cpuEngine();
    int const n = 5;
    std::vector<ImagePtr> renders;
    // Each box starts and ends further right than the one before, so the renderings overlap only
    // in part. Column 160, for example, lies in the last two of the five, whose right edges are
    // 165 and 170.
    for (int i = 0; i < n; ++i) renders.push_back(test::picture(kFrame, 11 + i, Box(3 * i, 2 * i, 150 + 5 * i, 120)));
    Box const roi(0, 0, 200, 150);
    ImagePtr sum;
    for (int i = 0; i < n; ++i) {
        // Passes 0 to 3 ask for the sum and only pass 4 divides; dividing earlier would scale the
        // first renderings down more than once.
        test::Result const r = step(i == n - 1 ? "output" : "accum", renders[std::size_t(i)], sum, n, roi, *cpu);
        ASSERT_TRUE(r.ok && r.image);
        if (i == 0) {
            EXPECT_EQ(r.image.get(), renders[0].get());
        }
        // After the first pass this is renders[0] itself. The second pass must not add into it,
        // because the expected values below are read from the renderings again.
        sum = r.image;
    }
    // The output covers the last rendering; each pixel is the sum of the renderings that cover it / n.
    ASSERT_EQ(sum->dod, renders.back()->dod);
    double worst = 0;
    for (int y = sum->dod.y0; y < sum->dod.y1; ++y)
        for (int x = sum->dod.x0; x < sum->dod.x1; ++x)
            for (int c = 0; c < 4; ++c) {
                double want = 0;
                for (ImagePtr const& r : renders) {
                    // Renderings that do not cover the pixel are read too, so the expected sum
                    // relies on pixelAt giving zero outside a picture's box.
                    Pixel const p = pixelAt(*r, x, y);
                    // Reads the four channels as an array starting at r, which needs them to be
                    // adjacent floats in Pixel.
                    want += (&p.r)[c];
                }
                Pixel const got = pixelAt(*sum, x, y);
                worst = std::max(worst, std::fabs((&got.r)[c] - want / n));
            }
    EXPECT_LT(worst, 1e-6);
}

// The running sum an engine made takes the next sum in place (one accumulator for every sample);
// a picture the caller made, or one of another box, is only read.
TEST(MotionBlur, SumsInPlaceOnlyInAnEnginesPictureOfTheOutputsBox) {
    auto cpu = test::cpuEngine();
    Box const roi(0, 0, 200, 150);
    ImagePtr const input = test::picture(kFrame, 31);
    ImagePtr const mine = test::picture(kFrame, 32);
    // Copies part of a picture into one created by the engine. The 16 bytes per pixel are four
    // floats, so the source must be a four-channel float picture that covers the whole box.
    auto owned = [&](ImagePtr const& from, Box const& box) {
        Image::Descriptor d = from->descriptor();
        d.dod = box;
        ImagePtr const copy = cpu->create(d, Image::kType_Engine);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) std::memcpy(copy->pixel(x, y), from->pixel(x, y), 16);
        return copy;
    };
    struct Case {
        char const* name;
        char const* output;
        Box box;
        // engines selects an engine-made copy as the previous sum; inPlace says whether the result
        // must be that very object.
        bool engines, inPlace;
    };
    for (Case const& c : {Case{"accum", "accum", input->dod, true, true}, Case{"output", "output", input->dod, true, true},
                          Case{"the caller's picture", "accum", input->dod, false, false},
                          Case{"another box", "accum", Box(0, 0, 100, 150), true, false}}) {
        SCOPED_TRACE(c.name);
        ImagePtr const previous = c.engines ? owned(mine, c.box) : mine;
        test::Result const r = step(c.output, input, previous, 4, roi, *cpu);
        ASSERT_TRUE(r.ok && r.image);
        // Compares addresses, as equal pixels would not tell an in-place sum from a new picture.
        EXPECT_EQ(r.image.get() == previous.get(), c.inPlace);
        float const d = std::string(c.output) == "output" ? 4.0f : 1.0f;
        double worst = 0;
        for (int y = 0; y < 150; y += 7)
            for (int x = 0; x < 200; x += 5) {
                // The expected value comes from mine, not from previous, which already holds the
                // result when the sum was made in place. Outside the previous box, from column 100
                // on in the last case, it counts as zero.
                Pixel const a = pixelAt(*input, x, y), b = c.box.contains(x, y) ? pixelAt(*mine, x, y) : Pixel{0, 0, 0, 0};
                Pixel const got = pixelAt(*r.image, x, y);
                for (int k = 0; k < 4; ++k) worst = std::max(worst, double(std::fabs((&got.r)[k] - ((&a.r)[k] + (&b.r)[k]) / d)));
            }
        EXPECT_LT(worst, 1e-6);
    }
    // The caller's own picture came through untouched.
    EXPECT_EQ(test::maxDifference(*mine, *test::picture(kFrame, 32), mine->dod), 0.0);
}

TEST(MotionBlur, PartlyOverlappingBoxes) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::flat(Box(0, 0, 100, 100), Pixel{0.4f, 0.2f, 0.6f, 1});
    ImagePtr const previous = test::flat(Box(50, 0, 150, 100), Pixel{0.2f, 0.4f, 0.2f, 1});
    test::Result const r = step("output", input, previous, 2, Box(0, 0, 200, 100), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    // The result keeps the input's box: columns 100 to 149 of the previous sum are dropped
    // although the request reaches to 200.
    EXPECT_EQ(r.image->dod, Box(0, 0, 100, 100));
    EXPECT_EQ(r.image->format, Image::kFormat_Float);
    // Column 49 has only the input, yet is still divided by 2, so alpha falls to 0.5. Column 50
    // has both: (0.4 + 0.2) / 2 = 0.3 in red.
    EXPECT_TRUE(test::near(pixelAt(*r.image, 49, 10), Pixel{0.2f, 0.1f, 0.3f, 0.5f}));
    EXPECT_TRUE(test::near(pixelAt(*r.image, 50, 10), Pixel{0.3f, 0.3f, 0.4f, 1}));
    ImagePtr const below = test::flat(Box(0, 50, 100, 150), Pixel{0.2f, 0.4f, 0.2f, 1});
    test::Result const s = step("accum", input, below, 2, Box(0, 0, 200, 100), *cpu);
    EXPECT_TRUE(test::near(pixelAt(*s.image, 10, 49), Pixel{0.4f, 0.2f, 0.6f, 1}));
    // The same edge between rows, with the undivided sum: alpha reaches 1 + 1 = 2 and must not be
    // clamped, or the later mean would be too small.
    EXPECT_TRUE(test::near(pixelAt(*s.image, 10, 50), Pixel{0.6f, 0.6f, 0.8f, 2}));
}

TEST(MotionBlur, MissingPictures) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 2);
    // No previous sum: the input itself, whatever the id.
    EXPECT_EQ(step("output", input, nullptr, 4, Box(0, 0, 50, 50), *cpu).image.get(), input.get());
    // A previous sum does not replace a missing input: the evaluation fails and gives no image.
    test::Result const r = step("output", nullptr, input, 4, Box(0, 0, 50, 50), *cpu);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.image);
}

// A one-channel rendering is read as a kernel reads it and its row is never stepped past.
TEST(MotionBlur, OneChannelRenderings) {
    auto cpu = test::cpuEngine();
    Box const box(0, 0, 16, 8);
    ImagePtr const a = test::flat(box, Pixel{0.5f, 0, 0, 0}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
    ImagePtr const b = test::flat(box, Pixel{0.25f, 0, 0, 0}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
    test::Result const r = step("output", a, b, 3, box, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    // (0.5 + 0.25) / 3 = 0.25, read at the last pixel of the box, where stepping four floats per
    // pixel would have left the row long before.
    EXPECT_NEAR(pixelAt(*r.image, 15, 7).r, 0.25f, 1e-7);
}

// The initialiser runs before main and registers the case with the shared conformance tests; the
// variable exists only to make that call happen.
int const conformance = test::addConformance({"motionBlur",
                                              {{"mean4", {{"samples", Value(std::int32_t(4))}}}},
                                              {{"input"}, {"previous"}},
                                              1e-6});

}  // namespace
}  // namespace fxx::motionBlur_test
