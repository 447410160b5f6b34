// "filmGlowSub" against a double-precision reference of its threshold pass (every view that shows
// it), its rescale and its two composites; "filmGlow": its margins, what it hands its two passes
// (view, intensity link, edge mode under output resizing) and its controls; the conformance tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "tests/support/Cases.h"
#include "tests/support/ChildSpy.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::filmGlow_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 48};
double const kH = 0.23148148;  // the ramp's half width, as the operator holds it in single precision

Pixel at(Image const& image, int x, int y) {
    if (!image.dod.contains(Box(x, y, x + 1, y + 1))) return Pixel{0, 0, 0, 0};
    return *reinterpret_cast<Pixel const*>(image.pixel(x, y));
}

// The pixel straight (colour over alpha, 0 where alpha is), whatever the picture's alpha state.
Pixel straightAt(Image const& image, int x, int y) {
    Pixel p = at(image, x, y);
    if (image.alphaType == Image::ALPHA_STRAIGHT) return p;
    if (p.a == 0.0f) return Pixel{0, 0, 0, 0};
    return Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a};
}

// The pixel premultiplied, whatever the picture's alpha state says it holds.
Pixel premultipliedAt(Image const& image, int x, int y) {
    Pixel p = at(image, x, y);
    if (image.alphaType == Image::ALPHA_STRAIGHT) p = Pixel{p.r * p.a, p.g * p.a, p.b * p.a, p.a};
    return p;
}

struct Glow {
    double threshold = 37, desaturation = 100, fromAlpha = 0, intensity = 62;
    Pixel color{1, 1, 1, 1}, thresholdColor{0, 0, 0, 1};
};

// The threshold pass of a premultiplied pixel p, in double precision, straightened at the end;
// `show` keeps the channels above the ramp start unscaled.
Pixel reference(Glow const& g, Pixel p, bool show) {
    double s[4] = {p.r, p.g, p.b, p.a};
    double const fa = g.fromAlpha / 100, d = g.desaturation / 100;
    if (fa > 0.001)
        for (int c = 0; c < 3; ++c) s[c] = s[c] * (1 - fa) + fa * s[3];
    double const k = g.intensity / 100 * 1.5 / (d * 1.25 + 1);
    double m[3], f[3], q[3], out[3];
    for (int c = 0; c < 3; ++c) {
        double const t = double((&g.thresholdColor.r)[c]) + g.threshold / 100;
        double const start = std::max(t, 0.0), end = std::min(1.0, t + kH) + kH;
        if (show) {
            out[c] = s[c] > start ? s[c] : 0;
            continue;
        }
        // Beyond the picture's range the cross talk grows as the colour: f at s within [-2, 2] (its
        // peak at 2), and m^2 along its tangent beyond 2.
        m[c] = s[c] - start;
        double const x = std::clamp(s[c], -2.0, 2.0);
        f[c] = x - 0.25 * x * x;
        q[c] = (m[c] >= 0 ? 4.2 * d * (m[c] > 2 ? 4 * m[c] - 4 : m[c] * m[c]) : 10 * d * m[c]) * f[c];
        out[c] = end - start > 0 ? k * (&g.color.r)[c] / (end - start) : 0;  // the scale, for now
    }
    if (!show) {
        double const add[3] = {q[1] + q[2], q[2] + q[0], q[1] + q[0]};
        for (int c = 0; c < 3; ++c) out[c] = std::max(m[c] + (d > 0.0001 ? f[c] * add[c] : 0.0), 0.0) * out[c];
    }
    if (s[3] < 0.00001) return Pixel{0, 0, 0, 0};
    return Pixel{float(out[0] / s[3]), float(out[1] / s[3]), float(out[2] / s[3]), float(s[3])};
}

void set(Harness& h, Glow const& g) {
    h.param("glowThreshold", Value(g.threshold))
        .param("glowDesaturation", Value(g.desaturation))
        .param("glowFromAlpha", Value(g.fromAlpha))
        .param("glowIntensity", Value(g.intensity))
        .param("glowColor", Value(g.color))
        .param("thresholdColor", Value(g.thresholdColor));
}

struct ThresholdCase {
    char const* name;
    Glow glow;
    int view;  // 2 "Threshold", 3 "Threshold w Boost + Desat"
};

// The last two: a threshold colour and threshold summing to 1 + h or more leave no ramp, so no
// glow (not the infinity or the subtraction the ramp's width would give).
ThresholdCase const kThresholdCases[] = {
    {"defaults", {}, 3},
    {"noDesaturation", {.threshold = 0, .desaturation = 0}, 3},
    {"heavyCrossTalk", {.threshold = 10, .desaturation = 400, .intensity = 150, .color = {1, 0.5f, 0.2f, 1}}, 3},
    {"fromAlpha", {.threshold = 20, .fromAlpha = 60}, 3},
    {"tintedThreshold", {.threshold = 5, .thresholdColor = {0.3f, -0.2f, 0.6f, 1}}, 3},
    {"show", {.threshold = 30, .thresholdColor = {0.1f, 0.0f, 0.2f, 1}}, 2},
    {"noRampLeft", {.threshold = 100, .thresholdColor = {0.2315f, 0.5f, 1.0f, 1}}, 3},
    {"rampBeyondOne", {.threshold = 90, .thresholdColor = {0.3f, 0.2f, 0.3f, 1}}, 3},
};

int const thresholdCases = test::cases("FilmGlowSub", "ThresholdEqualsTheReference", kThresholdCases, [](ThresholdCase const& c) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 21, Box(2, 1, 60, 48));
    // Brighter than the card alone, so the upper ramps are met.
    for (int y = input->dod.y0; y < input->dod.y1; ++y)
        for (int x = input->dod.x0; x < input->dod.x1; ++x) {
            Pixel& p = *reinterpret_cast<Pixel*>(input->pixel(x, y));
            p = Pixel{p.r * 1.6f, p.g * 1.4f, p.b * 1.2f, p.a};
        }
    Harness op("filmGlowSub");
    set(op, c.glow);
    op.input("input", input).param("view", Value(std::int32_t(c.view)));
    Request const request = Request::tile(kFrame, Box(0, 0, 64, 40));
    test::Result const r = op.eval(request, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    ASSERT_TRUE(test::allFinite(*r.image, request.roi));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x) {
            Pixel const want = reference(c.glow, at(*input, x, y), c.view == 2), got = straightAt(*r.image, x, y);
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_NEAR((&got.r)[ch], (&want.r)[ch], 1e-5 * std::max(1.0, std::fabs(double((&want.r)[ch]))))
                    << x << "," << y << " channel " << ch;
        }
});

// Samples far beyond white (a CG render's highlights, half float's largest, 1e30) and below -2:
// the threshold follows the reference, and grows no faster than the colour, at most
// (1 + 33.6 d) M times its scale for colours of 0 to M (the cross talk's quintic once gave 65504
// a threshold of 1e24).
TEST(FilmGlowSub, ABrightSampleGrowsItsThresholdAsItsColour) {
    auto const cpu = test::cpuEngine();
    float const values[] = {1.5f, 2.0f, 2.5f, 10.0f, 65504.0f, 1e10f, 1e30f};
    int const n = int(std::size(values));
    ImagePtr const input = test::flat(Box(0, 0, n, 3), Pixel{0, 0, 0, 1});
    for (int x = 0; x < n; ++x) {
        float const v = values[x];
        *reinterpret_cast<Pixel*>(input->pixel(x, 0)) = Pixel{v, v, v, 1};             // grey
        *reinterpret_cast<Pixel*>(input->pixel(x, 1)) = Pixel{v, 0.5f, 0.1f * v, 1};    // tinted
        *reinterpret_cast<Pixel*>(input->pixel(x, 2)) = Pixel{v, -3.0f, 0.2f, 1};        // a channel below -2
    }
    for (Glow const& g : {Glow{}, Glow{.threshold = 10, .desaturation = 500, .intensity = 200}}) {
        Harness op("filmGlowSub");
        set(op, g);
        op.input("input", input).param("view", Value(std::int32_t(3)));
        test::Result const r = op.eval(Request::whole(Size{n, 3}), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        double const d = g.desaturation / 100, k = g.intensity / 100 * 1.5 / (d * 1.25 + 1);
        double const scale = k / (std::min(1.0, g.threshold / 100 + kH) + kH - g.threshold / 100);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < n; ++x) {
                Pixel const want = reference(g, at(*input, x, y), false), got = straightAt(*r.image, x, y);
                for (int ch = 0; ch < 3; ++ch) {
                    double const w = (&want.r)[ch], h = (&got.r)[ch];
                    ASSERT_TRUE(std::isfinite(h)) << x << "," << y;
                    EXPECT_NEAR(h, w, 1e-5 * std::max(1.0, std::fabs(w))) << x << "," << y << " channel " << ch;
                    if (y < 2) {
                        EXPECT_LE(h, (1 + 33.6 * d) * values[x] * scale * (1 + 1e-6)) << x << "," << y;
                    }
                }
            }
    }
}

// The threshold pass and the rescale pass one pixel at a time in single precision, each step as
// the passes state it (the products grouped left to right): the rows take eight pixels at a time
// and must give these bits. `premultiplied`: the host's premultiplied processing.
Pixel thresholdRule(Glow const& g, Pixel v, bool show, bool premultiplied) {
    float const fromAlpha = float(g.fromAlpha) / 100.0f, desat = float(g.desaturation) / 100.0f;
    float const k = float(g.intensity) / 100.0f * 1.5f / (desat * 1.25f + 1.0f);
    float start[3], scale[3];
    for (int c = 0; c < 3; ++c) {
        float const t = (&g.thresholdColor.r)[c] + float(g.threshold) / 100.0f;
        start[c] = std::max(t, 0.0f);
        float const width = std::min(1.0f, t + 0.23148148f) + 0.23148148f - start[c];
        scale[c] = width > 0.0f ? k * (&g.color.r)[c] / width : 0.0f;
    }
    if (premultiplied) v = Pixel{v.r * v.a, v.g * v.a, v.b * v.a, v.a};
    float x[3] = {v.r, v.g, v.b};
    if (fromAlpha > 0.001f)
        for (float& c : x) c = c * (1.0f - fromAlpha) + fromAlpha * v.a;
    float o[3];
    float m[3], f[3], q[3];
    for (int c = 0; c < 3; ++c) {
        m[c] = x[c] - start[c];
        float const bent = std::clamp(x[c], -2.0f, 2.0f);
        f[c] = bent - 0.25f * bent * bent;
        float const grown = m[c] > 2.0f ? 4.2f * desat * (4.0f * m[c] - 4.0f) : 4.2f * desat * m[c] * m[c];
        q[c] = (m[c] >= 0.0f ? grown : 10.0f * desat * m[c]) * f[c];
    }
    if (desat > 0.0001f) {
        m[0] += f[0] * (q[1] + q[2]);
        m[1] += f[1] * (q[2] + q[0]);
        m[2] += f[2] * (q[1] + q[0]);
    }
    for (int c = 0; c < 3; ++c) o[c] = show ? (x[c] > start[c] ? x[c] : 0.0f) : (m[c] < 0.0f ? 0.0f : m[c]) * scale[c];
    Pixel out{o[0], o[1], o[2], v.a};
    if (!premultiplied) return out;
    if (out.a < 0.00001f) return Pixel{0, 0, 0, 0};
    return Pixel{out.r / out.a, out.g / out.a, out.b / out.a, out.a};
}
// `mode`: the matte modes in their menu's order (colour, luma, alpha; each then inverted).
Pixel matteRule(int mode, Pixel g, Pixel m) {
    float const l = (0.299f * m.r + 0.587f * m.g) + 0.114f * m.b;
    float k[3] = {m.r, m.g, m.b};
    if (mode == 1) k[0] = 1 - m.r, k[1] = 1 - m.g, k[2] = 1 - m.b;
    if (mode == 2 || mode == 3) k[0] = k[1] = k[2] = mode == 2 ? l : 1 - l;
    if (mode == 4 || mode == 5) k[0] = k[1] = k[2] = mode == 4 ? m.a : 1 - m.a;
    return Pixel{g.r * k[0], g.g * k[1], g.b * k[2], g.a};
}
Pixel rescaleRule(Pixel p) {
    if (!(p.a >= 0.0001f)) return Pixel{0, 0, 0, 0};
    float const m = std::max(std::max(p.r, p.g), p.b);
    float const k = std::max(std::min(1.0f, m * p.a) / p.a, 0.0001f);
    return Pixel{p.r / k, p.g / k, p.b / k, p.a * k};
}

std::uint32_t bitsOf(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Rows of 61 pixels (seven runs of eight and five single pixels) of a straight picture with
// colours below 0 and above 1, alpha 0, below the straightening's 1e-5 and above 1, through the
// views that show the threshold pass ("Threshold", "Threshold w Boost + Desat") and the rescale
// ("Glow" at radius 0), with a glow matte of each mode or none, on hosts in premultiplied and in
// straight alpha: the rules' bits exactly.
TEST(FilmGlowSub, EightPixelRowsEqualTheOnePixelRulesBitForBit) {
    struct Case {
        char const* name;
        Glow glow;
        int view;
        int matteMode = -1;  // none
    };
    Case const cases[] = {
        {"defaults", {}, 3},
        {"matteColor", {}, 1, 0},
        {"matteColorInverted", {.threshold = 10}, 1, 1},
        {"matteLuma", {.desaturation = 300}, 1, 2},
        {"matteLumaInverted", {}, 1, 3},
        {"matteAlpha", {.threshold = 0}, 1, 4},
        {"matteAlphaInverted", {}, 1, 5},
        {"defaultsGlow", {}, 1},
        {"noDesaturation", {.threshold = 0, .desaturation = 0}, 1},
        {"heavyCrossTalk", {.threshold = 10, .desaturation = 400, .intensity = 150, .color = {1, 0.5f, 0.2f, 1}}, 3},
        {"fromAlpha", {.threshold = 20, .fromAlpha = 60}, 1},
        {"tintedThreshold", {.threshold = 5, .thresholdColor = {0.3f, -0.2f, 0.6f, 1}}, 3},
        {"show", {.threshold = 30, .thresholdColor = {0.1f, 0.0f, 0.2f, 1}}, 2},
        {"noRampLeft", {.threshold = 100, .thresholdColor = {0.2315f, 0.5f, 1.0f, 1}}, 1},
    };
    Size const frame{61, 9};
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(frame, 5);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Pixel& p = *reinterpret_cast<Pixel*>(input->pixel(x, y));
            float const alphas[] = {0.0f, 0.000004f, 0.00005f, 0.3f, 1.0f, 1.25f};
            p = Pixel{p.r * 2.2f - 0.3f, p.g * 1.7f, p.b * 2.6f - 0.5f, (x + y) % 5 == 0 ? alphas[(x + 2 * y) % 6] : p.a};
        }
    input->alphaType = Image::ALPHA_STRAIGHT;
    ImagePtr const matte = test::picture(Size{frame.width, frame.height + 2}, 8, Box(0, 0, frame.width, frame.height + 2));
    matte->alphaType = Image::ALPHA_STRAIGHT;
    for (Case const& c : cases)
        for (bool const straightHost : {false, true}) {
            Harness op("filmGlowSub");
            set(op, c.glow);
            op.input("input", input).param("glowRadius", Value(0.0)).param("view", Value(std::int32_t(c.view)));
            if (c.matteMode >= 0) op.input("matte", matte).param("matteMode", Value(std::int32_t(c.matteMode)));
            Request request = Request::whole(frame);
            if (straightHost) request.flags = Operator::OutputContext::kFlag_StraightAlpha;
            test::Result const r = op.eval(request, *cpu);
            ASSERT_TRUE(r.ok && r.image) << c.name;
            bool const stored = r.image->alphaType == Image::ALPHA_PREMULT;
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x) {
                    Pixel want = thresholdRule(c.glow, at(*input, x, y), c.view == 2, !straightHost);
                    if (c.matteMode >= 0) want = matteRule(c.matteMode, want, at(*matte, x, y));
                    if (c.view == 1 && !straightHost) want = rescaleRule(want);
                    if (stored) want = Pixel{want.r * want.a, want.g * want.a, want.b * want.a, want.a};
                    Pixel const got = at(*r.image, x, y);
                    for (int ch = 0; ch < 4; ++ch)
                        ASSERT_EQ(bitsOf((&got.r)[ch]), bitsOf((&want.r)[ch]))
                            << c.name << (straightHost ? " straight" : " premultiplied") << " at " << x << "," << y
                            << " channel " << ch << ": " << (&got.r)[ch] << " against " << (&want.r)[ch];
                }
        }
}

// An opaque grey of 0.5 with threshold 0, a black threshold colour and no desaturation: the ramp
// runs from 0 to 2h = 0.46296296, so the glow source is 0.5 x 0.62 x 1.5 / 0.46296296.
TEST(FilmGlowSub, RampEndAtThresholdZero) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(Size{8, 8}, 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) *reinterpret_cast<Pixel*>(input->pixel(x, y)) = Pixel{0.5f, 0.5f, 0.5f, 1};
    Harness op("filmGlowSub");
    op.input("input", input).param("glowThreshold", Value(0.0)).param("glowDesaturation", Value(0.0)).param("view", Value(std::int32_t(3)));
    test::Result const r = op.eval(Request::whole(Size{8, 8}), *cpu);
    ASSERT_TRUE(r.image);
    EXPECT_NEAR(straightAt(*r.image, 3, 3).r, 0.5 * 0.62 * 1.5 / 0.46296296, 1e-5);
}

// With a host in straight alpha (no rescale), the "Glow" view is the "Threshold w Boost + Desat"
// view blurred by "pyramidBlur" at 2.8 times the radius: 30 reaches the blur as 84.
TEST(FilmGlowSub, RadiusReachesTheBlurTimesTwoPointEight) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 3);
    Request whole = Request::whole(kFrame);
    whole.flags = Operator::OutputContext::kFlag_StraightAlpha;
    auto view = [&](int v) {
        Harness op("filmGlowSub");
        op.input("input", input).param("view", Value(std::int32_t(v)));
        return op.eval(whole, *cpu).image;
    };
    ImagePtr const threshold = view(3), glow = view(1);
    ASSERT_TRUE(threshold && glow);
    Harness blur("pyramidBlur");
    blur.input("input", threshold).param("radius", Value(Point2D{84, 84})).param("edgeMode", Value(std::int32_t(2)));
    test::Result const b = blur.eval(whole, *cpu);
    ASSERT_TRUE(b.image);
    EXPECT_LT(test::maxDifference(*b.image, *glow, Box(0, 0, 64, 48)), 1e-6);
}

// Radius 0: the glow is the thresholded picture rescaled (its brightest channel 1 where it can be,
// the premultiplied colour kept); it goes over the source through "alphaComposite" and under it by
// the under-source share, and boost alpha mixes the source's alpha back.
TEST(FilmGlowSub, RescaleAndCompositesEqualTheirFormulas) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 9, Box(0, 0, 64, 44));
    Request const whole = Request::whole(kFrame);
    auto render = [&](double under, double boost, int view) {
        Harness op("filmGlowSub");
        op.input("input", input)
            .param("glowRadius", Value(0.0))
            .param("glowThreshold", Value(10.0))
            .param("glowIntensity", Value(120.0))
            .param("glowUnderSource", Value(under))
            .param("glowBoostAlpha", Value(boost))
            .param("view", Value(std::int32_t(view)));
        test::Result r = op.eval(whole, *cpu);
        EXPECT_TRUE(r.image);
        return r.image;
    };
    ImagePtr const threshold = render(0, 100, 3), glow = render(0, 100, 1);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            Pixel const t = straightAt(*threshold, x, y), g = straightAt(*glow, x, y);
            if (t.a < 0.0001f) continue;
            double const m = std::max({t.r, t.g, t.b});
            double const k = std::max(std::min(1.0, m * t.a) / t.a, 0.0001);
            ASSERT_NEAR(g.r, t.r / k, 1e-5 * std::max(1.0, t.r / k));
            ASSERT_NEAR(g.a, t.a * k, 1e-5);
            ASSERT_NEAR(g.r * g.a, t.r * t.a, 1e-5);  // the premultiplied colour kept
        }
    // Over: the compositor child on the glow and the straightened source, at full opacity.
    Harness composite("alphaComposite");
    composite.input("foreground", glow).input("background", input).param("mode", Value(std::int32_t(5)));
    test::Result const over = composite.eval(whole, *cpu);
    ImagePtr const mine = render(0, 100, 0);
    ASSERT_TRUE(over.image && mine);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            Pixel const a = premultipliedAt(*over.image, x, y), b = premultipliedAt(*mine, x, y);
            for (int c = 0; c < 4; ++c) ASSERT_NEAR((&a.r)[c], (&b.r)[c], 2e-5) << x << "," << y;
        }
    // Under 100 % (no compositor): the glow under the source; boost 0 keeps the source alpha.
    ImagePtr const under = render(100, 0, 0);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            Pixel const s = at(*input, x, y), g = straightAt(*glow, x, y), o = straightAt(*under, x, y);
            double const sa = s.a, w = g.a, a = sa + w * (1 - sa);
            ASSERT_NEAR(o.a, sa, 1e-6) << x << "," << y;
            if (a < 0.00001) continue;
            for (int c = 0; c < 3; ++c) {
                double const f = sa > 0 ? (&s.r)[c] / sa : 0;  // straight source colour
                double const want = (f * sa + (&g.r)[c] * w * (1 - sa)) / a;
                ASSERT_NEAR((&o.r)[c], want, 2e-5 * std::max(1.0, want)) << x << "," << y;
            }
        }
}

// On the CPU under premultiplied processing, with a blur and nothing after the compositor, the
// glow is rescaled, laid over the source and premultiplied in one pass over its rows: the bits of
// the passes it stands for, taken here one by one through the operators: the threshold view, the
// blur child on it, the rescale rule (straightened first), "alphaComposite" over the straightened
// source and the premultiplication. Blends in lanes and one that is not, a source with alpha and
// an opaque one; with a premultiplied glow matte (not covering the frame) the threshold is the
// one-pixel rules' threshold times the matte's weight, premultiplied.
TEST(FilmGlowSub, TheOnePassGlowEqualsItsPassesToTheBit) {
    auto const cpu = test::cpuEngine();
    ImagePtr const withAlpha = test::picture(kFrame, 12);
    ImagePtr const opaque = test::picture(kFrame, 13);
    ImagePtr const matte = test::picture(kFrame, 15, Box(4, 0, 64, 40));
    ImagePtr const straightMatte = cpu->straighten(matte);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) reinterpret_cast<Pixel*>(opaque->pixel(x, y))->a = 1.0f;
    opaque->alphaType = Image::ALPHA_OPAQUE;
    Request const whole = Request::whole(kFrame);
    struct Case {
        int mode;  // Normal, Screen, Add, Overlay
        ImagePtr input;
        int matteMode = -1;  // none
    };
    for (Case const& c : {Case{5, withAlpha}, Case{5, opaque}, Case{1, withAlpha}, Case{13, opaque}, Case{15, withAlpha},
                          Case{5, withAlpha, 0}, Case{1, opaque, 3}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.input == opaque ? ", opaque" : ", with alpha")
                                        << ", matte mode " << c.matteMode);
        auto render = [&](int view) {
            Harness op("filmGlowSub");
            op.input("input", c.input)
                .param("glowThreshold", Value(10.0))
                .param("glowIntensity", Value(140.0))
                .param("applyMode", Value(std::int32_t(c.mode)))
                .param("view", Value(std::int32_t(view)));
            if (c.matteMode >= 0) op.input("matte", matte).param("matteMode", Value(std::int32_t(c.matteMode)));
            test::Result r = op.eval(whole, *cpu);
            EXPECT_TRUE(r.ok && r.image);
            return r.image;
        };
        ImagePtr const got = render(0), threshold = render(3);
        ASSERT_TRUE(got && threshold);
        if (c.matteMode >= 0) {
            ImagePtr const straightInput = cpu->straighten(c.input);
            Glow const glow{.threshold = 10, .intensity = 140};
            for (int y = threshold->dod.y0; y < threshold->dod.y1; ++y)
                for (int x = threshold->dod.x0; x < threshold->dod.x1; ++x) {
                    Pixel const t = matteRule(c.matteMode, thresholdRule(glow, at(*straightInput, x, y), false, true),
                                              at(*straightMatte, x, y));
                    *reinterpret_cast<Pixel*>(threshold->pixel(x, y)) = Pixel{t.r * t.a, t.g * t.a, t.b * t.a, t.a};
                }
        }
        // The pass hands the blur its threshold as premultiplied, also over an opaque source
        // (whose colours premultiply to themselves).
        threshold->alphaType = Image::ALPHA_PREMULT;
        Harness blur("pyramidBlur");
        blur.input("input", threshold).param("radius", Value(Point2D{30 * 2.8f, 30 * 2.8f}));
        test::Result const blurred = blur.eval(whole, *cpu);
        ASSERT_TRUE(blurred.ok && blurred.image);
        ImagePtr const glow = blurred.image;
        ASSERT_EQ(glow->alphaType, Image::ALPHA_PREMULT);
        for (int y = glow->dod.y0; y < glow->dod.y1; ++y)
            for (int x = glow->dod.x0; x < glow->dod.x1; ++x) {
                Pixel& g = *reinterpret_cast<Pixel*>(glow->pixel(x, y));
                g = g.a >= 0.0001f ? rescaleRule(Pixel{g.r / g.a, g.g / g.a, g.b / g.a, g.a}) : Pixel{0, 0, 0, 0};
            }
        glow->alphaType = Image::ALPHA_STRAIGHT;
        Harness composite("alphaComposite");
        composite.input("foreground", glow).input("background", cpu->straighten(c.input)).param("mode", Value(std::int32_t(c.mode)));
        test::Result const over = composite.eval(whole, *cpu);
        ASSERT_TRUE(over.ok && over.image);
        ASSERT_EQ(got->dod, over.image->dod);
        ASSERT_EQ(got->alphaType, Image::ALPHA_PREMULT);
        std::size_t differ = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                Pixel const o = at(*over.image, x, y), g = at(*got, x, y);
                Pixel const want{o.r * o.a, o.g * o.a, o.b * o.a, o.a};
                for (int ch = 0; ch < 4; ++ch) differ += bitsOf((&g.r)[ch]) != bitsOf((&want.r)[ch]);
            }
        EXPECT_EQ(differ, 0u);
    }
}

// The matte pass: the threshold's colour times the matte's colour, luma or alpha, or one minus
// them (radius 0, so the "Glow" view is the matted threshold rescaled).
TEST(FilmGlowSub, MatteModes) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 14), matte = test::picture(kFrame, 15, Box(4, 0, 64, 40));
    Request const whole = Request::whole(kFrame);
    auto render = [&](int view, int mode, bool withMatte) {
        Harness op("filmGlowSub");
        op.input("input", input).param("glowRadius", Value(0.0)).param("glowThreshold", Value(5.0));
        op.param("view", Value(std::int32_t(view))).param("matteMode", Value(std::int32_t(mode)));
        if (withMatte) op.input("matte", matte);
        return op.eval(whole, *cpu).image;
    };
    ImagePtr const threshold = render(3, 0, false);
    for (int mode = 0; mode < 6; ++mode) {
        ImagePtr const glow = render(1, mode, true);
        ASSERT_TRUE(glow);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                Pixel const t = straightAt(*threshold, x, y), m = straightAt(*matte, x, y), g = straightAt(*glow, x, y);
                if (t.a < 0.0001f) continue;
                double const l = 0.299 * m.r + 0.587 * m.g + 0.114 * m.b;
                double k[3];
                for (int c = 0; c < 3; ++c) {
                    double const mc = (&m.r)[c];
                    double const by[6] = {mc, 1 - mc, l, 1 - l, m.a, 1 - m.a};
                    k[c] = by[mode];
                }
                double const v[3] = {t.r * k[0], t.g * k[1], t.b * k[2]};
                double const most = std::max({v[0], v[1], v[2]});
                double const s = std::max(std::min(1.0, most * t.a) / t.a, 0.0001);
                for (int c = 0; c < 3; ++c) ASSERT_NEAR((&g.r)[c], v[c] / s, 2e-5 * std::max(1.0, v[c] / s)) << mode << " " << x << "," << y;
                ASSERT_NEAR(g.a, t.a * s, 2e-5) << mode << " " << x << "," << y;
            }
    }
}

// ---- the effect ----

TEST(FilmGlow, MarginsAtTenEightyLines) {
    Size const hd{1920, 1080};
    Box const tile(500, 300, 700, 400);
    struct Case {
        bool secondary;
        int margin;
    };
    for (Case const& c : {Case{false, 109}, Case{true, 218}}) {
        Harness op("filmGlow");
        op.input("input", test::picture(Size{32, 32}, 1)).param("secondaryGlow.enable", Value(c.secondary));
        EXPECT_EQ(op.computeROI(Request::tile(hd, tile)), tile.grown(c.margin, c.margin));
        auto const [ok, out] = op.prepare(Request::tile(hd, tile));
        EXPECT_EQ(out.roi, tile.grown(c.margin, c.margin));
    }
}

TEST(FilmGlow, WhatItHandsItsTwoPasses) {
    auto const cpu = test::cpuEngine();
    struct Case {
        bool link, resizing;
        int view;
        double secondIntensity;
        int secondEdge;
    };
    for (Case const& c : {Case{true, false, 1, 38.44, 2}, Case{false, true, 0, 62, 0}, Case{false, false, 2, 62, 1}}) {
        test::ChildSpy spy("filmGlowSub", {"glowIntensity", "view", "edgeMode", "glowThreshold", "glowColor"});
        Harness op("filmGlow");
        op.input("input", test::picture(kFrame, 2))
            .param("secondaryGlow.enable", Value(true))
            .param("secondaryGlow.linkGlows", Value(c.link))
            .param("view", Value(std::int32_t(c.view)))
            .param("edgeMode", Value(std::int32_t(c.secondEdge == 1 ? 1 : 2)));
        if (c.resizing) op.param("allowResizing_", Value(true));
        ASSERT_TRUE(op.eval(Request::whole(kFrame), *cpu).ok);
        auto const calls = spy.calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].at("view").toInt(), 0);  // the primary pass renders in full
        EXPECT_EQ(calls[1].at("view").toInt(), c.view);
        EXPECT_NEAR(calls[0].at("glowIntensity").toDouble(), 62, 1e-4);
        EXPECT_NEAR(calls[1].at("glowIntensity").toDouble(), c.secondIntensity, 1e-3);
        EXPECT_EQ(calls[0].at("edgeMode").toInt(), c.secondEdge == 1 ? 1 : 2);  // the primary keeps the user's
        EXPECT_EQ(calls[1].at("edgeMode").toInt(), c.secondEdge);
        EXPECT_NEAR(calls[1].at("glowThreshold").toDouble(), 20, 1e-6);
        EXPECT_NEAR(calls[1].at("glowColor").toPixel().b, 0.91373f, 1e-6);
    }
}

// Without the secondary glow the effect is one pass of "filmGlowSub" with the same values; a
// one-channel input is made RGBA first.
TEST(FilmGlow, OnePassEqualsTheSubOperator) {
    auto const cpu = test::cpuEngine();
    for (Image::ChannelMask mask : {Image::kChannelMask_RGBA, Image::kChannelMask_A}) {
        ImagePtr const input = test::picture(kFrame, 8, Box(), mask);
        Harness effect("filmGlow"), sub("filmGlowSub");
        for (Harness* h : {&effect, &sub})
            h->input("input", input).param("glowRadius", Value(12.0)).param("glowThreshold", Value(15.0)).param("applyMode", Value(std::int32_t(13)));
        test::Result const a = effect.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(a.ok && a.image);
        if (mask != Image::kChannelMask_RGBA) {
            EXPECT_TRUE(test::allFinite(*a.image, Box(0, 0, 64, 48)));
            continue;
        }
        test::Result const b = sub.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(b.image);
        EXPECT_EQ(test::maxDifference(*a.image, *b.image, Box(0, 0, 64, 48)), 0.0);
    }
    Harness none("filmGlow");
    EXPECT_FALSE(none.eval(Request::whole(kFrame), *cpu).ok);
}

struct Resizing : test::RecordingUiContext {
    bool outputDodResizingEnabled() const override { return true; }
};

TEST(FilmGlow, ControlsFollowTheirSwitchesAndOutputResizing) {
    Harness h("filmGlow");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_TRUE(ui);
    test::RecordingUiContext plain;
    Resizing resizing;
    ui->update(ID("edgeMode"), plain);
    ui->update(ID("edgeMode"), resizing);
    EXPECT_TRUE(plain.enabled.at(ID("edgeMode")));
    EXPECT_FALSE(resizing.enabled.at(ID("edgeMode")));
    ui->changed(ID("allowResizing_"), plain);
    EXPECT_NE(std::find(plain.transcript.begin(), plain.transcript.end(), "update edgeMode"), plain.transcript.end());
    for (bool on : {false, true}) {
        plain.values[ID("secondaryGlow.enable")] = Value(on);
        plain.values[ID("rgbScale.enable")] = Value(!on);
        ui->update(ID("secondaryGlow.glowRadius"), plain);
        ui->update(ID("rgbScale.redScale"), plain);
        EXPECT_EQ(plain.enabled.at(ID("secondaryGlow.glowRadius")), on);
        EXPECT_EQ(plain.enabled.at(ID("rgbScale.redScale")), !on);
    }
}

int const subConformance = test::addConformance(
    {"filmGlowSub",
     {{"defaults", {}},
      {"rgb", {{"rgbScale.enable", Value(true)}, {"glowRadius", Value(20.0)}, {"glowUnderSource", Value(40.0)}}},
      {"under", {{"glowUnderSource", Value(100.0)}, {"glowBoostAlpha", Value(30.0)}, {"glowFromAlpha", Value(50.0)}}},
      {"threshold", {{"view", Value(std::int32_t(2))}, {"glowThreshold", Value(20.0)}}},
      {"noRamp", {{"glowThreshold", Value(100.0)}, {"thresholdColor", Value(Pixel{0.5f, 0.5f, 0.5f, 1})}}}},
     {{"input"}},
     1e-5});

int const conformance = test::addConformance(
    {"filmGlow",
     {{"defaults", {}},
      {"secondary", {{"secondaryGlow.enable", Value(true)}, {"secondaryGlow.linkGlows", Value(true)}}},
      {"matte", {{"matteMode", Value(std::int32_t(3))}, {"glowRadius", Value(10.0)}}},
      {"sharp", {{"glowRadius", Value(0.0)}, {"glowThreshold", Value(0.0)}}}},
     {{"input"}, {"matte"}},
     1e-4});

}  // namespace
}  // namespace fxx::filmGlow_test
