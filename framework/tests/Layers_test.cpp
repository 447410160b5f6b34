// kit::Layers with every hook left at its default: both layers made float RGBA and premultiplied,
// a missing layer transparent, the region the layers' boxes united within the request, the output
// float RGBA of the background's size; neither layer, no output; prepare unites the domains.
#include "framework/Layers.h"

#include <gtest/gtest.h>

#include "framework/PixelRows.h"
#include "image/CpuEngine.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::Layers_test {
namespace {

using namespace kit::pixelmath;
using test::ImagePtr;

struct Params {};

// Adds the two layers on the CPU.
class LayerSum : public kit::Layers<LayerSum, Params> {
public:
    static constexpr char kName[] = "layersDefaultsProbe";
    static inline kit::Decl<Params> const kDecl{kit::input("foreground", "Foreground"),
                                                kit::input("background", "Background"), kit::output()};
    void cpu(kit::LayerFrame<Params> const& f) const {
        kit::mapLayers(kName, *f.out, f.box, [](Pixel const& a, Pixel const& b) { return a + b; }, kit::pixelsOf(f.fg),
                       kit::pixelsOf(f.bg));
    }
    void ocl(kit::LayerFrame<Params> const&) const { fail("no kernel"); }
};

kit::Registration<LayerSum> const registration("Layers Defaults Probe", caps::kEngines);

TEST(Layers, DefaultsMakeFloatPremultipliedLayersOverTheirUnitedBoxes) {
    auto cpu = test::cpuEngine();
    Size const frame{20, 10};
    // An 8-bit straight foreground and a one-channel background.
    ImagePtr const straight = test::flat(Box(0, 0, 8, 6), Pixel{1, 0.5f, 0, 0.5f}, Image::ALPHA_STRAIGHT);
    ImagePtr const fg = cpu->convert(straight, Image::kFormat_UInt8, Image::kChannelMask_RGBA);
    ImagePtr const bg = test::flat(Box(4, 2, 16, 10), Pixel{0.25f}, Image::ALPHA_OPAQUE, Image::kChannelMask_A);
    bg->size = Size{30, 20};
    test::Harness h("layersDefaultsProbe");
    h.input("foreground", fg).input("background", bg);
    test::Result const r = h.eval(test::Request::tile(frame, Box(2, 1, 12, 9)), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->dod, Box(2, 1, 12, 9));
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_RGBA);
    EXPECT_EQ(r.image->alphaType, Image::ALPHA_PREMULT);
    EXPECT_EQ(r.image->size, (Size{30, 20}));
    EXPECT_TRUE(test::near(test::pixelAt(*r.image, 3, 1), Pixel{0.5f, 0.25f, 0, 0.5f}, 0.003));  // the foreground alone
    EXPECT_TRUE(test::near(test::pixelAt(*r.image, 11, 8), Pixel{0.25f, 0.25f, 0.25f, 1}));  // the background alone
    EXPECT_TRUE(test::near(test::pixelAt(*r.image, 5, 3), Pixel{0.75f, 0.5f, 0.25f, 1.5f}, 0.003));

    // One layer: the other is transparent; none: no output.
    h.clearInputs().input("background", bg);
    EXPECT_TRUE(
        test::near(test::pixelAt(*h.eval(test::Request::whole(frame), *cpu).image, 6, 4), Pixel{0.25f, 0.25f, 0.25f, 1}));
    h.clearInputs();
    test::Result const none = h.eval(test::Request::whole(frame), *cpu);
    EXPECT_FALSE(none.ok || none.image);
}

}  // namespace
}  // namespace fxx::Layers_test
