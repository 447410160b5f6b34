// "cameraShake": renders against an independent reference (the shake's chain of moves composed and
// inverted in double precision, a naive bilinear tap with each edge rule) at several times, with
// translation, rotation, zoom, post-scale and randomize; no amplitude leaves the
// picture as it was; the motion blur is the mean of the shutter's renders; the Transparent domain;
// the conformance table.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "imaging/PerlinNoise.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::cameraShake_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Every shakeAt, tap and reference call works on this frame size rather than on the size of the
// image handed in, so they hold only for sources of 64 x 48 with their data box at the origin.
Size const kFrame{64, 48};
Box const kAll(0, 0, 64, 48);

// The values follow the operator's units: percentages except rotate, which is in degrees, and
// randomize, which shifts time. With the defaults the horizontal reach is 100% of 1% of the width,
// 0.64 pixel, before the noise scales it.
struct Shake {
    double paramScale = 100, amplitude = 1, tx = 100, ty = 100, speed = 100, scale = 0, rotate = 0, randomize = 0,
           postScale = 100;
    // 0 reads zero outside the picture, 1 clamps, 2 mirrors and 3 tiles, as tap implements them.
    int edgeMode = 2;
};

using Affine = std::array<double, 6>;  // x' = a0 x + a1 y + a2, y' = a3 x + a4 y + a5

// Composes two moves with r applied first and l second, so a chain built by multiplying on the
// right runs from its last factor back to its first.
Affine times(Affine const& l, Affine const& r) {
    return {l[0] * r[0] + l[1] * r[3], l[0] * r[1] + l[1] * r[4], l[0] * r[2] + l[1] * r[5] + l[2],
            l[3] * r[0] + l[4] * r[3], l[3] * r[1] + l[4] * r[4], l[3] * r[2] + l[4] * r[5] + l[5]};
}
Affine move(double x, double y) { return {1, 0, x, 0, 1, y}; }
Affine stretch(double x, double y) { return {x, 0, 0, 0, y, 0}; }
Affine turn(double a) { return {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0}; }
// Needs a nonzero determinant, since every term is divided by it. For a zoom by 2 followed by a
// shift of 32, x' = 2x + 32, the translation term becomes -2 * 32 / 4 = -16, giving x = x' / 2 -
// 16.
Affine inverse(Affine const& m) {
    double const d = m[0] * m[4] - m[1] * m[3];
    return {m[4] / d, -m[1] / d, (m[1] * m[5] - m[4] * m[2]) / d, -m[3] / d, m[0] / d, (m[3] * m[2] - m[0] * m[5]) / d};
}

// Source position to output position at time t (frames, 24 per second), as the shake is defined:
// displacement after the centred post-scale, aspect, rotation and zoom.
Affine shakeAt(Shake const& s, double t) {
    PerlinNoise const n;
    // paramScale multiplies the speed, the time offset, the displacement, the rotation and the
    // zoom alike, but not the post-scale.
    double const a = s.paramScale / 100, W = kFrame.width, H = kFrame.height;
    double const sa = s.speed / 100 * a;
    // Noise time is seconds times the effective speed, rounded to single precision. At t = 7 with
    // the defaults it is 7 / 24, about 0.29; a speed of 300 makes it run three times as fast. A
    // zero speed pins it at 0 and avoids dividing by zero.
    float const u = sa == 0 ? 0.0f : float((t + 2 * s.randomize * a) / (24.0 / sa));
    Affine m = move(0, 0);
    double const ax = s.tx / 100 * s.amplitude / 100 * a, ay = s.ty / 100 * s.amplitude / 100 * a;
    // The threshold is on the length of both amplitudes together, so a small one on one axis is
    // kept when the other is large. The axes read the noise along different coordinates, which
    // lets them move independently.
    if (std::hypot(ax, ay) >= 0.001)
        m = move(ax * W * n.noise(u, 0, 0), ay * H * n.noise(0, u, 0));
    // Because the last factor acts first, a source point is brought to the centre, zoomed,
    // rotated, post-scaled, moved back and only then displaced. Multiplying in another order would
    // turn the picture about its corner or scale the displacement too.
    m = times(m, move(W / 2, H / 2));
    m = times(m, stretch(s.postScale / 100, s.postScale / 100));
    double const r = s.rotate * a, k = s.scale / 100 * a;
    // Rotation and zoom sample the noise at 2u, twice the pace of the displacement. The rotation
    // amplitude is in degrees and is converted here.
    if (std::abs(r) >= 0.001) m = times(m, turn(n.noise(1, 2 * u, 0) * r * M_PI / 180));
    // Both axes take the same noise value, so the zoom keeps the picture's proportions.
    if (std::abs(k) >= 0.001) m = times(m, stretch(1 + k * n.noise(2 * u, 2, 0), 1 + k * n.noise(2 * u, 2, 0)));
    return times(m, move(-W / 2, -H / 2));
}

// Source pixel (i, j) by the edge rule: zero, clamped, mirrored (edge doubled), tiled.
std::array<double, 4> tap(Image const& src, long i, long j, int mode) {
    long const w = kFrame.width, h = kFrame.height;
    // Brings an index into 0..n-1 for modes 1 to 3. The remainder of a negative number is negative
    // in C++, hence the added period before the second remainder: tiling -1 over 64 gives 63.
    auto fold = [](long v, long n, int m) {
        if (v >= 0 && v < n) return v;
        if (m == 1) return v < 0 ? 0L : n - 1;
        if (m == 3) return ((v % n) + n) % n;
        // Mirroring has a period of 2n with the edge pixel doubled. For n = 64, v = -1 gives p =
        // 127 and so pixel 0, and v = 64 gives p = 64 and so pixel 63.
        long const p = ((v % (2 * n)) + 2 * n) % (2 * n);
        return p < n ? p : 2 * n - 1 - p;
    };
    // This must come before the fold, which has no case for mode 0 and would mirror the index
    // instead.
    if (mode == 0 && (i < 0 || j < 0 || i >= w || j >= h)) return {0, 0, 0, 0};
    Pixel const p = test::pixelAt(src, int(fold(i, w, mode)), int(fold(j, h, mode)));
    return {p.r, p.g, p.b, p.a};
}

// The picture by hand: every output pixel's bilinear tap at the inverse image of its position.
std::vector<std::array<double, 4>> reference(Image const& src, Affine const& m, int mode) {
    // The shake maps source to output, while the loop starts from output pixels, so each needs the
    // opposite direction.
    Affine const inv = inverse(m);
    std::vector<std::array<double, 4>> out;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            // Pixels sit at integer positions, with no half-pixel offset.
            double const px = inv[0] * x + inv[1] * y + inv[2], py = inv[3] * x + inv[4] * y + inv[5];
            // Floor, not truncation, keeps the weights in 0..1 left of the picture: -0.25 gives i
            // = -1 and fx = 0.75, where a plain cast would give 0 and -0.25.
            long const i = long(std::floor(px)), j = long(std::floor(py));
            double const fx = px - i, fy = py - j;
            auto const a = tap(src, i, j, mode), b = tap(src, i + 1, j, mode), c = tap(src, i, j + 1, mode),
                       d = tap(src, i + 1, j + 1, mode);
            std::array<double, 4> v{};
            for (int k = 0; k < 4; ++k)
                v[k] = (1 - fx) * (1 - fy) * a[k] + fx * (1 - fy) * b[k] + (1 - fx) * fy * c[k] + fx * fy * d[k];
            // Appended row by row, which is the y * width + x layout that differenceTo indexes.
            out.push_back(v);
        }
    return out;
}

double differenceTo(Image const& got, std::vector<std::array<double, 4>> const& want) {
    double worst = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            Pixel const p = test::pixelAt(got, x, y);
            auto const& w = want[std::size_t(y * kFrame.width + x)];
            // Reads the four channels as consecutive floats from r, in the r, g, b, a order that
            // tap returns.
            for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs((&p.r)[k] - w[k]));
        }
    return worst;
}

// Motion blur is not set here; the tests that need it add its parameters to the returned harness.
Harness shaker(Shake const& s) {
    Harness h("cameraShake");
    h.param("paramScale", Value(float(s.paramScale)))
        .param("amplitude", Value(float(s.amplitude)))
        .param("translationXY", Value(Point2D{float(s.tx), float(s.ty)}))
        .param("speed", Value(s.speed))
        .param("scale", Value(float(s.scale)))
        .param("rotate", Value(float(s.rotate)))
        .param("randomize", Value(s.randomize))
        .param("postScale", Value(float(s.postScale)))
        .param("edgeMode", Value(std::uint32_t(s.edgeMode)));
    return h;
}

Request at(double t) {
    Request r = Request::whole(kFrame);
    r.time = t;
    // Must agree with the 24 frames per second written into shakeAt, or the two would evaluate the
    // noise at different times.
    r.frameRate = 24;
    return r;
}

// The zoom by k about the frame's centre.
Affine stretchAbout(double k) {
    return times(times(move(kFrame.width / 2.0, kFrame.height / 2.0), stretch(k, k)), move(-kFrame.width / 2.0, -kFrame.height / 2.0));
}

TEST(CameraShake, RendersTheShakeAgainstTheReference) {
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(kFrame, 4);
    struct Case {
        char const* name;
        Shake s;
        double t;
    };
    Shake wide;
    wide.amplitude = 8, wide.rotate = 12, wide.scale = 20, wide.speed = 300;
    Shake posted = wide;
    // A randomize of 30 shifts time by 60 frames, so t = 11 gives a noise time of 71 / 8 = 8.875
    // at this speed.
    posted.postScale = 140, posted.edgeMode = 0, posted.randomize = 30;
    Shake wrapped = wide;
    wrapped.edgeMode = 3, wrapped.tx = 160, wrapped.ty = 20;
    Shake repeat = wide;
    // At paramScale 250 the rotation amplitude grows from 12 to 30 degrees and the zoom amplitude
    // from 20% to 50%, which brings many taps outside the picture.
    repeat.edgeMode = 1, repeat.paramScale = 250;
    for (Case const& c : {Case{"defaults", Shake{}, 7}, Case{"wide", wide, 3}, Case{"wide", wide, 19.5},
                          Case{"posted", posted, 11}, Case{"wrapped", wrapped, 5}, Case{"repeat", repeat, 2}}) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << c.t);
        test::Result const got = shaker(c.s).input("input", source).eval(at(c.t), *cpu);
        ASSERT_TRUE(got.ok && got.image);
        EXPECT_LE(differenceTo(*got.image, reference(*source, shakeAt(c.s, c.t), c.s.edgeMode)), 2e-4);
        // Guards against a vacuous match: if both the operator and the reference gave no shake,
        // the comparison above would still pass.
        EXPECT_GT(test::maxDifference(*got.image, *source, kAll), 0.01);
    }
}

TEST(CameraShake, NoAmplitudeLeavesThePictureAndPostScaleZooms) {
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(kFrame, 6);
    Shake still;
    // The zero paramScale is what stills the shake; rotate and scale are set to show that it
    // cancels them as well.
    still.paramScale = 0, still.rotate = 20, still.scale = 30;
    test::Result const got = shaker(still).input("input", source).eval(at(9), *cpu);
    ASSERT_TRUE(got.image);
    EXPECT_LE(test::maxDifference(*got.image, *source, kAll), 1e-6);
    still.postScale = 200;
    test::Result const zoomed = shaker(still).input("input", source).eval(at(9), *cpu);
    ASSERT_TRUE(zoomed.image);
    // At a zoom of 2 the output columns 0 to 63 sample source positions 16 to 47.5, so no edge
    // rule takes part.
    EXPECT_LE(differenceTo(*zoomed.image, reference(*source, stretchAbout(2.0), 2)), 2e-4);
}

TEST(CameraShake, MotionBlurIsTheMeanOfTheShuttersRenders) {
    auto const cpu = test::cpuEngine();
    ImagePtr const source = test::picture(kFrame, 2);
    Shake s;
    s.amplitude = 6, s.rotate = 8, s.speed = 400;
    Harness h = shaker(s);
    h.param("motionBlur.enable", Value(true)).param("motionBlur.samples", Value(std::int32_t(5)));
    test::Result const got = h.input("input", source).eval(at(4), *cpu);
    ASSERT_TRUE(got.ok && got.image);
    // The default shutter: 180 degrees from phase 0, five samples over half a frame.
    std::vector<std::array<double, 4>> mean(std::size_t(kFrame.width * kFrame.height));
    for (int i = 0; i < 5; ++i) {
        // The samples include both ends of the shutter: 4, 4.125, 4.25, 4.375 and 4.5.
        auto const one = reference(*source, shakeAt(s, 4 + 0.5 * i / 4), 2);
        for (std::size_t k = 0; k < mean.size(); ++k)
            for (int c = 0; c < 4; ++c) mean[k][c] += one[k][c] / 5;
    }
    EXPECT_LE(differenceTo(*got.image, mean), 2e-4);
}

// The motion blur to the bit: the running sum of the shutter's sharp renders in order, over the
// count (((s0 + s1) + s2) ... + s(n-1)) / n in single precision, on a frame large enough to be
// cut into many blocks, whole and in a tile.
TEST(CameraShake, MotionBlurIsTheShuttersRunningSumToTheBit) {
    auto const cpu = test::cpuEngine();
    Size const frame{600, 260};
    ImagePtr const source = test::picture(frame, 5);
    struct Case {
        int edgeMode, samples;
        double rotate, postScale, t;
    };
    for (Case const& c : {Case{2, 5, 8, 100, 4}, Case{0, 2, 3, 130, 9.5}, Case{3, 16, 12, 100, 2.25}}) {
        SCOPED_TRACE(testing::Message() << "edge mode " << c.edgeMode << ", " << c.samples << " samples");
        Shake s;
        s.amplitude = 6, s.rotate = c.rotate, s.speed = 400, s.edgeMode = c.edgeMode, s.postScale = c.postScale;
        auto request = [&](double t, Box const& roi) {
            Request r = Request::tile(frame, roi);
            r.time = t, r.frameRate = 24;
            return r;
        };
        Box const all(0, 0, frame.width, frame.height);
        std::vector<float> sum;
        for (int i = 0; i < c.samples; ++i) {
            // The default shutter: 180 degrees from phase 0.
            double const start = c.t, end = start + 180.0 / 360.0;
            // Dividing by samples - 1 puts the last sample on the shutter's end and requires at
            // least two samples. To match to the bit, the sample times have to agree as well as
            // the sums.
            double const at = start + double(i) / double(c.samples - 1) * (end - start);
            test::Result const sharp = shaker(s).input("input", source).eval(request(at, all), *cpu);
            ASSERT_TRUE(sharp.ok && sharp.image);
            for (int y = 0, k = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x) {
                    Pixel const p = test::pixelAt(*sharp.image, x, y);
                    for (float v : {p.r, p.g, p.b, p.a}) {
                        // The first render fills the sum, the middle ones add to it, and the last
                        // adds and divides in one step. With two samples the middle branch is
                        // never taken. Dividing each render before adding would round differently.
                        if (i == 0) sum.push_back(v);
                        else if (i + 1 < c.samples) sum[std::size_t(k)] = v + sum[std::size_t(k)];
                        else sum[std::size_t(k)] = (v + sum[std::size_t(k)]) / float(c.samples);
                        ++k;
                    }
                }
        }
        Harness h = shaker(s);
        h.param("motionBlur.enable", Value(true)).param("motionBlur.samples", Value(std::int32_t(c.samples)));
        h.input("input", source);
        for (Box const& roi : {all, Box(37, 19, 431, 203)}) {
            test::Result const got = h.eval(request(c.t, roi), *cpu);
            ASSERT_TRUE(got.ok && got.image);
            for (int y = roi.y0; y < roi.y1; ++y)
                for (int x = roi.x0; x < roi.x1; ++x) {
                    Pixel const p = test::pixelAt(*got.image, x, y);
                    // The index uses frame coordinates for the tile too, so both regions are held
                    // to the same sums: pixel (37, 19) starts at (19 * 600 + 37) * 4 = 45748.
                    float const* want = &sum[std::size_t((y * frame.width + x) * 4)];
                    ASSERT_TRUE(p.r == want[0] && p.g == want[1] && p.b == want[2] && p.a == want[3])
                        << "at " << x << "," << y << " in the region from " << roi.x0 << "," << roi.y0;
                }
        }
    }
}

// With Transparent edges the domain is the source's box moved by the shake; otherwise the request.
TEST(CameraShake, TheDomainFollowsTheEdgeRule) {
    Shake s;
    s.amplitude = 10, s.edgeMode = 0, s.postScale = 150;
    Harness h = shaker(s);
    h.input("input", test::picture(kFrame, 1));
    Affine const m = shakeAt(s, 5);
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    // An affine map takes the box to a parallelogram, whose extremes lie at its corners, so four
    // points are enough. Here the post-scale alone spreads columns 0..64 to -16..80 before the
    // displacement.
    for (auto [x, y] : {std::pair{0.0, 0.0}, std::pair{64.0, 0.0}, std::pair{0.0, 48.0}, std::pair{64.0, 48.0}}) {
        double const px = m[0] * x + m[1] * y + m[2], py = m[3] * x + m[4] * y + m[5];
        x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
    }
    Box const dod = h.prepare(at(5)).second.dod;
    // One pixel of slack on each side leaves room for rounding of the box's edges.
    EXPECT_NEAR(dod.x0, std::floor(x0), 1);
    EXPECT_NEAR(dod.x1, std::ceil(x1), 1);
    EXPECT_NEAR(dod.y0, std::floor(y0), 1);
    EXPECT_NEAR(dod.y1, std::ceil(y1), 1);
    // The same harness and time are reused, so the edge rule is the only thing that changes the
    // domain.
    h.param("edgeMode", Value(std::uint32_t(2)));
    EXPECT_EQ(h.prepare(at(5)).second.dod, kAll);
}

// The cases render at time 0, where the noise lattice gives no shake: "randomize" moves them off it.
int const conformance = test::addConformance(
    {"cameraShake",
     {{"defaults", {{"randomize", Value(7.3)}}},
      {"wide", {{"amplitude", Value(8.0f)}, {"rotate", Value(12.0f)}, {"scale", Value(20.0f)}, {"randomize", Value(5.1)}}},
      {"transparent", {{"amplitude", Value(8.0f)}, {"edgeMode", Value(std::uint32_t(0))}, {"postScale", Value(130.0f)},
                       {"randomize", Value(3.7)}}},
      {"wrap", {{"amplitude", Value(12.0f)}, {"edgeMode", Value(std::uint32_t(3))}, {"randomize", Value(9.2)}}},
      {"blurred", {{"amplitude", Value(6.0f)}, {"motionBlur.enable", Value(true)}, {"motionBlur.samples", Value(std::int32_t(3))},
                   {"randomize", Value(2.9)}, {"rotate", Value(5.0f)}}}},
     {{"input"}},
     1e-4});

}  // namespace
}  // namespace fxx::cameraShake_test
