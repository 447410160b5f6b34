// The Detail effect "vyxDetail": without a matte it is the "detail" block itself; its matte is the
// extracted luminance, softened; with the matte enabled the detail is mixed in by it; and it asks
// its input for what its children read.
#include <gtest/gtest.h>

#include "framework/OpAdapter.h"
#include "framework/RowRuns.h"
#include "image/CpuEngine.h"
#include "ops/filter/tests/BlurReference.h"
#include "ops/filter/tests/Drive.h"
#include "tests/support/ByteBand.h"
#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::vyxDetail_test {
namespace {

using test::Drive;
using test::Picture;
using test::Request;

test::Conformance table() {
    test::Conformance c{"vyxDetail",
                        {{"defaults", {}},
                         {"detail", {{"course", Value(2.0)}, {"fine", Value(-3.0)}}},
                         {"matte", {{"medium", Value(3.0)}, {"matte.enable", Value(true)}, {"matte.blur", Value(15.0)}}},
                         {"matte_linear", {{"fine", Value(4.0)}, {"matte.enable", Value(true)},
                                           {"matte.linear", Value(true)}, {"matte.selection", Value(4)}}}}};
    c.tolerance = 1e-4;      // the domain transform's own agreement
    c.tileTolerance = 1e-4;  // the transform's running sums start where each tile's input does
    return c;
}
int const conformance = test::addConformance(table());
// A frame wide enough (480 pixels) that the detail's sigmas follow its width, not their floor.
int const wide = [] {
    test::Conformance c{"vyxDetail", {{"wide", {{"course", Value(2.0)}, {"medium", Value(-1.0)}, {"fine", Value(3.0)}}}}};
    c.frame = Size{480, 48};
    c.tolerance = 1e-4;
    c.tileTolerance = 1e-4;
    return test::addConformance(c);
}();

Size const kFrame{120, 90};
Box const kWhole(0, 0, 120, 90);

// Without its matte the effect is the block, to the bit, and asks for what the block reads.
TEST(VyxDetail, WithoutMatteIsTheDetailBlock) {
    test::ImagePtr input = test::pattern(kWhole, kFrame, 5);
    Drive effect("vyxDetail"), block("detail");
    for (Drive* d : {&effect, &block}) d->param("course", Value(1.5)).param("medium", Value(-2.0)).param("fine", Value(3.0));
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Operator::EvalContext got = effect.eval(Request::whole(kFrame), *cpu, input);
    Operator::EvalContext want = block.eval(Request::whole(kFrame), *cpu, input);
    ASSERT_TRUE(got.image && want.image);
    EXPECT_EQ(test::maxDifference(test::pictureOf(*got.image), test::pictureOf(*want.image), kWhole), 0.0);

    Request tile = Request::tile(Size{1920, 1080}, Box(500, 400, 564, 464));
    EXPECT_EQ(effect.prepare(tile).second.roi, block.prepare(tile).second.roi);
    EXPECT_TRUE(effect.prepare(tile).second.roi.contains(Box(500, 400, 564, 464).grown(40, 40)));
}

// The matte output: the input's luminance ("linear" takes it as it is), unblurred at "matte.blur"
// 0, even while the matte is not enabled for the detail.
TEST(VyxDetail, MatteOutputIsTheExtractedLuminance) {
    test::ImagePtr input = test::pattern(kWhole, kFrame, 9);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    test::Harness h("vyxDetail");
    h.param("matte.linear", Value(true)).input("input", input);
    test::Result r = h.eval(Request::whole(kFrame), *cpu, "matte");
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(Image::channelCount(r.image->channelMask), 1);
    Picture const got = test::pictureOf(*r.image), src = test::pictureOf(*input);
    double worst = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const l = 0.299 * src.at(x, y, 0) + 0.587 * src.at(x, y, 1) + 0.114 * src.at(x, y, 2);
            worst = std::max(worst, std::abs(got.at(x, y, 0) - std::clamp(l, 0.0, 1.0)));
        }
    EXPECT_LT(worst, 1e-5);
}

// With the matte enabled the colour is the detailed colour where the matte is 1 and the input's
// where it is 0: detailed x m + input x (1 - m), alpha the input's.
TEST(VyxDetail, EnabledMatteMixesTheDetailIn) {
    test::ImagePtr input = test::pattern(kWhole, kFrame, 13);
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    auto render = [&](bool enable, char const* output) {
        test::Harness h("vyxDetail");
        h.param("fine", Value(4.0)).param("medium", Value(2.0)).param("matte.linear", Value(true));
        h.param("matte.enable", Value(enable)).input("input", input);
        test::Result r = h.eval(Request::whole(kFrame), *cpu, output);
        EXPECT_TRUE(r.ok && r.image);
        return test::pictureOf(*r.image);
    };
    Picture const detailed = render(false, "output"), matte = render(true, "matte"), got = render(true, "output");
    Picture const src = test::pictureOf(*input);
    double worst = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const m = matte.at(x, y, 0);
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(got.at(x, y, c) - (detailed.at(x, y, c) * m + src.at(x, y, c) * (1 - m))));
            worst = std::max(worst, std::abs(got.at(x, y, 3) - src.at(x, y, 3)));
        }
    EXPECT_LT(worst, 1e-5);
}

// A band rendered from the host's 8-bit rows (kit::BandBytes), the matte off, writes every pixel
// of its request once, leaves no picture, and writes the bytes of the same rows widened, rendered
// and narrowed: the three bands weighted, each alone, the one-layer smoothing, a frame wide enough
// that the sigmas follow its width, a request inside the band's input, pictures opaque and not. The
// effect renders in one run of rows only where that road can take it.
TEST(VyxDetail, BandsFromBytesWriteTheWidenedBandsBytes) {
    struct Amounts {
        double coarse, medium, fine;
    };
    struct Shape {
        Size frame;
        Box request;
    };
    std::vector<Shape> const shapes{{Size{120, 90}, Box(0, 0, 120, 90)},
                                    {Size{480, 40}, Box(0, 0, 480, 40)},
                                    {Size{150, 70}, Box(23, 9, 131, 58)}};
    auto const cpu = test::cpuEngine();
    for (Amounts const a : {Amounts{0, 0, 2}, Amounts{0, 1, 2}, Amounts{0.5, 0, 0}, Amounts{0, 0, -2}, Amounts{2, -1, 3}})
        for (bool opaque : {false, true})
            for (bool lends : {false, true})
                for (Shape const& shape : shapes) {
                    SCOPED_TRACE(::testing::Message()
                                 << "course " << a.coarse << " medium " << a.medium << " fine " << a.fine
                                 << (opaque ? " opaque" : "") << (lends ? " bytes lent" : "") << " frame "
                                 << shape.frame.width << "x" << shape.frame.height);
                    std::vector<std::uint8_t> const frame = test::byteFrame(shape.frame, opaque);
                    Box const reads(0, 0, shape.frame.width, shape.frame.height);
                    Request const r = Request::tile(shape.frame, shape.request);
                    auto amounts = [&](test::Harness& h) {
                        h.param("course", Value(a.coarse))
                            .param("medium", Value(a.medium))
                            .param("fine", Value(a.fine));
                    };
                    // The widened road: the band's rows as floats, rendered, narrowed.
                    test::Harness widened("vyxDetail");
                    amounts(widened);
                    widened.input("input", test::ByteBand::widened(frame, shape.frame, reads));
                    test::Result const want = widened.eval(r, *cpu);
                    ASSERT_TRUE(want.ok && want.image);
                    // The road from the bytes.
                    test::Harness h("vyxDetail");
                    OpAdapter::ExecContext render(h.adapter());
                    render.setParam(ID("course"), Value(a.coarse))
                        .setParam(ID("medium"), Value(a.medium))
                        .setParam(ID("fine"), Value(a.fine));
                    Operator::EvalContext ctx;
                    ctx.output = test::outputContext(r, cpu.get());
                    std::vector<kit::RowRun> runs;
                    ASSERT_TRUE(kit::rowRunsOf(h.op(), kit::kOutputId, render, ctx.output, reads, runs));
                    ASSERT_EQ(runs.size(), 1u);
                    test::ByteBand const band(render, frame, shape.frame, reads, shape.request, lends);
                    ASSERT_TRUE(h.op().eval(kit::kOutputId, band, ctx));
                    EXPECT_FALSE(ctx.image) << "a band that wrote its rows left a picture";
                    ASSERT_TRUE(band.wroteOnceAs(*want.image));
                    // In a straight-alpha host, or with the matte, the effect renders its frame whole.
                    Operator::OutputContext straight = ctx.output;
                    straight.flags = Operator::OutputContext::kFlag_StraightAlpha;
                    EXPECT_FALSE(kit::rowRunsOf(h.op(), kit::kOutputId, render, straight, reads, runs));
                    render.setParam(ID("matte.enable"), Value(true));
                    EXPECT_FALSE(kit::rowRunsOf(h.op(), kit::kOutputId, render, ctx.output, reads, runs));
                }
}

TEST(VyxDetail, DeclaresTheDetailAndMatteGroups) {
    boost::intrusive_ptr<Operator> op(Operator::create("vyxDetail"));
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op && op->init(ctx));
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    EXPECT_EQ(ids, (std::vector<std::string>{"course", "medium", "fine", "gang", "matte.enable", "matte.selection",
                                             "matte.position", "matte.range", "matte.premultiply", "matte.linear",
                                             "matte.blur"}));
}

// No input: no output and false, for both outputs.
TEST(VyxDetail, NoInputGivesNoOutput) {
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    for (char const* output : {"output", "matte"}) {
        test::Harness h("vyxDetail");
        h.param("matte.enable", Value(true));
        test::Result r = h.eval(Request::whole(kFrame), *cpu, output);
        EXPECT_FALSE(r.ok) << output;
        EXPECT_FALSE(r.image) << output;
    }
}

}  // namespace
}  // namespace fxx::vyxDetail_test
