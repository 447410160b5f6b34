#pragma once
// What the dissolve tests share: the clips, a hand-made mix of them, the curves of the easing in
// double precision (an independent root search), and renders of a dissolve in Manual or Auto mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "image/Engine.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::test {

inline Size const kDissolveFrame{48, 32};
inline Box const kDissolveAll(0, 0, 48, 32);

using ParamList = std::vector<std::pair<std::string, Value>>;

// (1 - x) F + x B of two premultiplied host pictures, over the box.
inline ImagePtr handMix(ImagePtr const& f, ImagePtr const& b, float x, Box const& box) {
    auto cpu = cpuEngine();
    ImagePtr out = cpu->create(Image::Descriptor{f->size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                 Image::ALPHA_PREMULT, box},
                               Image::kType_Host);
    for (int y = box.y0; y < box.y1; ++y)
        for (int x0 = box.x0; x0 < box.x1; ++x0) {
            Pixel const a = pixelAt(*f, x0, y), c = pixelAt(*b, x0, y);
            float* p = reinterpret_cast<float*>(out->pixel(x0, y));
            p[0] = (1 - x) * a.r + x * c.r;
            p[1] = (1 - x) * a.g + x * c.g;
            p[2] = (1 - x) * a.b + x * c.b;
            p[3] = (1 - x) * a.a + x * c.a;
        }
    return out;
}

// The y of the ease curve (0, 0), p1, p2, (1, 1) at x, by bisection in double precision on the
// monotonic x(t) of the curves the handles make; x outside 0..1 gives x.
inline double curveY(double p1x, double p1y, double p2x, double p2y, double x) {
    if (x < 0 || x > 1) return x;
    auto bez = [](double a, double b, double t) {
        double const u = 1 - t;
        return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
    };
    double lo = 0, hi = 1;
    for (int i = 0; i < 200; ++i) {
        double const mid = 0.5 * (lo + hi);
        (bez(p1x, p2x, mid) < x ? lo : hi) = mid;
    }
    return bez(p1y, p2y, 0.5 * (lo + hi));
}

// The curve of one ease pair (first handle e1 at the start, second e2 at the end), percent.
inline double easeCurve(double e1, double e2, double x) {
    double const a = e1 / 100, b = e2 / 100;
    return curveY(a >= 0 ? a : 0, a >= 0 ? 0 : -a, b >= 0 ? 1 - b : 1, b >= 0 ? 1 : 1 + b, x);
}

// The peak of the in/mid/out easing at completion k: the in curve over the first half, the out
// curve over the second, both ending in the mid handle.
inline double peakAt(double in, double out, double mid, double k) {
    if (k <= 0 || k >= 1) return 0;
    return k < 0.5 ? easeCurve(in, mid, 2 * k) : easeCurve(out, mid, 1 - 2 * (k - 0.5));
}

// The dissolve ramp for a dissolve duration in percent.
inline double rampAt(double duration, double k) {
    double const d = duration / 100, lo = (1 - d) / 2;
    if (k > lo + d) return 1;
    if (k < lo) return 0;
    return std::clamp((k - lo) / d, 0.0, 1.0);
}

// One render of a dissolve (or any operator) with its clips.
struct DissolveRun {
    char const* effect;
    ImagePtr foreground, background;
    ParamList params;
    ResourceManager const* resources = nullptr;  // what children load files through (sprites)

    Result manual(double percent, Engine& engine, Request r = Request::whole(kDissolveFrame)) const {
        if (resources) r.resources = resources;
        Harness h(effect);
        h.param("transition.mode", Value(std::int32_t(1))).param("amount", Value(percent));
        for (auto const& [id, v] : params) h.param(id.c_str(), v);
        if (foreground) h.input("foreground", foreground);
        if (background) h.input("background", background);
        return h.eval(r, engine);
    }
    Result frame(double frame, double duration, Engine& engine) const {
        Harness h(effect);
        for (auto const& [id, v] : params) h.param(id.c_str(), v);
        if (foreground) h.input("foreground", foreground);
        if (background) h.input("background", background);
        Request r = Request::whole(kDissolveFrame);
        r.resources = resources;
        r.time = frame;
        r.duration = duration;
        return h.eval(r, engine);
    }
};

// A child run by hand on one picture over the whole frame.
inline ImagePtr runChild(char const* id, ImagePtr const& input, ParamList const& params, Engine& engine,
                         Request r = Request::whole(kDissolveFrame)) {
    Harness h(id);
    for (auto const& [name, v] : params) h.param(name.c_str(), v);
    h.input("input", input);
    Result const out = h.eval(r, engine);
    EXPECT_TRUE(out.ok && out.image) << id;
    return out.image;
}

// A clip (the picture of `seed`) with a few opaque white highlights for a star or a bokeh to grow
// from.
inline ImagePtr highlighted(std::uint32_t seed) {
    ImagePtr const p = picture(kDissolveFrame, seed);
    for (auto [x, y] : {std::pair{9, 7}, std::pair{30, 12}, std::pair{21, 25}, std::pair{int(seed) + 36, 20}}) {
        float* q = reinterpret_cast<float*>(p->pixel(x, y));
        q[0] = q[1] = q[2] = q[3] = 1;
    }
    return p;
}

// The first frame of an Auto transition nine frames long is the outgoing clip, the last the
// incoming one.
inline void expectEndsAreTheClips(DissolveRun const& run, Engine& engine) {
    Result const first = run.frame(0, 9, engine), last = run.frame(8, 9, engine);
    ASSERT_TRUE(first.image && last.image);
    EXPECT_LE(maxDifference(*first.image, *run.foreground, kDissolveAll), 1e-6);
    EXPECT_LE(maxDifference(*last.image, *run.background, kDissolveAll), 1e-6);
}

// The seven strengths of the channel blurs, in the order they are declared.
inline char const* const kChannelStrengths[] = {"blur", "scaleX", "scaleY", "scaleR", "scaleG", "scaleB", "scaleA"};

// A channel-blur dissolve (in/mid/out easing 50, 50, -20, ramp 35 %) at `percent` in Manual mode
// against its child run by hand on the hand-made mix (straightened when the child takes straight
// colour) with the user's seven strengths (`user`, under the child's scope) times the peak;
// `extra` is given to both, the dissolve's under the child's scope.
inline void expectChannelBlurFrame(char const* effect, char const* child, bool straight, ImagePtr const& fg,
                                   ImagePtr const& bg, double percent, std::vector<double> const& user,
                                   ParamList const& extra, Engine& engine) {
    double const k = percent / 100;
    double const peak = peakAt(50, 50, -20, k);
    ParamList given, childs;
    for (std::size_t i = 0; i < 7; ++i) {
        given.emplace_back(std::string(child) + "." + kChannelStrengths[i], Value(user[i]));
        childs.emplace_back(kChannelStrengths[i], Value(float(user[i] * peak)));
    }
    for (auto const& [id, v] : extra) {
        given.emplace_back(std::string(child) + "." + id, v);
        childs.emplace_back(id, v);
    }
    Result const got = DissolveRun{effect, fg, bg, given}.manual(percent, engine);
    ImagePtr mixed = handMix(fg, bg, float(rampAt(35, k)), kDissolveAll);
    if (straight) mixed = engine.straighten(mixed);
    ImagePtr const want = runChild(child, mixed, childs, engine);
    ASSERT_TRUE(got.ok && got.image && want);
    // At the middle the reach is several times the 48-pixel frame, reflected at its edges:
    // the child's long sums differ by 2e-4 between the mix's and the hand-made picture.
    EXPECT_LE(maxDifference(*got.image, *want, kDissolveAll), 3e-4);
    EXPECT_GT(maxDifference(*got.image, *mixed, kDissolveAll), 0.01);
}

// The seven strengths are declared under the child's scope with the defaults `want`, the easing's
// mid handle at -20 and the dissolve ramp at 35 %.
inline void expectChannelStrengthDefaults(RecordingInitContext const& init, char const* child, double const (&want)[7]) {
    for (std::size_t i = 0; i < 7; ++i) {
        auto const* p = init.parameter(ID((std::string(child) + "." + kChannelStrengths[i]).c_str()));
        ASSERT_TRUE(p) << kChannelStrengths[i];
        EXPECT_EQ(p->definition.defaultValue.toDouble(), want[i]) << kChannelStrengths[i];
    }
    EXPECT_EQ(init.parameter(ID("tuning.ease_mid"))->definition.defaultValue.toFloat(), -20.0f);
    EXPECT_EQ(init.parameter(ID("tuning.dissolve_duration"))->definition.defaultValue.toFloat(), 35.0f);
}

// Premultiplied copy of a host picture (the smears answer straight colour).
inline ImagePtr premultipliedOf(ImagePtr const& image) {
    auto cpu = cpuEngine();
    return cpu->premultiply(image);
}

}  // namespace fxx::test
