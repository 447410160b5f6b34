// "detail": the recombination against the YIQ formula with the luminance filtered here (the
// "extract" child's clamped luminance through fxx::DomainTransfer with the mapped amounts), the
// amount mapping at render scales, the smoothing path, mattes, the region growth of prepare and
// the ganging of the amounts; the conformance table.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/OpAdapter.h"
#include "framework/UiDefinition.h"
#include "image/CpuEngine.h"
#include "imaging/DomainTransform.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::detail_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

// Several boxes below spell this size out as 96 and 72, so they have to change with it.
Size const kFrame{96, 72};

// The operator's parameter id is spelled "course", and ids here must match it. The input may be
// null, for tests that need no picture.
test::Harness detail(double coarse, double medium, double fine, ImagePtr const& input) {
    test::Harness h("detail");
    h.param("course", Value(coarse)).param("medium", Value(medium)).param("fine", Value(fine)).input("input", input);
    return h;
}

// The output as the definition gives it: factors 1 + mapped amount (negative amounts fifth as
// strong, all times the render scale), the luminance of the input clamped, then the YIQ recombination.
ImagePtr expected(ImagePtr const& input, double coarse, double medium, double fine, float scale, Box const& box,
                  Image const* matte) {
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    // At full scale 2 maps to 2 and -3 to -0.6, which become the factors 3 and 0.4 once 1 is
    // added. The lowest amount used here, -5, maps to -1 and so to a factor of 0.
    auto mapped = [scale](double a) { return float(a < 0 ? a / 5 : a) * scale; };
    float const c = mapped(coarse), m = mapped(medium), f = mapped(fine);
    ImagePtr lum(new Image(Image::Descriptor{input->size, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box}));
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            Pixel const p = pixelAt(*input, x, y);
            *reinterpret_cast<float*>(lum->pixel(x, y)) =
                std::fmin(std::fmax((0.299f * p.r + 0.587f * p.g) + 0.114f * p.b, 0.0f), 1.0f);
        }
    DomainTransfer const dt;
    // The smoothing path is taken only when fine is negative and the other two are exactly 0; any
    // other mix goes through the boost, negative amounts included.
    ImagePtr const y = c == 0 && m == 0 && f < 0 ? dt.smoothing(cpu.get(), lum, box, 1 + f)
                                                  : dt.boostDetail(cpu.get(), lum, box, 1 + c, 1 + m, 1 + f);
    ImagePtr out(new Image(Image::Descriptor{input->size, Image::kFormat_Float, Image::kChannelMask_RGBA, input->alphaType, box}));
    for (int yy = box.y0; yy < box.y1; ++yy)
        for (int x = box.x0; x < box.x1; ++x) {
            Pixel const s = pixelAt(*input, x, yy);
            double const Y = pixelAt(*y, x, yy).r;
            double const I = 0.595716 * s.r - 0.274453 * s.g - 0.321263 * s.b;
            double const Q = 0.211456 * s.r - 0.522591 * s.g + 0.311135 * s.b;
            double rgb[3] = {Y + 0.9563 * I + 0.6210 * Q, Y - 0.2721 * I - 0.6473 * Q, Y - 1.1070 * I + 1.7046 * Q};
            double const src[3] = {s.r, s.g, s.b};
            // The matte has one channel, read through r. It mixes result and source linearly, so 0
            // gives the source's colour and 1 the filtered one; alpha is taken from the source in
            // either case.
            double const k = matte ? pixelAt(*matte, x, yy).r : 1.0;
            float* o = reinterpret_cast<float*>(out->pixel(x, yy));
            for (int ch = 0; ch < 3; ++ch) o[ch] = float(k * rgb[ch] + (1 - k) * src[ch]);
            o[3] = s.a;
        }
    return out;
}

struct Case {
    char const* name;
    double coarse, medium, fine;
    float scale;
    bool matte;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class DetailAgainstFormula : public ::testing::TestWithParam<Case> {};

// The matte case covers columns 10 to 79 and rows 0 to 59, which gives covered and uncovered
// pixels in one picture.
TEST_P(DetailAgainstFormula, RecombinesTheFilteredLuminance) {
    Case const& c = GetParam();
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 31);
    ImagePtr const matte = c.matte ? test::picture(kFrame, 5, Box(10, 0, 80, 60), Image::kChannelMask_A) : nullptr;
    test::Harness h = detail(c.coarse, c.medium, c.fine, input);
    if (matte) h.input("matte", matte);
    Request r = Request::whole(kFrame);
    r.renderScale = Point2D{c.scale, c.scale};
    test::Result const got = h.eval(r, *cpu);
    ASSERT_TRUE(got.ok && got.image);
    Box const box(0, 0, kFrame.width, kFrame.height);
    ASSERT_EQ(got.image->dod, box);
    ImagePtr const want = expected(input, c.coarse, c.medium, c.fine, c.scale, box, matte.get());
    EXPECT_LT(test::maxDifference(*got.image, *want, box), 2e-6);
    // Outside the matte's data box the input passes as it is.
    if (matte) {
        // Rows 60 to 71 lie below the matte's box. Exact equality is asked, because going through
        // YIQ and back would leave small rounding differences.
        EXPECT_EQ(test::maxDifference(*got.image, *input, Box(0, 60, 96, 72)), 0.0);
    }
}

// A lone positive fine amount goes to the boost and a lone negative one to the smoothing, so both
// branches of expected() are met. At half scale the amount 2 counts as 1, a factor of 2.
INSTANTIATE_TEST_SUITE_P(Cases, DetailAgainstFormula,
                         ::testing::Values(Case{"threeBands", 2, -3, 1.5, 1, false},
                                           Case{"fineOnlyBoost", 0, 0, 2, 1, false},
                                           Case{"smoothing", 0, 0, -5, 1, false},
                                           Case{"halfScale", 2, 0, 0, 0.5f, false},
                                           Case{"matte", 1, 1, 1, 1, true}));

// A source handed over and held by nothing else takes the result (no second frame), with the
// formula's pixels, with and without a matte; a source someone still holds is left as it was.
TEST(Detail, AHandedOverSourceTakesTheResultWithTheFormulasPixels) {
    auto cpu = test::cpuEngine();
    Box const box(0, 0, kFrame.width, kFrame.height);
    for (bool const withMatte : {false, true})
        for (bool const kept : {false, true}) {
            SCOPED_TRACE(std::string(withMatte ? "matte" : "no matte") + (kept ? ", kept" : ", alone"));
            ImagePtr const matte = withMatte ? test::picture(kFrame, 5, Box(10, 0, 80, 60), Image::kChannelMask_A) : nullptr;
            // Built from a second picture of the same seed, since the operator may write into the
            // source itself.
            ImagePtr const want = expected(test::picture(kFrame, 31), 2, 1, -1.5, 1, box, matte.get());
            OpAdapter adapter;
            ASSERT_TRUE(adapter.init(ID("detail"), static_cast<Host const*>(nullptr)));
            OpAdapter::ExecContext ec(adapter);
            ec.setParam(ID("course"), Value(2.0)).setParam(ID("medium"), Value(1.0)).setParam(ID("fine"), Value(-1.5));
            if (matte) ec.setInput(ID("matte"), matte);
            ImagePtr source = test::picture(kFrame, 31);
            // Kept as a bare address for the comparison below: a counted pointer would be one more
            // holder and change the very thing under test.
            Image const* const at = source.get();
            // The copy has to be made before the move; it is the second reference that marks the
            // source as still in use.
            ImagePtr const holder = kept ? source : nullptr;
            ec.handOver(ID("input"), std::move(source));
            Operator::EvalContext ctx;
            ctx.output = test::outputContext(Request::whole(kFrame), cpu.get());
            ASSERT_TRUE(ec.evalOp(ID("output"), ctx) && ctx.image);
            // The output must be the source's own image exactly when nobody else holds it.
            EXPECT_EQ(ctx.image.get() == at, !kept);
            EXPECT_LT(test::maxDifference(*ctx.image, *want, box), 2e-6);
            if (holder) {
                EXPECT_EQ(test::maxDifference(*holder, *test::picture(kFrame, 31), box), 0.0);
            }
        }
}

// The recombination alone would not return the source to the bit, so a difference of exactly 0
// shows that the source's own values come through where the matte is 0.
TEST(Detail, AZeroMatteReproducesTheInput) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 3);
    test::Harness h = detail(3, 2, 1, input);
    h.input("matte", test::flat(Box(0, 0, 96, 72), Pixel{}, Image::ALPHA_OPAQUE, Image::kChannelMask_A));
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(test::maxDifference(*r.image, *input, Box(0, 0, 96, 72)), 0.0);
}

// The weighted sum of this colour is about 1.248. A flat plane has no detail to boost, so the
// result's luminance should be the clamped value 1 whatever the amount.
TEST(Detail, FlatLuminanceAboveOneIsClamped) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::flat(Box(0, 0, 96, 72), Pixel{1.4f, 1.2f, 1.1f, 1});
    test::Result const r = detail(0, 0, 2, input).eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    Pixel const p = pixelAt(*r.image, 40, 30);
    EXPECT_NEAR(0.299 * p.r + 0.587 * p.g + 0.114 * p.b, 1.0, 1e-5);
}

TEST(Detail, PicturesHandedOn) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 3);
    // With all amounts at 0 the same image object comes back, not a copy.
    EXPECT_EQ(detail(0, 0, 0, input).eval(Request::whole(kFrame), *cpu).image.get(), input.get());
    EXPECT_FALSE(detail(1, 0, 0, nullptr).eval(Request::whole(kFrame), *cpu).ok);
    // Input and region do not overlap here. Unlike a missing input, this still yields an image,
    // only with an empty box.
    test::Result const apart = detail(1, 0, 0, test::picture(kFrame, 3, Box(0, 0, 10, 10)))
                                   .eval(Request::tile(kFrame, Box(50, 50, 60, 60)), *cpu);
    ASSERT_TRUE(apart.image);
    EXPECT_TRUE(apart.image->dod.isEmpty());
}

// The request grows by the largest amount in percent of the frame, at least 40 pixels and at
// least what the filter reads: the widest smoothing (sigma 0.028125 of the frame's width, at least
// 5) over two iterations of radii 2 and 1 times sigma 3 / sqrt(15), each reading its radius away,
// and a pixel.
TEST(Detail, PrepareGrowsTheRequestByTheLargestAmount) {
    struct Case {
        Size frame;
        double coarse, medium, fine;
        bool grows;
    };
    auto reads = [](int width) {
        // For a width of 1920, sigma is 54 and 3 x 54 x 3 / sqrt(15) is 125.5, so 126 + 1 = 127.
        // The minimum of 5 takes over below a width of about 178.
        double const sigma = std::max(0.028125 * width, 5.0);
        return int(std::ceil(3 * sigma * 3 / std::sqrt(15.0))) + 1;
    };
    // Pins the helper to numbers worked out by hand, so that a slip in it cannot quietly shift the
    // expected boxes.
    EXPECT_EQ(reads(1920), 127);
    EXPECT_EQ(reads(400), 28);
    for (Case const& c : {Case{{1920, 1080}, 5, 0, 0, true}, Case{{400, 2400}, 0, -5, 2, true},
                          Case{{4000, 2250}, 5, 0, 0, true}, Case{{400, 300}, 0.1, 0, 0, true},
                          Case{{1920, 1080}, 0, 0, 0, false}}) {
        test::Harness h = detail(c.coarse, c.medium, c.fine, nullptr);
        Request r = Request::tile(c.frame, Box(500, 400, 700, 600));
        auto const [ok, out] = h.prepare(r);
        (void)ok;
        double const a = std::max({std::fabs(c.coarse), std::fabs(c.medium), std::fabs(c.fine)});
        auto pad = [&](int extent) {
            // Each axis takes its percentage of its own extent, but the filter's reach follows the
            // width on both. At 1920 x 1080 with 5 percent, 96 and 54 both give way to 127; at 400
            // x 2400 the result is 40 across and 120 down.
            return c.grows ? std::max({int(std::ceil(a * extent / 100)), 40, reads(c.frame.width)}) : 0;
        };
        int const padX = pad(c.frame.width), padY = pad(c.frame.height);
        // The expected box is not cut to the frame: with a frame 400 wide the region starting at
        // 500 lies outside it and still grows.
        EXPECT_EQ(out.roi, Box(500 - padX, 400 - padY, 700 + padX, 600 + padY)) << c.coarse << " " << c.fine;
    }
    test::Harness h = detail(5, 0, 0, nullptr);
    EXPECT_TRUE(h.prepare(Request::tile(Size{1920, 1080}, Box::infiniteBox())).second.roi.isInfinite());
}

// Each step stores the new state in ctx.values and then reports the change by id, as the handler
// reads the gang switch and the amounts from the context. Medium starts apart from the other two,
// so any copying shows.
TEST(Detail, GangedAmountsFollowTheChangedOne) {
    test::Harness h("detail");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_NE(ui, nullptr);
    test::RecordingUiContext ctx;
    ctx.values[ID("course")] = Value(0.0);
    ctx.values[ID("medium")] = Value(1.5);
    ctx.values[ID("fine")] = Value(0.0);
    ctx.values[ID("gang")] = Value(false);
    ui->changed(ID("medium"), ctx);
    EXPECT_EQ(ctx.values[ID("course")].toDouble(), 0.0);  // not ganged
    ctx.values[ID("gang")] = Value(true);
    ui->changed(ID("gang"), ctx);
    EXPECT_EQ(ctx.values[ID("fine")].toDouble(), 0.0);  // turning ganging on equalises nothing
    ui->changed(ID("medium"), ctx);
    for (char const* id : {"course", "medium", "fine"}) EXPECT_EQ(ctx.values[ID(id)].toDouble(), 1.5) << id;
}

// The two parameter sets cover both filter paths: coarse alone uses the boost, a lone negative
// fine the smoothing with a factor of 1 - 4 / 5 = 0.2.
int const conformance = test::addConformance(
    {"detail",
     {{"coarse", {{"course", Value(2.0)}}}, {"smoothFine", {{"fine", Value(-4.0)}}}},
     {{"input"}},
     1e-4,
     1e-5,
     Size{80, 56},
     true,
     true,
     false});  // the domain transform's sigmas follow the width of the region filtered

}  // namespace
}  // namespace fxx::detail_test
