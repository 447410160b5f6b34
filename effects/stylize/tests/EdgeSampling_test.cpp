// The edge-mode samplers against a slow reference written from their definition (edge positions
// folded one step at a time, weights and sums in double precision) and against a naive
// Catmull-Rom sum over OpenCV's copyMakeBorder padding.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "imaging/EdgeSampling.h"

namespace fxx::EdgeSampling_test {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

// The rgb flag matters for four channels only: an RGB image here still has four floats per pixel
// and differs from RGBA in its mask alone.
Image::ChannelMask maskOf(int channels, bool rgb = false) {
    if (channels == 1) return Image::kChannelMask_A;
    if (channels == 2) return Image::kChannelMask_Dual;
    return rgb ? Image::kChannelMask_RGB : Image::kChannelMask_RGBA;
}

// Values in [-0.5, 1.5], so clamping shows.
ImagePtr randomImage(Box const& dod, int channels, std::uint32_t seed, bool rgb = false) {
    Image::Descriptor const d{Size{64, 64}, Image::kFormat_Float, maskOf(channels, rgb), Image::ALPHA_OPAQUE, dod};
    ImagePtr image(new Image(d));
    // A fixed seed repeats the picture on every run. Values are drawn row by row and channel by
    // channel, so another box or channel count gives a different picture for the same seed.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> value(-0.5f, 1.5f);
    for (int y = dod.y0; y < dod.y1; ++y)
        for (int x = dod.x0; x < dod.x1; ++x)
            for (int c = 0; c < channels; ++c) reinterpret_cast<float*>(image->pixel(x, y))[c] = value(gen);
    return image;
}

// One coordinate of [lo, lo + n) by the mode, folded a period at a time; false when nothing is read.
bool fold(long& v, long lo, long n, EdgeMode mode) {
    // This must come first: with n = 0 the Reflect and Wrap loops below would never end, and
    // Repeat would clamp to lo - 1.
    if (n <= 0) return false;
    // A coordinate already inside is left alone in every mode, so the cases below deal with
    // outside positions only.
    if (v >= lo && v < lo + n) return true;
    switch (mode) {
    case EdgeMode::Transparent: return false;
    case EdgeMode::Repeat: v = std::min(std::max(v, lo), lo + n - 1); return true;
    // Mirrors about the outer side of the edge pixel, so that pixel is read twice in a row. With
    // lo = 4 and n = 16, 3 goes to 4 and 20 to 19, while 36 takes two turns: 39 - 36 = 3, then 7 -
    // 3 = 4.
    case EdgeMode::Reflect:
        while (v < lo || v >= lo + n) v = v < lo ? 2 * lo - 1 - v : 2 * (lo + n) - 1 - v;
        return true;
    // With lo = 4 and n = 16, -20 goes to -4 and then 12, and 20 goes to 4.
    case EdgeMode::Wrap:
        while (v < lo) v += n;
        while (v >= lo + n) v -= n;
        return true;
    }
    return false;
}

// The pixel the definition reads at (x, y), as one double per channel, or all zeros when nothing
// is read there.
std::vector<double> refPixel(Image const& image, Box const& box, long x, long y, EdgeMode mode) {
    int const n = Image::channelCount(image.channelMask);
    std::vector<double> v(std::size_t(n), 0.0);
    // fold rewrites the local x and y, so everything after this line works with positions inside
    // the box.
    if (box.isEmpty() || !fold(x, box.x0, box.width(), mode) || !fold(y, box.y0, box.height(), mode)) return v;
    // A position in the box may still lie outside the image: with the box (0, 0, 30, 20), x = 25
    // is not folded, yet the image ends at 20. Returning before the alpha line keeps alpha zero
    // there for RGB images too.
    if (!image.dod.contains(int(x), int(y))) return v;
    for (int c = 0; c < n; ++c) v[std::size_t(c)] = reinterpret_cast<float const*>(image.pixel(int(x), int(y)))[c];
    // The stored fourth float of an RGB image is random in these tests, so a sampler that read it
    // instead of 1 would fail the comparison.
    if (image.channelMask == Image::kChannelMask_RGB) v[3] = 1.0;
    return v;
}

// The normalised weighted mean of the pixels around p. Pixel centres sit on whole coordinates, so
// p = (3, 5) lies exactly on pixel (3, 5).
std::vector<double> refSample(Image const& image, Box const& box, EdgeMode mode, filt_record const& f, Point2D p) {
    int const n = Image::channelCount(image.channelMask);
    std::vector<double> sum(std::size_t(n), 0.0);
    double total = 0.0;
    // The window is rounded outwards and its end is exclusive. With support 2 and p.y = 5.3 it
    // covers rows 3 to 7; row 3 is 2.3 away, beyond the support, and it is left to the kernel to
    // give such rows no weight.
    for (long i = long(std::floor(p.y - f.support)); i < long(std::ceil(p.y + f.support)); ++i)
        for (long j = long(std::floor(p.x - f.support)); j < long(std::ceil(p.x + f.support)); ++j) {
            double const w = f.kernel(double(i) - p.y, f.data) * f.kernel(double(j) - p.x, f.data);
            if (w == 0.0) continue;
            std::vector<double> const v = refPixel(image, box, j, i, mode);
            for (int c = 0; c < n; ++c) sum[std::size_t(c)] += w * v[std::size_t(c)];
            // The weight counts even when the pixel read is an outside zero. This is what makes a
            // Transparent border fade; counting only pixels that were read would keep full
            // brightness up to the edge.
            total += w;
        }
    // Without any weight the sums are still zero, and dividing by 1 keeps them so instead of
    // giving NaN.
    for (double& s : sum) s /= total == 0.0 ? 1.0 : total;
    // Only one-channel results are clamped; two and four channels keep values below 0 and above 1.
    if (n == 1) sum[0] = std::min(1.0, std::max(0.0, sum[0]));
    return sum;
}

// Brings the three sampler entry points to one result type. The channel count has to be 1, 2 or 4
// and match the image behind the sampler; another count leaves zeros.
std::vector<double> sample(FilteredSampler const& f, Point2D p, int channels) {
    float v[4] = {};
    if (channels == 1) v[0] = filteredSampleGray(f, p);
    if (channels == 2) filteredSample<2>(f, p, v);
    if (channels == 4) {
        Pixel const px = filteredSampleRgba(f, p);
        v[0] = px.r, v[1] = px.g, v[2] = px.b, v[3] = px.a;
    }
    return std::vector<double>(v, v + channels);
}

struct Case {
    char const* name;
    char const* filter;
    EdgeMode mode;
    int channels;
    Box box;        // the sampler's box; the image covers (4, 3, 20, 15)
    bool rgb = false;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Failures then show the case's name instead of its raw bytes.
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class FilteredSamples : public ::testing::TestWithParam<Case> {};

// Points all over and around the box, against the reference, 1e-5 of full scale (weights are
// rounded to float in the samplers).
TEST_P(FilteredSamples, MatchTheReference) {
    Case const& c = GetParam();
    Box const dod(4, 3, 20, 15);
    ImagePtr const image = randomImage(dod, c.channels, 11, c.rgb);
    filt_record const* filter = filt_find(c.filter);
    // Stops the test before the pointer is dereferenced below if the name is not in the table.
    ASSERT_TRUE(filter);
    EdgeSampler const s = edgeSampler(*image, c.box, c.mode);
    // The filtered sampler keeps the address of s, so s has to outlive it.
    FilteredSampler const f{&s, filter, 1.0f, 1.0f};
    std::mt19937 gen(5);
    // The ranges reach more than one box width past the edges, so Reflect and Wrap have to fold
    // repeatedly and not just once.
    std::uniform_real_distribution<float> px(-20.0f, 45.0f), py(-20.0f, 40.0f);
    for (int k = 0; k < 400; ++k) {
        Point2D p{px(gen), py(gen)};
        // Random floats hardly ever land on whole coordinates, where the window is one pixel
        // narrower and distances are exact integers, so every tenth point is put there.
        if (k % 10 == 0) p = Point2D{std::round(p.x), std::round(p.y)};
        std::vector<double> const want = refSample(*image, c.box, c.mode, *filter, p);
        std::vector<double> const got = sample(f, p, c.channels);
        for (int ch = 0; ch < c.channels; ++ch)
            ASSERT_NEAR(got[std::size_t(ch)], want[std::size_t(ch)], 1e-5) << p.x << "," << p.y << " channel " << ch;
    }
}

// Besides the modes and channel counts, the boxes differ on purpose. The inner box has real pixels
// beyond its edge that must not be read, the large box has positions without pixels, and the empty
// one must give zeros.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilteredSamples,
    ::testing::Values(Case{"catromTransparent", "catrom", EdgeMode::Transparent, 4, Box(4, 3, 20, 15)},
                      Case{"catromRepeat", "catrom", EdgeMode::Repeat, 4, Box(4, 3, 20, 15)},
                      Case{"catromReflect", "catrom", EdgeMode::Reflect, 4, Box(4, 3, 20, 15)},
                      Case{"catromWrap", "catrom", EdgeMode::Wrap, 4, Box(4, 3, 20, 15)},
                      Case{"triangleInnerBox", "triangle", EdgeMode::Reflect, 4, Box(6, 5, 11, 9)},
                      Case{"boxLargerThanTheImage", "mitchell", EdgeMode::Wrap, 4, Box(0, 0, 30, 20)},
                      Case{"sincGray", "sinc", EdgeMode::Repeat, 1, Box(4, 3, 20, 15)},
                      Case{"gaussianGray", "gaussian", EdgeMode::Transparent, 1, Box(4, 3, 20, 15)},
                      Case{"quadraticDual", "quadratic", EdgeMode::Wrap, 2, Box(4, 3, 20, 15)},
                      Case{"cubicRgb", "cubic", EdgeMode::Reflect, 4, Box(4, 3, 20, 15), true},
                      Case{"boxTransparent", "box", EdgeMode::Transparent, 4, Box(4, 3, 20, 15)},
                      Case{"emptyBox", "catrom", EdgeMode::Repeat, 4, Box()}));

// Catmull-Rom over OpenCV's padding: the picture padded by cv::copyMakeBorder with the border of
// each mode (zeros for Transparent) and a naive clamped Catmull-Rom sum over the padded pixels
// agree with the sampler within 1e-5 (its weights are rounded to float).
TEST(EdgeSampling, CatromEqualsANaiveSumOverOpenCvPadding) {
    // The origin is (0, 0), so image coordinates serve directly as matrix indices.
    Box const dod(0, 0, 16, 12);
    ImagePtr const image = randomImage(dod, 4, 17);
    cv::Mat picture(dod.height(), dod.width(), CV_32FC4);
    for (int y = 0; y < dod.y1; ++y)
        for (int x = 0; x < dod.x1; ++x) {
            float const* p = reinterpret_cast<float const*>(image->pixel(x, y));
            picture.at<cv::Vec4f>(y, x) = cv::Vec4f(p[0], p[1], p[2], p[3]);
        }
    // The clamp removes the negative lobes: at 1.5 the polynomial gives -0.0625, which becomes 0.
    // The weights then no longer add up to 1 (halfway between two pixels each gets 0.5625,
    // together 1.125), hence the division by the total below.
    auto catrom = [](double x) {
        x = std::fabs(x);
        double const v = x < 1 ? 1.5 * x * x * x - 2.5 * x * x + 1 : x < 2 ? -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2 : 0;
        return std::min(1.0, std::max(0.0, v));
    };
    // Points run from -18 to 34 and the window adds 2 on each side, so the columns read are -20 to
    // 35, or 4 to 59 in a padded width of 64. Widening the point ranges needs a larger pad.
    int const pad = 24;
    // BORDER_REFLECT repeats the edge pixel as the Reflect mode does; BORDER_REFLECT_101 does not
    // and would disagree.
    for (auto [mode, border] : {std::pair{EdgeMode::Transparent, int(cv::BORDER_CONSTANT)}, std::pair{EdgeMode::Repeat, int(cv::BORDER_REPLICATE)},
                                std::pair{EdgeMode::Reflect, int(cv::BORDER_REFLECT)}, std::pair{EdgeMode::Wrap, int(cv::BORDER_WRAP)}}) {
        SCOPED_TRACE(int(mode));
        cv::Mat padded;
        cv::copyMakeBorder(picture, padded, pad, pad, pad, pad, border, cv::Scalar::all(0));
        EdgeSampler const s = edgeSampler(*image, dod, mode);
        FilteredSampler const f{&s, filt_find("catrom"), 1.0f, 1.0f};
        // Seeded anew for each mode, so all four are checked at the same points.
        std::mt19937 gen(23);
        std::uniform_real_distribution<float> px(-18.0f, 34.0f), py(-18.0f, 30.0f);
        for (int k = 0; k < 300; ++k) {
            Point2D const p{px(gen), py(gen)};
            double sum[4] = {}, total = 0;
            for (int i = int(std::floor(p.y - 2)); i < int(std::ceil(p.y + 2)); ++i)
                for (int j = int(std::floor(p.x - 2)); j < int(std::ceil(p.x + 2)); ++j) {
                    double const w = catrom(i - double(p.y)) * catrom(j - double(p.x));
                    if (w == 0) continue;
                    cv::Vec4f const v = padded.at<cv::Vec4f>(i + pad, j + pad);
                    for (int c = 0; c < 4; ++c) sum[c] += w * v[c];
                    total += w;
                }
            // The comparison below indexes from r, so it relies on r, g, b and a lying next to
            // each other as floats in that order.
            Pixel const got = filteredSampleRgba(f, p);
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR((&got.r)[c], sum[c] / (total == 0 ? 1 : total), 1e-5) << p.x << "," << p.y << " channel " << c;
        }
    }
}

// The table's own filters are evaluated in place; the values are those of the records' functions
// to the bit (a record whose function is another, equal one is evaluated through its pointer).
TEST(EdgeSampling, InPlaceKernelsGiveTheRecordsValues) {
    ImagePtr const image = randomImage(Box(0, 0, 24, 18), 4, 13);
    EdgeSampler const s = edgeSampler(*image, image->dod, EdgeMode::Reflect);
    // Static so that the lambda below can use it without a capture; only a captureless lambda
    // converts to a plain function pointer.
    static filt_record const* current = nullptr;
    for (char const* name : {"box", "triangle", "quadratic", "cubic", "catrom", "mitchell", "gaussian", "sinc"}) {
        current = filt_find(name);
        // The copy keeps the support and data of the record, so the two samplers differ only in
        // the function pointer. That function calls through current, so both have to be sampled
        // before the loop moves on.
        filt_record through = *current;
        through.kernel = [](double x, void const* data) { return current->kernel(x, data); };
        FilteredSampler const inPlace{&s, current, 1.0f, 1.0f}, byPointer{&s, &through, 1.0f, 1.0f};
        std::mt19937 gen(2);
        std::uniform_real_distribution<float> u(-6.0f, 30.0f);
        for (int k = 0; k < 300; ++k) {
            Point2D const p{u(gen), u(gen)};
            EXPECT_EQ(filteredSampleRgba(inPlace, p), filteredSampleRgba(byPointer, p)) << name << " at " << p.x << "," << p.y;
        }
    }
}

// At whole distances Catmull-Rom is 1 at 0 and exactly 0 at 1 and 2, so a single pixel carries all
// the weight and exact equality can be asked for.
TEST(EdgeSampling, InterpolatingFilterOnAPixelGivesThePixel) {
    ImagePtr const image = randomImage(Box(0, 0, 8, 8), 4, 3);
    EdgeSampler const s = edgeSampler(*image, image->dod, EdgeMode::Transparent);
    FilteredSampler const f{&s, filt_find("catrom"), 1.0f, 1.0f};
    float const* px = reinterpret_cast<float const*>(image->pixel(3, 5));
    Pixel const v = filteredSampleRgba(f, Point2D{3.0f, 5.0f});
    EXPECT_EQ(v, (Pixel{px[0], px[1], px[2], px[3]}));
}

// The folds of the definition, at the positions the definition names.
TEST(EdgeSampling, FetchFoldsAtTheEdges) {
    ImagePtr const image = randomImage(Box(10, 0, 13, 1), 4, 9);  // w = 3
    auto at = [&](int x) { return reinterpret_cast<float const*>(image->pixel(x, 0))[1]; };
    // Built as Transparent, but each fetch below passes its own mode, and that one has to decide
    // the fold.
    EdgeSampler const s = edgeSampler(*image, image->dod, EdgeMode::Transparent);
    struct Fold {
        EdgeMode mode;
        int x;
        int reads;  // -1: zero
    };
    // Reflect at 16 takes two turns, 25 - 16 = 9 and then 19 - 9 = 10; Wrap at -2 adds 3 four
    // times to reach 10.
    for (Fold const& f : {Fold{EdgeMode::Reflect, 9, 10}, Fold{EdgeMode::Reflect, 7, 12}, Fold{EdgeMode::Reflect, 13, 12},
                          Fold{EdgeMode::Reflect, 16, 10}, Fold{EdgeMode::Wrap, 9, 12}, Fold{EdgeMode::Wrap, -2, 10},
                          Fold{EdgeMode::Repeat, -1000, 10}, Fold{EdgeMode::Repeat, 1000, 12},
                          Fold{EdgeMode::Transparent, 9, -1}, Fold{EdgeMode::Transparent, 13, -1}})
        EXPECT_EQ(fetchEdgePixelRgba(s, f.x, 0, f.mode).g, f.reads < 0 ? 0.0f : at(f.reads)) << int(f.mode) << " at " << f.x;
}

TEST(EdgeSampling, RepeatOnOneColumnReadsThatColumn) {
    ImagePtr const image = randomImage(Box(0, 0, 8, 4), 4, 2);
    // The box is one column of an eight-column image, so columns 4 and 6 exist and hold other
    // values, yet they must fold to 5 as well.
    EdgeSampler const s = edgeSampler(*image, Box(5, 0, 6, 4), EdgeMode::Repeat);
    for (int x = -3; x < 12; ++x) {
        Pixel const p = fetchEdgePixelRgba(s, x, 2, EdgeMode::Repeat);
        EXPECT_EQ(p.r, reinterpret_cast<float const*>(image->pixel(5, 2))[0]) << x;
    }
}

// An RGB image reads alpha 1 wherever it reads a pixel, whatever the mode; zeros from outside
// stay zero.
TEST(EdgeSampling, RgbReadsAlphaOne) {
    ImagePtr const image = randomImage(Box(0, 0, 6, 6), 4, 4, true);
    EdgeSampler const s = edgeSampler(*image, image->dod, EdgeMode::Transparent);
    for (EdgeMode mode : {EdgeMode::Repeat, EdgeMode::Reflect, EdgeMode::Wrap})
        for (int x : {-7, 2, 9}) EXPECT_EQ(fetchEdgePixelRgba(s, x, 3, mode).a, 1.0f) << int(mode) << " " << x;
    // The zero from outside has zero alpha too: the constant 1 belongs to pixels that are read,
    // not to the RGB format as such.
    EXPECT_EQ(fetchEdgePixelRgba(s, -1, 3, EdgeMode::Transparent).a, 0.0f);
    FilteredSampler const f{&s, filt_find("catrom"), 1.0f, 1.0f};
    // The window covers columns and rows 0 to 4, all inside the image, so no border zeros enter
    // and the mean of ones is 1 up to rounding.
    EXPECT_FLOAT_EQ(filteredSampleRgba(f, Point2D{2.3f, 2.6f}).a, 1.0f);
}

// A uniform white one-channel image fades below 1 within the support of a Transparent border;
// values above 1 clamp to 1 in one channel and stay in four.
TEST(EdgeSampling, GrayClampsAndFadesAtATransparentBorder) {
    Image::Descriptor d{Size{16, 16}, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, Box(0, 0, 16, 16)};
    ImagePtr gray(new Image(d));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) reinterpret_cast<float*>(gray->pixel(x, y))[0] = 1.0f;
    EdgeSampler const s = edgeSampler(*gray, gray->dod, EdgeMode::Transparent);
    FilteredSampler const f{&s, filt_find("triangle"), 1.0f, 1.0f};
    // Columns -1 and 0 each get weight 0.5 and only column 0 is white, so the value is about 0.5.
    EXPECT_LT(filteredSampleGray(f, Point2D{-0.5f, 8.0f}), 1.0f);
    EXPECT_EQ(filteredSampleGray(f, Point2D{8.5f, 8.0f}), 1.0f);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) reinterpret_cast<float*>(gray->pixel(x, y))[0] = 3.0f;
    EXPECT_EQ(filteredSampleGray(f, Point2D{8.5f, 8.0f}), 1.0f);
    ImagePtr const rgba = randomImage(Box(0, 0, 16, 16), 4, 1);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) reinterpret_cast<float*>(rgba->pixel(x, y))[1] = 3.0f;
    EdgeSampler const s4 = edgeSampler(*rgba, rgba->dod, EdgeMode::Transparent);
    FilteredSampler const f4{&s4, filt_find("triangle"), 1.0f, 1.0f};
    // The same filter over the same uniform 3 as in the gray case, but four channels are not
    // clamped.
    EXPECT_FLOAT_EQ(filteredSampleRgba(f4, Point2D{8.5f, 8.0f}).g, 3.0f);
}

// Points that are not numbers give zero; far points work without overflow (Repeat reads the edge).
TEST(EdgeSampling, NonFiniteAndFarPoints) {
    ImagePtr const image = randomImage(Box(0, 0, 8, 8), 4, 6);
    EdgeSampler const s = edgeSampler(*image, image->dod, EdgeMode::Repeat);
    FilteredSampler const f{&s, nullptr, 1.0f, 1.0f};  // null filter: Mitchell
    float const inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (Point2D p : {Point2D{nan, 1.0f}, Point2D{1.0f, inf}, Point2D{-inf, -inf}})
        EXPECT_EQ(filteredSampleRgba(f, p), (Pixel{})) << p.x << "," << p.y;
    // Far to the right and far above, Repeat clamps x to 7 and y to 0, so each pixel of the window
    // is this corner and the mean equals it whatever the weights.
    float const* corner = reinterpret_cast<float const*>(image->pixel(7, 0));
    // 3e30 fits no 64-bit integer, and converting such a float directly is undefined in C++. The
    // slow reference casts to long, so it cannot supply the expected value here.
    Pixel const far = filteredSampleRgba(f, Point2D{3e30f, -3e30f});
    EXPECT_NEAR(far.r, corner[0], 1e-6);
    EXPECT_NEAR(far.a, corner[3], 1e-6);
}

}  // namespace
}  // namespace fxx::EdgeSampling_test
