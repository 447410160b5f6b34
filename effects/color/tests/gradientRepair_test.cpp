// "deband" and "deblock" against the gradient-domain solver run by hand with the gradient field
// their definitions give: a ramp of 0.004 a pixel under deband's default threshold 0.01 leaves no
// gradient at all, a step of 0.5 keeps 0.49; deblock weakens a jump of 0.01 on an image column that
// is a multiple of 8 to 0.01 (1 - exp(-0.01 / 0.15)), about 0.00064, and leaves it elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "imaging/GradientShop.h"
#include "imaging/tests/GradientShopSupport.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::gradientRepair_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{96, 64};

// A solver whose field is written from the definition: fx(x, y) and fy(x, y) at image positions.
class FieldShop : public GradientShop {
public:
    std::function<float(int, int)> fx, fy;
    void initGradients(Engine*, Image const&, Image& gx, Image& gy, Box const& tile, EvalData const&) const override {
        for (int y = tile.y0; y < tile.y1; ++y)
            for (int x = tile.x0; x < tile.x1; ++x) {
                *reinterpret_cast<float*>(gx.pixel(x, y)) = fx(x, y);
                *reinterpret_cast<float*>(gy.pixel(x, y)) = fy(x, y);
            }
    }
};

// An opaque grey picture of value v(x).
ImagePtr columns(std::function<float(int)> const& v) {
    ImagePtr image = test::picture(kFrame, 1);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            p[0] = p[1] = p[2] = v(x);
            p[3] = 1.0f;
        }
    return image;
}

ImagePtr solved(FieldShop const& shop, ImagePtr const& input, float dataCost) {
    auto const cpu = test::cpuEngine();
    imaging::test::NoInputs in;
    Operator::EvalContext ctx;
    ctx.output.engine = cpu.get();
    ctx.output.roi = Box(0, 0, kFrame.width, kFrame.height);
    ctx.output.size = kFrame;
    ctx.output.format = Image::kFormat_Float;
    ctx.image = input;
    GradientShop::EvalData data;
    data.channels = 3;
    data.overlap = 64;
    data.dataCost = dataCost;
    data.frameGrid = true;
    EXPECT_TRUE(shop.eval(in, ctx, data));
    return ctx.image;
}

ImagePtr rendered(char const* op, ImagePtr const& input) {
    Harness h(op);
    h.input("input", input);
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(r.ok && r.image);
    return r.image;
}

void expectSame(ImagePtr const& got, ImagePtr const& want) {
    ASSERT_TRUE(got && want);
    EXPECT_LT(test::maxDifference(*got, *want, Box(0, 0, kFrame.width, kFrame.height)), 1e-6);
}

TEST(Deband, SmallStepsVanishAndLargeOnesKeepAllButTheThreshold) {
    FieldShop none;
    none.fx = none.fy = [](int, int) { return 0.0f; };
    ImagePtr const ramp = columns([](int x) { return 0.1f + 0.004f * float(x); });
    expectSame(rendered("deband", ramp), solved(none, ramp, 0.005f));

    FieldShop step;
    step.fx = [](int x, int) { return x == 40 ? 0.49f : 0.0f; };
    step.fy = none.fy;
    ImagePtr const edge = columns([](int x) { return x < 40 ? 0.2f : 0.7f; });
    expectSame(rendered("deband", edge), solved(step, edge, 0.005f));
}

TEST(Deblock, SeamsOnTheImageGridAreWeakened) {
    double const weakened = 0.01 * (1 - std::exp(-0.01 / 0.15));
    EXPECT_NEAR(weakened, 0.00064, 0.00001);
    for (int column : {16, 17}) {
        SCOPED_TRACE(column);
        FieldShop seam;
        seam.fx = [&](int x, int) { return x == column ? float(column % 8 == 0 ? weakened : 0.01) : 0.0f; };
        seam.fy = [](int, int) { return 0.0f; };
        ImagePtr const input = columns([&](int x) { return x < column ? 0.3f : 0.31f; });
        expectSame(rendered("deblock", input), solved(seam, input, 0.01f));
    }
}

int const debandConformance = [] {
    test::Conformance c{"deband", {{"defaults", {}}, {"strong", {{"strength", Value(40.0)}}}}};
    c.tolerance = 1e-4;  // the solver's transforms on the two engines
    return test::addConformance(c);
}();
int const deblockConformance = [] {
    test::Conformance c{"deblock", {{"defaults", {}}}};
    c.tolerance = 1e-4;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::gradientRepair_test
