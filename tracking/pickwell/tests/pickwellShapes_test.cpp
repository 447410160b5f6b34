// The Pickwell's generated stages: the shapes of "mask.shape" against the geometry they describe,
// the gradients of "gradient.type" against their ramp and spot formulas, what the shape child is
// given, the tracker's mask dilated and feathered, the stage mattes multiplied into the
// selection, each on both engines and in tiles as in the whole frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/Cases.h"
#include "tests/support/ChildSpy.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::pickwellShapes_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{64, 48};
Box const kWhole(0, 0, 64, 48);

double first(Image const& image, int x, int y) {
    return image.dod.contains(x, y) ? reinterpret_cast<float const*>(image.pixel(x, y))[0] : 0.0;
}

using Settings = std::vector<std::pair<char const*, Value>>;

// The selection matte of a picture with only the settings' stages (the post-process's channel
// "None" gives none).
test::Harness pickwell(Settings const& settings) {
    test::Harness h("pickwell");
    h.param("pcMode", Value(std::int32_t(1))).input("background", test::picture(kFrame, 51));
    for (auto const& [id, value] : settings) h.param(id, value);
    return h;
}

// Pixel centres (x + 0.5, y + 0.5) about the frame's centre.
double dx(int x) { return x + 0.5 - kFrame.width / 2.0; }
double dy(int y) { return y + 0.5 - kFrame.height / 2.0; }

// A shape's coverage decided away from its edge: 1 inside, 0 outside, -1 (not checked) within
// about a pixel of the outline.
struct ShapeCase {
    char const* name;
    Settings settings;
    std::function<int(int, int)> inside;
    double in = 1, out = 0;  // the values expected inside and outside
};

// An ellipse of semi-axes a, b about the centre shifted by (ox, 0), the margin in pixels.
std::function<int(int, int)> ellipse(double a, double b, double ox = 0) {
    return [=](int x, int y) {
        double const u = (dx(x) - ox) / a, v = dy(y) / b;
        double const r = std::sqrt(u * u + v * v), margin = 1.5 / std::min(a, b);
        return r < 1 - margin ? 1 : r > 1 + margin ? 0 : -1;
    };
}
std::function<int(int, int)> rectangle(double a, double b) {
    return [=](int x, int y) {
        double const u = std::fabs(dx(x)), v = std::fabs(dy(y));
        if (u < a - 1.5 && v < b - 1.5) return 1;
        return u > a + 1.5 || v > b + 1.5 ? 0 : -1;
    };
}

Value shape(std::int32_t s) { return Value(s); }

// The vignette's geometry: with the frame's aspect (every shape but the circle) a shape of scale s
// spans s % of the frame's width and height; the circle spans s % of the frame's height both
// ways. "scaleY" twice "scaleX" doubles the height, the reverse the width; the centre moves by
// its fraction of the frame. Roundness 0 draws the rectangle.
ShapeCase const kShapes[] = {
    {"rectangle", {{"mask.shape", shape(3)}, {"mask.roundness", Value(0.0)}, {"mask.scale", Value(50.0)}}, rectangle(16, 12)},
    {"ellipse", {{"mask.shape", shape(2)}, {"mask.scale", Value(50.0)}}, ellipse(16, 12)},
    {"circle", {{"mask.shape", shape(1)}, {"mask.scale", Value(50.0)}}, ellipse(12, 12)},
    {"roundedRectangleAtFullRoundness", {{"mask.shape", shape(4)}, {"mask.scale", Value(50.0)}}, ellipse(16, 12)},
    {"ellipseTaller",
     {{"mask.shape", shape(2)}, {"mask.scale", Value(40.0)}, {"mask.scaleX", Value(50.0)}, {"mask.scaleY", Value(100.0)}},
     ellipse(6.4, 9.6)},
    {"ellipseWider",
     {{"mask.shape", shape(2)}, {"mask.scale", Value(40.0)}, {"mask.scaleX", Value(200.0)}, {"mask.scaleY", Value(100.0)}},
     ellipse(25.6, 9.6)},
    {"ellipseMoved",
     {{"mask.shape", shape(2)}, {"mask.scale", Value(40.0)}, {"mask.center", Value(Point2D{0.25f, 0.0f})}},
     ellipse(12.8, 9.6, 16)},
    {"invertedAndFaded",
     {{"mask.shape", shape(3)},
      {"mask.roundness", Value(0.0)},
      {"mask.scale", Value(50.0)},
      {"mask.invert", Value(true)},
      {"mask.opacity", Value(40.0f)}},
     rectangle(16, 12),
     0.6,
     1.0},
};

int const shapes = test::cases("PickwellShapes", "ShapesCoverWhatTheyDescribe", kShapes, [](ShapeCase const& c) {
    test::Harness const h = pickwell(c.settings);
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(kFrame), *cpu, "matte");
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    int checked = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            int const inside = c.inside(x, y);
            if (inside < 0) continue;
            ++checked;
            ASSERT_NEAR(first(*r.image, x, y), inside ? c.in : c.out, 1e-6) << x << "," << y;
        }
    EXPECT_GT(checked, kFrame.width * kFrame.height / 2);
    test::Result const ocl = h.eval(Request::whole(kFrame), test::openclEngine(), "matte");
    ASSERT_TRUE(ocl.ok && ocl.image);
    EXPECT_LE(test::maxDifference(*ocl.image, *r.image, kWhole), 1e-6);
});


// What the shape child is given: "size" the scale times the smaller axis factor, "aspect" 100
// (sy / sx - 1) when Y is the larger, else -100 (sx / sy - 1); a tenth of the seed as the noise's
// slice; the frame's aspect for all but the circle.
TEST(PickwellShapes, TheShapeChildGetsTheScaledSizeAndAspect) {
    struct Row {
        std::int32_t shape;
        double scale, scaleX, scaleY;
        std::int32_t seed;
        double size, aspect, offset;
        bool frameAspect;
    };
    auto const cpu = test::cpuEngine();
    for (Row const& row : std::vector<Row>{{2, 90, 100, 100, 7, 90, 0, 0.7, true},
                                           {2, 50, 100, 200, 0, 50, 100, 0, true},
                                           {3, 50, 200, 100, 0, 50, -100, 0, true},
                                           {1, 80, 30, 60, 25, 24, 100, 2.5, false},
                                           {4, 60, 150, 50, 10000, 30, -200, 1000, true}}) {
        SCOPED_TRACE(row.shape);
        test::ChildSpy spy("vignette", {"size", "aspect", "dist_offset", "useFrameAspect", "roundness", "blur"});
        pickwell({{"mask.shape", Value(row.shape)},
                  {"mask.scale", Value(row.scale)},
                  {"mask.scaleX", Value(row.scaleX)},
                  {"mask.scaleY", Value(row.scaleY)},
                  {"mask.roughnessSeed", Value(row.seed)},
                  {"mask.roundness", Value(30.0)},
                  {"mask.feather", Value(12.0)}})
            .eval(Request::whole(kFrame), *cpu, "matte");
        ASSERT_EQ(spy.calls().size(), 1u);
        auto const& call = spy.calls().front();
        EXPECT_NEAR(call.at("size").toFloat(), row.size, 1e-4);
        EXPECT_NEAR(call.at("aspect").toFloat(), row.aspect, 1e-3);
        EXPECT_NEAR(call.at("dist_offset").toFloat(), row.offset, 1e-4);
        EXPECT_EQ(call.at("useFrameAspect").toBool(), row.frameAspect);
        EXPECT_NEAR(call.at("roundness").toFloat(), 30.0, 1e-6);
        EXPECT_NEAR(call.at("blur").toPoint().x, 12.0, 1e-6);
    }
}


// The gradients per pixel (x, y), no half-pixel offset, W x H the frame: the ramps from 1 at the
// side their direction starts from, 1 - y / H for "Top to Bottom"; the strips |1 - 2 y / H|
// (horizontal, for the vertical directions) and |1 - 2 x / W|; the ramp bent by the falloff
// (g = falloff / 50 - 1: v^(1 / (2 g + 1)) above 50, 1 - (1 - v)^(1 / (1 - 2 g)) below); the
// spot 1 within the radius r of the centre, 0 beyond r + the band b, 1 - B(t) between (t across
// the band, B(t) = t^3 - 3 f t^2 + 3 f t, f = falloff / 100), distances in half the shorter side
// with x divided by aspect / 100; then inverted and faded by the opacity k (1 - k + k m).
struct GradientCase {
    char const* name;
    Settings settings;
    std::function<double(double, double)> value;  // of the pixel (x, y)
};

double const W = kFrame.width, H = kFrame.height;
double bent(double v, double falloff) {
    v = std::clamp(v, 0.0, 1.0);
    double const g = falloff / 50 - 1;
    if (std::fabs(g) < 0.001) return v;
    return g > 0 ? std::pow(v, 1 / (2 * g + 1)) : 1 - std::pow(1 - v, 1 / (1 - 2 * g));
}
std::function<double(double, double)> spot(double cx, double aspect, double radius, double band, double falloff) {
    return [=](double x, double y) {
        double const u = std::min(W, H) / 2, k = 1 / (aspect / 100);
        double const ox = ((cx + 0.5) * W - x) * k / u, oy = (H / 2 - y) / u;
        double const d = std::sqrt(ox * ox + oy * oy), r = radius / 100, b = band / 100, f = falloff / 100;
        if (d < r) return 1.0;
        if (d >= r + b) return 0.0;
        double const t = (d - r) / b;
        return std::clamp(1 - (t * t * t - 3 * f * t * t + 3 * f * t), 0.0, 1.0);
    };
}
Value type(std::int32_t t) { return Value(t); }

GradientCase const kGradients[] = {
    {"topToBottom", {{"gradient.type", type(2)}}, [](double, double y) { return 1 - y / H; }},
    {"bottomToTop", {{"gradient.type", type(2)}, {"gradient.direction", type(1)}}, [](double, double y) { return y / H; }},
    {"leftToRight", {{"gradient.type", type(2)}, {"gradient.direction", type(2)}}, [](double x, double) { return 1 - x / W; }},
    {"rightToLeft", {{"gradient.type", type(2)}, {"gradient.direction", type(3)}}, [](double x, double) { return x / W; }},
    {"horizontalStrip", {{"gradient.type", type(3)}, {"gradient.direction", type(1)}},
     [](double, double y) { return std::fabs(1 - 2 * y / H); }},
    {"verticalStrip", {{"gradient.type", type(3)}, {"gradient.direction", type(3)}},
     [](double x, double) { return std::fabs(1 - 2 * x / W); }},
    {"falloffFull", {{"gradient.type", type(2)}, {"gradient.falloff", Value(100.0)}},
     [](double, double y) { return bent(1 - y / H, 100); }},
    {"falloffNone", {{"gradient.type", type(2)}, {"gradient.falloff", Value(0.0)}},
     [](double, double y) { return bent(1 - y / H, 0); }},
    {"falloffThreeQuarters", {{"gradient.type", type(3)}, {"gradient.falloff", Value(75.0)}},
     [](double, double y) { return bent(std::fabs(1 - 2 * y / H), 75); }},
    {"falloffWithinTheDeadBand", {{"gradient.type", type(2)}, {"gradient.falloff", Value(50.04)}},
     [](double, double y) { return 1 - y / H; }},
    {"invertedAndFaded",
     {{"gradient.type", type(2)}, {"gradient.invert", Value(true)}, {"gradient.opacity", Value(30.0f)}},
     [](double, double y) { return 0.7 + 0.3 * (y / H); }},
    {"spot", {{"gradient.type", type(1)}}, spot(0, 100, 35, 100, 50)},
    {"spotShaped",
     {{"gradient.type", type(1)},
      {"gradient.center", Value(Point2D{0.1f, 0.0f})},
      {"gradient.aspect", Value(200.0)},
      {"gradient.radius", Value(20.0)},
      {"gradient.falloffRadius", Value(60.0)},
      {"gradient.falloff", Value(0.0)}},
     spot(0.1, 200, 20, 60, 0)},
    {"spotFalloffFull", {{"gradient.type", type(1)}, {"gradient.falloff", Value(100.0)}}, spot(0, 100, 35, 100, 100)},
};

int const gradients = test::cases("PickwellShapes", "GradientsFollowTheirFormulas", kGradients, [](GradientCase const& c) {
    test::Harness const h = pickwell(c.settings);
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(kFrame), *cpu, "matte");
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    // The generators' coordinates are single precision: where a curve is steep (the falloff's
    // root near its end) the tolerance grows by what a hundred-thousandth of a pixel changes.
    auto const slack = [&](double x, double y) {
        double const e = 1e-5, v = c.value(x, y);
        return std::max({std::fabs(c.value(x + e, y) - v), std::fabs(c.value(x - e, y) - v), std::fabs(c.value(x, y + e) - v),
                         std::fabs(c.value(x, y - e) - v)});
    };
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x)
            ASSERT_NEAR(first(*r.image, x, y), c.value(x, y), 2e-5 + slack(x, y)) << x << "," << y;
    // The engines agree within the same bound (the kernels compute in the same precision).
    test::Result const ocl = h.eval(Request::whole(kFrame), test::openclEngine(), "matte");
    ASSERT_TRUE(ocl.ok && ocl.image);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x)
            ASSERT_NEAR(first(*ocl.image, x, y), first(*r.image, x, y), 2e-5 + slack(x, y)) << "OpenCL " << x << "," << y;
});


// The tracker's matte t (or the host's, a four-channel one reduced to its alpha) grown or shrunk
// by "mask.dilation" d: the maximum (minimum) over the k x k square about each pixel, k = int(2 |d|
// + 1), from k / 2 before to the rest after, within the frame; a feather then blurs it as the
// blur child does.
ImagePtr dilated(Image const& m, double d) {
    int const k = int(2 * std::fabs(d) + 1), before = k / 2, after = k - 1 - before;
    ImagePtr out = test::picture(kFrame, 1, Box(), Image::kChannelMask_A);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double v = d >= 0 ? 0.0 : 1.0;
            for (int j = std::max(0, y - before); j <= std::min(kFrame.height - 1, y + after); ++j)
                for (int i = std::max(0, x - before); i <= std::min(kFrame.width - 1, x + after); ++i)
                    v = d >= 0 ? std::max(v, first(m, i, j)) : std::min(v, first(m, i, j));
            if (d == 0) v = first(m, x, y);
            *reinterpret_cast<float*>(out->pixel(x, y)) = float(v);
        }
    return out;
}

TEST(PickwellShapes, TrackerAndHostMasksAreDilatedAndFeathered) {
    auto const cpu = test::cpuEngine();
    ImagePtr const tracker = test::picture(kFrame, 61, Box(), Image::kChannelMask_A);
    ImagePtr const host = test::picture(kFrame, 62);
    struct Row {
        char const* name;
        std::int32_t shape;
        double dilation, feather;
    };
    for (Row const& row : std::vector<Row>{{"grown", 5, 2, 0}, {"shrunk", 5, -1.5, 0}, {"hostAlpha", 6, 0, 0},
                                           {"hostGrown", 6, 1, 0}, {"grownAndFeathered", 5, 1, 10}}) {
        SCOPED_TRACE(row.name);
        test::Harness h = pickwell({{"mask.shape", Value(row.shape)},
                                    {"mask.dilation", Value(float(row.dilation))},
                                    {"mask.feather", Value(row.feather)}});
        h.input(row.shape == 5 ? "mask.quireMatte" : "mask.aeMatte", row.shape == 5 ? tracker : host);
        test::Result const r = h.eval(Request::whole(kFrame), *cpu, "matte");
        ASSERT_TRUE(r.ok && r.image);
        // A four-channel host mask is premultiplied (the picture already is) and reduced to one
        // channel as the engines reduce any picture: its luma 0.299 r + 0.587 g + 0.114 b.
        ImagePtr source = tracker;
        if (row.shape == 6) {
            source = test::picture(kFrame, 1, Box(), Image::kChannelMask_A);
            for (int y = 0; y < kFrame.height; ++y)
                for (int x = 0; x < kFrame.width; ++x) {
                    float const* p = reinterpret_cast<float const*>(host->pixel(x, y));
                    *reinterpret_cast<float*>(source->pixel(x, y)) = float(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
                }
        }
        ImagePtr want = dilated(*source, row.dilation);
        if (row.feather > 0) {
            test::Harness blur("blur");
            blur.param("size", Value(Point2D{float(row.feather), float(row.feather)})).input("input", want);
            want = blur.eval(Request::whole(kFrame), *cpu).image;
            ASSERT_TRUE(want);
        }
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) ASSERT_NEAR(first(*r.image, x, y), first(*want, x, y), 1e-5) << x << "," << y;
        test::Result const ocl = h.eval(Request::whole(kFrame), test::openclEngine(), "matte");
        ASSERT_TRUE(ocl.ok && ocl.image);
        EXPECT_LE(test::maxDifference(*ocl.image, *r.image, kWhole), 1e-5);
    }
}

// The feather's bias bends the edge one way or the other and keeps its ends: a bias of 0 is the
// feathered shape itself; opposite biases move the half-way values in opposite directions.
TEST(PickwellShapes, TheBiasBendsTheFeatheredEdge) {
    auto const cpu = test::cpuEngine();
    auto matte = [&](double bias) {
        test::Result r = pickwell({{"mask.shape", Value(std::int32_t(2))},
                                   {"mask.scale", Value(50.0)},
                                   {"mask.feather", Value(60.0)},
                                   {"mask.bias", Value(bias)}})
                             .eval(Request::whole(kFrame), *cpu, "matte");
        EXPECT_TRUE(r.ok && r.image);
        return r.image;
    };
    ImagePtr const plain = matte(0), up = matte(60), down = matte(-60);
    ASSERT_TRUE(plain && up && down);
    int upMoved = 0, downMoved = 0, mids = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const m = first(*plain, x, y), u = first(*up, x, y), d = first(*down, x, y);
            ASSERT_GE(u, -1e-6);
            ASSERT_LE(u, 1 + 1e-6);
            ASSERT_GE(d, -1e-6);
            ASSERT_LE(d, 1 + 1e-6);
            if (m < 0.2 || m > 0.8) continue;
            ++mids;
            upMoved += (u - m) * (d - m) < 0 && std::fabs(u - m) > 1e-3;
            downMoved += std::fabs(d - m) > 1e-3;
        }
    ASSERT_GT(mids, 20);
    EXPECT_EQ(upMoved, mids);
    EXPECT_EQ(downMoved, mids);
    EXPECT_LE(test::maxDifference(*matte(0), *plain, kWhole), 0.0);
    test::Result const ocl = pickwell({{"mask.shape", Value(std::int32_t(2))},
                                       {"mask.scale", Value(50.0)},
                                       {"mask.feather", Value(60.0)},
                                       {"mask.bias", Value(60.0)}})
                                 .eval(Request::whole(kFrame), test::openclEngine(), "matte");
    ASSERT_TRUE(ocl.ok && ocl.image);
    EXPECT_LE(test::maxDifference(*ocl.image, *up, kWhole), 1e-4);
}

// Each stage alone, then all together: the selection is the product of the stage mattes (the
// depth stage, without a learning library, adds none), on both engines.
TEST(PickwellShapes, TheSelectionIsTheProductOfItsStages) {
    ImagePtr const tracker = test::picture(kFrame, 63, Box(), Image::kChannelMask_A);
    Settings const mask{{"mask.shape", Value(std::int32_t(2))}, {"mask.scale", Value(70.0)}, {"mask.feather", Value(30.0)}};
    Settings const gradient{{"gradient.type", Value(std::int32_t(2))}, {"gradient.direction", Value(std::int32_t(2))}};
    Settings const post{{"matte.channel", Value(std::int32_t(1))}, {"matte.blur", Value(5.0)}};
    Settings all = mask;
    all.insert(all.end(), gradient.begin(), gradient.end());
    all.insert(all.end(), post.begin(), post.end());
    all.emplace_back("depth.enable", Value(true));
    auto const cpu = test::cpuEngine();
    for (Engine* engine : {cpu.get(), &test::openclEngine()}) {
        std::vector<ImagePtr> stages;
        for (Settings const* s : {&mask, &gradient, &post}) {
            stages.push_back(pickwell(*s).eval(Request::whole(kFrame), *engine, "matte").image);
            ASSERT_TRUE(stages.back());
        }
        test::Result const r = pickwell(all).eval(Request::whole(kFrame), *engine, "matte");
        ASSERT_TRUE(r.ok && r.image);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                double want = 1;
                for (ImagePtr const& s : stages) want *= first(*s, x, y);
                ASSERT_NEAR(first(*r.image, x, y), want, 1e-6) << x << "," << y;
            }
    }
}

// A tile of the selection is that part of the whole frame's, whatever the stages read around it.
TEST(PickwellShapes, TilesAreTheWholeFramesParts) {
    auto const cpu = test::cpuEngine();
    ImagePtr const tracker = test::picture(kFrame, 64, Box(), Image::kChannelMask_A);
    std::vector<Settings> const settings{
        {{"mask.shape", Value(std::int32_t(4))}, {"mask.feather", Value(40.0)}, {"mask.rotation", Value(30.0f)}},
        {{"mask.shape", Value(std::int32_t(5))}, {"mask.dilation", Value(3.0f)}, {"mask.feather", Value(25.0)}},
        {{"gradient.type", Value(std::int32_t(1))}, {"matte.channel", Value(std::int32_t(2))}, {"matte.blur", Value(9.0)}},
        {{"gradient.type", Value(std::int32_t(3))}, {"gradient.angle", Value(20.0f)}, {"intensity", Value(-150.0f)}},
    };
    for (std::size_t i = 0; i < settings.size(); ++i) {
        SCOPED_TRACE(i);
        test::Harness h = pickwell(settings[i]);
        h.input("mask.quireMatte", tracker);
        for (Engine* engine : {cpu.get(), &test::openclEngine()}) {
            ImagePtr const whole = h.eval(Request::whole(kFrame), *engine, "matte").image;
            ASSERT_TRUE(whole);
            for (Box const tile : {Box(0, 0, 32, 24), Box(20, 10, 50, 40), Box(40, 30, 64, 48)}) {
                test::Result const part = h.eval(Request::tile(kFrame, tile), *engine, "matte");
                ASSERT_TRUE(part.ok && part.image);
                EXPECT_LE(test::maxDifference(*part.image, *whole, tile), 1e-6) << tile.x0 << "," << tile.y0;
            }
        }
    }
}

}  // namespace
}  // namespace fxx::pickwellShapes_test
