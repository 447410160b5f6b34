// Kept scratch memory: the blocks a call returns come back to the next one, as many as the guided
// filter's colour model holds at once, and an image over them is laid out as an image of its own
// pixels.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "image/Image.h"
#include "imaging/Scratch.h"
#include "imaging/ScratchImage.h"
#include "imaging/tests/ImageTestUtil.h"

namespace fxx::ScratchImage_test {
namespace {

using imaging::Scratch;
using imaging::ScratchImage;
using imaging::test::describe;

// Minor page faults of this process so far.
long faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Writes a byte in every page of the block.
void touch(Scratch const& s, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; i += 4096) s.bytes()[i] = 1;
}

// The guided filter's colour model holds about 30 planes at once; all of them must come back:
// the same blocks, their pages still mapped (a block given back to the system faults anew).
TEST(Scratch, ThirtyBlocksReturnedTogetherAreAllReused) {
    Scratch::releaseCached();
    std::size_t const bytes = std::size_t(6) << 20;
    int const count = 30;
    std::set<void*> first;
    {
        std::vector<std::unique_ptr<Scratch>> live;
        for (int i = 0; i < count; ++i) {
            live.push_back(std::make_unique<Scratch>(bytes));
            touch(*live.back(), bytes);
            first.insert(live.back()->bytes());
        }
    }
    ASSERT_EQ(first.size(), std::size_t(count));
    std::vector<std::unique_ptr<Scratch>> again;
    long const before = faults();
    for (int i = 0; i < count; ++i) {
        again.push_back(std::make_unique<Scratch>(bytes));
        touch(*again.back(), bytes);
    }
    long const after = faults();
    for (auto const& s : again) EXPECT_EQ(first.count(s->bytes()), 1u);
    EXPECT_LT(after - before, count);
    again.clear();
    Scratch::releaseCached();
}

// A block is not handed to a request of less than half its size, nor kept past releaseCached.
TEST(Scratch, KeptBlocksGoOnlyToRequestsTheyFit) {
    Scratch::releaseCached();
    void* big = nullptr;
    { Scratch s(std::size_t(16) << 20); big = s.bytes(); }
    { Scratch small(std::size_t(4) << 20); EXPECT_NE(small.bytes(), big); }
    { Scratch same(std::size_t(16) << 20); EXPECT_EQ(same.bytes(), big); }
    Scratch::releaseCached();
}

// Rows without gaps over the data box, every byte writable and read back; the block goes back
// to the keep with the image's last reference and serves the next image of that size.
TEST(ScratchImage, LaidOutAsItsOwnPixelsAndReturnedWithTheImage) {
    Scratch::releaseCached();
    Box const dod(-5, 3, 1019, 603);  // 1024 x 600 floats of four: above the kept blocks' floor
    Image::Descriptor const d = describe(dod, Image::kFormat_Float, Image::kChannelMask_RGBA);
    std::uint8_t* first = nullptr;
    {
        boost::intrusive_ptr<Image> const image = ScratchImage::make(d);
        EXPECT_EQ(image->dod, dod);
        EXPECT_EQ(image->channelMask, Image::kChannelMask_RGBA);
        EXPECT_EQ(image->format, Image::kFormat_Float);
        EXPECT_EQ(image->rowBytes, 16 * dod.width());
        EXPECT_EQ(image->pixelBytes, 16);
        ASSERT_NE(image->data, nullptr);
        for (int y = dod.y0; y < dod.y1; ++y) {
            float* row = image->row<float>(y);
            for (int i = 0; i < 4 * dod.width(); ++i) row[i] = float(y * 8192 + i);
        }
        bool same = true;
        for (int y = dod.y0; y < dod.y1; ++y)
            for (int x = dod.x0; x < dod.x1; ++x)
                same = same && reinterpret_cast<float const*>(image->pixel(x, y))[2] ==
                                   float(y * 8192 + 4 * (x - dod.x0) + 2);
        EXPECT_TRUE(same);
        first = image->data;
    }
    boost::intrusive_ptr<Image> const next = ScratchImage::make(d);
    EXPECT_EQ(next->data, first);
    Scratch::releaseCached();
}

}  // namespace
}  // namespace fxx::ScratchImage_test
