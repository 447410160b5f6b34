// "lensFlare": the built-in flare, regions, the element parameter mapping (axis, locks, global
// factors), the edge and flicker factors, the drawing order around the noise pass, occlusion, the
// composite and what a flare without drawable elements gives, each against the discs (and noise)
// drawn by hand from their definitions; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "effects/flare/FlareData.h"
#include "imaging/Noise.h"
#include "effects/flare/tests/BuiltInChain.h"
#include "effects/flare/tests/DiscReference.h"
#include "imaging/PerlinNoise.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::lensFlare_test {
namespace {

using test::DiscSetting;
using test::ImagePtr;
using test::pixelAt;

Size const kFrame{160, 90};
Box const kWhole(0, 0, 160, 90);

using ElementPtr = boost::intrusive_ptr<FlareData::Element>;

// A description of the given elements, each an identifier with its stored values.
boost::intrusive_ptr<FlareData> flareOf(std::vector<std::pair<char const*, ValueMap>> const& elements) {
    boost::intrusive_ptr<FlareData> data(new FlareData);
    int n = 0;
    for (auto const& [id, values] : elements) {
        ElementPtr e(new FlareData::Element(ID(id), String(("Element " + std::to_string(++n)).c_str())));
        data->addElement(e);
        e->adapter.setParams(values);
    }
    return data;
}

Value valueOf(boost::intrusive_ptr<FlareData> const& data) { return Value(boost::intrusive_ptr<CustomValueType>(data)); }

// A disc's stored values (the common axis values at their defaults unless given).
ValueMap discValues(DiscSetting const& d, ValueMap extra = {}) {
    ValueMap v{{ID("pos"), Value(Point2D{float(d.x), float(d.y)})},
               {ID("brightness"), Value(d.brightness)},
               {ID("color"), Value(d.colour)},
               {ID("scale"), Value(d.scale)},
               {ID("aspect"), Value(d.aspect)},
               {ID("offset"), Value(d.offset)},
               {ID("inside"), Value(d.inside)},
               {ID("middle"), Value(d.middle)},
               {ID("outside"), Value(d.outside)},
               {ID("gamma"), Value(d.gamma)}};
    for (auto const& [k, x] : extra) v[k] = x;
    return v;
}

// A picture of the frame from a per-pixel function.
ImagePtr drawn(std::function<Pixel(int, int)> const& at, Size frame = kFrame) {
    ImagePtr image = test::flat(Box(0, 0, frame.width, frame.height), Pixel{});
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Pixel const p = at(x, y);
            float* q = reinterpret_cast<float*>(image->pixel(x, y));
            q[0] = p.r, q[1] = p.g, q[2] = p.b, q[3] = p.a;
        }
    return image;
}

// The disc drawn over what the element before it left.
Pixel over(DiscSetting const& d, Pixel const& under, int x, int y, Size frame = kFrame) {
    Pixel const b = test::handedOn(under);
    return test::discPixel(d, frame, x, y, &b);
}

// The discs drawn in turn, each screened over the ones before.
ImagePtr discsByHand(std::vector<DiscSetting> const& discs, Size frame = kFrame) {
    return drawn([&](int x, int y) { return test::discChain(discs, frame, x, y); }, frame);
}

double differenceOver(Image const& a, Image const& b, Box const& box = kWhole) { return test::maxDifference(a, b, box); }

test::Result render(test::Harness const& h, char const* output = "flare", test::Request r = test::Request::whole(kFrame)) {
    auto const cpu = test::cpuEngine();
    return h.eval(r, *cpu, output);
}

// ---- the built-in flare ----

TEST(LensFlare, AFreshOperatorHoldsTheTenBuiltInElements) {
    test::Harness h("lensFlare");
    auto const data = FlareData::of(h.adapter().getParam(ID("flare")));
    ASSERT_TRUE(data);
    std::vector<std::string> names;
    for (auto const& e : data->elements()) names.push_back(e->id.str() + " " + e->name.str());
    EXPECT_EQ(names, (std::vector<std::string>{"flare_disc Disc 1", "flare_disc Disc 2", "flare_fanRays Fan Rays 1",
                                               "flare_fanRays Fan Rays 2", "flare_spikes Spikes",
                                               "flare_spiralRays Spiral Rays", "flare_circles Circles 1",
                                               "flare_circles Circles 2", "flare_circles Circles 3",
                                               "flare_ellipse Ellipse 1"}));
}

// The built-in flare is its elements chained: each run alone with the values the flare maps for it
// at the default position (-0.25, -0.25), each over what the one before left.
TEST(LensFlare, TheBuiltInFlareIsItsElementsChained) {
    test::Harness h("lensFlare");
    test::Result const r = render(h);
    ASSERT_TRUE(r.ok && r.image);
    ImagePtr const chain = test::builtInChain(kFrame, Point2D{-0.25f, -0.25f});
    ASSERT_TRUE(chain);
    EXPECT_LT(differenceOver(*r.image, *chain), 2e-5);
}

// ---- mapping ----

DiscSetting small(double x, double y) {
    DiscSetting d;
    d.x = x, d.y = y, d.scale = 40, d.outside = 40, d.brightness = 80;
    return d;
}

TEST(LensFlare, GlobalParametersScaleEveryElement) {
    DiscSetting d = small(0.05, 0.1);
    test::Harness h("lensFlare");
    h.param("flare", valueOf(flareOf({{"flare_disc", discValues(d, {{ID("blend"), Value(std::uint32_t(0))}})}})))
        .param("position", Value(Point2D{0.1f, -0.2f}))
        .param("pivot", Value(Point2D{-0.1f, 0.0f}))
        .param("brightness", Value(50.0))
        .param("scale", Value(150.0))
        .param("aspect", Value(1.5))
        .param("color", Value(Pixel{1, 0.5f, 0.25f, 1}));
    // "axis.pos" 1: the element sits at the flare position whatever its own "pos".
    DiscSetting want = d;
    want.x = 0.1, want.y = -0.2;
    want.brightness = d.brightness * 0.5, want.scale = d.scale * 1.5, want.aspect = 1.5;
    want.colour = Pixel{d.colour.r, d.colour.g * 0.5f, d.colour.b * 0.25f, 1};
    EXPECT_LT(differenceOver(*render(h).image, *discsByHand({want})), 2e-5);
}

struct AxisCase {
    char const* name;
    double axisPos, lock, ox, oy;
    Point2D expected;  // the disc's position for flare position (0.3, -0.1) and pivot (-0.1, 0.05)
};
void PrintTo(AxisCase const& c, std::ostream* os) { *os << c.name; }

class LensFlareAxis : public ::testing::TestWithParam<AxisCase> {};

// L = G + (P - G) axis.pos, offset; a lock holds the element on one axis (the disc has no pivot).
TEST_P(LensFlareAxis, PlacesTheElement) {
    AxisCase const& c = GetParam();
    DiscSetting d = small(0, 0);
    test::Harness h("lensFlare");
    h.param("flare", valueOf(flareOf({{"flare_disc", discValues(d, {{ID("axis.pos"), Value(c.axisPos)},
                                                                    {ID("axis.lock"), Value(std::uint32_t(c.lock))},
                                                                    {ID("axis.offset.x"), Value(c.ox)},
                                                                    {ID("axis.offset.y"), Value(c.oy)}})}})))
        .param("position", Value(Point2D{0.3f, -0.1f}))
        .param("pivot", Value(Point2D{-0.1f, 0.05f}));
    d.x = c.expected.x, d.y = c.expected.y;
    EXPECT_LT(differenceOver(*render(h).image, *discsByHand({d})), 2e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LensFlareAxis,
    ::testing::Values(AxisCase{"atTheFlare", 1, 0, 0, 0, {0.3f, -0.1f}},
                      AxisCase{"halfway", 0.5, 0, 0, 0, {0.1f, -0.025f}},
                      AxisCase{"mirrored", -1, 0, 0.05, 0, {-0.45f, 0.2f}},
                      AxisCase{"lockX", 1, 1, 0.1, 0.02, {0.1f, -0.08f}},
                      AxisCase{"lockY", 0.5, 2, 0.1, -0.2, {0.2f, -0.2f}},
                      AxisCase{"lockBeyond", 1, 7, 0, 0.1, {0.3f, 0.1f}}),
    [](::testing::TestParamInfo<AxisCase> const& info) { return std::string(info.param.name); });

TEST(LensFlare, AnElementsStoredBlendIsIgnored) {
    DiscSetting a = small(-0.05, 0), b = small(0.05, 0);
    test::Harness h("lensFlare");
    h.param("flare", valueOf(flareOf({{"flare_disc", discValues(a, {{ID("blend"), Value(std::uint32_t(0))}})},
                                      {"flare_disc", discValues(b, {{ID("blend"), Value(std::uint32_t(0))}})}})))
        .param("position", Value(Point2D{0, 0}))
        .param("pivot", Value(Point2D{0, 0}));
    // Both at the flare position (axis.pos 1); the second screened, not added, over the first.
    a.x = a.y = b.x = b.y = 0;
    EXPECT_LT(differenceOver(*render(h).image, *discsByHand({a, b})), 2e-5);
}

// ---- edge and flicker ----

struct EdgeCase {
    char const* name;
    Point2D position;
    double amount, size;
    double scaleFactor, brightnessFactor;
};
void PrintTo(EdgeCase const& c, std::ostream* os) { *os << c.name; }

class LensFlareEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(LensFlareEdge, ScalesAndBrightensNearTheFrameEdge) {
    EdgeCase const& c = GetParam();
    DiscSetting d = small(0, 0);
    test::Harness h("lensFlare");
    h.param("flare", valueOf(flareOf({{"flare_disc", discValues(d)}})))
        .param("position", Value(c.position))
        .param("edge.amount", Value(c.amount))
        .param("edge.size", Value(c.size));
    d.x = c.position.x, d.y = c.position.y;
    d.scale *= c.scaleFactor;
    d.brightness *= c.brightnessFactor;
    EXPECT_LT(differenceOver(*render(h).image, *discsByHand({d})), 2e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LensFlareEdge,
    ::testing::Values(EdgeCase{"columnZero", {-0.5f, 0}, 100, 5, 2, 1.5},
                      EdgeCase{"columnZeroStrong", {-0.5f, 0}, 300, 10, 4, 2.5},
                      EdgeCase{"centre", {0, 0}, 100, 5, 1, 1},
                      EdgeCase{"noAmount", {-0.5f, 0}, 0, 5, 1, 1},
                      EdgeCase{"noSize", {-0.5f, 0}, 100, 0, 1, 1},
                      // Halfway into the band by the top edge: t = 0.5 eases to 0.5.
                      EdgeCase{"halfTop", {0, -0.5f + 0.025f}, 100, 5, 1.5, 1.25}),
    [](::testing::TestParamInfo<EdgeCase> const& info) { return std::string(info.param.name); });

TEST(LensFlare, FlickerFollowsThePerlinNoiseOfTime) {
    auto const cpu = test::cpuEngine();
    for (double rate : {0.0, 30.0}) {
        DiscSetting d = small(0, 0);
        test::Harness h("lensFlare");
        // The harness gives no frame rate: render through a context that has one.
        Operator::EvalContext ctx;
        test::Request r = test::Request::whole(kFrame);
        r.time = 17;
        ctx.output = test::outputContext(r, cpu.get());
        ctx.output.frameRate = rate;
        OpAdapter::ExecContext ec(h.adapter());
        ec.setParam(ID("flare"), valueOf(flareOf({{"flare_disc", discValues(d)}})))
            .setParam(ID("position"), Value(Point2D{0, 0}))
            .setParam(ID("flicker.amount"), Value(60.0))
            .setParam(ID("flicker.speed"), Value(250.0));
        ASSERT_TRUE(ec.evalOp(ID("flare"), ctx));
        // Time in frames over frames per second (24 without a rate), advancing by speed / 100 a second.
        float const fps = rate == 0 ? 24.0f : float(rate);
        float const n = PerlinNoise().noise(17.0f / (fps / 2.5f), 0, 0);
        d.brightness *= (n - 0.5) * 0.6 + 1;
        EXPECT_LT(differenceOver(*ctx.image, *discsByHand({d})), 2e-5) << rate;
    }
}

// ---- the noise pass ----

// The noise of "flare_noise" at its defaults but the amount, on a picture.
ImagePtr noised(Image const& p, double amount) {
    return drawn([&](int x, int y) {
        double const L = 2.5, I = 1, O = 80.0 / 100 / 1.01 + 2;
        double F = 20, v = 0;
        for (int k = 0; k < 2; ++k, F *= L)
            v += Noise::gradientNoise2D(Point2D{float(double(x) / kFrame.width * F), float(double(y) / kFrame.height * F)}) *
                 std::pow(L, -k * I);
        v += (O - 2) * Noise::gradientNoise2D(Point2D{float(double(x) / kFrame.width * F), float(double(y) / kFrame.height * F)}) *
             std::pow(L, -1 * I);
        Pixel const q = pixelAt(p, x, y);
        double const a = amount / 100;
        return Pixel{float(q.r + q.r * v * a), float(q.g + q.g * v * a), float(q.b + q.b * v * a),
                     float(std::clamp(q.a + q.a * v * a, 0.0, 1.0))};  // coverage ends at 1
    });
}

TEST(LensFlare, NoiseEnabledElementsRunFirstThenTheNoiseThenTheRest) {
    // Four overlapping discs; the first and third ask for noise.
    std::vector<DiscSetting> discs{small(-0.1, 0), small(0, -0.1), small(0.1, 0), small(0, 0.1)};
    for (DiscSetting& d : discs) d.brightness = 150, d.scale = 70;
    std::vector<std::pair<char const*, ValueMap>> elements;
    for (std::size_t i = 0; i < 4; ++i)
        elements.push_back({"flare_disc", discValues(discs[i], {{ID("axis.pos"), Value(0.0)},
                                                                {ID("axis.offset.x"), Value(discs[i].x)},
                                                                {ID("axis.offset.y"), Value(discs[i].y)},
                                                                {ID("noise.enable"), Value(i == 0 || i == 2)}})});
    test::Harness h("lensFlare");
    h.param("flare", valueOf(flareOf(elements))).param("pivot", Value(Point2D{0, 0})).param("noise.amount", Value(80.0f));
    ImagePtr const first = noised(*discsByHand({discs[0], discs[2]}), 80);
    ImagePtr const want = drawn([&](int x, int y) {
        Pixel const p = over(discs[1], pixelAt(*first, x, y), x, y);
        return over(discs[3], p, x, y);
    });
    EXPECT_LT(differenceOver(*render(h).image, *want), 3e-5);

    // Every element with "noise.all": the flare order, the noise last.
    h.param("noise.all", Value(true));
    EXPECT_LT(differenceOver(*render(h).image, *noised(*discsByHand(discs), 80)), 3e-5);
    // No amount: no noise pass, the flare order.
    h.param("noise.amount", Value(0.0f));
    EXPECT_LT(differenceOver(*render(h).image, *discsByHand(discs)), 2e-5);
    // An amount but no element asking for noise: none either.
    h.param("noise.amount", Value(80.0f)).param("noise.all", Value(false));
    elements[0].second[ID("noise.enable")] = Value(false);
    elements[2].second[ID("noise.enable")] = Value(false);
    h.param("flare", valueOf(flareOf(elements)));
    EXPECT_LT(differenceOver(*render(h).image, *discsByHand(discs)), 2e-5);
}

// ---- flares that draw nothing ----

TEST(LensFlare, WithoutDrawableElementsTheSourceComesThroughAndTheFlareIsTransparent) {
    ImagePtr const source = test::picture(kFrame, 4);
    for (auto const& flare : {flareOf({}), flareOf({{"flare_notBuilt", {}}, {"blur", {}}, {"flare_noise", {}}, {"flare_starFilter", {}}})}) {
        test::Harness h("lensFlare");
        h.param("flare", valueOf(flare)).param("blur", Value(10.0)).input("input", source);
        h.input("occlusionSource", test::flat(kWhole, Pixel{0, 0, 0, 1}));
        test::Result const out = render(h, "output");
        ASSERT_TRUE(out.ok && out.image);
        EXPECT_EQ(differenceOver(*out.image, *source), 0.0);
        test::Result const alone = render(h, "flare");
        ASSERT_TRUE(alone.ok && alone.image);
        EXPECT_EQ(alone.image->dod, kWhole);
        EXPECT_EQ(differenceOver(*alone.image, *test::flat(kWhole, Pixel{})), 0.0);
    }
}

// ---- softness ----

TEST(LensFlare, SoftnessBlursTheFlareAsTheBlurChildDoes) {
    DiscSetting d = small(0, 0);
    test::Harness h("lensFlare");
    h.param("flare", valueOf(flareOf({{"flare_disc", discValues(d)}})))
        .param("position", Value(Point2D{0, 0}))
        .param("blur", Value(12.0));
    test::Harness blur("blur");
    blur.param("size", Value(12.0f)).input("input", discsByHand({d}));
    auto const cpu = test::cpuEngine();
    ImagePtr const want = blur.eval(test::Request::whole(kFrame), *cpu).image;
    // The blur's reach: the flare is drawn beyond the frame, the hand-drawn disc stops at it.
    EXPECT_LT(differenceOver(*render(h).image, *want), 1e-5);
}

// ---- regions ----

TEST(LensFlare, PrepareTakesTheSourceAndTheSoftnessReach) {
    test::Harness h("lensFlare");
    h.param("flare", valueOf(flareOf({}))).param("blur", Value(20.0));
    test::Request r = test::Request::whole({400, 300});
    r.dod = Box(10, 20, 300, 200);
    auto const [ok, out] = h.prepare(r);
    EXPECT_TRUE(ok);
    EXPECT_GT(out.dod.width(), 290);
    EXPECT_TRUE(out.dod.contains(Box(10, 20, 300, 200)));
    EXPECT_EQ(out.roi, r.roi);
    // Nothing to draw over: neither a domain nor a request.
    r.dod = Box();
    r.roi = Box();
    EXPECT_FALSE(h.prepare(r).first);
}

// ---- occlusion ----

// An occlusion source dark everywhere but a white square around (cx, cy).
ImagePtr occluder(int cx, int cy) {
    return drawn([&](int x, int y) {
        bool const open = std::abs(x - cx) < 6 && std::abs(y - cy) < 6;
        return open ? Pixel{1, 1, 1, 1} : Pixel{0.02f, 0.02f, 0.02f, 1};
    });
}

TEST(LensFlare, OcclusionDimsTheFlareAtItsPositionWhateverTheTile) {
    DiscSetting d = small(0, 0);
    auto flareAt = [&](Point2D position, ImagePtr const& occlusion) {
        test::Harness h("lensFlare");
        h.param("flare", valueOf(flareOf({{"flare_disc", discValues(d)}})))
            .param("position", Value(position))
            .param("linear", Value(true))
            .input("input", test::flat(kWhole, Pixel{0, 0, 0, 1}));
        if (occlusion) h.input("occlusionSource", occlusion);
        return h;
    };
    Point2D const p{-0.2f, 0.1f};  // pixel (48, 54)
    ImagePtr const open = render(flareAt(p, nullptr), "output").image;
    // Light through the opening: as without occlusion.
    EXPECT_LT(differenceOver(*render(flareAt(p, occluder(48, 54)), "output").image, *open), 1e-6);
    // Dark at the position: the flare goes out, on every tile (this one does not hold the position).
    test::Harness dark = flareAt(p, occluder(120, 20));
    EXPECT_LT(differenceOver(*render(dark, "output").image, *test::flat(kWhole, Pixel{0, 0, 0, 1})), 1e-6);
    Box const tile(100, 0, 160, 40);
    EXPECT_LT(differenceOver(*render(dark, "output", test::Request::tile(kFrame, tile)).image,
                             *test::flat(kWhole, Pixel{0, 0, 0, 1}), tile),
              1e-6);
    // Outside the occlusion source's pixels: out too.
    test::Harness beyond = flareAt(Point2D{0.7f, 0}, test::flat(kWhole, Pixel{1, 1, 1, 1}));
    EXPECT_LT(differenceOver(*render(beyond, "output").image, *test::flat(kWhole, Pixel{0, 0, 0, 1})), 1e-6);
}

TEST(LensFlare, TheOcclusionOutputIsTheThresholdedMatte) {
    ImagePtr const source = test::picture(kFrame, 12);
    test::Harness h("lensFlare");
    h.param("occlusion.threshold", Value(40.0)).param("occlusion.channel", Value(std::uint32_t(2))).input("input", source);
    test::Result const r = render(h, "occlusion");
    ASSERT_TRUE(r.ok && r.image);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            Pixel const p = pixelAt(*source, x, y);
            float const green = p.g;  // measured on the premultiplied colour
            float const want = 1.0f - green > 0.4f ? 1.0f : 0.0f;
            if (std::fabs((1.0f - green) - 0.4f) < 1e-4f) continue;  // on the threshold itself
            ASSERT_EQ(pixelAt(*r.image, x, y).r, want) << x << "," << y;
        }
}

// ---- the composite ----

TEST(LensFlare, TheOutputIsTheFlareLaidOverTheSource) {
    DiscSetting d = small(0.1, 0);
    ImagePtr const source = test::picture(kFrame, 21);
    ImagePtr const flare = discsByHand({d});
    for (bool linear : {false, true})
        for (std::uint32_t mode : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << "linear " << linear << " mode " << mode);
            test::Harness h("lensFlare");
            h.param("flare", valueOf(flareOf({{"flare_disc", discValues(d)}})))
                .param("position", Value(Point2D{0.1f, 0}))
                .param("linear", Value(linear))
                .param("blend", Value(mode))
                .input("input", source);
            ImagePtr const want = drawn([&](int x, int y) {
                return test::laidOver(pixelAt(*flare, x, y), pixelAt(*source, x, y), mode == 1, linear);
            });
            test::Result const r = render(h, "output");
            ASSERT_TRUE(r.ok && r.image);
            EXPECT_LT(differenceOver(*r.image, *want), 5e-5);
        }
}

int const conformance = test::addConformance(
    {"lensFlare",
     {{"builtIn", {{"position", Value(Point2D{0.1f, -0.05f})}}},
      {"softOccludedNoisy",
       {{"position", Value(Point2D{-0.1f, 0.08f})},
        {"blur", Value(8.0)},
        {"occlusion.blur", Value(6.0)},
        {"occlusion.threshold", Value(50.0)},
        {"edge.amount", Value(120.0)},
        {"edge.size", Value(20.0)},
        {"linear", Value(true)}}}},
     {{"input"}, {"occlusionSource"}},
     2e-5,
     2e-5,
     Size{80, 56},
     true,
     false});

}  // namespace
}  // namespace fxx::lensFlare_test
