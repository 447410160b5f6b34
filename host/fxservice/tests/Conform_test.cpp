// Pictures of another size than the frame are conformed to it as editing applications conform
// clips (--conform): a 451 x 300 layer dissolved onto a 600 x 400 clip ends on the layer scaled to
// fit (or fill, or stretched), centred, transparent where it does not reach. The reference is
// OpenCV's bilinear warp of the layer under the same placement (the conform filter is bilinear when
// enlarging), weighted by the share of each pixel the placed picture covers.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "host/fxservice/tests/TestFiles.h"
#include "tests/support/TempDir.h"

namespace fxx::Conform_test {

namespace {

constexpr int kLayerW = 451, kLayerH = 300, kFrameW = 600, kFrameH = 400;

std::array<float, 4> layerPixel(int x, int y) {
    return {0.5f + 0.4f * std::sin(float(x) * 0.05f), 0.5f + 0.4f * std::cos(float(y) * 0.07f),
            float(x + y) / float(kLayerW + kLayerH), 1.0f};
}

// The share of pixel [i, i + 1] inside [offset, offset + length].
double cover(int i, double offset, double length) {
    return std::clamp(std::min(i + 1.0, offset + length) - std::max(double(i), offset), 0.0, 1.0);
}

}  // namespace

TEST(Conform, ALayerOfAnotherSizeEndsTheDissolveFittedFilledOrStretchedAndCentred) {
    fxx::test::TempDir dir;
    fxtest::exrWrite(dir.file("clip.exr"), kFrameW, kFrameH, [](int, int) { return std::array<float, 4>{0.2f, 0.3f, 0.4f, 1.0f}; }, true);
    fxtest::exrWrite(dir.file("layer.exr"), kLayerW, kLayerH, layerPixel, true);
    cv::Mat layer(kLayerH, kLayerW, CV_32FC4);
    for (int y = 0; y < kLayerH; ++y)
        for (int x = 0; x < kLayerW; ++x) {
            std::array<float, 4> const p = layerPixel(x, y);
            layer.at<cv::Vec4f>(y, x) = cv::Vec4f(p[0], p[1], p[2], p[3]);
        }
    double const fitX = double(kFrameW) / kLayerW, fitY = double(kFrameH) / kLayerH;
    struct Case {
        char const* mode;
        double sx, sy;
    };
    for (Case const c : {Case{"fit", std::min(fitX, fitY), std::min(fitX, fitY)},
                         Case{"fill", std::max(fitX, fitY), std::max(fitX, fitY)}, Case{"stretch", fitX, fitY}}) {
        SCOPED_TRACE(c.mode);
        fxservice::RenderOptions o;
        o.effect = "dissolveTransition";
        o.inputs = {dir.file("clip.exr")};
        o.layers = {"background=" + dir.file("layer.exr")};
        o.output = dir.file(std::string(c.mode) + "_%d.exr");
        o.frames = "0-2";
        o.depth = "float";
        o.engine = "cpu";
        if (std::string(c.mode) != "fit") o.conform = c.mode;  // fit is the default
        auto [status, err] = fxtest::render(o);
        ASSERT_EQ(status, 0) << err;
        fxtest::Pixels const last = fxtest::exrRead(dir.file(std::string(c.mode) + "_2.exr"));
        ASSERT_EQ(last.width, kFrameW);
        ASSERT_EQ(last.height, kFrameH);

        double const x0 = (kFrameW - c.sx * kLayerW) / 2, y0 = (kFrameH - c.sy * kLayerH) / 2;
        cv::Mat const toLayer = (cv::Mat_<double>(2, 3) << 1 / c.sx, 0, (0.5 - x0) / c.sx - 0.5, 0, 1 / c.sy,
                                 (0.5 - y0) / c.sy - 0.5);
        cv::Mat warped;
        cv::warpAffine(layer, warped, toLayer, cv::Size(kFrameW, kFrameH), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                       cv::BORDER_REPLICATE);
        double largest = 0;
        for (int y = 0; y < kFrameH; ++y)
            for (int x = 0; x < kFrameW; ++x) {
                double const share = cover(x, x0, c.sx * kLayerW) * cover(y, y0, c.sy * kLayerH);
                cv::Vec4f const w = warped.at<cv::Vec4f>(y, x);
                for (int k = 0; k < 4; ++k) largest = std::max(largest, std::abs(last.at(x, y, k) - w[k] * share));
            }
        EXPECT_LT(largest, 2e-3);
        if (std::string(c.mode) == "fit") {
            // 451 x 300 fits 600 wide: 399.1 rows from 0.44, so the first and last rows are partly
            // covered and the picture is not cut.
            EXPECT_NEAR(last.at(300, 0, 3), 1 - y0, 1e-3);
            EXPECT_NEAR(last.at(300, kFrameH - 1, 3), 1 - y0, 1e-3);
            EXPECT_NEAR(last.at(300, 200, 3), 1.0, 1e-6);
        }
    }
}

TEST(Conform, NoneLeavesTheLayerAsItIsAndBadModesAreRefused) {
    fxx::test::TempDir dir;
    fxtest::exrWrite(dir.file("clip.exr"), 60, 40, [](int, int) { return std::array<float, 4>{0.2f, 0.3f, 0.4f, 1.0f}; }, true);
    fxtest::exrWrite(dir.file("layer.exr"), 30, 20, [](int x, int) { return std::array<float, 4>{float(x) / 29, 0, 0, 1}; }, true);
    fxservice::RenderOptions o;
    o.effect = "dissolveTransition";
    o.inputs = {dir.file("clip.exr")};
    o.layers = {"background=" + dir.file("layer.exr")};
    o.output = dir.file("none_%d.exr");
    o.frames = "0-1";
    o.depth = "float";
    o.engine = "cpu";
    o.conform = "none";
    auto [status, err] = fxtest::render(o);
    ASSERT_EQ(status, 0) << err;
    fxtest::Pixels const last = fxtest::exrRead(dir.file("none_1.exr"));
    ASSERT_EQ(last.width, 60);
    // Not scaled: its pixels keep their size where the host places the picture.
    int found = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x + 1 < 60; ++x)
            if (std::abs(last.at(x + 1, y, 0) - last.at(x, y, 0) - 1.0 / 29) < 1e-4) ++found;
    EXPECT_GE(found, 29 * 19);

    o.conform = "squash";
    auto [refused, why] = fxtest::render(o);
    EXPECT_EQ(refused, 1);
    EXPECT_NE(why.find("--conform expects fit, fill, stretch or none"), std::string::npos) << why;
}

}  // namespace fxx::Conform_test
