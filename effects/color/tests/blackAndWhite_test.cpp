// "blackAndWhite": the presets, gain, contrast and curve against the film look written out in
// double precision on a chart (values beyond 0..1, straight and premultiplied), the documented
// values, a filter that is no preset, bands rendered from the host's 8-bit rows against the same
// rows widened, rendered and narrowed, and the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "framework/RowRuns.h"
#include "image/PixelMath.h"
#include "ops/colour/tests/ColorReference.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/ByteBand.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::blackAndWhite_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 40};

struct Setting {
    std::int32_t filter;
    double brightness, contrast, gamma;
};

test::Result blackAndWhite(Setting const& s, ImagePtr const& input, Request r = Request::whole(kFrame)) {
    Harness h("blackAndWhite");
    h.param("filter", Value(s.filter))
        .param("brightness", Value(s.brightness))
        .param("contrast", Value(s.contrast))
        .param("gamma", Value(s.gamma));
    h.input("input", input);
    auto const cpu = test::cpuEngine();
    return h.eval(r, *cpu);
}

TEST(BlackAndWhite, EveryPresetFollowsItsDefinition) {
    Box const box(0, 0, 40, 24);
    ImagePtr const chart = test::chart(box, 4, 11, -0.2f, 1.4f);
    for (Setting const s : {Setting{0, 0, 0, 0}, Setting{1, 20, 0, 0}, Setting{2, 0, 50, 0}, Setting{3, -40, -30, 60},
                            Setting{4, 10, 25, -50}, Setting{5, -20, 35, 40}, Setting{9, 30, 20, 20}, Setting{-1, 0, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << "filter " << s.filter << " brightness " << s.brightness << " contrast "
                                          << s.contrast << " gamma " << s.gamma);
        test::Result const out = blackAndWhite(s, chart);
        ASSERT_TRUE(out.ok && out.image);
        EXPECT_EQ(out.image->dod, box);
        // The input is premultiplied first: the chart's colour times its alpha.
        ImagePtr const premultiplied = test::cpuEngine()->premultiply(chart);
        double worst = 0;
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                Pixel const want = test::blackAndWhiteReference(test::pixelAt(*premultiplied, x, y), s.filter, s.brightness,
                                                                s.contrast, s.gamma);
                Pixel const got = test::pixelAt(*out.image, x, y);
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, std::fabs(double((&got.r)[c]) - (&want.r)[c]) / std::max(1.0, std::fabs(double((&want.r)[c]))));
            }
        EXPECT_LT(worst, 2e-5);
    }
}

// The CPU rows take several pixels at a time and the rest of a row one by one: a frame rendered
// whole equals, to the bit, the same frame rendered in tiles narrower than eight pixels and in
// tiles of one pixel (every pixel one by one), with and without the curve.
TEST(BlackAndWhite, EightPixelsAtATimeEqualOneByOne) {
    Box const box(0, 0, 40, 24);
    ImagePtr const chart = test::chart(box, 4, 11, -0.2f, 1.4f);
    for (Setting const s : {Setting{0, 0, 0, 0}, Setting{5, -20, 35, 0}, Setting{9, 30, 20, 0}, Setting{3, 10, -30, 40}}) {
        for (int width : {5, 1}) {
            SCOPED_TRACE(::testing::Message() << "filter " << s.filter << " gamma " << s.gamma << " tiles " << width);
            test::Result const whole = blackAndWhite(s, chart);
            ASSERT_TRUE(whole.ok && whole.image);
            for (int x0 = box.x0; x0 < box.x1; x0 += width) {
                Box const tile(x0, box.y0, std::min(x0 + width, box.x1), box.y1);
                test::Result const part = blackAndWhite(s, chart, Request::tile(kFrame, tile));
                ASSERT_TRUE(part.ok && part.image);
                for (int y = tile.y0; y < tile.y1; ++y)
                    for (int x = tile.x0; x < tile.x1; ++x)
                        ASSERT_EQ(test::pixelAt(*part.image, x, y), test::pixelAt(*whole.image, x, y)) << x << ", " << y;
            }
        }
    }
}

TEST(BlackAndWhite, DocumentedValues) {
    ImagePtr const blue = test::flat(Box(0, 0, 4, 4), Pixel{0, 0, 1, 1});
    for (std::int32_t filter : {4, 5}) EXPECT_EQ(test::pixelAt(*blackAndWhite({filter, 0, 0, 0}, blue).image, 1, 1), (Pixel{0, 0, 0, 1}));
    ImagePtr const grey = test::flat(Box(0, 0, 4, 4), Pixel{0.25f, 0.25f, 0.25f, 1});
    // Contrast -100 puts every colour at 0.5; 100 doubles about 0.5; brightness -100 darkens to 0.
    EXPECT_NEAR(test::pixelAt(*blackAndWhite({0, 0, -100, 0}, grey).image, 0, 0).r, 0.5, 1e-6);
    EXPECT_NEAR(test::pixelAt(*blackAndWhite({0, 0, 100, 0}, grey).image, 0, 0).r, 0.0, 1e-6);
    EXPECT_NEAR(test::pixelAt(*blackAndWhite({0, -100, 0, 0}, grey).image, 0, 0).g, 0.0, 1e-6);
    // Gamma 50 lifts a quarter to about 0.482; gamma 100 gives 2 sqrt(x) - x.
    EXPECT_NEAR(test::pixelAt(*blackAndWhite({0, 0, 0, 50}, grey).image, 0, 0).b, 0.4821, 1e-4);
    EXPECT_NEAR(test::pixelAt(*blackAndWhite({0, 0, 0, 100}, grey).image, 0, 0).b, 0.75, 1e-5);
}

TEST(BlackAndWhite, ARequestBesideTheInputWritesNothing) {
    ImagePtr const input = test::flat(Box(0, 0, 10, 10), Pixel{0.2f, 0.4f, 0.6f, 1});
    test::Result const out = blackAndWhite({0, 0, 0, 0}, input, Request::tile(kFrame, Box(20, 20, 30, 30)));
    ASSERT_TRUE(out.ok && out.image);
    EXPECT_TRUE(out.image->dod.isEmpty());
}

using test::ByteBand;
using test::byteFrame;

// A band rendered from the host's 8-bit rows (kit::BandBytes) writes every pixel of its request
// once, leaves no picture, and writes the bytes of the band's rows widened, rendered and narrowed:
// every preset with gain, contrast and the curve (above and below 0), a filter that is no preset;
// frames narrower than eight pixels and wider than a run of the rows, requests inside the band's
// input off its first column, a host that works in straight alpha, pictures opaque and not.
TEST(BlackAndWhite, BandsFromBytesWriteTheWidenedBandsBytes) {
    struct Shape {
        Size frame;
        Box reads, request;
    };
    std::vector<Shape> const shapes{
        {Size{300, 6}, Box(0, 0, 300, 6), Box(0, 0, 300, 6)},
        {Size{517, 5}, Box(0, 1, 517, 4), Box(3, 1, 515, 4)},
        {Size{7, 3}, Box(0, 0, 7, 3), Box(0, 0, 7, 3)},
        {Size{263, 4}, Box(0, 2, 263, 4), Box(0, 2, 263, 4)},
    };
    auto const cpu = test::cpuEngine();
    for (Setting const s : {Setting{0, 0, 0, 0}, Setting{1, 20, 0, 0}, Setting{2, 0, 50, 0}, Setting{3, -40, -30, 60},
                            Setting{4, 10, 25, -50}, Setting{5, -20, 35, 40}, Setting{9, 30, 20, 0}})
        for (bool opaque : {false, true})
            for (bool straightHost : {false, true})
                for (Shape const& shape : shapes) {
                    SCOPED_TRACE(::testing::Message() << "filter " << s.filter << " brightness " << s.brightness << " contrast "
                                                      << s.contrast << " gamma " << s.gamma << (opaque ? " opaque" : "")
                                                      << (straightHost ? " straight host" : "") << " frame "
                                                      << shape.frame.width << "x" << shape.frame.height << " request "
                                                      << shape.request.x0 << ".." << shape.request.x1);
                    std::vector<std::uint8_t> const frame = byteFrame(shape.frame, opaque);
                    Request r = Request::tile(shape.frame, shape.request);
                    if (straightHost) r.flags = Operator::OutputContext::kFlag_StraightAlpha;
                    // The widened road: the band's rows as floats, rendered, narrowed.
                    test::Result const want = blackAndWhite(s, ByteBand::widened(frame, shape.frame, shape.reads), r);
                    ASSERT_TRUE(want.ok && want.image);
                    // The road from the bytes.
                    Harness h("blackAndWhite");
                    OpAdapter::ExecContext render(h.adapter());
                    render.setParam(ID("filter"), Value(s.filter))
                        .setParam(ID("brightness"), Value(s.brightness))
                        .setParam(ID("contrast"), Value(s.contrast))
                        .setParam(ID("gamma"), Value(s.gamma));
                    ByteBand const band(render, frame, shape.frame, shape.reads, shape.request);
                    Operator::EvalContext ctx;
                    ctx.output = test::outputContext(r, cpu.get());
                    ASSERT_TRUE(h.op().eval(kit::kOutputId, band, ctx));
                    EXPECT_FALSE(ctx.image) << "a band that wrote its rows left a picture";
                    ASSERT_TRUE(band.wroteOnceAs(*want.image));
                }
}

int const conformance = test::addConformance(
    {"blackAndWhite",
     {{"defaults", {}},
      {"orangeCurve", {{"filter", Value(std::uint32_t(5))}, {"gamma", Value(40.0)}, {"contrast", Value(30.0)}, {"brightness", Value(-10.0)}}}}});

}  // namespace
}  // namespace fxx::blackAndWhite_test
