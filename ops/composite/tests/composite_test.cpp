// "composite": every mode against the W3C compositing formulas (source-over for premultiplied
// pictures, simple alpha compositing for straight ones), with and without a matte, on pictures
// whose data boxes differ; the hand-ons and the missing pictures; layouts read as kernels read
// them; an engine without the kernel; the conformance tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/Exception.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::composite_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

Size const kFrame{48, 36};
Box const kAll(0, 0, 48, 36);

// W3C source-over of premultiplied pixels: co = cs + cb (1 - as), ao = as + ab (1 - as).
Pixel sourceOver(Pixel const& s, Pixel const& b) {
    float const k = 1.0f - s.a;
    return Pixel{s.r + b.r * k, s.g + b.g * k, s.b + b.b * k, s.a + b.a * k};
}

// W3C simple alpha compositing of straight colours: ao = as + ab (1 - as),
// Co = (Cs as + Cb ab (1 - as)) / ao; nothing where ao is 0.
Pixel simpleAlpha(Pixel const& s, float as, Pixel const& b) {
    float const ao = as + b.a * (1.0f - as);
    if (ao < 1e-5f) return Pixel{};
    auto c = [&](float cs, float cb) { return (cs * as + cb * b.a * (1.0f - as)) / ao; };
    return Pixel{c(s.r, b.r), c(s.g, b.g), c(s.b, b.b), ao};
}

Pixel scaled(Pixel const& p, float k) { return Pixel{p.r * k, p.g * k, p.b * k, p.a * k}; }

enum class Mode { Plain, Premultiplied, Straight };

// The output pixel by the definitions: the foreground weighted by amount (and matte), laid over.
Pixel expected(Mode mode, Pixel const& f, Pixel const& b, float a, float const* matte) {
    switch (mode) {
    case Mode::Premultiplied: return sourceOver(scaled(f, matte ? *matte * a : a), b);
    case Mode::Straight: return simpleAlpha(f, f.a * a * (matte ? *matte : 1.0f), b);
    case Mode::Plain:
        if (matte) {  // a plain mix of the two in whatever convention they share
            float const s = *matte * a;
            Pixel const o = scaled(f, s), k = scaled(b, 1.0f - s);
            return Pixel{o.r + k.r, o.g + k.g, o.b + k.b, o.a + k.a};
        }
        // a straight foreground premultiplied, then over
        return sourceOver(scaled(Pixel{f.r * f.a, f.g * f.a, f.b * f.a, f.a}, a), b);
    }
    return Pixel{};
}

test::Harness composite(Mode mode, double amount) {
    test::Harness h("composite");
    h.param("amount", Value(amount));
    if (mode == Mode::Premultiplied) h.param("premultiplied", Value(true));
    if (mode == Mode::Straight) h.param("straight", Value(true));
    return h;
}

TEST(Composite, ModesEqualTheW3cFormulas) {
    struct Case {
        char const* name;
        double amount;
        Box fg, bg, matte, roi;  // an empty matte box: no matte
    };
    Box const none;
    Case const cases[] = {
        {"whole frame", 100, kAll, kAll, none, kAll},
        {"small foreground, partial amount", 37, Box(5, 4, 30, 20), kAll, none, Box(2, 2, 40, 30)},
        {"foreground beyond the background", 100, kAll, Box(10, 8, 30, 28), none, kAll},
        {"extrapolating amount", 150, kAll, kAll, none, Box(0, 0, 20, 10)},
        {"matte", 100, kAll, kAll, kAll, kAll},
        {"matte limits the region", 60, Box(3, 0, 40, 36), Box(0, 5, 44, 30), Box(6, 3, 20, 33), kAll},
    };
    auto cpu = test::cpuEngine();
    for (Mode mode : {Mode::Plain, Mode::Premultiplied, Mode::Straight})
        for (Case const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(int(mode)));
            ImagePtr const fg = test::picture(kFrame, 1, c.fg), bg = test::picture(kFrame, 2, c.bg);
            ImagePtr const matte = c.matte.isEmpty() ? ImagePtr() : test::picture(kFrame, 3, c.matte, Image::kChannelMask_A);
            test::Harness h = composite(mode, c.amount);
            h.input("foreground", fg).input("background", bg).input("matte", matte);
            test::Result const r = h.eval(Request::tile(kFrame, c.roi), *cpu);
            ASSERT_TRUE(r.ok && r.image);
            Box want = c.fg.unite(c.bg).intersect(c.roi);
            if (matte) want = want.intersect(c.matte);
            ASSERT_EQ(r.image->dod, want);
            EXPECT_EQ(r.image->alphaType, bg->alphaType);
            float const a = float(c.amount) / 100.0f;
            for (int y = want.y0; y < want.y1; ++y)
                for (int x = want.x0; x < want.x1; ++x) {
                    float const m = matte ? pixelAt(*matte, x, y).a : 0.0f;
                    Pixel const e = expected(mode, pixelAt(*fg, x, y), pixelAt(*bg, x, y), a, matte ? &m : nullptr);
                    ASSERT_TRUE(test::near(pixelAt(*r.image, x, y), e, 2e-6)) << x << "," << y;
                }
        }
}

// Four floats with the same bits; with `anyNaN`, a NaN against any NaN. (An infinite matte makes
// sums of two NaNs, which take the payload of whichever operand the compiler put first: a NaN's
// payload is no value the rules define.)
bool sameBits(std::uint8_t const* a, std::uint8_t const* b, bool anyNaN) {
    for (int c = 0; c < 4; ++c) {
        float x, y;
        std::memcpy(&x, a + 4 * c, 4);
        std::memcpy(&y, b + 4 * c, 4);
        if (std::memcmp(&x, &y, 4) != 0 && !(anyNaN && std::isnan(x) && std::isnan(y))) return false;
    }
    return true;
}

// A row's pixels go eight at a time and a single pixel through the one-pixel rule: both give the
// same bits, for values at the rules' edges (no cover, the straight threshold, negative and
// extrapolated alphas, infinities, NaN), with and without a matte. Each pixel of a whole-row
// render against its own 1 x 1 tile.
TEST(Composite, EightPixelRowsAndSinglePixelsGiveTheSameBits) {
    float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    float const values[] = {0.0f, -0.0f, 1e-6f, 1e-5f, 0.5f, 1.0f, 1.5f, -0.5f, inf, nan};
    int const n = int(sizeof values / sizeof values[0]);
    Box const box(0, 0, 40, 2);
    auto make = [&](int seed, Image::AlphaType alpha) {
        ImagePtr image(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, box, alpha)));
        for (int y = 0; y < box.y1; ++y)
            for (int x = 0; x < box.x1; ++x) {
                int const i = x + 40 * y + seed;
                float const px[4] = {values[i % n], 0.25f, values[(i / 3) % n], values[(i * 7 + seed) % n]};
                for (int c = 0; c < 4; ++c) test::setComponent(*image, x, y, c, px[c]);
            }
        return image;
    };
    // The matte's values at the same edges, one channel.
    ImagePtr const matte(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_A, box, Image::ALPHA_STRAIGHT)));
    for (int y = 0; y < box.y1; ++y)
        for (int x = 0; x < box.x1; ++x) *reinterpret_cast<float*>(matte->pixel(x, y)) = values[(x * 3 + y + 1) % n];
    auto cpu = test::cpuEngine();
    for (Mode mode : {Mode::Plain, Mode::Premultiplied, Mode::Straight})
        for (double amount : {100.0, 37.0})
            for (bool matted : {false, true}) {
            Image::AlphaType const alpha = mode == Mode::Straight ? Image::ALPHA_STRAIGHT : Image::ALPHA_PREMULT;
            ImagePtr const fg = make(0, alpha), bg = make(5, alpha);
            test::Harness h = composite(mode, amount);
            h.input("foreground", fg).input("background", bg);
            if (matted) h.input("matte", matte);
            test::Result const whole = h.eval(Request::tile(Size{40, 2}, box), *cpu);
            ASSERT_TRUE(whole.ok && whole.image);
            for (int y = 0; y < box.y1; ++y)
                for (int x = 0; x < box.x1; ++x) {
                    test::Result const one = h.eval(Request::tile(Size{40, 2}, Box(x, y, x + 1, y + 1)), *cpu);
                    ASSERT_TRUE(one.ok && one.image);
                    ASSERT_TRUE(sameBits(one.image->pixel(x, y), whole.image->pixel(x, y), matted))
                        << "mode " << int(mode) << " amount " << amount << (matted ? " matted" : "") << " at " << x << "," << y;
                }
            }
}

TEST(Composite, DocumentedPixels) {
    auto cpu = test::cpuEngine();
    Box const box(0, 0, 4, 3);
    auto one = [&](Mode mode, Pixel f, Pixel b, Image::AlphaType bgAlpha = Image::ALPHA_PREMULT) {
        test::Harness h = composite(mode, 100);
        h.input("foreground", test::flat(box, f)).input("background", test::flat(box, b, bgAlpha));
        test::Result const r = h.eval(Request::whole(Size{4, 3}), *cpu);
        EXPECT_TRUE(r.ok && r.image);
        return r.image ? pixelAt(*r.image, 2, 1) : Pixel{-1, -1, -1, -1};
    };
    // A straight half-red foreground over nothing, plain mode: premultiplied half red.
    EXPECT_TRUE(test::near(one(Mode::Plain, Pixel{1, 0, 0, 0.5f}, Pixel{}), Pixel{0.5f, 0, 0, 0.5f}));
    // Premultiplied: an opaque foreground covers; a transparent one leaves the background.
    EXPECT_TRUE(
        test::near(one(Mode::Premultiplied, Pixel{0.2f, 0.4f, 0.6f, 1}, Pixel{1, 1, 0, 1}), Pixel{0.2f, 0.4f, 0.6f, 1}));
    EXPECT_TRUE(test::near(one(Mode::Premultiplied, Pixel{}, Pixel{0.3f, 0.1f, 0, 0.5f}), Pixel{0.3f, 0.1f, 0, 0.5f}));
    // Straight: nothing over nothing is transparent black; nearly nothing under nothing too.
    EXPECT_TRUE(test::near(one(Mode::Straight, Pixel{}, Pixel{}), Pixel{}));
    EXPECT_TRUE(test::near(one(Mode::Straight, Pixel{}, Pixel{0.7f, 0.7f, 0.7f, 5e-6f}), Pixel{}));
    // Both flags: premultiplied wins.
    test::Harness h = composite(Mode::Premultiplied, 100);
    h.param("straight", Value(true));
    h.input("foreground", test::flat(box, Pixel{0.2f, 0, 0, 0.5f})).input("background", test::flat(box, Pixel{0, 0, 1, 1}));
    EXPECT_TRUE(test::near(pixelAt(*h.eval(Request::whole(Size{4, 3}), *cpu).image, 0, 0), Pixel{0.2f, 0, 0.5f, 1}));
}

// The straight mode's rule for a background pixel of (almost) no alpha holds wherever the pixel
// lies, so a tile of the frame equals the frame.
TEST(Composite, StraightResultsDoNotDependOnTheRegion) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::flat(Box(0, 0, 8, 4), Pixel{1, 0, 0, 1}, Image::ALPHA_STRAIGHT);
    ImagePtr const bg = test::flat(Box(0, 0, 8, 12), Pixel{0.5f, 0.5f, 0.5f, 5e-6f}, Image::ALPHA_STRAIGHT);
    test::Harness h = composite(Mode::Straight, 100);
    h.input("foreground", fg).input("background", bg);
    for (Box const& roi : {Box(0, 0, 8, 12), Box(0, 6, 8, 12), Box(2, 7, 5, 9)}) {
        test::Result const r = h.eval(Request::tile(Size{8, 12}, roi), *cpu);
        EXPECT_TRUE(test::near(pixelAt(*r.image, roi.x0, roi.y1 - 1), Pixel{})) << roi.y0;
    }
}

TEST(Composite, ZeroAmountHandsOnTheBackgroundItself) {
    ImagePtr const bg = test::picture(kFrame, 2, Box(3, 3, 60, 40));  // beyond the frame and the region
    test::Harness h("composite");
    h.param("amount", Value(0.0)).input("background", bg);  // no foreground nor matte needed
    auto cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::tile(kFrame, Box(0, 0, 10, 10)), *cpu);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.image.get(), bg.get());
}

TEST(Composite, MissingPicturesGiveNoOutput) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kFrame, 1), bg = test::picture(kFrame, 2);
    for (bool withForeground : {false, true}) {
        test::Harness h("composite");
        h.input(withForeground ? "foreground" : "background", withForeground ? fg : bg);
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(r.image);
    }
    // Regions that miss both pictures: an output without pixels.
    test::Harness h("composite");
    h.input("foreground", test::picture(kFrame, 1, Box(0, 0, 10, 10)))
        .input("background", test::picture(kFrame, 2, Box(0, 0, 10, 10)));
    test::Result const r = h.eval(Request::tile(kFrame, Box(20, 20, 30, 30)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_TRUE(r.image->dod.isEmpty());
}

// Layouts the ports do not promise read as a kernel reads them: a one-channel background as four
// equal channels (the output keeps its one channel), a four-channel matte by its alpha.
TEST(Composite, OtherLayoutsReadAsKernelsReadThem) {
    auto cpu = test::cpuEngine();
    Box const box(0, 0, 6, 5);
    ImagePtr const fg = test::flat(box, Pixel{0.4f, 0.2f, 0.1f, 0.5f});
    ImagePtr const grey = test::flat(box, Pixel{0.6f, 0, 0, 0}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
    ImagePtr const matte = test::flat(box, Pixel{0.9f, 0.9f, 0.9f, 0.25f});
    test::Harness h = composite(Mode::Premultiplied, 100);
    h.input("foreground", fg).input("background", grey).input("matte", matte);
    test::Result const r = h.eval(Request::whole(Size{6, 5}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    // s = 0.25: red 0.4 x 0.25 + 0.6 (1 - 0.25 x 0.5)
    EXPECT_NEAR(pixelAt(*r.image, 3, 2).r, 0.4f * 0.25f + 0.6f * (1.0f - 0.125f), 1e-6);
}

TEST(Composite, AnEngineWithoutTheKernelRaisesAnOpenClError) {
    test::KernelLessEngine engine;
    test::Harness h = composite(Mode::Straight, 50);
    h.input("foreground", test::picture(kFrame, 1)).input("background", test::picture(kFrame, 2));
    try {
        h.eval(Request::whole(kFrame), engine);
        ADD_FAILURE() << "rendered";
    } catch (ocl::Exception const& e) {
        EXPECT_NE(std::string(e.what()).find("composite: no kernel composite.straight_composite"), std::string::npos)
            << e.what();
    }
}

std::vector<test::ConformanceCase> const kModes{{"plain", {}},
                                                 {"plain37", {{"amount", Value(37.0)}}},
                                                 {"premultiplied", {{"premultiplied", Value(true)}}},
                                                 {"straight", {{"straight", Value(true)}, {"amount", Value(80.0)}}}};

int const conformance = test::addConformance(
    {"composite", kModes, {{"foreground"}, {"background"}, {"matte", Image::kChannelMask_A}}, 1e-6});
std::vector<test::ConformanceCase> withoutMatte() {
    std::vector<test::ConformanceCase> cases = kModes;
    for (test::ConformanceCase& c : cases) c.name += "_nomatte";
    return cases;
}
int const conformanceWithoutMatte =
    test::addConformance({"composite", withoutMatte(), {{"foreground"}, {"background"}}, 1e-6});

}  // namespace
}  // namespace fxx::composite_test
