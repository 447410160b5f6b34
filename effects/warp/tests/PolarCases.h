#pragma once
// The settings the Polar Warp tests render on both engines, each with its render values for the
// plainly written reference (PolarWarpOracle.h), on a small frame so that the reference stays quick.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/Value.h"
#include "effects/warp/tests/PolarWarpOracle.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::polartest {

inline constexpr Size kFrame{160, 90};

struct Case {
    char const* name;
    std::vector<std::pair<char const*, Value>> params;
    Values v;
};
inline void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

inline Values with(void (*f)(Values&)) {
    Values v;
    f(v);
    return v;
}

inline std::vector<Case> cases() {
    return {
        {"defaults", {}, {}},
        {"turnedRepeatedReflected",
         {{"angle", Value(30.0f)}, {"angleRepeats", Value(3.0f)}, {"wrapX", Value(2)}, {"wrapY", Value(2)}, {"filter", Value(6)}},
         with([](Values& v) { v.angleDeg = 30, v.repeats = 3, v.wrapX = 2, v.wrapY = 2, v.filter = 6; })},
        {"ringWithoutWrapping",
         {{"innerR", Value(20.0f)}, {"outerR", Value(60.0f)}, {"wrapX", Value(0)}, {"wrapY", Value(0)}, {"filter", Value(1)}},
         with([](Values& v) { v.inner = 20, v.outer = 60, v.wrapX = 0, v.wrapY = 0, v.filter = 1; })},
        {"gapOfTwoCopies",
         {{"angleRepeats", Value(2.5f)}, {"angle", Value(-50.0f)}, {"wrapX", Value(0)}, {"filter", Value(2)}},
         with([](Values& v) { v.repeats = 2.5f, v.angleDeg = -50, v.wrapX = 0, v.filter = 2; })},
        {"reversedOffsetStretched",
         {{"innerR", Value(80.0f)}, {"outerR", Value(10.0f)}, {"offsetR", Value(100.0f)}, {"stretch", Value(Point2D{150, 70})},
          {"centerXY", Value(Point2D{0.1f, -0.2f})}, {"filter", Value(3)}},
         with([](Values& v) { v.inner = 80, v.outer = 10, v.offsetDeg = 100, v.stretchX = 150, v.stretchY = 70, v.cx = 0.1f, v.cy = -0.2f, v.filter = 3; })},
        {"swirledGaussian",
         {{"swirling", Value(90.0f)}, {"swirlingR", Value(40.0f)}, {"filter", Value(5)}, {"wrapY", Value(2)}},
         with([](Values& v) { v.swirlDeg = 90, v.swirlR = 40, v.filter = 5, v.wrapY = 2; })},
        {"sincSingleCopyNoWrap",
         {{"filter", Value(7)}, {"wrapX", Value(0)}, {"innerR", Value(-30.0f)}},
         with([](Values& v) { v.filter = 7, v.wrapX = 0, v.inner = -30; })},
        {"bilinear", {{"filter", Value(0)}, {"angleRepeats", Value(4.0f)}}, with([](Values& v) { v.filter = 0, v.repeats = 4; })},
    };
}

inline test::Result render(Case const& c, Engine& engine, test::ImagePtr const& input, Box const& roi, double time = 0) {
    test::Harness h("polarWarp");
    for (auto const& [id, v] : c.params) h.param(id, v);
    h.input("input", input);
    test::Request r = test::Request::tile(kFrame, roi);
    r.time = time;
    r.frameRate = 25;
    return h.eval(r, engine);
}

// The worst difference from the reference over the box, leaving out up to `spare` pixels that
// single-precision rounding may send across a whole-pixel or footprint step (counted in `far`).
struct Agreement {
    double worst = 0;
    int far = 0;
};
inline Agreement agreement(Image const& out, Image const& src, Values const& v, Box const& box, bool gpu, double near) {
    Agreement a;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) {
            warptest::Px const want = pixel(src, v, kFrame.width, kFrame.height, x, y, gpu);
            float const* o = reinterpret_cast<float const*>(out.pixel(x, y));
            double d = 0;
            for (int k = 0; k < 4; ++k) d = std::max(d, std::fabs(double(o[k]) - want[k]));
            if (d > near) ++a.far;
            else a.worst = std::max(a.worst, d);
        }
    return a;
}

// A source whose rows are a ramp (every channel of row j holds j / 100, opaque) warped with the
// defaults but for the filter: the rings are its rows, so a pixel at radius r between a fifth and
// four fifths of the outer radius Ro = 1.01 H must read the ramp where its row lands, h (1 - r / Ro).
// The triangle (and "Bilinear", the same), quadratic and cubic B-spline weights reproduce a ramp
// exactly when every tap that weighs is summed (footprints of whole pixels), so they read it with
// no bias wherever the place falls between rows; a window that drops its last tap, or a box two
// pixels wide, shifts the read by up to a fifth or a half of a row. The Gaussian's and the sinc's
// weights are even about the place when the window takes the taps within their reach on both
// sides, so their reads average to the row: a window one tap longer below the place pulls them
// down. The mean (signed) and the worst difference over those pixels, in rows.
struct RampRead {
    double mean = 1e9, worst = 1e9;
};

// The ramp source (opaque, straight and premultiplied alike).
inline test::ImagePtr rampPicture() {
    test::ImagePtr const ramp = test::picture(kFrame, 1);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float* p = reinterpret_cast<float*>(ramp->pixel(x, y));
            p[0] = p[1] = p[2] = float(y) / 100.0f, p[3] = 1.0f;
        }
    return ramp;
}

// How a render of the ramp with the defaults but for the filter reads it.
inline RampRead rampReadOf(Image const& out) {
    double const H = kFrame.height, W = kFrame.width, Ro = 1.01 * H;
    RampRead read{0, 0};
    int n = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const r = std::hypot(x - W / 2, y - H / 2);
            if (r < 0.2 * Ro || r > 0.8 * Ro) continue;
            double const row = H * (1 - r / Ro);
            float const* o = reinterpret_cast<float const*>(out.pixel(x, y));
            double const d = double(o[0]) * 100.0 - row;
            read.mean += d, ++n;
            read.worst = std::max(read.worst, std::fabs(d));
        }
    read.mean /= std::max(n, 1);
    return read;
}

inline RampRead rampRead(Engine& engine, int filter) {
    Case const c{"ramp", {{"filter", Value(filter)}}, {}};
    test::Result const out = render(c, engine, rampPicture(), Box(0, 0, kFrame.width, kFrame.height));
    if (!out.ok || !out.image) return {};
    return rampReadOf(*out.image);
}

// The filters that reproduce a ramp, with their worst difference allowed (in rows), and those whose
// reads only average to it, with their mean allowed.
inline constexpr int kRampFilters[] = {0, 1, 2, 3};
inline constexpr int kEvenFilters[] = {5, 7};

}  // namespace fxx::polartest
