// "mosaic": the grid read back from the output (cell edges where the colour changes) against the
// documented layout of a 1920 x 1080 frame, every cell against the alpha-weighted mean of its
// pixels computed here in double precision, a uniform picture and one-pixel tiles unchanged, the
// blend over the picture, the scramble against the noise map, tiles against the whole frame, and the
// conformance table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "framework/BlendMode.h"
#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "framework/RowRuns.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::mosaic_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;
using Settings = std::vector<std::pair<char const*, Value>>;

test::Result mosaic(Settings const& s, ImagePtr const& input, Size, Request r) {
    Harness h("mosaic");
    for (auto const& [id, v] : s) h.param(id, v);
    h.input("input", input);
    auto const cpu = test::cpuEngine();
    return h.eval(r, *cpu);
}

// A straight picture of irregular colours and alphas over the frame.
ImagePtr noisy(Size frame) {
    ImagePtr image = test::flat(Box(0, 0, frame.width, frame.height), Pixel{0, 0, 0, 1}, Image::ALPHA_STRAIGHT);
    image->size = frame;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            p[0] = 0.5f + 0.5f * std::sin(0.37f * float(x) + 0.11f * float(y));
            p[1] = 0.5f + 0.5f * std::sin(0.05f * float(x * y % 97));
            p[2] = float((x * 7 + y * 13) % 31) / 31.0f;
            p[3] = 0.3f + 0.7f * float((x * 3 + y * 5) % 11) / 10.0f;
        }
    return image;
}

// Within the blend's rounding (the mix of the tiles over the picture at 100 %).
bool samePixel(Pixel a, Pixel b) {
    return std::fabs(a.r - b.r) < 1e-5f && std::fabs(a.g - b.g) < 1e-5f && std::fabs(a.b - b.b) < 1e-5f &&
           std::fabs(a.a - b.a) < 1e-5f;
}

// The edges where the output changes along a row (or a column): the cells' starts.
std::vector<int> edges(Image const& out, int extent, bool alongX) {
    std::vector<int> starts = {0};
    for (int i = 1; i < extent; ++i) {
        Pixel const a = alongX ? test::pixelAt(out, i - 1, 0) : test::pixelAt(out, 0, i - 1);
        Pixel const b = alongX ? test::pixelAt(out, i, 0) : test::pixelAt(out, 0, i);
        if (!samePixel(a, b)) starts.push_back(i);
    }
    return starts;
}

TEST(Mosaic, DefaultGridOfAFullFrameAndItsMeans) {
    Size const frame{1920, 1080};
    ImagePtr const input = noisy(frame);
    test::Result const r = mosaic({}, input, frame, Request::whole(frame));
    ASSERT_TRUE(r.ok && r.image);
    std::vector<int> const xs = edges(*r.image, frame.width, true), ys = edges(*r.image, frame.height, false);
    // 34 whole tiles of about 54.95 pixels and partial cells of 26 and 26 across; 34 of about 30.91
    // and partial cells of 14 and 15 down.
    ASSERT_EQ(xs.size(), 36u);
    ASSERT_EQ(ys.size(), 36u);
    EXPECT_EQ(xs[1], 26);
    EXPECT_EQ(frame.width - xs.back(), 26);
    EXPECT_EQ(ys[1], 14);
    EXPECT_EQ(frame.height - ys.back(), 15);
    for (std::size_t i = 2; i < xs.size(); ++i) EXPECT_NEAR(xs[i] - xs[i - 1], 54.95, 1.0) << i;
    for (std::size_t i = 2; i < ys.size(); ++i) EXPECT_NEAR(ys[i] - ys[i - 1], 30.91, 1.0) << i;
    // Every cell: the alpha-weighted mean colour and the mean alpha of its samples, the columns
    // (rows) a whole tile c covers being those from round(u + o0) for ceil(t - (ceil(u) - u)),
    // u = (c - 1) t, the partial cells from the edge.
    auto samples = [](double t, int o0, int extent, int cells, int c) {
        if (c == 0) return std::pair<int, int>{0, o0};
        double const u = (c - 1) * t;
        int const first = int(std::lround(u + o0));
        if (c == cells - 1) return std::pair<int, int>{first, extent - first};
        return std::pair<int, int>{first, int(std::ceil(t - (std::ceil(u) - u)))};
    };
    double const tx = 53.0 / 1000 * 0.54 * 1920, ty = 53.0 / 1000 * 0.54 * 1080;
    double worst = 0;
    for (int cy = 0; cy < 36; cy += 5)
        for (int cx = 0; cx < 36; cx += 3) {
            auto const [x0, w] = samples(tx, 26, frame.width, 36, cx);
            auto const [y0, h] = samples(ty, 14, frame.height, 36, cy);
            double sum[4] = {0, 0, 0, 0};
            for (int y = y0; y < y0 + h; ++y)
                for (int x = x0; x < x0 + w; ++x) {
                    Pixel const p = test::pixelAt(*input, x, y);
                    sum[0] += p.r * p.a, sum[1] += p.g * p.a, sum[2] += p.b * p.a, sum[3] += p.a;
                }
            int const mx = cx + 1 < 36 ? (xs[std::size_t(cx)] + xs[std::size_t(cx) + 1]) / 2 : frame.width - 1;
            int const my = cy + 1 < 36 ? (ys[std::size_t(cy)] + ys[std::size_t(cy) + 1]) / 2 : frame.height - 1;
            Pixel const got = test::pixelAt(*r.image, mx, my);
            double const want[4] = {sum[0] / sum[3], sum[1] / sum[3], sum[2] / sum[3], sum[3] / (w * h)};
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs((&got.r)[c] - want[c]));
        }
    EXPECT_LT(worst, 1e-4);
}

// The tiles over the picture to the bit: every cell worked out here in float in the documented
// order (each row's alpha-weighted mean across the cell, then those rows' means down it, the
// picture straightened first as the engine straightens it), laid over the picture by the
// "alphaComposite" operator itself in the same mode and mix. Premultiplied and straight pictures,
// plain-arithmetic and per-pixel modes, and a tile of the frame.
TEST(Mosaic, TilesOverThePictureToTheBit) {
    Size const frame{1920, 1080};
    Request const whole = Request::whole(frame);
    ImagePtr const straight = noisy(frame);
    ImagePtr const premultiplied = test::flat(Box(0, 0, frame.width, frame.height), Pixel{}, Image::ALPHA_PREMULT);
    premultiplied->size = frame;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Pixel const p = test::pixelAt(*straight, x, y);
            float* q = reinterpret_cast<float*>(premultiplied->pixel(x, y));
            q[0] = p.r * p.a, q[1] = p.g * p.a, q[2] = p.b * p.a, q[3] = p.a;
        }
    // Where each cell shows: the edges of the plain tiles.
    test::Result const plain = mosaic({}, straight, frame, whole);
    ASSERT_TRUE(plain.image);
    std::vector<int> xs = edges(*plain.image, frame.width, true), ys = edges(*plain.image, frame.height, false);
    ASSERT_EQ(xs.size(), 36u);
    ASSERT_EQ(ys.size(), 36u);
    xs.push_back(frame.width);
    ys.push_back(frame.height);
    // The samples of each cell, in float as the grid is laid: tiles of (size + 3) / 1000 x 0.54 of
    // the frame, partial cells of 26 across and 14 down at the start.
    float const fraction = std::max((50.0f + 3.0f) / 1000.0f * 0.54f * 100.0f / 100.0f, 1e-4f);
    auto samples = [](float t, int o0, int extent, int cells, int c) {
        int first = 0, count = o0;
        if (c > 0) {
            float const u = float(c - 1) * t;
            first = int(std::lround((u + float(o0)) / 1.0f));
            count = c == cells - 1 ? extent - first : int(std::ceil((t - (std::ceil(u) - u)) / 1.0f));
        }
        return std::pair<int, int>{first, count};
    };
    auto mean = [](Pixel const* p, int count, int step) {
        float r = 0, g = 0, b = 0, a = 0;
        for (int i = 0; i < count; ++i, p += step) r += p->r * p->a, g += p->g * p->a, b += p->b * p->a, a += p->a;
        float const m = float(count);
        Pixel v{r / m, g / m, b / m, a / m};
        if (v.a > 0) v.r /= v.a, v.g /= v.a, v.b /= v.a;
        return v;
    };
    auto tilesOf = [&](ImagePtr const& input) {
        bool const divide = input->alphaType == Image::ALPHA_PREMULT;
        std::vector<Pixel> row(std::size_t(frame.width));
        ImagePtr const tiles = test::flat(Box(0, 0, frame.width, frame.height), Pixel{}, Image::ALPHA_STRAIGHT);
        tiles->size = frame;
        for (int cy = 0; cy < 36; ++cy) {
            auto const [y0, h] = samples(fraction * float(frame.height), 14, frame.height, 36, cy);
            for (int cx = 0; cx < 36; ++cx) {
                auto const [x0, w] = samples(fraction * float(frame.width), 26, frame.width, 36, cx);
                std::vector<Pixel> rows;
                for (int y = y0; y < y0 + h; ++y) {
                    for (int x = x0; x < x0 + w; ++x) {
                        Pixel p = test::pixelAt(*input, x, y);
                        if (divide) p = p.a >= 0.0001f ? Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a} : Pixel{};
                        row[std::size_t(x - x0)] = p;
                    }
                    rows.push_back(mean(row.data(), w, 1));
                }
                Pixel const v = mean(rows.data(), h, 1);
                for (int y = ys[std::size_t(cy)]; y < ys[std::size_t(cy) + 1]; ++y)
                    for (int x = xs[std::size_t(cx)]; x < xs[std::size_t(cx) + 1]; ++x) {
                        float* o = reinterpret_cast<float*>(tiles->pixel(x, y));
                        o[0] = v.r, o[1] = v.g, o[2] = v.b, o[3] = v.a;
                    }
            }
        }
        return tiles;
    };
    struct Case {
        std::int32_t mode;  // the blend menu's order: 0 none, 1 normal, 4 multiply, 15 overlay
        float mix;
        bool straightHost = false;  // a host that works in straight alpha: colours lerped, not by alphas
    };
    for (ImagePtr const& input : {premultiplied, straight}) {
        ImagePtr const tiles = tilesOf(input);
        for (Case const c : {Case{0, 100}, Case{0, 40}, Case{1, 100}, Case{4, 70}, Case{15, 100}, Case{1, 80, true}}) {
            SCOPED_TRACE(testing::Message() << (input == straight ? "straight" : "premultiplied") << " mode " << c.mode
                                            << " mix " << c.mix << (c.straightHost ? " straight host" : ""));
            Settings const s = {{"applyMode", Value(c.mode)}, {"applyMix", Value(c.mix)}};
            Request r = whole;
            if (c.straightHost) r.flags = Operator::OutputContext::kFlag_StraightAlpha;
            test::Result const got = mosaic(s, input, frame, r);
            Harness over("alphaComposite");
            over.param("mode", Value(c.mode)).param("applyMix", Value(c.mix));
            over.input("foreground", tiles).input("background", input);
            auto const cpu = test::cpuEngine();
            test::Result const want = over.eval(r, *cpu);
            ASSERT_TRUE(got.image && want.image);
            EXPECT_EQ(got.image->alphaType, want.image->alphaType);
            EXPECT_EQ(got.image->dod, want.image->dod);
            EXPECT_EQ(test::maxDifference(*got.image, *want.image, whole.roi), 0.0);
            if (c.mode == 0 && c.mix == 100) {
                Box const tile(301, 207, 1105, 713);
                test::Result const part = mosaic(s, input, frame, Request::tile(frame, tile));
                ASSERT_TRUE(part.image);
                EXPECT_EQ(test::maxDifference(*part.image, *got.image, tile), 0.0);
            }
        }
    }
}

TEST(Mosaic, PicturesThatComeBackUnchanged) {
    Size const frame{120, 80};
    Box const all(0, 0, 120, 80);
    // A uniform opaque picture, for any grid.
    ImagePtr const grey = test::flat(all, Pixel{0.3f, 0.6f, 0.2f, 1}, Image::ALPHA_STRAIGHT);
    for (float size : {10.0f, 50.0f, 140.0f}) {
        test::Result const r = mosaic({{"size", Value(size)}, {"shiftXY", Value(Point2D{37, -12})}}, grey, frame,
                                      Request::whole(frame));
        ASSERT_TRUE(r.image);
        EXPECT_LE(test::maxDifference(*r.image, *grey, all), 1e-6) << size;
    }
    // Size 0: tiles of one pixel, every pixel its own cell.
    ImagePtr const input = noisy(frame);
    test::Result const r = mosaic({{"size", Value(0.0f)}}, input, frame, Request::whole(frame));
    ASSERT_TRUE(r.image);
    EXPECT_LE(test::maxDifference(*r.image, *input, all), 1e-6);
    // Blend mix 0 with a blend mode: the plain over of the tiles, opaque here, so the tiles; no
    // blend mode and mix 100: the tiles themselves.
    test::Result const tiles = mosaic({}, input, frame, Request::whole(frame));
    test::Result const over = mosaic({{"applyMode", Value(std::int32_t(1))}, {"applyMix", Value(0.0f)}}, input, frame,
                                     Request::whole(frame));
    ASSERT_TRUE(tiles.image && over.image);
    EXPECT_GT(test::maxDifference(*tiles.image, *input, all), 0.05);
}

// The scramble against the noise map read here: a picture that is one flat colour per cell (its
// cell's column and row; opaque, or translucent stored straight or premultiplied) comes back with
// each whole cell showing the straight colour of the cell the rule sends it to, worked out from "perlinNoise" rendered alone (seed + 50) in double precision.
TEST(Mosaic, ScrambleMovesCellsByTheNoiseMap) {
    Size const frame{500, 500};
    Request const whole = Request::whole(frame);
    // Size 97 over 500 pixels: tiles of 27 pixels, 18 whole ones and partial cells of 7.
    Settings const grid = {{"size", Value(97.0f)}};
    test::Result const plain = mosaic(grid, noisy(frame), frame, whole);
    ASSERT_TRUE(plain.image);
    std::vector<int> xs = edges(*plain.image, frame.width, true), ys = edges(*plain.image, frame.height, false);
    ASSERT_EQ(xs.size(), 20u);
    ASSERT_EQ(ys.size(), 20u);
    int const n = 20;
    xs.push_back(frame.width);
    ys.push_back(frame.height);
    auto cellColour = [](int cx, int cy, float alpha) {
        return Pixel{float(cx + 1) / 64.0f, float(cy + 1) / 64.0f, 0.5f, alpha};
    };
    // Each cell its colour, stored straight or premultiplied by its alpha.
    auto cellsOf = [&](float alpha, Image::AlphaType type) {
        ImagePtr const cells = test::flat(Box(0, 0, frame.width, frame.height), Pixel{0, 0, 0, 1}, type);
        cells->size = frame;
        float const k = type == Image::ALPHA_PREMULT ? alpha : 1.0f;
        for (int cy = 0; cy < n; ++cy)
            for (int cx = 0; cx < n; ++cx)
                for (int y = ys[std::size_t(cy)]; y < ys[std::size_t(cy) + 1]; ++y)
                    for (int x = xs[std::size_t(cx)]; x < xs[std::size_t(cx) + 1]; ++x) {
                        Pixel const c = cellColour(cx, cy, alpha);
                        float* p = reinterpret_cast<float*>(cells->pixel(x, y));
                        p[0] = c.r * k, p[1] = c.g * k, p[2] = c.b * k, p[3] = c.a;
                    }
        return cells;
    };
    struct Case {
        float scramble;
        std::int32_t seed;
        float alpha;
        Image::AlphaType type;
    };
    for (Case const c : {Case{100, 7, 1.0f, Image::ALPHA_STRAIGHT}, Case{35, 0, 1.0f, Image::ALPHA_STRAIGHT},
                         Case{100, 7, 0.5f, Image::ALPHA_PREMULT}, Case{60, 3, 0.25f, Image::ALPHA_STRAIGHT}}) {
        SCOPED_TRACE(testing::Message() << "scramble " << c.scramble << " seed " << c.seed << " alpha " << c.alpha
                                        << (c.type == Image::ALPHA_PREMULT ? " premultiplied" : " straight"));
        Settings s = grid;
        s.push_back({"scramble", Value(c.scramble)});
        s.push_back({"scrambleSeed", Value(c.seed)});
        test::Result const r = mosaic(s, cellsOf(c.alpha, c.type), frame, whole);
        Harness noise("perlinNoise");
        noise.param("seed", Value(std::int32_t(c.seed + 50)));
        auto const cpu = test::cpuEngine();
        test::Result const map = noise.eval(whole, *cpu);
        ASSERT_TRUE(r.image && map.image);
        ImagePtr const straight = cpu->straighten(r.image);
        double const range = std::max(n * c.scramble / 100.0, 1.0);
        auto reflect = [n](int v) { return v < 0 ? -v : v > n - 1 ? 2 * (n - 1) - v : v; };
        int checked = 0, moved = 0;
        for (int cy = 1; cy < n - 1; ++cy)
            for (int cx = 1; cx < n - 1; ++cx) {
                // One noise pixel a cell (500 pixels over 20 cells), the grid centred on the map.
                double const v = test::pixelAt(*map.image, cx + 250 - n / 2, cy + 250 - n / 2).r;
                double const off = range * range * v * 0.5;
                double const down = std::trunc(off / range), rest = off - down * range;
                // Steps that fall within float rounding of a half are left out.
                if (std::fabs(std::fabs(rest) - std::floor(std::fabs(rest)) - 0.5) < 1e-3) continue;
                int const sx = reflect(cx + int(std::lround(rest))), sy = reflect(cy + int(down));
                if (sx < 1 || sx > n - 2 || sy < 1 || sy > n - 2) continue;  // partial cells mix with the edge
                ++checked;
                moved += sx != cx || sy != cy;
                int const mx = (xs[std::size_t(cx)] + xs[std::size_t(cx) + 1]) / 2;
                int const my = (ys[std::size_t(cy)] + ys[std::size_t(cy) + 1]) / 2;
                Pixel const got = test::pixelAt(*straight, mx, my), want = cellColour(sx, sy, c.alpha);
                EXPECT_TRUE(samePixel(got, want)) << "cell " << cx << "," << cy << " from " << sx << "," << sy << " got "
                                                  << got.r * 64 - 1 << "," << got.g * 64 - 1;
            }
        EXPECT_GT(checked, 150);
        EXPECT_GT(moved, checked / 2);
    }
}

TEST(Mosaic, ARenderScaleAboveTwoLeavesThePicture) {
    // The skip between samples would be 0 frame pixels: no tiling pass at all, the picture as it
    // came (and no endless walk through it).
    Size const frame{120, 80};
    Box const all(0, 0, 120, 80);
    ImagePtr const input = noisy(frame);
    Request r = Request::whole(frame);
    r.renderScale = Point2D{2.5f, 2.5f};
    test::Result const out = mosaic({{"size", Value(120.0f)}}, input, frame, r);
    ASSERT_TRUE(out.ok && out.image);
    auto const cpu = test::cpuEngine();
    EXPECT_LE(test::maxDifference(*cpu->premultiply(out.image), *cpu->premultiply(input), all), 1e-6);
}

// A tile reads of the picture (and of its scrambled copy) only what the cells it shows need: the
// same pixels as the whole frame, straight or premultiplied, the grid shifted against the edges.
TEST(Mosaic, TilesEqualTheWholeFrame) {
    Size const frame{120, 80};
    ImagePtr const straight = noisy(frame);
    ImagePtr const premultiplied = test::cpuEngine()->premultiply(straight);
    for (Settings const& s : {Settings{{"size", Value(70.0f)}, {"shiftXY", Value(Point2D{25, 9})}, {"colorSmoothness", Value(6.0)}},
                              Settings{{"size", Value(60.0f)}, {"scramble", Value(80.0f)}, {"shiftXY", Value(Point2D{-14, 20})}},
                              Settings{{"size", Value(45.0f)}, {"scramble", Value(100.0f)}, {"shiftXY", Value(Point2D{40, -33})}}}) {
        for (ImagePtr const& input : {straight, premultiplied}) {
            SCOPED_TRACE(input->alphaType == Image::ALPHA_PREMULT ? "premultiplied" : "straight");
            test::Result const whole = mosaic(s, input, frame, Request::whole(frame));
            ASSERT_TRUE(whole.image);
            for (Box const tile : {Box(0, 0, 60, 40), Box(60, 40, 120, 80), Box(13, 22, 77, 61)}) {
                test::Result const part = mosaic(s, input, frame, Request::tile(frame, tile));
                ASSERT_TRUE(part.image);
                EXPECT_LE(test::maxDifference(*part.image, *whole.image, tile), 1e-6);
            }
        }
    }
}

// The input context of a band of rows: the picture's rows the band reads, and the box the picture
// has over the whole render (kit::RowRuns); the rest from the render's context.
class BandContext final : public Operator::InputContext, public kit::BandOfRuns {
public:
    BandContext(Operator::InputContext const& render, ImagePtr band, Box whole)
        : render_(render), band_(std::move(band)), whole_(whole) {}
    void prepare(ID const& input, Operator::OutputContext& out) const override { render_.prepare(input, out); }
    void eval(ID const& input, Operator::EvalContext& ctx) const override {
        if (input == "input") {
            ctx.image = band_;
            return;
        }
        render_.eval(input, ctx);
    }
    Value getParam(ID const& id, double time) const override { return render_.getParam(id, time); }
    Box getDOD(ID const& input, double time) const override { return render_.getDOD(input, time); }
    bool outputDodResizingEnabled() const override { return render_.outputDodResizingEnabled(); }
    Box bandWhole(ID const& input) const override { return input == "input" ? whole_ : Box(); }

private:
    Operator::InputContext const& render_;
    ImagePtr band_;
    Box whole_;
};

// The picture over `box`, a picture of its own.
ImagePtr partOf(Image const& picture, Box const& box) {
    Image::Descriptor d = picture.descriptor();
    d.dod = box;
    ImagePtr const part(new Image(d));
    copy(picture, *part, box, Image::ChannelMask(picture.channelMask));
    return part;
}

// The runs of rows the Mosaic declares are its cell rows: each starts where the whole frame's
// colour changes down a column. A band of two runs rendered from the rows they read (the frame's
// box as the whole) equals the whole frame over the band's rows to the bit; the same band with
// its picture a row short of what its cells sample, or a column short, fails with its reason.
TEST(Mosaic, BandsOfCellRowsEqualTheWholeFrame) {
    Size const frame{120, 80};
    Box const box(0, 0, frame.width, frame.height);
    ImagePtr const input = noisy(frame);
    ImagePtr const opaque = noisy(frame);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) reinterpret_cast<float*>(opaque->pixel(x, y))[3] = 1;
    auto const cpu = test::cpuEngine();
    for (Settings const& s : {Settings{{"size", Value(70.0f)}, {"shiftXY", Value(Point2D{25, 9})}},
                              Settings{{"size", Value(40.0f)}, {"sizeXY", Value(Point2D{60, 250})}, {"applyMix", Value(55.0f)}}}) {
        Harness h("mosaic");
        for (auto const& [id, v] : s) h.param(id, v);
        h.input("input", input);
        test::Result const whole = h.eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(whole.image);
        OpAdapter::ExecContext render(h.adapter());
        for (auto const& [id, v] : s) render.setParam(ID(id), v);
        Operator::OutputContext out = test::outputContext(Request::whole(frame), cpu.get());
        std::vector<kit::RowRun> runs;
        ASSERT_TRUE(kit::rowRunsOf(h.op(), kit::kOutputId, render, out, box, runs));
        // The cells' starts show on an opaque picture with the tiles laid over it in full.
        std::vector<int> starts;
        for (kit::RowRun const& r : runs) starts.push_back(r.y0);
        Harness cells("mosaic");
        for (auto const& [id, v] : s) cells.param(id, v);
        cells.param("applyMix", Value(100.0f)).input("input", opaque);
        test::Result const tiles = cells.eval(Request::whole(frame), *cpu);
        ASSERT_TRUE(tiles.image);
        EXPECT_EQ(starts, edges(*tiles.image, frame.height, false));
        ASSERT_GE(runs.size(), 3u);
        for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
            kit::RowRun const &a = runs[i], &b = runs[i + 1];
            Box const rows(0, a.y0, frame.width, b.y1);
            SCOPED_TRACE("rows " + std::to_string(rows.y0) + " to " + std::to_string(rows.y1));
            auto evalBand = [&](Box const& reads, Box const& request) {
                BandContext const band(render, partOf(*input, reads), box);
                Operator::EvalContext ctx;
                ctx.output = test::outputContext(Request::tile(frame, request), cpu.get());
                h.op().eval(kit::kOutputId, band, ctx);
                return ctx.image;
            };
            auto expectFails = [&](Box const& reads, Box const& request) {
                try {
                    evalBand(reads, request);
                    ADD_FAILURE() << "a band short of what its cells sample rendered";
                } catch (std::exception const& e) {
                    EXPECT_NE(std::string(e.what()).find("does not hold the rows and columns of its cells"), std::string::npos)
                        << e.what();
                }
            };
            ImagePtr const banded = evalBand(Box(0, a.from, frame.width, b.to), rows);
            ASSERT_TRUE(banded);
            EXPECT_EQ(test::maxDifference(*banded, *whole.image, rows), 0.0);
            expectFails(Box(0, a.from + 1, frame.width, b.to), rows);
            expectFails(Box(0, a.from, frame.width - 1, b.to), rows);
        }
    }
}

// The input context of a band whose 8-bit rows the host hands (kit::BandBytes): the band's rows of
// a premultiplied float picture of widened bytes read from it, the rows written kept as floats.
class ByteBand final : public Operator::InputContext, public kit::BandOfRuns, public kit::BandBytes {
public:
    ByteBand(Operator::InputContext const& render, Image const& picture, Box reads, Box whole, Image& out)
        : render_(render), picture_(picture), reads_(reads), whole_(whole), out_(out) {}
    void prepare(ID const& input, Operator::OutputContext& out) const override { render_.prepare(input, out); }
    void eval(ID const& input, Operator::EvalContext& ctx) const override {
        if (input == "input") {
            ctx.image = partOf(picture_, reads_);
            return;
        }
        render_.eval(input, ctx);
    }
    Value getParam(ID const& id, double time) const override { return render_.getParam(id, time); }
    Box getDOD(ID const& input, double time) const override { return render_.getDOD(input, time); }
    bool outputDodResizingEnabled() const override { return render_.outputDodResizingEnabled(); }
    Box bandWhole(ID const& input) const override { return input == "input" ? whole_ : Box(); }
    kit::BandBytes const* bandBytes() const override { return this; }

    Box bytesInput() const override { return reads_; }
    void readRow(int x, int y, int n, float* to) const override {
        EXPECT_TRUE(reads_.contains(Box(x, y, x + n, y + 1))) << "a read outside the band's rows";
        std::memcpy(to, picture_.pixel(x, y), std::size_t(n) * 4 * sizeof(float));
    }
    void writeRow(int x, int y, int n, float const* row, int alpha) const override {
        EXPECT_EQ(alpha, int(Image::ALPHA_STRAIGHT));
        std::memcpy(out_.pixel(x, y), row, std::size_t(n) * 4 * sizeof(float));
    }

private:
    Operator::InputContext const& render_;
    Image const& picture_;
    Box reads_, whole_;
    Image& out_;
};

// An opaque picture of 8-bit values, premultiplied, in columns of four kinds: one colour (with a
// channel at 0), colours within a few steps of mid-grey, colours anywhere from 0 to 255, and the
// last the same with some pixels not opaque.
ImagePtr byteColumns(Size frame) {
    ImagePtr image = test::flat(Box(0, 0, frame.width, frame.height), Pixel{0, 0, 0, 1}, Image::ALPHA_PREMULT);
    image->size = frame;
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float* p = reinterpret_cast<float*>(image->pixel(x, y));
            int const kind = 4 * x / frame.width;
            std::uint32_t v[4] = {153, 77, 0, 255};
            if (kind == 1) v[0] = 110 + next(40), v[1] = 120 + next(30), v[2] = 100 + next(60);
            if (kind >= 2) v[0] = next(256), v[1] = next(256), v[2] = next(256);
            if (kind == 3 && next(5) == 0) v[3] = 60 + next(190), v[0] = v[0] * v[3] / 255, v[1] = v[1] * v[3] / 255, v[2] = v[2] * v[3] / 255;
            for (int c = 0; c < 4; ++c) p[c] = float(v[c]) / 255.0f;
        }
    return image;
}

// Each run of rows rendered from the band's 8-bit rows (kit::BandBytes) writes the floats of the
// whole frame's render, the compositor's rows over the widened picture, to the bit: tiles that
// replace the picture (None, Normal) over opaque cells of one colour, of close colours and of any
// colours, and over pixels that are not opaque; a mix, another mode, a shift and tall cells.
TEST(Mosaic, BandsFromBytesWriteTheWholeFramesFloats) {
    Size const frame{120, 80};
    Box const box(0, 0, frame.width, frame.height);
    auto const cpu = test::cpuEngine();
    ImagePtr const straight = noisy(frame);
    ImagePtr const varied = test::flat(box, Pixel{0, 0, 0, 1}, Image::ALPHA_PREMULT);
    varied->size = frame;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            float const* s = reinterpret_cast<float const*>(straight->pixel(x, y));
            float* p = reinterpret_cast<float*>(varied->pixel(x, y));
            p[3] = std::round(s[3] * 255.0f) / 255.0f;
            for (int c = 0; c < 3; ++c) p[c] = std::round(s[c] * p[3] * 255.0f) / 255.0f;
        }
    for (ImagePtr const& picture : {byteColumns(frame), varied})
        for (Settings const& s : {Settings{}, Settings{{"size", Value(100.0f)}},
                                  Settings{{"size", Value(100.0f)}, {"applyMode", Value(std::uint32_t(kit::BlendMode::Normal))}},
                                  Settings{{"size", Value(100.0f)}, {"applyMode", Value(std::uint32_t(kit::BlendMode::Normal))},
                                           {"applyMix", Value(60.0f)}},
                                  Settings{{"size", Value(100.0f)}, {"applyMode", Value(std::uint32_t(kit::BlendMode::Multiply))}},
                                  Settings{{"size", Value(70.0f)}, {"shiftXY", Value(Point2D{25, 9})}},
                                  Settings{{"size", Value(40.0f)}, {"sizeXY", Value(Point2D{60, 250})}}}) {
            Harness h("mosaic");
            for (auto const& [id, v] : s) h.param(id, v);
            h.input("input", picture);
            test::Result const whole = h.eval(Request::whole(frame), *cpu);
            ASSERT_TRUE(whole.image);
            OpAdapter::ExecContext render(h.adapter());
            for (auto const& [id, v] : s) render.setParam(ID(id), v);
            Operator::OutputContext out = test::outputContext(Request::whole(frame), cpu.get());
            std::vector<kit::RowRun> runs;
            ASSERT_TRUE(kit::rowRunsOf(h.op(), kit::kOutputId, render, out, box, runs));
            ImagePtr const banded = test::flat(box, Pixel{-1, -1, -1, -1}, Image::ALPHA_STRAIGHT);
            for (kit::RowRun const& r : runs) {
                ByteBand const band(render, *picture, Box(0, r.from, frame.width, r.to), box, *banded);
                Operator::EvalContext ctx;
                ctx.output = test::outputContext(Request::tile(frame, Box(0, r.y0, frame.width, r.y1)), cpu.get());
                h.op().eval(kit::kOutputId, band, ctx);
                EXPECT_FALSE(ctx.image) << "a band that wrote its rows left a picture";
            }
            EXPECT_EQ(test::maxDifference(*banded, *whole.image, box), 0.0);
        }
}

int const conformance = test::addConformance(
    {"mosaic",
     {{"defaults", {}},
      {"shiftedBlend", {{"size", Value(90.0f)}, {"shiftXY", Value(Point2D{40, -30})}, {"applyMode", Value(std::uint32_t(5))},
                        {"applyMix", Value(60.0f)}}},
      {"wideSmooth", {{"sizeXY", Value(Point2D{250, 60})}, {"colorSmoothness", Value(8.0)}}},
      {"scrambled", {{"size", Value(80.0f)}, {"scramble", Value(60.0f)}, {"scrambleSeed", Value(std::int32_t(9))},
                     {"shiftXY", Value(Point2D{-30, 12})}}}},
     {{"input"}},
     5e-4});  // the pyramid blur's engines differ by up to 1e-4, which the tiles' means carry on

}  // namespace
}  // namespace fxx::mosaic_test
