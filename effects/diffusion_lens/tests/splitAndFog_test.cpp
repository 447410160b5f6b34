// "splitField", "centerSpot", "fog" and "doubleFog" on the CPU engine: the split matte against its
// formula in double precision (0.5 on the line's row, 1 thirty rows above, 0 thirty below at a ramp
// of 30; a hard split of one half on the line; rows running bottom-up; a turned, moved and stretched
// line), the split picture against B m + S (1 - m) with the blur run by hand and, to the bit,
// against the blur and the composite run by hand; the centre spot's
// matte and picture against its children run by hand, and the input itself at size 0 and opacity
// 0; the fog's selection of black (about 0.156) and its glow by hand; the double fog against its
// transmittance formula in double precision (T = 0.4724 at the vanishing point and 0.6873 at the
// farthest corner by default, depths given the wrong way round swapped, a one-pixel frame), its
// matte by hand; no input;
// the conformance tables (tiles, margins, OpenCL against the CPU).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "image/Engine.h"
#include "ops/geometry/tests/Reference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::splitAndFog_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;
using test::geo::at;

ImagePtr run(Harness const& h, Request const& r, Engine& engine, char const* output = "output") {
    test::Result const res = h.eval(r, engine, output);
    EXPECT_TRUE(res.ok && res.image) << output;
    return res.image;
}

double smoothstep(double b, double d) {
    if (b <= 0) return d > 0 ? 1 : (d < 0 ? 0 : 0.5);
    double const t = std::clamp((d + b) / (2 * b), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

struct Split {
    double rotate = 0, blur = 30;
    Point2D center{0, 0};
    float aspect = 1;
    std::int32_t origin = 0;
};

double splitAt(Split const& s, Size frame, int x, int y) {
    double theta = s.rotate * M_PI / 180;
    if (s.origin == 1) theta = M_PI - theta;
    double const ox = frame.width * (s.center.x + 0.5), oy = frame.height * (s.center.y + 0.5);
    return smoothstep(s.blur, std::sin(theta) * (x - ox) * s.aspect - std::cos(theta) * (y - oy));
}

Harness split(Split const& s, ImagePtr const& input) {
    Harness h("splitField");
    h.param("split.rotate", Value(s.rotate)).param("split.blur", Value(s.blur)).param("split.center", Value(s.center));
    if (input) h.input("input", input);
    return h;
}

TEST(SplitField, TheMatteFollowsItsFormula) {
    auto cpu = test::cpuEngine();
    Size const frame{90, 100};
    ImagePtr const input = test::picture(frame, 2);
    {
        Request const r = Request::whole(frame);
        ImagePtr const m = run(split(Split{}, input), r, *cpu, "split");
        EXPECT_EQ(m->channelMask, Image::kChannelMask_A);
        EXPECT_NEAR(at(*m, 40, 50, 0), 0.5, 1e-6);
        EXPECT_NEAR(at(*m, 40, 20, 0), 1.0, 1e-6);
        EXPECT_NEAR(at(*m, 40, 80, 0), 0.0, 1e-6);
        // Turned a quarter: the columns right of the line are blurred.
        ImagePtr const q = run(split(Split{.rotate = 90}, input), r, *cpu, "split");
        EXPECT_NEAR(at(*q, 80, 10, 0), 1.0, 1e-6);
        EXPECT_NEAR(at(*q, 10, 10, 0), 0.0, 1e-6);
        // A hard split: one half on the line itself, no division of zero by zero.
        ImagePtr const hard = run(split(Split{.blur = 0}, input), r, *cpu, "split");
        EXPECT_EQ(at(*hard, 3, 50, 0), 0.5);
        EXPECT_EQ(at(*hard, 3, 49, 0), 1.0);
        EXPECT_EQ(at(*hard, 3, 51, 0), 0.0);
    }
    Split const cases[] = {Split{}, Split{.rotate = 33, .blur = 12, .center = {0.2f, -0.1f}},
                           Split{.rotate = -120, .blur = 50, .center = {-0.3f, 0.25f}, .aspect = 2.0f},
                           Split{.rotate = 20, .blur = 8, .origin = 1}};
    for (Split const& s : cases) {
        Request r = Request::whole(frame);
        r.pixelAspect = s.aspect;
        r.origin = s.origin;
        ImagePtr const m = run(split(s, input), r, *cpu, "split");
        double worst = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) worst = std::max(worst, std::fabs(at(*m, x, y, 0) - splitAt(s, frame, x, y)));
        EXPECT_LE(worst, 2e-5) << s.rotate;
    }
}

TEST(SplitField, ThePictureIsTheBlurMixedThroughTheMatte) {
    auto cpu = test::cpuEngine();
    Size const frame{80, 60};
    ImagePtr const input = test::picture(frame, 9);
    Split const s{.rotate = 25, .blur = 10, .center = {0.1f, 0.05f}};
    Harness h = split(s, input);
    h.param("blur", Value(Point2D{40, 15}));
    ImagePtr const got = run(h, Request::whole(frame), *cpu);
    Harness blur("blur");
    blur.param("size", Value(Point2D{40, 15})).input("input", input);
    ImagePtr const B = run(blur, Request::whole(frame), *cpu);
    double worst = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            double const m = splitAt(s, frame, x, y);
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(at(*got, x, y, c) - (at(*B, x, y, c) * m + at(*input, x, y, c) * (1 - m))));
        }
    EXPECT_LE(worst, 1e-5);
    EXPECT_FALSE(split(s, nullptr).eval(Request::whole(frame), *cpu).ok);
}

// The CPU picture against the matte, the blur and the composite run one after another by hand, to
// the bit: the blur made over the pixels whose matte is not 0 (the sharp side reads none of it),
// the composite laying it through the effect's own matte over the premultiplied source.
TEST(SplitField, TheRowsAreTheBlurAndTheCompositeToTheBit) {
    auto cpu = test::cpuEngine();
    Size const frame{90, 70};
    ImagePtr const input = test::picture(frame, 5);
    ImagePtr const S = cpu->premultiply(cpu->ready(input));
    struct Case {
        Split s;
        Box roi;
    };
    Box const whole(0, 0, 90, 70);
    Case const cases[] = {{Split{}, whole},
                          {Split{.rotate = 90, .blur = 6}, whole},
                          {Split{.rotate = 33, .blur = 12, .center = {0.2f, -0.1f}}, whole},
                          {Split{.rotate = -120, .blur = 0, .center = {-0.3f, 0.25f}, .aspect = 2.0f}, whole},
                          {Split{.rotate = 20, .blur = 8, .origin = 1}, whole},
                          {Split{.rotate = 180, .blur = 5, .center = {0, -0.45f}}, whole},  // a thin blurred band
                          {Split{.center = {0, 0.9f}}, whole},                              // all of it blurred
                          {Split{.center = {0, -0.9f}}, whole},                             // none of it
                          {Split{.rotate = 45, .blur = 9}, Box(10, 5, 61, 50)}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s.rotate << " " << c.s.center.y << " " << c.roi.x0);
        Request r = Request::tile(frame, c.roi);
        r.pixelAspect = c.s.aspect;
        r.origin = c.s.origin;
        Harness h = split(c.s, input);
        h.param("blur", Value(Point2D{25, 12}));
        ImagePtr const got = run(h, r, *cpu);
        ImagePtr const m = run(h, r, *cpu, "split");
        ASSERT_TRUE(got && m);
        Box lit;
        for (int y = c.roi.y0; y < c.roi.y1; ++y)
            for (int x = c.roi.x0; x < c.roi.x1; ++x)
                if (at(*m, x, y, 0) != 0) lit = lit.unite(Box(x, y, x + 1, y + 1));
        Harness composite("composite");
        composite.input("background", S).input("matte", m);
        if (!lit.isEmpty()) {
            Harness blur("blur");
            blur.param("size", Value(Point2D{25, 12})).input("input", S);
            Request b = Request::tile(frame, lit);
            b.pixelAspect = c.s.aspect;
            b.origin = c.s.origin;
            composite.input("foreground", run(blur, b, *cpu));
        } else {
            composite.input("foreground", test::geo::make(frame, Box(), Image::kChannelMask_RGBA, [](int, int, int) { return 0.0f; }));
        }
        ImagePtr const want = run(composite, r, *cpu);
        ASSERT_TRUE(want);
        EXPECT_EQ(got->dod, c.roi);
        EXPECT_LE(test::maxDifference(*got, *want, c.roi), 0.0);
    }
}

Harness spot(ImagePtr const& input) {
    Harness h("centerSpot");
    h.param("spot.position", Value(Point2D{0.1f, -0.05f})).param("spot.radius", Value(25.0)).param("spot.falloff", Value(30.0));
    h.param("size", Value(Point2D{60, 60})).param("opacity", Value(40.0)).param("color", Value(Pixel{1.0f, 0.7f, 0.4f, 1.0f}));
    if (input) h.input("input", input);
    return h;
}

TEST(CenterSpot, EqualsItsChildrenRunByHandAndHandsTheInputOn) {
    auto cpu = test::cpuEngine();
    Size const frame{96, 64};
    Request const r = Request::whole(frame);
    ImagePtr const input = test::picture(frame, 4);
    Harness spotGrad("spotGrad");
    spotGrad.param("position", Value(Point2D{0.1f, -0.05f})).param("radius", Value(25.0)).param("falloff", Value(30.0));
    spotGrad.param("invert", Value(true));
    ImagePtr const m = run(spotGrad, r, *cpu);
    EXPECT_LE(test::maxDifference(*run(spot(input), r, *cpu, "spot"), *m, Box(0, 0, 96, 64)), 0.0);
    Harness blur("blur");
    blur.param("size", Value(Point2D{60, 60})).input("input", input).input("matte", m);
    Harness gel("gel");
    gel.param("opacity", Value(40.0)).param("color", Value(Pixel{1.0f, 0.7f, 0.4f, 1.0f})).input("input", run(blur, r, *cpu));
    EXPECT_LE(test::maxDifference(*run(spot(input), r, *cpu), *run(gel, r, *cpu), Box(0, 0, 96, 64)), 1e-6);
    // "size" 0 and "opacity" 0: the input itself.
    Harness none("centerSpot");
    none.param("size", Value(Point2D{0, 0})).input("input", input);
    EXPECT_LE(test::maxDifference(*run(none, r, *cpu), *input, Box(0, 0, 96, 64)), 0.0);
    // No input: no picture, and success.
    test::Result const empty = spot(nullptr).eval(r, *cpu);
    EXPECT_TRUE(empty.ok);
    EXPECT_FALSE(empty.image);
    // The falloff radius is at least 10 here, the spot inverted by default.
    boost::intrusive_ptr<Operator> const o(Operator::create("centerSpot"));
    test::RecordingInitContext ctx;
    ASSERT_TRUE(o && o->init(ctx));
    EXPECT_EQ(ctx.parameter(ID("spot.falloffRadius"))->definition.sliderMin.toDouble(), 10.0);
    EXPECT_TRUE(ctx.parameter(ID("spot.invert"))->definition.defaultValue.toBool());
    EXPECT_EQ(ctx.parameter(ID("opacity"))->definition.defaultValue.toDouble(), 0.0);
}

TEST(Fog, SelectsEveryPixelAndGlowsThroughIt) {
    auto cpu = test::cpuEngine();
    Size const frame{64, 48};
    Request const r = Request::whole(frame);
    ImagePtr const black = test::geo::make(frame, Box(0, 0, 64, 48), Image::kChannelMask_RGBA,
                                           [](int, int, int c) { return c == 3 ? 1.0f : 0.0f; }, Image::ALPHA_STRAIGHT);
    Harness fog("fog");
    fog.input("input", black);
    EXPECT_NEAR(at(*run(fog, r, *cpu, "matte"), 20, 20, 0), 0.156, 1e-3);

    ImagePtr const input = test::picture(frame, 6);
    Harness user("fog");
    user.param("fog.brightness", Value(140.0)).param("fog.blur", Value(Point2D{30, 50})).param("matte.range", Value(70.0)).input("input", input);
    Harness selection("selection");
    selection.param("range", Value(70.0)).input("input", input);
    Harness glow("glow");
    glow.param("brightness", Value(140.0)).param("blur", Value(Point2D{30, 50})).input("input", input).input("matte", run(selection, r, *cpu));
    EXPECT_LE(test::maxDifference(*run(user, r, *cpu), *run(glow, r, *cpu), Box(0, 0, 64, 48)), 1e-6);
    test::Result const none = Harness("fog").eval(r, *cpu);
    EXPECT_TRUE(none.ok);
    EXPECT_FALSE(none.image);
}

struct FogSettings {
    Point2D vp{0, 0};
    double density = 15, lo = 50, hi = 100;
    Pixel color{1, 1, 1, 1};
};

// The fog over a straight source in double precision.
double fogAt(FogSettings const& f, Size frame, double s, double c, int x, int y) {
    double const W = frame.width, H = frame.height;
    double const px = (f.vp.x + 0.5) * W, py = (f.vp.y + 0.5) * H;
    double const R = std::hypot(px - (px < W / 2 ? W - 1 : 0), py - (py < H / 2 ? H - 1 : 0));
    double const lo = std::min(f.lo, f.hi), hi = std::max(f.lo, f.hi);
    double const d = 1 - std::hypot(x - px, y - py) / R;
    double const T = std::exp(-f.density / 100 * (lo + (hi - lo) * d) / 20);
    return s * T + c * (1 - T);
}

Harness doubleFog(FogSettings const& f, ImagePtr const& input) {
    Harness h("doubleFog");
    h.param("fog.vanishingPoint", Value(f.vp)).param("fog.density", Value(f.density)).param("fog.minDepth", Value(f.lo));
    h.param("fog.maxDepth", Value(f.hi)).param("fog.color", Value(f.color)).param("glow.brightness", Value(0.0));
    if (input) h.input("input", input);
    return h;
}

TEST(DoubleFog, FollowsTheTransmittanceFormula) {
    auto cpu = test::cpuEngine();
    Size const frame{80, 60};
    Request const r = Request::whole(frame);
    ImagePtr const black = test::geo::make(frame, Box(0, 0, 80, 60), Image::kChannelMask_RGBA,
                                           [](int, int, int c) { return c == 3 ? 1.0f : 0.0f; }, Image::ALPHA_STRAIGHT);
    ImagePtr const fresh = run(doubleFog(FogSettings{}, black), r, *cpu);
    EXPECT_NEAR(at(*fresh, 40, 30, 0), 1 - 0.4724, 1e-4);  // the vanishing point
    EXPECT_NEAR(at(*fresh, 0, 0, 0), 1 - 0.6873, 1e-4);    // the farthest corner
    EXPECT_EQ(at(*fresh, 0, 0, 3), 1.0);

    ImagePtr const input = test::picture(frame, 14);  // premultiplied: the fog works on straight colour
    ImagePtr const S = cpu->straighten(cpu->ready(input));
    FogSettings const cases[] = {{{0.2f, -0.3f}, 40, 10, 90, {0.3f, 0.6f, 0.9f, 0.2f}},
                                 {{1.0f, 1.0f}, 25, 80, 20, {1, 0.5f, 0, 1}},
                                 {{-0.1f, 0.1f}, 60, 45, 45, {0.5f, 0.5f, 0.5f, 1}}};
    for (FogSettings const& f : cases) {
        // The glow hands its picture on premultiplied: compared straight.
        ImagePtr const got = cpu->straighten(cpu->ready(run(doubleFog(f, input), r, *cpu)));
        double worst = 0;
        float const color[3] = {f.color.r, f.color.g, f.color.b};
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(at(*got, x, y, c) - fogAt(f, frame, at(*S, x, y, c), color[c], x, y)));
                worst = std::max(worst, std::fabs(at(*got, x, y, 3) - at(*S, x, y, 3)));
            }
        EXPECT_LE(worst, 1e-5) << f.density;
    }
    // Depths given the wrong way round are swapped.
    FogSettings swapped = cases[0];
    std::swap(swapped.lo, swapped.hi);
    EXPECT_LE(test::maxDifference(*run(doubleFog(swapped, input), r, *cpu), *run(doubleFog(cases[0], input), r, *cpu), Box(0, 0, 80, 60)), 0.0);

    // The matte is the selection of the straight source; the glow runs over the fog through it.
    Harness selection("selection");
    selection.param("range", Value(50.0)).input("input", S);
    ImagePtr const matte = run(selection, r, *cpu);
    EXPECT_LE(test::maxDifference(*run(doubleFog(cases[0], input), r, *cpu, "matte"), *matte, Box(0, 0, 80, 60)), 0.0);
    Harness lit = doubleFog(cases[0], input);
    lit.param("glow.brightness", Value(100.0));
    Harness glow("glow");
    glow.param("brightness", Value(100.0)).param("blur", Value(Point2D{100, 100})).input("input", run(doubleFog(cases[0], input), r, *cpu)).input("matte", matte);
    EXPECT_LE(test::maxDifference(*run(lit, r, *cpu), *run(glow, r, *cpu), Box(0, 0, 80, 60)), 1e-6);
    EXPECT_FALSE(doubleFog(FogSettings{}, nullptr).eval(r, *cpu).ok);

    // A one-pixel frame with the vanishing point on its pixel: no distance to divide by, the fog
    // at its thickest rather than not a number.
    Size const one{1, 1};
    ImagePtr const dot = test::geo::make(one, Box(0, 0, 1, 1), Image::kChannelMask_RGBA, [](int, int, int c) { return c == 3 ? 1.0f : 0.0f; },
                                         Image::ALPHA_STRAIGHT);
    ImagePtr const thick = run(doubleFog(FogSettings{.vp = {-0.5f, -0.5f}}, dot), Request::whole(one), *cpu);
    EXPECT_NEAR(at(*thick, 0, 0, 0), 1 - 0.4724, 1e-4);
}

// The fog's pixels in single precision, step by step as the rule reads (hypot and exp at every
// pixel), premultiplied as the glow hands its picture on: the effect's pass gives them to the bit,
// with its transmittance looked up where a pixel mirrors another about the vanishing point (points
// on whole and half pixels, the frame's middle among them), and computed where none does.
TEST(DoubleFog, TheFogIsItsPerPixelRuleToTheBit) {
    auto cpu = test::cpuEngine();
    FogSettings const cases[] = {{},
                                 {{0.25f, -0.25f}, 40, 10, 90, {0.3f, 0.6f, 0.9f, 0.2f}},
                                 {{0.2f, -0.3f}, 40, 10, 90, {0.3f, 0.6f, 0.9f, 0.2f}},
                                 {{-0.5f, 0.5f}, 70, 80, 20, {1, 0.5f, 0, 1}},
                                 {{0.013f, 0.1f}, 60, 45, 45, {0.5f, 0.5f, 0.5f, 1}}};
    for (Size const frame : {Size{80, 60}, Size{81, 61}}) {
        ImagePtr const input = test::picture(frame, 14);
        ImagePtr const S = cpu->straighten(cpu->ready(input));
        for (Request const& r : {Request::whole(frame), Request::tile(frame, Box(3, 20, 50, 59))}) {
            for (FogSettings const& f : cases) {
                SCOPED_TRACE(testing::Message() << frame.width << " " << f.vp.x << "," << f.vp.y << " " << r.roi.x0);
                float const W = float(frame.width), H = float(frame.height);
                float const px = (f.vp.x + 0.5f) * W, py = (f.vp.y + 0.5f) * H;
                float const R = std::hypot(px - (px < W / 2 ? W - 1 : 0.0f), py - (py < H / 2 ? H - 1 : 0.0f));
                float const lo = float(std::min(f.lo, f.hi)), hi = float(std::max(f.lo, f.hi)), rho = float(f.density) / 100.0f;
                float const color[3] = {f.color.r, f.color.g, f.color.b};
                ImagePtr const got = run(doubleFog(f, input), r, *cpu);
                ASSERT_TRUE(got);
                for (int y = got->dod.y0; y < got->dod.y1; ++y)
                    for (int x = got->dod.x0; x < got->dod.x1; ++x) {
                        float const d = 1.0f - std::hypot(float(x) - px, float(y) - py) / R;
                        float const T = std::exp(-rho * (lo + (hi - lo) * d) / 20.0f);
                        float const a = float(at(*S, x, y, 3));
                        for (int c = 0; c < 3; ++c) {
                            float const want = (float(at(*S, x, y, c)) * T + color[c] * (1.0f - T)) * a;
                            ASSERT_EQ(float(at(*got, x, y, c)), want) << x << "," << y << " channel " << c;
                        }
                        ASSERT_EQ(float(at(*got, x, y, 3)), a);
                    }
            }
        }
    }
}

// The whole effect against its children run by hand, to the bit: the fog by its per-pixel rule
// (premultiplied) over the engine's straightened source, the selection of that source, and the glow over that fog through that
// matte, at glow settings that blur, add, tint, do not glow and do not blur, a selection that
// blurs its matte, over the whole frame and a tile, the source stored premultiplied and straight.
TEST(DoubleFog, IsTheGlowOfItsFogThroughItsSelectionToTheBit) {
    auto cpu = test::cpuEngine();
    Size const frame{90, 64};
    // A premultiplied picture with a transparent band, and alphas too small to divide by beside it.
    ImagePtr const picture = test::picture(frame, 21);
    ImagePtr const input = test::geo::make(
        frame, Box(0, 0, frame.width, frame.height), Image::kChannelMask_RGBA,
        [&](int x, int y, int c) {
            float const a = x < 6 ? 0.0f : x < 9 ? 0.00005f : float(at(*picture, x, y, 3));
            return c == 3 ? a : x < 9 ? a * 0.5f : float(at(*picture, x, y, c));
        },
        Image::ALPHA_PREMULT);
    ASSERT_EQ(picture->alphaType, Image::ALPHA_PREMULT);
    ImagePtr const S = cpu->straighten(cpu->ready(input));
    FogSettings const f{{0.25f, -0.25f}, 40, 10, 90, {0.3f, 0.6f, 0.9f, 0.2f}};
    float const W = float(frame.width), H = float(frame.height);
    float const px = (f.vp.x + 0.5f) * W, py = (f.vp.y + 0.5f) * H;
    float const R = std::hypot(px - (px < W / 2 ? W - 1 : 0.0f), py - (py < H / 2 ? H - 1 : 0.0f));
    float const lo = float(std::min(f.lo, f.hi)), hi = float(std::max(f.lo, f.hi)), rho = float(f.density) / 100.0f;
    float const color[3] = {f.color.r, f.color.g, f.color.b};
    ImagePtr const fog = test::geo::make(
        frame, Box(0, 0, frame.width, frame.height), Image::kChannelMask_RGBA,
        [&](int x, int y, int c) {
            float const a = float(at(*S, x, y, 3));
            if (c == 3) return a;
            float const d = 1.0f - std::hypot(float(x) - px, float(y) - py) / R;
            float const T = std::exp(-rho * (lo + (hi - lo) * d) / 20.0f);
            return (float(at(*S, x, y, c)) * T + color[c] * (1.0f - T)) * a;
        },
        Image::ALPHA_PREMULT);
    struct GlowCase {
        double brightness;
        Point2D blur;
        Pixel color;
        std::int32_t mode;
        double range, selectionBlur;
    };
    GlowCase const cases[] = {{100, {100, 100}, {1, 1, 1, 1}, 1, 50, 0},
                              {60, {7, 3}, {0.9f, 0.4f, 0.2f, 0.7f}, 0, 70, 0},
                              {0, {100, 100}, {1, 1, 1, 1}, 1, 50, 0},
                              {250, {0, 0}, {1, 1, 1, 1}, 1, 30, 0},
                              {100, {40, 40}, {1, 1, 1, 1}, 1, 50, 25}};
    // The source as stored premultiplied, and already straight.
    for (ImagePtr const& source : {input, S}) {
        for (GlowCase const& g : cases) {
            Harness selection("selection");
            selection.param("range", Value(g.range)).param("blur", Value(g.selectionBlur)).input("input", S);
            Harness effect = doubleFog(f, source);
            effect.param("glow.brightness", Value(g.brightness)).param("glow.blur", Value(g.blur)).param("glow.color", Value(g.color));
            effect.param("glow.blendMode", Value(g.mode)).param("matte.range", Value(g.range)).param("matte.blur", Value(g.selectionBlur));
            for (Request const& r : {Request::whole(frame), Request::tile(frame, Box(11, 5, 60, 47))}) {
                SCOPED_TRACE(testing::Message() << (source == S) << " " << g.brightness << " " << g.blur.x << " " << g.selectionBlur << " "
                                                << r.roi.x0);
                Harness glow("glow");
                glow.param("brightness", Value(g.brightness)).param("blur", Value(g.blur)).param("color", Value(g.color));
                glow.param("blendMode", Value(g.mode)).input("input", fog).input("matte", run(selection, Request::whole(frame), *cpu));
                ImagePtr const got = run(effect, r, *cpu), want = run(glow, r, *cpu);
                ASSERT_TRUE(got && want);
                EXPECT_EQ(got->dod, want->dod);
                EXPECT_LE(test::maxDifference(*got, *want, r.roi), 0.0);
            }
        }
    }
}

int const conformance = [] {
    test::addConformance({"splitField",
                          {{"fresh", {}},
                           {"turned", {{"split.rotate", Value(70.0)}, {"split.blur", Value(6.0)}, {"split.center", Value(Point2D{0.2f, 0.1f})}}},
                           {"hard", {{"split.blur", Value(0.0)}, {"blur", Value(Point2D{80, 10})}}}},
                          {{"input"}},
                          1e-4});
    test::Conformance matte{"splitField", {{"splitMatte", {{"split.rotate", Value(-35.0)}, {"split.blur", Value(14.0)}}}}, {{"input"}}, 1e-5};
    matte.output = "split";
    test::addConformance(matte);
    test::addConformance({"centerSpot",
                          {{"fresh", {}},
                           {"tinted", {{"opacity", Value(60.0)}, {"spot.invert", Value(false)}, {"spot.aspect", Value(150.0)}}}},
                          {{"input"}},
                          1e-4});
    test::addConformance({"fog", {{"fresh", {}}, {"added", {{"fog.blendMode", Value(std::int32_t(0))}, {"matte.range", Value(40.0)}}}}, {{"input"}}, 1e-4});
    return test::addConformance({"doubleFog",
                                 {{"fresh", {}},
                                  {"moved", {{"fog.vanishingPoint", Value(Point2D{0.3f, -0.2f})}, {"fog.density", Value(70.0)},
                                             {"fog.color", Value(Pixel{0.2f, 0.5f, 0.8f, 1.0f})}}}},
                                 {{"input"}},
                                 1e-4});
}();

}  // namespace
}  // namespace fxx::splitAndFog_test
