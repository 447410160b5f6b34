// "compareMode": its parameters by host, the switches of its UI definition, its on-screen control,
// and the view it composes (CPU engine).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/Host.h"
#include "framework/OpAdapter.h"
#include "framework/Operator.h"
#include "framework/UiDefinition.h"
#include "image/CpuEngine.h"
#include "image/Image.h"
#include "tests/support/Conformance.h"
#include "tests/support/RecordingDrawContext.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "ui/Overlay.h"

namespace fxx::compareMode_test {

using fxx::ID;
using fxx::Image;
using fxx::Value;

namespace {

class NamedHost : public fxx::Host {
public:
    explicit NamedHost(char const* name) : name_(name) {}
    ID name() const override { return name_; }
    std::uint32_t flags() const override { return 0; }
    bool supports(std::int32_t) const override { return false; }
    std::int32_t integerInfo() const override { return 0; }

private:
    ID name_;
};

boost::intrusive_ptr<fxx::Operator> makeOperator() {
    return boost::intrusive_ptr<fxx::Operator>(fxx::Operator::create("compareMode"));
}

}  // namespace

// The compareLayer parameter is declared for each of these hosts; where the mode list has four
// entries it is hidden, not left out.
TEST(CompareMode, HostsOfLayersGetTheFifthModeAndTheLayerParameter) {
    struct Case {
        char const* host;
        std::size_t modes;
        bool layerHidden;
    };
    for (Case c : {Case{"fxplug", 4, true}, Case{"ae", 5, false}, Case{"prmr", 5, false}}) {
        NamedHost host(c.host);
        fxx::test::RecordingInitContext ctx;
        // Must be set before init, which decides the mode list and the hidden flag from the host.
        // The host is a local of the loop body, so the context must not be used after this
        // iteration.
        ctx.hostPtr = &host;
        auto op = makeOperator();
        ASSERT_TRUE(op);
        op->init(ctx);
        ASSERT_TRUE(ctx.parameter(ID("mode")));
        EXPECT_EQ(ctx.parameter(ID("mode"))->definition.items.size(), c.modes) << c.host;
        EXPECT_EQ((ctx.parameter(ID("compareLayer"))->definition.flags & fxx::ParamDef::kFlag_Hidden) != 0, c.layerHidden)
            << c.host;
    }
}

// The wipe is usable in every mode except 0, the right offset only in mode 1 and the layer only in
// mode 4. The "enabled" switch follows the wipe, and the mode itself stays usable so that the user
// can always leave mode 0.
TEST(CompareMode, TheModeSwitchesTheOtherParameters) {
    auto op = makeOperator();
    fxx::UiDefinition const* def = op->uiDef();
    ASSERT_TRUE(def);
    struct Case {
        std::int32_t mode;
        bool wipe, rightOffset, layer;
    };
    for (Case c : {Case{0, false, false, false}, Case{1, true, true, false}, Case{2, true, false, false},
                   Case{3, true, false, false}, Case{4, true, false, true}}) {
        fxx::test::RecordingUiContext ctx;
        ctx.values[ID("mode")] = Value(std::uint32_t(c.mode));
        // Each parameter is updated under its own ID, since the checks below read one recorded
        // state per parameter.
        for (char const* id : {"mode", "screen.wipe", "screen.rightOffset", "compareLayer", "enabled"}) def->update(ID(id), ctx);
        EXPECT_TRUE(ctx.enabled[ID("mode")]);
        EXPECT_EQ(ctx.enabled[ID("screen.wipe")], c.wipe) << c.mode;
        EXPECT_EQ(ctx.enabled[ID("enabled")], c.wipe) << c.mode;
        EXPECT_EQ(ctx.enabled[ID("screen.rightOffset")], c.rightOffset) << c.mode;
        EXPECT_EQ(ctx.enabled[ID("compareLayer")], c.layer) << c.mode;
    }
    fxx::test::RecordingUiContext ctx;
    // A new mode asks for all parameters to be refreshed, because it governs the others. Moving
    // the wipe asks for nothing, so two calls leave a single transcript entry.
    def->changed(ID("mode"), ctx);
    def->changed(ID("screen.wipe"), ctx);
    EXPECT_EQ(ctx.transcript, std::vector<std::string>{"update *"});
}

TEST(CompareMode, TheOnScreenControlDrawsAndDragsTheWipeLine) {
    auto op = makeOperator();
    // The caller owns the overlay that the definition hands out, hence the unique_ptr.
    std::unique_ptr<fxx::Overlay> overlay(op->uiDef()->overlay());
    ASSERT_TRUE(overlay);
    fxx::Overlay::OverlayContext oc;
    oc.width = 200;
    oc.height = 100;
    fxx::test::RecordingUiContext values;
    values.values[ID("mode")] = Value(std::uint32_t(2));
    // The wipe is a percentage of the width: 25 on a width of 200 puts the line at x = 50.
    values.values[ID("screen.wipe")] = Value(25.0f);
    fxx::test::RecordingDrawContext canvas;

    overlay->draw(oc, canvas, values);
    ASSERT_EQ(canvas.of(fxx::test::DrawCall::kPrimitive).size(), 1u);
    std::vector<fxx::Point2D> const line = canvas.of(fxx::test::DrawCall::kPrimitive)[0].points;
    EXPECT_EQ(line, (std::vector<fxx::Point2D>{{50, 100}, {50, 0}}));
    EXPECT_EQ(canvas.of(fxx::test::DrawCall::kColor)[0].color, (fxx::Pixel{1, 0, 0, 1}));

    // The line is hit within a hundredth of the height either side.
    fxx::Overlay::MouseEvent near{{50.9f, 40}, 0}, far{{51.5f, 40}, 0};
    // With a height of 100 the reach is 1 unit, so 50.9 hits and 51.5 misses. The hit has to come
    // last, because the next draw takes its colour from the latest hover.
    EXPECT_FALSE(overlay->mouseHover(oc, values, far));
    EXPECT_TRUE(overlay->mouseHover(oc, values, near));
    // Without clearing, the first recorded colour would still be the red of the earlier draw.
    canvas.clear();
    overlay->draw(oc, canvas, values);
    EXPECT_EQ(canvas.of(fxx::test::DrawCall::kColor)[0].color, (fxx::Pixel{1, 1, 0, 1}));  // lit while held

    EXPECT_TRUE(overlay->mouseDown(oc, values, near));
    // The line follows the pointer: 150 of 200 is 75 per cent.
    overlay->mouseMove(oc, values, fxx::Overlay::MouseEvent{{150, 40}, 0});
    EXPECT_FLOAT_EQ(values.values[ID("screen.wipe")].toFloat(), 75.0f);
    overlay->mouseMove(oc, values, fxx::Overlay::MouseEvent{{-30, 40}, 0});
    EXPECT_FLOAT_EQ(values.values[ID("screen.wipe")].toFloat(), 0.0f);  // held at the edge
    EXPECT_FALSE(overlay->mouseRelease(oc, values, near));
    // The same move that gave 75 during the drag now changes nothing, which proves that the
    // release ended it.
    overlay->mouseMove(oc, values, fxx::Overlay::MouseEvent{{150, 40}, 0});
    EXPECT_FLOAT_EQ(values.values[ID("screen.wipe")].toFloat(), 0.0f);  // released: no drag

    // Off and Side By Side draw nothing.
    values.values[ID("mode")] = Value(std::uint32_t(1));
    canvas.clear();
    overlay->draw(oc, canvas, values);
    EXPECT_TRUE(canvas.calls.empty());
}

namespace {

// Only the data box is filled. A box smaller than the picture's size gives a picture with missing
// borders, which the centring cases need.
boost::intrusive_ptr<Image> flat(int w, int h, fxx::Box dod, float value) {
    Image::Descriptor const d{fxx::Size{w, h}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, dod};
    boost::intrusive_ptr<Image> image(new Image(d));
    fxx::fill(*image, dod, fxx::Pixel{value, value, value, 1});
    return image;
}

// Reads red only, which is enough for these grey pictures; alpha is checked separately where it
// matters.
float at(Image const& image, int x, int y) { return reinterpret_cast<float const*>(image.pixel(x, y))[0]; }

}  // namespace

TEST(CompareMode, SecondPicturesAreMovedOrCentredNotScaled) {
    fxx::OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("compareMode"), nullptr));
    boost::intrusive_ptr<fxx::Engine> cpu(new fxx::CpuEngine(nullptr));
    struct Case {
        char const* what;
        boost::intrusive_ptr<Image> original;
        int left, top, right, bottom;  // where the original's pixels land in the 8 x 4 frame
    };
    // In the first case the free space is 8 - 4 = 4 columns and 4 - 2 = 2 rows, and half of each
    // gives the offset (2, 1), so the pixels land in columns 2 to 5 and rows 1 to 2. The second
    // has the frame's size but the same small data box and lands in the same place. Scaling would
    // have spread 0.5 over the whole frame.
    std::vector<Case> const cases{
        {"a smaller picture is centred", flat(4, 2, fxx::Box(0, 0, 4, 2), 0.5f), 2, 1, 6, 3},
        {"a picture of the frame's size with half a data box moves by half of what is missing",
         flat(8, 4, fxx::Box(0, 0, 4, 2), 0.5f), 2, 1, 6, 3},
        {"a full picture stays", flat(8, 4, fxx::Box(0, 0, 8, 4), 0.5f), 0, 0, 8, 4},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        fxx::OpAdapter::ExecContext ctx(adapter);
        ctx.setInput(ID("input"), flat(8, 4, fxx::Box(0, 0, 8, 4), 1.0f)).setInput(ID("original"), c.original);
        // A wipe of 100 puts the line at the right edge, so the whole frame shows the second
        // picture and none of the input.
        ctx.setParam(ID("mode"), Value(std::uint32_t(2))).setParam(ID("screen.wipe"), Value(100.0f));
        fxx::Operator::EvalContext eval;
        eval.output.engine = cpu.get();
        eval.output.size = fxx::Size{8, 4};
        eval.output.roi = eval.output.dod = fxx::Box(0, 0, 8, 4);
        ASSERT_TRUE(ctx.evalOp(ID("output"), eval));
        ASSERT_TRUE(eval.image);
        ASSERT_EQ(eval.image->dod, fxx::Box(0, 0, 8, 4));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                // Right and bottom are exclusive, as in Box. Outside the original the view is 0,
                // not the input's 1.0, so the input doesn't show through the borders.
                bool const inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                EXPECT_EQ(at(*eval.image, x, y), inside ? 0.5f : 0.0f) << x << "," << y;
            }
    }
}

// The view's left side by mode when only some pictures are connected: "comparison" falls back to
// "original", a missing "background" is transparent black, no second picture leaves the input as
// delivered, and without an input there is no view at all, whatever else is connected.
TEST(CompareMode, MissingPicturesFallBackOrEndTheView) {
    fxx::OpAdapter adapter;
    ASSERT_TRUE(adapter.init(ID("compareMode"), nullptr));
    boost::intrusive_ptr<fxx::Engine> cpu(new fxx::CpuEngine(nullptr));
    // The input is 1.0, the original 0.5 and an absent background 0, so one value tells which
    // picture reached a pixel.
    boost::intrusive_ptr<Image> const input = flat(8, 4, fxx::Box(0, 0, 8, 4), 1.0f);
    boost::intrusive_ptr<Image> const original = flat(8, 4, fxx::Box(0, 0, 8, 4), 0.5f);
    struct Case {
        char const* what;
        std::int32_t mode;
        bool withInput, withOriginal;
        float left;   // the view's first column (-1: no view at all)
        float alpha;  // and its alpha
    };
    // No case connects "comparison" or "background". Mode 4 therefore shows the original's 0.5,
    // while mode 3 ignores the connected original and shows 0 with alpha 0.
    for (Case c : {Case{"layer, else the original", 4, true, true, 0.5f, 1.0f},
                   Case{"below, else transparent black", 3, true, true, 0.0f, 0.0f},
                   Case{"no second picture: the input", 2, true, false, 1.0f, 1.0f},
                   Case{"no input: nothing", 2, false, true, -1.0f, 0.0f},
                   Case{"no input beside the original: nothing", 1, false, true, -1.0f, 0.0f}}) {
        SCOPED_TRACE(c.what);
        fxx::OpAdapter::ExecContext ctx(adapter);
        if (c.withInput) ctx.setInput(ID("input"), input);
        if (c.withOriginal) ctx.setInput(ID("original"), original);
        ctx.setParam(ID("mode"), Value(c.mode)).setParam(ID("screen.wipe"), Value(50.0f));
        fxx::Operator::EvalContext eval;
        eval.output.engine = cpu.get();
        eval.output.size = fxx::Size{8, 4};
        eval.output.roi = eval.output.dod = fxx::Box(0, 0, 8, 4);
        // Evaluation succeeds even when there is no view; the absence shows only in the empty
        // image pointer.
        ASSERT_TRUE(ctx.evalOp(ID("output"), eval));
        if (c.left < 0) {
            EXPECT_FALSE(eval.image);
            continue;
        }
        ASSERT_TRUE(eval.image);
        // A wipe of 50 on 8 columns puts the line at x = 4, so column 0 is on the second picture's
        // side and column 7 on the input's.
        EXPECT_EQ(at(*eval.image, 0, 2), c.left);
        // Alpha separates transparent black from opaque black, which the red value alone can't do.
        EXPECT_EQ(reinterpret_cast<float const*>(eval.image->pixel(0, 2))[3], c.alpha);
        EXPECT_EQ(at(*eval.image, 7, 2), 1.0f);  // the input, right of the line
    }
}

namespace {

// Every mode over pictures of the frame; the views move pictures by whole pixels, so both engines
// and every tile give the same bits.
int const conformance = fxx::test::addConformance(
    {"compareMode",
     {{"off", {{"mode", Value(0)}}},
      {"sideBySide", {{"mode", Value(1)}, {"screen.wipe", Value(40.0f)}, {"screen.rightOffset", Value(30.0f)}}},
      {"compare", {{"mode", Value(2)}, {"screen.wipe", Value(35.0f)}}},
      {"compareBelow", {{"mode", Value(3)}, {"screen.wipe", Value(60.0f)}}},
      {"compareLayer", {{"mode", Value(4)}}}},
     {{"input"}, {"original"}, {"background"}, {"comparison"}},
     0.0,
     0.0});

}  // namespace

}  // namespace fxx::compareMode_test
