// "smoke": the sprite folder's order and names; the particle field against a reference drawing
// four std::mt19937 draws per particle; the CPU layer against a naive sum over every record of its
// sampling rule; contrast, blend modes (one outside the menu), the fog switch, source alpha, no
// sprite; a missing kernel; the conformance table with the shipped sprites.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <fstream>
#include <random>

#include "core/Exception.h"
#include "core/Matrix.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "imaging/PerlinNoise.h"
#include "ops/generator/tests/SmokeReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::smoke_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;
namespace ref = test::smoke;

TEST(SmokeSprites, FilesSortByBytesAndNamesDropNumbersAndExtension) {
    std::vector<std::string> const entries{"2 Puff.png", "10 Puff.png", "wisp.png",      "Wisp.PNG", "Wisp.png.bak",
                                           "Wisp.tar.png", "007.png",  "  Wisp.png",    "1 2 Wisp.png", "png",
                                           "Zed.png",    ".png"};
    std::vector<std::string> const files = smoke::spriteFiles(entries);
    std::vector<std::string> const want{"  Wisp.png", ".png",    "007.png", "1 2 Wisp.png", "10 Puff.png",
                                        "2 Puff.png", "Wisp.tar.png", "Zed.png", "wisp.png"};
    EXPECT_EQ(files, want);
    struct Case {
        char const* file;
        char const* name;
    };
    for (Case c : {Case{"12 Wisp.png", "Wisp"}, Case{"Wisp.png", "Wisp"}, Case{"007.png", ""}, Case{"  Wisp.png", "Wisp"},
                   Case{"1 2 Wisp.png", "2 Wisp"}, Case{"Wisp.tar.png", "Wisp.tar"}, Case{".png", ""}})
        EXPECT_EQ(smoke::displayName(c.file), c.name) << c.file;
}

TEST(SmokeSprites, TheFolderIsListedAndAnEmptyOneOffersAPlaceholder) {
    test::TempDir dir;
    ref::Resources own(dir.path());
    EXPECT_TRUE(smoke::listSprites(&own.manager).empty());  // no folder at all
    std::filesystem::create_directories(dir.path() + "/images/Sprites");
    EXPECT_TRUE(smoke::listSprites(&own.manager).empty());
    EXPECT_TRUE(smoke::listSprites(nullptr).empty());

    boost::intrusive_ptr<Operator> op(Operator::create("smoke"));
    test::RecordingInitContext init;
    init.resourcesPtr = &own.manager;
    ASSERT_TRUE(op->init(init));
    auto const* sprite = init.parameter(ID("spriteNum"));
    ASSERT_TRUE(sprite);
    ASSERT_EQ(sprite->definition.items.size(), 1u);
    EXPECT_EQ(std::string(sprite->definition.items[0].c_str()), "Placeholder");

    StringList const shipped = smoke::spriteNames(&ref::shipped().manager);
    ASSERT_GE(shipped.size(), 1u);
    for (int i = 0; i < int(shipped.size()); ++i) EXPECT_TRUE(smoke::loadSprite(&ref::shipped().manager, i)) << i;
    EXPECT_FALSE(smoke::loadSprite(&ref::shipped().manager, int(shipped.size())));
    EXPECT_FALSE(smoke::loadSprite(&ref::shipped().manager, -1));
}

// ---- the particle field ----

std::vector<smoke::SpriteInfo> referenceField(smoke::Field const& f) {
    std::mt19937 random(f.seed == 0 ? 0xfdd63103u : 2u * std::uint32_t(f.seed) + 1u);
    auto U = [&] { return double(random()) * 2.328306437080797e-10; };
    PerlinNoise const perlin;
    double const W = f.frame.width, H = f.frame.height, w = f.sprite.width, h = f.sprite.height;
    double const m = std::min(f.view.x, f.view.y), Fx = m / f.view.x, Fy = m / f.view.y;
    double const M = std::max(W / Fx, H / Fy), sc = 0.9 * f.scale + 0.1, tau = 2 * w / (W * sc);
    double const Qx = tau, Qy = tau * Fx / Fy, g = 1.4142 * w * 0.5 / tau;
    float const k = 1.0f - (0.85f + 0.14999998f * f.coherence);
    float const t = 0.004f * f.travel;
    std::vector<smoke::SpriteInfo> out;
    int const n = int(f.density * 2000.0f);
    for (int i = 0; i < n; ++i) {
        float const r1 = float(2 * U() - 1), r2 = float(2 * U() - 1), r3 = float(2 * U() - 1), r4 = float(U());
        float const x0 = k * r1 * 40, y0 = k * r2 * 40, z0 = 2.0f * f.seed + k * r3 * 40;
        float const X = perlin.noise(x0 + t, y0, z0) + r1, Y = perlin.noise(x0, y0 + t, z0) + r2;
        float const angle = perlin.noise(4.86f, 12.02f, (1 - (0.5f * f.coherence + 0.5f)) * t + r4) + r4;
        double const size = std::clamp((perlin.noise(4.5f * X, 7.35f * Y, t) + 1.0) * 0.2, 0.0, 1.0);
        double const Px = X * M * Fx + W / 2, Py = Y * M * Fy + H / 2;
        if (Px - g > W || Py - g > H || Px + g < 0 || Py + g < 0) continue;
        // p -> Rot(D) + (w / 2, h / 2), D = ((p - P) Q).
        double const th = angle * 6.2831855, c = std::cos(th), s = std::sin(th);
        smoke::SpriteInfo r{};
        r.s[0] = float(c * Qx), r.s[1] = float(-s * Qy), r.s[2] = float(-c * Qx * Px + s * Qy * Py + w / 2);
        r.s[3] = float(s * Qx), r.s[4] = float(c * Qy), r.s[5] = float(-s * Qx * Px - c * Qy * Py + h / 2);
        r.s[7] = float(size * f.opacity);
        out.push_back(r);
    }
    return out;
}

TEST(SmokeField, RecordsEqualTheReferenceField) {
    struct Case {
        float density, coherence, travel, scale;
        std::int32_t seed;
        Size frame;
        Point2D view;
    };
    Case const cases[] = {{0.5f, 0.25f, 0, 0.75f, 0, {640, 360}, {1, 1}},       {0.01f, 1.0f, 37.5f, 0.01f, 9, {200, 120}, {1, 1}},
                          {1.0f, 0.0f, 300, 2.0f, 100, {320, 240}, {2, 1}},     {0.3f, 0.6f, 12, 1.0f, 4, {300, 300}, {0.9f, 2}}};
    for (Case const& c : cases) {
        smoke::Field f;
        f.density = c.density, f.coherence = c.coherence, f.travel = c.travel, f.scale = c.scale, f.seed = c.seed;
        f.frame = c.frame, f.view = c.view, f.sprite = Size{256, 200};
        std::vector<smoke::SpriteInfo> const got = smoke::place(f), want = referenceField(f);
        ASSERT_EQ(got.size(), want.size()) << c.seed;
        EXPECT_LE(got.size(), std::size_t(c.density * 2000.0f));
        for (std::size_t i = 0; i < got.size(); ++i)
            for (int k = 0; k < 8; ++k)
                ASSERT_NEAR(got[i].s[k], want[i].s[k], 2e-3 * std::max(1.0f, std::abs(want[i].s[k]))) << c.seed << " " << i << " " << k;
    }
    EXPECT_EQ(smoke::particleCount(0.01f), 20);
    EXPECT_EQ(smoke::particleCount(0.5f), 1000);
    EXPECT_EQ(smoke::particleCount(1.0f), 2000);
    // Below the least density there is no particle.
    smoke::Field f;
    f.frame = Size{64, 64}, f.sprite = Size{256, 256}, f.scale = 2.0f;
    f.density = 0.0004f;
    EXPECT_TRUE(smoke::place(f).empty());
}

// ---- the layer ----

Size const kFrame{120, 80};

Request withSprites(Request r = Request::whole(kFrame)) {
    r.resources = &ref::shipped().manager;
    return r;
}

test::Result render(std::vector<std::pair<char const*, Value>> const& params, ImagePtr const& src,
                    Request const& r = withSprites()) {
    auto const cpu = test::cpuEngine();
    test::Harness h("smoke");
    h.input("input", src);
    for (auto const& [id, v] : params) h.param(id, v);
    return h.eval(r, *cpu);
}

ImagePtr floatSprite(int index) {
    ImagePtr const file = smoke::loadSprite(&ref::shipped().manager, index);
    auto const cpu = test::cpuEngine();
    return cpu->ready(file);
}

TEST(Smoke, TheLayerEqualsTheNaiveSumOfItsRecords) {
    struct Case {
        int sprite;
        double density, scale, contrast, coherence;
        int seed;
    };
    Case const cases[] = {{0, 50, 75, 10, 25, 0}, {1, 100, 20, 60, 100, 3}, {2, 10, 200, -40, 0, 8}};
    ImagePtr const src = test::picture(kFrame, 5);
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "sprite " << c.sprite << " seed " << c.seed);
        test::Result const r = render({{"spriteNum", Value(std::int32_t(c.sprite))},
                                       {"density", Value(float(c.density))},
                                       {"scale", Value(float(c.scale))},
                                       {"contrast", Value(c.contrast)},
                                       {"coherence", Value(float(c.coherence))},
                                       {"seed", Value(std::int32_t(c.seed))},
                                       {"color", Value(Pixel{0.8f, 0.6f, 0.4f, 0.9f})},
                                       {"fogOpacity", Value(0.0f)},
                                       {"blendMode", Value(std::int32_t(0))}},
                                      src);
        ASSERT_TRUE(r.ok && r.image);
        ImagePtr const sprite = floatSprite(c.sprite);
        smoke::Field f;
        f.density = float(c.density / 100), f.scale = float(c.scale / 100), f.coherence = float(c.coherence / 100);
        f.seed = c.seed, f.frame = kFrame, f.sprite = Size{sprite->dod.width(), sprite->dod.height()};
        std::vector<smoke::SpriteInfo> const records = smoke::place(f);
        ASSERT_FALSE(records.empty());
        float const contrast = float((c.contrast / 100 + 1) * 0.5);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                Pixel const got = pixelAt(*r.image, x, y);
                double const a = ref::naiveAlpha(*sprite, records, 0.9, contrast, x, y, ref::cpuDensity);
                ASSERT_NEAR(got.a, a, 1e-4) << x << "," << y;
                ASSERT_NEAR(got.r, 0.8f, 1e-6);
            }
    }
}

// The layer's sums in float, record by record in record order over the columns each copy covers
// (where its sample lies in [-1, w] x [-1, h], found in double as the layer documents), each sample
// taken with the operations of its rule: the host form sums the same samples in the same order, so
// its alpha equals this to the bit, however it takes its columns (one at a time, eight with AVX2's
// loads and permutes or its gathers where a copy is small, eight with AVX-512's loads and permutes
// or its pair gathers) and whichever columns it leaves out because their taps are all zero (the
// sprites with black round a shape, off its centre, or all black; a copy of infinite intensity,
// whose zero taps make not-a-number).
TEST(Smoke, TheCpuLayerEqualsTheFloatSumRecordByRecordToTheBit) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Box const spriteBox(0, 0, 37, 29);
    int const w = spriteBox.width(), h = spriteBox.height();
    // The sprites' texels other than zero: every one; an ellipse with a black row through it; a
    // blob near the top right corner with a black hole; none.
    struct Sprite {
        char const* name;
        bool (*lit)(int i, int j);
    };
    Sprite const sprites[] = {
        {"full", [](int, int) { return true; }},
        {"ellipse",
         [](int i, int j) {
             double const u = (i - 18.0) / 15.0, v = (j - 14.0) / 11.0;
             return u * u + v * v < 1.0 && j != 9;
         }},
        {"corner",
         [](int i, int j) {
             double const u = (i - 29.0) / 6.0, v = (j - 5.0) / 4.0, r = u * u + v * v;
             return r < 1.0 && r > 0.1;
         }},
        {"black", [](int, int) { return false; }},
    };
    Box const frame(-3, -2, 150, 101);
    std::vector<smoke::SpriteInfo> records;
    for (int n = 0; n < 40; ++n) {
        // A turned, scaled copy somewhere over the frame (and some past its edges).
        float const a = 6.2831855f * unit(rng), k = 0.15f + 0.6f * unit(rng);
        float const cx = -20.0f + 190.0f * unit(rng), cy = -20.0f + 140.0f * unit(rng);
        float const c = std::cos(a) * k, s = std::sin(a) * k;
        records.push_back(smoke::SpriteInfo{{c, -s, 18.5f - c * cx + s * cy, s, c, 14.5f - s * cx - c * cy, 0.0f,
                                             0.2f + unit(rng)}});
    }
    for (int n = 0; n < 8; ++n) {
        // Copies shown smaller than the sprite (1.5 to 4 texels a pixel), whose eight taps spread
        // beyond what the AVX-512 rows load in whole.
        float const a = 6.2831855f * unit(rng), k = 1.5f + 2.5f * unit(rng);
        float const cx = 150.0f * unit(rng), cy = 100.0f * unit(rng);
        float const c = std::cos(a) * k, s = std::sin(a) * k;
        records.push_back(smoke::SpriteInfo{{c, -s, 18.5f - c * cx + s * cy, s, c, 14.5f - s * cx - c * cy, 0.0f,
                                             0.2f + unit(rng)}});
    }
    std::vector<smoke::SpriteInfo> infinite = records;
    infinite[3].s[7] = std::numeric_limits<float>::infinity();
    Pixel const colour{0.3f, 0.5f, 0.7f, 0.9f};
    // Every width of the rows; a contrast of 0.4 saturates most of the frame's sums, one of 0.05
    // keeps them all within the curve, one of 0.55 (the smoke's default) smooths the curve.
    using L = smoke::SplatLanes;
    struct Case {
        L lanes;
        float contrast;
    };
    Case const cases[] = {{L::Widest, 0.4f}, {L::Avx2, 0.4f}, {L::One, 0.4f},
                          {L::Widest, 0.05f}, {L::Avx2, 0.05f}, {L::One, 0.05f},
                          {L::Widest, 0.55f}, {L::Avx2, 0.55f}, {L::One, 0.55f}};
    for (Sprite const& kind : sprites) {
        ImagePtr const sprite = new Image(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, spriteBox));
        for (int y = 0; y < spriteBox.y1; ++y)
            for (int x = 0; x < spriteBox.x1; ++x)
                for (int c = 0; c < 4; ++c)
                    test::setComponent<float>(*sprite, x, y, c, c == 0 && !kind.lit(x, y) ? 0.0f : 0.01f + unit(rng));
        auto texel = [&](int i, int j) {
            return i < 0 || j < 0 || i >= w || j >= h ? 0.0f : test::component<float>(*sprite, i, j, 0);
        };
        for (auto const* copies : {&records, &infinite}) {
            if (copies == &infinite && std::string(kind.name) != "ellipse") continue;
            for (auto const [lanes, contrast] : cases) {
                SCOPED_TRACE(testing::Message() << kind.name << " sprite, " << (copies == &infinite ? "an infinite copy, " : "")
                                                << "lanes " << int(lanes) << ", contrast " << contrast);
                Image layer(test::descriptor(Image::kFormat_Float, Image::kChannelMask_RGBA, frame));
                smoke::splatCpu(layer, frame, *sprite, *copies, colour, contrast, lanes);

                // Where k x + base lies in [lo, hi] along a row: [x0, x1] narrowed in double.
                auto narrow = [](double k, double base, double lo, double hi, double& x0, double& x1) {
                    if (k == 0.0) {
                        if (base < lo || base > hi) x0 = 1, x1 = 0;
                        return;
                    }
                    double const a = (lo - base) / k, b = (hi - base) / k;
                    x0 = std::max(x0, std::min(a, b)), x1 = std::min(x1, std::max(a, b));
                };
                std::size_t differ = 0;
                for (int y = frame.y0; y < frame.y1; ++y) {
                    std::vector<float> sum(std::size_t(frame.width()), 0.0f);
                    float const fy = float(y);
                    for (smoke::SpriteInfo const& r : *copies) {
                        float const* s = r.s;
                        double x0 = frame.x0, x1 = frame.x1 - 1;
                        narrow(s[0], double(s[1]) * fy + s[2], -1.0, w, x0, x1);
                        narrow(s[3], double(s[4]) * fy + s[5], -1.0, h, x0, x1);
                        for (int x = int(std::ceil(x0)); x <= int(std::floor(x1)); ++x) {
                            float const fx = float(x);
                            float const qx = s[0] * fx + s[1] * fy + s[2], qy = s[3] * fx + s[4] * fy + s[5];
                            int const i = int(std::floor(qx)), j = int(std::floor(qy));
                            float const ax = qx - float(i), ay = qy - float(j);
                            float const top = texel(i, j) + ax * (texel(i + 1, j) - texel(i, j));
                            float const bottom = texel(i, j + 1) + ax * (texel(i + 1, j + 1) - texel(i, j + 1));
                            float& o = sum[std::size_t(x - frame.x0)];
                            o = o + s[7] * (top + ay * (bottom - top));
                        }
                    }
                    for (int x = frame.x0; x < frame.x1; ++x) {
                        float const a = colour.a * smoke::contrastCurve(sum[std::size_t(x - frame.x0)], contrast);
                        float const got = test::component<float>(layer, x, y, 3);
                        bool const same = std::isnan(a) ? std::isnan(got) : std::bit_cast<std::uint32_t>(got) == std::bit_cast<std::uint32_t>(a);
                        differ += !same || test::component<float>(layer, x, y, 0) != colour.r ||
                                  test::component<float>(layer, x, y, 1) != colour.g ||
                                  test::component<float>(layer, x, y, 2) != colour.b;
                    }
                }
                EXPECT_EQ(differ, 0u);
            }
        }
    }
}

TEST(Smoke, ContrastMinus100GivesHalfTheColoursAlphaEverywhere) {
    test::Result const r = render({{"contrast", Value(-100.0)},
                                   {"brightness", Value(0.0)},
                                   {"fogOpacity", Value(0.0f)},
                                   {"color", Value(Pixel{1, 1, 1, 0.6f})},
                                   {"blendMode", Value(std::int32_t(0))}},
                                  test::picture(kFrame, 2));
    ASSERT_TRUE(r.ok && r.image);
    for (int y = 0; y < kFrame.height; y += 3)
        for (int x = 0; x < kFrame.width; x += 3) ASSERT_FLOAT_EQ(pixelAt(*r.image, x, y).a, 0.3f) << x << "," << y;
    // Opacity 0 with the default contrast leaves the layer transparent.
    test::Result const clear = render({{"brightness", Value(0.0)}, {"fogOpacity", Value(0.0f)}, {"blendMode", Value(std::int32_t(0))}},
                                      test::picture(kFrame, 2));
    EXPECT_EQ(test::maxDifference(*clear.image, *test::flat(Box(0, 0, kFrame.width, kFrame.height), Pixel{1, 1, 1, 0}),
                                  Box(0, 0, kFrame.width, kFrame.height)),
              0.0);
}

TEST(Smoke, BlendModesOutsideTheMenuActAsScreen) {
    // Coloured smoke: white would screen to the same as it lies over.
    ImagePtr const src = test::picture(kFrame, 7);
    Value const colour(Pixel{0.3f, 0.5f, 0.9f, 1});
    test::Result const screen = render({{"blendMode", Value(std::int32_t(3))}, {"color", colour}}, src);
    ASSERT_TRUE(screen.image);
    for (std::int32_t mode : {4, 17, -1, 1000}) {
        test::Result const r = render({{"blendMode", Value(mode)}, {"color", colour}}, src);
        ASSERT_TRUE(r.ok && r.image) << mode;
        EXPECT_EQ(test::maxDifference(*r.image, *screen.image, Box(0, 0, kFrame.width, kFrame.height)), 0.0) << mode;
    }
    test::Result const normal = render({{"blendMode", Value(std::int32_t(1))}, {"color", colour}}, src);
    EXPECT_GT(test::maxDifference(*normal.image, *screen.image, Box(0, 0, kFrame.width, kFrame.height)), 1e-3);
}

// The CPU lays the layer (with its fog screened over it, or without fog) onto the source as it
// makes it: the pixels "alphaComposite" gives for the smoke's own layer (blend "None") over the
// straightened source, to the bit, in each of the blends, over a source with alpha and an opaque
// one, on hosts in premultiplied and in straight alpha, for the whole frame and a tile, with the
// source's alpha cut in or not.
TEST(Smoke, TheSmokeOverTheSourceEqualsTheCompositorOverItsLayer) {
    auto const cpu = test::cpuEngine();
    ImagePtr const withAlpha = test::picture(kFrame, 6);
    ImagePtr const opaque = test::picture(kFrame, 9);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) test::setComponent<float>(*opaque, x, y, 3, 1.0f);
    opaque->alphaType = Image::ALPHA_OPAQUE;
    struct Case {
        int blend;  // "Normal", "Add", "Screen"
        ImagePtr src;
        bool straightHost, tile, sourceAlpha;
        float fog = 0.0f;  // "fogOpacity"
        // The source handed as a parent's straightened view of it (kit::StraightSource), which the
        // smoke straightens as its rows read it.
        bool view = false;
    };
    Case const cases[] = {{1, withAlpha, false, false, false},      {2, withAlpha, false, false, false},
                          {3, withAlpha, false, false, false},      {3, opaque, false, false, false},
                          {3, withAlpha, true, false, false},       {1, opaque, true, false, false},
                          {3, withAlpha, false, true, false},       {3, withAlpha, false, false, true},
                          {1, withAlpha, false, false, false, 50},  {2, opaque, false, false, false, 35},
                          {3, withAlpha, true, false, false, 80},   {3, withAlpha, false, true, false, 50},
                          {1, opaque, true, false, true, 20},       {3, withAlpha, false, false, false, 0, true},
                          {1, withAlpha, false, false, false, 50, true}, {2, withAlpha, false, true, true, 35, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "blend " << c.blend << (c.src == opaque ? ", opaque" : ", with alpha")
                                        << (c.straightHost ? ", straight host" : "") << (c.tile ? ", tile" : "")
                                        << (c.sourceAlpha ? ", source alpha" : "") << ", fog " << c.fog
                                        << (c.view ? ", straightened view" : ""));
        Request r = c.tile ? withSprites(Request::tile(kFrame, Box(9, 5, 101, 70))) : withSprites();
        if (c.straightHost) r.flags |= Operator::OutputContext::kFlag_StraightAlpha;
        std::vector<std::pair<char const*, Value>> params{{"fogOpacity", Value(c.fog)},
                                                          {"color", Value(Pixel{0.3f, 0.5f, 0.9f, 0.8f})},
                                                          {"useSourceAlpha", Value(c.sourceAlpha)}};
        params.push_back({"blendMode", Value(std::int32_t(c.blend))});
        ImagePtr const given = c.view ? ImagePtr(new kit::StraightView(c.src)) : c.src;
        test::Result const got = render(params, given, r);
        params.back() = {"blendMode", Value(std::int32_t(0))};
        params[2] = {"useSourceAlpha", Value(false)};
        test::Result const layer = render(params, c.src, r);
        ASSERT_TRUE(got.ok && got.image && layer.ok && layer.image);

        test::Harness over("alphaComposite");
        over.input("foreground", layer.image)
            .input("background", cpu->straighten(c.src))
            .param("mode", Value(std::int32_t(c.blend == 1 ? 1 : c.blend == 2 ? 13 : 5)));
        test::Result want = over.eval(r, *cpu);
        ASSERT_TRUE(want.ok && want.image);
        if (c.sourceAlpha) {
            // setAlpha's multiply, as the operator cuts it in.
            for (int y = want.image->dod.y0; y < want.image->dod.y1; ++y)
                for (int x = want.image->dod.x0; x < want.image->dod.x1; ++x)
                    test::setComponent<float>(*want.image, x, y, 3,
                                              test::component<float>(*want.image, x, y, 3) * pixelAt(*c.src, x, y).a);
        }
        EXPECT_EQ(got.image->dod, want.image->dod);
        Box const box = r.roi.intersect(Box(0, 0, kFrame.width, kFrame.height));
        if (c.sourceAlpha)
            EXPECT_LT(test::maxDifference(*got.image, *want.image, box), 1e-6);
        else
            EXPECT_EQ(test::maxDifference(*got.image, *want.image, box), 0.0);
    }
}

TEST(Smoke, FogBelowATenthOfAPercentIsSkipped) {
    ImagePtr const src = test::picture(kFrame, 8);
    test::Result const none = render({{"blendMode", Value(std::int32_t(0))}, {"fogOpacity", Value(0.0f)}}, src);
    test::Result const tiny = render({{"blendMode", Value(std::int32_t(0))}, {"fogOpacity", Value(0.09f)}}, src);
    test::Result const some = render({{"blendMode", Value(std::int32_t(0))}, {"fogOpacity", Value(60.0f)}}, src);
    Box const all(0, 0, kFrame.width, kFrame.height);
    EXPECT_EQ(test::maxDifference(*none.image, *tiny.image, all), 0.0);
    EXPECT_GT(test::maxDifference(*none.image, *some.image, all), 0.01);
}

TEST(Smoke, SourceAlphaCutsTheResult) {
    ImagePtr const src = test::picture(kFrame, 4);
    test::Result const cut = render({{"useSourceAlpha", Value(true)}, {"blendMode", Value(std::int32_t(0))}}, src);
    test::Result const whole = render({{"blendMode", Value(std::int32_t(0))}}, src);
    ASSERT_TRUE(cut.image && whole.image);
    for (int y = 0; y < kFrame.height; y += 4)
        for (int x = 0; x < kFrame.width; x += 4)
            EXPECT_NEAR(pixelAt(*cut.image, x, y).a, pixelAt(*whole.image, x, y).a * pixelAt(*src, x, y).a, 1e-5);
}

TEST(Smoke, NoSpriteHandsOnTheStraightSource) {
    ImagePtr const src = test::picture(kFrame, 3);
    test::TempDir dir;
    ref::Resources empty(dir.path());
    Request r = Request::whole(kFrame);
    r.resources = &empty.manager;
    for (auto [request, sprite] : {std::pair{r, 0}, std::pair{withSprites(), 99}, std::pair{withSprites(), -3}}) {
        test::Result const out = render({{"spriteNum", Value(std::int32_t(sprite))}}, src, request);
        ASSERT_TRUE(out.ok && out.image);
        for (int y = 0; y < kFrame.height; y += 5)
            for (int x = 0; x < kFrame.width; x += 5) {
                Pixel const s = pixelAt(*src, x, y), o = pixelAt(*out.image, x, y);
                EXPECT_TRUE(test::near(o, Pixel{s.r / s.a, s.g / s.a, s.b / s.a, s.a}, 1e-5)) << x << "," << y;
            }
    }
}

TEST(Smoke, AMissingKernelIsAnOpenCLError) {
    test::KernelLessEngine engine;
    test::Harness h("smoke");
    h.input("input", test::picture(kFrame, 3)).param("fogOpacity", Value(0.0f));
    EXPECT_THROW(h.eval(withSprites(), engine), ocl::Exception);
}

int const conformance = [] {
    test::Conformance c{"smoke",
                        {{"defaults", {}},
                         {"dense", {{"density", Value(100.0f)}, {"scale", Value(30.0f)}, {"blendMode", Value(std::int32_t(2))},
                                    {"seed", Value(std::int32_t(5))}}},
                         {"layer", {{"blendMode", Value(std::int32_t(0))}, {"fogOpacity", Value(0.0f)},
                                    {"softness", Value(6.0f)}}},
                         {"sourceAlpha", {{"useSourceAlpha", Value(true)}, {"contrast", Value(80.0)}}}}};
    c.resources = &ref::shipped().manager;
    // One sampling rule and a sprite softened in float on both engines: float rounding, raised by
    // the contrast curve of the "sourceAlpha" case.
    c.tolerance = 1e-3;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::smoke_test
