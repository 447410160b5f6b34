// The learning library's picture over an fxx::Image and the content fingerprint: XXH64 itself on
// its published vectors, the fingerprint composed from row hashes, and the shutdown flag's hold on
// the timer.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "image/Image.h"
#include "ml/host/MLImage.h"
#include "ml/host/MLPluginHost.h"

namespace fxx::MLImage_test {
namespace {

constexpr XXH64_hash_t kSeed = 0xef46db3751d8e999ULL;

TEST(MLImageHash, Xxh64PublishedVectors) {
    // The empty input with seed 0 is the fingerprint's own seed.
    EXPECT_EQ(XXH64("", 0, 0), kSeed);
    std::string const text = "Nobody inspects the spammish repetition";
    EXPECT_EQ(XXH64(text.data(), text.size(), 0), 0xfbcea83c8a378bf1ULL);
    EXPECT_EQ(XXH64("", 0, 2654435761U), 0xac75fda2929b17efULL);
}

boost::intrusive_ptr<Image> bytes(int width, int height, int rowBytes, Box dod) {
    Image::Descriptor d{Size{width, height}, Image::kFormat_UInt8, Image::kChannelMask_A, Image::ALPHA_OPAQUE, dod};
    boost::intrusive_ptr<Image> image(new Image(d));
    EXPECT_GE(image->rowBytes, width);
    (void)rowBytes;
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x) *image->pixel(x, y) = std::uint8_t(x * 31 + y * 7);
    return image;
}

// The fingerprint by its definition: the row hashes of the sampled rows as decimal text, joined,
// hashed again.
std::string expected(Image const& image, int step, int n) {
    std::string joined;
    for (int y = image.dod.y0; y < image.dod.y1; y += step) {
        std::string row;
        for (int x = image.dod.x0; x < image.dod.x1; ++x) row += char(*image.pixel(x, y));
        joined += std::to_string(XXH64(row.data(), row.size(), kSeed));
    }
    return std::to_string(XXH64(joined.data(), joined.size(), kSeed)) + "_" + std::to_string(n);
}

TEST(MLImageHash, RowsSampledByTwentieths) {
    struct Case {
        int height, step;
    };
    for (Case c : {Case{5, 1}, Case{19, 1}, Case{20, 1}, Case{40, 2}, Case{45, 2}, Case{100, 5}, Case{1080, 54}}) {
        auto const image = bytes(13, c.height, 13, Box(2, 3, 15, 3 + c.height));
        ML::Ptr<ML::Image> wrapped(new MLImageImp(image));
        EXPECT_EQ(getImageHash(wrapped, 42), expected(*image, c.step, 42)) << c.height;
    }
}

// A picture whose rows run at decreasing addresses (a negative row stride) is handed over as a
// copy whose rows run forward: the library and the fingerprint never read before its first row.
TEST(MLImageImp, RowsAtDecreasingAddressesAreHandedForward) {
    auto const image = bytes(13, 24, 13, Box(0, 0, 13, 24));
    std::vector<std::uint8_t> flipped(13 * 24);
    for (int y = 0; y < 24; ++y) std::memcpy(&flipped[std::size_t(23 - y) * 13], image->pixel(0, y), 13);
    // Row y of the borrowed picture lies at flipped[(23 - y) * 13]: the first row last in memory.
    boost::intrusive_ptr<Image> const backwards(new Image(image->descriptor(), &flipped[23 * 13], -13));
    ML::Ptr<ML::Image> wrapped(new MLImageImp(backwards));
    EXPECT_GT(wrapped->getRowBytes(), 0);
    auto const* first = static_cast<std::uint8_t const*>(wrapped->getData());
    EXPECT_EQ(std::memcmp(first + 5 * wrapped->getRowBytes(), image->pixel(0, 5), 13), 0);
    EXPECT_EQ(getImageHash(wrapped, 3), getImageHash(ML::Ptr<ML::Image>(new MLImageImp(image)), 3));
}

// The fingerprint read in place equals the definition and the wrapped picture's, forward and
// backwards, sampled or every row, whatever the padding at each row's end.
TEST(MLImageHash, InPlaceEqualsTheWrappedPicture) {
    for (int height : {7, 24, 100}) {
        auto const image = bytes(13, height, 13, Box(1, 2, 14, 2 + height));
        int const stride = 16;  // three bytes of padding no fingerprint may read
        std::vector<std::uint8_t> flipped(std::size_t(stride) * height, 0xee);
        for (int y = 0; y < height; ++y)
            std::memcpy(&flipped[std::size_t(height - 1 - y) * stride], image->pixel(1, 2 + y), 13);
        boost::intrusive_ptr<Image> const backwards(
            new Image(image->descriptor(), &flipped[std::size_t(height - 1) * stride], -stride));
        std::string const want = expected(*image, std::max(1, height / 20), 9);
        EXPECT_EQ(getImageHash(*image, 9), want) << height;
        EXPECT_EQ(getImageHash(*backwards, 9), want) << height;
        EXPECT_EQ(getImageHash(ML::Ptr<ML::Image>(new MLImageImp(backwards)), 9), want) << height;
    }
}

TEST(MLImageHash, ContentDecidesTheFingerprint) {
    auto const a = bytes(16, 30, 16, Box(0, 0, 16, 30));
    auto const b = bytes(16, 30, 16, Box(0, 0, 16, 30));
    ML::Ptr<ML::Image> wa(new MLImageImp(a)), wb(new MLImageImp(b));
    EXPECT_EQ(getImageHash(wa, 1), getImageHash(wb, 1));
    EXPECT_NE(getImageHash(wa, 1), getImageHash(wa, 2));
    *b->pixel(3, 0) ^= 1;  // row 0 is sampled
    EXPECT_NE(getImageHash(wa, 1), getImageHash(wb, 1));
    EXPECT_EQ(getImageHash(ML::Ptr<ML::Image>(), 1), "");
}

TEST(MLImageImp, DescribesTheImage) {
    Image::Descriptor d{Size{8, 6}, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT,
                        Box(1, 2, 7, 6)};
    boost::intrusive_ptr<Image> image(new Image(d));
    ML::Ptr<ML::Image> w(new MLImageImp(image));
    EXPECT_EQ(w->getRect().x0, 1);
    EXPECT_EQ(w->getRect().y1, 6);
    EXPECT_EQ(w->getChannelFormat(), ML::Image::kRGBA);
    EXPECT_EQ(w->getDataType(), ML::Image::kFloat);
    EXPECT_EQ(w->getChannelBytes(), 4);
    EXPECT_EQ(w->getData(), image->data);
    ML::Ptr<ML::Image> bare(new MLImageImp(ML::Image::Rect{0, 0, 4, 4}, ML::Image::kAlpha));
    EXPECT_EQ(bare->getChannelFormat(), ML::Image::kAlpha);
    EXPECT_EQ(bare->getData(), nullptr);
}

TEST(MLImageImp, ReferenceCounted) {
    ML::Ptr<ML::Image> a(new MLImageImp(ML::Image::Rect{}, ML::Image::kRGBA));
    EXPECT_EQ(a->addRef(), 2);
    EXPECT_EQ(a->release(), 1);
    ML::Ptr<ML::Image> b = a;
    EXPECT_EQ(b->addRef(), 3);
    EXPECT_EQ(b->release(), 2);
}

TEST(MLGlobalSetdown, StopsTimers) {
    std::atomic<int> calls{0};
    g_GlobalSetdown = true;
    {
        MLPluginHost::Timer timer(1, [&] { ++calls; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_GlobalSetdown = false;
    EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace fxx::MLImage_test
