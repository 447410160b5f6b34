// compositeColorA against the formula written out per pixel: coverage from 8-bit and float mattes,
// inverted or not, the colour's alpha, and boxes reaching past the matte.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/Geometry.h"
#include "image/Image.h"
#include "imaging/CompositeColor.h"
#include "imaging/tests/ImageTestUtil.h"

namespace fxx::CompositeColor_test {
namespace {

using imaging::test::describe;
using imaging::test::fillRandom;
using imaging::test::sample;
using ImagePtr = boost::intrusive_ptr<Image>;

// The expected pixel for matte value m (nullopt-like: inside == false copies the source).
void expectPixel(Image const& src, Image const& dst, int x, int y, bool inside, float m, Pixel const& c, bool invert) {
    // The matte is inverted before the colour's alpha scales it. With c.a = 0.7, an inverted matte
    // of 0 gives coverage 0.7 and an inverted matte of 1 gives 0; inverting the product instead
    // would give 1 and 0.3.
    float const x_ = invert ? (1.0f - m) * c.a : m * c.a;
    float const colour[3] = {c.r, c.g, c.b};
    for (int k = 0; k < 4; ++k) {
        float const s = sample<float>(src, x, y, k);
        // The fourth component blends towards 1 rather than c.a, because the colour's alpha is
        // already part of the coverage. A pixel outside the matte is a plain copy, even when
        // inverted.
        float const want = !inside ? s : k < 3 ? s * (1.0f - x_) + colour[k] * x_ : s * (1.0f - x_) + x_;
        // A fatal assertion in a helper returns from the helper only, so the calling loop goes on
        // to the next pixel. The coordinates in the message tell the failures apart.
        ASSERT_FLOAT_EQ(sample<float>(dst, x, y, k), want) << x << "," << y << " k " << k;
    }
}

TEST(CompositeColorA, FormulaOverMatteLayouts) {
    // The matte lies strictly inside the images, and both boxes start at different corners, so an
    // offset taken from the wrong image's origin shows up as wrong values.
    Box const dod(-2, -1, 30, 20), matteBox(3, 2, 25, 16);
    ImagePtr src(new Image(describe(dod, Image::kFormat_Float, Image::kChannelMask_RGBA)));
    fillRandom(*src, 1);
    // Eight combinations. The first box lies within the matte; the second, 0..28 by 0..18, passes
    // the matte's 3..25 by 2..16 on all four sides.
    for (Image::Format format : {Image::kFormat_Float, Image::kFormat_UInt8})
        for (bool invert : {false, true})
            for (Box box : {Box(4, 3, 20, 12), Box(0, 0, 28, 18)}) {
                SCOPED_TRACE(testing::Message() << "format " << format << " invert " << invert << " box x1 " << box.x1);
                ImagePtr matte(new Image(describe(matteBox, format, Image::kChannelMask_A)));
                fillRandom(*matte, 2);
                ImagePtr dst(new Image(describe(dod, Image::kFormat_Float, Image::kChannelMask_RGBA)));
                // A marker value: where it is still found after the call, the pixel was not
                // written.
                imaging::test::fillValue(*dst, -9.0f);
                Pixel const c{0.9f, 0.2f, 0.4f, 0.7f};
                compositeColorA(*src, *matte, *dst, box, c, invert);
                for (int y = dod.y0; y < dod.y1; ++y)
                    for (int x = dod.x0; x < dod.x1; ++x) {
                        // Pixels of dst outside the box must keep the marker; the formula applies
                        // only within the box.
                        if (!box.contains(x, y)) {
                            ASSERT_EQ(sample<float>(*dst, x, y, 0), -9.0f);
                            continue;
                        }
                        bool const inside = matteBox.contains(x, y);
                        // The matte holds no pixel outside its own box, so it is sampled only when
                        // inside is true. The 0 used otherwise does not affect the result, since
                        // expectPixel then ignores m.
                        float const m = !inside ? 0.0f
                                        : format == Image::kFormat_UInt8 ? float(sample<std::uint8_t>(*matte, x, y, 0)) / 255.0f
                                                                          : sample<float>(*matte, x, y, 0);
                        expectPixel(*src, *dst, x, y, inside, m, c, invert);
                    }
            }
}

TEST(CompositeColorA, KnownCoverages) {
    Box const box(0, 0, 4, 2);
    ImagePtr src(new Image(describe(box, Image::kFormat_Float, Image::kChannelMask_RGBA)));
    fillRandom(*src, 3);
    ImagePtr matte(new Image(describe(box, Image::kFormat_UInt8, Image::kChannelMask_A)));
    ImagePtr dst(new Image(describe(box, Image::kFormat_Float, Image::kChannelMask_RGBA)));
    // Each run fills the whole matte with one byte and composites over all of dst, so the checks
    // after a run read that run's result and must come before the next one.
    auto run = [&](std::uint8_t m, float alpha, bool invert) {
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) sample<std::uint8_t>(*matte, x, y, 0) = m;
        compositeColorA(*src, *matte, *dst, box, Pixel{0.25f, 0.5f, 1.0f, alpha}, invert);
    };
    // Exact equality is fair here: with coverage 0 the formula is s * 1 + colour * 0, which is s
    // itself.
    run(0, 1.0f, false);  // matte 0: the source
    for (int k = 0; k < 4; ++k) EXPECT_EQ(sample<float>(*dst, 1, 1, k), sample<float>(*src, 1, 1, k));
    run(255, 1.0f, false);  // matte 1, opaque colour: the colour
    EXPECT_EQ(sample<float>(*dst, 2, 0, 0), 0.25f);
    EXPECT_EQ(sample<float>(*dst, 2, 0, 3), 1.0f);
    run(255, 1.0f, true);  // inverted matte 1: the source
    EXPECT_EQ(sample<float>(*dst, 3, 1, 1), sample<float>(*src, 3, 1, 1));
    // The coverage is 200 / 255 * 0 = 0, so the matte value no longer matters and the comparison
    // can be exact.
    run(200, 0.0f, false);  // a colour without alpha changes nothing
    EXPECT_EQ(sample<float>(*dst, 0, 0, 2), sample<float>(*src, 0, 0, 2));
    // 51 / 255 = 0.2, which float cannot hold exactly, hence the tolerance. Component 3 goes
    // towards 1, so it ends at 0.8 of the source plus 0.2.
    run(51, 1.0f, false);  // byte 51: coverage 0.2
    EXPECT_NEAR(sample<float>(*dst, 0, 1, 3), sample<float>(*src, 0, 1, 3) * 0.8f + 0.2f, 1e-6);
    // An empty matte box: the whole box is a copy.
    ImagePtr none(new Image(describe(Box(), Image::kFormat_Float, Image::kChannelMask_A)));
    // Invert is on and the colour is opaque white, so treating pixels outside the matte as matte 0
    // would give coverage 1 and a white box. The source must come through instead.
    compositeColorA(*src, *none, *dst, box, Pixel{1, 1, 1, 1}, true);
    EXPECT_EQ(sample<float>(*dst, 1, 0, 0), sample<float>(*src, 1, 0, 0));
}

}  // namespace
}  // namespace fxx::CompositeColor_test
