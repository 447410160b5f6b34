#include "imaging/RecursiveGaussian.h"

#include "imaging/Threads.h"
#include "imaging/tests/Reference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <vector>

namespace fxx::imaging::RecursiveGaussian_test {
namespace {

using test::FloatImage;

TEST(DericheCoefficients, SigmaTwoGivesThePublishedSet) {
    DericheCoefficients c = DericheCoefficients::forSigma(2.0f);
    EXPECT_NEAR(c.a0, 0.211728, 1e-6);
    EXPECT_NEAR(c.a1, -0.0138352, 1e-7);
    EXPECT_NEAR(c.a2, 0.16761, 1e-6);
    EXPECT_NEAR(c.a3, -0.0388732, 1e-7);
    EXPECT_NEAR(c.b1, -0.85697, 1e-6);
    EXPECT_NEAR(c.b2, 0.183599, 1e-6);
    EXPECT_NEAR(c.coefp, 0.605864, 1e-6);
    EXPECT_NEAR(c.coefn, 0.394136, 1e-6);
}

TEST(DericheCoefficients, FeedForwardSumsToFeedbackSoConstantsPass) {
    for (float s : {0.3f, 1.0f, 2.0f, 10.0f, 100.0f}) {
        DericheCoefficients c = DericheCoefficients::forSigma(s);
        EXPECT_NEAR(c.a0 + c.a1 + c.a2 + c.a3, 1 + c.b1 + c.b2, 1e-6) << s;
        EXPECT_NEAR(c.coefp + c.coefn, 1.0, 1e-4) << s;
    }
}

TEST(DericheCoefficients, DegenerateSigmasPassThrough) {
    for (float s : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e-42f}) {
        DericheCoefficients c = DericheCoefficients::forSigma(s);
        EXPECT_EQ(c.a0, 1.0f);
        EXPECT_EQ(c.a1 + c.a2 + c.a3 + c.b1 + c.b2, 0.0f);
    }
}

TEST(BlurSigma, HalfTheSizeButNeverWiderThanTheExtent) {
    EXPECT_EQ(blurSigma(4, 10), 2);
    EXPECT_EQ(blurSigma(30, 10), 10);
    EXPECT_EQ(blurSigma(3, 0), 0);
    EXPECT_EQ(blurSigma(0, 10), 0);
    EXPECT_EQ(blurSigma(-4, 10), 0);
    EXPECT_EQ(blurSigma(std::numeric_limits<float>::quiet_NaN(), 10), 0);
}

struct GaussCase {
    int channels;
    int width, height;
    Rect box;  // inside the image
    float sx, sy;
};

void PrintTo(GaussCase const& c, std::ostream* os) {
    *os << "ch" << c.channels << " " << c.width << "x" << c.height << " box " << c.box.x0 << "," << c.box.y0 << ","
        << c.box.x1 << "," << c.box.y1 << " sigma " << c.sx << "," << c.sy;
}

class Gaussian : public ::testing::TestWithParam<GaussCase> {};

// Float images agree with the recursion run in double precision; pixels outside the box are
// neither read (they hold NaN) nor written. The single-precision coefficients lose accuracy as
// sigma grows (1 - e is computed near 1), hence a tolerance that grows with it.
TEST_P(Gaussian, FloatMatchesDoubleRecursion) {
    GaussCase const& c = GetParam();
    Rect frame{0, 0, c.width, c.height};
    FloatImage src(frame, c.channels);
    src.randomize(17, -0.5f, 2.0f);
    std::vector<double> expected(src.pixels.begin(), src.pixels.end());
    test::referenceGaussian(expected, c.width, c.channels, c.box, c.sx, c.sy, false);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            if (x < c.box.x0 || x >= c.box.x1 || y < c.box.y0 || y >= c.box.y1)
                for (int k = 0; k < c.channels; ++k) src.at(x, y, k) = std::numeric_limits<float>::quiet_NaN();
    FloatImage dst(frame, c.channels, -9.0f);
    recursiveGaussian(src.plane(), dst.plane(), c.box, c.sx, c.sy);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            for (int k = 0; k < c.channels; ++k) {
                bool inside = x >= c.box.x0 && x < c.box.x1 && y >= c.box.y0 && y < c.box.y1;
                float want = inside ? float(expected[(std::size_t(y) * c.width + x) * c.channels + k]) : -9.0f;
                ASSERT_NEAR(dst.at(x, y, k), want, 2e-5 + 3e-6 * std::max(c.sx, c.sy))
                    << x << "," << y << " ch " << k;
            }
}

// 8-bit images: each pass rounds to bytes; float rounding may move a value by one step.
TEST_P(Gaussian, BytesMatchDoubleRecursionWithRounding) {
    GaussCase const& c = GetParam();
    std::size_t n = std::size_t(c.width) * c.height * c.channels;
    std::vector<std::uint8_t> src(n), dst(n, 7);
    std::mt19937 rng(5);
    for (auto& b : src) b = std::uint8_t(rng() % 256);
    std::vector<double> expected(src.begin(), src.end());
    test::referenceGaussian(expected, c.width, c.channels, c.box, c.sx, c.sy, true);
    Rect frame{0, 0, c.width, c.height};
    recursiveGaussian(bytePlane(src.data(), c.width * c.channels, c.channels, frame),
                      bytePlane(dst.data(), c.width * c.channels, c.channels, frame), c.box, c.sx, c.sy);
    int worst = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            for (int k = 0; k < c.channels; ++k) {
                std::size_t i = (std::size_t(y) * c.width + x) * c.channels + k;
                bool inside = x >= c.box.x0 && x < c.box.x1 && y >= c.box.y0 && y < c.box.y1;
                int want = inside ? int(expected[i]) : 7;
                worst = std::max(worst, std::abs(int(dst[i]) - want));
            }
    EXPECT_LE(worst, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, Gaussian,
    ::testing::Values(GaussCase{4, 64, 48, {0, 0, 64, 48}, 2, 2}, GaussCase{4, 50, 40, {3, 5, 47, 33}, 6.5, 1.2},
                      GaussCase{1, 61, 45, {0, 0, 61, 45}, 3, 9}, GaussCase{1, 70, 50, {5, 2, 66, 49}, 0.7, 12},
                      // rows only, columns only
                      GaussCase{4, 40, 30, {0, 0, 40, 30}, 5, 0}, GaussCase{1, 40, 30, {2, 2, 38, 27}, 0, 5},
                      GaussCase{4, 40, 30, {2, 2, 38, 27}, 0, 4},
                      // heights and widths that fill the vector lanes only in part, tiny boxes
                      GaussCase{1, 37, 7, {0, 0, 37, 7}, 4, 3}, GaussCase{1, 9, 3, {1, 0, 8, 3}, 2, 1},
                      GaussCase{4, 1, 29, {0, 0, 1, 29}, 8, 3}, GaussCase{1, 3, 1, {0, 0, 3, 1}, 1, 1},
                      GaussCase{4, 5, 2, {0, 0, 5, 2}, 1.5, 0.9},
                      // one-channel rows of several column strips, the last one partial
                      GaussCase{1, 150, 20, {3, 1, 141, 19}, 2.7f, 2.7f},
                      // sigma as wide as the box
                      GaussCase{4, 30, 20, {0, 0, 30, 20}, 30, 20}, GaussCase{1, 20, 33, {0, 0, 20, 33}, 20, 33}));

TEST(RecursiveGaussian, ConstantStaysConstantUpToTheEdges) {
    for (int ch : {1, 4}) {
        Rect frame{0, 0, 57, 43};
        FloatImage src(frame, ch, 0.8f), dst(frame, ch);
        recursiveGaussian(src.plane(), dst.plane(), frame, 7, 11);
        for (float v : dst.pixels) ASSERT_NEAR(v, 0.8f, 2e-5f);
        std::vector<std::uint8_t> bytes(std::size_t(57) * 43 * ch, 255), out(bytes.size());
        recursiveGaussian(bytePlane(bytes.data(), 57 * ch, ch, frame), bytePlane(out.data(), 57 * ch, ch, frame),
                          frame, 9, 4);
        for (auto b : out) ASSERT_EQ(b, 255);
    }
}

TEST(RecursiveGaussian, OnePixelWideBoxKeepsItsValues) {
    Rect frame{0, 0, 1, 20};
    FloatImage src(frame, 4), dst(frame, 4);
    src.randomize(2);
    recursiveGaussian(src.plane(), dst.plane(), frame, blurSigma(50, 1), 0);
    for (std::size_t i = 0; i < src.pixels.size(); ++i) EXPECT_NEAR(dst.pixels[i], src.pixels[i], 1e-6);
}

TEST(RecursiveGaussian, ZeroSigmasCopyTheBoxOfAnyFormat) {
    Rect frame{0, 0, 6, 5}, box{1, 1, 4, 3};
    std::vector<std::uint16_t> src(30 * 4), dst(30 * 4, 9);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint16_t(i * 977);
    Plane s, d;
    s.data = reinterpret_cast<unsigned char*>(src.data());
    d.data = reinterpret_cast<unsigned char*>(dst.data());
    s.rowBytes = d.rowBytes = 6 * 8;
    s.pixelBytes = d.pixelBytes = 8;
    s.sample = d.sample = Sample::Other;
    s.box = d.box = frame;
    recursiveGaussian(s, d, box, 0, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            for (int k = 0; k < 4; ++k) {
                std::size_t i = (std::size_t(y) * 6 + x) * 4 + k;
                bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
                EXPECT_EQ(dst[i], inside ? src[i] : 9);
            }
    // a sample type the blur cannot filter is left alone when it would blur
    std::fill(dst.begin(), dst.end(), 9);
    recursiveGaussian(s, d, box, 2, 2);
    for (auto v : dst) EXPECT_EQ(v, 9);
}

TEST(RecursiveGaussian, InPlaceAndThreadCountGiveTheSameResult) {
    for (int ch : {1, 4}) {
        Rect frame{0, 0, 83, 61};
        Rect box{3, 2, 80, 59};
        FloatImage src(frame, ch);
        src.randomize(23);
        FloatImage reference(frame, ch);
        recursiveGaussian(src.plane(), reference.plane(), box, 5, 7);
        for (int threads : {1, 2, 5, 64}) {
            ScopedThreadLimit limit(threads);
            FloatImage dst(frame, ch);
            recursiveGaussian(src.plane(), dst.plane(), box, 5, 7);
            FloatImage inPlace = src;
            recursiveGaussian(inPlace.plane(), inPlace.plane(), box, 5, 7);
            for (int y = box.y0; y < box.y1; ++y)
                for (int x = box.x0; x < box.x1; ++x)
                    for (int k = 0; k < ch; ++k) {
                        ASSERT_EQ(dst.at(x, y, k), reference.at(x, y, k)) << threads;
                        ASSERT_EQ(inPlace.at(x, y, k), reference.at(x, y, k)) << threads;
                    }
        }
    }
}

// The eight- and sixteen-lane passes (where the processor has them) give the four-lane passes' bits, in float
// and 8-bit, one and four channels: boxes whose rows fill four-line groups only in part and whose
// column strips end within a vector, on one thread and on several.
TEST(RecursiveGaussian, WidestLanesGiveTheFourLanesBits) {
    struct Box {
        int width, height;
        Rect box;
        float sx, sy;
    };
    Box const boxes[] = {{83, 61, {3, 2, 80, 59}, 5, 7}, {70, 45, {0, 0, 70, 45}, 2.5f, 0},
                         {37, 23, {1, 1, 36, 22}, 0, 9}, {150, 9, {0, 0, 150, 9}, 40, 3}};
    for (Box const& b : boxes)
        for (int ch : {1, 4})
            for (int threads : {1, 3}) {
                ScopedThreadLimit limit(threads);
                Rect const frame{0, 0, b.width, b.height};
                FloatImage src(frame, ch), wide(frame, ch), four(frame, ch);
                src.randomize(41);
                recursiveGaussian(src.plane(), wide.plane(), b.box, b.sx, b.sy, GaussianLanes::Widest);
                recursiveGaussian(src.plane(), four.plane(), b.box, b.sx, b.sy, GaussianLanes::Four);
                ASSERT_EQ(wide.pixels, four.pixels) << b.width << "x" << b.height << " " << ch << " " << threads;

                std::size_t const n = std::size_t(b.width) * b.height * ch;
                std::vector<std::uint8_t> bytes(n), wideBytes(n, 7), fourBytes(n, 7);
                std::mt19937 rng(43);
                for (auto& v : bytes) v = std::uint8_t(rng() % 256);
                auto plane = [&](std::vector<std::uint8_t>& v) { return bytePlane(v.data(), b.width * ch, ch, frame); };
                recursiveGaussian(plane(bytes), plane(wideBytes), b.box, b.sx, b.sy, GaussianLanes::Widest);
                recursiveGaussian(plane(bytes), plane(fourBytes), b.box, b.sx, b.sy, GaussianLanes::Four);
                ASSERT_EQ(wideBytes, fourBytes) << b.width << "x" << b.height << " " << ch << " " << threads;
            }
}

// The rows of `src` over the columns of `box`, as recursiveGaussianRows asks its caller for them.
auto rowsOf(FloatImage const& src, Rect const& box) {
    return [&src, box](int y, float* line) {
        for (int x = box.x0; x < box.x1; ++x)
            for (int k = 0; k < 4; ++k) line[(x - box.x0) * 4 + k] = src.at(x, y, k);
    };
}

// Rows made by the caller blur as the same rows in a picture do, to the bit, over the kept box;
// an axis without a sigma gets no pass; a keep outside the box or a work plane of one channel
// leaves the work alone. A short box and one taller than a frame's worth of rows (whose columns
// run in wider strips), each kept whole and in part, the part's last strip short.
TEST(RecursiveGaussianRows, EqualsTheBlurOfThePictureOverTheKeptBox) {
    struct Geometry {
        Rect frame, box, part;
    };
    for (Geometry const g : {Geometry{{0, 0, 83, 61}, {3, 2, 80, 59}, {10, 7, 51, 40}},
                             Geometry{{0, 0, 45, 1100}, {2, 3, 43, 1097}, {4, 30, 41, 1080}}}) {
        Rect const frame = g.frame;
        Rect const box = g.box;
        FloatImage src(frame, 4);
        src.randomize(31);
        auto const make = rowsOf(src, box);
        struct Sigmas {
            float x, y;
        };
        for (Sigmas const s : {Sigmas{5, 7}, Sigmas{9, 0}, Sigmas{0, 4}, Sigmas{60, 60}})
            for (Rect const keep : {box, g.part}) {
                FloatImage reference(frame, 4);
                recursiveGaussian(src.plane(), reference.plane(), box, s.x, s.y);
                for (int threads : {1, 3}) {
                    ScopedThreadLimit limit(threads);
                    FloatImage work(frame, 4);
                    recursiveGaussianRows(make, work.plane(), box, keep, s.x, s.y);
                    for (int y = keep.y0; y < keep.y1; ++y)
                        for (int x = keep.x0; x < keep.x1; ++x)
                            for (int k = 0; k < 4; ++k)
                                ASSERT_EQ(work.at(x, y, k), reference.at(x, y, k))
                                    << s.x << " " << s.y << " " << threads << " " << box.height();
                    // A finisher sees every kept pixel once, at its final value, and what it writes
                    // there stays; nothing else is handed to it.
                    FloatImage finished(frame, 4);
                    std::vector<std::atomic<int>> visits(std::size_t(frame.x1) * std::size_t(frame.y1));
                    std::atomic<int> wrong{0};
                    auto finish = [&](int y, int x, int n, float* pixels) {
                        for (int i = 0; i < n; ++i) {
                            ++visits[std::size_t(y) * std::size_t(frame.x1) + std::size_t(x + i)];
                            for (int k = 0; k < 4; ++k) {
                                float& v = pixels[4 * i + k];
                                if (v != reference.at(x + i, y, k)) ++wrong;
                                v += 1.0f;
                            }
                        }
                    };
                    recursiveGaussianRows(make, finished.plane(), box, keep, s.x, s.y, finish);
                    EXPECT_EQ(wrong.load(), 0) << s.x << " " << s.y << " " << threads;
                    for (int y = frame.y0; y < frame.y1; ++y)
                        for (int x = frame.x0; x < frame.x1; ++x) {
                            bool const kept = x >= keep.x0 && x < keep.x1 && y >= keep.y0 && y < keep.y1;
                            ASSERT_EQ(visits[std::size_t(y) * std::size_t(frame.x1) + std::size_t(x)].load(),
                                      kept ? 1 : 0)
                                << x << "," << y << " " << s.x << " " << s.y << " " << threads;
                            for (int k = 0; kept && k < 4; ++k)
                                ASSERT_EQ(finished.at(x, y, k), reference.at(x, y, k) + 1.0f);
                        }
                }
            }
    }
    Rect const frame{0, 0, 83, 61};
    Rect const box{3, 2, 80, 59};
    FloatImage src(frame, 4);
    src.randomize(31);
    auto const make = rowsOf(src, box);
    FloatImage untouched(frame, 4, 0.25f), one(frame, 1, 0.25f);
    recursiveGaussianRows(make, untouched.plane(), box, Rect{0, 0, 83, 61}, 5, 5);
    recursiveGaussianRows(make, one.plane(), box, box, 5, 5);
    for (float v : untouched.pixels) ASSERT_EQ(v, 0.25f);
    for (float v : one.pixels) ASSERT_EQ(v, 0.25f);
}

// With a sigma per channel the made rows blur as channelGaussian blurs the same picture, to the
// bit over the kept box (a channel of sigma 0 kept as it is), and the finisher sees those values.
TEST(RecursiveGaussianRows, PerChannelSigmasEqualTheChannelBlur) {
    Rect const frame{0, 0, 71, 45};
    Rect const box{2, 1, 69, 44};
    FloatImage src(frame, 4);
    src.randomize(47);
    auto const make = rowsOf(src, box);
    struct Sigmas {
        float x[4], y[4];
    };
    for (Sigmas const& s : {Sigmas{{3, 5, 0, 0}, {2, 0, 7, 0}}, Sigmas{{4, 4, 4, 0}, {0, 0, 0, 0}},
                            Sigmas{{0, 0, 0, 0}, {6, 1, 0, 3}}, Sigmas{{0, 0, 0, 0}, {0, 0, 0, 0}}})
        for (Rect const keep : {box, Rect{9, 5, 40, 30}}) {
            FloatImage reference(frame, 4);
            channelGaussian(src.plane(), reference.plane(), box, s.x, s.y);
            FloatImage work(frame, 4);
            std::atomic<int> wrong{0};
            auto finish = [&](int y, int x, int n, float* pixels) {
                for (int i = 0; i < 4 * n; ++i)
                    if (pixels[i] != reference.at(x + i / 4, y, i % 4)) ++wrong;
            };
            channelGaussianRows(make, work.plane(), box, keep, s.x, s.y, finish);
            EXPECT_EQ(wrong.load(), 0);
            for (int y = keep.y0; y < keep.y1; ++y)
                for (int x = keep.x0; x < keep.x1; ++x)
                    for (int k = 0; k < 4; ++k) ASSERT_EQ(work.at(x, y, k), reference.at(x, y, k)) << x << "," << y << " " << k;
        }
}

// The row pass in single precision, one sample at a time in the filter's order of operations:
// forward y = a0 x + a1 x[-1], + (-b2) y[-2], + (-b1) y[-1]; backward z likewise from the right;
// out = y + z. The filter groups rows and channels into vectors however it likes, but each
// sample's value is exactly this.
void scalarRows(FloatImage& image, Rect const& box, float sigma) {
    DericheCoefficients const d = DericheCoefficients::forSigma(sigma);
    float const nb1 = -d.b1, nb2 = -d.b2;
    int const n = box.width();
    std::vector<float> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
    for (int row = box.y0; row < box.y1; ++row)
        for (int k = 0; k < image.channels; ++k) {
            for (int i = 0; i < n; ++i) x[i] = image.at(box.x0 + i, row, k);
            float xp = x[0], y1 = d.coefp * x[0], y2 = y1;
            for (int i = 0; i < n; ++i) {
                float t = d.a0 * x[i] + d.a1 * xp;
                t = t + nb2 * y2;
                y[i] = t + nb1 * y1;
                xp = x[i];
                y2 = y1;
                y1 = y[i];
            }
            float xa = x[n - 1], xb = xa, za = d.coefn * xa, zb = za;
            for (int j = n - 1; j >= 0; --j) {
                float t = d.a2 * xa + d.a3 * xb;
                t = t + nb2 * zb;
                float const z = t + nb1 * za;
                image.at(box.x0 + j, row, k) = y[j] + z;
                xb = xa;
                xa = x[j];
                zb = za;
                za = z;
            }
        }
}

// Rows filtered several at a time give each row exactly what it gives alone, whatever the number
// of rows a thread's band holds (heights that leave 1, 2 or 3 rows over): four-channel pixels and
// one-channel rows, from a picture and from rows the caller makes.
TEST(RecursiveGaussian, RowsEqualTheScalarRecursionToTheBit) {
    Rect const frame{0, 0, 37, 23};
    for (int ch : {1, 4})
        for (Rect const box : {Rect{2, 1, 35, 22}, Rect{0, 0, 37, 23}, Rect{5, 4, 30, 6}})
            for (int threads : {1, 3, 4}) {
                ScopedThreadLimit limit(threads);
                FloatImage src(frame, ch);
                src.randomize(41, -0.5f, 2.0f);
                FloatImage want = src;
                scalarRows(want, box, 6.5f);
                FloatImage got(frame, ch);
                recursiveGaussian(src.plane(), got.plane(), box, 6.5f, 0.0f);
                FloatImage made(frame, 4);
                if (ch == 4)
                    recursiveGaussianRows(
                        [&](int y, float* line) {
                            for (int x = box.x0; x < box.x1; ++x)
                                for (int k = 0; k < 4; ++k) line[(x - box.x0) * 4 + k] = src.at(x, y, k);
                        },
                        made.plane(), box, box, 6.5f, 0.0f);
                for (int y = box.y0; y < box.y1; ++y)
                    for (int x = box.x0; x < box.x1; ++x)
                        for (int k = 0; k < ch; ++k) {
                            ASSERT_EQ(got.at(x, y, k), want.at(x, y, k)) << ch << " " << threads << " " << x << "," << y;
                            if (ch == 4) {
                                ASSERT_EQ(made.at(x, y, k), want.at(x, y, k)) << threads << " " << x << "," << y;
                            }
                        }
            }
}

TEST(RecursiveGaussian, NegativeFloatsStayNegative) {
    Rect frame{0, 0, 10, 10};
    FloatImage src(frame, 1, -0.5f), dst(frame, 1);
    recursiveGaussian(src.plane(), dst.plane(), frame, 3, 3);
    for (float v : dst.pixels) EXPECT_NEAR(v, -0.5f, 1e-5);
}

// The kept middle of a one-channel blur, whose rows may go into the work plane strip by strip
// (where its memory holds them) or row by row: the values of the whole box's blur cut to the kept
// box, to the bit, and those of the recursion in double precision; pixels outside `keep` are not
// written. Work planes of the box's rows, of wider rows, and of too few samples for the strips;
// kept boxes of one strip and of several with a partial last one; heights off the row groups; one
// plate-sized box whose strips and kept rows are large enough to be written past the caches.
TEST(RecursiveGaussianKept, OneChannelEqualsTheWholeBlurCutToTheKeptBox) {
    struct Case {
        Rect frame, box, keep;
        int workWidth;  // samples a work row holds (at least the box's width)
        float sx, sy;
    };
    for (Case const& c : {Case{{0, 0, 300, 45}, {4, 3, 296, 42}, {20, 9, 276, 37}, 292, 2.7f, 2.7f},
                          Case{{0, 0, 300, 45}, {4, 3, 296, 42}, {20, 9, 279, 37}, 330, 6.0f, 1.5f},
                          Case{{0, 0, 140, 30}, {0, 0, 140, 30}, {10, 2, 50, 27}, 140, 3.0f, 0.0f},
                          Case{{0, 0, 140, 30}, {0, 0, 140, 30}, {0, 0, 140, 30}, 140, 2.0f, 4.0f},
                          Case{{0, 0, 90, 7}, {1, 0, 89, 7}, {3, 1, 60, 6}, 88, 1.2f, 3.5f},
                          Case{{0, 0, 90, 7}, {1, 0, 89, 7}, {3, 1, 86, 6}, 88, 1.2f, 3.5f},
                          Case{{0, 0, 1400, 800}, {0, 0, 1400, 800}, {8, 5, 1392, 795}, 1440, 2.7f, 2.7f}})
        for (int threads : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "box " << c.box.x0 << "," << c.box.y0 << "," << c.box.x1 << ","
                                            << c.box.y1 << " work " << c.workWidth << " threads " << threads);
            ScopedThreadLimit limit(threads);
            FloatImage src(c.frame, 1);
            src.randomize(23, -0.5f, 2.0f);
            std::vector<double> expected(src.pixels.begin(), src.pixels.end());
            test::referenceGaussian(expected, c.frame.width(), 1, c.box, c.sx, c.sy, false);
            FloatImage whole(c.frame, 1);
            recursiveGaussian(src.plane(), whole.plane(), c.box, c.sx, c.sy);
            std::vector<float> work(std::size_t(c.workWidth) * c.box.height(), -7.0f);
            FloatImage kept(c.frame, 1, -9.0f);
            recursiveGaussianKept(src.plane(), floatPlane(work.data(), std::ptrdiff_t(c.workWidth) * 4, 1, c.box),
                                  kept.plane(), c.box, c.keep, c.sx, c.sy);
            for (int y = c.frame.y0; y < c.frame.y1; ++y)
                for (int x = c.frame.x0; x < c.frame.x1; ++x) {
                    if (x < c.keep.x0 || x >= c.keep.x1 || y < c.keep.y0 || y >= c.keep.y1) {
                        ASSERT_EQ(kept.at(x, y, 0), -9.0f) << x << "," << y;
                        continue;
                    }
                    ASSERT_EQ(kept.at(x, y, 0), whole.at(x, y, 0)) << x << "," << y;
                    ASSERT_NEAR(kept.at(x, y, 0), expected[std::size_t(y) * c.frame.width() + x],
                                2e-5 + 3e-6 * std::max(c.sx, c.sy))
                        << x << "," << y;
                }
        }
}

// The columns alone (sigmaX 0) of four-channel pixels kept over a part of the box, in place, the
// work plane the picture itself (a reduced blur's blocks, blurred down only the columns a part
// reads back): over `keep` the whole box's column pass to the bit and the recursion in double;
// elsewhere the picture as it was.
TEST(RecursiveGaussianKept, ColumnsAloneInPlaceEqualTheWholePassCutToTheKeptBox) {
    Rect const box{0, 0, 97, 61}, keep{13, 20, 70, 41};
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        ScopedThreadLimit limit(threads);
        FloatImage src(box, 4);
        src.randomize(31, -0.5f, 2.0f);
        FloatImage whole = src, kept = src;
        std::vector<double> expected(src.pixels.begin(), src.pixels.end());
        test::referenceGaussian(expected, box.width(), 4, box, 0.0f, 8.5f, false);
        recursiveGaussian(src.plane(), whole.plane(), box, 0.0f, 8.5f);
        recursiveGaussianKept(kept.plane(), kept.plane(), kept.plane(), box, keep, 0.0f, 8.5f);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x)
                for (int c = 0; c < 4; ++c) {
                    if (x < keep.x0 || x >= keep.x1 || y < keep.y0 || y >= keep.y1) {
                        ASSERT_EQ(kept.at(x, y, c), src.at(x, y, c)) << x << "," << y;
                        continue;
                    }
                    ASSERT_EQ(kept.at(x, y, c), whole.at(x, y, c)) << x << "," << y;
                    ASSERT_NEAR(kept.at(x, y, c), expected[(std::size_t(y) * box.width() + x) * 4 + c], 1e-4)
                        << x << "," << y;
                }
    }
}

}  // namespace
}  // namespace fxx::imaging::RecursiveGaussian_test
