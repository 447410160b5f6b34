// "grain" against a naive double-precision reference (the hash with its known answer, the lattice
// at the frame's centre, a Keys (a = -0.5) enlargement loop, the response curve and both blends),
// its animation rule, tiles at render scale 0.5 against the whole frame, its eight-pixel rows
// against its pixel-by-pixel rule, a premultiplied picture handed on as a straightened view
// against the straightened picture, the rule that greys the green and blue amounts while "mono" is
// on, and its conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "effects/filmlook/grain.h"
#include "framework/Composite.h"
#include "framework/OpAdapter.h"
#include "tests/support/Cases.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TypedValues.h"

namespace fxx::grain_test {
namespace {

using test::ImagePtr;
using test::Request;
using Grain = test::TypedValues<ops::Grain>;
using GrainParams = Grain::Params;

// The lattice hash, written from its definition: 32-bit wrap-around, arithmetic right shifts.
std::uint32_t wang(std::int64_t x, std::int64_t y, std::int64_t seed) {
    auto wrap = [](std::int64_t v) { return std::int32_t(std::uint32_t(std::uint64_t(v) & 0xFFFFFFFFu)); };
    std::int32_t v = wrap((x - 10000) * (y + 100000) + seed);
    v = wrap(std::int64_t(v ^ 61) ^ std::int64_t(v >> 16));
    v = wrap(std::int64_t(v) * 9);
    v = v ^ (v >> 4);
    v = wrap(std::int64_t(v) * 0x27D4EB2D);
    v = v ^ (v >> 15);
    return std::uint32_t(v);
}

TEST(Grain, HashKnownAnswer) { EXPECT_EQ(wang(0, 0, 0), 0x4A4A13BFu); }

double smooth(double a, double b, double x) {
    double const t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}
double response(double pos, double rng, double mn, double l) {
    l = std::clamp(l, 0.0, 1.0);
    double const r = l < pos ? smooth(pos - 0.6666 * rng, pos, l) : 1 - smooth(pos, pos + 0.6666 * rng, l);
    return std::min(1.0, r + mn);
}

TEST(Grain, ResponseAtItsDefaults) {
    EXPECT_NEAR(response(0.5, 0.8, 0.2, 0.0), 0.2112, 5e-5);
    EXPECT_NEAR(response(0.5, 0.8, 0.2, 0.25), 0.7467, 5e-5);
    EXPECT_NEAR(response(0.5, 0.8, 0.2, 0.5), 1.0, 1e-12);
    EXPECT_NEAR(response(0.5, 0.8, 0.2, 1.0), 0.2112, 5e-5);
}

struct Settings {
    bool mono = false;
    double size = 1, amount = 100, red = 25, green = 25, blue = 25, pos = 50, rng = 80, mn = 20;
    int seed = 0;
    bool animate = true;

    // The settings as the operator's fields.
    GrainParams params() const {
        return {.mono = mono, .size = float(size), .amount = float(amount), .red = float(red), .green = float(green),
                .blue = float(blue), .pos = float(pos), .range = float(rng), .min = float(mn), .animate = animate, .seed = seed};
    }
};

double keys(double t) {
    t = std::fabs(t);
    if (t <= 1) return 1.5 * t * t * t - 2.5 * t * t + 1;
    if (t < 2) return -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2;
    return 0;
}

// The expected output at pixel (x, y) of a frame at full scale, square pixels, frame time t.
Pixel expected(Settings const& s, Size frame, double t, Pixel src, int x, int y) {
    double a = s.amount / 100;
    double A[3] = {s.red / 100 * a, s.green / 100 * a, s.blue / 100 * a};
    if (s.mono) A[1] = A[2] = A[0];
    double size = s.size;
    if (size < 1) {
        for (double& v : A) v *= size;
        size = 1;
    }
    int const dw = int(std::ceil(frame.width / size)), dh = int(std::ceil(frame.height / size));
    int const seed = s.seed + (s.animate ? int(t * 2) : 0);
    auto cell = [&](int cx, int cy, int c) {
        std::uint32_t const n = wang(cx - dw / 2, cy - dh / 2, seed);
        return double((n >> (8 * (s.mono ? 0 : c))) & 0xFF) / 255;
    };
    double g[3];
    for (int c = 0; c < 3; ++c) {
        if (dw == frame.width && dh == frame.height) {
            g[c] = cell(x, y, c);
            continue;
        }
        double const qx = x / size - 0.5, qy = y / size - 0.5;
        int const ix = int(std::floor(qx)), iy = int(std::floor(qy));
        double sum = 0;
        for (int j = iy - 1; j <= iy + 2; ++j)
            for (int i = ix - 1; i <= ix + 2; ++i) sum += keys(qx - i) * keys(qy - j) * cell(i, j, c);
        g[c] = sum;
    }
    double const f = response(s.pos / 100, s.rng / 100, s.mn / 100, 0.299 * src.r + 0.587 * src.g + 0.114 * src.b);
    double out[3] = {src.r, src.g, src.b};
    if (s.mono) {
        double const d = (g[0] - 0.5) * A[0] * f;
        for (double& v : out) v = d > 0 ? d + v * (1 - d) : v * (1 + d);
    } else {
        for (int c = 0; c < 3; ++c) out[c] = std::max(0.0, out[c] + (g[c] - 0.5) * A[c] * f);
    }
    return Pixel{float(out[0]), float(out[1]), float(out[2]), src.a};
}

struct PixelCase {
    char const* name;
    Settings s;
    double time;
};

PixelCase const kPixelCases[] = {
    {"defaults", {}, 0},
    {"mono", {.mono = true, .amount = 300, .red = 80}, 3},
    {"colourStrong", {.amount = 400, .red = 100, .green = 60, .blue = 10, .seed = 17}, 1},
    {"halfSize", {.size = 0.5, .amount = 200}, 0},
    {"enlarged", {.size = 2.5, .amount = 300, .red = 90}, 2},
    {"enlargedMono", {.mono = true, .size = 3.7, .amount = 250, .pos = 30, .rng = 20, .mn = 0}, 0},
    {"still", {.amount = 200, .seed = 5, .animate = false}, 7},
};

int const pixelCases = test::cases("GrainPixels", "EqualTheNaiveReference", kPixelCases, [](PixelCase const& c) {
    Size const frame{48, 36};
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(frame, 13);
    test::Harness h("grain");
    h.input("input", input);
    Grain::set(h, c.s.params());
    Request r = Request::tile(frame, Box(3, 2, 45, 36));
    r.time = c.time;
    test::Result const out = h.eval(r, *cpu);
    ASSERT_TRUE(out.ok && out.image);
    EXPECT_EQ(out.image->dod, r.roi);
    for (int y = r.roi.y0; y < r.roi.y1; ++y)
        for (int x = r.roi.x0; x < r.roi.x1; ++x) {
            Pixel const src = *reinterpret_cast<Pixel const*>(input->pixel(x, y));
            Pixel const want = expected(c.s, frame, c.time, src, x, y);
            Pixel const got = *reinterpret_cast<Pixel const*>(out.image->pixel(x, y));
            for (int ch = 0; ch < 4; ++ch) ASSERT_NEAR((&got.r)[ch], (&want.r)[ch], 2e-5) << x << "," << y << " " << ch;
        }
});

// Size 1 at full scale: the centre pixel takes its grain from hash(0, 0, seed); seed s at frame t
// is seed s + 2 at frame t - 1.
TEST(Grain, CentreAndAnimation) {
    Size const frame{40, 30};
    auto const cpu = test::cpuEngine();
    ImagePtr const grey = test::picture(frame, 1);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) *reinterpret_cast<Pixel*>(grey->pixel(x, y)) = Pixel{0.5f, 0.5f, 0.5f, 1};
    auto render = [&](int seed, double time) {
        test::Harness h("grain");
        h.input("input", grey);
        Grain::set(h, {.amount = 400, .red = 100, .seed = seed});
        Request r = Request::whole(frame);
        r.time = time;
        return h.eval(r, *cpu).image;
    };
    ImagePtr const a = render(4, 0);
    Pixel const centre = *reinterpret_cast<Pixel const*>(a->pixel(20, 15));
    double const g = double(wang(0, 0, 4) & 0xFF) / 255;
    EXPECT_NEAR(centre.r, std::max(0.0, 0.5 + (g - 0.5) * 4.0 * 1.0), 1e-5);  // full response at luminance 0.5
    EXPECT_EQ(test::maxDifference(*render(7, 5), *render(9, 4), Box(0, 0, 40, 30)), 0.0);
    // A seed given as another kind of value reads as 0.
    test::Harness floatSeed("grain");
    floatSeed.input("input", grey);
    Grain::set(floatSeed, {.amount = 400, .red = 100});
    floatSeed.param(Grain::id(&GrainParams::seed).c_str(), Value(4.0f));
    EXPECT_EQ(test::maxDifference(*floatSeed.eval(Request::whole(frame), *cpu).image, *render(0, 0), Box(0, 0, 40, 30)), 0.0);
    EXPECT_GT(test::maxDifference(*render(7, 5), *render(7, 4), Box(0, 0, 40, 30)), 0.0);
}

// At render scale 0.5 the lattice is resampled (half-pixel cells' worth of grain per pixel) and a
// softness blurs it: tiles, each given what computeROI asks, equal the whole frame.
TEST(Grain, TilesAtHalfScaleWithSoftness) {
    Size const frame{60, 44};
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(frame, 5);
    for (double softness : {0.0, 3.0})
        for (double size : {1.0, 2.5}) {
            test::Harness h("grain");
            h.input("input", input);
            Grain::set(h, {.size = float(size), .amount = 300, .softness = float(softness)});
            Request whole = Request::whole(frame);
            whole.renderScale = Point2D{0.5f, 0.5f};
            ImagePtr const all = h.eval(whole, *cpu).image;
            ASSERT_TRUE(all);
            for (Box tile : {Box(0, 0, 23, 17), Box(23, 17, 60, 44), Box(11, 30, 47, 44)}) {
                Request r = Request::tile(frame, tile);
                r.renderScale = whole.renderScale;
                ImagePtr const part = h.eval(r, *cpu).image;
                ASSERT_TRUE(part);
                EXPECT_LT(test::maxDifference(*part, *all, tile), 1e-6) << softness << " " << size;
            }
        }
}

// One cell a pixel, nothing softened: the grain runs eight pixels at a time, the rest of a row one
// by one. Columns five pixels wide run every pixel one by one: the whole frame, rows of
// 37 pixels with colours below 0 and above 1, transparent and negative alphas, gives the same bits
// for every response (steps where a side has no width).
struct LaneCase {
    char const* name;
    double amount, red, green, blue, pos, rng, mn;
    int seed;
    bool mono = false;
};
LaneCase const kLaneCases[] = {
    {"defaults", 100, 25, 25, 25, 50, 80, 20, 0},
    {"strong", 400, 100, 60, 10, 35, 55, 0, 17},
    {"step", 300, 80, 80, 80, 40, 0, 5, 3},
    {"dark", 250, 50, 90, 30, 0, 100, 10, 9},
    {"bright", 250, 70, 20, 90, 100, 60, 0, 4},
    {"mono", 300, 80, 25, 25, 50, 80, 20, 6, true},
    {"monoStep", 400, 100, 25, 25, 30, 0, 0, 2, true},
};
int const laneCases = test::cases("GrainLanes", "EqualPixelByPixel", kLaneCases, [](LaneCase const& c) {
    Size const frame{37, 6};
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(frame, 29);
    float const edges[][4] = {{-0.3f, 1.7f, 0.5f, 1.0f}, {0.2f, 0.4f, 0.9f, 0.0f}, {0.6f, 0.1f, 0.3f, -0.5f}, {4.0f, -2.0f, 0.0f, 0.25f}};
    for (int i = 0; i < 4; ++i)
        for (int ch = 0; ch < 4; ++ch) test::setComponent(*input, 3 + 9 * i, i, ch, edges[i][ch]);
    test::Harness h("grain");
    h.input("input", input);
    Grain::set(h, {.mono = c.mono, .amount = float(c.amount), .red = float(c.red), .green = float(c.green),
                   .blue = float(c.blue), .pos = float(c.pos), .range = float(c.rng), .min = float(c.mn), .seed = c.seed});
    ImagePtr const all = h.eval(Request::whole(frame), *cpu).image;
    ASSERT_TRUE(all);
    for (int x0 = 0; x0 < frame.width; x0 += 5) {
        Box const column(x0, 0, std::min(x0 + 5, frame.width), frame.height);
        ImagePtr const part = h.eval(Request::tile(frame, column), *cpu).image;
        ASSERT_TRUE(part);
        EXPECT_TRUE(test::samePixels(*part, *all, column)) << "column at " << x0;
    }
});

// A parent that hands "grain" its source straightened, as kit::StraightSource gives it to the
// child (the Atmospheric Glow's grain stage): on the CPU a view of the premultiplied pixels that
// the grain straightens as it reads them.
struct ViewParams {
    bool view = true;  // false: the straightened picture itself
};
class ViewParent : public kit::Composite<ViewParent, ViewParams> {
public:
    static constexpr char kName[] = "grainTestViewParent";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<ViewParams> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("view", ParamDef::boolean(true), &ViewParams::view),
    };
    static inline ValueMap grain;        // the grain's values for the next render
    static inline bool handedView = false;  // whether the last render handed the grain a view
    bool init(Operator::InitContext& ctx) override {
        child_.init(ID("grain"), ctx.host());
        return Composite::init(ctx);
    }
    void render(kit::Scene<ViewParams> const& s) const {
        kit::Pass pass(child_, &s.in, grain);
        kit::StraightSource source(s.engine, s.src);
        ImagePtr const given = s.p.view ? source.forChild(pass.op().get()) : source.picture();
        handedView = dynamic_cast<kit::StraightView const*>(given.get()) != nullptr;
        pass.input(given).run(s.ctx);
    }

private:
    OpAdapter child_;
};
kit::Registration<ViewParent> const viewParent("Grain Test View Parent", caps::kBlock);

// Premultiplied pixels whose straightening takes every branch: alpha 0, below 0.0001, above 1,
// negative, colour beyond alpha.
ImagePtr premultipliedPicture(Size frame) {
    ImagePtr const image = test::picture(frame, 31);
    image->alphaType = Image::ALPHA_PREMULT;
    float const edges[][4] = {{0.2f, 0.1f, 0.3f, 0.0f},  {0.2f, 0.1f, 0.3f, 0.00005f}, {0.3f, 0.3f, 0.3f, 1.7f},
                              {0.1f, 0.2f, 0.3f, -0.5f}, {0.9f, 1.5f, 0.2f, 0.5f},     {0.05f, 0.02f, 0.01f, 0.0001f}};
    int i = 0;
    for (auto const& e : edges) {
        for (int ch = 0; ch < 4; ++ch) test::setComponent(*image, (5 * i) % frame.width, i % frame.height, ch, e[ch]);
        ++i;
    }
    return image;
}

// The view gives, to the bit, what the straightened picture gives (the hashed rows, their
// one-by-one tails, and the lattice, resampled and softened, through the converted picture), and
// both follow the naive reference on the pixels straightened by their definition (colour over an
// alpha of at least 0.0001, else all 0).
struct ViewCase {
    char const* name;
    Settings s;
    double softness = 0;
};
ViewCase const kViewCases[] = {
    {"hashed", {.amount = 300, .red = 80, .green = 50, .blue = 30, .seed = 3}},
    {"hashedMono", {.mono = true, .size = 0.64, .amount = 250, .red = 90}},
    {"enlarged", {.size = 2.5, .amount = 300, .red = 90}},
    {"soft", {.size = 1.5, .amount = 200}, 3.0},
};
int const viewCases = test::cases("GrainStraightView", "EqualsTheStraightenedPicture", kViewCases, [](ViewCase const& c) {
    Size const frame{37, 9};
    auto const cpu = test::cpuEngine();
    ImagePtr const input = premultipliedPicture(frame);
    GrainParams q = c.s.params();
    q.softness = float(c.softness);
    ViewParent::grain = Grain::of(q);
    auto render = [&](bool view) {
        test::Harness h(ViewParent::kName);
        h.input("input", input).param("view", Value(view));
        test::Result const r = h.eval(Request::whole(frame), *cpu);
        EXPECT_EQ(ViewParent::handedView, view);
        return r.image;
    };
    ImagePtr const viewed = render(true), straight = render(false);
    ASSERT_TRUE(viewed && straight);
    ASSERT_EQ(viewed->dod, straight->dod);
    EXPECT_EQ(viewed->alphaType, straight->alphaType);
    for (int y = 0; y < frame.height; ++y)
        ASSERT_EQ(std::memcmp(viewed->pixel(0, y), straight->pixel(0, y), std::size_t(frame.width) * sizeof(Pixel)), 0) << "row " << y;
    if (c.softness != 0) return;  // the reference has no softness blur
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Pixel src = *reinterpret_cast<Pixel const*>(input->pixel(x, y));
            src = src.a >= 0.0001f ? Pixel{src.r / src.a, src.g / src.a, src.b / src.a, src.a} : Pixel{0, 0, 0, 0};
            Pixel const want = expected(c.s, frame, 0, src, x, y);
            Pixel const got = *reinterpret_cast<Pixel const*>(viewed->pixel(x, y));
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_NEAR((&got.r)[ch], (&want.r)[ch], 2e-5 * std::max(1.0f, std::fabs((&want.r)[ch]))) << x << "," << y << " " << ch;
        }
});

TEST(Grain, MonoGreysTheGreenAndBlueAmounts) {
    test::Harness h("grain");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_TRUE(ui);
    test::RecordingUiContext ctx;
    ID const red = Grain::id(&GrainParams::red), green = Grain::id(&GrainParams::green), blue = Grain::id(&GrainParams::blue);
    for (bool mono : {true, false}) {
        ctx.values = Grain::of({.mono = mono});
        for (ID const& id : {green, blue}) {
            ui->update(id, ctx);
            EXPECT_EQ(ctx.enabled[id], !mono) << id.c_str();
        }
        ui->update(red, ctx);
        EXPECT_EQ(ctx.enabled.count(red), 0u);  // red counts whatever "mono" says
    }
}

TEST(Grain, NoInputNoOutput) {
    Size const frame{16, 12};
    test::Harness h("grain");
    auto const cpu = test::cpuEngine();
    EXPECT_FALSE(h.eval(test::Request::whole(frame), *cpu).ok);
}

int const conformance = test::addConformance(
    {"grain",
     {{"defaults", {}},
      {"mono", {{"mono", Value(true)}, {"amount", Value(300.0)}}},
      {"enlarged", {{"size", Value(2.5)}, {"amount", Value(250.0)}}},
      {"soft", {{"softness", Value(4.0)}, {"size", Value(1.5)}}}}});

}  // namespace
}  // namespace fxx::grain_test
