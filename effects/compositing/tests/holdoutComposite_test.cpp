// "holdoutComposite": the composite against its definition written per pixel (premultiplied and
// opacified layers, the clipped foreground's matte, the held-out background and the three blends);
// the known answers of the defaults, "White Clip" 100 and opacity 0; the views "foreground",
// "matte", "holdout" and "background"; a host in straight alpha; missing pictures; the background's
// box winning in prepare; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "effects/compositing/tests/CompositingReference.h"
#include "tests/support/Cases.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::holdoutComposite_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

Size const kFrame{20, 16};

struct Settings {
    int type = 0;
    double level = 100, fgClipBlack = 0, clipBlack = 0, clipWhite = 0, opacity = 100;
    Pixel color{0, 0, 0, 1};
};

test::Harness holdout(ImagePtr const& fg, ImagePtr const& bg, Settings const& s) {
    test::Harness h("holdoutComposite");
    h.input("foreground", fg).input("background", bg);
    h.param("type", Value(std::int32_t(s.type))).param("level", Value(s.level));
    h.param("fgClipBlack", Value(s.fgClipBlack)).param("clipBlack", Value(s.clipBlack));
    h.param("clipWhite", Value(s.clipWhite)).param("color", Value(s.color)).param("opacity", Value(s.opacity));
    return h;
}

// One pixel of the definition in double: f and b premultiplied, inside their data boxes (alpha 1
// after opacify) or (0, 0, 0, 0); view 0 composite, 1 foreground, 3 holdout, 4 matte.
Pixel expected(Pixel const& f, bool inF, Pixel const& b, Settings const& s, int view) {
    double fc[3] = {f.r, f.g, f.b};
    double const k = s.fgClipBlack / 100, cb = s.clipBlack / 100, cw = 1 - s.clipWhite / 100;
    if (k != 0)
        for (double& v : fc) v = v <= k ? 0 : (v - k) / (1 - k);
    float const alpha = inF ? 1.0f : 0.0f;
    if (view == 1) return Pixel{float(fc[0]), float(fc[1]), float(fc[2]), alpha};
    double a = 0.299 * fc[0] + 0.587 * fc[1] + 0.114 * fc[2];
    a = a <= cb ? 0 : a >= cw ? 1 : (a - cb) / (cw - cb);
    if (view == 4) return Pixel{float(a), float(a), float(a), alpha};
    double const m = a * s.opacity / 100, level = view == 3 ? 0 : s.level / 100;
    double const bc[3] = {b.r, b.g, b.b}, pc[3] = {s.color.r, s.color.g, s.color.b};
    double out[3];
    for (int c = 0; c < 3; ++c) {
        double const h = bc[c] * (1 - m) + pc[c] * m, g = fc[c] * level;
        out[c] = s.type == 1 ? std::max(std::max(h, g), g + h - g * h) : s.type == 2 ? std::max(h, g) : h + g;
    }
    return Pixel{float(out[0]), float(out[1]), float(out[2]), alpha};
}

struct FormulaCase {
    char const* name;
    Settings s;
};

FormulaCase const kFormula[] = {
    {"defaults", {}},
    {"screen", {.type = 1, .level = 80, .opacity = 70, .color = {0.2f, 0.3f, 0.9f, 1}}},
    {"lighten", {.type = 2, .level = 250, .clipBlack = 10, .clipWhite = 30}},
    {"clippedForeground", {.fgClipBlack = 35, .clipBlack = 5, .clipWhite = 10, .color = {1, 0.5f, 0, 1}}},
    {"hardMatte", {.clipBlack = 60, .clipWhite = 50}},
};

int const formula = test::cases("HoldoutComposite", "IsItsDefinition", kFormula, [](FormulaCase const& c) {
    auto const cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kFrame, 3, Box(2, 1, 17, 14));
    ImagePtr const bg = test::picture(kFrame, 4, Box(0, 0, 20, 16));
    Box const roi(1, 0, 19, 15);
    struct View {
        char const* id;
        int view;
    };
    for (View const v : {View{"output", 0}, View{"holdout", 3}, View{"matte", 4}, View{"foreground", 1}}) {
        SCOPED_TRACE(v.id);
        test::Result const r = holdout(fg, bg, c.s).eval(Request::tile(kFrame, roi), *cpu, v.id);
        ASSERT_TRUE(r.ok && r.image);
        // The composite covers the request within the background, the foreground's views within the
        // foreground.
        ASSERT_EQ(r.image->dod, roi.intersect(v.view == 1 || v.view == 4 ? fg->dod : bg->dod));
        for (int y = r.image->dod.y0; y < r.image->dod.y1; ++y)
            for (int x = r.image->dod.x0; x < r.image->dod.x1; ++x) {
                Pixel want = expected(pixelAt(*fg, x, y), fg->dod.contains(x, y), pixelAt(*bg, x, y), c.s, v.view);
                if (v.view == 4) want.a = 1;  // the matte view is opaque
                ASSERT_TRUE(test::near(pixelAt(*r.image, x, y), want, 2e-6)) << x << "," << y;
            }
    }
});

TEST(HoldoutComposite, KnownAnswers) {
    auto const cpu = test::cpuEngine();
    Box const box(0, 0, 4, 4);
    ImagePtr const b = test::flat(box, Pixel{0.2f, 0.4f, 0.6f, 1});
    Request const whole = Request::whole(Size{4, 4});
    struct Case {
        char const* name;
        Pixel f;
        Settings s;
        Pixel want;
    } const cases[] = {
        // Defaults: b (1 - a) + f with a the foreground's luma; alpha 1 inside the foreground.
        {"defaults", {0.5f, 0.5f, 0.5f, 1}, {}, {0.6f, 0.7f, 0.8f, 1}},
        // White Clip 100: everything above the black clip is held out completely.
        {"whiteClip100", {0.1f, 0.05f, 0.0f, 1}, {.clipWhite = 100}, {0.1f, 0.05f, 0.0f, 1}},
        {"whiteClip100Black", {0.0f, 0.0f, 0.0f, 1}, {.clipWhite = 100}, {0.2f, 0.4f, 0.6f, 1}},
        // Opacity 0 holds nothing out: the foreground is added to the background.
        {"opacity0", {0.5f, 0.25f, 0.0f, 1}, {.opacity = 0}, {0.7f, 0.65f, 0.6f, 1}},
        // A half-transparent foreground is premultiplied, then opaque.
        {"premultipliedFirst", {1, 1, 1, 0.5f}, {.opacity = 0}, {0.7f, 0.9f, 1.1f, 1}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test::Result const r = holdout(test::flat(box, c.f, Image::ALPHA_STRAIGHT), b, c.s).eval(whole, *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_TRUE(test::near(pixelAt(*r.image, 1, 2), c.want, 1e-6));
    }
}

TEST(HoldoutComposite, AStraightHostKeepsTheLayersAsTheyCome) {
    auto const cpu = test::cpuEngine();
    Box const box(0, 0, 4, 4);
    Request straight = Request::whole(Size{4, 4});
    straight.flags = Operator::OutputContext::kFlag_StraightAlpha;
    Settings s;
    s.opacity = 0;
    test::Result const r = holdout(test::flat(box, Pixel{0.5f, 0.5f, 0.5f, 0.5f}, Image::ALPHA_STRAIGHT),
                                   test::flat(box, Pixel{0.25f, 0.25f, 0.25f, 0.5f}, Image::ALPHA_STRAIGHT), s)
                               .eval(straight, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 0, 0), Pixel{0.75f, 0.75f, 0.75f, 1}));
}

TEST(HoldoutComposite, MissingPicturesAndTheBackgroundView) {
    auto const cpu = test::cpuEngine();
    ImagePtr const fg = test::flat(Box(0, 0, 6, 6), Pixel{0.6f, 0.2f, 0.4f, 1});
    ImagePtr const bg = test::flat(Box(2, 2, 10, 10), Pixel{0.2f, 0.4f, 0.6f, 1});
    Request const whole = Request::whole(Size{10, 10});
    Settings s;
    s.fgClipBlack = 50;
    // No background: the clipped foreground; "holdout" gives nothing; "matte" the matte.
    test::Result r = holdout(fg, nullptr, s).eval(whole, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, fg->dod);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 1, 1), Pixel{0.2f, 0, 0, 1}, 1e-6));
    r = holdout(fg, nullptr, s).eval(whole, *cpu, "holdout");
    EXPECT_TRUE(r.ok && !r.image);
    r = holdout(fg, nullptr, s).eval(whole, *cpu, "matte");
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 1, 1), Pixel{0.0598f, 0.0598f, 0.0598f, 1}, 1e-6));
    // No foreground: the background.
    r = holdout(nullptr, bg, s).eval(whole, *cpu);
    EXPECT_TRUE(r.ok && r.image && r.image->dod == bg->dod);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 5, 5), Pixel{0.2f, 0.4f, 0.6f, 1}));
    r = holdout(nullptr, nullptr, s).eval(whole, *cpu);
    EXPECT_TRUE(r.ok && !r.image);
    // "background" hands the background on; "foreground" ignores it.
    r = holdout(fg, bg, s).eval(whole, *cpu, "background");
    EXPECT_TRUE(r.ok && r.image && r.image->dod == bg->dod);
    r = holdout(fg, bg, s).eval(whole, *cpu, "foreground");
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, fg->dod);
    // A type stored as text reads as "Add".
    test::Harness h = holdout(fg, bg, Settings{});
    h.param("type", Value(String("Screen")));
    r = h.eval(whole, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    Pixel const want = expected(pixelAt(*fg, 3, 3), true, pixelAt(*bg, 3, 3), Settings{}, 0);
    EXPECT_TRUE(test::near(pixelAt(*r.image, 3, 3), want, 1e-6));
}

TEST(HoldoutComposite, TheBackgroundsBoxWinsInPrepare) {
    test::Harness const h("holdoutComposite");
    test::BoxedInputs in;
    Size const frame{16, 12};
    in.boxes = {{"foreground", Box(0, 0, 6, 4)}, {"background", Box(3, 2, 16, 12)}};
    EXPECT_EQ(test::preparedBox(h.op(), "output", in, frame), Box(3, 2, 16, 12));
    in.boxes.erase("background");
    EXPECT_EQ(test::preparedBox(h.op(), "output", in, frame), Box(0, 0, 6, 4));
}

int const conformance = test::addConformance(
    {"holdoutComposite",
     {{"defaults", {}},
      {"lighten", {{"type", Value(std::int32_t(2))}, {"level", Value(160.0)}, {"clipWhite", Value(40.0)}}},
      {"tinted", {{"color", Value(Pixel{0.9f, 0.1f, 0.3f, 1})}, {"opacity", Value(60.0)}, {"fgClipBlack", Value(20.0)}}}},
     {{"foreground"}, {"background"}}});

}  // namespace
}  // namespace fxx::holdoutComposite_test
