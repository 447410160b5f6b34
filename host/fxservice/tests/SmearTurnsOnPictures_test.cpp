// The smear's turned sums (a spin, a turned zoom) on real pictures: the test card and two photos,
// against the smear written out in double (bilinear taps by the edge rule, the plain average of the
// samples) and against the float sums taken in the order the turns took before they fused their
// multiply-adds (four weighted taps added in turn, the sample times its factor added to the sum).
// Either must lie within float rounding (far within the 1e-3 allowed) and one 8-bit code value of
// the smear on every pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/fxservice/FramePixels.h"
#include "host/fxservice/FrameRead.h"
#include "host/fxservice/TestCard.h"
#include "image/Image.h"
#include "imaging/Smear.h"
#include "tests/support/ImageFixture.h"

namespace fxx::SmearTurnsOnPictures_test {
namespace {

struct Picture {
    std::string name;
    int width = 0, height = 0;
    std::vector<float> rgba;  // premultiplied, row 0 at the top
};

Picture pictureOf(std::string const& name, IOSurfaceRef surface) {
    fxservice::FrameRows const rows(surface, false);
    Picture p{name, rows.width(), rows.height(), {}};
    p.rgba.resize(std::size_t(p.width) * p.height * 4);
    for (int y = 0; y < p.height; ++y) rows.premultipliedFloat(y, &p.rgba[std::size_t(y) * p.width * 4]);
    return p;
}

std::vector<Picture> pictures() {
    std::vector<Picture> out;
    out.push_back(pictureOf("test card", fxservice::testCard(kCVPixelFormatType_128RGBAFloat, 480, 270)));
    for (char const* photo : {"aloeL.jpg", "leuvenA.jpg"}) {
        std::string const path = std::string("/usr/share/doc/opencv-doc/examples/data/") + photo;
        std::string error;
        auto const surfaceFor = [](int w, int h) {
            return IOSurfaceCreate({std::size_t(w), std::size_t(h), kCVPixelFormatType_128RGBAFloat});
        };
        IOSurfaceRef const s = fxservice::readFrame(path, kCVPixelFormatType_128RGBAFloat, surfaceFor, &error);
        if (s) out.push_back(pictureOf(photo, s));
    }
    return out;
}

// A turn by `turn` radians over the path and a zoom by `zoom` about (cx, cy), the map from a
// destination pixel to its source position as the smear's effects build it.
Matrix turnAbout(float t, float turn0, float turn, float zoom, float cx, float cy) {
    float const a = turn0 + turn * t, k = 1.0f + zoom * t, c = k * std::cos(a), s = k * std::sin(a);
    Matrix m;
    m[0] = c;
    m[1] = s;
    m[4] = -s;
    m[5] = c;
    m[12] = cx - c * cx + s * cy;
    m[13] = cy - s * cx - c * cy;
    return m;
}

long edge(long k, long e0, long e1, SmearEdgeMode mode) {
    if (k >= e0 && k < e1) return k;
    long const w = e1 - e0;
    if (mode == SmearEdgeMode::Transparent) return -1;
    if (mode == SmearEdgeMode::Repeat) return k < e0 ? e0 : e1 - 1;
    long r = (k - e0) % (2 * w);
    if (r < 0) r += 2 * w;
    return r < w ? e0 + r : e0 + (2 * w - 1 - r);
}

float texel(Picture const& p, long i, long j, SmearEdgeMode mode, int c) {
    long const x = edge(i, 0, p.width, mode), y = edge(j, 0, p.height, mode);
    return x < 0 || y < 0 ? 0.0f : p.rgba[(std::size_t(y) * p.width + std::size_t(x)) * 4 + std::size_t(c)];
}

// The smear written out in double: the mean of the samples' bilinear values.
std::vector<double> doubleSmear(Picture const& p, Box const& box, int n, SmearEdgeMode mode,
                                std::function<Matrix(float)> const& path) {
    std::vector<double> out(std::size_t(box.width()) * box.height() * 4, 0.0);
    for (int i = 0; i < n; ++i) {
        Matrix const m = path(float(i) / float(n - 1));
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                double const sx = x * double(m[0]) + y * double(m[4]) + m[8] + m[12];
                double const sy = x * double(m[1]) + y * double(m[5]) + m[9] + m[13];
                double const i0 = std::floor(sx), j0 = std::floor(sy), ax = sx - i0, ay = sy - j0;
                long const i1 = long(i0), j1 = long(j0);
                double* o = &out[(std::size_t(y - box.y0) * box.width() + std::size_t(x - box.x0)) * 4];
                for (int c = 0; c < 4; ++c) {
                    double const top = (1 - ax) * texel(p, i1, j1, mode, c) + ax * texel(p, i1 + 1, j1, mode, c);
                    double const bottom =
                        (1 - ax) * texel(p, i1, j1 + 1, mode, c) + ax * texel(p, i1 + 1, j1 + 1, mode, c);
                    o[c] += ((1 - ay) * top + ay * bottom) / n;
                }
            }
    }
    return out;
}

// The float sums in the order every turn took before: the positions x m0 + y m4 + m8 + m12, the
// four taps weighted and added from the top left, the value times the factor 1/n added to the sum.
std::vector<double> fourTapsInTurn(Picture const& p, Box const& box, int n, SmearEdgeMode mode,
                                   std::function<Matrix(float)> const& path) {
    std::vector<float> out(std::size_t(box.width()) * box.height() * 4, 0.0f);
    float const f = 1.0f / float(n);
    for (int i = 0; i < n; ++i) {
        Matrix const m = path(float(i) / float(n - 1));
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                float const fx = float(x), fy = float(y);
                float const sx = fx * m[0] + fy * m[4] + m[8] + m[12], sy = fx * m[1] + fy * m[5] + m[9] + m[13];
                float const i0 = std::floor(sx), j0 = std::floor(sy);
                float const ax = sx - i0, ay = sy - j0, bx = 1.0f - ax, by = 1.0f - ay;
                long const i1 = long(i0), j1 = long(j0);
                float* o = &out[(std::size_t(y - box.y0) * box.width() + std::size_t(x - box.x0)) * 4];
                for (int c = 0; c < 4; ++c) {
                    float v = (bx * by) * texel(p, i1, j1, mode, c);
                    v = v + (ax * by) * texel(p, i1 + 1, j1, mode, c);
                    v = v + (bx * ay) * texel(p, i1, j1 + 1, mode, c);
                    v = v + (ax * ay) * texel(p, i1 + 1, j1 + 1, mode, c);
                    o[c] = o[c] + v * f;
                }
            }
    }
    return std::vector<double>(out.begin(), out.end());
}

int code8(double v) {
    return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

TEST(SmearTurnsOnPictures, StayWithinRoundingOfTheDoubleSumAndOfTheFourTapsInTurn) {
    std::vector<Picture> const all = pictures();
    ASSERT_GE(all.size(), 1u);
    if (all.size() < 3) std::printf("only %zu of the three pictures found\n", all.size());
    struct Turn {
        char const* name;
        float turn0, turn, zoom;
        SmearEdgeMode mode;
    } const turns[] = {
        {"spin", 12.566371f, -6.2831853f, 0.0f, SmearEdgeMode::Reflect},  // the Spin Blur Dissolve's half-way turn
        {"turned zoom", 0.0f, 0.5235988f, 0.1f, SmearEdgeMode::Reflect},
        {"small spin, transparent", 0.05f, 0.15f, 0.0f, SmearEdgeMode::Transparent},
    };
    // The allowance is 1e-3; float rounding over these sums (at most 1) keeps far within
    // 1e-5 of the exact sum (2.7e-6 measured; 2.4e-7 between the two float orders), which catches
    // a tap or a weight taken wrong on any pixel.
    constexpr double kRounding = 1e-5;
    int const n = 61;
    for (Picture const& p : all) {
        test::GuardedImage src(
            test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, p.width, p.height)));
        for (int y = 0; y < p.height; ++y)
            std::copy_n(&p.rgba[std::size_t(y) * p.width * 4], std::size_t(p.width) * 4,
                        reinterpret_cast<float*>(src->pixel(0, y)));
        for (Turn const& turn : turns) {
            float const cx = 0.5f * float(p.width), cy = 0.5f * float(p.height);
            auto const path = [&](float t) { return turnAbout(t, turn.turn0, turn.turn, turn.zoom, cx, cy); };
            // About the centre, and across a corner (its samples reach beyond the picture's edges).
            int const w = 72, h = 40;
            for (Box const box : {Box(int(cx) - w / 2, int(cy) - h / 2, int(cx) + w / 2, int(cy) + h / 2),
                                  Box(p.width - w + 9, p.height - h + 5, p.width + 9, p.height + 5)}) {
                SCOPED_TRACE(p.name + ", " + turn.name + ", box at " + std::to_string(box.x0) + "," +
                             std::to_string(box.y0));
                test::GuardedImage dst(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, box));
                Operator::EvalContext ctx;
                cpuSmear(ctx, *src, *dst, box, n, turn.mode, false, path, [](float) { return 1.0f; }, PrismParams{});
                std::vector<double> const exact = doubleSmear(p, box, n, turn.mode, path);
                std::vector<double> const before = fourTapsInTurn(p, box, n, turn.mode, path);
                double far = 0, farBefore = 0;
                int codes = 0, codesBefore = 0;
                for (int y = box.y0; y < box.y1; ++y)
                    for (int x = box.x0; x < box.x1; ++x)
                        for (int c = 0; c < 4; ++c) {
                            double const got = reinterpret_cast<float const*>(dst->pixel(x, y))[c];
                            std::size_t const at =
                                (std::size_t(y - box.y0) * box.width() + std::size_t(x - box.x0)) * 4 + std::size_t(c);
                            far = std::max(far, std::abs(got - exact[at]));
                            farBefore = std::max(farBefore, std::abs(got - before[at]));
                            codes = std::max(codes, std::abs(code8(got) - code8(exact[at])));
                            codesBefore = std::max(codesBefore, std::abs(code8(got) - code8(before[at])));
                        }
                EXPECT_LE(far, kRounding);
                EXPECT_LE(farBefore, kRounding);
                EXPECT_LE(codes, 1);
                EXPECT_LE(codesBefore, 1);
                EXPECT_TRUE(dst.guardsIntact());
            }
        }
    }
}

}  // namespace
}  // namespace fxx::SmearTurnsOnPictures_test
