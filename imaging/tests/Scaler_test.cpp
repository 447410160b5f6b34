/*
 * Checks the bilinear, padded bilinear and bicubic scaling functions, their per-channel and
 * per-row forms, and the clamped 8-bit sample. Most tests fill a source and a destination, take a
 * snapshot of the destination, scale, and hand both images to expectMatches, which recomputes each
 * pixel of the box through refLinear or refCubic and holds the rest to the snapshot. The
 * references read the source through tap and unit, so one code path serves every pixel format. The
 * remaining tests use hand-computed values, OpenCV's resize or an exact copy as the yardstick.
 */
#include "imaging/Scaler.h"

#include "image/Image.h"
#include "image/TextureCache.h"
#include "tests/support/ImageFixture.h"

#include <Imath/half.h>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

// The references below work in double precision from the documented rules: the mapped position
// in single precision, the taps, the Keys cubic convolution kernel with a = -0.5, and the image
// rounding rule for integer outputs.
namespace fxx::Scaler_test {
namespace {

using test::component;
using test::descriptor;
using test::fillPattern;
using test::GuardedImage;
using test::setComponent;

using Op = void (*)(Image const&, Image&, Box const&, Point2D const&, Point2D const&);

// Component c of pixel (x, y) on the 0..1 scale of its format.
double unit(Image const& im, int x, int y, int c) {
    // Integer samples are divided by their maximum, so 255 and 65535 both become 1; float and half
    // samples are taken as stored and may lie outside 0 .. 1.
    switch (im.format) {
    case Image::kFormat_UInt8: return component<std::uint8_t>(im, x, y, c) / 255.0;
    case Image::kFormat_UInt16: return component<std::uint16_t>(im, x, y, c) / 65535.0;
    case Image::kFormat_Float: return component<float>(im, x, y, c);
    case Image::kFormat_Half: return float(component<Imath::half>(im, x, y, c));
    }
    return 0;
}

// hi is inclusive, so callers pass x1 - 1 or y1 - 1 of their half-open boxes.
int clampTo(int k, int lo, int hi) { return k < lo ? lo : (k > hi ? hi : k); }

// Reads a tap: clamped into the data box, or zero outside it.
double tap(Image const& src, int i, int j, int c, bool pad) {
    Box const& b = src.dod;
    // The test is made for each tap and not for the whole position, so near an edge some taps
    // count and others are zero. With columns 3 .. 23, column 24 gives 0 when padding and the
    // value of column 23 otherwise.
    if (pad && !b.contains(i, j)) return 0.0;
    return unit(src, clampTo(i, b.x0, b.x1 - 1), clampTo(j, b.y0, b.y1 - 1), c);
}

double refLinear(Image const& src, float u, float v, int c, bool pad) {
    // floor and not truncation, since positions go negative: u = -1.5 has to give column -2 and a
    // fraction of 0.5, where a cast alone would give column -1 and a negative weight.
    double i = std::floor(double(u)), j = std::floor(double(v));
    double fx = u - i, fy = v - j;
    int ii = int(i), jj = int(j);
    return (1 - fx) * (1 - fy) * tap(src, ii, jj, c, pad) + fx * (1 - fy) * tap(src, ii + 1, jj, c, pad) +
           (1 - fx) * fy * tap(src, ii, jj + 1, c, pad) + fx * fy * tap(src, ii + 1, jj + 1, c, pad);
}

// Keys' cubic convolution kernel with a = -0.5 (Catmull-Rom).
double keys(double x) {
    double const a = -0.5;
    // The kernel is 1 at 0 and 0 at the other whole distances. Halfway between two samples the
    // four weights are -0.0625, 0.5625, 0.5625 and -0.0625, which add up to 1.
    x = std::fabs(x);
    if (x <= 1) return (a + 2) * x * x * x - (a + 3) * x * x + 1;
    if (x < 2) return a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a;
    return 0;
}

double refCubic(Image const& src, float u, float v, int c) {
    // Sixteen taps around the position, from one before the floor to two after it. They are
    // clamped at the edges, never zeroed, and the sum is not limited, so the result can overshoot
    // the source values.
    int i0 = int(std::floor(double(u))), j0 = int(std::floor(double(v)));
    double s = 0;
    for (int j = j0 - 1; j <= j0 + 2; ++j)
        for (int i = i0 - 1; i <= i0 + 2; ++i) s += keys(double(u) - i) * keys(double(v) - j) * tap(src, i, j, c, false);
    return s;
}

// The image rounding rule, in double.
double quantise(double v, double max) {
    // Written as a negated comparison so that NaN, which fails every ordering test, gives 0
    // together with the negative values.
    if (!(v >= 0)) return 0;
    if (v > 1) return max;
    // Halves go up: 0.5 * 255 + 0.5 is exactly 128.
    return std::floor(v * max + 0.5);
}

// Checks every pixel of `box` against the reference and every pixel outside it against `before`.
void expectMatches(Image const& src, Image const& dst, std::vector<std::uint8_t> const& before, Box const& box,
                   Point2D scale, Point2D offset, bool cubic, bool pad) {
    int channels = Image::channelCount(src.channelMask);
    // Byte position in `before`, which holds the pixels of the data box row after row without
    // gaps. It advances in the loop header so that the early `continue` for pixels outside the box
    // cannot leave it behind.
    std::size_t index = 0;
    // The bicubic form places its samples half a pixel off the bilinear ones, so at scale 1 it
    // needs an offset of 0.5 to land on whole pixels.
    float shift = cubic ? -0.5f : 0.0f;
    for (int y = dst.dod.y0; y < dst.dod.y1; ++y)
        for (int x = dst.dod.x0; x < dst.dod.x1; ++x, index += std::size_t(dst.pixelBytes)) {
            if (!box.contains(x, y)) {
                // Bytes are compared instead of values, so any change shows, even between bit
                // patterns that compare equal as numbers.
                ASSERT_EQ(std::memcmp(dst.pixel(x, y), before.data() + index, std::size_t(dst.pixelBytes)), 0)
                    << "outside the box at " << x << "," << y;
                continue;
            }
            // The offset is added before scaling and so counts destination pixels. With x = -2,
            // offset -1.25 and scale 2.5 the bilinear position is -3.25 * 2.5 = -8.125.
            float u = (float(x) + offset.x) * scale.x + shift;
            float v = (float(y) + offset.y) * scale.y + shift;
            for (int c = 0; c < channels; ++c) {
                double r = cubic ? refCubic(src, u, v, c) : refLinear(src, u, v, c, pad);
                double got = unit(dst, x, y, c);
                // Switching on the source's format is enough because both images passed in share
                // one format.
                switch (src.format) {
                case Image::kFormat_UInt8:
                    // Both sides are in stored units here, so the tolerance allows one step of the
                    // integer format.
                    ASSERT_NEAR(got * 255, quantise(r, 255), 1.0) << x << "," << y << " c" << c;
                    break;
                case Image::kFormat_UInt16:
                    ASSERT_NEAR(got * 65535, quantise(r, 65535), 1.0) << x << "," << y << " c" << c;
                    break;
                case Image::kFormat_Float:
                    // The tolerance is absolute near zero and grows with the size of the result,
                    // as float rounding does.
                    ASSERT_NEAR(got, r, 2e-6 * (1 + std::fabs(r))) << x << "," << y << " c" << c;
                    break;
                case Image::kFormat_Half: {
                    double e = float(Imath::half(float(r)));  // Imath's rounding of the exact value
                    // A half has ten stored mantissa bits, so 1/1024 of the value is at least one
                    // step for normal numbers; the added 1e-7 covers denormals, whose step of
                    // 2^-24 is about 6e-8.
                    ASSERT_NEAR(got, e, std::fabs(e) / 1024 + 1e-7) << x << "," << y << " c" << c;
                    break;
                }
                }
            }
        }
}

struct Layout {
    Image::Format format;
    Image::ChannelMask mask;
};

// Each format appears with a colour layout and with alpha alone. Layouts the scaler leaves
// untouched are in LeavesTheDestinationAloneWhereNothingApplies.
Layout const kLayouts[] = {
    {Image::kFormat_UInt8, Image::kChannelMask_RGBA},  {Image::kFormat_UInt8, Image::kChannelMask_A},
    {Image::kFormat_UInt16, Image::kChannelMask_RGB},  {Image::kFormat_UInt16, Image::kChannelMask_A},
    {Image::kFormat_Float, Image::kChannelMask_RGBA},  {Image::kFormat_Float, Image::kChannelMask_A},
    {Image::kFormat_Half, Image::kChannelMask_RGBA},   {Image::kFormat_Half, Image::kChannelMask_A},
};

// Up, down, shifted and off-centre mappings over a source whose data box does not start at 0, so
// taps fall outside it on every side.
struct Mapping {
    // Source position = (destination index + offset) * scale, so a scale below 1 enlarges and a
    // negative one mirrors.
    Point2D scale, offset;
};
// The mirrored entry takes destination columns -2 .. 40 to positions 32 down to -10, well past
// both ends of source columns 3 .. 23.
Mapping const kMappings[] = {
    {{1, 1}, {0, 0}},          {{0.37f, 0.61f}, {-3.2f, 1.7f}}, {{2.5f, 1.75f}, {-1.25f, -0.5f}},
    {{-1, 1}, {-30, 0.25f}},   {{0.5f, 0.5f}, {0.5f, 0.5f}},
};

Box const kSource(3, -2, 24, 15);
Box const kDest(-4, -5, 45, 38);
// Lies strictly inside kDest, leaving an untouched rim on all four sides (two columns at the left,
// four at the right), so that writes beyond the box are noticed.
Box const kBox(-2, -3, 41, 35);

TEST(Scaler, BilinearFormsMatchTheDirectFormulaInEveryLayout) {
    for (Layout const& l : kLayouts)
        for (Mapping const& m : kMappings)
            for (bool pad : {false, true}) {
                // The assertions sit in a shared helper, so without this trace a failure would not
                // say which combination caused it.
                SCOPED_TRACE(testing::Message() << "format " << l.format << " mask " << l.mask << " scale "
                                                << m.scale.x << " pad " << pad);
                GuardedImage src(descriptor(l.format, l.mask, kSource));
                GuardedImage dst(descriptor(l.format, l.mask, kDest));
                fillPattern(*src, 11);
                fillPattern(*dst, 12);
                // Has to be taken after the fill and before the scaling, as it is the reference
                // for everything outside the box.
                std::vector<std::uint8_t> before = test::snapshot(*dst);
                (pad ? Scaler::bilinear_pad : Scaler::bilinear)(*src, *dst, kBox, m.scale, m.offset);
                EXPECT_TRUE(dst.guardsIntact());
                // A fatal failure ends only the helper, so the remaining combinations still run.
                expectMatches(*src, *dst, before, kBox, m.scale, m.offset, false, pad);
            }
}

// Into one channel of a four-float picture: the direct formula there, the same bits as `bilinear`
// into a one-channel image, the other channels and everything outside the box untouched. With a
// row hook (a caller filling the row's other channels, here with the row's number, and spoiling
// the channel with NaN): called once for each row of the box, before that row's channel is written.
// A row at a time (ChannelRows, the rows written last to first): the same.
TEST(Scaler, BilinearIntoAChannelIsBilinearOfThatChannelAlone) {
    for (Mapping const& m : kMappings)
        for (int channel : {0, 3})
            for (int const road : {0, 1, 2}) {
                // Road 0 passes an empty hook, road 1 a filled one, and road 2 goes through
                // ChannelRows, which takes no hook.
                bool const hooked = road == 1;
                SCOPED_TRACE(testing::Message() << "scale " << m.scale.x << " channel " << channel << " road " << road);
                GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_A, kSource));
                GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kDest));
                GuardedImage alone(descriptor(Image::kFormat_Float, Image::kChannelMask_A, kDest));
                fillPattern(*src, 21);
                fillPattern(*dst, 22);
                std::vector<std::uint8_t> const before = test::snapshot(*dst);
                // One counter for each destination row, indexed from kDest.y0 so that calls for
                // rows in kDest but outside the box are counted too. They are atomic, so the
                // counts hold even if rows are handled on several threads.
                std::vector<std::atomic<int>> calls(std::size_t(kDest.height()));
                std::function<void(int)> hook;
                if (hooked)
                    hook = [&](int y) {
                        ++calls[std::size_t(y - kDest.y0)];
                        // Overwrites all four channels of the box's part of the row. The NaN in
                        // the scaled channel survives only if the scaler wrote it before the hook
                        // ran or skipped it, and then the comparison below fails.
                        for (int x = kBox.x0; x < kBox.x1; ++x)
                            for (int c = 0; c < 4; ++c)
                                reinterpret_cast<float*>(dst->pixel(x, y))[c] =
                                    c == channel ? std::numeric_limits<float>::quiet_NaN() : float(y);
                    };
                if (road == 2) {
                    Scaler::ChannelRows const rows(*src, *dst, channel, kBox, m.scale, m.offset);
                    ASSERT_TRUE(rows.valid());
                    Box const b = kBox.intersect(dst->dod);
                    ASSERT_EQ(rows.box(), b);
                    // The pointer is that of the row's first box pixel, not of the channel inside
                    // it, since the channel was already given to the constructor. Going from the
                    // last row to the first shows that a row doesn't depend on the ones before it.
                    for (int y = b.y1 - 1; y >= b.y0; --y) rows.row(y, reinterpret_cast<float*>(dst->pixel(b.x0, y)));
                } else {
                    Scaler::bilinearIntoChannel(*src, *dst, channel, kBox, m.scale, m.offset, hook);
                }
                Scaler::bilinear(*src, *alone, kBox, m.scale, m.offset);
                EXPECT_TRUE(dst.guardsIntact());
                for (int y = kDest.y0; y < kDest.y1; ++y)
                    ASSERT_EQ(calls[std::size_t(y - kDest.y0)].load(), hooked && y >= kBox.y0 && y < kBox.y1 ? 1 : 0) << y;
                std::size_t index = 0;
                // index moves by 16 bytes a pixel, four floats of 4 bytes each, and so follows the
                // packed snapshot.
                for (int y = kDest.y0; y < kDest.y1; ++y)
                    for (int x = kDest.x0; x < kDest.x1; ++x, index += 16)
                        for (int c = 0; c < 4; ++c) {
                            float const got = component<float>(*dst, x, y, c);
                            float was;
                            std::memcpy(&was, before.data() + index + 4 * std::size_t(c), sizeof was);
                            if (!kBox.contains(x, y)) {
                                ASSERT_EQ(std::memcmp(&got, &was, sizeof got), 0) << x << "," << y << " c" << c;
                                continue;
                            }
                            // The channels beside the scaled one hold the row number where the
                            // hook filled them, and their old bits where there was no hook.
                            if (c != channel) {
                                if (hooked) ASSERT_EQ(got, float(y)) << x << "," << y << " c" << c;
                                else ASSERT_EQ(std::memcmp(&got, &was, sizeof got), 0) << x << "," << y << " c" << c;
                                continue;
                            }
                            double const r = refLinear(*src, (float(x) + m.offset.x) * m.scale.x,
                                                       (float(y) + m.offset.y) * m.scale.y, 0, false);
                            ASSERT_NEAR(got, r, 2e-6 * (1 + std::fabs(r))) << x << "," << y;
                            // Exact equality on purpose: writing into an interleaved picture must
                            // not change the arithmetic, while the check against the reference
                            // above leaves room for rounding.
                            ASSERT_EQ(got, component<float>(*alone, x, y, 0)) << x << "," << y;
                        }
            }
}

// The indices the bilinear forms read along an axis: the clamped floor(u) and floor(u) + 1 of each
// destination index, and a source that holds pixels only at those rows and columns (NaN elsewhere)
// scales to the same values as the whole source.
TEST(Scaler, BilinearReadsAreTheTapsTheScaleTakes) {
    for (Mapping const& m : kMappings) {
        SCOPED_TRACE(testing::Message() << "scale " << m.scale.x << "," << m.scale.y);
        // Works out the read indices of one axis by marking them, so the list comes out ascending
        // and without duplicates however often an index is used or in which order.
        auto expected = [](int e0, int e1, int d0, int d1, float scale, float offset) {
            std::vector<bool> read(std::size_t(e1 - e0), false);
            for (int x = d0; x < d1; ++x) {
                int const i = int(std::floor((double(x) + offset) * scale));
                // Both taps are marked even when the fraction is 0 and the second has no weight.
                // With scale 2.5 and offset -1.25, columns 4 and 5 land at 6.875 and 9.375 and
                // mark 6, 7, 9 and 10, so source column 8 is not read.
                for (int k : {i, i + 1}) read[std::size_t(clampTo(k, e0, e1 - 1) - e0)] = true;
            }
            std::vector<int> out;
            for (int k = e0; k < e1; ++k)
                if (read[std::size_t(k - e0)]) out.push_back(k);
            return out;
        };
        std::vector<int> const cols = Scaler::bilinearReads(kSource.x0, kSource.x1, kBox.x0, kBox.x1, m.scale.x, m.offset.x);
        std::vector<int> const rows = Scaler::bilinearReads(kSource.y0, kSource.y1, kBox.y0, kBox.y1, m.scale.y, m.offset.y);
        EXPECT_EQ(cols, expected(kSource.x0, kSource.x1, kBox.x0, kBox.x1, m.scale.x, m.offset.x));
        EXPECT_EQ(rows, expected(kSource.y0, kSource.y1, kBox.y0, kBox.y1, m.scale.y, m.offset.y));
        GuardedImage whole(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kSource));
        GuardedImage sparse(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kSource));
        fillPattern(*whole, 31);
        for (int y = kSource.y0; y < kSource.y1; ++y)
            for (int x = kSource.x0; x < kSource.x1; ++x)
                for (int c = 0; c < 4; ++c) {
                    // A pixel counts as read only if both its row and its column are listed,
                    // because the taps are the crossings of the two lists.
                    bool const kept = std::find(rows.begin(), rows.end(), y) != rows.end() &&
                                      std::find(cols.begin(), cols.end(), x) != cols.end();
                    // NaN times a weight of 0 is still NaN, so even a weightless read of an
                    // unlisted pixel spoils the result and is caught.
                    setComponent<float>(*sparse, x, y, c, kept ? component<float>(*whole, x, y, c) : NAN);
                }
        GuardedImage a(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kDest));
        GuardedImage b(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kDest));
        Scaler::bilinear(*whole, *a, kBox, m.scale, m.offset);
        Scaler::bilinear(*sparse, *b, kBox, m.scale, m.offset);
        // Only the box is compared, since nothing gave the two destinations equal contents outside
        // it. NaN differs from everything, itself included, so it cannot slip through the
        // equality.
        for (int y = kBox.y0; y < kBox.y1; ++y)
            for (int x = kBox.x0; x < kBox.x1; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(component<float>(*b, x, y, c), component<float>(*a, x, y, c)) << x << "," << y;
    }
}

TEST(Scaler, BicubicMatchesKeysCubicConvolution) {
    // Float is the only format here because the bicubic form leaves other formats untouched.
    for (Image::ChannelMask mask : {Image::kChannelMask_RGBA, Image::kChannelMask_A})
        for (Mapping const& m : kMappings) {
            SCOPED_TRACE(testing::Message() << "mask " << mask << " scale " << m.scale.x << "," << m.scale.y);
            GuardedImage src(descriptor(Image::kFormat_Float, mask, kSource));
            GuardedImage dst(descriptor(Image::kFormat_Float, mask, kDest));
            fillPattern(*src, 21);
            fillPattern(*dst, 22);
            std::vector<std::uint8_t> before = test::snapshot(*dst);
            Scaler::bicubic(*src, *dst, kBox, m.scale, m.offset);
            EXPECT_TRUE(dst.guardsIntact());
            // Padding is off, as the bicubic taps repeat the edge pixels.
            expectMatches(*src, *dst, before, kBox, m.scale, m.offset, true, false);
        }
}

// The identity cases map every pixel onto itself exactly: the bilinear forms at scale 1 and
// offset 0, the bicubic at scale 1 and offset 0.5.
TEST(Scaler, IdentityMappingsCopyExactly) {
    struct Case {
        Op op;
        Point2D offset;
        bool floatOnly;
    } const cases[] = {
        {&Scaler::bilinear, {0, 0}, false},
        {&Scaler::bilinear_pad, {0, 0}, false},
        {&Scaler::bicubic, {0.5f, 0.5f}, true},
    };
    // With these offsets each position is a whole number: x for the bilinear forms and (x + 0.5) *
    // 1 - 0.5 = x for the bicubic. One tap then has weight 1 and the others 0, so an exact copy
    // can be asked for.
    for (Case const& c : cases)
        for (Layout const& l : kLayouts) {
            if (c.floatOnly && l.format != Image::kFormat_Float) continue;
            Image src(descriptor(l.format, l.mask, kSource));
            Image dst(descriptor(l.format, l.mask, kSource));
            fillPattern(src, 5);
            c.op(src, dst, kSource, {1, 1}, c.offset);
            EXPECT_TRUE(test::samePixels(src, dst, kSource)) << "format " << l.format << " mask " << l.mask;
        }
    // The bicubic without the half-pixel offset is shifted: along x at the first column it reads
    // 1.0625 P0 - 0.0625 P1 (taps at columns -2..1 clamped to 0, 0, 0, 1).
    Image row(descriptor(Image::kFormat_Float, Image::kChannelMask_A, Box(0, 0, 4, 4)));
    // The rows are identical, so the vertical weights add up to 1 and only the horizontal ones
    // show in the result.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) setComponent<float>(row, x, y, 0, x == 0 ? 0.2f : (x == 1 ? 1.0f : 0.5f));
    Image out(descriptor(Image::kFormat_Float, Image::kChannelMask_A, Box(0, 0, 4, 4)));
    Scaler::bicubic(row, out, Box(0, 0, 1, 1), {1, 1}, {0, 0});
    // Position -0.5 gives the weights -0.0625, 0.5625, 0.5625 and -0.0625. The first three fall on
    // the 0.2 of column 0 and the last on the 1.0 of column 1: 0.2125 - 0.0625 = 0.15.
    EXPECT_NEAR(component<float>(out, 0, 0, 0), 1.0625 * 0.2 - 0.0625 * 1.0, 1e-6);
}

// Known answers of the quantisation: halfway between 0 and the maximum rounds up (127.5 + 0.5),
// the maximum stays, half floats round to nearest even and keep the sign of zero, as Imath does.
TEST(Scaler, QuantisesIntegerAndHalfOutputs) {
    // Scales the two-pixel row {a, b} so that the first output is their even mix and the second is
    // b alone. T follows the sample type of the arguments, which has to fit the format passed with
    // them.
    auto midpoint = [](Image::Format format, auto a, auto b) {
        using T = decltype(a);
        Image src(descriptor(format, Image::kChannelMask_A, Box(0, 0, 2, 1)));
        setComponent<T>(src, 0, 0, 0, a);
        setComponent<T>(src, 1, 0, 0, b);
        Image dst(descriptor(format, Image::kChannelMask_A, Box(0, 0, 2, 1)));
        Scaler::bilinear(src, dst, dst.dod, {0.5f, 1}, {1, 0});  // u = 0.5, then u = 1
        return std::pair<T, T>{component<T>(dst, 0, 0, 0), component<T>(dst, 1, 0, 0)};
    };
    auto b8 = midpoint(Image::kFormat_UInt8, std::uint8_t(0), std::uint8_t(255));
    EXPECT_EQ(b8.first, 128);
    EXPECT_EQ(b8.second, 255);
    // The same tie in 16 bits: 32767.5 goes up to 32768.
    auto b16 = midpoint(Image::kFormat_UInt16, std::uint16_t(0), std::uint16_t(65535));
    EXPECT_EQ(b16.first, 32768);
    EXPECT_EQ(b16.second, 65535);

    Imath::half const pairs[][2] = {
        {Imath::half(Imath::half::FromBits, 0x3C00), Imath::half(Imath::half::FromBits, 0x3C01)},  // tie between 1 and 1 + 2^-10
        {Imath::half(Imath::half::FromBits, 0x3C01), Imath::half(Imath::half::FromBits, 0x3C02)},  // the other parity
        {Imath::half(Imath::half::FromBits, 0x0001), Imath::half(Imath::half::FromBits, 0x0002)},  // denormals
        {Imath::half(-3.0f), Imath::half(65504.0f)},                     // the largest half
    };
    for (auto const& p : pairs) {
        auto h = midpoint(Image::kFormat_Half, p[0], p[1]);
        // The mix is formed in float, where it is exact for these pairs, so the conversion to half
        // is the only rounding. The first pair ties down to 0x3C00 and the second up to 0x3C02,
        // the even neighbour each time.
        Imath::half expected(0.5f * float(p[0]) + 0.5f * float(p[1]));
        EXPECT_EQ(h.first.bits(), expected.bits()) << float(p[0]) << " " << float(p[1]);
    }
    auto zero = midpoint(Image::kFormat_Half, Imath::half(-0.0f), Imath::half(-0.0f));
    // Checked by bits because -0 == 0. The sign holds only if every term is -0; adding a single +0
    // to the sum would lose it.
    EXPECT_EQ(zero.first.bits(), 0x8000);
}

TEST(Scaler, PadFadesAcrossTheLastPixelAndIsZeroBeyond) {
    Image src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 4, 4)));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c) setComponent<float>(src, x, y, c, 0.8f);
    Image dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 5, 1)));
    // u = x - 1.5: -1.5, -0.5, 0.5, 1.5, 2.5 at row v = 1
    Scaler::bilinear_pad(src, dst, dst.dod, {1, 1}, {-1.5f, 1});
    // At -1.5 both columns, -2 and -1, are outside and give 0. At -0.5 column -1 gives nothing and
    // column 0 gives half of 0.8. From 0.5 on both columns are inside.
    float const expected[] = {0.0f, 0.4f, 0.8f, 0.8f, 0.8f};
    for (int x = 0; x < 5; ++x)
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(component<float>(dst, x, 0, c), expected[x]) << x << " c" << c;
    Scaler::bilinear_pad(src, dst, dst.dod, {1, 1}, {3, 1});  // u = 3 .. 7: 0.8, then half, then 0
    // At u = 3 the weight is all on the last column. At u = 4 columns 4 and 5 are both outside, so
    // whole steps go from 0.8 straight to 0.
    float const right[] = {0.8f, 0.0f, 0.0f, 0.0f, 0.0f};
    for (int x = 0; x < 5; ++x) EXPECT_FLOAT_EQ(component<float>(dst, x, 0, 3), right[x]) << x;
    Scaler::bilinear_pad(src, dst, dst.dod, {1, 1}, {2.5f, 1});  // u = 3.5: half the edge pixel
    // Pixel 1 is the one at u = 3.5: column 3 with weight 0.5, and column 4, which is outside.
    EXPECT_FLOAT_EQ(component<float>(dst, 1, 0, 0), 0.4f);
}

// The centre-aligned bilinear mapping is OpenCV's INTER_LINEAR resize (which replicates edges).
TEST(Scaler, CentreAlignedBilinearMatchesOpenCvResize) {
    struct Size2 {
        int w, h;
    } const cases[][2] = {{{37, 23}, {64, 41}}, {{64, 41}, {29, 19}}, {{50, 30}, {50, 17}}};
    for (auto const& c : cases) {
        cv::Mat in(c[0].h, c[0].w, CV_32FC4), out;
        // The range goes past 0 and 1 so that a clamp on float output would show up as a mismatch.
        cv::randu(in, -0.2f, 1.2f);
        cv::resize(in, out, cv::Size(c[1].w, c[1].h), 0, 0, cv::INTER_LINEAR);
        // The image is built over the matrix's own pixel memory with its row step, so `in` has to
        // outlive it.
        Image src(c[0].w, c[0].h, Image::kFormat_Float, Image::kChannelMask_RGBA, in.data, int(in.step));
        Image dst(c[1].w, c[1].h, Image::kFormat_Float, Image::kChannelMask_RGBA);
        // Source pixels for each destination pixel, the reciprocal of the enlargement.
        Point2D k{float(c[0].w) / float(c[1].w), float(c[0].h) / float(c[1].h)};
        // (x + 0.5 - 0.5 / k) * k equals (x + 0.5) * k - 0.5, which lines up pixel centres. For 37
        // to 64 columns k is 0.578125, and destination column 0 maps to about -0.211.
        Scaler::bilinear(src, dst, dst.dod, k, {0.5f - 0.5f / k.x, 0.5f - 0.5f / k.y});
        for (int y = 0; y < c[1].h; ++y)
            for (int x = 0; x < c[1].w; ++x)
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_NEAR(component<float>(dst, x, y, ch), out.at<cv::Vec4f>(y, x)[ch], 2e-4)
                        << c[0].w << "->" << c[1].w << " at " << x << "," << y;
    }
}

TEST(Scaler, LeavesTheDestinationAloneWhereNothingApplies) {
    // Each case breaks one requirement and keeps the rest valid, so a failure points to the check
    // concerned.
    struct Case {
        Op op;
        Image::Format srcFormat, dstFormat;
        Image::ChannelMask srcMask, dstMask;
        Box box;
    } const cases[] = {
        {&Scaler::bicubic, Image::kFormat_UInt8, Image::kFormat_UInt8, Image::kChannelMask_RGBA,
         Image::kChannelMask_RGBA, kBox},  // bicubic is for float images
        {&Scaler::bicubic, Image::kFormat_Half, Image::kFormat_Half, Image::kChannelMask_A, Image::kChannelMask_A, kBox},
        {&Scaler::bilinear, Image::kFormat_Float, Image::kFormat_Float, Image::kChannelMask_Dual,
         Image::kChannelMask_Dual, kBox},  // no two-channel form
        {&Scaler::bilinear, Image::kFormat_UInt8, Image::kFormat_UInt8, Image::kChannelMask_R, Image::kChannelMask_R,
         kBox},  // the one-channel forms are for alpha images
        {&Scaler::bilinear, Image::kFormat_Float, Image::kFormat_Half, Image::kChannelMask_RGBA,
         Image::kChannelMask_RGBA, kBox},  // formats differ
        {&Scaler::bilinear_pad, Image::kFormat_Float, Image::kFormat_Float, Image::kChannelMask_RGBA,
         Image::kChannelMask_A, kBox},  // masks differ
        {&Scaler::bilinear, Image::kFormat_Float, Image::kFormat_Float, Image::kChannelMask_RGBA,
         Image::kChannelMask_RGBA, Box(5, 0, 5, 10)},  // no columns
        {&Scaler::bicubic, Image::kFormat_Float, Image::kFormat_Float, Image::kChannelMask_RGBA,
         Image::kChannelMask_RGBA, Box(60, 60, 90, 90)},  // outside the destination
    };
    for (Case const& c : cases) {
        GuardedImage src(descriptor(c.srcFormat, c.srcMask, kSource));
        GuardedImage dst(descriptor(c.dstFormat, c.dstMask, kDest));
        fillPattern(*src, 1);
        fillPattern(*dst, 2);
        std::vector<std::uint8_t> before = test::snapshot(*dst);
        c.op(*src, *dst, c.box, {0.5f, 0.5f}, {1, 1});
        // Compares the whole destination, the box included, as a refused call must not write even
        // part of its result.
        EXPECT_EQ(test::snapshot(*dst), before) << "formats " << c.srcFormat << "/" << c.dstFormat;
        EXPECT_TRUE(dst.guardsIntact());
    }
    // A box reaching past the destination is cut to its data box.
    GuardedImage src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kSource));
    GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, kDest));
    fillPattern(*src, 3);
    fillPattern(*dst, 4);
    std::vector<std::uint8_t> before = test::snapshot(*dst);
    // The columns reach far past both sides of the destination while rows 10 .. 19 lie inside it,
    // so the cut falls on the columns.
    Box wide(-100, 10, 100, 20);
    Scaler::bicubic(*src, *dst, wide, {0.8f, 0.8f}, {0, 0});
    EXPECT_TRUE(dst.guardsIntact());
    expectMatches(*src, *dst, before, wide.intersect(kDest), {0.8f, 0.8f}, {0, 0}, true, false);
}

TEST(Scaler, SourceWithoutPixelsGivesTransparentBlack) {
    for (Op op : {&Scaler::bilinear, &Scaler::bilinear_pad, &Scaler::bicubic}) {
        // Starts as an ordinary 4 x 4 image; its data box is then replaced by one without columns,
        // which leaves no edge pixel for the taps to be clamped to.
        Image src(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 4, 4)));
        src.dod = Box(2, 2, 2, 6);  // no columns
        GuardedImage dst(descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, Box(0, 0, 6, 5)));
        // Filled beforehand so that the zeros found in the box must have been written. An empty
        // source therefore clears the box, while an unsupported pair of images leaves it alone.
        fillPattern(*dst, 9);
        op(src, *dst, Box(1, 1, 5, 4), {1, 1}, {0, 0});
        for (int y = 1; y < 4; ++y)
            for (int x = 1; x < 5; ++x)
                for (int c = 0; c < 4; ++c) EXPECT_EQ(component<float>(*dst, x, y, c), 0.0f);
        EXPECT_TRUE(dst.guardsIntact());
    }
}

// The shared 8-bit sample keeps the stored byte order and clamps its taps into the clamp box.
TEST(Scaler, SampleBilinearClampedKeepsStoredOrder) {
    Box dod(2, 3, 9, 8);
    Image src(descriptor(Image::kFormat_UInt8, Image::kChannelMask_RGBA, dod));
    fillPattern(src, 17);
    Point2D const positions[] = {{2, 3}, {4.25f, 5.5f}, {-3.7f, 6.1f}, {8.9f, 7.99f}, {20, -20}, {5.5f, 3.5f}};
    // The second box is smaller than the data box, which shows that taps stop at the clamp box
    // even where the image has further pixels.
    Box const clamps[] = {dod, Box(4, 4, 7, 6)};
    for (Box const& clamp : clamps)
        for (Point2D p : positions) {
            Pixel32 got = sampleBilinearClamped(src, clamp, p);
            std::uint8_t bytes[4];
            // Copying the pixel into bytes gives the components in memory order, whatever the byte
            // order of the machine, so bytes[c] is compared with stored component c.
            std::memcpy(bytes, &got, 4);
            double i = std::floor(double(p.x)), j = std::floor(double(p.y));
            double fx = p.x - i, fy = p.y - j;
            // Clamps to the given box and not to the image's data box, which is why tap can't be
            // used here. For position (20, -20) all four taps fall on one corner: column 8, row 3
            // with the full box and column 6, row 4 with the smaller one.
            auto at = [&](int x, int y, int c) {
                return unit(src, clampTo(x, clamp.x0, clamp.x1 - 1), clampTo(y, clamp.y0, clamp.y1 - 1), c);
            };
            for (int c = 0; c < 4; ++c) {
                double r = (1 - fx) * (1 - fy) * at(int(i), int(j), c) + fx * (1 - fy) * at(int(i) + 1, int(j), c) +
                           (1 - fx) * fy * at(int(i), int(j) + 1, c) + fx * fy * at(int(i) + 1, int(j) + 1, c);
                EXPECT_NEAR(bytes[c], quantise(r, 255), 1.0) << p.x << "," << p.y << " c" << c;
            }
        }
    // This clamp box doesn't meet the data box at all, so there is no pixel to repeat and the
    // result is the zero pixel.
    EXPECT_EQ(sampleBilinearClamped(src, Box(20, 20, 30, 30), {21, 21}), Pixel32{});
}

TEST(Scaler, TheTextureCacheResamplesWithTheScaler) {
    // Compares function addresses, so a wrapper that only forwards to the bilinear form would fail
    // as well.
    EXPECT_EQ(TextureCache::scaler(), &Scaler::bilinear);
}

}  // namespace
}  // namespace fxx::Scaler_test
