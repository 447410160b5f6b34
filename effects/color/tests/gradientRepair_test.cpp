// "deband" and "deblock" against the gradient-domain solver run by hand with the gradient field
// their definitions give: a ramp of 0.004 a pixel under deband's default threshold 0.01 leaves no
// gradient at all, a step of 0.5 keeps 0.49; deblock weakens a jump of 0.01 on an image column that
// is a multiple of 8 to 0.01 (1 - exp(-0.01 / 0.15)), about 0.00064, and leaves it elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include <opencv2/imgcodecs.hpp>

#include "imaging/GradientShop.h"
#include "imaging/tests/GradientShopSupport.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/PlatePicture.h"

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

ImagePtr solved(GradientShop const& shop, ImagePtr const& input, float dataCost, Size frame = kFrame) {
    auto const cpu = test::cpuEngine();
    imaging::test::NoInputs in;
    Operator::EvalContext ctx;
    ctx.output.engine = cpu.get();
    ctx.output.roi = Box(0, 0, frame.width, frame.height);
    ctx.output.size = frame;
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

ImagePtr rendered(char const* op, ImagePtr const& input, Size frame = kFrame) {
    Harness h(op);
    h.input("input", input);
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(frame), *cpu);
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

// The solver's gradient field written from the definition, one pixel at a time from the tile's
// samples (backward differences, the tile's first column and row mirrored), each component then
// changed by `rule` (image column or row, gradient).
class RuleShop : public GradientShop {
public:
    std::function<float(int, float)> rule;
    void initGradients(Engine*, Image const& P, Image& gx, Image& gy, Box const& tile, EvalData const&) const override {
        auto v = [&](int x, int y) { return *reinterpret_cast<float const*>(P.pixel(x, y)); };
        for (int y = tile.y0; y < tile.y1; ++y)
            for (int x = tile.x0; x < tile.x1; ++x) {
                float const dx = v(x, y) - v(x > tile.x0 ? x - 1 : x + 1, y);
                float const dy = v(x, y) - v(x, y > tile.y0 ? y - 1 : y + 1);
                *reinterpret_cast<float*>(gx.pixel(x, y)) = rule(x, dx);
                *reinterpret_cast<float*>(gy.pixel(x, y)) = rule(y, dy);
            }
    }
};

// A photograph (opencv-doc's leuvenA.jpg, 751 x 563: four solver tiles) through each repair as
// rendered, against the solve of its definition's field (deblock's exponential as std::exp):
// within 1e-4 in float and so within one 8-bit code value.
TEST(GradientRepair, PhotographsAsTheirDefinitionsSolveThem) {
    cv::Mat const bgr = cv::imread(test::kStreetPhoto, cv::IMREAD_COLOR);
    if (bgr.empty()) GTEST_SKIP() << "no photograph at " << test::kStreetPhoto;
    Size const frame{bgr.cols, bgr.rows};
    ImagePtr const photo = test::picture(frame, 1);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            cv::Vec3b const c = bgr.at<cv::Vec3b>(y, x);
            float* p = reinterpret_cast<float*>(photo->pixel(x, y));
            for (int k = 0; k < 3; ++k) p[k] = float(c[2 - k]) / 255.0f;
            p[3] = 1.0f;
        }
    struct Case {
        char const* op;
        float dataCost;
        std::function<float(int, float)> rule;
    };
    float const t = 0.01f;  // deband's default strength, in full scale
    for (Case const& k : {Case{"deband", 0.005f, [t](int, float g) { return g > t ? g - t : (g < -t ? g + t : 0.0f); }},
                          Case{"deblock", 0.01f, [](int at, float g) {
                               return at % 8 == 0 ? g * (1.0f - std::exp(-std::fabs(g) / 0.15f)) : g;
                           }}}) {
        SCOPED_TRACE(k.op);
        RuleShop shop;
        shop.rule = k.rule;
        ImagePtr const got = rendered(k.op, photo, frame);
        ImagePtr const want = solved(shop, photo, k.dataCost, frame);
        ASSERT_TRUE(got && want);
        Box const all(0, 0, frame.width, frame.height);
        EXPECT_LT(test::maxDifference(*got, *want, all), 1e-4);
        int worst = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    auto code = [&](Image const& i) {
                        return int(std::lround(std::clamp(reinterpret_cast<float const*>(i.pixel(x, y))[c], 0.0f, 1.0f) * 255.0f));
                    };
                    worst = std::max(worst, std::abs(code(*got) - code(*want)));
                }
        EXPECT_LE(worst, 1);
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
