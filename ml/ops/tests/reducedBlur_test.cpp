// The obscuring effects' reduced-scale blur (ml/ops/ReducedBlur.h) against the blur child's own
// full-scale recursion, run through its harness over the same region: on photos (tiled mirrored
// to the frame, so the detail stays the camera's), a hard-edged card, a soft cut-out, a picture
// holding samples that are not finite and one past 0 and 1, over regions in the middle, on the
// frame's edges and corners, the whole frame and a single pixel, within 1e-3 on the photos (and so
// within a code value of an 8-bit render); and the cases it leaves to the child.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <limits>
#include <string>
#include <vector>

#include "image/CpuEngine.h"
#include "ml/ops/DetectorPicture.h"
#include "ml/ops/ReducedBlur.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/PlatePicture.h"

namespace fxx::reducedBlur_test {
namespace {

using test::ImagePtr;

Size const kFrame{1920, 1080};

ImagePtr floatPicture(Size size) {
    return ImagePtr(new Image(Image::Descriptor{size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT,
                                                Box(0, 0, size.width, size.height)}));
}

// A photograph tiled over the frame, mirrored at each seam, opaque; nothing when it is missing.
ImagePtr photo(std::string const& path) {
    cv::Mat const p = cv::imread(path, cv::IMREAD_COLOR);
    if (p.empty()) return nullptr;
    cv::Mat big;
    cv::copyMakeBorder(p, big, 0, std::max(0, kFrame.height - p.rows), 0, std::max(0, kFrame.width - p.cols),
                       cv::BORDER_REFLECT);
    ImagePtr in = floatPicture(kFrame);
    for (int y = 0; y < kFrame.height; ++y) {
        auto const* q = big.ptr<cv::Vec3b>(y);
        float* o = in->row<float>(y);
        for (int x = 0; x < kFrame.width; ++x, o += 4) {
            for (int c = 0; c < 3; ++c) o[c] = q[x][2 - c] / 255.0f;
            o[3] = 1;
        }
    }
    return in;
}

// Black and white: a one-pixel checker on the left half, a hard step on the right, a white
// frame's edge line.
ImagePtr card() {
    ImagePtr in = floatPicture(kFrame);
    for (int y = 0; y < kFrame.height; ++y) {
        float* o = in->row<float>(y);
        for (int x = 0; x < kFrame.width; ++x, o += 4) {
            float const v = x < kFrame.width / 2 ? float((x + y) % 2) : (y < kFrame.height / 2) == (x < 1500) ? 1.0f : 0.0f;
            bool const edge = x == 0 || y == kFrame.height - 1;
            for (int c = 0; c < 3; ++c) o[c] = edge ? 1.0f : v;
            o[3] = 1;
        }
    }
    return in;
}

// A photograph cut out by a soft disc (premultiplied, alpha from 1 at the middle to 0).
ImagePtr cutOut(ImagePtr in) {
    if (!in) return in;
    for (int y = 0; y < kFrame.height; ++y) {
        float* o = in->row<float>(y);
        for (int x = 0; x < kFrame.width; ++x, o += 4) {
            double const r = std::hypot(x - 900.0, y - 500.0) / 600.0;
            float const a = float(std::clamp(1.5 - r, 0.0, 1.0));
            for (int c = 0; c < 4; ++c) o[c] *= a;
        }
    }
    return in;
}

// A photograph's values made three times as wide and shifted by a half down, past 0 and 1 (an HDR
// picture, which the obscuring effects' clamp limits).
ImagePtr widened(ImagePtr in) {
    if (!in) return in;
    for (int y = 0; y < kFrame.height; ++y) {
        float* o = in->row<float>(y);
        for (int x = 0; x < kFrame.width; ++x, o += 4)
            for (int c = 0; c < 3; ++c) o[c] = 3.0f * o[c] - 0.5f;
    }
    return in;
}

// A photograph with a NaN, an infinity and a huge value in it.
ImagePtr withNonFinite(ImagePtr in) {
    if (!in) return in;
    in->row<float>(300)[700 * 4] = std::numeric_limits<float>::quiet_NaN();
    in->row<float>(10)[5 * 4 + 3] = std::numeric_limits<float>::infinity();
    in->row<float>(1000)[1800 * 4 + 1] = -std::numeric_limits<float>::infinity();
    return in;
}

double worstOver(Image const& a, Image const& b, Box const& box) {
    double worst = 0;
    for (int y = box.y0; y < box.y1; ++y) {
        float const* p = a.row<float>(y) + std::ptrdiff_t(box.x0 - a.dod.x0) * 4;
        float const* q = b.row<float>(y) + std::ptrdiff_t(box.x0 - b.dod.x0) * 4;
        for (int i = 0; i < box.width() * 4; ++i) {
            double const d = std::fabs(double(p[i]) - double(q[i]));
            if (!(d <= worst)) worst = std::isnan(d) ? std::numeric_limits<double>::infinity() : d;
        }
    }
    return worst;
}

TEST(ObscuringBlur, ReducedScaleIsWithinAThousandthOfTheFullBlur) {
    std::string const astronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    // The card's one-pixel checker meets its step on the frame's top edge, which the full blur
    // extends row by row with that row's own phase of the checker, and blocks cannot tell the
    // phases of one row apart: within 2e-3 there (1.3e-3 at blocks of 2), still within a code
    // value of an 8-bit render.
    struct Picture {
        char const* name;
        ImagePtr image;
        double bound;
    };
    Picture const pictures[] = {
        {"the street photo", photo(test::kStreetPhoto), 1e-3},
        {"the astronaut", photo(astronaut), 1e-3},
        {"the card", card(), 2e-3},
        {"the street cut out by a soft disc", cutOut(photo(test::kStreetPhoto)), 1e-3},
        {"the astronaut with samples not finite", withNonFinite(photo(astronaut)), 1e-3},
        {"the street widened past 0 and 1", widened(photo(test::kStreetPhoto)), 3e-3},
    };
    struct Region {
        char const* name;
        Box box;
    };
    Region const regions[] = {
        {"a plate in the middle", Box(400, 420, 1500, 660)},
        {"on the left edge", Box(0, 300, 380, 700)},
        {"in the bottom right corner", Box(1610, 851, 1920, 1080)},
        {"a strip along the top", Box(0, 0, 1920, 3)},
        {"the whole frame", Box(0, 0, 1920, 1080)},
        {"one pixel", Box(961, 539, 962, 540)},
    };
    // Blur Amounts at 1080 lines: sigmas 67.5 (blocks of 4), 40.5 (2) and 101.25 (6).
    float const amounts[] = {100.0f, 60.0f, 150.0f};
    boost::intrusive_ptr<CpuEngine> const cpu(new CpuEngine);
    for (Picture const& p : pictures) {
        ASSERT_TRUE(p.image) << p.name << ": its photograph is missing";
        for (float const amount : amounts)
            for (Region const& r : regions) {
                SCOPED_TRACE(testing::Message() << p.name << ", amount " << amount << ", " << r.name);
                test::Harness h("blur");
                h.input("input", p.image).param("size", Value(Point2D{amount, amount}));
                test::Request const request = test::Request::tile(kFrame, r.box);
                test::Result const full = h.eval(request, *cpu);
                ASSERT_TRUE(full.ok && full.image);
                ImagePtr const reduced = ml::reducedBlur(*cpu, test::outputContext(request, cpu.get()), p.image, r.box,
                                                         Point2D{amount, amount});
                ASSERT_TRUE(reduced);
                EXPECT_EQ(reduced->dod, r.box);
                EXPECT_EQ(reduced->alphaType, p.image->alphaType);
                EXPECT_LE(worstOver(*reduced, *full.image, r.box), p.bound);
                // Straightened as it is read back: the engine's own straightening of it, to the bit.
                ImagePtr const straight = ml::reducedBlur(*cpu, test::outputContext(request, cpu.get()), p.image,
                                                          r.box, Point2D{amount, amount}, true);
                ImagePtr const expected = cpu->straighten(reduced);
                ASSERT_TRUE(straight && expected);
                EXPECT_EQ(straight->alphaType, expected->alphaType);
                EXPECT_EQ(worstOver(*straight, *expected, r.box), 0.0);
                // And clamped too: R, G, B of the straightened pixels put into [0, 1], to the bit.
                ImagePtr const clamped = ml::reducedBlur(*cpu, test::outputContext(request, cpu.get()), p.image,
                                                         r.box, Point2D{amount, amount}, true, true);
                ASSERT_TRUE(clamped);
                EXPECT_EQ(clamped->alphaType, expected->alphaType);
                for (int y = r.box.y0; y < r.box.y1; ++y) {
                    float* e = expected->row<float>(y) + std::ptrdiff_t(r.box.x0 - expected->dod.x0) * 4;
                    for (int i = 0; i < r.box.width() * 4; ++i)
                        if (i % 4 != 3) e[i] = e[i] < 0.0f ? 0.0f : e[i] > 1.0f ? 1.0f : e[i];
                }
                EXPECT_EQ(worstOver(*clamped, *expected, r.box), 0.0);
            }
    }
}

// A card of any size: the one-pixel checker and the hard step of card(), on pictures whose
// widths and heights are not whole blocks.
ImagePtr cardOf(Size size) {
    ImagePtr in = floatPicture(size);
    for (int y = 0; y < size.height; ++y) {
        float* o = in->row<float>(y);
        for (int x = 0; x < size.width; ++x, o += 4) {
            float const v = x < size.width / 2 ? float((x + y) % 2) : (y < size.height / 2) == (x < 1500) ? 1.0f : 0.0f;
            for (int c = 0; c < 3; ++c) o[c] = v * 0.75f + 0.125f * float(c);
            o[3] = x % 7 == 0 ? 0.5f : 1.0f;
        }
    }
    return in;
}

// The detector's pass over the frame (ml::atHalfPrecision with the blocks offered) makes the
// blur's block means on the way, copies the frame into the mix's picture but for the box it is
// told to leave, and writes the half-precision picture: the reduced blur's rows from its blocks
// are those it makes from the frame itself (imaging::blockMeans, the blur down every column), to
// the bit, over a region inside, on the frame's edges and the whole frame; the copy is the frame
// outside the box left and untouched inside; the picture is the engine's conversion through half
// floats (what is not finite read as 0). On pictures whose sides are not whole blocks, with
// samples that are not finite.
TEST(ObscuringBlur, TheDetectorsPassMakesTheBlurBlocksAndTheCopy) {
    struct Picture {
        char const* name;
        ImagePtr image;
    };
    Size const odd{1917, 1075};
    Picture const pictures[] = {
        {"the card, 1920 x 1080, with samples not finite", withNonFinite(card())},
        {"a card 1917 x 1075, alpha not 1", cardOf(odd)},
    };
    struct Case {
        float amount;  // blocks of 4, 2, 6 and 8 at 1080 lines
        Box region;
        Box left;  // what the copy leaves out
    };
    Case const cases[] = {
        {100.0f, Box(400, 420, 1500, 660), Box(380, 400, 1520, 700)},
        {60.0f, Box(0, 300, 380, 700), Box()},
        {150.0f, Box(1500, 851, 1917, 1075), Box(1700, 900, 3000, 2000)},
        {200.0f, Box(0, 0, 1917, 1075), Box(0, 0, 5, 1075)},
    };
    boost::intrusive_ptr<CpuEngine> const cpu(new CpuEngine);
    for (Picture const& p : pictures)
        for (Case const& c : cases) {
            SCOPED_TRACE(testing::Message() << p.name << ", amount " << c.amount);
            ASSERT_TRUE(p.image);
            Image const& src = *p.image;
            Size const size{src.dod.width(), src.dod.height()};
            test::Request const request = test::Request::whole(size);
            Operator::OutputContext const out = test::outputContext(request, cpu.get());
            Point2D const amount{c.amount, c.amount};
            std::unique_ptr<ml::FrameBlocks> const frame = ml::frameBlocksFor(*cpu, out, p.image, amount);
            ASSERT_TRUE(frame);
            ImagePtr const copy(new Image(src.descriptor()));
            for (int y = src.dod.y0; y < src.dod.y1; ++y) std::fill_n(copy->row<float>(y), size.width * 4, -7.0f);
            frame->copy = copy.get();
            frame->skip = c.left;
            ImagePtr half;
            {
                ml::OfferedBlocks const offer(frame.get());
                half = ml::atHalfPrecision(p.image, *cpu);
            }
            ASSERT_TRUE(half && frame->made.load() && frame->copied.load());

            Box const region = c.region.intersect(src.dod);
            std::optional<ml::ReducedRows> const made =
                ml::reducedBlurRows(*cpu, out, p.image, region, amount, true, true, frame.get());
            std::optional<ml::ReducedRows> const own = ml::reducedBlurRows(*cpu, out, p.image, region, amount, true, true);
            ASSERT_TRUE(made && own);
            std::vector<float> a(std::size_t(region.width()) * 4), b(a.size());
            int differ = 0;
            for (int y = region.y0; y < region.y1; ++y) {
                made->row(y, region.x0, region.width(), a.data());
                own->row(y, region.x0, region.width(), b.data());
                differ += std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) != 0;
            }
            EXPECT_EQ(differ, 0) << "rows of the region not the same";

            ImagePtr const back =
                cpu->convert(cpu->convert(p.image, Image::kFormat_Half, Image::kChannelMask_RGBA), Image::kFormat_Float,
                             Image::kChannelMask_RGBA);
            ASSERT_TRUE(back);
            int wrongCopy = 0, wrongHalf = 0;
            for (int y = src.dod.y0; y < src.dod.y1; ++y)
                for (int x = src.dod.x0; x < src.dod.x1; ++x)
                    for (int ch = 0; ch < 4; ++ch) {
                        std::size_t const i = std::size_t(x - src.dod.x0) * 4 + std::size_t(ch);
                        float const was = src.row<float>(y)[i], copied = copy->row<float>(y)[i];
                        bool const leftOut = c.left.contains(Box(x, y, x + 1, y + 1));
                        wrongCopy += leftOut ? copied != -7.0f : std::memcmp(&was, &copied, 4) != 0;
                        float want = back->row<float>(y)[i];
                        if (!std::isfinite(want)) want = 0.0f;
                        wrongHalf += std::memcmp(&want, half->row<float>(y) + i, 4) != 0;
                    }
            EXPECT_EQ(wrongCopy, 0);
            EXPECT_EQ(wrongHalf, 0);
        }
}

TEST(ObscuringBlur, NarrowOrOtherPicturesGoToTheFullBlur) {
    boost::intrusive_ptr<CpuEngine> const cpu(new CpuEngine);
    ImagePtr const picture = card();
    ImagePtr const bytes = cpu->convert(picture, Image::kFormat_UInt8, Image::kChannelMask_RGBA);
    ImagePtr const matte = cpu->convert(picture, Image::kFormat_Float, Image::kChannelMask_A);
    struct Case {
        char const* name;
        ImagePtr image;
        Box box;
        float amount;
    };
    Case const cases[] = {
        {"a sigma below 32 pixels", picture, Box(100, 100, 400, 300), 47.0f},
        {"a region beyond the picture", picture, Box(1800, 1000, 2000, 1100), 100.0f},
        {"an empty region", picture, Box(), 100.0f},
        {"an 8-bit picture", bytes, Box(100, 100, 400, 300), 100.0f},
        {"a one-channel picture", matte, Box(100, 100, 400, 300), 100.0f},
        {"a sigma the lines cap", picture, Box(0, 0, 1920, 60), 2000.0f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.image);
        test::Request const request = test::Request::tile(kFrame, c.box);
        EXPECT_FALSE(ml::reducedBlur(*cpu, test::outputContext(request, cpu.get()), c.image, c.box,
                                     Point2D{c.amount, c.amount}));
    }
}

}  // namespace
}  // namespace fxx::reducedBlur_test
