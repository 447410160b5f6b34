#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "image/CpuEngine.h"
#include "tests/support/ImageFixture.h"

namespace fxx::Interlace_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using Field = FrameField;
Field const kFrame = kField_Frame;
Field const kEven = kField_Even;
Field const kOdd = kField_Odd;

ImagePtr field(Box const& dod, Image::Format format = Image::kFormat_Float, Image::ChannelMask mask = Image::kChannelMask_RGBA) {
    ImagePtr image(new Image(test::descriptor(format, mask, dod)));
    test::fillPattern(*image, std::uint32_t(dod.y1 * 7 + dod.y0));
    return image;
}

bool sameRow(Image const& a, int ya, Image const& b, int yb) {
    return std::memcmp(a.pixel(a.dod.x0, ya), b.pixel(b.dod.x0, yb), std::size_t(a.dodWidth()) * std::size_t(a.pixelBytes)) == 0;
}

TEST(Interlace, WholeFramesComeBackAsTheyAre) {
    CpuEngine engine;
    ImagePtr image = field(Box(0, 0, 8, 4));
    EXPECT_EQ(engine.deInterlace(image, kFrame, true), image);
    EXPECT_EQ(engine.reInterlace(image, kFrame), image);
    EXPECT_FALSE(engine.deInterlace(ImagePtr(), kEven, false));
}

TEST(Interlace, LineDoublingRepeatsEveryFieldRow) {
    CpuEngine engine;
    for (Field f : {kEven, kOdd}) {
        ImagePtr src = field(Box(0, 0, 9, 4), Image::kFormat_Float, Image::kChannelMask_A);
        ImagePtr frame = engine.deInterlace(src, f, false);
        EXPECT_EQ(frame->dod, Box(0, 0, 9, 8));
        EXPECT_EQ(frame->size, (Size{9, 8}));
        for (int y = 0; y < 8; ++y) EXPECT_TRUE(sameRow(*frame, y, *src, y / 2)) << y;
    }
}

TEST(Interlace, InterpolationRebuildsTheOtherFieldFromItsNeighbours) {
    CpuEngine engine;
    for (Image::Format format : {Image::kFormat_Float, Image::kFormat_UInt8}) {
        for (Field f : {kEven, kOdd}) {
            ImagePtr src = field(Box(0, 0, 5, 4), format);
            ImagePtr frame = engine.deInterlace(src, f, true);
            int const parity = f == kEven ? 0 : 1;
            for (int y = 0; y < 8; ++y) {
                int a = y / 2, b = std::clamp(y / 2 + (parity == 0 ? 1 : -1), 0, 3);
                for (int x = 0; x < 5; ++x)
                    for (int c = 0; c < 4; ++c) {
                        if (format == Image::kFormat_Float) {
                            float va = test::component<float>(*src, x, a, c), vb = test::component<float>(*src, x, b, c);
                            float want = (y & 1) == parity ? va : 0.5f * (va + vb);
                            ASSERT_EQ(test::component<float>(*frame, x, y, c), want) << f << " row " << y;
                        } else {
                            unsigned va = test::component<std::uint8_t>(*src, x, a, c), vb = test::component<std::uint8_t>(*src, x, b, c);
                            unsigned want = (y & 1) == parity ? va : (va + vb + 1) / 2;
                            ASSERT_EQ(test::component<std::uint8_t>(*frame, x, y, c), want) << f << " row " << y;
                        }
                    }
            }
        }
    }
}

TEST(Interlace, ReInterlaceKeepsOneParityAndRoundTrips) {
    CpuEngine engine;
    ImagePtr frame = field(Box(0, 0, 6, 7));
    for (Field f : {kEven, kOdd}) {
        ImagePtr half = engine.reInterlace(frame, f);
        EXPECT_EQ(half->dod, Box(0, 0, 6, 3));
        EXPECT_EQ(half->size, (Size{6, 3}));
        int const parity = f == kEven ? 0 : 1;
        for (int y = 0; y < 3; ++y) EXPECT_TRUE(sameRow(*half, y, *frame, 2 * y + parity)) << f << " " << y;

        ImagePtr f4 = field(Box(0, 0, 6, 4));
        ImagePtr back = engine.reInterlace(engine.deInterlace(f4, f, false), f);
        ASSERT_EQ(back->dod, f4->dod);
        EXPECT_TRUE(test::samePixels(*back, *f4, f4->dod));
    }
}

TEST(Interlace, DataBoxesNotStartingAtRowZeroStayInsideTheirRows) {
    CpuEngine engine;
    // A field starting at row 3: frame rows whose field row lies above it repeat the first row.
    ImagePtr src = field(Box(0, 3, 4, 7));
    for (bool interpolate : {false, true}) {
        ImagePtr frame = engine.deInterlace(src, kEven, interpolate);
        ASSERT_EQ(frame->dod, Box(0, 3, 4, 14));
        for (int y = 3; y < 14; ++y) {
            int a = std::clamp(y / 2, 3, 6);
            if (!interpolate || y % 2 == 0) {
                EXPECT_TRUE(sameRow(*frame, y, *src, a)) << y;
            } else {
                int b = std::clamp(y / 2 + 1, 3, 6);
                EXPECT_EQ(test::component<float>(*frame, 1, y, 2),
                          0.5f * (test::component<float>(*src, 1, a, 2) + test::component<float>(*src, 1, b, 2)));
            }
        }
    }
    // A frame starting above row 0: field rows whose frame row does not exist are zero.
    ImagePtr tall = field(Box(0, -4, 4, 4));
    ImagePtr half = engine.reInterlace(tall, kOdd);
    ASSERT_EQ(half->dod, Box(0, -4, 4, 2));
    for (int y = -4; y < 2; ++y) {
        int row = 2 * y + 1;
        if (row >= -4 && row < 4) {
            EXPECT_TRUE(sameRow(*half, y, *tall, row)) << y;
        } else {
            for (int x = 0; x < 4; ++x) EXPECT_EQ(test::component<float>(*half, x, y, 0), 0.0f);
        }
    }
}

}  // namespace
}  // namespace fxx::Interlace_test
