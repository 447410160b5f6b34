/*
 * Checks the engine's channel work on small synthetic pictures: reordering, premultiplying,
 * straightening, opacifying, flipping, matching one picture to another and copying single
 * channels. The expected pixels come from two plain reference functions, one for float and one for
 * bytes, driven by a table of orders; its first entry, the identity, also serves as reference for
 * the tests that keep the order. Results are compared by value, bit for bit where signs and
 * rounding matter, and by pointer where an operation with nothing to do should hand back its
 * input. The other properties followed through are the data box and the alpha type.
 */
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "image/AlphaRows.h"
#include "image/CpuEngine.h"
#include "tests/support/ImageFixture.h"

namespace fxx::Channels_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using F = Image::Format;

// A picture whose layout and alpha type come from the descriptor and whose pixels come from the
// seed. The alpha type is a label the caller chooses, so a test can put any state on the same kind
// of content.
ImagePtr patterned(F format, Image::ChannelMask mask, Box const& dod, Image::AlphaType alpha, std::uint32_t seed) {
    ImagePtr image(new Image(test::descriptor(format, mask, dod, alpha)));
    test::fillPattern(*image, seed);
    return image;
}

// Output position i takes source position order[i]; the alpha lands at alphaAt.
struct Order {
    // The mode handed to the engine; `order` and `alphaAt` must describe the same mode, since the
    // expected values are built from them alone.
    Engine::SwizzleMode mode;
    int order[4];
    int alphaAt;
};
// The entry at index 0 must stay the identity order: the tests of rows in their own order pass
// orders[0] to expectedFloat. As an example of a reordering entry, {1, 2, 3, 0} moves the leading
// alpha of an ARGB pixel to the end, so its alphaAt is 3.
Order const orders[] = {
    {Engine::SWIZZLE_NONE, {0, 1, 2, 3}, 3},      {Engine::SWIZZLE_RGBA_BGRA, {2, 1, 0, 3}, 3},
    {Engine::SWIZZLE_ARGB_RGBA, {1, 2, 3, 0}, 3}, {Engine::SWIZZLE_ARGB_BGRA, {3, 2, 1, 0}, 3},
    {Engine::SWIZZLE_RGBA_ARGB, {3, 0, 1, 2}, 0}, {Engine::SWIZZLE_GRAB_RGBA, {1, 0, 3, 2}, 2},
    {Engine::SWIZZLE_RGBA_RGAB, {0, 1, 3, 2}, 2},
};

// The expected float pixel: reordered, then the acting alpha flag.
void expectedFloat(float const in[4], Order const& o, int flags, float out[4]) {
    // The reorder comes first, so alpha is then looked up at its output position, not where the
    // source held it.
    for (int i = 0; i < 4; ++i) out[i] = in[o.order[i]];
    float a = out[o.alphaAt];
    // The flags are ranked, not combined: premultiply wins over straighten, and opacify acts only
    // when neither is set. The flip bit is ignored here because it moves rows, which the caller
    // accounts for.
    if (flags & Engine::SWIZZLE_FLAGS_PREMUL) {
        for (int i = 0; i < 4; ++i)
            if (i != o.alphaAt) out[i] = out[i] * a;
    } else if (flags & Engine::SWIZZLE_FLAGS_UNPREMUL) {
        for (int i = 0; i < 4; ++i)
            if (i != o.alphaAt) out[i] = a >= 0.0001f ? out[i] / a : 0.0f;
        // Written as a negated comparison so that a NaN alpha, which fails every ordered
        // comparison, is cleared together with alphas under the threshold. Such a pixel becomes
        // four zeros; an alpha of exactly 0.0001f still divides.
        if (!(a >= 0.0001f)) out[o.alphaAt] = 0.0f;
    } else if (flags & Engine::SWIZZLE_FLAGS_OPACIFY) {
        out[o.alphaAt] = 1.0f;
    }
}

// The byte counterpart of expectedFloat, with the same ranking of flags but integer arithmetic
// that truncates. Its limit for straightening is an alpha of 0 rather than a small threshold.
void expectedBytes(std::uint8_t const in[4], Order const& o, int flags, std::uint8_t out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = in[o.order[i]];
    // Held as unsigned so that products such as 255 * 255 = 65025 and the quotient before clamping
    // do not have to fit in a byte.
    unsigned a = out[o.alphaAt];
    for (int i = 0; i < 4; ++i) {
        if (i == o.alphaAt) continue;
        if (flags & Engine::SWIZZLE_FLAGS_PREMUL)
            out[i] = std::uint8_t(out[i] * a / 255);
        else if (flags & Engine::SWIZZLE_FLAGS_UNPREMUL)
            out[i] = a == 0 ? 0 : std::uint8_t(std::min(255u, out[i] * 255u / a));
    }
    if ((flags & Engine::SWIZZLE_FLAGS_UNPREMUL) && !(flags & Engine::SWIZZLE_FLAGS_PREMUL) && a == 0) out[o.alphaAt] = 0;
    // Opacify is skipped whenever either of the other two flags is present, which matches the
    // else-if chain of the float reference.
    if ((flags & Engine::SWIZZLE_FLAGS_OPACIFY) && !(flags & (Engine::SWIZZLE_FLAGS_PREMUL | Engine::SWIZZLE_FLAGS_UNPREMUL)))
        out[o.alphaAt] = 255;
}

TEST(Swizzle, ModesAndFlagsOnFloatAndBytePixels) {
    CpuEngine engine;
    // The data box starts at a negative x and the requested box lies strictly inside it, so a
    // result is right only if pixels are addressed from the data box's corner and not from the
    // start of the buffer.
    Box const dod(-2, 1, 9, 8), box(0, 2, 7, 7);
    // The last two sets cover flags together: a flip must not disturb the alpha arithmetic, and
    // premultiply with straighten must act as premultiply alone.
    int const flagSets[] = {0, Engine::SWIZZLE_FLAGS_PREMUL, Engine::SWIZZLE_FLAGS_UNPREMUL, Engine::SWIZZLE_FLAGS_OPACIFY,
                            Engine::SWIZZLE_FLAGS_FLIP | Engine::SWIZZLE_FLAGS_PREMUL,
                            Engine::SWIZZLE_FLAGS_PREMUL | Engine::SWIZZLE_FLAGS_UNPREMUL};
    for (Order const& o : orders)
        for (int flags : flagSets) {
            // Neither a reorder nor a flag leaves nothing to compute; AlphaTypeOfTheResult checks
            // that request separately, by pointer.
            if (o.mode == Engine::SWIZZLE_NONE && flags == 0) continue;
            bool const flip = flags & Engine::SWIZZLE_FLAGS_FLIP;
            ImagePtr f = patterned(Image::kFormat_Float, Image::kChannelMask_RGBA, dod, Image::ALPHA_STRAIGHT, 31);
            ImagePtr fr = engine.swizzle(f, box, o.mode, flags);
            ASSERT_EQ(fr->dod, box);
            for (int y = box.y0; y < box.y1; ++y)
                for (int x = box.x0; x < box.x1; ++x) {
                    float in[4], want[4];
                    for (int c = 0; c < 4; ++c) in[c] = test::component<float>(*f, x, y, c);
                    expectedFloat(in, o, flags, want);
                    // The mirror is taken within the requested box, not the data box. With rows 2
                    // to 6, source row 2 is expected at 2 + 7 - 1 - 2 = 6, and the middle row 4
                    // stays where it is.
                    int ry = flip ? box.y0 + box.y1 - 1 - y : y;
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(test::component<float>(*fr, x, ry, c), want[c]) << o.mode << " flags " << flags;
                }
            if (o.mode == Engine::SWIZZLE_RGBA_RGAB) continue;  // byte images: modes 0 to 5
            ImagePtr b = patterned(Image::kFormat_UInt8, Image::kChannelMask_RGBA, dod, Image::ALPHA_STRAIGHT, 32);
            ImagePtr br = engine.swizzle(b, box, o.mode, flags);
            for (int y = box.y0; y < box.y1; ++y)
                for (int x = box.x0; x < box.x1; ++x) {
                    std::uint8_t in[4], want[4];
                    for (int c = 0; c < 4; ++c) in[c] = test::component<std::uint8_t>(*b, x, y, c);
                    expectedBytes(in, o, flags, want);
                    int ry = flip ? box.y0 + box.y1 - 1 - y : y;
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(test::component<std::uint8_t>(*br, x, ry, c), want[c]) << o.mode << " flags " << flags;
                }
        }
}

// Pixels in their own order take a row of their own (premultiply and straighten of every float
// picture): to the bit what the one-component arithmetic gives, for values no pattern holds.
TEST(Swizzle, OwnOrderFloatRowsEqualTheComponentArithmeticToTheBit) {
    CpuEngine engine;
    float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Chosen around the places where results change character: both zeros, a tiny number, the
    // straighten threshold and a value just below it, infinities and NaN.
    float const values[] = {0.0f, -0.0f, 1e-30f, 0.0001f, 0.00009999f, 0.5f, 1.0f, 3.5f, -0.25f, inf, -inf, nan};
    int const n = int(sizeof values / sizeof values[0]);
    ImagePtr image(new Image(n * n, 1, Image::kFormat_Float, Image::kChannelMask_RGBA));
    for (int i = 0; i < n * n; ++i) {
        // Alpha holds one value for n pixels while red walks through all n, so n * n pixels pair
        // each red with each alpha. With n = 12, pixel 50 has red values[2] = 1e-30, green
        // values[7] = 3.5 and alpha values[4] = 0.00009999, which straightening must clear.
        float const px[4] = {values[i % n], values[(i / n + 3) % n], -values[i % n], values[i / n]};
        for (int c = 0; c < 4; ++c) test::setComponent(*image, i, 0, c, px[c]);
    }
    for (int flags : {int(Engine::SWIZZLE_FLAGS_PREMUL), int(Engine::SWIZZLE_FLAGS_UNPREMUL), int(Engine::SWIZZLE_FLAGS_OPACIFY)}) {
        ImagePtr out = engine.swizzle(image, image->dod, Engine::SWIZZLE_NONE, flags);
        for (int i = 0; i < n * n; ++i) {
            float in[4], want[4];
            for (int c = 0; c < 4; ++c) in[c] = test::component<float>(*image, i, 0, c);
            expectedFloat(in, orders[0], flags, want);
            for (int c = 0; c < 4; ++c) {
                // The bytes are compared because == treats 0.0 and -0.0 as equal and would hide a
                // lost sign.
                float const got = test::component<float>(*out, i, 0, c);
                // A quotient of two NaNs takes the sign and payload of whichever operand the
                // compiler put first (the eight-pixel lanes and the reference differ there), so a
                // NaN is compared as a NaN; everything else to the bit.
                if (std::isnan(want[c]))
                    ASSERT_TRUE(std::isnan(got)) << "flags " << flags << " pixel " << i << " channel " << c;
                else
                    ASSERT_EQ(std::memcmp(&got, &want[c], sizeof got), 0)
                        << "flags " << flags << " pixel " << i << " channel " << c;
            }
        }
    }
}

// The alpha rows in each of their lane forms (four and two pixels a register, one pixel): to the
// bit the one-component arithmetic, for every row length around the register widths (tails), in
// place and into another row.
TEST(AlphaRows, EveryLaneFormEqualsTheComponentArithmeticToTheBit) {
    float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    float const values[] = {0.0f, -0.0f, 1e-30f, 0.0001f, 0.00009999f, 0.5f, 1.0f, 3.5f, -0.25f, inf, -inf, nan};
    int const n = int(sizeof values / sizeof values[0]);
    // The same value pairs as in the test above, but as a bare run of floats, four to a pixel,
    // since the row functions take pointers and a length rather than pictures.
    std::vector<float> pixels;
    for (int i = 0; i < n * n; ++i)
        for (float v : {values[i % n], values[(i / n + 3) % n], -values[i % n], values[i / n]}) pixels.push_back(v);
    using Row = void (*)(float const*, float*, int, alpharows::Lanes);
    struct Case {
        char const* name;
        Row row;
        // A list because one call of expectedFloat cannot straighten and then premultiply: given
        // both flags it would only premultiply. The combined row therefore takes two reference
        // passes.
        std::vector<int> flags;  // applied in turn by the reference
    };
    Case const cases[] = {
        {"premultiply", &alpharows::premultiply, {Engine::SWIZZLE_FLAGS_PREMUL}},
        {"straighten", &alpharows::straighten, {Engine::SWIZZLE_FLAGS_UNPREMUL}},
        {"straightenPremultiply", &alpharows::straightenPremultiply,
         {Engine::SWIZZLE_FLAGS_UNPREMUL, Engine::SWIZZLE_FLAGS_PREMUL}},
        {"opacify", &alpharows::opacify, {Engine::SWIZZLE_FLAGS_OPACIFY}},
    };
    // The longest row is n * n - 5 pixels so that it still fits when it starts at pixel 5: 5 + 139
    // = 144, the whole set. The shifted start puts other values into each lane and into the tail.
    // Length 0 has no pixel to compare and only exercises the call.
    for (auto lanes : {alpharows::Lanes::Widest, alpharows::Lanes::Avx2, alpharows::Lanes::OnePixel})
        for (Case const& c : cases)
            for (int length : {0, 1, 2, 3, 4, 5, 7, 8, 9, 13, n * n - 5})
                for (int first : {0, 5})
                    for (bool inPlace : {false, true}) {
                        std::vector<float> in(pixels.begin() + 4 * first, pixels.begin() + 4 * (first + length));
                        // The filler exposes pixels the row function left unwritten: no expected
                        // alpha is 7, so an untouched pixel cannot pass.
                        std::vector<float> out(in.size(), 7.0f);
                        // A second copy, because the in-place run overwrites its source while `in`
                        // must stay intact for the reference.
                        std::vector<float> work = in;
                        c.row(work.data(), inPlace ? work.data() : out.data(), length, lanes);
                        float const* got = inPlace ? work.data() : out.data();
                        for (int i = 0; i < length; ++i) {
                            float want[4];
                            std::memcpy(want, &in[4 * i], sizeof want);
                            for (int flags : c.flags) {
                                float step[4];
                                // The result goes through `step` because expectedFloat reads its
                                // input by reordered index while writing its output; the two
                                // arrays must not be the same.
                                expectedFloat(want, orders[0], flags, step);
                                std::memcpy(want, step, sizeof want);
                            }
                            ASSERT_EQ(std::memcmp(got + 4 * i, want, sizeof want), 0)
                                << c.name << " lanes " << int(lanes) << " length " << length << " first " << first
                                << " in place " << inPlace << " pixel " << i;
                        }
                    }
}

// Expected values written out by hand, so that an error shared by the engine and the reference
// functions would still show.
TEST(Swizzle, AlphaArithmeticAtTheEdges) {
    CpuEngine engine;
    float const nan = std::numeric_limits<float>::quiet_NaN();
    struct FloatCase {
        int flags;
        float in[4], want[4];
    } const floats[] = {
        {Engine::SWIZZLE_FLAGS_UNPREMUL, {0.3f, 0.2f, 0.1f, 0.00005f}, {0, 0, 0, 0}},
        {Engine::SWIZZLE_FLAGS_UNPREMUL, {0.25f, 0.25f, 0.25f, 0.5f}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {Engine::SWIZZLE_FLAGS_UNPREMUL, {0.25f, 0.25f, 0.25f, nan}, {0, 0, 0, 0}},
        {Engine::SWIZZLE_FLAGS_PREMUL, {0.5f, 1.0f, 2.0f, 0.5f}, {0.25f, 0.5f, 1.0f, 0.5f}},
    };
    for (FloatCase const& c : floats) {
        ImagePtr image(new Image(1, 1, Image::kFormat_Float, Image::kChannelMask_RGBA));
        for (int i = 0; i < 4; ++i) test::setComponent(*image, 0, 0, i, c.in[i]);
        ImagePtr out = engine.swizzle(image, image->dod, Engine::SWIZZLE_NONE, c.flags);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(test::component<float>(*out, 0, 0, i), c.want[i]) << c.flags << " " << i;
    }
    // Division truncates: 64 * 255 / 100 is 163.2 and gives 163, while 200 * 255 / 100 = 510 is
    // clamped. Premultiplying 255 by 128 gives exactly 128.
    struct ByteCase {
        int flags;
        std::uint8_t in[4], want[4];
    } const bytes[] = {
        {Engine::SWIZZLE_FLAGS_UNPREMUL, {10, 20, 30, 0}, {0, 0, 0, 0}},
        {Engine::SWIZZLE_FLAGS_PREMUL, {255, 255, 255, 128}, {128, 128, 128, 128}},
        {Engine::SWIZZLE_FLAGS_UNPREMUL, {64, 200, 100, 100}, {163, 255, 255, 100}},  // colour above alpha: kept at 255
    };
    for (ByteCase const& c : bytes) {
        ImagePtr image(new Image(1, 1, Image::kFormat_UInt8, Image::kChannelMask_RGBA));
        for (int i = 0; i < 4; ++i) test::setComponent(*image, 0, 0, i, c.in[i]);
        ImagePtr out = engine.swizzle(image, image->dod, Engine::SWIZZLE_NONE, c.flags);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(test::component<std::uint8_t>(*out, 0, 0, i), c.want[i]) << c.flags << " " << i;
    }
    // Half pixels: computed in float, stored to the nearest half.
    ImagePtr h(new Image(1, 1, Image::kFormat_Half, Image::kChannelMask_RGBA));
    float const hin[4] = {0.3f, 0.7f, 1.0f, 0.6f};
    for (int i = 0; i < 4; ++i) test::setComponent(*h, 0, 0, i, Imath::half(hin[i]));
    ImagePtr hp = engine.swizzle(h, h->dod, Engine::SWIZZLE_NONE, Engine::SWIZZLE_FLAGS_PREMUL);
    for (int i = 0; i < 3; ++i) {
        // Both factors are rounded to half before the product, since the engine only sees the
        // stored values; multiplying the original floats could round to a different half.
        Imath::half want(float(Imath::half(hin[i])) * float(Imath::half(hin[3])));
        EXPECT_EQ(test::component<Imath::half>(*hp, 0, 0, i).bits(), want.bits());
    }
    // Alpha is not multiplied by itself, so its bits must come through unchanged.
    EXPECT_EQ(test::component<Imath::half>(*hp, 0, 0, 3).bits(), Imath::half(0.6f).bits());
}

// A flip without alpha work needs no knowledge of the components, so whole pixels are compared as
// bytes. Rows 1 to 5 of the box mirror as 6 - y: row 1 goes to row 5. The alpha type is carried
// over.
TEST(Swizzle, FlipAloneMirrorsWholePixelsOfAnyFormat) {
    CpuEngine engine;
    for (auto [format, mask] : {std::pair{Image::kFormat_UInt16, Image::kChannelMask_A}, {Image::kFormat_Half, Image::kChannelMask_RGBA},
                                {Image::kFormat_UInt8, Image::kChannelMask_Dual}}) {
        ImagePtr image = patterned(format, mask, Box(0, 0, 5, 7), Image::ALPHA_PREMULT, 40);
        ImagePtr out = engine.swizzle(image, Box(1, 1, 4, 6), Engine::SWIZZLE_NONE, Engine::SWIZZLE_FLAGS_FLIP);
        EXPECT_EQ(out->alphaType, image->alphaType);
        EXPECT_EQ(out->dod, Box(1, 1, 4, 6));
        for (int y = 1; y < 6; ++y)
            EXPECT_EQ(std::memcmp(out->pixel(1, 6 - y), image->pixel(1, y), std::size_t(3 * image->pixelBytes)), 0);
    }
}

TEST(Swizzle, AlphaTypeOfTheResult) {
    CpuEngine engine;
    // The type of the result follows from the mask as well as the flags: a picture without an
    // alpha channel comes out opaque even when premultiplying is asked for, and a flip alone
    // leaves an unknown state unknown.
    struct Case {
        Image::ChannelMask mask;
        int flags;
        Image::AlphaType want;
    } const cases[] = {
        {Image::kChannelMask_RGBA, Engine::SWIZZLE_FLAGS_PREMUL, Image::ALPHA_PREMULT},
        {Image::kChannelMask_RGBA, Engine::SWIZZLE_FLAGS_UNPREMUL, Image::ALPHA_STRAIGHT},
        {Image::kChannelMask_RGBA, Engine::SWIZZLE_FLAGS_OPACIFY, Image::ALPHA_STRAIGHT},  // straight, not opaque
        {Image::kChannelMask_RGBA, Engine::SWIZZLE_FLAGS_FLIP, Image::ALPHA_UNKNOWN},
        {Image::kChannelMask_RGB, Engine::SWIZZLE_FLAGS_PREMUL, Image::ALPHA_OPAQUE},
    };
    for (Case const& c : cases) {
        ImagePtr image = patterned(Image::kFormat_Float, c.mask, Box(0, 0, 3, 3), Image::ALPHA_UNKNOWN, 1);
        EXPECT_EQ(engine.swizzle(image, image->dod, Engine::SWIZZLE_RGBA_BGRA, c.flags)->alphaType, c.want) << c.flags;
    }
    ImagePtr image = patterned(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 3, 3), Image::ALPHA_UNKNOWN, 1);
    // Nothing to do over the whole data box returns the same picture, not a copy, so the caller
    // then shares its pixels with the input.
    EXPECT_EQ(engine.swizzle(image, image->dod, Engine::SWIZZLE_NONE, 0), image);
    EXPECT_FALSE(engine.swizzle(ImagePtr(), Box(0, 0, 1, 1), Engine::SWIZZLE_NONE, Engine::SWIZZLE_FLAGS_FLIP));
}

// Whether a conversion acted is read from the pointer: an unchanged state gives back the input
// itself. An unknown state counts as differing from each target, and an opaque picture needs none
// of the conversions.
TEST(AlphaState, ConversionsActOnlyWhenTheStateDiffers) {
    CpuEngine engine;
    struct Case {
        Image::ChannelMask mask;
        Image::AlphaType alpha;
        bool premultiplyActs, straightenActs, opacifyActs;
    } const cases[] = {
        {Image::kChannelMask_RGBA, Image::ALPHA_UNKNOWN, true, true, true},
        {Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, true, false, true},
        {Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, false, true, true},
        {Image::kChannelMask_RGBA, Image::ALPHA_OPAQUE, false, false, false},
        {Image::kChannelMask_A, Image::ALPHA_OPAQUE, false, false, false},
    };
    for (Case const& c : cases) {
        ImagePtr image = patterned(Image::kFormat_Float, c.mask, Box(0, 0, 4, 4), c.alpha, 2);
        ImagePtr p = engine.premultiply(image), s = engine.straighten(image), o = engine.opacify(image);
        EXPECT_EQ(p != image, c.premultiplyActs) << c.alpha;
        EXPECT_EQ(s != image, c.straightenActs) << c.alpha;
        EXPECT_EQ(o != image, c.opacifyActs) << c.alpha;
        if (c.premultiplyActs) {
            EXPECT_EQ(p->alphaType, Image::ALPHA_PREMULT);
        }
        if (c.straightenActs) {
            EXPECT_EQ(s->alphaType, Image::ALPHA_STRAIGHT);
        }
        // The flag selects the target, true for premultiplied and false for straight, and the call
        // must act in just the cases where the named conversions do.
        EXPECT_EQ(engine.convertAlphaType(image, true) != image, c.premultiplyActs);
        EXPECT_EQ(engine.convertAlphaType(image, false) != image, c.straightenActs);
    }
    ImagePtr straight = patterned(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 4, 4), Image::ALPHA_STRAIGHT, 3);
    ImagePtr once = engine.opacify(straight);
    EXPECT_EQ(once->alphaType, Image::ALPHA_STRAIGHT);
    EXPECT_EQ(test::component<float>(*once, 2, 2, 3), 1.0f);
    EXPECT_NE(engine.opacify(once), once);  // still marked straight: the work is done again
    EXPECT_FALSE(engine.premultiply(ImagePtr()));
}

// A picture without pixels (a request beside its input) changes its alpha state all the same: an
// empty picture of the other state, never no picture.
TEST(AlphaState, APictureWithoutPixelsChangesItsStateToo) {
    CpuEngine engine;
    for (Image::Format format : {Image::kFormat_Float, Image::kFormat_UInt8}) {
        // The default Box is the empty data box, while the picture keeps its 8 by 8 size. The
        // premultiplied result is then fed to straighten, so both directions start from a picture
        // without pixels.
        ImagePtr const straight = engine.create(
            Image::Descriptor{Size{8, 8}, format, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, Box()}, Image::kType_Host);
        ImagePtr const p = engine.premultiply(straight);
        ASSERT_TRUE(p) << format;
        EXPECT_EQ(p->alphaType, Image::ALPHA_PREMULT);
        EXPECT_TRUE(p->dod.isEmpty());
        EXPECT_EQ(p->format, format);
        ImagePtr const s = engine.straighten(p);
        ASSERT_TRUE(s) << format;
        EXPECT_EQ(s->alphaType, Image::ALPHA_STRAIGHT);
        EXPECT_TRUE(s->dod.isEmpty());
    }
}

TEST(AlphaState, StraightenThenPremultiplyRestoresTheColours) {
    CpuEngine engine;
    ImagePtr image = patterned(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 16, 16), Image::ALPHA_PREMULT, 9);
    ImagePtr back = engine.premultiply(engine.straighten(image));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            float a = test::component<float>(*image, x, y, 3);
            // Straightening sets such pixels to zero, so their colours cannot be brought back and
            // they are left out of the comparison.
            if (!(a >= 0.0001f)) continue;
            for (int c = 0; c < 4; ++c) {
                float want = test::component<float>(*image, x, y, c);
                // Dividing and multiplying again each round, so equality is not exact. The
                // tolerance is about absolute near zero and grows with the value: for 3.0 it is
                // 4e-6.
                EXPECT_NEAR(test::component<float>(*back, x, y, c), want, 1e-6f * (1 + std::fabs(want)));
            }
        }
}

TEST(Channels, ConvertToMatchTakesFormatMaskAlphaAndTheFourthComponent) {
    CpuEngine engine;
    ImagePtr image = patterned(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 6, 6), Image::ALPHA_STRAIGHT, 4);
    ImagePtr same = patterned(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(2, 2, 4, 4), Image::ALPHA_PREMULT, 5);
    // Format and mask already agree, so the input itself comes back, although the two alpha types
    // and data boxes differ.
    EXPECT_EQ(engine.convertToMatch(image, same), image);

    ImagePtr bytes = patterned(Image::kFormat_UInt8, Image::kChannelMask_RGBA, Box(0, 0, 6, 6), Image::ALPHA_PREMULT, 6);
    ImagePtr asFloat = engine.convertToMatch(bytes, same);
    EXPECT_EQ(asFloat->format, Image::kFormat_Float);
    EXPECT_EQ(asFloat->alphaType, Image::ALPHA_PREMULT);

    ImagePtr colourOnly = patterned(Image::kFormat_Float, Image::kChannelMask_RGB, Box(3, 3, 9, 9), Image::ALPHA_OPAQUE, 7);
    ImagePtr matched = engine.convertToMatch(bytes, colourOnly);
    EXPECT_EQ(matched->channelMask, Image::kChannelMask_RGB);
    EXPECT_EQ(matched->alphaType, Image::ALPHA_OPAQUE);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            // Byte pixels are stored blue first and float pixels red first, so red moves from
            // component 2 to component 0 while its range changes from 0..255 to 0..1.
            EXPECT_EQ(test::component<float>(*matched, x, y, 0), test::component<std::uint8_t>(*bytes, x, y, 2) / 255.0f);
            // An RGB float pixel still has a fourth component, and the match takes it from the
            // reference picture where that one has pixels. At (4, 4) it comes from colourOnly; at
            // (2, 2), outside its data box, the converted byte alpha remains.
            float fourth = colourOnly->dod.contains(x, y) ? test::component<float>(*colourOnly, x, y, 3)
                                                          : test::component<std::uint8_t>(*bytes, x, y, 3) / 255.0f;
            EXPECT_EQ(test::component<float>(*matched, x, y, 3), fourth) << x << "," << y;
        }
}

TEST(Channels, CopyAlphaBetweenLayouts) {
    CpuEngine engine;
    // The boxes overlap only in x 2 to 5 and y 1 to 4, so each case also checks that alpha outside
    // the source's data box is left alone.
    Box const dd(0, 0, 6, 5), sd(2, 1, 9, 9);
    struct Case {
        Image::ChannelMask dst, src;
        Image::Format srcFormat;
        // False when either side has no alpha channel; the destination must then keep every
        // component.
        bool copies;
    } const cases[] = {
        {Image::kChannelMask_RGBA, Image::kChannelMask_RGBA, Image::kFormat_Float, true},
        {Image::kChannelMask_A, Image::kChannelMask_RGBA, Image::kFormat_Float, true},
        {Image::kChannelMask_RGBA, Image::kChannelMask_A, Image::kFormat_Float, true},
        {Image::kChannelMask_A, Image::kChannelMask_A, Image::kFormat_Float, true},
        {Image::kChannelMask_RGBA, Image::kChannelMask_A, Image::kFormat_UInt8, true},  // converted to float first
        {Image::kChannelMask_RGBA, Image::kChannelMask_RGB, Image::kFormat_Float, false},
        {Image::kChannelMask_RGB, Image::kChannelMask_RGBA, Image::kFormat_Float, false},
    };
    for (Case const& c : cases) {
        test::GuardedImage dst(test::descriptor(Image::kFormat_Float, c.dst, dd, Image::ALPHA_PREMULT));
        test::fillPattern(*dst, 10);
        ImagePtr src = patterned(c.srcFormat, c.src, sd, Image::ALPHA_STRAIGHT, 11);
        Image::AlphaType const alphaBefore = dst->alphaType;
        std::vector<std::uint8_t> before = test::snapshot(*dst);
        Image before1(test::descriptor(Image::kFormat_Float, c.dst, dd));
        // The snapshot is put back into a picture of the same format, mask and box so that the old
        // values can be read by position. The raw copy relies on the two layouts being equal.
        std::memcpy(before1.data, before.data(), before.size());
        engine.copyAlpha(dst.image, src);
        EXPECT_TRUE(dst.guardsIntact());
        EXPECT_EQ(dst->alphaType, alphaBefore);
        // Alpha is component 3 of an RGBA pixel and component 0 of an alpha-only one. RGB also
        // gets 0 here, which does no harm because those cases expect no copy.
        int const dstAlpha = c.dst == Image::kChannelMask_RGBA ? 3 : 0;
        int const srcAlpha = c.src == Image::kChannelMask_RGBA ? 3 : 0;
        for (int y = dd.y0; y < dd.y1; ++y)
            for (int x = dd.x0; x < dd.x1; ++x)
                for (int k = 0; k < Image::channelCount(c.dst); ++k) {
                    float want = test::component<float>(before1, x, y, k);
                    if (c.copies && k == dstAlpha && sd.contains(x, y))
                        want = c.srcFormat == Image::kFormat_Float ? test::component<float>(*src, x, y, srcAlpha)
                                                                  : test::component<std::uint8_t>(*src, x, y, 0) / 255.0f;
                    ASSERT_EQ(test::component<float>(*dst, x, y, k), want) << c.dst << "<-" << c.src << " at " << x << "," << y;
                }
    }
}

TEST(Channels, MergeChannelOverBothDataBoxes) {
    CpuEngine engine;
    ImagePtr dst = patterned(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 5, 5), Image::ALPHA_PREMULT, 12);
    ImagePtr src = patterned(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(3, 3, 8, 8), Image::ALPHA_STRAIGHT, 13);
    Image before(dst->descriptor());
    // `before` is built from the same descriptor, so its rows are taken to have the same length
    // and all five can be copied in one block.
    std::memcpy(before.data, dst->data, std::size_t(dst->rowBytes) * 5);
    engine.mergeChannel(dst, src, Engine::kChannel_A, Engine::kChannel_B);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            for (int k = 0; k < 4; ++k) {
                // Only the four pixels where the boxes meet, x and y 3 to 4, take the source's
                // blue as their alpha; all other components keep their old values.
                float want = k == 3 && src->dod.contains(x, y) ? test::component<float>(*src, x, y, 2)
                                                               : test::component<float>(before, x, y, k);
                ASSERT_EQ(test::component<float>(*dst, x, y, k), want);
            }
    // Replacing the alpha values does not change the label: the destination keeps its own alpha
    // type and does not take the source's.
    EXPECT_EQ(dst->alphaType, Image::ALPHA_PREMULT);
}

}  // namespace
}  // namespace fxx::Channels_test
