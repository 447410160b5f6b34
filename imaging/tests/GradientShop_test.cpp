// The gradient-domain solver on the host: tile geometry (on the box's grid and the frame's), regions
// on the frame's grid against the whole frame, one tile against a direct double-precision
// solve of the same right-hand side (DCT by its definition, divisor over 511), flat pictures,
// channel copies and the luma path, stopping, margins and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Exception.h"
#include "core/Parallel.h"
#include "image/CpuEngine.h"
#include "image/Image.h"
#include "imaging/GradientShop.h"
#include "imaging/tests/GradientShopSupport.h"
#include "imaging/tests/ImageTestUtil.h"

namespace fxx::GradientShop_test {
namespace {

using imaging::test::NoInputs;
using imaging::test::picture;
using imaging::test::sample;
using imaging::test::StopAfter;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int N = 512;

struct Solve {
    boost::intrusive_ptr<CpuEngine> engine{new CpuEngine};
    NoInputs in;
    Operator::EvalContext ctx;

    Solve(ImagePtr const& source, Box const& box) {
        ctx.output.engine = engine.get();
        ctx.output.roi = box;
        ctx.output.format = Image::kFormat_Float;
        ctx.image = source;
    }
    bool run(GradientShop const& shop, GradientShop::EvalData const& data) { return shop.eval(in, ctx, data); }
};

TEST(GradientShop, Tiling) {
    struct Case {
        Box box;
        int overlap, step, nX, nY;
    } const cases[] = {
        {Box(0, 0, 384, 384), 64, 384, 1, 1}, {Box(0, 0, 385, 384), 64, 384, 2, 1}, {Box(5, 7, 389, 392), 64, 384, 1, 2},
        {Box(0, 0, 512, 512), 0, 512, 1, 1},  {Box(0, 0, 513, 2), 0, 512, 2, 1},   {Box(0, 0, 1920, 1080), 100, 312, 7, 4},
        {Box(), 64, 384, 0, 0},
    };
    for (Case const& c : cases) {
        GradientShop::Tiling const t = GradientShop::tiling(c.box, c.overlap);
        EXPECT_EQ(t.step, c.step);
        EXPECT_EQ(t.nX, c.nX) << c.box.width();
        EXPECT_EQ(t.nY, c.nY) << c.box.height();
        if (t.nX > 0) {
            EXPECT_EQ(t.origin, (Point{c.box.x0 - c.overlap, c.box.y0 - c.overlap}));
        }
    }
    // On the frame's grid: kept boxes from the origin in steps of 384, whichever side of it the box lies.
    struct Anchored {
        Box box;
        int nX, nY;
        Point origin;
        Box tiles;
    } const anchored[] = {
        {Box(100, 200, 300, 400), 1, 2, Point{-64, -64}, Box(-64, -64, 448, 832)},
        {Box(-10, 5, 10, 6), 2, 1, Point{-448, -64}, Box(-448, -64, 448, 448)},
        {Box(384, 768, 768, 769), 1, 1, Point{320, 704}, Box(320, 704, 832, 1216)},
    };
    for (Anchored const& c : anchored) {
        GradientShop::Tiling const t = GradientShop::tiling(c.box, 64, Point{0, 0});
        EXPECT_EQ(t.nX, c.nX);
        EXPECT_EQ(t.nY, c.nY);
        EXPECT_EQ(t.origin, c.origin);
        EXPECT_EQ(GradientShop::frameTiles(c.box, 64), c.tiles);
    }
    EXPECT_TRUE(GradientShop::frameTiles(Box::infiniteBox(), 64).isInfinite());
}

// On the frame's grid a region, given its source over the tiles that cover it, is solved into
// exactly the whole frame's pixels, on the luma path (which converts the source over those tiles)
// and on the colour path; the whole frame itself is solved as on its own grid.
TEST(GradientShop, FrameGridRegionsEqualTheWholeFrame) {
    Box const frame(0, 0, 900, 700);
    GradientShop shop;
    for (int channels : {1, 3}) {
        GradientShop::EvalData data;
        data.channels = channels;
        data.frameGrid = true;
        Solve whole(picture(frame, 6), frame);
        ASSERT_TRUE(whole.run(shop, data));
        // The whole frame's own grid is the frame's, and its source is read clamped to its data
        // box either way: the same pixels as without the frame's grid.
        GradientShop::EvalData ownGrid = data;
        ownGrid.frameGrid = false;
        Solve own(picture(frame, 6), frame);
        ASSERT_TRUE(own.run(shop, ownGrid));
        for (int y = 0; y < frame.y1; y += 3)
            for (int x = 0; x < frame.x1; x += 3)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(sample<float>(*own.ctx.image, x, y, c), sample<float>(*whole.ctx.image, x, y, c))
                        << channels << " channels at " << x << "," << y << " c " << c;
        for (Box const region : {Box(300, 350, 520, 420), Box(850, 0, 900, 20)}) {
            Solve part(picture(GradientShop::frameTiles(region, data.overlap).intersect(frame), 6), region);
            ASSERT_TRUE(part.run(shop, data));
            for (int y = region.y0; y < region.y1; ++y)
                for (int x = region.x0; x < region.x1; ++x)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(sample<float>(*part.ctx.image, x, y, c), sample<float>(*whole.ctx.image, x, y, c))
                            << channels << " channels at " << x << "," << y << " c " << c;
        }
    }
}

// Direct orthonormal DCT-II (inverse: DCT-III) of every row, then every column, in double.
void directDct(std::vector<double>& a, bool inverse) {
    static std::vector<double> const C = [] {
        std::vector<double> c(std::size_t(N) * N);
        for (int k = 0; k < N; ++k)
            for (int n = 0; n < N; ++n)
                c[std::size_t(k) * N + n] = std::sqrt((k == 0 ? 1.0 : 2.0) / N) * std::cos(M_PI * (2 * n + 1) * k / (2.0 * N));
        return c;
    }();
    std::vector<double> line(N), out(N);
    for (int pass = 0; pass < 2; ++pass)
        for (int l = 0; l < N; ++l) {
            auto idx = [&](int i) { return pass == 0 ? std::size_t(l) * N + i : std::size_t(i) * N + l; };
            for (int i = 0; i < N; ++i) line[i] = a[idx(i)];
            for (int k = 0; k < N; ++k) {
                double s = 0;
                for (int n = 0; n < N; ++n)
                    s += inverse ? C[std::size_t(n) * N + k] * line[n] : C[std::size_t(k) * N + n] * line[n];
                out[k] = s;
            }
            for (int i = 0; i < N; ++i) a[idx(i)] = out[i];
        }
}

// One tile of channel ch solved directly: P from the source clamped to its box, backward
// differences mirrored at the first row and column, the right-hand side as the solver builds it,
// every coefficient divided by dataCost - (2 cos(pi kx / 511) + 2 cos(pi ky / 511) - 4).
std::vector<double> directTile(Image const& source, int ch, int ox, int oy, double cost) {
    Box const sb = source.dod;
    auto P = [&](int i, int j) {
        return double(sample<float>(source, std::clamp(ox + i, sb.x0, sb.x1 - 1), std::clamp(oy + j, sb.y0, sb.y1 - 1), ch));
    };
    auto gx = [&](int i, int j) { return i > 0 ? P(i, j) - P(i - 1, j) : P(0, j) - P(1, j); };
    auto gy = [&](int i, int j) { return j > 0 ? P(i, j) - P(i, j - 1) : P(i, 0) - P(i, 1); };
    std::vector<double> r(std::size_t(N) * N);
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
            double v = cost * P(i, j);
            v = (0 < i && i < N - 1) ? v - (gx(i + 1, j) - gx(i, j)) : v + 2 * gx(i, j);
            v = (0 < j && j < N - 1) ? v - (gy(i, j + 1) - gy(i, j)) : v + 2 * gy(i, j);
            r[std::size_t(j) * N + i] = v;
        }
    directDct(r, false);
    for (int ky = 0; ky < N; ++ky)
        for (int kx = 0; kx < N; ++kx)
            r[std::size_t(ky) * N + kx] /= cost - (2 * std::cos(M_PI * kx / 511) + 2 * std::cos(M_PI * ky / 511) - 4);
    directDct(r, true);
    return r;
}

TEST(GradientShop, OneTileEqualsTheDirectSolve) {
    Box const box(10, 20, 394, 404);  // one tile with overlap 64, reaching past the source
    ImagePtr source = picture(Box(0, 0, 400, 420), 3);
    GradientShop shop;
    GradientShop::EvalData data;
    data.channels = 3;
    data.overlap = 64;
    data.dataCost = 0.05f;
    Solve s(source, box);
    ASSERT_TRUE(s.run(shop, data));
    ASSERT_TRUE(s.ctx.image);
    EXPECT_EQ(s.ctx.image->dod, box);
    for (int ch = 0; ch < 3; ++ch) {
        std::vector<double> const want = directTile(*source, ch, box.x0 - 64, box.y0 - 64, data.dataCost);
        double worst = 0;
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x)
                worst = std::max(worst, std::abs(sample<float>(*s.ctx.image, x, y, ch) -
                                                 want[std::size_t(y - box.y0 + 64) * N + (x - box.x0 + 64)]));
        EXPECT_LT(worst, 2e-4) << "channel " << ch;
    }
    // Alpha is the source's.
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x) ASSERT_EQ(sample<float>(*s.ctx.image, x, y, 3), sample<float>(*source, x, y, 3));
}

TEST(GradientShop, FlatPicturesComeBackUnchanged) {
    for (int channels : {1, 2, 3}) {
        Image::Descriptor d = imaging::test::describe(Box(-20, 0, 700, 300), Image::kFormat_Float, Image::kChannelMask_RGBA);
        d.alphaType = Image::ALPHA_STRAIGHT;
        ImagePtr source(new Image(d));
        for (int y = 0; y < 300; ++y)
            for (int x = -20; x < 700; ++x)
                for (int c = 0; c < 4; ++c) sample<float>(*source, x, y, c) = 0.2f + 0.15f * c;
        Box const box(0, 0, 640, 280);  // two tiles across, one down
        GradientShop shop;
        GradientShop::EvalData data;
        data.channels = channels;
        Solve s(source, box);
        ASSERT_TRUE(s.run(shop, data));
        // The luma path goes through YCbCr and back, whose coefficients are rounded.
        double const tolerance = channels == 1 ? 3e-3 : 1e-4;
        for (int y = box.y0; y < box.y1; y += 7)
            for (int x = box.x0; x < box.x1; x += 5)
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(sample<float>(*s.ctx.image, x, y, c), 0.2f + 0.15f * c, tolerance)
                        << channels << " channels at " << x << "," << y << " c " << c;
    }
}

// Unsolved channels are the source's: with two solved channels blue and alpha are copied exactly.
TEST(GradientShop, UnsolvedChannelsComeFromTheSource) {
    Box const box(0, 0, 200, 150);
    ImagePtr source = picture(Box(0, 0, 200, 150), 5);
    GradientShop shop;
    GradientShop::EvalData data;
    data.channels = 2;
    Solve s(source, box);
    ASSERT_TRUE(s.run(shop, data));
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            for (int c : {2, 3}) ASSERT_EQ(sample<float>(*s.ctx.image, x, y, c), sample<float>(*source, x, y, c));
}

// Threads take tiles as they come free, in whatever order they finish: the solve equals the one
// thread's solve of every tile in order to the bit, whole and on a region of the frame's grid, and
// the unsolved channels are the source's as stored in one pass, over the box within the source, in
// the source's form.
TEST(GradientShop, ThreadsTakingTilesSolveAsOneThreadInOrder) {
    Box const frame(0, 0, 1300, 1000);  // 3 x 3 tiles at the default overlap
    struct Case {
        int channels;
        bool frameGrid;
        Box box;
    };
    for (Case const& k : {Case{1, true, frame}, Case{2, false, frame}, Case{3, false, Box(-20, 10, 1300, 990)},
                          Case{1, true, Box(300, 350, 1250, 820)}, Case{3, true, Box(520, 0, 1290, 400)}}) {
        GradientShop shop;
        GradientShop::EvalData data;
        data.channels = k.channels;
        data.frameGrid = k.frameGrid;
        ImagePtr const source = picture(frame, 7);
        Solve threaded(source, k.box);
        ASSERT_TRUE(threaded.run(shop, data));
        Solve serial(source, k.box);
        {
            Parallel::Inline oneThread;
            ASSERT_TRUE(serial.run(shop, data));
        }
        Image const& a = *threaded.ctx.image;
        Image const& b = *serial.ctx.image;
        Box const expected = k.box.intersect(frame);
        ASSERT_EQ(a.dod, expected);
        ASSERT_EQ(b.dod, expected);
        EXPECT_EQ(a.alphaType, Image::alphaFor(source->channelMask, source->alphaType));
        for (int y = expected.y0; y < expected.y1; ++y)
            for (int x = expected.x0; x < expected.x1; ++x)
                for (int c = 0; c < 4; ++c) {
                    ASSERT_EQ(sample<float>(a, x, y, c), sample<float>(b, x, y, c))
                        << k.channels << " channels at " << x << "," << y << " c " << c;
                    if (k.channels > 1 && c >= k.channels) {
                        ASSERT_EQ(sample<float>(a, x, y, c), sample<float>(*source, x, y, c)) << x << "," << y << " c " << c;
                    }
                }
    }
}

// The same pixels whichever way a solve reads: a premultiplied picture solved in three channels
// (straightened as the solve reads it, opaque rows read as stored) as its straightened copy to the
// bit, in straight alpha with the source's own alpha; and a solver that makes its gradients row by
// row (the base rows, plain differences) as the one that writes them into planes, in one, two and
// three channels, over boxes that read clamped rows and columns, and on a region of a larger frame
// (whose solves are kept, their right-hand sides made whole first).
TEST(GradientShop, ReadingAsItSolvesEqualsTheWholePasses) {
    struct ByRow : GradientShop {
        bool gradientsByRow() const override { return true; }
    };
    struct Case {
        int channels;
        bool premultiplied, byRow;
        Box box;
        Size size;  // the output's frame: none, or one larger than the box
    };
    Box const frame(0, 0, 900, 700);
    for (Case const& k : {Case{3, true, false, frame, {}}, Case{3, true, true, Box(-30, 20, 880, 730), {}},
                          Case{1, false, true, frame, {}}, Case{2, false, true, Box(100, -10, 930, 690), {}},
                          Case{3, false, true, Box(-30, 20, 880, 730), {}},
                          Case{3, true, true, Box(200, 100, 800, 600), {2000, 1500}}}) {
        SCOPED_TRACE(::testing::Message() << k.channels << " channels, premultiplied " << k.premultiplied
                                          << ", by row " << k.byRow);
        ImagePtr source = picture(frame, 3);
        if (k.premultiplied) {
            // The first rows opaque, a stripe without alpha, the rest premultiplied.
            for (int y = 0; y < frame.y1; ++y)
                for (int x = 0; x < frame.x1; ++x) {
                    float* p = &sample<float>(*source, x, y, 0);
                    p[3] = y < 100 ? 1.0f : (x / 50 == 4 ? 0.0f : p[3]);
                    for (int c = 0; c < 3; ++c) p[c] *= p[3];
                }
            source->alphaType = Image::ALPHA_PREMULT;
        }
        GradientShop plain;
        ByRow rows;
        GradientShop::EvalData data;
        data.channels = k.channels;
        data.frameGrid = true;
        Solve got(source, k.box);
        got.ctx.output.size = k.size;
        ASSERT_TRUE(got.run(k.byRow ? static_cast<GradientShop const&>(rows) : plain, data));
        Solve want(k.premultiplied ? got.engine->straighten(source) : source, k.box);
        want.ctx.output.size = k.size;
        ASSERT_TRUE(want.run(plain, data));
        Image const& a = *got.ctx.image;
        Image const& b = *want.ctx.image;
        ASSERT_EQ(a.dod, b.dod);
        EXPECT_EQ(a.alphaType, b.alphaType);
        if (k.premultiplied) EXPECT_EQ(a.alphaType, Image::ALPHA_STRAIGHT);
        for (int y = a.dod.y0; y < a.dod.y1; ++y)
            for (int x = a.dod.x0; x < a.dod.x1; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(sample<float>(a, x, y, c), sample<float>(b, x, y, c)) << x << "," << y << " c " << c;
    }
}

// A three-channel solve on the host whose tiles read only alpha 1 labels its result premultiplied
// (the host then premultiplies nothing), with the pixels of the straight solve; one alpha below 1
// anywhere it reads, even outside the region kept, leaves the result straight.
TEST(GradientShop, EveryAlphaOneIsLabelledPremultiplied) {
    struct Case {
        char const* name;
        Image::AlphaType given;
        Point belowOne;  // a pixel given an alpha of 0.5, or none outside the frame
        Image::AlphaType labelled;
    };
    Box const frame(0, 0, 700, 600), kept(0, 0, 300, 300);
    Point const none{-1, -1};
    for (Case const& k : {Case{"premultiplied", Image::ALPHA_PREMULT, none, Image::ALPHA_PREMULT},
                          Case{"straight", Image::ALPHA_STRAIGHT, none, Image::ALPHA_PREMULT},
                          Case{"premultiplied, one alpha read beside the region", Image::ALPHA_PREMULT,
                               Point{400, 100}, Image::ALPHA_STRAIGHT},
                          Case{"straight, one alpha in the last row", Image::ALPHA_STRAIGHT, Point{299, 299},
                               Image::ALPHA_STRAIGHT}}) {
        SCOPED_TRACE(k.name);
        ImagePtr source = picture(frame, 5);
        for (int y = frame.y0; y < frame.y1; ++y)
            for (int x = frame.x0; x < frame.x1; ++x) {
                float* p = &sample<float>(*source, x, y, 0);
                p[3] = (Point{x, y} == k.belowOne) ? 0.5f : 1.0f;
                if (k.given == Image::ALPHA_PREMULT)
                    for (int c = 0; c < 3; ++c) p[c] *= p[3];
            }
        source->alphaType = k.given;
        GradientShop shop;
        GradientShop::EvalData data;
        data.frameGrid = true;
        Solve got(source, kept);
        ASSERT_TRUE(got.run(shop, data));
        // The straight picture by the engine's own conversion, solved: the colours to expect.
        Solve want(k.given == Image::ALPHA_PREMULT ? got.engine->straighten(source) : source, kept);
        ASSERT_TRUE(want.run(shop, data));
        Image const& a = *got.ctx.image;
        Image const& b = *want.ctx.image;
        EXPECT_EQ(a.alphaType, k.labelled);
        ASSERT_EQ(a.dod, b.dod);
        for (int y = a.dod.y0; y < a.dod.y1; ++y)
            for (int x = a.dod.x0; x < a.dod.x1; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(sample<float>(a, x, y, c), sample<float>(b, x, y, c)) << x << "," << y << " c " << c;
    }
}

// A stop at the second tile: false, the first tile written, the second not, and no channel copied
// (the context holds the solver's own output, over the source's whole data box).
TEST(GradientShop, StoppingLeavesThePartialOutput) {
    Box const dod(-10, -10, 420, 330), box(0, 0, 385, 300);
    ImagePtr source = picture(dod, 2);
    GradientShop shop;
    GradientShop::EvalData data;
    StopAfter stop(1);
    Solve s(source, box);
    s.ctx.progress = &stop;
    EXPECT_FALSE(s.run(shop, data));
    EXPECT_EQ(stop.calls, 2);
    EXPECT_EQ(stop.lastTotal, 2);
    ASSERT_TRUE(s.ctx.image);
    EXPECT_EQ(s.ctx.image->dod, dod);

    // The same evaluation to the end: the first tile's pixels are the ones the stopped one wrote.
    Solve full(source, box);
    ASSERT_TRUE(full.run(shop, data));
    EXPECT_EQ(full.ctx.image->dod, box);
    for (int y = 0; y < 300; y += 3)
        for (int x = 0; x < 384; x += 3)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(sample<float>(*s.ctx.image, x, y, c), sample<float>(*full.ctx.image, x, y, c)) << x << "," << y;
}

TEST(GradientShop, PrepareGrowsBoundedBoxes) {
    GradientShop shop;
    NoInputs in;
    Operator::OutputContext out;
    out.roi = Box(0, 10, 100, 50);
    shop.prepare(in, out, 64);
    EXPECT_EQ(out.roi, Box(-64, -54, 164, 114));
    for (Box b : {Box(), Box::infiniteBox()}) {
        out.roi = b;
        shop.prepare(in, out, 64);
        EXPECT_EQ(out.roi.isInfinite(), b.isInfinite());
        EXPECT_EQ(out.roi.isEmpty(), b.isEmpty());
    }
}

TEST(GradientShop, RefusesSettingsItCannotSolveWith) {
    ImagePtr source = picture(Box(0, 0, 64, 64), 1);
    GradientShop shop;
    for (auto change : {+[](GradientShop::EvalData& d) { d.overlap = 256; }, +[](GradientShop::EvalData& d) { d.overlap = -1; },
                        +[](GradientShop::EvalData& d) { d.channels = 0; }, +[](GradientShop::EvalData& d) { d.channels = 4; },
                        +[](GradientShop::EvalData& d) { d.dataCost = 0.0f; }, +[](GradientShop::EvalData& d) { d.dataCost = NAN; }}) {
        GradientShop::EvalData data;
        change(data);
        Solve s(source, Box(0, 0, 64, 64));
        EXPECT_THROW(s.run(shop, data), Exception);
    }
}

// A source read past its edges reads its nearest edge pixels: the solve of a source whose tiles
// reach past it on every side equals, to the bit, the solve of the same region of a picture that
// holds those edge pixels repeated out to beyond the tiles (read without a clamp), with every
// solved channel count and with a width whose kept rows end off the four-pixel lanes.
TEST(GradientShop, ClampedReadsEqualAPictureWithTheEdgesRepeated) {
    Box const inner(3, 5, 304, 206), wide(-200, -200, 700, 600);
    ImagePtr const source = picture(inner, 6);
    Image::Descriptor d = imaging::test::describe(wide, Image::kFormat_Float, Image::kChannelMask_RGBA);
    d.alphaType = Image::ALPHA_STRAIGHT;
    ImagePtr const padded(new Image(d));
    for (int y = wide.y0; y < wide.y1; ++y)
        for (int x = wide.x0; x < wide.x1; ++x)
            for (int c = 0; c < 4; ++c)
                sample<float>(*padded, x, y, c) = sample<float>(*source, std::clamp(x, inner.x0, inner.x1 - 1),
                                                               std::clamp(y, inner.y0, inner.y1 - 1), c);
    for (int channels : {1, 2, 3}) {
        GradientShop shop;
        GradientShop::EvalData data;
        data.channels = channels;
        Solve clamped(source, inner), unclamped(padded, inner);
        ASSERT_TRUE(clamped.run(shop, data));
        GradientShop other;
        ASSERT_TRUE(unclamped.run(other, data));
        ASSERT_EQ(clamped.ctx.image->dod, inner);
        for (int y = inner.y0; y < inner.y1; ++y)
            for (int x = inner.x0; x < inner.x1; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(sample<float>(*clamped.ctx.image, x, y, c), sample<float>(*unclamped.ctx.image, x, y, c))
                        << channels << " channels at " << x << "," << y << " c " << c;
    }
}

// An evaluation box reaching past the source writes only the output's pixels.
TEST(GradientShop, EvaluationBoxBeyondTheSource) {
    ImagePtr source = picture(Box(0, 0, 100, 80), 4);
    GradientShop shop;
    GradientShop::EvalData data;
    Solve s(source, Box(-50, -40, 300, 200));
    ASSERT_TRUE(s.run(shop, data));
    EXPECT_EQ(s.ctx.image->dod, Box(0, 0, 100, 80));
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_TRUE(std::isfinite(sample<float>(*s.ctx.image, x, y, 0)));
}

}  // namespace
}  // namespace fxx::GradientShop_test
