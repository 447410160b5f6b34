// The keyer core's sampling overlay: a click samples one bilinear pixel (the direct formula), the
// lock stops everything, the plus modifier turns "Matte Sponge" into "Matte+" (the engine's
// routine on the documented records), and each shape edit rewrites only its own records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "effects/keyer/corvale.h"
#include "effects/keyer/tests/CorvaleTesting.h"
#include "framework/Operator.h"
#include "tests/support/Cases.h"
#include "ui/Overlay.h"

namespace fxx::corvaleOverlay_test {
namespace {

using corvale_testing::dataValue;
using corvale_testing::FrameUiContext;
using corvale_testing::spheres;
using corvale_testing::storedData;

std::unique_ptr<Overlay> overlay() {
    static boost::intrusive_ptr<Operator> const op(Operator::create("corvale"));
    return std::unique_ptr<Overlay>(op->uiDef()->overlay());
}

// A picture whose channels are smooth functions of the position: r = 0.05 x + 0.1, g = 0.6 +
// 0.02 y, b = 0.03 (x + y), a = 1.
Pixel colourAt(float x, float y) { return Pixel{0.05f * x + 0.1f, 0.6f + 0.02f * y, 0.03f * (x + y), 1.0f}; }

boost::intrusive_ptr<Image> ramp() {
    boost::intrusive_ptr<Image> image(new Image(Image::Descriptor{{16, 12}, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                                  Image::ALPHA_STRAIGHT, Box(0, 0, 16, 12)}));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            Pixel const p = colourAt(float(x), float(y));
            std::memcpy(image->row<float>(y) + 4 * x, &p, sizeof p);
        }
    return image;
}

Overlay::OverlayContext canvas() {
    Overlay::OverlayContext c;
    c.width = 16;
    c.height = 12;
    return c;
}

FrameUiContext context(std::int32_t mode, boost::intrusive_ptr<corvale::CorvaleData> const& data) {
    FrameUiContext ctx;
    ctx.foreground = ramp();
    ctx.values[ID("lockSample")] = Value(false);
    ctx.values[ID("sampleMode")] = Value(mode);
    ctx.values[ID("corvaleData")] = dataValue(data);
    ctx.values[ID("backgroundColor")] = Value(Pixel{0.1f, 0.7f, 0.2f, 1});
    return ctx;
}

void click(Overlay& o, FrameUiContext& ctx, Point2D at, std::uint32_t modifiers = 0) {
    Overlay::OverlayContext const c = canvas();
    o.mouseHover(c, ctx, {at, modifiers});
    ASSERT_TRUE(o.mouseDown(c, ctx, {at, modifiers}));
    ASSERT_TRUE(o.mouseRelease(c, ctx, {at, modifiers}));
}

TEST(CorvaleOverlay, ClickSamplesOneBilinearPixel) {
    auto o = overlay();
    FrameUiContext ctx = context(15, spheres(6000, 20000, 40000));
    click(*o, ctx, {5.25f, 3.75f});
    auto const* list = dynamic_cast<corvale::CorvaleSampleData const*>(ctx.values[ID("corvaleSamples")].custom().get());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->samples.size(), 1u);
    // The ramp is linear, so the bilinear blend is the formula at the point itself.
    Pixel const expected = colourAt(5.25f, 3.75f);
    EXPECT_NEAR(list->samples[0].r, expected.r, 1e-5);
    EXPECT_NEAR(list->samples[0].g, expected.g, 1e-5);
    EXPECT_NEAR(list->samples[0].b, expected.b, 1e-5);
    // "Preview Samples" writes the key back unchanged.
    auto const* data = storedData(ctx);
    ASSERT_TRUE(data);
    auto const original = spheres(6000, 20000, 40000);
    for (int e = 0; e < 3; ++e) EXPECT_TRUE(data->elements[e] == original->elements[e]);
}

TEST(CorvaleOverlay, LockStopsPressAndDrawing) {
    auto o = overlay();
    FrameUiContext ctx = context(4, spheres(6000, 20000, 40000));
    ctx.values[ID("lockSample")] = Value(true);
    Overlay::OverlayContext const c = canvas();
    EXPECT_FALSE(o->mouseDown(c, ctx, {{4, 4}, 0}));
    EXPECT_FALSE(o->mouseRelease(c, ctx, {{4, 4}, 0}));
    for (std::string const& line : ctx.transcript) EXPECT_NE(line.rfind("setValue", 0), 0u) << line;
}

// The records of a context's key, and a sample's average on the keyer range.
CorvaleKeyState stateOf(boost::intrusive_ptr<corvale::CorvaleData> const& data) {
    CorvaleKeyState s;
    s.backgroundColor = Pixel{0.1f, 0.7f, 0.2f, 1};
    s.corvaleData = data;
    buildKeyerRecords(s);
    return s;
}

TEST(CorvaleOverlay, PlusTurnsMatteSpongeIntoMattePlus) {
    auto const data = spheres(6000, 20000, 40000);
    auto o = overlay();
    FrameUiContext ctx = context(4, data);
    Point2D const at{6.0f, 2.0f};  // a whole pixel: the sample is that pixel
    click(*o, ctx, at, 1);
    CorvaleKeyState ref = stateOf(data);
    Pixel const p = colourAt(6, 2);
    corvale::pixeli const A{keyerChannel(p.r), keyerChannel(p.g), keyerChannel(p.b), keyerChannel(p.a)};
    for (auto* r : {&ref.R0, &ref.R1, &ref.R2}) corvale::ldnt_mid(A, r, 1.0f), corvale::remove_inconsistence(1, r);
    auto const* out = storedData(ctx);
    ASSERT_TRUE(out);
    corvale::fixcoef const* records[3] = {&ref.R0, &ref.R1, &ref.R2};
    for (int e = 0; e < 3; ++e) {
        corvale::CorvaleDataElement expected;
        expected.fromFixcoef(*records[e]);
        EXPECT_TRUE(out->elements[e] == expected) << e;
    }
}

// Each edit touches only its shape's records: outer R0 and R2, middle all, inner R0 and R1.
struct EditCase {
    char const* name;
    std::int32_t mode;
    std::uint32_t modifiers;
    bool touches[3];
    Point2D at{9.5f, 6.5f};  // dents of the inner shape need a colour inside it: (0, 5) is near the backing
};

EditCase const kEdits[] = {
    {"spillSponge", 5, 0, {true, false, true}},      {"spillPlus", 5, 1, {true, false, true}},
    {"cleanFGNoise", 3, 0, {true, false, true}},     {"cleanBGNoise", 2, 0, {true, true, false}},
    {"restoreDetail", 7, 0, {true, true, false}, {0.0f, 5.0f}},    {"detailMinus", 7, 4, {true, true, false}},
    {"makeTransparent", 6, 0, {true, true, true}},   {"matteMinus", 4, 4, {true, true, true}},
};

int const edits = test::cases("CorvaleOverlay", "EditsOnlyItsRecords", kEdits, [](EditCase const& c) {
    auto const data = spheres(6000, 20000, 40000);
    auto o = overlay();
    FrameUiContext ctx = context(c.mode, data);
    click(*o, ctx, c.at, c.modifiers);
    auto const* out = storedData(ctx);
    ASSERT_TRUE(out);
    bool anyChange = false;
    for (int e = 0; e < 3; ++e) {
        bool const same = out->elements[e] == data->elements[e];
        if (!c.touches[e]) {
            EXPECT_TRUE(same) << e;
        }
        anyChange = anyChange || !same;
    }
    EXPECT_TRUE(anyChange);
});

}  // namespace
}  // namespace fxx::corvaleOverlay_test
