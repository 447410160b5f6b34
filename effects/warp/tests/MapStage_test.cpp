// The displacement family's map stage and resampler on the CPU: the defaults against the blur
// and straightening children run on their own and the levels written out; the stretch against
// "dve" at the scale the frame and the map's domain call for; the tile box against its
// coordinates; the resampler against OpenCV's remap, the naive rules of WarpOracle.h and, to the
// bit, its footprint-1 rule and its rule for every footprint written out in float.
#include <gtest/gtest.h>

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "effects/warp/tests/MapStageRig.h"
#include "effects/warp/tests/WarpOracle.h"
#include "framework/OpAdapter.h"
#include "ops/geometry/DisplacementMap.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::MapStage_test {
namespace {

using test::ImagePtr;

using warptest::Context;
using warptest::staged;
using warptest::stageOff;

double levelled(double v, double black, double white, double e) {
    if (v <= black) return 0;
    if (v >= white) return 1;
    return std::pow((v - black) / (white - black), e);
}

Size const kFrame{96, 54};

// Defaults: blurred by 15 x 0.67 = 10.05 pixels, straightened, colour stretched from
// [0.26, 0.73] to [0, 1]; with a threshold the blur is held back toward the map per channel.
TEST(MapStage, BlursStraightensAndLevels) {
    auto cpu = test::cpuEngine();
    ImagePtr const map = test::picture(kFrame, 5);
    test::Request const r = test::Request::whole(kFrame);
    for (float threshold : {0.0f, 5.0f}) {
        Context ctx;
        ctx.values = {{ID("bluramt"), Value(15.0f)}, {ID("blurThreshold"), Value(threshold)}, {ID("blacklevel"), Value(26.0f)},
                      {ID("whitelevel"), Value(73.0f)}, {ID("gamma"), Value(1.0f)}};
        ImagePtr const out = staged(*cpu, ctx, map, r);

        test::Harness blur("pyramidBlur");
        blur.param("radius", Value(Point2D{10.05f, 10.05f})).param("autoScale", Value(false)).input("input", map);
        ImagePtr const B = blur.eval(r, *cpu).image;
        test::Harness straight("unpremultiply");
        straight.input("input", B);
        ImagePtr const U = straight.eval(r, *cpu).image;
        double const t = threshold * 0.01;
        double worst = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                float const* u = reinterpret_cast<float const*>(U->pixel(x, y));
                float const* m = reinterpret_cast<float const*>(map->pixel(x, y));
                float const* o = reinterpret_cast<float const*>(out->pixel(x, y));
                for (int c = 0; c < 4; ++c) {
                    double v = u[c] > m[c] + t ? u[c] - t : (u[c] < m[c] - t ? u[c] + t : m[c]);
                    if (c < 3) v = levelled(v, 0.26, 0.73, 1.0);
                    worst = std::max(worst, std::fabs(v - o[c]));
                }
            }
        EXPECT_LT(worst, 1e-5) << "threshold " << threshold;
    }
}

// Gamma and levels alone: the exponent 1 / gamma, 999.99994 at gamma 0; white below black.
TEST(MapStage, LevelsAndGamma) {
    auto cpu = test::cpuEngine();
    ImagePtr const map = test::picture(kFrame, 9);
    struct Case {
        float black, white, gamma;
        double e;
    };
    for (Case const c : {Case{10, 80, 2, 0.5}, Case{26, 73, 0, 999.99994}, Case{70, 20, 1, 1}}) {
        Context ctx;
        ctx.values = {{ID("blacklevel"), Value(c.black)}, {ID("whitelevel"), Value(c.white)}, {ID("gamma"), Value(c.gamma)}};
        ImagePtr const out = staged(*cpu, ctx, map, test::Request::whole(kFrame));
        double worst = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                float const* m = reinterpret_cast<float const*>(map->pixel(x, y));
                float const* o = reinterpret_cast<float const*>(out->pixel(x, y));
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::fabs(levelled(m[k], c.black * 0.01, c.white * 0.01, c.e) - o[k]));
                worst = std::max(worst, std::fabs(double(m[3]) - o[3]));
            }
        // At gamma 0 the exponent 999.99994 multiplies the float ratio's rounding a thousandfold.
        EXPECT_LT(worst, c.gamma == 0 ? 2e-4 : 2e-5) << c.black << " " << c.white << " " << c.gamma;
    }
}

// "Stretch Map to Fit" scales by frame over map per axis, never below 100 %: a map domain of half
// the frame gives (200, 200) percent, a wider one (100, 200); the result equals "dve" at that scale.
TEST(MapStage, StretchScalesByTheMapsOwnDomain) {
    auto cpu = test::cpuEngine();
    Size const frame{192, 108};
    struct Case {
        Box domain;
        Point2D scale;
    };
    for (Case const c : {Case{Box(48, 27, 144, 81), {200, 200}}, Case{Box(-4, 27, 196, 81), {100, 200}}}) {
        ImagePtr const map = test::picture(frame, 3, c.domain);
        Context ctx = stageOff();
        ctx.values[ID("mapBehavior")] = Value(1);
        ctx.mapDomain = c.domain;
        ImagePtr const out = staged(*cpu, ctx, map, test::Request::whole(frame));
        test::Harness dve("dve");
        dve.param("scale", Value(c.scale)).input("input", map);
        ImagePtr const want = dve.eval(test::Request::whole(frame), *cpu).image;
        EXPECT_LT(test::maxDifference(*out, *want, Box(0, 0, frame.width, frame.height)), 1e-6) << c.scale.x << " " << c.scale.y;
    }
    // A domain equal to the frame, an empty one or an unbounded one leave the map as it is.
    ImagePtr const map = test::picture(frame, 4);
    for (Box const domain : {Box(0, 0, frame.width, frame.height), Box(), Box::infiniteBox()}) {
        for (int behaviour : {1, 2}) {
            Context ctx = stageOff();
            ctx.values[ID("mapBehavior")] = Value(behaviour);
            ctx.mapDomain = domain;
            ImagePtr const out = staged(*cpu, ctx, map, test::Request::whole(frame));
            EXPECT_EQ(test::maxDifference(*out, *map, Box(0, 0, frame.width, frame.height)), 0.0) << behaviour;
        }
    }
}

// "Tile Map": a 100 x 100 domain in 1920 x 1080 gives the tile box [910, 1010) x [490, 590);
// output pixel (5, 7) reads the map at (1005, 507).
TEST(MapStage, TileRepeatsTheMapFromTheCentredBox) {
    auto cpu = test::cpuEngine();
    Size const frame{1920, 1080};
    Box const domain(910, 490, 1010, 590);
    ImagePtr const map = test::picture(frame, 6, domain);
    Context ctx = stageOff();
    ctx.values[ID("mapBehavior")] = Value(2);
    ctx.mapDomain = domain;
    Box const region(0, 0, 40, 30);
    ImagePtr const out = staged(*cpu, ctx, map, test::Request::tile(frame, region));
    ASSERT_EQ(out->dod, region);
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x) {
            int const sx = 910 + int(warptest::posMod(x - 910, 100)), sy = 490 + int(warptest::posMod(y - 490, 100));
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(reinterpret_cast<float const*>(out->pixel(x, y))[c], reinterpret_cast<float const*>(map->pixel(sx, sy))[c]);
        }
    EXPECT_EQ(reinterpret_cast<float const*>(out->pixel(5, 7))[0], reinterpret_cast<float const*>(map->pixel(1005, 507))[0]);
    // A domain wider than the frame tiles with the map's own box.
    Box const wide(-10, 500, 1930, 520);
    ImagePtr const strip = test::picture(frame, 2, wide);
    ctx.mapDomain = wide;
    ImagePtr const tiled = staged(*cpu, ctx, strip, test::Request::tile(frame, Box(0, 0, 8, 40)));
    for (int y = 0; y < 40; ++y)
        EXPECT_EQ(reinterpret_cast<float const*>(tiled->pixel(3, y))[1],
                  reinterpret_cast<float const*>(strip->pixel(3, 500 + int(warptest::posMod(y - 500, 20))))[1]);
}

// A field, a test image and the resampler run on it.
ImagePtr resample(Engine& engine, ImagePtr const& input, ImagePtr const& field, Box const& region, int mode) {
    Operator::EvalContext ec;
    ec.output = test::outputContext(test::Request::whole(input->size), &engine);
    ec.image = field;
    resampleDisplaced(input, ec, region, filt_find("box"), mode);
    return ec.image;
}

ImagePtr fieldOf(Size frame, Box const& box, std::function<Point2D(int, int)> const& at) {
    Image::Descriptor const d{frame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, box};
    ImagePtr f(new Image(d));
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            float* p = reinterpret_cast<float*>(f->pixel(x, y));
            Point2D const q = at(x, y);
            p[0] = q.x, p[1] = q.y, p[2] = 0, p[3] = 1;
        }
    return f;
}

// On a field of footprint 1 the CPU resampler is OpenCV's bilinear remap at the pixel's own entry
// less half a pixel, for every edge mode.
TEST(Resampler, FootprintOneIsRemap) {
    auto cpu = test::cpuEngine();
    Size const frame{64, 48};
    Box const region(0, 0, 64, 48);
    ImagePtr const input = test::picture(frame, 8);
    ImagePtr const field = fieldOf(frame, region, [](int x, int y) {
        return Point2D{float(x) + 0.5f + 9.0f * std::sin(y * 0.05f) - 3.0f, float(y) + 0.5f + 7.0f * std::cos(x * 0.04f) - 4.0f};
    });
    cv::Mat src(frame.height, frame.width, CV_32FC4, input->pixel(0, 0)), mx(frame.height, frame.width, CV_32F),
        my(frame.height, frame.width, CV_32F);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float const* a = reinterpret_cast<float const*>(field->pixel(x, y));
            mx.at<float>(y, x) = a[0] - 0.5f;
            my.at<float>(y, x) = a[1] - 0.5f;
        }
    struct Mode {
        int code, border;
    };
    for (Mode const m : {Mode{0, cv::BORDER_CONSTANT}, Mode{1, cv::BORDER_REPLICATE}, Mode{2, cv::BORDER_REFLECT}, Mode{3, cv::BORDER_WRAP}}) {
        ImagePtr const out = resample(*cpu, input, field, region, m.code);
        cv::Mat want;
        cv::remap(src, want, mx, my, cv::INTER_LINEAR, m.border, cv::Scalar::all(0));
        double worst = 0, naive = 0;
        for (int y = 1; y < frame.height - 1; ++y)  // the last row and column take a 1 x 2 block
            for (int x = 1; x < frame.width - 1; ++x) {
                float const* o = reinterpret_cast<float const*>(out->pixel(x, y));
                warptest::Px const n =
                    warptest::bilinear(*input, region, double(mx.at<float>(y, x)) + 0.5, double(my.at<float>(y, x)) + 0.5, m.code);
                for (int c = 0; c < 4; ++c) {
                    worst = std::max(worst, double(std::fabs(o[c] - want.at<cv::Vec4f>(y, x)[c])));
                    naive = std::max(naive, std::fabs(o[c] - n[c]));
                }
            }
        EXPECT_LT(worst, 1.0 / 32) << "edge mode " << m.code;  // OpenCV weighs in steps of 1/32 pixel
        EXPECT_LT(naive, 2e-5) << "edge mode " << m.code;
    }
}

// Footprint 1 inside the picture, written out in float: the pixel's own entry less half a pixel,
// floored, and the bilinear read (1 - fy) top + fy bottom of rows
// (1 - fx) left + fx right. The resampler's pixels are these to the bit, through the field image
// and through rows made a row at a time, eight at a time or one at a time (an odd region, pixels
// that pass among them).
TEST(Resampler, FootprintOnePixelsAreTheirFloatRuleToTheBit) {
    auto cpu = test::cpuEngine();
    Size const frame{75, 41};
    Box const region(3, 2, 70, 39);
    ImagePtr const input = test::picture(frame, 5);
    ImagePtr const field = fieldOf(frame, Box(0, 0, frame.width, frame.height), [](int x, int y) {
        return Point2D{float(x) + 0.5f + 2.6f * std::sin(y * 0.21f + x * 0.05f), float(y) + 0.5f + 1.9f * std::cos(x * 0.17f)};
    });
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            if ((x * 5 + y * 11) % 29 == 0) std::fill_n(reinterpret_cast<float*>(field->pixel(x, y)), 4, 0.0f);  // passes
    auto entry = [&](int x, int y) { return reinterpret_cast<float const*>(field->pixel(x, y)); };
    auto at = [&](int x, int y, int c) { return reinterpret_cast<float const*>(input->pixel(x, y))[c]; };
    Box const whole(0, 0, frame.width, frame.height);
    int checked = 0;
    auto expectRule = [&](Image const& out, char const* form) {
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x) {
                float const *P0 = entry(x, y), *P1 = entry(x + 1, y), *P2 = entry(x, y + 1), *P3 = entry(x + 1, y + 1);
                float const* o = reinterpret_cast<float const*>(out.pixel(x, y));
                if (!(P0[3] > 0.0f)) {
                    for (int c = 0; c < 4; ++c) ASSERT_EQ(o[c], at(x, y, c)) << form << " " << x << "," << y;
                    continue;
                }
                float const mx = P0[0], my = P0[1];
                float const lo[2] = {std::min({P0[0], P1[0], P2[0], P3[0]}), std::min({P0[1], P1[1], P2[1], P3[1]})};
                float const hi[2] = {std::max({P0[0], P1[0], P2[0], P3[0]}), std::max({P0[1], P1[1], P2[1], P3[1]})};
                float const cx = mx - 0.5f, cy = my - 0.5f;
                int const ix = int(std::floor(cx)), iy = int(std::floor(cy));
                if (hi[0] - lo[0] + 0.5f >= 2.0f || hi[1] - lo[1] + 0.5f >= 2.0f || hi[0] - lo[0] + 0.5f < 1.0f ||
                    hi[1] - lo[1] + 0.5f < 1.0f || ix < 0 || iy < 0 || ix + 1 >= frame.width || iy + 1 >= frame.height)
                    continue;  // another footprint, or a corner beyond the picture: the other tests' rules
                float const fx = cx - float(ix), fy = cy - float(iy);
                for (int c = 0; c < 4; ++c) {
                    float const top = (1.0f - fx) * at(ix, iy, c) + fx * at(ix + 1, iy, c);
                    float const bottom = (1.0f - fx) * at(ix, iy + 1, c) + fx * at(ix + 1, iy + 1, c);
                    ASSERT_EQ(o[c], (1.0f - fy) * top + fy * bottom) << form << " " << x << "," << y << " channel " << c;
                }
                ++checked;
            }
    };
    for (int mode = 0; mode < 4; ++mode) {
        Operator::EvalContext ec;
        ec.output = test::outputContext(test::Request::whole(frame), &*cpu);
        ec.image = field;
        resampleDisplaced(input, ec, region, filt_find("box"), mode, whole);
        ASSERT_TRUE(ec.image);
        expectRule(*ec.image, "field image");
        ec.image = nullptr;
        resampleDisplacedRows(input, ec, region, filt_find("box"), mode, whole, [&](int y, float* entries, float*) {
            std::copy_n(entry(region.x0, y), std::size_t(region.x1 + 1 - region.x0) * 4, entries);
        });
        ASSERT_TRUE(ec.image);
        expectRule(*ec.image, "rows");
    }
    // Most pixels of each of the eight renders took the rule (the test is not empty).
    EXPECT_GT(checked, 8 * region.width() * region.height() / 2);
}

// Wide footprints, transparent entries and the last row and column: the CPU's n x n box taps.
TEST(Resampler, FootprintsFollowTheBoxRule) {
    auto cpu = test::cpuEngine();
    Size const frame{48, 40};
    Box const region(4, 2, 44, 38);
    ImagePtr const input = test::picture(frame, 11);
    ImagePtr const field = fieldOf(frame, region, [](int x, int y) {
        if ((x * 7 + y * 3) % 13 == 0) return Point2D{-1e6f, -1e6f};  // marked transparent below
        return Point2D{float(x) * 2.3f - 20.0f + 3.0f * std::sin(y * 0.3f), float(y) * 1.7f - 10.0f};
    });
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x) {
            float* p = reinterpret_cast<float*>(field->pixel(x, y));
            if (p[0] == -1e6f) p[0] = p[1] = p[2] = p[3] = 0.0f;
        }
    for (int mode = 0; mode < 4; ++mode) {
        ImagePtr const out = resample(*cpu, input, field, region, mode);
        double worst = 0;
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x) {
                float const* o = reinterpret_cast<float const*>(out->pixel(x, y));
                float const* P0 = reinterpret_cast<float const*>(field->pixel(x, y));
                warptest::Px want;
                if (P0[3] == 0) {
                    float const* s = reinterpret_cast<float const*>(input->pixel(x, y));
                    want = {s[0], s[1], s[2], s[3]};
                } else {
                    int const xr = std::min(x + 1, region.x1 - 1), yb = std::min(y + 1, region.y1 - 1);
                    std::array<std::array<double, 2>, 4> P;
                    int k = 0;
                    for (auto [fx, fy] : {std::pair{x, y}, std::pair{xr, y}, std::pair{x, yb}, std::pair{xr, yb}}) {
                        float const* q = reinterpret_cast<float const*>(field->pixel(fx, fy));
                        P[k++] = {q[0], q[1]};
                    }
                    want = warptest::resampled(*input, region, P, mode, false);
                }
                for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(o[c] - want[c]));
            }
        EXPECT_LT(worst, 2e-5) << "edge mode " << mode;
    }
}

// Every footprint, written out in float: the box filter's n x n taps a pixel apart centred on the
// pixel's own entry, weighted by the filter's values in their order, each tap the bilinear read of
// four corners resolved by the edge mode;
// footprint 1 the one read; an alpha not above 0 the input pixel. The resampler's pixels are these
// to the bit, through the field image and through rows, taps inside the picture and beyond it.
TEST(Resampler, EveryFootprintIsItsFloatRuleToTheBit) {
    auto cpu = test::cpuEngine();
    Size const frame{67, 45};
    Box const whole(0, 0, frame.width, frame.height);
    Box const region(1, 2, 66, 44);
    ImagePtr const input = test::picture(frame, 13);
    // Spreads from under one pixel to about eleven across the frame and down it, some blocks
    // reaching past the picture's edges.
    ImagePtr const field = fieldOf(frame, whole, [](int x, int y) {
        float const sx = 0.3f + 0.08f * float(x), sy = 0.5f + 0.04f * float(y % 11);
        return Point2D{float(x) * sx - 4.0f + 3.0f * std::sin(y * 0.37f), float(y) * sy * 1.5f + 2.0f * std::cos(x * 0.29f)};
    });
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            if ((x * 7 + y * 3) % 17 == 0) std::fill_n(reinterpret_cast<float*>(field->pixel(x, y)), 4, 0.0f);  // passes
    filt_record const& box = *filt_find("box");
    auto entry = [&](int x, int y) { return reinterpret_cast<float const*>(field->pixel(x, y)); };
    auto rule = [&](int x, int y, int mode, float* o) -> int {
        int const xr = x + 1 < whole.x1 ? x + 1 : x, yb = y + 1 < whole.y1 ? y + 1 : y;
        float const *P0 = entry(x, y), *P1 = entry(xr, y), *P2 = entry(x, yb), *P3 = entry(xr, yb);
        if (!(P0[3] > 0.0f)) {
            std::copy_n(reinterpret_cast<float const*>(input->pixel(x, y)), 4, o);
            return 0;
        }
        float const mx = P0[0], my = P0[1];
        float const spreadX = std::max({P0[0], P1[0], P2[0], P3[0]}) - std::min({P0[0], P1[0], P2[0], P3[0]});
        float const spreadY = std::max({P0[1], P1[1], P2[1], P3[1]}) - std::min({P0[1], P1[1], P2[1], P3[1]});
        int const nx = spreadX < 100.0f ? int(spreadX + 0.5f) : 100, ny = spreadY < 100.0f ? int(spreadY + 0.5f) : 100;
        float const cx = mx - 0.5f, cy = my - 0.5f;
        int const ix = int(std::floor(cx)), iy = int(std::floor(cy));
        float const fx = cx - float(ix), fy = cy - float(iy);
        auto tapAt = [&](int X, int Y, float fx, float fy, float* v) {
            warptest::Px const a = warptest::pixelAt(*input, whole, X, Y, mode), b = warptest::pixelAt(*input, whole, X + 1, Y, mode);
            warptest::Px const c = warptest::pixelAt(*input, whole, X, Y + 1, mode),
                               d = warptest::pixelAt(*input, whole, X + 1, Y + 1, mode);
            for (int k = 0; k < 4; ++k) {
                float const top = (1.0f - fx) * float(a[k]) + fx * float(b[k]);
                float const bottom = (1.0f - fx) * float(c[k]) + fx * float(d[k]);
                v[k] = (1.0f - fy) * top + fy * bottom;
            }
        };
        auto tap = [&](int X, int Y, float* v) { tapAt(X, Y, fx, fy, v); };
        if (nx == 1 && ny == 1) {
            tap(ix, iy, o);
            return 1;
        }
        // The first tap half a footprint less half a pixel before the entry.
        float const sx0 = mx - 0.5f * float(nx), sy0 = my - 0.5f * float(ny);
        int const tx0 = int(std::floor(sx0)), ty0 = int(std::floor(sy0));
        float const gx = sx0 - float(tx0), gy = sy0 - float(ty0);
        float sum[4] = {0, 0, 0, 0}, total = 0.0f;
        for (int j = 0; j < ny && nx > 0; ++j) {
            float const wy = float(box.kernel(double((float(j) - 0.5f * float(ny - 1)) / float(ny)), box.data));
            if (wy == 0.0f) continue;
            for (int i = 0; i < nx; ++i) {
                float const w = float(box.kernel(double((float(i) - 0.5f * float(nx - 1)) / float(nx)), box.data)) * wy;
                if (w == 0.0f) continue;
                float v[4];
                tapAt(tx0 + i, ty0 + j, gx, gy, v);
                for (int k = 0; k < 4; ++k) sum[k] += w * v[k];
                total += w;
            }
        }
        if (total != 0.0f)
            for (int k = 0; k < 4; ++k) o[k] = sum[k] / total;
        else
            tap(ix, iy, o);
        return std::max(nx, ny);
    };
    int wide = 0;
    auto expectRule = [&](Image const& out, int mode, char const* form) {
        for (int y = region.y0; y < region.y1; ++y)
            for (int x = region.x0; x < region.x1; ++x) {
                float want[4];
                if (rule(x, y, mode, want) > 1) ++wide;
                float const* o = reinterpret_cast<float const*>(out.pixel(x, y));
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(o[c], want[c]) << form << ", edge mode " << mode << ", " << x << "," << y << " channel " << c;
            }
    };
    for (int mode = 0; mode < 4; ++mode) {
        Operator::EvalContext ec;
        ec.output = test::outputContext(test::Request::whole(frame), &*cpu);
        ec.image = field;
        resampleDisplaced(input, ec, region, &box, mode, whole);
        ASSERT_TRUE(ec.image);
        expectRule(*ec.image, mode, "field image");
        ec.image = nullptr;
        resampleDisplacedRows(input, ec, region, &box, mode, whole, [&](int y, float* entries, float*) {
            std::copy_n(entry(region.x0, y), std::size_t(region.x1 + 1 - region.x0) * 4, entries);
        });
        ASSERT_TRUE(ec.image);
        expectRule(*ec.image, mode, "rows");
    }
    // Most pixels took footprints wider than one (the test is about them).
    EXPECT_GT(wide, 8 * region.width() * region.height() / 2);
}

}  // namespace
}  // namespace fxx::MapStage_test
