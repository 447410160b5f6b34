#pragma once
// The ST Map tests' pictures and references: a Target Layer, a map that turns, stretches and
// overscans it (S, T = the source position over the layer's width and height), OpenCV's remap
// (INTER_LINEAR) of the premultiplied layer per border mode, and the bicubic rule written out in
// double.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>

#include "effects/warp/tests/WarpOracle.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::sttest {

inline constexpr Size kFrame{96, 64};
inline Box const kWhole(0, 0, kFrame.width, kFrame.height);

inline std::array<double, 2> position(int x, int y) { return {1.25 * x - 10 + 0.1 * y, 0.9 * y + 0.05 * x - 5}; }

// The map: red S, green T, blue 0, alpha 1 (or `alpha` in its right half).
inline test::ImagePtr map(float alpha = 1.0f) {
    Image::Descriptor const d{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, kWhole};
    test::ImagePtr m(new Image(d));
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            auto const p = position(x, y);
            float* q = reinterpret_cast<float*>(m->pixel(x, y));
            q[0] = float(p[0] / kFrame.width), q[1] = float(1 - p[1] / kFrame.height), q[2] = 0, q[3] = x >= kFrame.width / 2 ? alpha : 1.0f;
        }
    return m;
}

// An identity map: red x / width, green 1 - y / height.
inline test::ImagePtr identity() {
    Image::Descriptor const d{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, kWhole};
    test::ImagePtr m(new Image(d));
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float* q = reinterpret_cast<float*>(m->pixel(x, y));
            q[0] = float(x) / kFrame.width, q[1] = 1.0f - float(y) / kFrame.height, q[2] = 0, q[3] = 1;
        }
    return m;
}

// OpenCV's remap of the layer at the positions (the layer is premultiplied, as the effect reads it).
inline cv::Mat opencvRemap(Image const& layer, int mode) {
    cv::Mat src(kFrame.height, kFrame.width, CV_32FC4), mx(kFrame.height, kFrame.width, CV_32FC1), my(kFrame.height, kFrame.width, CV_32FC1), out;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const* p = reinterpret_cast<float const*>(layer.pixel(x, y));
            src.at<cv::Vec4f>(y, x) = cv::Vec4f(p[0], p[1], p[2], p[3]);
            // Through the map's float values, as the effect reads them.
            auto const q = position(x, y);
            mx.at<float>(y, x) = float(q[0] / kFrame.width) * float(kFrame.width);
            my.at<float>(y, x) = (1.0f - float(1 - q[1] / kFrame.height)) * float(kFrame.height);
        }
    int const border[] = {cv::BORDER_CONSTANT, cv::BORDER_REPLICATE, cv::BORDER_REFLECT, cv::BORDER_WRAP};
    cv::remap(src, out, mx, my, cv::INTER_LINEAR, border[mode], cv::Scalar(0, 0, 0, 0));
    return out;
}

// The bicubic rule at the map's position of (x, y), in double.
inline warptest::Px bicubic(Image const& layer, int x, int y, int mode) {
    auto const q = position(x, y);
    double const sx = double(float(q[0] / kFrame.width) * float(kFrame.width));
    double const sy = double((1.0f - float(1 - q[1] / kFrame.height)) * float(kFrame.height));
    double const ix = std::floor(sx), iy = std::floor(sy), tx = sx - ix, ty = sy - iy;
    auto w = [](double t) {
        return std::array<double, 4>{((2 - t) * t - 1) * t, (3 * t - 5) * t * t + 2, ((4 - 3 * t) * t + 1) * t, (t - 1) * t * t};
    };
    auto const wx = w(tx), wy = w(ty);
    warptest::Px v{0, 0, 0, 0};
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            warptest::Px const p = warptest::pixelAt(layer, kWhole, std::int64_t(ix) + i - 1, std::int64_t(iy) + j - 1, mode);
            for (int c = 0; c < 4; ++c) v[c] += 0.25 * wx[i] * wy[j] * p[c];
        }
    return v;
}

inline test::Result render(Engine& engine, test::ImagePtr const& map, test::ImagePtr const& layer, int mode, int filter, Box const& roi,
                           std::vector<std::pair<char const*, Value>> const& more = {}) {
    test::Harness h("stMap");
    h.param("useExternalMap", Value(false)).param("edgeMode", Value(mode)).param("filter", Value(filter));
    for (auto const& [id, v] : more) h.param(id, v);
    h.input("input", map).input("source", layer);
    return h.eval(test::Request::tile(kFrame, roi), engine);
}

// The remap against OpenCV and the bicubic rule on an engine.
inline void remapsAsTheReferences(Engine& engine) {
    test::ImagePtr const layer = test::picture(kFrame, 23);
    for (int mode = 0; mode < 4; ++mode) {
        cv::Mat const cvOut = sttest::opencvRemap(*layer, mode);
        for (Box const roi : {kWhole, Box(30, 20, 61, 47)}) {
            test::Result const lin = sttest::render(engine, sttest::map(), layer, mode, 0, roi);
            test::Result const cub = sttest::render(engine, sttest::map(0.5f), layer, mode, 1, roi);
            ASSERT_TRUE(lin.ok && lin.image && cub.ok && cub.image);
            double worstLin = 0, worstCub = 0;
            for (int y = roi.y0; y < roi.y1; ++y)
                for (int x = roi.x0; x < roi.x1; ++x) {
                    cv::Vec4f const want = cvOut.at<cv::Vec4f>(y, x);
                    float const* o = reinterpret_cast<float const*>(lin.image->pixel(x, y));
                    float const* c = reinterpret_cast<float const*>(cub.image->pixel(x, y));
                    warptest::Px const b = sttest::bicubic(*layer, x, y, mode);
                    double const ma = x >= kFrame.width / 2 ? 0.5 : 1.0;
                    for (int k = 0; k < 4; ++k) {
                        worstLin = std::max(worstLin, std::fabs(double(o[k]) - want[k]));
                        // Straightened, its alpha times the map's, premultiplied again.
                        double const premult = b[3] < 1e-4 ? 0.0 : b[k] * ma;
                        worstCub = std::max(worstCub, std::fabs(double(c[k]) - premult));
                    }
                }
            // OpenCV weighs in steps of 1/32 of a pixel: up to 1/64 of a pixel's step of the layer.
            EXPECT_LT(worstLin, 0.02) << mode;
            EXPECT_LT(worstCub, 1e-4) << mode;
        }
    }
}

}  // namespace fxx::sttest
