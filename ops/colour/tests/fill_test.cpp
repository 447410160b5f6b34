// "fill": the channel rule for every mask and layout against the rule written out per pixel, the
// output's channels and alpha state, and the regions.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/Exception.h"
#include "ops/colour/tests/Chart.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::fill_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// Runs the "fill" operator on small charts through a Harness on the CPU engine and compares the
// output with expectations worked out beside it. The parameterised test takes a FillCase, builds
// an input of the wanted layout, reads it back as four values and derives each expected pixel from
// the mask. The plain tests then cover the output box for several requests, an absent input and a
// two-channel input that is refused. kBox lies well inside the 160 x 90 frame, so a box that grew
// to the frame would show.
Box const kBox(3, 2, 40, 30);
Pixel const kColour{0.25f, 0.5f, 0.75f, 0.6f};

// One row of the table: the input layout and mask that go in, and the channel mask that must come
// out. outMask is stated per row because it depends on both; mask 14 keeps an RGB input RGB but
// turns a matte into RGBA.
struct FillCase {
    char const* name;
    int channels;                // of the input: 4 RGBA, 3 RGB, 1 matte
    std::int32_t mask;           // "channelMask"
    Image::ChannelMask outMask;  // of the output
};
void PrintTo(FillCase const& c, std::ostream* os) { *os << c.name; }

// An RGB input is a four-channel chart relabelled afterwards, so its pixels still hold a fourth
// float. read() and the check of k = 3 rely on that slot being there.
ImagePtr input(int channels) {
    if (channels != 3) return test::chart(kBox, channels, 7, -0.2f, 1.4f, Image::ALPHA_PREMULT);
    ImagePtr rgb = test::chart(kBox, 4, 7);
    rgb->channelMask = Image::kChannelMask_RGB;
    rgb->alphaType = Image::ALPHA_OPAQUE;
    return rgb;
}

// The input pixel as four values (a matte's value in all four).
Pixel read(Image const& image, int x, int y) {
    // Spreading the matte's value over all four lets one rule serve every layout. With mask 14 a
    // matte of 0.3 becomes the fill colour with alpha 0.3, since want.a is taken from p.a.
    if (Image::channelCount(image.channelMask) == 1) {
        float const v = test::at(image, x, y, 0);
        return Pixel{v, v, v, v};
    }
    return Pixel{test::at(image, x, y, 0), test::at(image, x, y, 1), test::at(image, x, y, 2), test::at(image, x, y, 3)};
}

class FillRule : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillRule, WritesTheMaskedChannels) {
    FillCase const& c = GetParam();
    ImagePtr const in = input(c.channels);
    Harness h("fill");
    h.param("color", Value(kColour)).param("channelMask", Value(c.mask)).input("input", in);
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(Size{160, 90}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    // Even a plain copy (mask 0) must come back as a new image, not as the input itself.
    ASSERT_NE(r.image.get(), in.get());
    EXPECT_EQ(r.image->dod, kBox);
    EXPECT_EQ(r.image->channelMask, c.outMask);
    // Only a full RGBA result is expected to be straight, also when the input was premultiplied.
    // The pixel loop still compares copied values as stored, with no division by alpha.
    EXPECT_EQ(r.image->alphaType, c.outMask == Image::kChannelMask_RGBA ? Image::ALPHA_STRAIGHT : Image::ALPHA_OPAQUE);
    for (int y = kBox.y0; y < kBox.y1; ++y)
        for (int x = kBox.x0; x < kBox.x1; ++x) {
            Pixel const p = read(*in, x, y);
            Pixel want = p;
            // Three masks change pixels: 15 replaces all four values, 14 the colour and 1 the
            // alpha. Any other value leaves want equal to the input, so 2 | 8 does not write two
            // channels but copies.
            if (c.mask == 15) want = kColour;
            if (c.mask == 14) want = Pixel{kColour.r, kColour.g, kColour.b, p.a};
            if (c.mask == 1) want.a = kColour.a;
            if (Image::channelCount(c.outMask) == 1) {
                // A one-channel output keeps its value in slot 0, while the expected value sits in
                // want.a: 0.6 for mask 1, the matte's own value for a copy.
                ASSERT_EQ(test::at(*r.image, x, y, 0), want.a) << x << "," << y;
                continue;
            }
            float const w[4] = {want.r, want.g, want.b, want.a};
            // Exact equality is intended: the values are either copied or set, never computed. For
            // RGB outputs k = 3 also checks that the unused fourth slot is carried over.
            for (int k = 0; k < 4; ++k) ASSERT_EQ(test::at(*r.image, x, y, k), w[k]) << x << "," << y << " k " << k;
        }
}

// The same mask gives different layouts by input. Mask 1 adds alpha to an RGB picture but leaves a
// matte one channel; mask 2 | 4 on a matte gives 6 with the alpha bit 1 added, hence 7, with the
// matte's value in all slots.
INSTANTIATE_TEST_SUITE_P(
    Masks, FillRule,
    ::testing::Values(FillCase{"paint", 4, 15, Image::kChannelMask_RGBA},
                      FillCase{"recolour", 4, 14, Image::kChannelMask_RGBA},
                      FillCase{"alphaOnly", 4, 1, Image::kChannelMask_RGBA},
                      FillCase{"copy", 4, 0, Image::kChannelMask_RGBA},
                      FillCase{"partialMaskCopies", 4, 2 | 8, Image::kChannelMask_RGBA},
                      FillCase{"rgbGainsAlpha", 3, 1, Image::kChannelMask_RGBA},
                      FillCase{"rgbRecolouredStaysRgb", 3, 14, Image::kChannelMask_RGB},
                      FillCase{"mattePainted", 1, 15, Image::kChannelMask_RGBA},
                      FillCase{"matteAsAlpha", 1, 14, Image::kChannelMask_RGBA},
                      FillCase{"matteConstant", 1, 1, Image::kChannelMask_A},
                      FillCase{"matteCopied", 1, 0, Image::kChannelMask_A},
                      FillCase{"matteWithColourBits", 1, 2 | 4, Image::ChannelMask(7)},
                      // Outside 0..15 the input is copied with its own channels, not merged into them.
                      FillCase{"maskTooLarge", 1, 31, Image::kChannelMask_A},
                      FillCase{"maskNegative", 3, -2, Image::kChannelMask_RGB}));

TEST(Fill, RegionsAndMissingInput) {
    auto const cpu = test::cpuEngine();
    Harness h("fill");
    h.input("input", input(4));
    // Each dod is the overlap of the request with kBox (3, 2, 40, 30): (-5, -5, 10, 10) becomes
    // (3, 2, 10, 10). A request beside the input still succeeds and yields an image, whose box is
    // empty.
    struct Region {
        Box roi, dod;
    } const regions[] = {
        {Box::infiniteBox(), kBox},                     // the input's data box
        {Box(10, 5, 20, 12), Box(10, 5, 20, 12)},       // exactly a smaller request
        {Box(-5, -5, 10, 10), Box(3, 2, 10, 10)},       // within the input
        {Box(60, 40, 80, 50), Box()},                   // nothing: an empty box, no pixels
    };
    for (Region const& g : regions) {
        test::Result const r = h.eval(Request::tile(Size{160, 90}, g.roi), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(r.image->dod, g.dod);
    }
    // Without an input there is nothing to take a box from, and the evaluation reports failure
    // through ok instead of throwing.
    Harness none("fill");
    test::Result const r = none.eval(Request::whole(Size{160, 90}), *cpu);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.image);
}

// A two-channel image has no channel a mask could add to it.
TEST(Fill, RefusesChannelsItCannotAdd) {
    auto const cpu = test::cpuEngine();
    Harness h("fill");
    h.input("input", test::chart(kBox, 2, 1));
    // The mask is left at the operator's default here. ADD_FAILURE is reached only if nothing was
    // thrown, and rfind with position 0 tests that the message starts with the operator's name.
    try {
        h.eval(Request::whole(Size{160, 90}), *cpu);
        ADD_FAILURE() << "filled a two-channel image";
    } catch (Exception const& e) {
        EXPECT_EQ(std::string(e.what()).rfind("fill: ", 0), 0u) << e.what();
    }
    h.param("channelMask", Value(std::int32_t(0)));
    EXPECT_TRUE(h.eval(Request::whole(Size{160, 90}), *cpu).ok);  // a copy keeps its channels
}

// The call is the initialiser of a namespace-scope constant, so it runs at program start-up and no
// test here has to call it. The four parameter sets cover the masks 14, 1 and 0 and the default.
int const conformance = test::addConformance(
    {"fill",
     {{"everything", {{"color", Value(kColour)}}},
      {"colourOnly", {{"color", Value(Pixel{0.9f, 0.1f, 0.3f, 0.2f})}, {"channelMask", Value(std::int32_t(14))}}},
      {"alphaOnly", {{"color", Value(Pixel{0.9f, 0.1f, 0.3f, 0.2f})}, {"channelMask", Value(std::int32_t(1))}}},
      {"copy", {{"channelMask", Value(std::int32_t(0))}}}},
     {{"input"}},
     0.0,
     0.0});
// The same operator with a one-channel input, where mask 1 keeps a matte and mask 14 turns it into
// a picture's alpha.
int const matte = test::addConformance(
    {"fill",
     {{"matteConstant", {{"color", Value(kColour)}, {"channelMask", Value(std::int32_t(1))}}},
      {"matteToAlpha", {{"color", Value(kColour)}, {"channelMask", Value(std::int32_t(14))}}}},
     {{"input", Image::kChannelMask_A}},
     0.0,
     0.0});

}  // namespace
}  // namespace fxx::fill_test
