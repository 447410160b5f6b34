// kit::mapPixels, kit::mapLayers and kit::lanes::mapQuads over every pair of layouts against a
// direct per-pixel reference.
// kit::mapLayers (pictures that need not cover the region): every layout read as an OpenCL kernel
// reads it (prelude.cl), transparent black outside the data box, results stored as the output holds
// them, the same pixels for every number of row bands, and clear errors for pictures the CPU rows
// cannot address.
#include "framework/PixelRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include "framework/PixelLanes.h"

#include <string>

#include "core/Exception.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"

namespace fxx::PixelRows_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// Any index other than 0, 1 or 2 yields alpha, so callers keep c within 0 to 3.
float componentOf(Pixel const& p, int c) { return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a; }

// The seed fixes the contents: two calls with the same mask, box and seed give equal images, which
// the tests below use to keep a record of an output's starting state. Inputs and outputs get
// different seeds, so an output pixel that was never written does not pass for a result.
test::GuardedImage floats(Image::ChannelMask mask, Box const& dod, std::uint32_t seed) {
    test::GuardedImage image(test::descriptor(Image::kFormat_Float, mask, dod));
    test::fillPattern(*image, seed);
    return image;
}

// Boxes are half open, as the loops below read them: this one has 32 columns (-3 to 28) and 19
// rows (-2 to 16).
Box const kBox(-3, -2, 29, 17);  // reaches past every picture below on some side

TEST(MapLayers, EveryLayoutReadsAsAKernelReadsIt) {
    for (Image::ChannelMask mask : {Image::kChannelMask_RGBA, Image::kChannelMask_RGB, Image::kChannelMask_A,
                                    Image::kChannelMask_Dual}) {
        // The data boxes in turn equal the region, lie inside it, and overhang it left and right
        // while covering only rows 4 to 8. Pixel (0,0) therefore has data in the first but must
        // read as transparent black in the other two, where it falls left of x 2 and above y 4.
        for (Box const& dod : {Box(-3, -2, 29, 17), Box(2, 1, 21, 13), Box(-9, 4, 40, 9)}) {
            SCOPED_TRACE(std::to_string(mask) + " over " + std::to_string(dod.x0) + "," + std::to_string(dod.y0));
            test::GuardedImage in = floats(mask, dod, 5);
            test::GuardedImage out = floats(Image::kChannelMask_RGBA, kBox, 6);
            kit::mapLayers("t", *out, kBox, [](Pixel const& p) { return p; }, kit::pixelsOf(*in));
            // One output serves all four components, since each pass rewrites the whole region
            // before it is compared.
            test::GuardedImage one = floats(Image::kChannelMask_RGBA, kBox, 7);
            for (int c = 0; c < 4; ++c) {
                kit::mapLayers("t", *one, kBox, [](float v) { return v; }, kit::channelOf(*in, c));
                for (int y = kBox.y0; y < kBox.y1; ++y)
                    for (int x = kBox.x0; x < kBox.x1; ++x) {
                        // pixelAt supplies the expected RGBA value for narrow layouts and for
                        // places outside the data box, so the same comparison serves every mask
                        // and box.
                        Pixel const want = test::pixelAt(*in, x, y);
                        ASSERT_EQ(test::pixelAt(*out, x, y), want) << x << "," << y;
                        ASSERT_EQ(test::pixelAt(*one, x, y).r, componentOf(want, c)) << x << "," << y << " c" << c;
                    }
            }
            EXPECT_TRUE(out.guardsIntact() && one.guardsIntact() && in.guardsIntact());
        }
    }
}

TEST(MapLayers, PicturesWithoutPixelsReadAsTransparentBlack) {
    using namespace kit::pixelmath;
    // Two ways of having no pixels are combined: an image whose channel mask is empty, and a null
    // pointer. Both must add zero, so the sum is Pixel{} everywhere although the output starts out
    // filled with a pattern.
    ImagePtr none(new Image(test::descriptor(Image::kFormat_Float, Image::ChannelMask(0), Box(0, 0, 8, 8))));
    test::GuardedImage out = floats(Image::kChannelMask_RGBA, Box(0, 0, 8, 8), 3);
    kit::mapLayers("t", *out, Box(0, 0, 8, 8), [](Pixel const& a, Pixel const& b) { return a + b; }, kit::pixelsOf(none),
                   kit::pixelsOf(ImagePtr()));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(test::pixelAt(*out, x, y), Pixel{});
}

TEST(MapLayers, ResultsAreStoredAsTheOutputHoldsThem) {
    using namespace kit::pixelmath;
    Box const box(0, 0, 9, 5);
    test::GuardedImage a = floats(Image::kChannelMask_RGBA, box, 1), b = floats(Image::kChannelMask_RGBA, box, 2);
    for (Image::ChannelMask mask : {Image::kChannelMask_RGBA, Image::kChannelMask_Dual, Image::kChannelMask_A}) {
        test::GuardedImage pixel = floats(mask, box, 3), scalar = floats(mask, box, 4);
        kit::mapLayers("t", *pixel, box, [](Pixel const& p, Pixel const& q) { return p * q; }, kit::pixelsOf(*a),
                       kit::pixelsOf(*b));
        // The body takes plain floats here, so each source is reduced to one channel first: alpha
        // of a, and channel 1, which is green, of b.
        kit::mapLayers("t", *scalar, box, [](float p, float q) { return p - q; }, kit::alphaOf(*a), kit::channelOf(*b, 1));
        // Only the components the output has are compared, counted from r. A one-channel output is
        // therefore expected to hold the result's r, not its a, and a two-channel output its r and
        // g.
        int const n = Image::channelCount(mask);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                Pixel const p = test::pixelAt(*a, x, y) * test::pixelAt(*b, x, y);
                float const s = test::pixelAt(*a, x, y).a - test::pixelAt(*b, x, y).g;
                for (int c = 0; c < n; ++c) {
                    ASSERT_EQ(test::component<float>(*pixel, x, y, c), componentOf(p, c));
                    // A body that returns a single float has that value stored in every component
                    // the output has.
                    ASSERT_EQ(test::component<float>(*scalar, x, y, c), s);
                }
            }
        EXPECT_TRUE(pixel.guardsIntact() && scalar.guardsIntact());
    }
}

TEST(MapLayers, EveryNumberOfBandsGivesTheSamePixels) {
    using namespace kit::pixelmath;
    // The two pictures cover different parts of the region: column 0 lies left of f, while row 2
    // and columns 24 to 26 lie outside m. Bands thus have to agree on the transparent edges as
    // well as on the overlap.
    test::GuardedImage f = floats(Image::kChannelMask_RGBA, Box(1, 0, 30, 12), 8);
    test::GuardedImage m = floats(Image::kChannelMask_A, Box(0, 3, 24, 20), 9);
    // Where m has no data v is 0, and the body gives opaque black {0, 0, 0, 1} instead of zero, so
    // a pixel outside the mask still has a visible result.
    auto body = [](Pixel const& p, float v) { return p * v + Pixel{v, 0, 0, 1} * (1.0f - v); };
    // One to nine rows against up to seven workers includes fewer rows than workers, such as 2
    // rows for 7, and uneven splits, such as 9 rows for 2.
    for (int rows = 1; rows <= 9; ++rows) {
        Box const box(0, 2, 27, 2 + rows);
        test::GuardedImage want = floats(Image::kChannelMask_RGBA, box, 1);
        // The run with 0 workers is the reference for the other counts. It starts from seed 1 and
        // the others from seed 2, so a row that both runs skipped would not match.
        kit::mapLayersWith("t", 0, *want, box, body, kit::pixelsOf(*f), kit::alphaOf(*m));
        for (int workers : {1, 2, 3, 7, -1}) {
            test::GuardedImage got = floats(Image::kChannelMask_RGBA, box, 2);
            kit::mapLayersWith("t", workers, *got, box, body, kit::pixelsOf(*f), kit::alphaOf(*m));
            EXPECT_TRUE(test::samePixels(*got, *want, box)) << rows << " rows, " << workers << " workers";
        }
    }
}

// ---- every layout pair against a direct reference ----

std::array<Image::ChannelMask, 3> const kLayouts{Image::kChannelMask_A, Image::kChannelMask_Dual,
                                                 Image::kChannelMask_RGBA};

// Every pixel of the box holds the components of want(x, y) the image has; every pixel outside it
// is as `before` holds it; no write outside the rows.
void expectStored(test::GuardedImage const& got, test::GuardedImage const& before, Box const& box, auto const& want) {
    int const n = Image::channelCount(got->channelMask);
    for (int y = got->dod.y0; y < got->dod.y1; ++y)
        for (int x = got->dod.x0; x < got->dod.x1; ++x) {
            // want is called only inside the box, because a caller's reference need not make sense
            // elsewhere. The empty pixel outside is a filler that the expected value below
            // ignores.
            Pixel const w = box.contains(x, y) ? want(x, y) : Pixel{};
            for (int c = 0; c < n; ++c) {
                float const expected = box.contains(x, y) ? componentOf(w, c) : test::component<float>(*before, x, y, c);
                // ASSERT_EQ leaves only this helper at the first mismatch. The calling test goes
                // on with its next layouts, and its SCOPED_TRACE tells which ones failed.
                ASSERT_EQ(test::component<float>(*got, x, y, c), expected) << x << "," << y << " c" << c;
            }
        }
    EXPECT_TRUE(got.guardsIntact());
}

// Names layouts by channel count, not by mask value: {A, RGBA} gives "1 4 ", with a trailing
// space.
std::string layouts(std::initializer_list<Image::ChannelMask> masks) {
    std::string s;
    for (Image::ChannelMask m : masks) s += std::to_string(Image::channelCount(m)) + " ";
    return s;
}

// A row wider than the scratch rows narrow layouts go through, not a multiple of eight pixels,
// inside larger data boxes.
Box const kWide(-5, 1, 530, 6);
// The region has 535 columns, which is 66 eights and 7 over. This data box leaves 3 columns to its
// left, 11 to its right and one row above and below, so a write past the region lands on pixels
// that expectStored compares with their old contents.
Box const kWideData(-8, 0, 541, 7);

// Each result component mixes different source channels, so a channel that is swapped or filled in
// wrongly for a narrow layout changes the result. The lane version in the MapQuads test must
// compute the same expressions, as results are compared exactly.
auto const kOne = [](Pixel const& p) { return Pixel{p.r * 2.0f + p.a, p.g - p.b, p.b * p.a, p.a + 0.5f}; };

TEST(MapPixels, EveryLayoutPairMatchesADirectReference) {
    for (Image::ChannelMask sm : kLayouts)
        for (Image::ChannelMask dm : kLayouts) {
            SCOPED_TRACE(layouts({sm, dm}));
            test::GuardedImage src = floats(sm, kWideData, 1);
            // Equal seeds make before a copy of what dst holds ahead of the call.
            test::GuardedImage dst = floats(dm, kWideData, 2), before = floats(dm, kWideData, 2);
            kit::mapPixels("t", *src, *dst, kWide, kOne);
            expectStored(dst, before, kWide, [&](int x, int y) { return kOne(test::pixelAt(*src, x, y)); });
            EXPECT_TRUE(src.guardsIntact());
        }
}

TEST(MapPixels, EveryLayoutTripleOfTwoSourcesMatchesADirectReference) {
    // The function is not symmetric in a and b, so exchanging the two sources shows.
    auto const two = [](Pixel const& a, Pixel const& b) { return Pixel{a.r - b.g, a.g * b.a, a.b + b.r, a.a * 0.5f + b.b}; };
    for (Image::ChannelMask am : kLayouts)
        for (Image::ChannelMask bm : kLayouts)
            for (Image::ChannelMask dm : kLayouts) {
                SCOPED_TRACE(layouts({am, bm, dm}));
                // b still covers the region but has 541 columns where a has 549, and starts at
                // another corner. Each source thus has to be addressed by its own box and row
                // length.
                test::GuardedImage a = floats(am, kWideData, 1), b = floats(bm, Box(-6, 1, 535, 6), 3);
                test::GuardedImage dst = floats(dm, kWideData, 2), before = floats(dm, kWideData, 2);
                kit::mapPixels("t", *a, *b, *dst, kWide, two);
                expectStored(dst, before, kWide,
                             [&](int x, int y) { return two(test::pixelAt(*a, x, y), test::pixelAt(*b, x, y)); });
            }
}

TEST(MapLayers, EveryLayoutPairMatchesADirectReference) {
    // Pictures reaching past the box on some sides and short of it on others.
    Box const box(-4, -2, 300, 9);
    for (Image::ChannelMask sm : kLayouts)
        for (Image::ChannelMask dm : kLayouts) {
            SCOPED_TRACE(layouts({sm, dm}));
            // p holds columns -9 to 279 and rows 1 to 11, q columns 3 to 309 and rows -5 to 3. At
            // (0,0) both are absent and blend gives zero; at (0,2) only p is present, and the
            // result is {0, a.g, a.b, 0}.
            test::GuardedImage p = floats(sm, Box(-9, 1, 280, 12), 1);
            test::GuardedImage q = floats(Image::kChannelMask_RGBA, Box(3, -5, 310, 4), 3);
            test::GuardedImage pixel = floats(dm, Box(-6, -3, 302, 11), 4), before = floats(dm, Box(-6, -3, 302, 11), 4);
            // Pixel and scalar layers alternate in the argument list, and q feeds two of them,
            // once as alpha and once as whole pixels.
            auto const blend = [](Pixel const& a, float m, Pixel const& b) {
                return Pixel{a.r * m + b.r, a.g - b.a * m, a.b + m, b.a * a.a};
            };
            kit::mapLayers("t", *pixel, box, blend, kit::pixelsOf(*p), kit::alphaOf(*q), kit::pixelsOf(*q));
            expectStored(pixel, before, box, [&](int x, int y) {
                return blend(test::pixelAt(*p, x, y), test::pixelAt(*q, x, y).a, test::pixelAt(*q, x, y));
            });
            // All four components are asked for even when p stores fewer. The expected value is
            // then whatever pixelAt fills in for the absent one.
            for (int c = 0; c < 4; ++c) {
                SCOPED_TRACE("component " + std::to_string(c));
                test::GuardedImage scalar = floats(dm, Box(-6, -3, 302, 11), 5), kept = floats(dm, Box(-6, -3, 302, 11), 5);
                auto const measure = [](float v, Pixel const& b) { return v * 3.0f - b.g; };
                kit::mapLayers("t", *scalar, box, measure, kit::channelOf(*p, c), kit::pixelsOf(*q));
                expectStored(scalar, kept, box, [&](int x, int y) {
                    float const v = measure(componentOf(test::pixelAt(*p, x, y), c), test::pixelAt(*q, x, y));
                    return Pixel{v, v, v, v};
                });
            }
        }
}

TEST(MapQuads, EveryLayoutMatchesTheOnePixelRule) {
    namespace lanes = kit::lanes;
    // Works on four pixels at a time, one vector per channel, and writes to o instead of returning
    // a value.
    auto const four = [](lanes::Quad const& q, lanes::Quad& o) LANES_INLINE {
        o.r = q.r * 2.0f + q.a;
        o.g = q.g - q.b;
        o.b = q.b * q.a;
        o.a = q.a + 0.5f;
    };
    for (Image::ChannelMask sm : kLayouts)
        for (Image::ChannelMask dm : kLayouts) {
            SCOPED_TRACE(layouts({sm, dm}));
            test::GuardedImage src = floats(sm, kWideData, 1);
            test::GuardedImage dst = floats(dm, kWideData, 2), before = floats(dm, kWideData, 2);
            // A row of 535 pixels is 133 fours and 3 over. The call takes both forms of the rule,
            // and since they compute the same thing the reference need not know which one made a
            // given pixel.
            lanes::mapQuads("t", *src, *dst, kWide, four, kOne);
            expectStored(dst, before, kWide, [&](int x, int y) { return kOne(test::pixelAt(*src, x, y)); });
        }
}

// Every lane width (four, eight, sixteen) loads pixel i's channel c into lane i of that channel's
// vector and stores it back where it was, and its straightening, luminance, clamp and floor give
// each lane what the one-pixel functions (and std::floor) give its pixel, to the bit.
template <int N>
void expectLanesOfWidth() {
    namespace lanes = kit::lanes;
    SCOPED_TRACE(N);
    // NaN, infinity, negative zero, negatives, values above one and a very small positive number
    // each turn up as colour or alpha, where vector and scalar code are most likely to differ.
    float const odd[] = {0.0f, 0.3f, -0.25f, 1.7f, std::nanf(""), 0.00005f, -3.5f, 2.0f, 0.6f, INFINITY, -0.0f, 0.9f};
    std::array<float, 4 * N> in{}, out{};
    // The first pixel takes entries 0, 7, 2 and 9, that is {0, 2, -0.25, infinity}. Without the i
    // / 5 term red would meet only entries 0, 4 and 8, because 28k modulo 12 repeats after three
    // pixels.
    for (int i = 0; i < 4 * N; ++i) in[std::size_t(i)] = odd[std::size_t(i * 7 + i / 5) % std::size(odd)];
    lanes::QuadOf<N> q;
    lanes::load(in.data(), q);
    lanes::store(out.data(), q);
    // Bytes are compared because NaN is unequal to itself, and because == would accept 0.0 in
    // place of -0.0.
    EXPECT_EQ(std::memcmp(in.data(), out.data(), sizeof in), 0);
    // straighten and clamp01 change their argument in place, so they get copies; q must stay as
    // loaded for luminance, floor and the lane checks below.
    lanes::QuadOf<N> s = q;
    lanes::straighten(s);
    typename lanes::Width<N>::Floats l, c = q.r, f;
    lanes::luminance(q, l);
    lanes::clamp01(c);
    lanes::floor(q.g, f);
    auto const same = [](float have, float want) { return std::memcmp(&have, &want, sizeof have) == 0; };
    for (int i = 0; i < N; ++i) {
        float const* p = in.data() + 4 * i;
        Pixel const pixel{p[0], p[1], p[2], p[3]}, straight = kit::straightened(pixel);
        // A wrong lane ends this width at once, since the checks after it would compare results of
        // the wrong pixel.
        ASSERT_TRUE(same(q.r[i], p[0]) && same(q.g[i], p[1]) && same(q.b[i], p[2]) && same(q.a[i], p[3])) << i;
        EXPECT_TRUE(same(s.r[i], straight.r) && same(s.b[i], straight.b) && same(s.a[i], straight.a)) << i;
        EXPECT_TRUE(same(l[i], kit::luminance(pixel))) << i;
        // NaN needs a case of its own because std::clamp hands it back unchanged, whereas the
        // lanes are expected to give 0. Here == is enough, so the sign of a zero result is not
        // checked.
        EXPECT_TRUE(p[0] != p[0] ? c[i] == 0.0f : c[i] == std::clamp(p[0], 0.0f, 1.0f)) << i;  // NaN: 0
        EXPECT_TRUE(same(f[i], std::floor(p[1]))) << i;
    }
}

TEST(Lanes, EveryWidthLoadsStoresAndComputesAsOnePixel) {
    expectLanesOfWidth<4>();
    expectLanesOfWidth<8>();
    expectLanesOfWidth<16>();
}

TEST(MapLayers, PicturesTheRowsCannotAddressAreErrorsNamingTheOperator) {
    Box const box(0, 0, 4, 4);
    ImagePtr bytes(new Image(test::descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, box)));
    test::GuardedImage out = floats(Image::kChannelMask_RGBA, box, 1);
    // Two columns wide where the region has four. Sources may fall short of the region, but an
    // output may not.
    test::GuardedImage small = floats(Image::kChannelMask_RGBA, Box(0, 0, 2, 4), 1);
    auto same = [](Pixel const& p) { return p; };
    // Turns a call into its error text, or "no error" if it returns. Only Exception is caught;
    // anything else leaves the lambda and fails the test.
    auto message = [&](auto&& call) {
        try {
            call();
        } catch (Exception const& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message([&] { kit::mapLayers("mix", *out, box, same, kit::pixelsOf(bytes)); }),
              "mix: the CPU path needs 32-bit float images");
    // The source here covers the whole region, so the message can only be about the output. The
    // "mix" passed as first argument must lead the text.
    EXPECT_EQ(message([&] { kit::mapLayers("mix", *small, box, same, kit::pixelsOf(*out)); }),
              "mix: the region reaches beyond an image's data box");
}

}  // namespace
}  // namespace fxx::PixelRows_test
