// "rays": the ray pass (tiles at once, or rows on two threads far from the origin) against a
// one-thread loop of its definition, bit for bit, for lights inside, on the edges of, beside and
// far outside the picture, over positive and signed pictures; the working scale of large domains; the
// blends and the composite against their formulas where the inputs do not cover the run box; the
// pipeline against its definition with the ray pass idle (length 0); the bypass and the other
// outputs; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "effects/lights/RaysPasses.h"
#include "framework/PixelRows.h"
#include "image/Image.h"
#include "imaging/PerlinNoise.h"
#include "imaging/Scaler.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::rays_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Pixel at(Image const& image, int x, int y) { return *reinterpret_cast<Pixel const*>(image.pixel(x, y)); }
float component(Image const& image, int x, int y, int k) { return reinterpret_cast<float const*>(image.pixel(x, y))[k]; }

// The ray pass written out as one loop: the centre row, the rows above it moving up, the rows
// below moving down, each row from the centre column outwards to the left, then to the right.
void naiveRays(rays::RayParams const& p, Image& I) {
    Box const b = I.dod;
    PerlinNoise const noise;
    std::vector<int> rows;
    long const cy = long(std::floor(double(p.centreF.y))), cx = long(std::floor(double(p.centreF.x)));
    if (cy >= b.y0 && cy < b.y1) rows.push_back(int(cy));
    for (long y = std::min<long>(cy - 1, b.y1 - 1); y >= b.y0; --y) rows.push_back(int(y));
    for (long y = std::max<long>(cy + 1, b.y0); y < b.y1; ++y) rows.push_back(int(y));
    for (int y : rows) {
        std::vector<int> cols;
        for (long x = std::min<long>(cx, b.x1 - 1); x >= b.x0; --x) cols.push_back(int(x));
        for (long x = std::max<long>(cx + 1, b.x0); x < b.x1; ++x) cols.push_back(int(x));
        for (int x : cols) {
            float const X = float(x), Y = float(y), ccx = p.centreF.x, ccy = p.centreF.y;
            float const d = std::sqrt((X - ccx) * (X - ccx) + (Y - ccy) * (Y - ccy));
            float const s = 0.9f + 0.09000003f * d / p.maxRadius;
            float px = ccx + (X - ccx) * s, py = ccy + (Y - ccy) * s;
            float h = std::pow(s, 6.0f) * p.decay;
            if (p.shimmerAmount > 0)
                h += noise.noise(px * 0.025f / p.renderScale.x, py * 0.025f / p.renderScale.y, p.shimmerPhase) * 0.5f *
                     p.shimmerAmount;
            float* const v = reinterpret_cast<float*>(I.pixel(x, y));
            for (int k = 0; k < 4; ++k) {
                double const bx = std::floor(double(px)), by = std::floor(double(py));
                if (bx < b.x0 || bx >= b.x1 || by < b.y0 || by >= b.y1) {
                    for (int c = 0; c < 4; ++c) v[c] = 0;
                } else {
                    float const fx = px - float(bx), fy = py - float(by);
                    int const ix = int(bx), iy = int(by), ix1 = std::min(ix + 1, b.x1 - 1), iy1 = std::min(iy + 1, b.y1 - 1);
                    float out[4];
                    for (int c = 0; c < 4; ++c) {
                        auto I_ = [&](int xx, int yy) { return reinterpret_cast<float const*>(I.pixel(xx, yy))[c]; };
                        float const top = I_(ix, iy) + (I_(ix1, iy) - I_(ix, iy)) * fx;
                        float const bottom = I_(ix, iy1) + (I_(ix1, iy1) - I_(ix, iy1)) * fx;
                        out[c] = (1.0f - h) * v[c] + h * ((1.0f - fy) * top + fy * bottom);
                    }
                    for (int c = 0; c < 4; ++c) v[c] = out[c];
                }
                px = (px + X) * 0.5f;
                py = (py + Y) * 0.5f;
            }
        }
    }
}

ImagePtr copyOf(Image const& image) {
    ImagePtr const c = test::picture(image.size, 1, image.dod);
    fxx::copy(image, *c, image.dod, Image::ChannelMask(0));
    return c;
}

// The picture with some components below zero and some -0 (the weight-0 samples beside the
// light's row and column keep or drop a zero's sign as the order of the pass has it).
void signValues(Image& image) {
    Box const b = image.dod;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
            float* const v = reinterpret_cast<float*>(image.pixel(x, y));
            for (int c = 0; c < 4; ++c) v[c] = (x + 3 * y + c) % 13 == 0 ? -0.0f : v[c] - 0.35f;
        }
}

// The light's position whose centre pixel is (x, y) in a frame.
Point2D lightAt(Size frame, int x, int y) {
    return Point2D{(float(x) + 0.5f) / float(frame.width) - 0.5f, (float(y) + 0.5f) / float(frame.height) - 0.5f};
}

TEST(RayPass, TilesAndRowsEqualOneLoopBitForBit) {
    struct Case {
        char const* name;
        Size frame;
        Box box;
        Point2D position;
        float length, shimmer;
        bool signedValues = false;
    };
    Size const small{96, 70}, large{300, 200}, far{5300, 4300};
    Box const smallBox(3, 2, 90, 66), largeBox(5, 3, 290, 197), farBox(4990, 4080, 5200, 4230);
    // On the large frame the quadrants beside the light hold several tiles each way.
    Case const cases[] = {
        {"centre", small, smallBox, {0, 0}, 80, 0},
        {"corner", small, smallBox, {0.5f, 0.5f}, 100, 0},
        {"shimmer", small, smallBox, {-0.2f, 0.1f}, 60, 40},
        {"above", small, smallBox, {0.1f, -0.8f}, 90, 0},
        {"below", small, smallBox, {-0.3f, 0.9f}, 90, 10},
        {"left", small, smallBox, {-0.9f, 0.2f}, 70, 0},
        {"farOff", small, smallBox, {4.0e7f, -3.0e8f}, 99, 0},
        {"tiles centre", large, largeBox, {0, 0}, 80, 0, true},
        {"tiles off centre", large, largeBox, lightAt(large, 61, 150), 95, 0, true},
        {"tiles shimmer", large, largeBox, {0.3f, -0.35f}, 70, 30},
        {"light on first column and row", large, largeBox, lightAt(large, 5, 3), 90, 0, true},
        {"light on last column and row", large, largeBox, lightAt(large, 289, 196), 90, 0, true},
        {"light left of the box", large, largeBox, lightAt(large, 4, 100), 90, 0, true},
        {"light right of the box", large, largeBox, lightAt(large, 290, 60), 90, 0, true},
        {"light above the box", large, largeBox, lightAt(large, 140, 2), 90, 0, true},
        {"light below the box", large, largeBox, lightAt(large, 40, 197), 90, 0, true},
        {"light beyond a corner", large, largeBox, {-0.9f, 0.8f}, 99, 0, true},
        {"rows far from the origin", far, farBox, lightAt(far, 5100, 4150), 85, 0, true},
    };
    for (Case const& c : cases) {
        rays::RayParams const p = rays::rayParams(c.frame, c.position, Point2D{1, 1}, c.length, c.shimmer, 30);
        ImagePtr const picture = test::picture(c.frame, 21, c.box);
        if (c.signedValues) signValues(*picture);
        ImagePtr const got = copyOf(*picture), want = copyOf(*picture);
        rays::accumulateRays(p, *got);
        naiveRays(p, *want);
        EXPECT_EQ(std::memcmp(got->data, want->data, std::size_t(got->rowBytes) * std::size_t(got->dod.height())), 0) << c.name;
        EXPECT_TRUE(test::allFinite(*got, got->dod)) << c.name;
        EXPECT_GT(test::maxDifference(*got, *picture, picture->dod), 1e-3) << c.name;
    }
}

// Length 0 without shimmer leaves a picture that holds the light unchanged; the light's own pixel
// keeps its value whatever the length.
TEST(RayPass, IdleAndCentrePixel) {
    Size const frame{40, 30};
    ImagePtr const picture = test::picture(frame, 4);
    ImagePtr const idle = copyOf(*picture);
    rays::accumulateRays(rays::rayParams(frame, {0.1f, -0.1f}, {1, 1}, 0, 0, 0), *idle);
    EXPECT_EQ(test::maxDifference(*idle, *picture, picture->dod), 0.0);
    ImagePtr const lit = copyOf(*picture);
    rays::RayParams const p = rays::rayParams(frame, {0, 0}, {1, 1}, 100, 0, 0);
    EXPECT_EQ(p.decay, 0.99999f);
    rays::accumulateRays(p, *lit);
    EXPECT_EQ(at(*lit, 20, 15).r, at(*picture, 20, 15).r);
    EXPECT_GT(test::maxDifference(*lit, *picture, picture->dod), 1e-3);
}

TEST(RayPass, WorkingScaleOfLargeDomains) {
    struct Case {
        Box domain;
        Size want;
    };
    for (Case const& c : {Case{Box(0, 0, 1920, 1080), {1024, 576}}, Case{Box(0, 0, 800, 1200), {682, 1024}},
                          Case{Box(0, 0, 1024, 1025), {1023, 1024}}, Case{Box(0, 0, 1024, 1024), {1024, 1024}}}) {
        rays::WorkingScale const s = rays::workingScale(c.domain, Size{c.domain.width(), c.domain.height()});
        EXPECT_EQ(s.size, c.want) << c.domain.width() << "x" << c.domain.height();
        EXPECT_EQ(s.scaled, c.domain.width() > 1024 || c.domain.height() > 1024);
        EXPECT_EQ(s.frame, c.want);
        EXPECT_EQ(s.roi, Box(0, 0, c.want.width, c.want.height));
    }
    rays::WorkingScale const hd = rays::workingScale(Box(0, 0, 1920, 1080), Size{1920, 1080});
    EXPECT_FLOAT_EQ(hd.k.x, 1024.0f / 1920.0f);
    rays::WorkingScale const tall = rays::workingScale(Box(0, 0, 800, 1200), Size{800, 1200});
    EXPECT_FLOAT_EQ(tall.k.x, 0.8525f);
    EXPECT_FLOAT_EQ(tall.k.y, 1024.0f / 1200.0f);
}

double screen(double b, double f) { return std::max(std::max(f, b), f + b - f * b); }

// The CPU blends and composite against their formulas, with inputs that cover only part of the
// run box (zero outside).
TEST(RaysPasses, BlendsAndCompositeFollowTheirFormulas) {
    auto const cpu = test::cpuEngine();
    Size const frame{32, 24};
    Box const box(0, 0, 32, 24);
    ImagePtr const src = test::picture(frame, 5, Box(2, 0, 30, 20));
    ImagePtr const bg = test::picture(frame, 6, Box(0, 4, 28, 24));
    ImagePtr const matte = test::picture(frame, 7, Box(4, 4, 32, 18), Image::kChannelMask_A);
    for (int y = 4; y < 18; ++y)
        for (int x = 4; x < 32; ++x) *reinterpret_cast<float*>(matte->pixel(x, y)) = float(x - 10) / 12.0f;  // -0.5 .. 1.8
    auto px = [](Image const& i, int x, int y) { return i.dod.contains(Box(x, y, x + 1, y + 1)) ? at(i, x, y) : Pixel{0, 0, 0, 0}; };
    auto m = [&](int x, int y) { return matte->dod.contains(Box(x, y, x + 1, y + 1)) ? double(*reinterpret_cast<float const*>(matte->pixel(x, y))) : 0.0; };
    Image::Descriptor d = src->descriptor();
    d.dod = box;
    ImagePtr const light = cpu->create(d, Image::kType_Engine), tex = cpu->create(d, Image::kType_Engine),
                   comp = cpu->create(d, Image::kType_Engine);
    rays::blendLight(*cpu, *src, *matte, *light, box, 0.7f);
    rays::blendTexture(*cpu, *src, *matte, *tex, box, 0.6f);
    rays::Composite c;
    c.color = Pixel{0.9f, 0.6f, 1.2f, 0.8f};
    c.opacity = 0.75f;
    c.srcOpacity = 0.6f;
    c.mode = 1;
    c.underSource = 0.4f;
    c.channelMask = 14;
    rays::compositeRays(*cpu, *src, *bg, *comp, box, c);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            Pixel const s = px(*src, x, y), b = px(*bg, x, y);
            double const mm = m(x, y) * 0.7, a = std::clamp(m(x, y), 0.0, 1.0);
            double const bgp[4] = {b.r * 0.6, b.g * 0.6, b.b * 0.6, b.a * 0.6};
            for (int k = 0; k < 4; ++k) {
                double const sv = (&s.r)[k];
                double want = screen(sv, mm);
                if (k == 3) want = std::clamp(want, 0.0, 1.0);
                ASSERT_NEAR(component(*light, x, y, k), want, 1e-6) << x << "," << y;
                ASSERT_NEAR(component(*tex, x, y, k), sv * (1 - a * 0.6), 1e-6);
                double const fgp = sv * (&c.color.r)[k] * (1 - 0.4 * bgp[3]);
                double r = screen(bgp[k], fgp);
                r = k == 3 ? b.a : r * 0.75 + 0.25 * bgp[k];
                ASSERT_NEAR(component(*comp, x, y, k), r, 1e-6) << x << "," << y << " " << k;
            }
        }
}

// The composite one pixel at a time in single precision, each step as RaysPasses.h states it (the
// products grouped left to right), reading transparent black outside a picture's data box.
Pixel compositeRule(rays::Composite const& c, Pixel fg, Pixel bg) {
    auto screenF = [](float b, float f) { return std::max(std::max(f, b), f + b - f * b); };
    float const bgp[4] = {bg.r * c.srcOpacity, bg.g * c.srcOpacity, bg.b * c.srcOpacity, bg.a * c.srcOpacity};
    float const keep = 1.0f - c.underSource * bgp[3];
    float r[4];
    for (int k = 0; k < 4; ++k) {
        float const fgp = (&fg.r)[k] * (&c.color.r)[k] * keep;
        r[k] = c.mode == 0 ? bgp[k] + fgp : screenF(bgp[k], fgp);
    }
    r[3] = std::clamp(r[3], 0.0f, 1.0f);
    for (int k = 0; k < 4; ++k) r[k] = r[k] * c.opacity + bgp[k] * (1.0f - c.opacity);
    if (c.channelMask == 14) r[3] = bg.a;
    return Pixel{r[0], r[1], r[2], r[3]};
}

// Rows of 37 pixels (four runs of eight and five single pixels) over pictures that cover parts of
// the box, with colours below 0 and above 1: the composite's bits are its one-pixel rule's, in
// both modes, under the source or not, at partial opacity and with the source's alpha kept.
TEST(RaysPasses, CompositeRowsEqualTheOnePixelRuleBitForBit) {
    struct Case {
        char const* name;
        rays::Composite c;
    };
    Case const cases[] = {
        {"defaults", {}},
        {"add", {.color = {1.3f, 0.7f, 0.2f, 0.9f}, .opacity = 1, .srcOpacity = 1, .mode = 0}},
        {"screenUnder", {.color = {0.9f, 0.6f, 1.2f, 0.8f}, .opacity = 0.75f, .srcOpacity = 0.6f, .mode = 1, .underSource = 0.4f}},
        {"addRgbOnly", {.color = {2.0f, 1.0f, 0.5f, 1.5f}, .opacity = 0.3f, .srcOpacity = 0.9f, .mode = 0, .underSource = 1, .channelMask = 14}},
        {"raysAlone", {.color = {1.25f, 1.25f, 1.25f, 1.25f}, .opacity = 1, .srcOpacity = 0, .mode = 0}},
    };
    auto const cpu = test::cpuEngine();
    Size const frame{37, 11};
    Box const box(0, 0, 37, 11);
    ImagePtr const fg = test::picture(frame, 5, Box(3, 0, 37, 9)), bg = test::picture(frame, 6, Box(0, 2, 30, 11));
    signValues(*fg);
    for (int y = bg->dod.y0; y < bg->dod.y1; ++y)
        for (int x = bg->dod.x0; x < bg->dod.x1; ++x) {
            Pixel& p = *reinterpret_cast<Pixel*>(bg->pixel(x, y));
            p = Pixel{p.r * 1.8f, p.g * 1.3f - 0.2f, p.b, p.a * 1.4f};
        }
    auto px = [](Image const& i, int x, int y) { return i.dod.contains(Box(x, y, x + 1, y + 1)) ? at(i, x, y) : Pixel{0, 0, 0, 0}; };
    for (Case const& k : cases) {
        Image::Descriptor d = fg->descriptor();
        d.dod = box;
        ImagePtr const out = cpu->create(d, Image::kType_Engine);
        rays::compositeRays(*cpu, *fg, *bg, *out, box, k.c);
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                Pixel const want = compositeRule(k.c, px(*fg, x, y), px(*bg, x, y)), got = at(*out, x, y);
                EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << k.name << " at " << x << "," << y;
            }
    }
}

// The rays scaled back as the composite reads them: to the bit what Scaler::bilinear into a picture
// over the box and then the composite give, for boxes whose rows are not a multiple of the pass's
// few rows and whose width is not of eight pixels, boxes starting off the origin, steps that
// enlarge by uneven factors, a reduced picture with an offset data box (so taps clamp at its edges
// and beyond it), and the composite's modes.
TEST(RaysPasses, CompositeOfScaledRaysEqualsScalingThenCompositing) {
    struct Case {
        char const* name;
        Size frame;
        Box small;  // the reduced picture's data box
        Point2D step;
        Box box;
        rays::Composite c;
    };
    Case const cases[] = {
        {"defaults", {61, 23}, Box(0, 0, 17, 7), {0.27868852f, 0.30434783f}, Box(0, 0, 61, 23), {}},
        {"offsetBox", {70, 31}, Box(2, 1, 21, 11), {0.3f, 0.35483871f}, Box(5, 3, 66, 30),
         {.color = {1.3f, 0.7f, 0.2f, 0.9f}, .opacity = 1, .srcOpacity = 1, .mode = 0}},
        {"tapsBeyond", {45, 19}, Box(4, 2, 12, 9), {0.26666668f, 0.42105263f}, Box(0, 0, 45, 19),
         {.color = {0.9f, 0.6f, 1.2f, 0.8f}, .opacity = 0.75f, .srcOpacity = 0.6f, .mode = 1, .underSource = 0.4f}},
        {"oneRowRgbOnly", {33, 9}, Box(0, 0, 9, 3), {0.2727273f, 0.33333334f}, Box(1, 4, 32, 5),
         {.color = {2.0f, 1.0f, 0.5f, 1.5f}, .opacity = 0.3f, .srcOpacity = 0.9f, .mode = 0, .underSource = 1, .channelMask = 14}},
    };
    auto const cpu = test::cpuEngine();
    for (Case const& k : cases) {
        ImagePtr const small = test::picture(k.frame, 8, k.small);
        signValues(*small);
        ImagePtr const bg = test::picture(k.frame, 9, Box(0, 1, k.frame.width - 3, k.frame.height));
        Image::Descriptor d = small->descriptor();
        d.dod = k.box;
        ImagePtr const scaled = cpu->create(d, Image::kType_Engine), want = cpu->create(d, Image::kType_Engine),
                       got = cpu->create(d, Image::kType_Engine);
        Scaler::bilinear(*small, *scaled, k.box, k.step, Point2D{0, 0});
        rays::compositeRays(*cpu, *scaled, *bg, *want, k.box, k.c);
        rays::compositeScaledRays(*cpu, *small, k.step, *bg, *got, k.box, k.c);
        for (int y = k.box.y0; y < k.box.y1; ++y)
            for (int x = k.box.x0; x < k.box.x1; ++x) {
                Pixel const w = at(*want, x, y), g = at(*got, x, y);
                ASSERT_EQ(std::memcmp(&g, &w, sizeof g), 0) << k.name << " at " << x << "," << y;
            }
    }
}

// A domain wider than 1024 pixels works in a reduced frame and scales its rays back as the
// composite reads them (no texture); with a texture the rays are scaled back as a picture first.
// Either way a tile is that part of the whole frame, and the two agree where the texture is idle
// (its size at 0 still draws a matte, so the check is that a faint texture changes little).
TEST(Rays, ReducedFrameScalesBackAsTheCompositeReads) {
    auto const cpu = test::cpuEngine();
    Size const frame{1100, 36};
    ImagePtr const input = test::picture(frame, 4);
    Harness op("rays");
    op.input("input", input).param("position", Value(Point2D{0.1f, 0.0f})).param("threshold", Value(10.0));
    Request const tile = Request::tile(frame, Box(700, 5, 1013, 30));
    test::Result const whole = op.eval(Request::whole(frame), *cpu), part = op.eval(tile, *cpu);
    ASSERT_TRUE(whole.image && part.image);
    EXPECT_EQ(part.image->dod, tile.roi);
    EXPECT_EQ(test::maxDifference(*part.image, *whole.image, tile.roi), 0.0);
    op.param("texture.amount", Value(0.01));
    test::Result const textured = op.eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(textured.image);
    EXPECT_LT(test::maxDifference(*textured.image, *whole.image, input->dod), 1e-3);
}

// With the ray pass idle (length 0) and no light, texture or blur, the output is the thresholded
// source (everything brighter than 0) screened over the source; at opacity 0 and source opacity
// 100 the input object itself comes back, and the light output needs no input.
TEST(Rays, PipelineWithAnIdleRayPass) {
    auto const cpu = test::cpuEngine();
    Size const frame{48, 40};
    ImagePtr const input = test::picture(frame, 12);
    Harness op("rays");
    op.input("input", input).param("length", Value(0.0)).param("threshold", Value(0.0));
    test::Result const r = op.eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x) {
            Pixel const s = at(*input, x, y), o = at(*r.image, x, y);
            for (int k = 0; k < 4; ++k) {
                double const v = (&s.r)[k];
                double want = screen(v, v);
                if (k == 3) want = std::clamp(want, 0.0, 1.0);
                ASSERT_NEAR((&o.r)[k], want, 1e-6) << x << "," << y;
            }
        }
    op.param("opacity", Value(0.0));
    EXPECT_EQ(op.eval(Request::whole(frame), *cpu).image.get(), input.get());
    op.param("sourceOpacity", Value(50.0));
    test::Result const half = op.eval(Request::whole(frame), *cpu);
    ASSERT_TRUE(half.image);
    EXPECT_NEAR(at(*half.image, 10, 10).g, at(*input, 10, 10).g * 0.5f, 1e-6);
    Harness none("rays");
    EXPECT_FALSE(none.eval(Request::whole(frame), *cpu).ok);
    test::Result const light = none.param("light.size", Value(40.0)).eval(Request::whole(frame), *cpu, "light");
    ASSERT_TRUE(light.ok && light.image);
    EXPECT_EQ(Image::channelCount(light.image->channelMask), 1);
    EXPECT_NEAR(*reinterpret_cast<float const*>(light.image->pixel(24, 20)), 1.0f, 1e-3);
}

// A parent may hand the rays its premultiplied pixels as a view to be read straight
// (kit::StraightView): the render equals, to the bit, the render of the picture the view stands
// for, each pixel straightened (colour over an alpha of at least 0.0001, else all 0) and
// premultiplied again by a loop of that definition, on the reduced path that reads the view where
// it lies and on the paths that make the picture first, and a bypass never hands the view on.
TEST(Rays, AViewOfPremultipliedPixelsRendersThePictureItStandsFor) {
    auto const cpu = test::cpuEngine();
    struct Case {
        char const* name;
        Size frame;
        std::vector<std::pair<char const*, Value>> params;
    };
    Case const cases[] = {
        {"reduced", {1100, 36}, {}},
        {"reducedScreenUnderSource", {1100, 36}, {{"blendMode", Value(1)}, {"underSource", Value(60.0)}, {"sourceOpacity", Value(70.0)}}},
        {"reducedTexture", {1100, 36}, {{"texture.amount", Value(30.0)}}},
        {"reducedLight", {1100, 36}, {{"light.brightness", Value(40.0)}}},
        {"fullSize", {64, 40}, {}},
        {"bypass", {1100, 36}, {{"opacity", Value(0.0)}}},
    };
    for (Case const& k : cases) {
        ImagePtr const stored = test::picture(k.frame, 5);
        // Alphas below the straightening's floor, and one of zero.
        for (int x = 0; x < k.frame.width; x += 13) {
            float* const p = reinterpret_cast<float*>(stored->pixel(x, x % k.frame.height));
            p[3] = x % 2 ? 0.00005f : 0.0f;
        }
        ImagePtr const picture = test::picture(k.frame, 5);
        for (int y = 0; y < k.frame.height; ++y)
            for (int x = 0; x < k.frame.width; ++x) {
                float const* const s = reinterpret_cast<float const*>(stored->pixel(x, y));
                float* const p = reinterpret_cast<float*>(picture->pixel(x, y));
                float const a = s[3];
                for (int c = 0; c < 3; ++c) p[c] = a >= 0.0001f ? s[c] / a * a : 0.0f;
                p[3] = a >= 0.0001f ? a : 0.0f;
            }
        auto render = [&](ImagePtr const& input) {
            Harness op("rays");
            op.input("input", input).param("position", Value(Point2D{0.2f, -0.1f})).param("threshold", Value(20.0));
            for (auto const& [id, value] : k.params) op.param(id, value);
            return op.eval(Request::whole(k.frame), *cpu);
        };
        test::Result const want = render(picture);
        test::Result const got = render(ImagePtr(new kit::StraightView(stored)));
        ASSERT_TRUE(want.image && got.image) << k.name;
        EXPECT_EQ(dynamic_cast<kit::StraightView const*>(got.image.get()), nullptr) << k.name;
        ASSERT_EQ(got.image->dod, want.image->dod) << k.name;
        EXPECT_EQ(got.image->alphaType, want.image->alphaType) << k.name;
        for (int y = want.image->dod.y0; y < want.image->dod.y1; ++y)
            ASSERT_EQ(std::memcmp(got.image->row<float const>(y), want.image->row<float const>(y),
                                  std::size_t(want.image->dod.width()) * 4 * sizeof(float)),
                      0)
                << k.name << " row " << y;
    }
}

// Rays cross tiles: a tile asks for the whole domain, and renders as that part of the whole frame.
TEST(Rays, TilesAskForTheWholeDomain) {
    auto const cpu = test::cpuEngine();
    Size const frame{64, 48};
    ImagePtr const input = test::picture(frame, 2);
    Harness op("rays");
    op.input("input", input).param("position", Value(Point2D{-0.3f, 0.2f})).param("light.brightness", Value(80.0));
    Request const tile = Request::tile(frame, Box(40, 30, 60, 44));
    EXPECT_EQ(op.computeROI(tile), Box(0, 0, 64, 48));
    EXPECT_EQ(op.prepare(tile).second.roi, Box(0, 0, 64, 48));
    test::Result const whole = op.eval(Request::whole(frame), *cpu), part = op.eval(tile, *cpu);
    ASSERT_TRUE(whole.image && part.image);
    EXPECT_EQ(part.image->dod, tile.roi);
    EXPECT_EQ(test::maxDifference(*part.image, *whole.image, tile.roi), 0.0);
    test::Result const raysOnly = op.eval(Request::whole(frame), *cpu, "rays");
    ASSERT_TRUE(raysOnly.image);
    EXPECT_GT(test::maxDifference(*raysOnly.image, *whole.image, input->dod), 1e-2);
}

int const conformance = test::addConformance(
    {"rays",
     {{"defaults", {}},
      {"lightTextureBlur",
       {{"light.brightness", Value(150.0)}, {"texture.amount", Value(60.0)}, {"blur", Value(4.0)}, {"position", Value(Point2D{0.3f, -0.2f})}}},
      {"shimmerAddAlpha",
       {{"shimmer.amount", Value(50.0)}, {"blendMode", Value(std::int32_t(0))}, {"fromAlpha", Value(70.0)}, {"underSource", Value(40.0)},
        {"opacity", Value(80.0)}, {"sourceOpacity", Value(60.0)}}}},
     {{"input"}},
     1e-4,
     0.0});

}  // namespace
}  // namespace fxx::rays_test
