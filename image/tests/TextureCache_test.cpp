/*
 * Exercises the cache through insert and get, with generated images as entries and pointer
 * comparisons to tell a stored image from a new one. A request that a larger entry can serve
 * yields a scaled copy, whose pixels are compared with a bilinear reference worked in double.
 * Other tests follow the byte count through insertion, removal, eviction and a changed limit. The
 * scaler is shared by the whole class, so the test that replaces it also puts the default back.
 */
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cmath>

#include "image/CpuEngine.h"
#include "image/TextureCache.h"
#include "tests/support/ImageFixture.h"

namespace fxx::TextureCache_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// The pattern's seed comes from the size alone: 1024 x 512 gives 1024 * 31 + 512 = 32256. Two
// textures of equal size and format therefore get the same seed, and the tests tell them apart by
// pointer, not by pixels.
ImagePtr texture(int width, int height, Image::Format format = Image::kFormat_Float,
                 Image::ChannelMask mask = Image::kChannelMask_RGBA) {
    ImagePtr image(new Image(width, height, format, mask));
    test::fillPattern(*image, std::uint32_t(width * 31 + height));
    return image;
}

// Brings integer samples to the 0 to 1 scale, so one reference and one kind of tolerance serve the
// four formats: a UInt8 sample of 51 reads as 0.2. Float and half samples keep their own value.
double componentValue(Image const& image, int x, int y, int c) {
    switch (image.format) {
    case Image::kFormat_UInt8: return test::component<std::uint8_t>(image, x, y, c) / 255.0;
    case Image::kFormat_UInt16: return test::component<std::uint16_t>(image, x, y, c) / 65535.0;
    case Image::kFormat_Float: return test::component<float>(image, x, y, c);
    default: return float(test::component<Imath::half>(image, x, y, c));
    }
}

// Bilinear sample at ((x, y) + offset) x scale, taps clamped into the data box, in double.
double bilinearReference(Image const& src, double u, double v, int c) {
    // Floor rather than truncation keeps the weights in [0, 1) for negative positions too. At u =
    // 2.425 the taps are columns 2 and 3, the second weighted 0.425.
    double fi = std::floor(u), fj = std::floor(v);
    double fx = u - fi, fy = v - fj;
    // The data box's end is exclusive, so with x1 = 97 a tap at column 97 reads column 96 again.
    // The box must not be empty, or the clamp's bounds would cross.
    auto cx = [&](double i) { return int(std::clamp(i, double(src.dod.x0), double(src.dod.x1 - 1))); };
    auto cy = [&](double j) { return int(std::clamp(j, double(src.dod.y0), double(src.dod.y1 - 1))); };
    return (1 - fx) * (1 - fy) * componentValue(src, cx(fi), cy(fj), c) + fx * (1 - fy) * componentValue(src, cx(fi + 1), cy(fj), c) +
           (1 - fx) * fy * componentValue(src, cx(fi), cy(fj + 1), c) + fx * fy * componentValue(src, cx(fi + 1), cy(fj + 1), c);
}

TEST(TextureCache, ServesASmallerRequestFromALargerEntryAndKeepsIt) {
    TextureCache cache;
    ImagePtr large = texture(1024, 512);
    cache.insert(large, String("image1"), Size{1024, 512}, Image::kChannelMask_RGBA);
    ImagePtr small = cache.get(String("image1"), Size{256, 256}, Image::kChannelMask_RGBA);
    // An assertion, not an expectation: the lines below dereference the pointer, so a miss has to
    // end the test here.
    ASSERT_TRUE(small);
    EXPECT_NE(small, large);
    // The copy keeps the entry's 2:1 shape inside the requested 256 x 256, hence 128 rows and not
    // 256.
    EXPECT_EQ(small->size, (Size{256, 128}));
    EXPECT_EQ(small->dod, Box(0, 0, 256, 128));
    // The same pointer on a second request shows that the scaled copy was stored, not made again.
    EXPECT_EQ(cache.get(String("image1"), Size{256, 256}, Image::kChannelMask_RGBA), small);
    // Both images count, at 16 bytes a pixel (four float channels): the large one was not replaced
    // by its copy.
    EXPECT_EQ(cache.inUseSize(), std::uint64_t(1024 * 512 + 256 * 128) * 16);
    // Another mask finds nothing, even though entries of the name exist.
    EXPECT_FALSE(cache.get(String("image1"), Size{256, 256}, Image::kChannelMask_A));
    EXPECT_FALSE(cache.get(String("image2"), Size{256, 256}, Image::kChannelMask_RGBA));
    // Nothing large enough: no answer.
    EXPECT_FALSE(cache.get(String("image1"), Size{2048, 64}, Image::kChannelMask_RGBA));
}

TEST(TextureCache, HitsByRequestedOrActualSizeAndTheCandidateItselfForNoSize) {
    TextureCache cache;
    ImagePtr image = texture(512, 512, Image::kFormat_Float, Image::kChannelMask_A);
    // The entry is filed under a requested size of 1024 x 1024 though the image holds 512 x 512,
    // and under mask 0 though the image has an alpha channel. The lookups below pass that same 0.
    cache.insert(image, String("t"), Size{1024, 1024}, Image::ChannelMask(0));
    EXPECT_EQ(cache.get(String("t"), Size{1024, 1024}, Image::ChannelMask(0)), image);
    EXPECT_EQ(cache.get(String("t"), Size{512, 512}, Image::ChannelMask(0)), image);
    EXPECT_EQ(cache.get(String("t"), Size{0, 0}, Image::ChannelMask(0)), image);
    cache.remove(String("t"));
    EXPECT_EQ(cache.inUseSize(), 0u);
    EXPECT_FALSE(cache.get(String("t"), Size{512, 512}, Image::ChannelMask(0)));
}

// Asks for 40 x 40 from a 97 x 61 entry, sizes that divide unevenly, so that nearly all samples
// fall between pixels. The width sets the scale, and 61 * 40 / 97 = 25.15 gives 25 rows.
TEST(TextureCache, DownscaleIsABilinearSampleOfTheEntry) {
    struct Case {
        Image::Format format;
        Image::ChannelMask mask;
        double tolerance;  // quantisation of the stored result
    } const cases[] = {
        {Image::kFormat_Float, Image::kChannelMask_RGBA, 1e-5},
        {Image::kFormat_Float, Image::kChannelMask_A, 1e-5},
        {Image::kFormat_UInt8, Image::kChannelMask_RGBA, 0.5 / 255 + 1e-6},
        {Image::kFormat_UInt16, Image::kChannelMask_RGB, 0.5 / 65535 + 1e-6},
        {Image::kFormat_Half, Image::kChannelMask_RGBA, 2e-3},
    };
    for (Case const& c : cases) {
        TextureCache cache;
        ImagePtr source = texture(97, 61, c.format, c.mask);
        cache.insert(source, String("s"), Size{97, 61}, c.mask);
        ImagePtr scaled = cache.get(String("s"), Size{40, 40}, c.mask);
        ASSERT_TRUE(scaled);
        ASSERT_EQ(scaled->size, (Size{40, 25}));
        ASSERT_EQ(scaled->format, c.format);
        // The axes have their own scales, 2.425 and 2.44, because the height was rounded to whole
        // rows. Positions are multiplied in float and only then widened, so that the reference
        // samples where float arithmetic puts the pixel.
        float sx = 97.0f / 40.0f, sy = 61.0f / 25.0f;
        for (int y = 0; y < 25; ++y)
            for (int x = 0; x < 40; ++x)
                for (int k = 0; k < Image::channelCount(c.mask); ++k) {
                    double want = bilinearReference(*source, double(float(x) * sx), double(float(y) * sy), k);
                    if (c.format == Image::kFormat_UInt8 || c.format == Image::kFormat_UInt16) want = std::clamp(want, 0.0, 1.0);
                    ASSERT_NEAR(componentValue(*scaled, x, y, k), want, c.tolerance) << c.format << " " << x << "," << y;
                }
    }
}

TEST(TextureCache, ScaledCopiesComeFromTheAllocatorAndTheScalerCanBeReplaced) {
    CpuEngine::ImageAllocator allocator(std::uint64_t(1) << 30);
    {
        // The cache lives in an inner scope so that it and the scaled image are gone before the
        // last check, while the allocator outlives them both.
        TextureCache cache(&allocator);
        cache.insert(texture(64, 64), String("a"), Size{64, 64}, Image::kChannelMask_RGBA);
        ImagePtr scaled = cache.get(String("a"), Size{16, 16}, Image::kChannelMask_RGBA);
        EXPECT_EQ(scaled->allocator, &allocator);
        // Only the 16 x 16 copy is counted, 4096 bytes: the 64 x 64 source was made without this
        // allocator.
        EXPECT_EQ(allocator.usedMemory(), 16u * 16 * 16);

        // Static, so that the lambda can count without a capture.
        static int calls = 0;
        TextureCache::setScaler([](Image const&, Image& dst, Box const& box, Point2D const& scale, Point2D const& offset) {
            ++calls;
            EXPECT_EQ(box, dst.dod);
            // 64 / 16 across and 32 / 8 down: the scale is source pixels per result pixel.
            EXPECT_EQ(scale, (Point2D{4.0f, 4.0f}));
            EXPECT_EQ(offset, (Point2D{0, 0}));
        });
        cache.insert(texture(64, 32), String("b"), Size{64, 32}, Image::kChannelMask_RGBA);
        EXPECT_EQ(cache.get(String("b"), Size{16, 16}, Image::kChannelMask_RGBA)->size, (Size{16, 8}));
        // Null brings back the bilinear scaler. Without this, later tests in the process would run
        // the counting lambda, which writes no pixels.
        TextureCache::setScaler(nullptr);
        EXPECT_EQ(TextureCache::scaler(), &TextureCache::bilinear);
        EXPECT_EQ(calls, 1);
    }
    EXPECT_EQ(allocator.usedMemory(), 0u);  // the cache's copies went back to the allocator
}

TEST(TextureCache, EvictsTheLeastHitEntryFirstInNameOrderAmongEquals) {
    // One entry is 16384 bytes, so the limit holds exactly three of them.
    std::uint64_t const entry = 32 * 32 * 16;
    TextureCache cache(nullptr, 3 * entry);
    ImagePtr a = texture(32, 32), b = texture(32, 32), c = texture(32, 32);
    cache.insert(b, String("b"), Size{32, 32}, Image::kChannelMask_RGBA);
    cache.insert(a, String("a"), Size{32, 32}, Image::kChannelMask_RGBA);
    cache.insert(c, String("c"), Size{32, 32}, Image::kChannelMask_RGBA);
    // Raises the hits of "a" above those of "b" and "c", which keeps it out of the next eviction.
    for (int i = 0; i < 3; ++i) cache.get(String("a"), Size{32, 32}, Image::kChannelMask_RGBA);
    // Full: the next insert evicts one of the entries hit once, "b" before "c".
    cache.insert(texture(32, 32), String("d"), Size{32, 32}, Image::kChannelMask_RGBA);
    EXPECT_FALSE(cache.get(String("b"), Size{32, 32}, Image::kChannelMask_RGBA));
    EXPECT_EQ(cache.get(String("a"), Size{32, 32}, Image::kChannelMask_RGBA), a);
    EXPECT_EQ(cache.get(String("c"), Size{32, 32}, Image::kChannelMask_RGBA), c);
    // "a", "c" and "d" remain; the failed lookup of "b" added nothing.
    EXPECT_EQ(cache.inUseSize(), 3 * entry);
    // An entry larger than the limit is still stored, alone.
    cache.insert(texture(64, 64), String("big"), Size{64, 64}, Image::kChannelMask_RGBA);
    EXPECT_EQ(cache.inUseSize(), 64u * 64 * 16);
    cache.setMaxSize(3 * entry);  // unchanged: keeps it
    EXPECT_EQ(cache.inUseSize(), 64u * 64 * 16);
    // The new limit, 65536 bytes, equals the size of the stored entry, yet the cache ends up
    // empty: a changed limit does not keep what was held.
    cache.setMaxSize(4 * entry);
    EXPECT_EQ(cache.inUseSize(), 0u);
}

TEST(TextureCache, SelfExerciseRuns) { TextureCache::test(); }

}  // namespace
}  // namespace fxx::TextureCache_test
