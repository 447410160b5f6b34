// "dve", its move so far: whole-pixel moves against the input itself, layouts kept, the region it
// reads (DVE::calcROI) against the moved request, the settings it refuses until they are built,
// its declarations by host and its on-screen control; the conformance table (tiles at a move
// between pixels).
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "ops/geometry/DVE.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "ops/geometry/TextureDveOverlay.h"

namespace fxx::dve_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{40, 24};

float at(Image const& image, int x, int y, int c) {
    return image.dod.contains(x, y) ? reinterpret_cast<float const*>(image.pixel(x, y))[c] : 0.0f;
}

// Output (x, y) is input (x - dx, y - dy), premultiplied, for every layout's channels.
TEST(Dve, AWholePixelMoveIsTheInputMoved) {
    struct Case {
        Point2D position;
        int dx, dy;
        Image::ChannelMask mask;
    };
    for (Case c : {Case{{0.25f, 0.0f}, 10, 0, Image::kChannelMask_RGBA}, Case{{-0.1f, 0.5f}, -4, 12, Image::kChannelMask_RGBA},
                   Case{{0.0f, 0.0f}, 0, 0, Image::kChannelMask_RGBA}, Case{{0.5f, -0.25f}, 20, -6, Image::kChannelMask_A}}) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << " mask " << c.mask);
        ImagePtr const input = test::picture(kFrame, 4, Box(), c.mask);
        test::Harness h("dve");
        h.input("input", input).param("position", Value(c.position));
        auto const cpu = test::cpuEngine();
        test::Result const r = h.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        ASSERT_EQ(r.image->channelMask, c.mask);
        int const channels = Image::channelCount(c.mask);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x)
                for (int k = 0; k < channels; ++k)
                    ASSERT_EQ(at(*r.image, x, y, k), at(*input, x - c.dx, y - c.dy, k)) << x << "," << y;
    }
}

// The region read is the request moved back, its bounding box in whole pixels, grown by the
// filter's two-pixel reach; without a frame nothing moves.
TEST(Dve, ReadsTheRequestMovedBack) {
    test::Harness h("dve");
    h.param("position", Value(Point2D{0.1f, -0.25f}));  // 4 and -6 pixels of a 40 x 24 frame
    EXPECT_EQ(h.computeROI(Request::tile(kFrame, Box(10, 10, 20, 16))), Box(4, 14, 18, 24));
    h.param("position", Value(Point2D{0.0125f, 0.0f}));  // half a pixel
    EXPECT_EQ(h.computeROI(Request::tile(kFrame, Box(10, 10, 20, 16))), Box(7, 8, 22, 18));
    Operator::OutputContext out;
    out.size = kFrame;
    out.roi = Box(10, 10, 20, 16);
    EXPECT_EQ(DVE::calcROI(OpAdapter::ExecContext(h.adapter()), out, 1), Box(8, 8, 22, 18));  // its own default: no move
}

// Settings the move does not build are refused with the operator's name, not ignored.
TEST(Dve, RefusesWhatIsNotBuilt) {
    ImagePtr const input = test::picture(kFrame, 4);
    auto const cpu = test::cpuEngine();
    for (auto const& [id, value] : std::vector<std::pair<char const*, Value>>{{"rotate", Value(10.0f)},
                                                                              {"scale", Value(Point2D{50, 100})},
                                                                              {"left", Value(25.0)},
                                                                              {"filter", Value(std::int32_t(1))},
                                                                              {"anchor", Value(Point2D{10, 0})},
                                                                              {"motionBlur.enable", Value(true)}}) {
        test::Harness h("dve");
        h.input("input", input).param(id, value);
        try {
            h.eval(Request::whole(kFrame), *cpu);
            ADD_FAILURE() << id << " was taken";
        } catch (Exception const& e) {
            EXPECT_EQ(std::string(e.what()).rfind("dve: ", 0), 0u) << e.what();
        }
    }
    test::Harness camera("dve");  // the camera changes nothing while the layer is in the frame's plane
    camera.input("input", input).param("cameraZ", Value(50.0)).param("cameraPos", Value(Point2D{0.2f, 0.1f}));
    EXPECT_TRUE(camera.eval(Request::whole(kFrame), *cpu).ok);
}

// The FxPlug host (word 1) sees no tracking group; a tracking host gets it first, a child of it
// without the surface and with two modes; such hosts also scale below zero.
TEST(Dve, DeclaresTheTrackingGroupForHostsThatTrack) {
    struct FlagsHost : Host {
        explicit FlagsHost(std::uint32_t f) : word(f) {}
        ID name() const override { return ID("test"); }
        std::uint32_t flags() const override { return word; }
        bool supports(std::int32_t) const override { return false; }
        std::int32_t integerInfo() const override { return 0; }
        std::uint32_t word;
    };
    struct Case {
        std::uint32_t word;
        bool child;
        std::vector<std::string> first;
        std::size_t modes;
        float scaleMin;
    };
    for (Case const& c : {Case{1u, false, {"top", "bottom"}, 0, 0.0f},
                          Case{0x2000001u, false, {"transform", "surface", "mode", "wrap", "order", "top"}, 3, -500.0f},
                          Case{0x2000001u, true, {"transform", "mode", "wrap", "order", "top"}, 2, -500.0f},
                          Case{0x10000001u, false, {"top"}, 0, -500.0f}}) {
        SCOPED_TRACE(c.word);
        FlagsHost const host(c.word);
        test::RecordingInitContext ctx;
        ctx.hostPtr = &host;
        ctx.child = c.child;
        boost::intrusive_ptr<Operator> op(Operator::create("dve"));
        ASSERT_TRUE(op && op->init(ctx));
        std::vector<std::string> first;
        for (std::size_t i = 0; i < c.first.size(); ++i) first.push_back(ctx.parameters.at(i).id.str());
        EXPECT_EQ(first, c.first);
        auto const* mode = ctx.parameter(ID("mode"));
        EXPECT_EQ(mode ? mode->definition.items.size() : 0u, c.modes);
        EXPECT_EQ(ctx.parameter(ID("scale"))->definition.sliderMin.toPoint().x, c.scaleMin);
        EXPECT_EQ(ctx.groups.back().id, "motionBlur");
        ASSERT_TRUE(ctx.parameter(ID("motionBlur.samples")));
        EXPECT_EQ(ctx.parameter(ID("motionBlur.samples"))->groups, std::vector<ID>{ID("motionBlur")});
        EXPECT_EQ(ctx.openGroups(), 0u);
    }
}

// The on-screen control is the texture transforms' control, in its 3-D model over the transform's
// own parameters and in its 2-D model where a parent shows only some of them under a prefix.
TEST(Dve, ItsOnScreenControlIsTheTextureTransformsControl) {
    boost::intrusive_ptr<Operator> op(Operator::create("dve"));
    ASSERT_TRUE(op && op->uiDef());
    std::unique_ptr<Overlay> overlay(op->uiDef()->overlay());
    auto const* control = dynamic_cast<TextureDveOverlay const*>(overlay.get());
    ASSERT_TRUE(control);
    test::RecordingInitContext declared;
    ASSERT_TRUE(op->init(declared));
    test::RecordingUiContext own, shown;
    for (auto const& p : declared.parameters) own.values[p.id] = p.definition.defaultValue;
    shown.values[ID("position")] = Value(Point2D{0, 0});
    EXPECT_TRUE(control->is3D(own));
    EXPECT_FALSE(control->is3D(shown));
}

int const conformance = test::addConformance(
    {"dve",
     {{"defaults", {}},
      {"wholePixels", {{"position", Value(Point2D{0.125f, -0.25f})}}},
      {"betweenPixels", {{"position", Value(Point2D{0.0333f, 0.071f})}}}},
     {{"input"}},
     1e-4});

}  // namespace
}  // namespace fxx::dve_test
