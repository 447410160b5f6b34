// "mirror" against OpenCV: the reflection of the picture across the mirror line is an affine warp
// (cv::warpAffine of the reflection with the border that matches each edge mode) on the mirrored
// side and the picture itself on the kept side; the reflection at 90°; "Mirror Only"; one channel
// stays within [0, 1]; and the conformance table (tiles, reads, OpenCL against the CPU).
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::mirror_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 48};
Box const kAll(0, 0, 64, 48);

test::Result mirror(ImagePtr const& input, Point2D center, float angle, int edgeMode, bool only = false,
                    Request r = Request::whole(kFrame)) {
    Harness h("mirror");
    h.param("centerXY", Value(center)).param("angle", Value(angle)).param("edgeMode", Value(std::int32_t(edgeMode)));
    h.param("mirrorOnly", Value(only));
    h.input("input", input);
    auto const cpu = test::cpuEngine();
    return h.eval(r, *cpu);
}

// The four planes of a float RGBA host picture over the frame.
cv::Mat toMat(Image const& image) {
    cv::Mat m(kFrame.height, kFrame.width, CV_32FC4, cv::Scalar(0, 0, 0, 0));
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            Pixel const p = test::pixelAt(image, x, y);
            m.at<cv::Vec4f>(y, x) = cv::Vec4f(p.r, p.g, p.b, p.a);
        }
    return m;
}

struct EdgeCase {
    char const* name;
    int edgeMode;  // "No", "Tile", "Reflect"
    int border;    // the OpenCV border of the same rule
};

// Centre a quarter frame left: the line is the column 16; column x >= 16 shows column 32 - x,
// which leaves the picture from x = 33 on. Positions are whole pixels, where Catmull-Rom copies.
TEST(Mirror, QuarterLeftEqualsTheWarpedReflection) {
    ImagePtr const input = test::picture(kFrame, 7);
    cv::Mat const src = toMat(*input);
    cv::Mat const flip = (cv::Mat_<double>(2, 3) << -1, 0, 32, 0, 1, 0);
    for (EdgeCase const& c : {EdgeCase{"No", 0, cv::BORDER_CONSTANT}, EdgeCase{"Tile", 1, cv::BORDER_WRAP},
                              EdgeCase{"Reflect", 2, cv::BORDER_REFLECT}}) {
        SCOPED_TRACE(c.name);
        cv::Mat warped;
        cv::warpAffine(src, warped, flip, src.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, c.border, cv::Scalar::all(0));
        test::Result const r = mirror(input, Point2D{-0.25f, 0}, 0, c.edgeMode);
        ASSERT_TRUE(r.ok && r.image);
        double worst = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                cv::Vec4f const want = x >= 16 ? warped.at<cv::Vec4f>(y, x) : src.at<cv::Vec4f>(y, x);
                Pixel const got = test::pixelAt(*r.image, x, y);
                for (int k = 0; k < 4; ++k) worst = std::max(worst, double(std::fabs((&got.r)[k] - want[k])));
            }
        EXPECT_LT(worst, 1e-6);
    }
}

// Centre (0, 0), angle 0: the left half stays, the right half is its mirror image (column x shows
// 64 - x); with "Mirror Only" the left half is transparent.
TEST(Mirror, HalvesAndMirrorOnly) {
    ImagePtr const input = test::picture(kFrame, 3);
    for (bool only : {false, true}) {
        SCOPED_TRACE(only);
        test::Result const r = mirror(input, Point2D{0, 0}, 0, 0, only);
        ASSERT_TRUE(r.ok && r.image);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                Pixel const want = x >= 32 ? test::pixelAt(*input, 64 - x, y) : only ? Pixel{0, 0, 0, 0} : test::pixelAt(*input, x, y);
                ASSERT_TRUE(test::near(test::pixelAt(*r.image, x, y), want, 1e-6)) << x << "," << y;
            }
    }
}

// 90°: the line is the row 24 and the rows below it show the rows above (row y shows 48 - y). The
// angle is taken to radians in single precision (x 0.0174533), so the reflection is off by a few
// millionths of a pixel over the frame.
TEST(Mirror, NinetyDegreesMirrorsTheLowerRows) {
    ImagePtr const input = test::picture(kFrame, 5);
    test::Result const r = mirror(input, Point2D{0, 0}, 90, 2);
    ASSERT_TRUE(r.ok && r.image);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            Pixel const want = y >= 25 ? test::pixelAt(*input, x, 48 - y) : test::pixelAt(*input, x, y);
            ASSERT_TRUE(test::near(test::pixelAt(*r.image, x, y), want, 1e-4)) << x << "," << y;
        }
}

// A one-channel picture stays one channel, and its resampled values stay in [0, 1] even over
// values above 1 and at angles where Catmull-Rom overshoots.
TEST(Mirror, OneChannelStaysWithinZeroAndOne) {
    ImagePtr const input = test::flat(kAll, Pixel{0, 0, 0, 0}, Image::ALPHA_PREMULT, Image::kChannelMask_A);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) *reinterpret_cast<float*>(input->pixel(x, y)) = (x / 3 + y / 5) % 2 ? 1.4f : -0.2f;
    test::Result const r = mirror(input, Point2D{0.05f, -0.1f}, 33, 2);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    float lo = 1, hi = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const v = *reinterpret_cast<float const*>(r.image->pixel(x, y));
            lo = std::min(lo, v), hi = std::max(hi, v);
        }
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 1.0f);
}

// A tile renders the pixels of the whole frame: the line's offset is the frame's centre and the
// edge box the input's, whatever the region.
TEST(Mirror, TilesAreTheWholeFrame) {
    ImagePtr const input = test::picture(kFrame, 9);
    for (int mode : {0, 1, 2}) {
        test::Result const whole = mirror(input, Point2D{-0.2f, 0.1f}, 25, mode);
        ASSERT_TRUE(whole.image);
        for (Box const& tile : {Box(40, 8, 60, 30), Box(0, 30, 24, 48)}) {
            test::Result const part = mirror(input, Point2D{-0.2f, 0.1f}, 25, mode, false, Request::tile(kFrame, tile));
            ASSERT_TRUE(part.image);
            EXPECT_EQ(part.image->dod, tile);
            EXPECT_EQ(test::maxDifference(*part.image, *whole.image, tile), 0.0) << mode;
        }
    }
}

// Rows eight pixels at a time give the bits of the pixel-by-pixel path: the frame rendered whole
// against the same frame in columns narrower than eight pixels (which that path renders), at
// angles whose reflections fall between pixels and on whole pixels, in every edge mode, with and
// without "Mirror Only", over a picture covering the frame and one inside it.
TEST(Mirror, RowsAtOnceEqualThePixelPath) {
    struct Case {
        Point2D center;
        float angle;
    };
    for (Box const dod : {kAll, Box(5, 3, 57, 41)})
        for (Case const c : {Case{{0.1f, -0.05f}, 30}, Case{{-0.25f, 0}, 0}, Case{{0.3f, 0.2f}, -120}, Case{{0, 0.1f}, 137},
                                 Case{{0.013f, 0.021f}, 12.5f}, Case{{-0.07f, 0.2f}, 61}, Case{{0.2f, -0.3f}, 225}, Case{{0, 0}, 90}})
            for (int mode : {0, 1, 2})
                for (bool only : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "angle " << c.angle << " mode " << mode << " only " << only << " dod "
                                                    << dod.x0);
                    ImagePtr const input = test::picture(kFrame, 11, dod);
                    test::Result const whole = mirror(input, c.center, c.angle, mode, only);
                    ASSERT_TRUE(whole.ok && whole.image);
                    for (int x0 = 0; x0 < kFrame.width; x0 += 5) {
                        Box const column(x0, 0, std::min(x0 + 5, kFrame.width), kFrame.height);
                        test::Result const part = mirror(input, c.center, c.angle, mode, only, Request::tile(kFrame, column));
                        ASSERT_TRUE(part.ok && part.image);
                        for (int y = 0; y < kFrame.height; ++y)
                            ASSERT_EQ(std::memcmp(part.image->pixel(x0, y), whole.image->pixel(x0, y),
                                                  std::size_t(column.width()) * 16),
                                      0)
                                << "column " << x0 << " row " << y;
                    }
                }
}

int const conformance = test::addConformance(
    {"mirror",
     {{"tilted", {{"centerXY", Value(Point2D{0.1f, -0.05f})}, {"angle", Value(30.0f)}}},
      {"tiledBeyond", {{"centerXY", Value(Point2D{-0.3f, 0.2f})}, {"angle", Value(-120.0f)}, {"edgeMode", Value(std::int32_t(1))}}},
      {"reflectOnly",
       {{"centerXY", Value(Point2D{0.2f, 0.0f})}, {"angle", Value(200.0f)}, {"edgeMode", Value(std::int32_t(2))},
        {"mirrorOnly", Value(true)}}}}});

}  // namespace
}  // namespace fxx::mirror_test
