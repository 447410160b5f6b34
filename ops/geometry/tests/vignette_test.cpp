// "vignette": the unblurred 8-bit matte over exactly the region; a rectangle of size 100 covering
// the frame; ellipses and circles by roundness, aspect and frame aspect against the ellipse
// equation up to the edge pixels; softness against OpenCV's Gaussian of the unblurred matte;
// distortion at aspect 0 moving the edge only vertically; the conformance table.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

#include "framework/OpAdapter.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::vignette_test {
namespace {

using test::Request;
using Params = std::vector<std::pair<char const*, Value>>;

Size const kFrame{320, 180};

test::ImagePtr render(Params const& params, Request const& r = Request::whole(kFrame)) {
    test::Harness h("vignette");
    for (auto const& [id, v] : params) h.param(id, v);
    auto cpu = test::cpuEngine();
    test::Result res = h.eval(r, *cpu);
    EXPECT_TRUE(res.ok && res.image);
    return res.image;
}

// A pixel of the matte in steps of 1/255 (the harness hands results back in float).
int byteAt(Image const& image, int x, int y) {
    return int(std::lround(*reinterpret_cast<float const*>(image.pixel(x, y)) * 255.0f));
}

Params sharp(Params p) {
    p.emplace_back("blur", Value(Point2D{0, 0}));
    return p;
}

// The result as the operator leaves it (the harness converts results to float).
test::ImagePtr renderAsIs(Params const& params, Request const& r) {
    OpAdapter adapter;
    adapter.init(ID("vignette"), static_cast<Host const*>(nullptr));
    OpAdapter::ExecContext ec(adapter);
    for (auto const& [id, v] : params) ec.setParam(ID(id), v);
    auto cpu = test::cpuEngine();
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(r, cpu.get());
    EXPECT_TRUE(ec.evalOp(ID("output"), ctx));
    return ctx.image;
}

TEST(Vignette, WithoutSoftnessTheEightBitMatteCoversExactlyTheRegion) {
    for (Box const roi : {Box(0, 0, 320, 180), Box(13, 7, 200, 151)}) {
        auto image = renderAsIs(sharp({}), Request::tile(kFrame, roi));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->format, Image::kFormat_UInt8);
        EXPECT_EQ(image->channelMask, Image::kChannelMask_A);
        EXPECT_EQ(image->dod, roi);
    }
    Request unbounded = Request::whole(kFrame);
    unbounded.roi = Box::infiniteBox();
    EXPECT_EQ(renderAsIs(sharp({}), unbounded)->dod, Box(0, 0, 320, 180));
    auto soft = renderAsIs({}, Request::tile(kFrame, Box(13, 7, 200, 151)));
    EXPECT_EQ(soft->format, Image::kFormat_Float);
    EXPECT_EQ(soft->dod, Box(13, 7, 200, 151));
}

TEST(Vignette, RectangleOfSizeHundredCoversTheFrame) {
    auto image = render(sharp({{"roundness", Value(0.0)}, {"size", Value(100.0)}}));
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) ASSERT_EQ(byteAt(*image, x, y), 255) << x << "," << y;
}

// Roundness 100 is the ellipse inscribed in size x the frame (with the frame's aspect), or the
// circle of diameter size x the frame height (without); aspect -50 makes it 1.5 times wider, 50
// 1.5 times taller. Pixels more than 1.5 pixels from the outline are wholly in or out, and the
// covered area is the ellipse's.
TEST(Vignette, EllipsesFollowTheirEquationUpToTheEdgePixels) {
    struct Case {
        bool frameAspect;
        double aspect;
        double a, b;  // semi-axes in pixels
    } const cases[] = {
        {true, 0, 144, 81}, {false, 0, 81, 81}, {true, -50, 216, 81}, {true, 50, 144, 121.5}, {false, -50, 121.5, 81},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "frame aspect " << c.frameAspect << " aspect " << c.aspect);
        auto image = render(sharp({{"useFrameAspect", Value(c.frameAspect)}, {"aspect", Value(c.aspect)}}));
        double const margin = 1.5 / std::min(c.a, c.b);
        double area = 0, want = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                double const rho = std::hypot((x + 0.5 - 160) / c.a, (y + 0.5 - 90) / c.b);
                int const v = byteAt(*image, x, y);
                if (rho < 1 - margin) {
                    ASSERT_EQ(v, 255) << x << "," << y;
                }
                if (rho > 1 + margin) {
                    ASSERT_EQ(v, 0) << x << "," << y;
                }
                area += v / 255.0;
                want += rho < 1 ? 1 : 0;
            }
        EXPECT_NEAR(area / want, 1.0, 0.01);
    }
}

// The softened matte is the Gaussian (sigma half the softness size, in pixels of the frame
// height's thousandths) of the unblurred coverage drawn over the region grown by the blur, within
// the recursive filter's approximation of a step's Gaussian (up to about 4.5 % of the contrast
// across a slanted edge), in float over the region.
TEST(Vignette, SoftnessIsAGaussianOfTheCoverage) {
    for (Point2D const softness : {Point2D{60, 60}, Point2D{0, 80}, Point2D{40, 0}}) {
        SCOPED_TRACE(testing::Message() << "softness " << softness.x << "," << softness.y);
        double const sx = softness.x * 180 / 1000.0, sy = softness.y * 180 / 1000.0;
        int const gx = int(std::ceil(sx)), gy = int(std::ceil(sy));
        Box const roi(0, 0, 320, 180), grown(-gx, -gy, 320 + gx, 180 + gy);
        Params const shape{{"roundness", Value(40.0)}, {"size", Value(70.0)}, {"rotation", Value(20.0f)}};
        auto coverage = render(sharp(shape), Request::tile(kFrame, grown));
        Params soft = shape;
        soft.emplace_back("blur", Value(softness));
        auto image = render(soft, Request::tile(kFrame, roi));
        ASSERT_EQ(image->format, Image::kFormat_Float);
        ASSERT_EQ(image->dod, roi);
        cv::Mat matte(grown.height(), grown.width(), CV_32F), blurred;
        for (int y = grown.y0; y < grown.y1; ++y)
            for (int x = grown.x0; x < grown.x1; ++x)
                matte.at<float>(y - grown.y0, x - grown.x0) = float(byteAt(*coverage, x, y)) / 255.0f;
        cv::GaussianBlur(matte, blurred, cv::Size(0, 0), sx > 0 ? sx / 2 : 1e-9, sy > 0 ? sy / 2 : 1e-9,
                         cv::BORDER_REPLICATE);
        double worst = 0;
        int wx = 0, wy = 0;
        for (int y = roi.y0; y < roi.y1; ++y)
            for (int x = roi.x0; x < roi.x1; ++x) {
                double const d = std::fabs(double(*reinterpret_cast<float const*>(image->pixel(x, y))) -
                                           blurred.at<float>(y - grown.y0, x - grown.x0));
                if (d > worst) worst = d, wx = x, wy = y;
            }
        EXPECT_LT(worst, 0.05) << wx << "," << wy;
    }
}

// At aspect 0 the noise moves the outline only along the shape's vertical axis: a rectangle keeps
// its sides where they were (the middle row is unchanged) while its top and bottom wobble. At
// another aspect the sides move too.
TEST(Vignette, DistortionAtAspectZeroMovesTheEdgeOnlyVertically) {
    Params const rect{{"roundness", Value(0.0)}, {"size", Value(60.0)}, {"dist_offset", Value(30.0)}};
    auto distorted = [&](double aspect, double distortion) {
        Params p = rect;
        p.emplace_back("aspect", Value(aspect));
        p.emplace_back("distortion", Value(distortion));
        return render(sharp(p));
    };
    auto plain = distorted(0, 0), wobbly = distorted(0, 100);
    auto row = [](Image const& image, int y) {
        std::vector<int> v;
        for (int x = 0; x < kFrame.width; ++x) v.push_back(byteAt(image, x, y));
        return v;
    };
    auto column = [](Image const& image, int x) {
        std::vector<int> v;
        for (int y = 0; y < kFrame.height; ++y) v.push_back(byteAt(image, x, y));
        return v;
    };
    EXPECT_EQ(row(*wobbly, 90), row(*plain, 90));
    int moved = 0;
    for (int x = 0; x < kFrame.width; ++x) moved += column(*wobbly, x) != column(*plain, x) ? 1 : 0;
    EXPECT_GT(moved, 40) << "the top and bottom wobble";
    auto plainWide = distorted(-40, 0), wobblyWide = distorted(-40, 100);
    EXPECT_NE(row(*wobblyWide, 90), row(*plainWide, 90)) << "the sides move at another aspect";
}

int const conformance = [] {
    test::Conformance c{"vignette",
                        {{"defaults", {}},
                         {"distorted",
                          {{"distortion", Value(80.0)}, {"aspect", Value(-20.0)}, {"dist_offset", Value(45.0)}}},
                         {"turnedSquare",
                          {{"roundness", Value(0.0)}, {"rotation", Value(30.0f)}, {"pos", Value(Point2D{0.1f, -0.2f})},
                           {"blur", Value(Point2D{40, 150})}}},
                         {"sharp", {{"blur", Value(Point2D{0, 0})}, {"roundness", Value(60.0)}}}}};
    c.needsInput = false;
    c.tolerance = 0;
    // Tiles draw the coverage the whole frame's blur reads around them (fxx::Blur::drawnFor).
    c.tileTolerance = 1e-5;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::vignette_test
