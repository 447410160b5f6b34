// "vyxVignette": its declarations (the identifiers hosts and parents keep), the shaded frame
// against a direct formula (an elliptical shape, the colour blended by mode and opacity), the
// effect against its six children run by hand (its one pass of the last two against them to the
// bit), what it hands the children in the documented cases, values that are not numbers, an
// unknown blend mode, and the conformance table (tiles included).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "framework/OperatorManager.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/Cases.h"
#include "tests/support/ChildSpy.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::vyxVignette_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{160, 90};  // the chart's frame
Box const kBox(0, 0, 160, 90);

// An opaque chart over the frame: straight and premultiplied colour are the same.
ImagePtr opaqueChart(std::uint32_t seed = 7) {
    ImagePtr const c = test::chart(kBox, 4, seed, 0.0f, 1.0f);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) reinterpret_cast<float*>(c->pixel(x, y))[3] = 1.0f;
    return c;
}

using Settings = std::vector<std::pair<char const*, Value>>;

test::Result vignette(Settings const& s, ImagePtr const& input, char const* output = "output",
                      Request r = Request::whole(kFrame)) {
    Harness h("vyxVignette");
    for (auto const& [id, v] : s) h.param(id, v);
    if (input) h.input("input", input);
    auto const cpu = test::cpuEngine();
    return h.eval(r, *cpu, output);
}

double worstDifference(Image const& a, Image const& b, Box const& box) { return test::maxDifference(a, b, box); }

TEST(VyxVignette, DeclaresItsInterfaceInOrder) {
    boost::intrusive_ptr<Operator> const op(Operator::create("vyxVignette"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    std::vector<std::string> calls;
    for (std::string const& line : ctx.transcript)
        if (line.rfind("addParameter", 0) == 0 || line.rfind("beginGroup", 0) == 0 || line == "endGroup" ||
            line.rfind("addInput", 0) == 0 || line.rfind("addOutput", 0) == 0)
            calls.push_back(line);
    std::vector<std::string> const want{
        "addInput input", "addOutput output", "addOutput shape", "beginGroup vignette Vignette 0", "addParameter color",
        "addParameter opacity", "addParameter blur", "endGroup", "beginGroup shape Shape 0", "addParameter vignette.pos",
        "addParameter vignette.roundness", "addParameter vignette.size", "addParameter vignette.aspect",
        "addParameter vignette.rotation", "addParameter vignette.distortion", "addParameter vignette.dist_size",
        "addParameter vignette.dist_offset", "addParameter vignette.blur", "addParameter vignette.useFrameAspect",
        "endGroup", "addParameter applyMode", "addParameter sltBlur"};
    EXPECT_EQ(calls, want);
    ASSERT_EQ(ctx.outputs.size(), 2u);
    EXPECT_EQ(ctx.outputs[1].definition.channelMask, std::uint32_t(Image::kChannelMask_A));

    auto def = [&](char const* id) -> ParamDef const& { return ctx.parameter(ID(id))->definition; };
    // The shape's three definitions of the effect's own; the rest are the block's.
    EXPECT_EQ(def("vignette.roundness").sliderMin.toDouble(), 10.0);
    EXPECT_EQ(def("vignette.roundness").defaultValue.toDouble(), 100.0);
    EXPECT_EQ(def("vignette.aspect").defaultValue.toDouble(), 33.0);
    EXPECT_EQ(def("vignette.aspect").sliderMin.toDouble(), -50.0);
    EXPECT_EQ(def("vignette.blur").defaultValue.toPoint(), (Point2D{300, 300}));
    EXPECT_EQ(def("vignette.size").defaultValue.toDouble(), 90.0);
    EXPECT_EQ(def("opacity").defaultValue.toDouble(), 90.0);
    EXPECT_EQ(def("blur").type, ParamDef::kType_Pair);
    EXPECT_EQ(def("blur").flags & ParamDef::kFlag_Ganged, ParamDef::kFlag_Ganged);
    EXPECT_EQ(def("color").defaultValue.toPixel(), (Pixel{0, 0, 0, 1}));
    EXPECT_EQ(def("sltBlur").flags & 0x3u, 0x3u) << "hidden and not animatable";
    // The blend modes hand their index to the compositor unchanged: its own items, in its order.
    test::RecordingInitContext composite;
    boost::intrusive_ptr<Operator> const alphaComposite(Operator::create("alphaComposite"));
    ASSERT_TRUE(alphaComposite && alphaComposite->init(composite));
    EXPECT_EQ(def("applyMode").items, composite.parameter(ID("mode"))->definition.items);
    EXPECT_EQ(def("applyMode").defaultValue.toInt(), 1);
    EXPECT_EQ(OperatorManager::get().operatorFlags(ID("vyxVignette")), 0x3u);
}

// ---- the shaded frame against its definition ----

// The blend of a colour channel c over an opaque background channel b by mode.
using Blend = std::function<double(double c, double b)>;

struct FormulaCase {
    char const* name;
    Settings settings;
    Pixel color;       // straight colour handed to the blend (alpha replaced by 1)
    double opacity;    // percent
    Blend blend;
    double aspect;     // the shape's aspect, percent
    bool everywhere;   // a shape of size 0: the whole frame is outside it
};

// Where pixel (x, y) lies against the ellipse of the default shape (roundness 100, size 90, frame
// aspect on): below 1 inside, above 1 outside.
double ellipse(int x, int y, double aspect) {
    double const cx = kFrame.width / 2.0, cy = kFrame.height / 2.0;
    double ax = 0.45 * kFrame.width, ay = 0.45 * kFrame.height;
    if (aspect < 0) ax *= 1 - aspect / 100;
    if (aspect > 0) ay *= 1 + aspect / 100;
    double const dx = (x + 0.5 - cx) / ax, dy = (y + 0.5 - cy) / ay;
    return std::sqrt(dx * dx + dy * dy);
}

Blend const kNormal = [](double c, double) { return c; };
Blend const kMultiply = [](double c, double b) { return c * b; };
Blend const kScreen = [](double c, double b) { return std::max(c, std::max(b, c + b - c * b)); };
Blend const kAdd = [](double c, double b) { return c + b; };
Blend const kDifference = [](double c, double b) { return std::fabs(c - b); };

Settings sharp(Settings more) {
    more.insert(more.begin(), {"vignette.blur", Value(Point2D{0, 0})});
    return more;
}

FormulaCase const kFormulaCases[] = {
    {"defaultsSharp", sharp({}), Pixel{0, 0, 0, 1}, 90, kNormal, 33, false},
    {"multiplyRed", sharp({{"applyMode", Value(4)}, {"color", Value(Pixel{1, 0.2f, 0.1f, 1})}, {"opacity", Value(70.0)}}),
     Pixel{1, 0.2f, 0.1f, 1}, 70, kMultiply, 33, false},
    {"screenWide", sharp({{"applyMode", Value(5)}, {"color", Value(Pixel{0.3f, 0.6f, 0.9f, 1})}, {"vignette.aspect", Value(-30.0)}}),
     Pixel{0.3f, 0.6f, 0.9f, 1}, 90, kScreen, -30, false},
    // A colour without alpha still shades fully: its alpha is replaced by 1.
    {"addClearColour", sharp({{"applyMode", Value(13)}, {"color", Value(Pixel{0.2f, 0.1f, 0.4f, 0})}, {"opacity", Value(100.0)}}),
     Pixel{0.2f, 0.1f, 0.4f, 1}, 100, kAdd, 33, false},
    // A choice given as a float is truncated: 6.7 is "Difference".
    {"differenceFromFloat", sharp({{"applyMode", Value(6.7)}, {"color", Value(Pixel{0.5f, 0.5f, 0.5f, 1})}}),
     Pixel{0.5f, 0.5f, 0.5f, 1}, 90, kDifference, 33, false},
    // No shape at all: everything is outside it.
    {"sizeZero", sharp({{"vignette.size", Value(0.0)}, {"color", Value(Pixel{0.9f, 0.1f, 0.3f, 1})}}),
     Pixel{0.9f, 0.1f, 0.3f, 1}, 90, kNormal, 33, true},
};

int const formula = test::cases("VyxVignette", "ShadesOutsideTheShapeByItsBlend", kFormulaCases, [](FormulaCase const& c) {
    ImagePtr const input = opaqueChart();
    test::Result const out = vignette(c.settings, input);
    test::Result const shape = vignette(c.settings, input, "shape");
    ASSERT_TRUE(out.ok && out.image && shape.ok && shape.image);
    EXPECT_EQ(out.image->dod, kBox);
    EXPECT_EQ(shape.image->dod, kBox);
    double const k = c.opacity / 100;
    int inside = 0, outside = 0;
    double worst = 0, worstShape = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const d = c.everywhere ? 2.0 : ellipse(x, y, c.aspect);
            if (std::fabs(d - 1) < 0.06) continue;  // the anti-aliased edge
            double const m = d > 1 ? 1 : 0;
            (m > 0 ? outside : inside)++;
            worstShape = std::max(worstShape, std::fabs(double(test::pixelAt(*shape.image, x, y).a) - m));
            Pixel const f = test::pixelAt(*input, x, y), got = test::pixelAt(*out.image, x, y);
            for (int ch = 0; ch < 3; ++ch) {
                double const b = (&f.r)[ch], want = b + k * m * (c.blend((&c.color.r)[ch], b) - b);
                worst = std::max(worst, std::fabs((&got.r)[ch] - want));
            }
            worst = std::max(worst, std::fabs(got.a - 1.0));
        }
    EXPECT_GT(outside, 500);
    if (!c.everywhere) {
        EXPECT_GT(inside, 5000);
    }
    EXPECT_EQ(worstShape, 0.0);
    EXPECT_LT(worst, 2e-6);
});

// ---- the effect against its children run by hand ----

struct HandCase {
    char const* name;
    Pixel color = Pixel{0, 0, 0, 1};
    double opacity = 90;
    Point2D blur;
    std::int32_t mode = 1;
    bool slt = false;
    Settings shape;  // the shape's parameters, as the effect names them ("vignette.pos")
};

ImagePtr run(Harness& h, Request const& r = Request::whole(kFrame)) {
    auto const cpu = test::cpuEngine();
    test::Result const out = h.eval(r, *cpu);
    EXPECT_TRUE(out.ok && out.image);
    return out.image;
}

// The vignette's road with each child driven on its own: the shape, its inverse M, the frame
// blurred under M (the pyramid SLT blur at 0.7 of the larger amount when it is on), the colour
// with M as alpha, and that layer laid over the blurred frame.
ImagePtr byHand(HandCase const& c, ImagePtr const& input) {
    Harness shape("vignette");
    // The effect's own defaults of the shape, then the case's values under the block's names.
    shape.param("roundness", Value(100.0)).param("aspect", Value(33.0)).param("blur", Value(Point2D{300, 300}));
    for (auto const& [id, v] : c.shape) shape.param(id + std::string("vignette.").size(), v);
    shape.input("input", input);
    Harness invert("invert");
    invert.input("input", run(shape));
    ImagePtr const m = run(invert);

    ImagePtr blurred = input;
    float const largest = std::max(c.blur.x, c.blur.y);
    if (c.slt && 0.7f * largest >= 0.05f) {
        Harness slt("sltBlur");
        slt.param("radius", Value(0.7f * largest))
            .param("radiusXY", Value(Point2D{100 * c.blur.x / largest, 100 * c.blur.y / largest}))
            .param("quality", Value(1))
            .input("input", input)
            .input("matte", m);
        blurred = run(slt);
    } else if (!c.slt) {
        Harness blur("blur");
        blur.param("size", Value(c.blur)).input("input", input).input("matte", m);
        blurred = run(blur);
    }
    Harness colour("alphaToColor");
    colour.param("color", Value(Pixel{c.color.r, c.color.g, c.color.b, 1})).input("input", m);
    Harness composite("alphaComposite");
    composite.param("opacity", Value(float(c.opacity)))
        .param("mode", Value(c.mode))
        .input("foreground", run(colour))
        .input("background", blurred);
    return run(composite);
}

HandCase const kHandCases[] = {
    {"defaults", Pixel{0, 0, 0, 1}, 90, Point2D{0, 0}, 1, false, {}},
    {"gaussian", Pixel{0.8f, 0.3f, 0.1f, 1}, 70, Point2D{60, 25}, 4, false, {}},
    {"blurOnly", Pixel{0, 0, 0, 1}, 0, Point2D{40, 40}, 1, false, {}},
    {"sltPyramid", Pixel{0.1f, 0.2f, 0.9f, 0.5f}, 60, Point2D{50, 25}, 5, true, {}},
    {"sltBelowThreshold", Pixel{0, 0, 0, 1}, 90, Point2D{0.07f, 0.07f}, 1, true, {}},
    {"movedSoftShape", Pixel{1, 1, 1, 1}, 50, Point2D{20, 80}, 15, false,
     {{"vignette.pos", Value(Point2D{0.15f, -0.1f})}, {"vignette.rotation", Value(25.0f)}, {"vignette.roundness", Value(40.0)},
      {"vignette.size", Value(70.0)}, {"vignette.blur", Value(Point2D{80, 30})}, {"vignette.distortion", Value(30.0)}}},
};

int const hand = test::cases("VyxVignette", "EqualsItsChildrenRunByHand", kHandCases, [](HandCase const& c) {
    ImagePtr const input = test::picture(kFrame, 11);  // premultiplied, alpha 0.25 to 1
    Settings s{{"color", Value(c.color)}, {"opacity", Value(c.opacity)}, {"blur", Value(c.blur)},
               {"applyMode", Value(c.mode)}, {"sltBlur", Value(c.slt)}};
    s.insert(s.end(), c.shape.begin(), c.shape.end());
    test::Result const out = vignette(s, input);
    ASSERT_TRUE(out.ok && out.image);
    ImagePtr const want = byHand(c, input);
    EXPECT_EQ(out.image->dod, kBox);
    EXPECT_LE(worstDifference(*out.image, *want, kBox), 1e-6);
});

// At "Normal" on the CPU the colour layer and its blend run as one pass of rows: to the bit what
// the colour and compositor children give run one after the other (the shape drawn over the whole
// frame, the blur and both children over the request), whole and in a tile, for a host working
// premultiplied and straight, at opacities down to a fifth of a percent. Behind a blur the pass
// writes the blurred picture it was handed where it lies: the same bits, and the input untouched.
struct OnePassCase {
    char const* name;
    Pixel color;
    double opacity;
    Request request;
    Point2D blur{0, 0};
};

Request straight(Request r) {
    r.flags |= Operator::OutputContext::kFlag_StraightAlpha;
    return r;
}

OnePassCase const kOnePassCases[] = {
    {"defaults", Pixel{0, 0, 0, 1}, 90, Request::whole(kFrame)},
    {"colourHalfOpacity", Pixel{0.9f, 0.4f, 0.2f, 0.3f}, 50, Request::whole(kFrame)},
    {"tile", Pixel{0.2f, 0.7f, 1.3f, 1}, 100, Request::tile(kFrame, Box(17, 9, 121, 70))},
    {"straightHost", Pixel{0.5f, 0.1f, 0.6f, 1}, 75, straight(Request::whole(kFrame))},
    {"lowOpacity", Pixel{1, 1, 1, 1}, 0.2, Request::whole(kFrame)},
    {"blurred", Pixel{0.3f, 0.6f, 0.9f, 1}, 80, Request::whole(kFrame), Point2D{60, 25}},
    {"blurredTile", Pixel{0, 0, 0, 1}, 90, Request::tile(kFrame, Box(17, 9, 121, 70)), Point2D{250, 300}},
    {"blurredStraightHost", Pixel{1.2f, 0.1f, -0.2f, 1}, 65, straight(Request::whole(kFrame)), Point2D{35, 35}},
};

int const onePass = test::cases("VyxVignette", "NormalInOnePassEqualsItsTwoChildren", kOnePassCases, [](OnePassCase const& c) {
    ImagePtr const input = test::picture(kFrame, 13);  // premultiplied, alpha 0.25 to 1
    std::vector<float> const given(input->row<float>(0), input->row<float>(0) + std::size_t(input->dodWidth()) * 4 * kFrame.height);
    auto const cpu = test::cpuEngine();
    Settings const s{{"color", Value(c.color)}, {"opacity", Value(c.opacity)}, {"blur", Value(c.blur)},
                     {"applyMode", Value(1)}};
    test::ChildSpy spy("alphaComposite", {"opacity"});
    test::Result const out = vignette(s, input, "output", c.request);
    EXPECT_EQ(std::memcmp(input->row<float>(0), given.data(), given.size() * sizeof(float)), 0) << "the input is left alone";
    ASSERT_TRUE(out.ok && out.image);
    EXPECT_TRUE(spy.calls().empty()) << "one pass, not the compositor child";

    Harness shape("vignette");
    shape.param("roundness", Value(100.0)).param("aspect", Value(33.0)).param("blur", Value(Point2D{300, 300}));
    shape.input("input", input);
    Harness invert("invert");
    invert.input("input", run(shape));
    ImagePtr const m = run(invert);
    auto over = [&](Harness& h) {
        test::Result const r = h.eval(c.request, *cpu);
        EXPECT_TRUE(r.ok && r.image);
        return r.image;
    };
    Harness blur("blur");
    blur.param("size", Value(c.blur)).input("input", input).input("matte", m);
    Harness colour("alphaToColor");
    colour.param("color", Value(Pixel{c.color.r, c.color.g, c.color.b, 1})).input("input", m);
    // A blur reads around the request: the tile's is as wide as the frame (the blurred tile's
    // amounts reach past it), so it is blurred whole, then cut to the request.
    ImagePtr blurred = over(blur);
    if (c.blur.x != 0 || c.blur.y != 0) {
        test::Result const whole = blur.eval(c.request.flags & Operator::OutputContext::kFlag_StraightAlpha
                                                 ? straight(Request::whole(kFrame))
                                                 : Request::whole(kFrame),
                                             *cpu);
        ASSERT_TRUE(whole.ok && whole.image);
        blurred = cpu->copyPadded(whole.image, c.request.roi.intersect(whole.image->dod));
    }
    Harness composite("alphaComposite");
    composite.param("opacity", Value(float(c.opacity))).param("mode", Value(1)).input("foreground", over(colour)).input("background", blurred);
    ImagePtr const want = over(composite);
    ASSERT_TRUE(want);
    ASSERT_EQ(out.image->dod, want->dod);
    EXPECT_EQ(out.image->alphaType, want->alphaType);
    for (int y = want->dod.y0; y < want->dod.y1; ++y)
        ASSERT_EQ(std::memcmp(out.image->row<float>(y), want->row<float>(y), std::size_t(want->dodWidth()) * 16), 0) << "row " << y;
});

// ---- what the children are handed ----

TEST(VyxVignette, HandsTheSltBlurItsRadiusAndPercentages) {
    struct Case {
        Point2D blur;
        bool runs;
        float radius;
        Point2D xy;
    };
    ImagePtr const input = opaqueChart();
    for (Case const& c : {Case{{50, 25}, true, 35.0f, {100, 50}}, Case{{0.08f, 0.08f}, true, 0.7f * 0.08f, {100, 100}},
                          Case{{0.07f, 0.07f}, false, 0, {}}, Case{{10, 40}, true, 28.0f, {25, 100}}}) {
        SCOPED_TRACE(::testing::Message() << c.blur.x << "," << c.blur.y);
        test::ChildSpy slt("sltBlur", {"radius", "radiusXY", "quality", "edgeMode", "blurAlpha"});
        test::ChildSpy gaussian("blur", {"size"});
        ASSERT_TRUE(vignette({{"sltBlur", Value(true)}, {"blur", Value(c.blur)}}, input).image);
        EXPECT_TRUE(gaussian.calls().empty());
        ASSERT_EQ(slt.calls().size(), c.runs ? 1u : 0u);
        if (!c.runs) continue;
        test::ChildSpy::Call const call = slt.calls()[0];
        EXPECT_FLOAT_EQ(call.at("radius").toFloat(), c.radius);
        EXPECT_FLOAT_EQ(call.at("radiusXY").toPoint().x, c.xy.x);
        EXPECT_FLOAT_EQ(call.at("radiusXY").toPoint().y, c.xy.y);
        EXPECT_EQ(call.at("quality").toInt(), 1);
        EXPECT_EQ(call.at("edgeMode").toInt(), 1) << "its own default, Repeat";
        EXPECT_TRUE(call.at("blurAlpha").toBool());
    }
}

TEST(VyxVignette, NoStrengthHandsTheFrameOnButTheShapeIsStillMade) {
    ImagePtr const input = test::picture(kFrame, 5);
    Settings const none{{"opacity", Value(0.0)}, {"blur", Value(Point2D{0, 0})}};
    {
        test::ChildSpy shape("vignette", {"size"});
        test::ChildSpy composite("alphaComposite", {"opacity"});
        test::Result const out = vignette(none, input);
        ASSERT_TRUE(out.ok && out.image);
        EXPECT_EQ(worstDifference(*out.image, *input, kBox), 0.0);
        EXPECT_TRUE(shape.calls().empty()) << "nothing runs";
        EXPECT_TRUE(composite.calls().empty());
    }
    // The shape output ignores the strength: M is 0 at the centre and 1 in the corners.
    test::ChildSpy shape("vignette", {"size", "aspect"});
    test::Result const m = vignette(sharp(none), input, "shape");
    ASSERT_TRUE(m.ok && m.image);
    EXPECT_EQ(m.image->channelMask, std::uint32_t(Image::kChannelMask_A));
    EXPECT_EQ(test::pixelAt(*m.image, 80, 45).a, 0.0f);
    EXPECT_EQ(test::pixelAt(*m.image, 1, 1).a, 1.0f);
    ASSERT_EQ(shape.calls().size(), 1u);
    EXPECT_EQ(shape.calls()[0].at("aspect").toDouble(), 33.0) << "the shape reads the effect's own default";
    // No input: no output.
    EXPECT_FALSE(vignette({}, nullptr).image);
}

// The shape is drawn once and kept while nothing it depends on changes: one instance rendering
// a sequence of settings, frames, scales and regions gives, every time, what a fresh instance
// gives to the bit, and draws the shape again only when the shape's parameters or the frame's
// geometry change.
TEST(VyxVignette, AKeptShapeRendersAsAFreshOne) {
    test::ChildSpy spy("vignette", {"size"});
    auto const cpu = test::cpuEngine();
    ImagePtr const chart = opaqueChart(), other = test::picture(kFrame, 9);
    Harness kept("vyxVignette");
    Request half = Request::whole(kFrame);
    half.renderScale = Point2D{0.5f, 0.5f};
    struct Step {
        char const* what;
        Settings settings;
        ImagePtr input;
        Request request;
        char const* output;
        std::size_t draws;  // times the shape is drawn
    };
    // Every step sets every parameter the steps touch.
    auto settings = [](Point2D softness, double size, Pixel colour, double opacity) {
        return Settings{{"vignette.blur", Value(softness)}, {"blur", Value(Point2D{6, 6})}, {"vignette.size", Value(size)},
                        {"color", Value(colour)}, {"opacity", Value(opacity)}};
    };
    Pixel const black{0, 0, 0, 1};
    Settings const soft = settings({40, 40}, 90, black, 90), smaller = settings({40, 40}, 60, black, 90),
                   red = settings({40, 40}, 60, Pixel{1, 0, 0, 1}, 60), sharpShape = settings({0, 0}, 60, black, 90);
    Step const steps[] = {
        {"first render", soft, chart, Request::whole(kFrame), "output", 1},
        {"the same again", soft, chart, Request::whole(kFrame), "output", 0},
        {"another picture", soft, other, Request::whole(kFrame), "output", 0},
        {"a tile", soft, chart, Request::tile(kFrame, Box(30, 20, 90, 60)), "output", 0},
        {"the shape output", soft, chart, Request::whole(kFrame), "shape", 0},
        {"the shape's size", smaller, chart, Request::whole(kFrame), "output", 1},
        {"colour and opacity", red, chart, Request::whole(kFrame), "output", 0},
        {"half the render scale", red, chart, half, "output", 1},
        {"the sharp shape", sharpShape, chart, Request::whole(kFrame), "output", 1},
        {"back to the first settings", soft, chart, Request::whole(kFrame), "output", 1},
    };
    for (Step const& step : steps) {
        SCOPED_TRACE(step.what);
        for (auto const& [id, v] : step.settings) kept.param(id, v);
        kept.clearInputs().input("input", step.input);
        spy.clear();
        test::Result const got = kept.eval(step.request, *cpu, step.output);
        EXPECT_EQ(spy.calls().size(), step.draws);
        Harness fresh("vyxVignette");
        for (auto const& [id, v] : step.settings) fresh.param(id, v);
        fresh.input("input", step.input);
        test::Result const want = fresh.eval(step.request, *cpu, step.output);
        ASSERT_TRUE(got.ok && got.image && want.ok && want.image);
        ASSERT_EQ(got.image->dod, want.image->dod);
        EXPECT_EQ(worstDifference(*got.image, *want.image, want.image->dod), 0.0);
    }
}

TEST(VyxVignette, ValuesThatAreNotNumbersCountAsZero) {
    float const nan = std::numeric_limits<float>::quiet_NaN();
    ImagePtr const input = test::picture(kFrame, 9);
    struct Case {
        Settings bad, good;
    };
    for (Case const& c : {Case{{{"opacity", Value(double(nan))}}, {{"opacity", Value(0.0)}}},
                          Case{{{"blur", Value(Point2D{nan, 20})}}, {{"blur", Value(Point2D{0, 20})}}},
                          Case{{{"blur", Value(Point2D{nan, nan})}, {"sltBlur", Value(true)}}, {{"blur", Value(Point2D{0, 0})}}},
                          Case{{{"opacity", Value(double(INFINITY))}, {"blur", Value(Point2D{30, 30})}},
                               {{"opacity", Value(0.0)}, {"blur", Value(Point2D{30, 30})}}}}) {
        test::Result const bad = vignette(c.bad, input), good = vignette(c.good, input);
        ASSERT_TRUE(bad.image && good.image);
        EXPECT_TRUE(test::allFinite(*bad.image, kBox));
        EXPECT_EQ(worstDifference(*bad.image, *good.image, kBox), 0.0);
    }
}

TEST(VyxVignette, AnUnknownBlendModeIsAnErrorNamingTheEffect) {
    ImagePtr const input = test::picture(kFrame, 4);
    for (std::int32_t mode : {-1, 24, 1000}) {
        try {
            vignette({{"applyMode", Value(mode)}}, input);
            ADD_FAILURE() << mode << " rendered";
        } catch (Exception const& e) {
            EXPECT_EQ(std::string(e.what()).rfind("vyxVignette: \"applyMode\"", 0), 0u) << e.what();
        }
    }
    // Its matte does not depend on the mode.
    EXPECT_TRUE(vignette({{"applyMode", Value(24)}}, input, "shape").image);
}

int const conformance = [] {
    test::Conformance c{"vyxVignette",
                        {{"defaults", {}},
                         {"gaussianMultiply",
                          {{"blur", Value(Point2D{90, 40})}, {"opacity", Value(70.0)}, {"applyMode", Value(4)},
                           {"color", Value(Pixel{0.9f, 0.4f, 0.2f, 1})}}},
                         {"blurOnly", {{"blur", Value(Point2D{60, 60})}, {"opacity", Value(0.0)}}},
                         {"sltPyramid", {{"sltBlur", Value(true)}, {"blur", Value(Point2D{50, 25})}}},
                         {"movedSharpShape",
                          {{"vignette.blur", Value(Point2D{0, 0})}, {"vignette.pos", Value(Point2D{0.2f, 0.1f})},
                           {"vignette.rotation", Value(30.0f)}, {"vignette.roundness", Value(20.0)},
                           {"blur", Value(Point2D{20, 20})}, {"applyMode", Value(5)}}}}};
    c.tolerance = 1e-4;  // the SLT blur's engines agree within 1e-4, the Gaussian's within 1e-5
    return test::addConformance(c);
}();

// The matte alone, as parents take it: made whatever the strength.
int const shapeConformance = [] {
    test::Conformance c{"vyxVignette",
                        {{"shape_defaults", {{"opacity", Value(0.0)}}},
                         {"shape_moved",
                          {{"vignette.pos", Value(Point2D{-0.2f, 0.15f})}, {"vignette.size", Value(50.0)},
                           {"vignette.blur", Value(Point2D{60, 120})}, {"vignette.distortion", Value(40.0)}}}}};
    c.output = "shape";
    c.tolerance = 1e-6;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::vyxVignette_test
