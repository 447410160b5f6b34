// The CPU compositing primitives against naive loops over their definitions, their known values,
// and their refusal of layouts they cannot read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/Exception.h"
#include "imaging/Compositing.h"
#include "tests/support/ImageFixture.h"

namespace fxx {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using test::GuardedImage;

ImagePtr floatRGBA(Box const& box, std::uint32_t seed) {
    ImagePtr image(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, box, Image::ALPHA_PREMULT)));
    test::fillPattern(*image, seed);
    return image;
}

ImagePtr matte(Image::Format format, Box const& box, std::uint32_t seed) {
    ImagePtr image(new Image(test::descriptor(format, Image::kChannelMask_A, box)));
    if (!box.isEmpty()) test::fillPattern(*image, seed);
    return image;
}

float f(Image const& image, int x, int y, int c) { return test::component<float>(image, x, y, c); }

double matteValue(Image const& m, int x, int y) {
    return m.format == Image::kFormat_UInt8 ? test::component<std::uint8_t>(m, x, y, 0) / 255.0 : f(m, x, y, 0);
}

struct CompositeCase {
    char const* name;
    Image::Format matteFormat;
    Box matteBox;
    bool invert;
};
void PrintTo(CompositeCase const& c, std::ostream* os) { *os << c.name; }

class CompositeColor : public ::testing::TestWithParam<CompositeCase> {};

Box const kSource(-3, -2, 40, 25);
Box const kBox(0, 0, 36, 20);

// Coverage x = m a (or (1 - m) a), colour over the source as a premultiplied layer of opacity x;
// outside the matte's box the source is copied; nothing outside the box is written.
TEST_P(CompositeColor, MatchesTheDefinition) {
    CompositeCase const& c = GetParam();
    ImagePtr const source = floatRGBA(kSource, 1);
    ImagePtr const m = matte(c.matteFormat, c.matteBox, 2);
    GuardedImage dst(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kSource, Image::ALPHA_PREMULT));
    test::fillPattern(*dst, 9);
    std::vector<std::uint8_t> const before = test::snapshot(*dst);
    Pixel const color{0.2f, 0.9f, -0.1f, 0.7f};
    compositeColorA(*source, *m, *dst, kBox, color, c.invert);
    EXPECT_TRUE(dst.guardsIntact());
    double const col[4] = {color.r, color.g, color.b, 1.0};
    for (int y = kSource.y0; y < kSource.y1; ++y)
        for (int x = kSource.x0; x < kSource.x1; ++x)
            for (int k = 0; k < 4; ++k) {
                double want;
                if (!kBox.contains(x, y)) {
                    std::size_t const offset = (std::size_t(y - kSource.y0) * kSource.width() + std::size_t(x - kSource.x0)) * 16 + k * 4;
                    float v;
                    std::memcpy(&v, before.data() + offset, 4);
                    want = v;
                } else if (!c.matteBox.contains(x, y)) {
                    want = f(*source, x, y, k);
                } else {
                    double const mv = matteValue(*m, x, y);
                    double const cover = (c.invert ? 1 - mv : mv) * color.a;
                    want = f(*source, x, y, k) * (1 - cover) + col[k] * cover;
                }
                ASSERT_NEAR(f(*dst, x, y, k), want, 1e-6) << x << "," << y << " component " << k;
            }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompositeColor,
    ::testing::Values(CompositeCase{"byteMatte", Image::kFormat_UInt8, Box(-5, -5, 50, 30), false},
                      CompositeCase{"byteMatteInverted", Image::kFormat_UInt8, Box(-5, -5, 50, 30), true},
                      CompositeCase{"floatMatte", Image::kFormat_Float, Box(0, 0, 36, 20), false},
                      CompositeCase{"floatMatteInverted", Image::kFormat_Float, Box(0, 0, 36, 20), true},
                      CompositeCase{"matteSmallerThanTheBox", Image::kFormat_Float, Box(5, 3, 20, 30), false},
                      CompositeCase{"byteMatteSmallerInverted", Image::kFormat_UInt8, Box(-8, 10, 12, 14), true},
                      CompositeCase{"emptyMatteCopies", Image::kFormat_Float, Box(), false}));

struct KnownCase {
    char const* name;
    float matte;
    bool bytes;
    bool invert;
    float alpha;
    float want[4];  // over the source (0.5, 0.25, 1, 0.5), colour (1, 0, 0.5)
};
void PrintTo(KnownCase const& c, std::ostream* os) { *os << c.name; }

class CompositeColorKnown : public ::testing::TestWithParam<KnownCase> {};

TEST_P(CompositeColorKnown, GivesTheKnownPixel) {
    KnownCase const& c = GetParam();
    Box const one(0, 0, 1, 1);
    ImagePtr source(new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, one)));
    float const s[4] = {0.5f, 0.25f, 1.0f, 0.5f};
    std::memcpy(source->data, s, 16);
    ImagePtr m = matte(c.bytes ? Image::kFormat_UInt8 : Image::kFormat_Float, one, 0);
    if (c.bytes)
        m->data[0] = std::uint8_t(c.matte);
    else
        std::memcpy(m->data, &c.matte, 4);
    ImagePtr dst = floatRGBA(one, 4);
    compositeColorA(*source, *m, *dst, one, Pixel{1, 0, 0.5f, c.alpha}, c.invert);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(f(*dst, 0, 0, k), c.want[k], 1e-6) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompositeColorKnown,
    ::testing::Values(KnownCase{"matteZeroKeepsTheSource", 0, false, false, 1, {0.5f, 0.25f, 1, 0.5f}},
                      KnownCase{"matteOneLaysTheColour", 1, false, false, 1, {1, 0, 0.5f, 1}},
                      KnownCase{"invertedOneKeepsTheSource", 1, false, true, 1, {0.5f, 0.25f, 1, 0.5f}},
                      KnownCase{"invertedZeroLaysTheColourAtItsAlpha", 0, false, true, 0.5f, {0.75f, 0.125f, 0.75f, 0.75f}},
                      KnownCase{"colourAlphaZeroKeepsTheSource", 0.8f, false, false, 0, {0.5f, 0.25f, 1, 0.5f}},
                      KnownCase{"byte51IsCoverage02", 51, true, false, 1, {0.6f, 0.2f, 0.9f, 0.6f}},
                      KnownCase{"unclampedMatte", 2, false, false, 1, {1.5f, -0.25f, 0, 1.5f}}));

// (v, v, v, 1) of the matte value; floats copied bit for bit.
TEST(MatteToRGB, OpaqueGreyOfTheMatte) {
    for (Image::Format format : {Image::kFormat_UInt8, Image::kFormat_Float}) {
        ImagePtr const m = matte(format, Box(-2, 0, 30, 12), 5);
        if (format == Image::kFormat_UInt8) {
            m->pixel(0, 0)[0] = 255;
            m->pixel(1, 0)[0] = 0;
        }
        GuardedImage dst(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 28, 12)));
        matteToRGB(*m, *dst, Box(0, 0, 28, 12));
        EXPECT_TRUE(dst.guardsIntact());
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 28; ++x) {
                float const v = float(matteValue(*m, x, y));
                for (int k = 0; k < 3; ++k) ASSERT_EQ(f(*dst, x, y, k), v);
                ASSERT_EQ(f(*dst, x, y, 3), 1.0f);
            }
        if (format == Image::kFormat_UInt8) {
            EXPECT_EQ(f(*dst, 0, 0, 0), 1.0f);
            EXPECT_EQ(f(*dst, 1, 0, 0), 0.0f);
        }
    }
}

// Alpha bytes from the source's luminance in integers, or from a one-channel source's byte; the
// colour bytes never change.
TEST(CopyAlpha, WritesTheAlphaBytesOnly) {
    Box const box(0, 0, 3, 1);
    ImagePtr dst(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, box)));
    ImagePtr src(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, box)));
    std::uint8_t const pixels[12] = {255, 255, 255, 7, 255, 0, 0, 7, 0, 0, 255, 7};  // white, blue, red (B, G, R, A)
    std::memcpy(src->data, pixels, 12);
    std::memset(dst->data, 100, 12);
    copyAlpha(*dst, *src, box);
    std::uint8_t const want[3] = {255, 29, 76};
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(dst->pixel(x, 0)[3], want[x]) << x;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(dst->pixel(x, 0)[k], 100);
    }
    ImagePtr one(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_A, box)));
    one->data[0] = 1, one->data[1] = 128, one->data[2] = 254;
    copyAlpha(*dst, *one, box);
    EXPECT_EQ(dst->pixel(0, 0)[3], 1);
    EXPECT_EQ(dst->pixel(1, 0)[3], 128);
    EXPECT_EQ(dst->pixel(2, 0)[3], 254);

    // The luminance of every byte triple, against the direct formula.
    Box const wide(0, 0, 64, 16);
    ImagePtr d(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, wide)));
    ImagePtr s(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, wide)));
    test::fillPattern(*s, 3);
    copyAlpha(*d, *s, wide);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint8_t const* p = s->pixel(x, y);
            ASSERT_EQ(d->pixel(x, y)[3], (76 * p[2] + 150 * p[1] + 29 * p[0]) / 255);
        }
}

// A float side, or a source of another layout, changes nothing.
TEST(CopyAlpha, OtherFormatsChangeNothing) {
    Box const box(0, 0, 4, 2);
    ImagePtr bytes(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, box)));
    test::fillPattern(*bytes, 1);
    std::vector<std::uint8_t> const before = test::snapshot(*bytes);
    ImagePtr floats = floatRGBA(box, 2);
    copyAlpha(*bytes, *floats, box);
    EXPECT_EQ(test::snapshot(*bytes), before);
    std::vector<std::uint8_t> const floatsBefore = test::snapshot(*floats);
    copyAlpha(*floats, *bytes, box);
    EXPECT_EQ(test::snapshot(*floats), floatsBefore);
    ImagePtr dual(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_Dual, box)));
    copyAlpha(*bytes, *dual, box);
    EXPECT_EQ(test::snapshot(*bytes), before);
}

// Layouts the rows cannot step through, and boxes beyond the pixels, are refused before any write.
TEST(Compositing, RefusesWhatItCannotRead) {
    Box const box(0, 0, 8, 4);
    ImagePtr const rgba = floatRGBA(box, 1);
    ImagePtr const dst = floatRGBA(box, 2);
    ImagePtr const byteRGBA(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, box)));
    ImagePtr const halfMatte(new Image(test::descriptor(Image::kFormat_Half, Image::kChannelMask_A, box)));
    ImagePtr const floatMatte = matte(Image::kFormat_Float, box, 3);
    ImagePtr const oneFloat = matte(Image::kFormat_Float, box, 4);
    std::vector<std::uint8_t> const before = test::snapshot(*dst);
    auto refused = [&](char const* what, auto&& call) {
        try {
            call();
            ADD_FAILURE() << what << ": not refused";
        } catch (Exception const& e) {
            std::string const text = e.what();
            EXPECT_TRUE(text.rfind("compositeColorA: ", 0) == 0 || text.rfind("matteToRGB: ", 0) == 0 ||
                        text.rfind("copyAlpha: ", 0) == 0)
                << text;
        }
        EXPECT_EQ(test::snapshot(*dst), before) << what;
    };
    refused("8-bit source", [&] { compositeColorA(*byteRGBA, *floatMatte, *dst, box, Pixel{}, false); });
    refused("one-channel destination", [&] { compositeColorA(*rgba, *floatMatte, *oneFloat, box, Pixel{}, false); });
    refused("half matte", [&] { compositeColorA(*rgba, *halfMatte, *dst, box, Pixel{}, false); });
    refused("RGBA matte", [&] { compositeColorA(*rgba, *rgba, *dst, box, Pixel{}, false); });
    refused("box beyond the source", [&] { compositeColorA(*rgba, *floatMatte, *dst, Box(0, 0, 9, 4), Pixel{}, false); });
    refused("matteToRGB into 8-bit", [&] { matteToRGB(*floatMatte, *byteRGBA, box); });
    refused("matteToRGB beyond the matte", [&] { matteToRGB(*floatMatte, *dst, Box(-1, 0, 8, 4)); });
    ImagePtr const byteOne(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_A, Box(0, 0, 2, 2))));
    ImagePtr const bytes(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, box)));
    refused("copyAlpha beyond the source", [&] { copyAlpha(*bytes, *byteOne, box); });
}

}  // namespace
}  // namespace fxx
