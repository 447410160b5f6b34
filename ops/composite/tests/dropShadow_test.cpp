// "dropShadow": its declarations; the composite against a naive straight "over" of the input onto
// the shadow layer built from its own "matte" output; the matte against the children run by hand;
// the known pixels of a shadow cast by an opaque half onto a half-transparent one; a shadow moved
// past the input widening the output; opacity 0 handing the input on; its on-screen control
// writing "dve.position"; the conformance table.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "framework/OperatorManager.h"
#include "framework/UiDefinition.h"
#include "ops/matte/tests/MattePictures.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "ui/Overlay.h"

namespace fxx::dropShadow_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{80, 56};

TEST(DropShadow, DeclaresColourOpacityBlurThenTheTransformGroup) {
    boost::intrusive_ptr<Operator> op(Operator::create("dropShadow"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    ASSERT_GE(ctx.parameters.size(), 4u);
    EXPECT_EQ(ctx.parameters[0].id.str(), "color");
    EXPECT_EQ(ctx.parameters[1].id.str(), "opacity");
    EXPECT_EQ(ctx.parameters[1].definition.defaultValue.toDouble(), 50.0);
    EXPECT_EQ(ctx.parameters[2].id.str(), "blur");
    for (std::size_t i = 3; i < ctx.parameters.size(); ++i) {
        EXPECT_EQ(ctx.parameters[i].id.str().rfind("dve.", 0), 0u) << ctx.parameters[i].id.str();
        ASSERT_FALSE(ctx.parameters[i].groups.empty());
        EXPECT_EQ(ctx.parameters[i].groups.front().str(), "dve");
    }
    auto const* position = ctx.parameter(ID("dve.position"));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->definition.defaultValue.toPoint(), (Point2D{0.06f, 0.06f}));
    ASSERT_FALSE(ctx.groups.empty());
    EXPECT_EQ(ctx.groups[0].label, String("Transform"));
    EXPECT_EQ(ctx.outputs.size(), 2u);
}

// The straight "over" of a straight pixel onto a straight one, in double.
Pixel over(Pixel const& f, Pixel const& b) {
    double const o = double(f.a) + double(b.a) * (1.0 - f.a);
    if (o == 0) return Pixel{0, 0, 0, 0};
    auto c = [&](double cf, double cb) { return float((cf * f.a + cb * b.a * (1.0 - f.a)) / o); };
    return Pixel{c(f.r, b.r), c(f.g, b.g), c(f.b, b.b), float(o)};
}

// A premultiplied pixel straightened.
Pixel straight(Pixel const& p) {
    return p.a == 0.0f ? Pixel{0, 0, 0, 0} : Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a};
}

struct Case {
    char const* name;
    Pixel color;
    double opacity;
    Value blur;  // empty: none
    Point2D position;
    Box dod;  // of the input
    Box roi;
};
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class DropShadowOver : public ::testing::TestWithParam<Case> {};

// Every output pixel is the straightened input over (K.rgb, K.a m), m the shadow matte; the matte is
// the input's alpha through the blur and dve children, run by hand.
TEST_P(DropShadowOver, IsTheInputOverTheShadowLayer) {
    Case const& c = GetParam();
    ImagePtr const input = test::picture(kFrame, 12, c.dod);
    Request const request = Request::tile(kFrame, c.roi);
    auto const cpu = test::cpuEngine();
    Harness shadow("dropShadow");
    shadow.input("input", input)
        .param("color", Value(c.color))
        .param("opacity", Value(c.opacity))
        .param("dve.position", Value(c.position));
    if (!c.blur.empty()) shadow.param("blur", c.blur);
    test::Result const matte = shadow.eval(request, *cpu, "matte");
    test::Result const out = shadow.eval(request, *cpu);
    ASSERT_TRUE(matte.ok && matte.image && out.ok && out.image);

    Harness alpha("getChannel");
    alpha.input("input", input);
    ImagePtr m = alpha.eval(Request::whole(kFrame), *cpu).image;
    if (!c.blur.empty()) {
        Harness blur("blur");
        blur.input("input", m).param("size", c.blur);
        m = blur.eval(Request::whole(kFrame), *cpu).image;
    }
    Harness dve("dve");
    dve.input("input", m).param("position", Value(c.position));
    ImagePtr const wantMatte = dve.eval(request, *cpu).image;
    ASSERT_TRUE(wantMatte);
    EXPECT_LE(test::maxDifference(*matte.image, *wantMatte, request.roi), 1e-5);  // a blur of a tile sums in another order

    EXPECT_EQ(out.image->alphaType, Image::ALPHA_STRAIGHT);
    EXPECT_EQ(out.image->dod, input->dod.unite(matte.image->dod).intersect(request.roi));
    float const ka = float(c.opacity) / 100.0f;
    for (int y = request.roi.y0; y < request.roi.y1; ++y)
        for (int x = request.roi.x0; x < request.roi.x1; ++x) {
            float const mv = test::pixelAt(*matte.image, x, y).a;
            Pixel const want = over(straight(test::pixelAt(*input, x, y)), Pixel{c.color.r, c.color.g, c.color.b, ka * mv});
            Pixel const got = test::pixelAt(*out.image, x, y);
            // Colour weighed by alpha: where the shadow's tail is all but transparent its straight
            // colour is the quotient of two vanishing numbers.
            ASSERT_NEAR(got.a, want.a, 1e-5) << x << "," << y;
            ASSERT_NEAR(got.r * got.a, want.r * want.a, 1e-5) << x << "," << y;
            ASSERT_NEAR(got.g * got.a, want.g * want.a, 1e-5) << x << "," << y;
            ASSERT_NEAR(got.b * got.a, want.b * want.a, 1e-5) << x << "," << y;
            if (want.a > 1e-3f) {
                ASSERT_NEAR(got.g, want.g, 1e-4) << x << "," << y;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropShadowOver,
    ::testing::Values(Case{"defaults", Pixel{0, 0, 0, 0}, 50, Value(), Point2D{0.06f, 0.06f}, Box(10, 8, 60, 40), Box(0, 0, 80, 56)},
                      Case{"blurredRed", Pixel{1, 0.2f, 0.1f, 0.3f}, 80, Value(Point2D{12, 6}), Point2D{-0.1f, 0.05f},
                           Box(20, 10, 70, 50), Box(0, 0, 80, 56)},
                      Case{"blurOneNumber", Pixel{0.2f, 0.4f, 0.9f, 1}, 100, Value(15.0), Point2D{0.04f, -0.08f},
                           Box(5, 5, 75, 50), Box(12, 9, 60, 44)},
                      Case{"movedPastTheInput", Pixel{0.5f, 0.5f, 0, 1}, 65, Value(), Point2D{0.3f, 0.25f},
                           Box(4, 4, 40, 30), Box(0, 0, 80, 56)},
                      Case{"extrapolated", Pixel{0.9f, 0.9f, 0.9f, 1}, 150, Value(), Point2D{0.05f, 0.05f},
                           Box(10, 8, 60, 40), Box(0, 0, 80, 56)}));

// An opaque left half casts its shadow 16 pixels right onto a white half at alpha 0.5: there
// matte 1, opacity 100 and black give (0.5, 0.5, 0.5, 1); opaque pixels stay as they are; a pixel
// of alpha 0 under the full shadow is the shadow colour.
TEST(DropShadow, KnownPixels) {
    Size const frame{64, 8};
    ImagePtr const input = test::image(frame, Box(0, 0, 48, 8), Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, [](int x, int) {
        return x < 32 ? Pixel{0.2f, 0.6f, 0.4f, 1.0f} : Pixel{1, 1, 1, 0.5f};
    });
    auto const cpu = test::cpuEngine();
    Harness shadow("dropShadow");
    shadow.input("input", input).param("opacity", Value(100.0)).param("dve.position", Value(Point2D{0.25f, 0.0f}));
    test::Result const out = shadow.eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(out.ok && out.image);
    EXPECT_EQ(out.image->dod, Box(0, 0, 64, 8));
    for (int x : {36, 40, 44}) {
        Pixel const p = test::pixelAt(*out.image, x, 3);
        EXPECT_NEAR(p.r, 0.5f, 1e-6);
        EXPECT_NEAR(p.g, 0.5f, 1e-6);
        EXPECT_NEAR(p.a, 1.0f, 1e-6);
    }
    Pixel const opaque = test::pixelAt(*out.image, 20, 3);
    EXPECT_NEAR(opaque.g, 0.6f, 1e-6);
    EXPECT_NEAR(opaque.a, 1.0f, 1e-6);
    shadow.param("color", Value(Pixel{0.3f, 0.7f, 0.9f, 0.0f})).param("dve.position", Value(Point2D{0.5f, 0.0f}));
    Pixel const bare = test::pixelAt(*shadow.eval(Request::whole(frame), *cpu).image, 56, 3);  // beyond the input
    EXPECT_NEAR(bare.r, 0.3f, 1e-6);
    EXPECT_NEAR(bare.b, 0.9f, 1e-6);
    EXPECT_NEAR(bare.a, 1.0f, 1e-6);
}

// At opacity 0 no child runs and either output is the input itself, its box and state kept.
TEST(DropShadow, OpacityZeroHandsTheInputOn) {
    ImagePtr const input = test::picture(kFrame, 3, Box(5, 6, 50, 40));
    auto const cpu = test::cpuEngine();
    Harness shadow("dropShadow");
    shadow.input("input", input).param("opacity", Value(0.0)).param("blur", Value(40.0));
    Request const request = Request::tile(kFrame, Box(0, 0, 30, 30));
    EXPECT_EQ(shadow.computeROI(request), request.roi);
    for (char const* output : {"output", "matte"}) {
        test::Result const r = shadow.eval(request, *cpu, output);
        ASSERT_TRUE(r.ok && r.image) << output;
        EXPECT_EQ(r.image->dod, input->dod) << output;
        EXPECT_EQ(r.image->alphaType, Image::ALPHA_PREMULT) << output;
        EXPECT_EQ(test::maxDifference(*r.image, *input, input->dod), 0.0) << output;
    }
}

// A context whose "input" covers the frame, for the on-screen control.
class UiValues : public test::RecordingUiContext {
public:
    Box getDOD(ID const&, double) const override { return Box(0, 0, 1920, 1080); }
};

// Dragging the transform's position handle moves the shadow: it writes "dve.position".
TEST(DropShadow, ItsOnScreenControlWritesTheShadowsPosition) {
    boost::intrusive_ptr<Operator> op(Operator::create("dropShadow"));
    ASSERT_TRUE(op && op->uiDef());
    std::unique_ptr<Overlay> overlay(op->uiDef()->overlay());
    ASSERT_TRUE(overlay);
    test::RecordingInitContext declared;
    ASSERT_TRUE(op->init(declared));
    UiValues values;
    for (auto const& p : declared.parameters) values.values[p.id] = p.definition.defaultValue;
    values.values[ID("dve.position")] = Value(Point2D{0.2f, 0.1f});
    Overlay::OverlayContext ctx;
    ctx.width = 1920;
    ctx.height = 1080;
    Matrix flip;  // the viewer as the host sets it up: image y up the screen
    flip.translate(Point4D{0, 1080, 0, 0}).scale(Point4D{1, -1, 1, 1});
    ctx.matrix = flip;
    Point2D const from = flip.transform(Point2D{960 + 0.2f * 1920, 540 + 0.1f * 1080}), to = flip.transform(Point2D{960, 540});
    EXPECT_TRUE(overlay->mouseHover(ctx, values, Overlay::MouseEvent{from, 0}));
    overlay->mouseDown(ctx, values, Overlay::MouseEvent{from, 0});
    overlay->mouseMove(ctx, values, Overlay::MouseEvent{to, 0});
    overlay->mouseRelease(ctx, values, Overlay::MouseEvent{to, 0});
    Point2D const moved = values.values[ID("dve.position")].toPoint();
    EXPECT_NEAR(moved.x, 0.0f, 1e-5);
    EXPECT_NEAR(moved.y, 0.0f, 1e-5);
    EXPECT_TRUE(values.values.find(ID("position")) == values.values.end());
}

int const conformance = test::addConformance(
    {"dropShadow",
     {{"defaults", {}},
      {"blurredMoved",
       {{"blur", Value(Point2D{10, 4})}, {"opacity", Value(90.0)}, {"color", Value(Pixel{0.8f, 0.1f, 0.3f, 1})},
        {"dve.position", Value(Point2D{-0.15f, 0.2f})}}}}});

}  // namespace
}  // namespace fxx::dropShadow_test
