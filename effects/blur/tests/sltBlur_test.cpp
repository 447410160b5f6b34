// The SLT Blur effect "sltBlur": against OpenCV's box filter at a whole radius with a full matte;
// under a varying matte against the direct two-dimensional window of each pixel's own radii
// (SltReference.h), its quality iterations, a soft matte at radii up to the frame's height with
// no streaks; its pass-through cases; without a matte, its separable passes to the bit; its regions.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "image/CpuEngine.h"
#include "effects/blur/SltArea.h"
#include "effects/blur/tests/SltReference.h"
#include "ops/filter/tests/BlurReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::sltBlur_test {
namespace {

using test::Picture;
using test::Request;

test::Conformance table() {
    test::Conformance c{"sltBlur",
                        {{"defaults", {}},
                         {"pyramid_transparent", {{"quality", Value(1)}, {"edgeMode", Value(0)}, {"radius", Value(40.0)}}},
                         {"gaussian_x", {{"quality", Value(3)}, {"radiusXY", Value(Point2D{150, 20})}}},
                         {"vertical_only", {{"radiusXY", Value(Point2D{0, 100})}, {"blurAlpha", Value(false)}}}}};
    c.inputs = {{"input"}, {"matte", Image::kChannelMask_A}};
    c.tolerance = 1e-4;  // the same sums; the kernel's relaxed division
    return c;
}
int const conformance = test::addConformance(table());

boost::intrusive_ptr<CpuEngine> cpu() { return boost::intrusive_ptr<CpuEngine>(new CpuEngine); }

// A one-channel float matte over the box: constant, or a ramp with a hole.
test::ImagePtr matteOf(Size frame, Box box, double constant) {
    Image::Descriptor d{frame, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
    test::ImagePtr m(new Image(d));
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            double v = constant;
            if (constant < 0) v = (x * 7 + y * 3) % 23 < 4 ? 0.0 : double(x - box.x0) / box.width() * 1.2;
            *reinterpret_cast<float*>(m->pixel(x, y)) = float(v);
        }
    return m;
}

// A soft elliptical matte filling the frame: 1 at the centre falling smoothly to 0 at the ellipse
// touching the frame's edges.
test::ImagePtr softEllipse(Size frame) {
    Box const box(0, 0, frame.width, frame.height);
    Image::Descriptor d{frame, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
    test::ImagePtr m(new Image(d));
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            double const u = (x + 0.5) / frame.width * 2 - 1, v = (y + 0.5) / frame.height * 2 - 1;
            double const e = std::max(0.0, 1 - (u * u + v * v));
            *reinterpret_cast<float*>(m->pixel(x, y)) = float(e * e * (3 - 2 * e));
        }
    return m;
}

test::Result render(test::ImagePtr const& input, test::ImagePtr const& matte, Request const& r,
                    std::vector<std::pair<char const*, Value>> const& params, Engine& engine) {
    test::Harness h("sltBlur");
    h.input("input", input);
    if (matte) h.input("matte", matte);
    for (auto const& [id, v] : params) h.param(id, v);
    return h.eval(r, engine);
}

// A full matte and "Box" at a whole radius is OpenCV's box filter, with a replicated border for
// "Repeat" and a zero border for "Transparent".
TEST(SltBlur, FullMatteBoxAtAWholeRadiusIsOpenCvsBoxFilter) {
    Size const frame{160, 125};  // radius 24 -> 24 x 0.125 = 3 pixels exactly
    Box const whole(0, 0, 160, 125);
    test::ImagePtr input = test::pattern(whole, frame, 17);
    test::ImagePtr matte = matteOf(frame, whole, 1.0);
    for (int edge : {0, 1}) {
        SCOPED_TRACE(edge);
        test::Result r = render(input, matte, Request::whole(frame), {{"radius", Value(24.0)}, {"edgeMode", Value(edge)}},
                                *cpu());
        ASSERT_TRUE(r.ok && r.image);
        Picture const src = test::pictureOf(*input), got = test::pictureOf(*r.image);
        cv::Mat plane(125, 160, CV_64FC4), box;
        for (int y = 0; y < 125; ++y)
            for (int x = 0; x < 160; ++x)
                for (int c = 0; c < 4; ++c) plane.at<cv::Vec4d>(y, x)[c] = src.at(x, y, c);
        cv::boxFilter(plane, box, CV_64F, cv::Size(7, 7), cv::Point(-1, -1), true,
                      edge == 1 ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT);
        double worst = 0;
        for (int y = 0; y < 125; ++y)
            for (int x = 0; x < 160; ++x)
                for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(got.at(x, y, c) - box.at<cv::Vec4d>(y, x)[c]));
        EXPECT_LT(worst, 1e-5);
    }
}

struct LineCase {
    char const* name;
    double radius;
    Point2D xy;
    int quality;
    int edgeMode;
    bool blurAlpha;
};
void PrintTo(LineCase const& c, std::ostream* os) { *os << c.name; }

class SltLines : public ::testing::TestWithParam<LineCase> {};

// A varying matte (a ramp with holes, above 1 at the right, a NaN): every pixel blurs by the
// window of its own radii, on a frame of 1080 lines whose data is a small box, whole and in a tile.
TEST_P(SltLines, FollowTheWindowOfTheirOwnRadii) {
    LineCase const& c = GetParam();
    Size const frame{1920, 1080};
    Box const box(0, 0, 72, 56);
    test::ImagePtr input = test::pattern(box, frame, 23);
    test::ImagePtr matte = matteOf(frame, box, -1);
    *reinterpret_cast<float*>(matte->pixel(30, 20)) = std::numeric_limits<float>::quiet_NaN();
    Picture const m = test::pictureOf(*matte);
    float const k = float(c.radius) * std::pow(0.7f, float(c.quality));
    float const rx = k * (1.08f * (c.xy.x * 0.01f)), ry = k * (1.08f * (c.xy.y * 0.01f));
    Picture const want = test::slt::underMatte(test::pictureOf(*input), [&](int x, int y) { return m.at(x, y, 0); }, rx, ry,
                                               c.quality == 0 ? 1 : 2, c.edgeMode == 1, c.blurAlpha);
    std::vector<std::pair<char const*, Value>> const params = {{"radius", Value(c.radius)},
                                                               {"radiusXY", Value(c.xy)},
                                                               {"quality", Value(c.quality)},
                                                               {"edgeMode", Value(c.edgeMode)},
                                                               {"blurAlpha", Value(c.blurAlpha)}};
    Request whole = Request::whole(frame);
    test::Result r = render(input, matte, whole, params, *cpu());
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, box);
    EXPECT_LT(test::maxDifference(test::pictureOf(*r.image), want, box), 2e-5);
    Box const tile(20, 10, 50, 40);
    test::Result t = render(input, matte, Request::tile(frame, tile), params, *cpu());
    ASSERT_TRUE(t.ok && t.image);
    EXPECT_LT(test::maxDifference(test::pictureOf(*t.image), want, tile), 2e-5);
}

// Radius 10, "Pyramid", 1080 lines: two iterations of 10 x 0.7 x 1.08 = 7.5600004 pixels per axis.
INSTANTIATE_TEST_SUITE_P(Cases, SltLines,
                         ::testing::Values(LineCase{"boxRepeat", 4, {100, 100}, 0, 1, true},
                                           LineCase{"pyramid1080", 10, {100, 100}, 1, 1, true},
                                           LineCase{"transparentPyramidBox", 6, {100, 60}, 2, 0, true},
                                           LineCase{"gaussianNoAlpha", 9, {80, 120}, 3, 1, false},
                                           LineCase{"verticalOnly", 5, {0, 100}, 0, 0, true}));

TEST(SltBlur, PyramidRadiusAt1080Lines) {
    EXPECT_FLOAT_EQ(10.0f * std::pow(0.7f, 1.0f) * (1080.0f / 1000.0f * 1.0f), 7.5600004f);
}

// A soft elliptical matte at radii up to the frame's height (1000 thousandths): the window of each
// pixel's own radii, not separable passes (whose columns gather the sharp rows outside the matte:
// streaks down the frame, the stronger the larger the radius), on both edge modes.
TEST(SltBlur, ASoftMatteAtLargeRadiiIsTheWindowOfEachPixel) {
    Size const frame{64, 40};
    Box const box(0, 0, 64, 40);
    test::ImagePtr const input = test::pattern(box, frame, 41);
    test::ImagePtr const matte = softEllipse(frame);
    Picture const m = test::pictureOf(*matte), src = test::pictureOf(*input);
    for (double radius : {300.0, 1000.0})
        for (int edge : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "radius " << radius << " edge " << edge);
            float const r = float(radius) * (40.0f / 1000.0f * (100.0f * 0.01f));
            Picture const want = test::slt::underMatte(src, [&](int x, int y) { return m.at(x, y, 0); }, r, r, 1, edge == 1, true);
            test::Result const got = render(input, matte, Request::whole(frame), {{"radius", Value(radius)}, {"edgeMode", Value(edge)}},
                                            *cpu());
            ASSERT_TRUE(got.ok && got.image);
            EXPECT_LT(test::maxDifference(test::pictureOf(*got.image), want, box), 2e-5);
        }
}

// The window under a matte on a frame of several bands of the table's rows and several tiles
// of the walk, a region within it, on both edge modes: each pixel's window against the direct
// one, and the four-lane form of the windows to the bit against the plain one.
TEST(SltBlur, WindowsAcrossTheTablesBandsAndTiles) {
    Size const frame{300, 150};
    Box const box(0, 0, 300, 150), region(7, 3, 291, 146);
    test::ImagePtr const input = test::pattern(box, frame, 43);
    test::ImagePtr const matte = softEllipse(frame);
    Picture const m = test::pictureOf(*matte), src = test::pictureOf(*input);
    float const r = 9.3f;
    for (bool repeat : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "repeat " << repeat);
        Picture const want = test::slt::underMatte(src, [&](int x, int y) { return m.at(x, y, 0); }, r, r * 0.6f, 1, repeat, true);
        std::vector<test::ImagePtr> got;
        for (bool lanes : {true, false}) {
            Image::Descriptor d = input->descriptor();
            d.dod = region;
            got.emplace_back(new Image(d));
            sltarea::blur(*input, matte.get(), matte->dod, *got.back(), region, {r, r * 0.6f, true, repeat, lanes});
            EXPECT_LT(test::maxDifference(test::pictureOf(*got.back()), want, region), 2e-5) << "lanes " << lanes;
        }
        for (int y = region.y0; y < region.y1; ++y)
            ASSERT_EQ(std::memcmp(got[0]->pixel(region.x0, y), got[1]->pixel(region.x0, y), std::size_t(region.width()) * 16), 0)
                << "row " << y;
    }
}

// Without a matte the blur is the radius everywhere (a full matte: the line formula with matte 1);
// no radius passes the input untouched and answers true; no input gives nothing.
TEST(SltBlur, PassThroughCases) {
    Size const frame{80, 60};
    Box const whole(0, 0, 80, 60);
    test::ImagePtr input = test::pattern(whole, frame, 2);
    test::Result noMatte = render(input, nullptr, Request::whole(frame), {{"radius", Value(100.0)}}, *cpu());
    EXPECT_TRUE(noMatte.ok);
    ASSERT_TRUE(noMatte.image);
    float const r = 100.0f * (60.0f / 1000.0f);
    Picture const want = test::slt::underMatte(test::pictureOf(*input), [](int, int) { return 1.0; }, r, r, 1, true, true);
    EXPECT_LT(test::maxDifference(test::pictureOf(*noMatte.image), want, whole), 2e-5);

    test::Result zero = render(input, nullptr, Request::whole(frame), {{"radius", Value(0.0)}}, *cpu());
    EXPECT_TRUE(zero.ok);
    ASSERT_TRUE(zero.image);
    EXPECT_EQ(test::maxDifference(*zero.image, *input, whole), 0.0);

    test::Result none = render(nullptr, matteOf(frame, whole, 1), Request::whole(frame), {}, *cpu());
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(none.image);
}

// The passes in single precision as the operator sums them: a line's running sums from its first
// pixel, then at each pixel (r * clamp(matte) >= 0.05) the two box averages from those sums times
// the reciprocals of their widths, blended by the fraction; beyond the line zeros or the end
// pixels. A line runs over what the pass reads: the region widened by floor(r) + 1 within the data.
struct FloatPicture {
    Box box;
    std::vector<float> v;
    explicit FloatPicture(Box const& b) : box(b), v(std::size_t(b.width()) * std::size_t(b.height()) * 4, 0.0f) {}
    float* at(int x, int y) { return &v[(std::size_t(y - box.y0) * std::size_t(box.width()) + std::size_t(x - box.x0)) * 4]; }
};
int reachOfPass(float r) { return r >= 0.05f ? int(std::floor(r)) + 1 : 0; }

// Along x over the rows of `rows`, columns `region`, lines within `data`; `matte(x, y)` is 0 outside.
FloatPicture floatPassX(std::function<float const*(int, int)> const& px, std::function<float(int, int)> const& matte,
                        Box const& rows, Box const& region, Box const& data, float radius, bool repeat, bool blurAlpha) {
    FloatPicture out(Box(region.x0, rows.y0, region.x1, rows.y1));
    int const reach = reachOfPass(radius);
    int const l0 = std::max(region.x0 - reach, data.x0), l1 = std::min(region.x1 + reach, data.x1), n = l1 - l0;
    std::vector<float> sums(std::size_t(n) * 4);
    for (int y = rows.y0; y < rows.y1; ++y) {
        float acc[4] = {0, 0, 0, 0};
        for (int k = 0; k < n; ++k)
            for (int c = 0; c < 4; ++c) sums[std::size_t(k) * 4 + c] = acc[c] = acc[c] + px(l0 + k, y)[c];
        auto sum = [&](int k, int c) {
            if (k < 0) return repeat ? px(l0, y)[c] * float(k + 1) : 0.0f;
            if (k >= n) return repeat ? sums[std::size_t(n - 1) * 4 + c] + px(l1 - 1, y)[c] * float(k - n + 1)
                                      : sums[std::size_t(n - 1) * 4 + c];
            return sums[std::size_t(k) * 4 + c];
        };
        for (int x = region.x0; x < region.x1; ++x) {
            int const i = x - l0;
            float const r = radius * std::clamp(matte(x, y), 0.0f, 1.0f);
            for (int c = 0; c < 4; ++c) {
                float v = px(x, y)[c];
                if (r >= 0.05f && (blurAlpha || c < 3)) {
                    int const K = int(std::floor(r));
                    float const f = r - float(K);
                    float const d0 = (sum(i + K, c) - sum(i - K - 1, c)) * (1.0f / float(2 * K + 1));
                    float const d1 = (sum(i + K + 1, c) - sum(i - K - 2, c)) * (1.0f / float(2 * K + 3));
                    v = d0 + (d1 - d0) * f;
                }
                out.at(x, y)[c] = v;
            }
        }
    }
    return out;
}

// Without a matte layer (the radius everywhere), Box quality, one iteration, whole frames and
// tiles: the pixels are the single-precision separable passes' to the bit, at radii whose windows
// reach past the lines' ends.
TEST(SltBlur, BoxPassesEqualTheSinglePrecisionSumsToTheBit) {
    Size const frame{96, 64};
    Box const data(0, 0, 96, 64);
    test::ImagePtr const input = test::pattern(data, frame, 31);
    test::ImagePtr const matte;  // none: 1 over the data
    auto matteAt = [&](int x, int y) { return data.contains(x, y) ? 1.0f : 0.0f; };
    struct Case {
        double radius;
        Point2D xy;
        int edgeMode;
        bool blurAlpha;
    };
    for (Case const c : {Case{100, {100, 100}, 1, true}, Case{60, {150, 40}, 0, true}, Case{250, {100, 100}, 1, false},
                         Case{30, {0, 100}, 0, true}}) {
        float const h = float(frame.height) / 1000.0f;
        float const rx = float(c.radius) * (h * (c.xy.x * 0.01f)), ry = float(c.radius) * (h * (c.xy.y * 0.01f));
        for (Box const region : {data, Box(10, 20, 50, 44), Box(70, 0, 96, 9)}) {
            SCOPED_TRACE(::testing::Message() << c.radius << " " << c.xy.x << "," << c.xy.y << " mode " << c.edgeMode
                                              << " tile " << region.x0 << "," << region.y0);
            Box const rows = Box(region.x0, region.y0 - reachOfPass(ry), region.x1, region.y1 + reachOfPass(ry)).intersect(data);
            auto source = [&](int x, int y) { return reinterpret_cast<float const*>(input->pixel(x, y)); };
            FloatPicture across = rx >= 0.05f
                                      ? floatPassX(source, matteAt, rows, Box(region.x0, 0, region.x1, 0), data, rx,
                                                   c.edgeMode == 1, c.blurAlpha)
                                      : FloatPicture(Box(region.x0, rows.y0, region.x1, rows.y1));
            if (!(rx >= 0.05f))
                for (int y = rows.y0; y < rows.y1; ++y)
                    for (int x = region.x0; x < region.x1; ++x) std::memcpy(across.at(x, y), source(x, y), 16);
            // Down the columns: the same pass over the transposed picture.
            FloatPicture const down = floatPassX([&](int x, int y) { return across.at(y, x); },
                                                 [&](int x, int y) { return matteAt(y, x); },
                                                 Box(0, region.x0, 0, region.x1), Box(region.y0, 0, region.y1, 0),
                                                 Box(rows.y0, 0, rows.y1, 0), ry, c.edgeMode == 1, c.blurAlpha);
            test::Result const r = render(input, matte, Request::tile(frame, region),
                                          {{"radius", Value(c.radius)}, {"radiusXY", Value(c.xy)},
                                           {"edgeMode", Value(c.edgeMode)}, {"blurAlpha", Value(c.blurAlpha)}},
                                          *cpu());
            ASSERT_TRUE(r.ok && r.image);
            ASSERT_EQ(r.image->dod, region);
            for (int y = region.y0; y < region.y1; ++y)
                for (int x = region.x0; x < region.x1; ++x) {
                    float const* got = reinterpret_cast<float const*>(r.image->pixel(x, y));
                    float const* want = const_cast<FloatPicture&>(down).at(y, x);
                    ASSERT_EQ(std::memcmp(got, want, 16), 0) << x << "," << y << ": " << got[0] << " against " << want[0];
                }
        }
    }
}

// It asks both inputs for the request grown by every pass's reach: floor(r) + 1 per pass.
TEST(SltBlur, AsksForWhatItsPassesRead) {
    test::Harness h("sltBlur");
    h.param("quality", Value(1)).param("radius", Value(10.0));  // 7.56 pixels: 8 per pass, two iterations
    Request r = Request::tile(Size{1920, 1080}, Box(100, 100, 200, 150));
    EXPECT_EQ(h.computeROI(r, "input"), Box(84, 84, 216, 166));
    EXPECT_EQ(h.computeROI(r, "matte"), Box(84, 84, 216, 166));
    EXPECT_EQ(h.prepare(r).second.dod, Box(0, 0, 1920, 1080));
}

}  // namespace
}  // namespace fxx::sltBlur_test
