// "grunge": its whole parameter set in declaration order (the identifiers the host keeps and the
// film roll forwards), the definitions that matter to its parents, the parameters hidden from hosts
// that ask for it; its passes against their formulas (the matte blend with the "fractalNoise"
// matte as the oracle's input, the scratches against a naive loop over the gradient noise, the
// decals against a naive loop over a hand-made atlas), its repeatable draws, the layer outputs,
// "Negative" marks where "Positive" ones are, the atlas it refuses, what the gate weave hands
// "dve"; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/Exception.h"
#include "core/Host.h"
#include "core/ResourceProvider.h"
#include "effects/filmlook/GrungeDecals.h"
#include "effects/filmlook/GrungeWeave.h"
#include "image/ResourceManager.h"
#include "imaging/Noise.h"
#include "imaging/PerlinNoise.h"
#include "tests/support/ChildSpy.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/TempDir.h"

namespace fxx::grunge_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

struct TestHost : Host {
    std::uint32_t word = 0;
    ID name() const override { return ID("test"); }
    std::uint32_t flags() const override { return word; }
    bool supports(std::int32_t) const override { return false; }
    std::int32_t integerInfo() const override { return 0; }
};

struct Resources {
    explicit Resources(std::string const& root) : manager(provider, String(root.c_str())) {}
    FileResourceProvider provider;
    ResourceManager manager;
};

// The repository's resources, with the decal atlas.
ResourceManager const* resources() {
    static Resources r(test::sourceRoot() + "/resources");
    return &r.manager;
}

test::RecordingInitContext declared(Host const* host = nullptr) {
    boost::intrusive_ptr<Operator> const op(Operator::create("grunge"));
    test::RecordingInitContext ctx;
    ctx.hostPtr = host;
    EXPECT_TRUE(op && op->init(ctx));
    return ctx;
}

TEST(Grunge, DeclaresItsParametersInOrder) {
    test::RecordingInitContext const ctx = declared();
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    std::vector<std::string> const want{
        "randomize", "dirt.opacity", "dirt.amount", "dirt.size", "dirt.type", "hair.opacity", "hair.amount", "hair.size",
        "hair.type", "scratches.opacity", "scratches.amount", "scratches.width", "scratches.length", "scratches.variance",
        "scratches.roughness", "scratches.type", "stains.opacity", "stains.amount", "stains.size", "stains.type",
        "splotches.opacity", "splotches.amount", "splotches.size", "splotches.type", "weave.amount", "weave.speed",
        "weave.auto_zoom", "weave.edgeMode", "flicker.amount", "flicker.speed", "vignette.opacity", "vignette.color",
        "vignette.pos", "vignette.roundness", "vignette.size", "vignette.aspect", "vignette.rotation",
        "vignette.distortion", "vignette.dist_size", "vignette.dist_offset", "vignette.blur", "vignette.useFrameAspect",
        "grain.enable", "grain.mono", "grain.size", "grain.amount", "grain.amount.red", "grain.amount.green",
        "grain.amount.blue", "grain.softness", "grain.response.pos", "grain.response.rng", "grain.response.min",
        "grain.animate", "grain.seed"};
    EXPECT_EQ(ids, want);
    std::vector<std::string> groups;
    for (auto const& g : ctx.groups) groups.push_back(g.id.str());
    EXPECT_EQ(groups, (std::vector<std::string>{"dirt", "hair", "scratches", "stains", "splotches", "gateWeave", "flicker",
                                                "vignette", "grain"}));
    ASSERT_EQ(ctx.inputs.size(), 1u);
    EXPECT_EQ(ctx.inputs[0].id, "input");
    std::vector<std::string> outputs;
    for (auto const& o : ctx.outputs) outputs.push_back(o.id.str());
    EXPECT_EQ(outputs, (std::vector<std::string>{"output", "dirt", "grain", "hair", "scratches", "splotches", "stains", "vignette"}));
}

TEST(Grunge, Definitions) {
    test::RecordingInitContext const ctx = declared();
    auto def = [&](char const* id) -> ParamDef const& {
        for (auto const& p : ctx.parameters)
            if (p.id == ID(id)) return p.definition;
        static ParamDef const none;
        ADD_FAILURE() << id;
        return none;
    };
    struct Number {
        char const* id;
        double value, min, max;
    };
    for (Number const& n : {Number{"randomize", 0, 0, 100}, Number{"dirt.opacity", 100, 0, 100}, Number{"dirt.size", 20, 1, 100},
                            Number{"hair.opacity", 80, 0, 100}, Number{"scratches.width", 2, 0.25, 5},
                            Number{"scratches.length", 80, 10, 100}, Number{"splotches.opacity", 20, 0, 80},
                            Number{"weave.speed", 100, 1, 1000}, Number{"flicker.speed", 100, 1, 500},
                            Number{"vignette.opacity", 0, 0, 100}}) {
        EXPECT_EQ(def(n.id).defaultValue.toDouble(), n.value) << n.id;
        EXPECT_EQ(def(n.id).sliderMin.toDouble(), n.min) << n.id;
        EXPECT_EQ(def(n.id).sliderMax.toDouble(), n.max) << n.id;
    }
    for (char const* t : {"dirt.type", "hair.type", "scratches.type", "stains.type", "splotches.type"}) {
        EXPECT_EQ(def(t).type, ParamDef::kType_Enum);
        EXPECT_EQ(def(t).defaultValue.toInt(), 1) << t;  // "Positive"
        ASSERT_EQ(def(t).items.size(), 2u);
        EXPECT_EQ(def(t).items[0], "Negative");
    }
    EXPECT_EQ(def("weave.amount").type, ParamDef::kType_Pair);
    EXPECT_EQ(def("weave.amount").flags, 0x50u);
    EXPECT_EQ(def("weave.auto_zoom").flags, 0x5u);
    EXPECT_TRUE(def("weave.auto_zoom").defaultValue.toBool());
    EXPECT_EQ(def("weave.edgeMode").items.size(), 4u);
    EXPECT_EQ(def("grain.enable").flags, 0x5u);
    EXPECT_FALSE(def("grain.enable").defaultValue.toBool());
    EXPECT_EQ(def("vignette.color").defaultValue.toPixel().a, 1.0f);
}

// Hosts with capability bit 0x10000000 see neither the gate weave, nor the flicker, nor the
// scratches' variance; every other parameter stays visible.
TEST(Grunge, HidesTheMotionParametersFromHostsThatAskForIt) {
    TestHost host;
    std::vector<std::string> const hidden{"scratches.variance", "weave.amount", "weave.speed", "weave.auto_zoom",
                                          "weave.edgeMode", "flicker.amount", "flicker.speed"};
    for (std::uint32_t word : {0u, 0x10000000u}) {
        host.word = word;
        test::RecordingInitContext const ctx = declared(&host);
        for (auto const& p : ctx.parameters) {
            bool const listed = std::find(hidden.begin(), hidden.end(), p.id.str()) != hidden.end();
            bool const isHidden = (p.definition.flags & ParamDef::kFlag_Hidden) != 0;
            // "vignette.useFrameAspect" is hidden by its own building block.
            if (p.id == ID("vignette.useFrameAspect")) continue;
            EXPECT_EQ(isHidden, listed && word != 0) << p.id.str() << " " << word;
        }
    }
}

// ---- the passes ----

Size const kFrame{72, 54};

Pixel at(Image const& image, int x, int y) {
    if (!image.dod.contains(Box(x, y, x + 1, y + 1))) return Pixel{0, 0, 0, 0};
    if (image.channelMask == Image::kChannelMask_A) {
        float const v = *reinterpret_cast<float const*>(image.pixel(x, y));
        return Pixel{v, v, v, v};
    }
    return *reinterpret_cast<Pixel const*>(image.pixel(x, y));
}

// Every layer off but those set: a harness that renders one stage at a time.
Harness& quiet(Harness& h) {
    for (char const* id : {"dirt.opacity", "hair.opacity", "scratches.opacity", "stains.opacity", "splotches.opacity"})
        h.param(id, Value(0.0));
    return h;
}

Request frame(double time = 0, Size size = kFrame) {
    Request r = Request::whole(size);
    r.time = time;
    r.resources = resources();
    return r;
}

// The two noise offsets of the dirt and splotch mattes, drawn first from the evaluation's generator.
Point2D offsets(double time, double randomize) {
    float const F = float(time) + 2.0f * float(randomize) + 4.0f;
    grunge::Random r(std::uint32_t(std::int32_t(std::fmod(F, 32768.0f))));
    float const ox = r.fraction() * 20 - 10, oy = r.fraction() * 20 - 10;
    return Point2D{ox, oy};
}

struct MatteCase {
    char const* name;
    char const* output;
    double opacity, amount, size;
    int type;
    double clip, time, randomize;
};

MatteCase const kMatteCases[] = {
    {"dirt", "dirt", 100, 50, 20, 1, 0.8, 0, 0},
    {"dirtNegative", "dirt", 70, 100, 60, 0, 0.8, 3, 12},
    {"splotches", "splotches", 20, 50, 20, 1, 0.0, 1, 0},
    {"splotchesStrong", "splotches", 80, 90, 5, 0, 0.0, 2, 7.5},
};

// The blend against its formula in double precision, over the matte "fractalNoise" gives for the
// same settings: m = 0 below the clip, (m - clip) / (1 - clip) above, unclamped (so a matte of
// 1.2 at clip 0.8 is twice as strong as 1).
int const matteCases = test::cases("GrungePasses", "MatteBlendEqualsItsFormula", kMatteCases, [](MatteCase const& c) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 6);
    bool const dirt = std::string(c.output) == "dirt";
    std::string const layer = dirt ? "dirt." : "splotches.";
    Harness h("grunge");
    h.input("input", input)
        .param("randomize", Value(c.randomize))
        .param((layer + "opacity").c_str(), Value(c.opacity))
        .param((layer + "amount").c_str(), Value(c.amount))
        .param((layer + "size").c_str(), Value(c.size))
        .param((layer + "type").c_str(), Value(std::int32_t(c.type)));
    test::Result const r = h.eval(frame(c.time), *cpu, c.output);
    ASSERT_TRUE(r.ok && r.image);

    Point2D const o = offsets(c.time, c.randomize);
    Harness noise("fractalNoise");
    if (dirt)
        noise.param("scale", Value(float(100 - (c.size / 100 * 60 + 25))))
            .param("lacunarity", Value(6.84f))
            .param("octaves", Value(3.3f))
            .param("amplitude", Value(float(c.amount / 100 * 0.45 + 0.55)));
    else
        noise.param("scale", Value(float((1 - c.size / 100) * 3 + 3)))
            .param("octaves", Value(3.3f))
            .param("increment", Value(0.65f))
            .param("lacunarity", Value(3.6f))
            .param("amplitude", Value(float(c.amount / 100 * 0.25 + 0.25)));
    noise.param("bias.x", Value(o.x)).param("bias.y", Value(o.y));
    test::Result const m = noise.eval(frame(c.time), *cpu);
    ASSERT_TRUE(m.image);
    double const k = c.type == 0 ? 1 : 0, a = c.opacity / 100;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double v = at(*m.image, x, y).r;
            v = v < c.clip ? 0 : (v - c.clip) / (1 - c.clip);
            double const t = v * a;
            Pixel const s = at(*input, x, y), got = at(*r.image, x, y);
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR((&got.r)[ch], k * t + (1 - t) * (&s.r)[ch], 2e-5 * std::max(1.0, std::fabs(t))) << x << "," << y;
            ASSERT_EQ(got.a, s.a);
        }
});

// The scratches against the formula, written here over the two-dimensional gradient noise.
TEST(GrungePasses, ScratchesEqualTheirFormula) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 2);
    struct Case {
        double amount, width, length, variance, roughness, time;
        int type;
    };
    for (Case const& c : {Case{10, 2, 80, 20, 50, 0, 1}, Case{90, 5, 100, 80, 0, 3, 0}, Case{40, 0.5, 10, 0, 100, 12, 1}}) {
        Harness h("grunge");
        h.input("input", input)
            .param("scratches.opacity", Value(100.0))
            .param("scratches.amount", Value(c.amount))
            .param("scratches.width", Value(c.width))
            .param("scratches.length", Value(c.length))
            .param("scratches.variance", Value(c.variance))
            .param("scratches.roughness", Value(c.roughness))
            .param("scratches.type", Value(std::int32_t(c.type)));
        test::Result const r = h.eval(frame(c.time), *cpu, "scratches");
        ASSERT_TRUE(r.image);
        float const F = float(c.time) + 4.0f, W = float(kFrame.width), H = float(kFrame.height);
        float const scale = (float(c.amount) / 100.0f + 0.05f) * 10.0f, by = F / ((101.0f - float(c.variance)) * 10000.0f / 100.0f);
        float const width = float(c.width) / 1920.0f * W, length = float(c.length) / 100.0f, rough = float(c.roughness) / 100.0f;
        auto n = [](float x, float y) { return double(Noise::gradientNoise2D(Point2D{x, y})); };
        int marked = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                float const u = float(x) / W, w = float(y) / H;  // the noise's arguments, in single precision
                double const ln = std::clamp(n(u + F, w) + length, 0.0, 1.0);
                double const s0 = n(2 * (u * scale), 2 * by), s1 = n(2 * ((float(x) + width) / W * scale), 2 * by);
                double v = 0;
                if (s0 != s1) {
                    double const d = std::fabs(s0 / ((s1 - s0) / width));
                    if (d <= width) {
                        v = std::clamp(width - d, 0.0, 1.0);
                        if (rough != 0) {
                            double f = 0;
                            float freq = 400;
                            for (int j = 0; j < 3; ++j, freq *= 2.02f) f += n(u * freq, (w + F) * freq) * std::pow(2.02, -j);
                            f += (3.3f - 3.0f) * n(u * freq, (w + F) * freq) * std::pow(2.02, -2);
                            v = v * std::clamp((f + 0.5) * 2, 0.0, 1.0) * rough + (1 - rough) * v;
                        }
                        v *= ln;
                    }
                }
                marked += v > 0;
                Pixel const s = at(*input, x, y), got = at(*r.image, x, y);
                for (int ch = 0; ch < 3; ++ch) {
                    double const want = c.type == 1 ? (&s.r)[ch] * (1 - v) : (&s.r)[ch] + v;
                    ASSERT_NEAR((&got.r)[ch], want, 1e-4) << x << "," << y;
                }
            }
        EXPECT_GT(marked, 0);
    }
}

// The scratches' placing noises are read once per column of the render box: tiles that start at
// other columns and rows give the whole frame's pixels to the bit, marks and roughness included.
TEST(GrungePasses, ScratchTilesEqualTheWholeFrame) {
    auto const cpu = test::cpuEngine();
    Size const size{320, 90};
    ImagePtr const input = test::picture(size, 4);
    Harness h("grunge");
    h.input("input", input)
        .param("scratches.opacity", Value(100.0))
        .param("scratches.amount", Value(90.0))
        .param("scratches.width", Value(5.0))
        .param("scratches.roughness", Value(60.0));
    test::Result const whole = h.eval(frame(2, size), *cpu, "scratches");
    ASSERT_TRUE(whole.image);
    int marked = 0;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) marked += at(*whole.image, x, y).r != at(*input, x, y).r;
    EXPECT_GT(marked, 0);
    for (Box const& tile : {Box(0, 0, 160, 45), Box(97, 13, 320, 90), Box(201, 40, 233, 41)}) {
        Request r = frame(2, size);
        r.roi = tile;
        test::Result const part = h.eval(r, *cpu, "scratches");
        ASSERT_TRUE(part.image);
        int wrong = 0;
        for (int y = tile.y0; y < tile.y1; ++y)
            for (int x = tile.x0; x < tile.x1; ++x) {
                Pixel const a = at(*part.image, x, y), b = at(*whole.image, x, y);
                wrong += std::memcmp(&a, &b, sizeof(Pixel)) != 0;
            }
        EXPECT_EQ(wrong, 0) << tile.x0 << "," << tile.y0;
    }
}

// A hand-made 1020 x 908 atlas: white but for a gradient in every tile.
ImagePtr handAtlas() {
    ImagePtr const a(new Image(Image::Descriptor{grunge::kAtlasSize, Image::kFormat_UInt8, Image::kChannelMask_A,
                                                 Image::ALPHA_OPAQUE, Box(0, 0, 1020, 908)}));
    for (int y = 0; y < 908; ++y)
        for (int x = 0; x < 1020; ++x) *a->pixel(x, y) = std::uint8_t(255 - (x * 7 + y * 3) % 200);
    return a;
}

// The decal list: the tiles drawn from the range asked for, the rectangle inset by 2 and 3, the
// strength, and a matrix that takes the decal's centre to its tile's centre.
TEST(GrungePasses, DecalPlacement) {
    grunge::TextureList list;
    list.atlas = handAtlas();
    list.width = 640;
    list.height = 360;
    grunge::Random random(99);
    grunge::addTextures(list, random, 40, 0, 14, Pixel{0, 0, 0, 0.6f}, 1.5f);
    grunge::addTextures(list, random, 0, 14, 8, Pixel{0, 0, 0, 1}, 1.0f);
    ASSERT_EQ(list.records.size(), 40u);
    grunge::Random again(99);
    for (grunge::TextureInfo const& t : list.records) {
        int const tile = again.next() % 14;
        std::int32_t const* r = grunge::kTiles[tile];
        EXPECT_EQ(t.p0[0], float(r[0] + 2));
        EXPECT_EQ(t.p1[1], float(r[3] - 3));
        float const strength = (again.fraction() * 0.75f + 0.5f) * 0.6f;
        EXPECT_NEAR(t.color[3], std::min(strength, 1.0f), 1e-6);
        float const x = again.fraction() * 640, y = again.fraction() * 360;
        again.fraction();
        float const* m = t.matrix;
        float const w = m[3] * x + m[7] * y + m[15];
        EXPECT_NEAR((m[0] * x + m[4] * y + m[12]) / w, (t.p0[0] + t.p1[0]) / 2, 1e-2);
        EXPECT_NEAR((m[1] * x + m[5] * y + m[13]) / w, (t.p0[1] + t.p1[1]) / 2, 1e-2);
    }
}

// The CPU decal pass against a naive loop: bilinear samples of the atlas rounded to 8 bits, each
// record mixed in by its strength, darkening with colour 0 and lightening otherwise.
TEST(GrungePasses, DecalsEqualANaiveLoop) {
    Size const size{48, 32};
    ImagePtr const input = test::picture(size, 4);
    for (float k : {0.0f, 1.0f}) {
        grunge::TextureList list;
        list.atlas = handAtlas();
        list.width = 48;
        list.height = 32;
        grunge::Random random(5);
        grunge::addTextures(list, random, 12, 0, 26, Pixel{k, k, k, 0.9f}, 3.0f);
        ImagePtr const out = test::picture(size, 1);
        Box const box(3, 2, 45, 30);
        grunge::stampDecals(*input, list, *out, box);
        for (int y = box.y0; y < box.y1; ++y)
            for (int x = box.x0; x < box.x1; ++x) {
                double p[3] = {at(*input, x, y).r, at(*input, x, y).g, at(*input, x, y).b};
                for (grunge::TextureInfo const& t : list.records) {
                    float const* m = t.matrix;
                    float const fx0 = float(x), fy0 = float(y);
                    float const w = m[3] * fx0 + m[7] * fy0 + m[15];
                    float const qx = (m[0] * fx0 + m[4] * fy0 + m[12]) / w, qy = (m[1] * fx0 + m[5] * fy0 + m[13]) / w;
                    if (!(t.p0[0] <= qx && qx <= t.p1[0] && t.p0[1] <= qy && qy <= t.p1[1])) continue;
                    int const i = int(std::floor(qx)), j = int(std::floor(qy));
                    double const fx = qx - i, fy = qy - j;
                    auto texel = [&](int u, int v) { return double(*list.atlas->pixel(u, v)) / 255; };
                    double v = (texel(i, j) * (1 - fx) + texel(i + 1, j) * fx) * (1 - fy) + (texel(i, j + 1) * (1 - fx) + texel(i + 1, j + 1) * fx) * fy;
                    v = std::round(v * 255) / 255;
                    for (double& c : p) c = (k == 0 ? c * v : c + (1 - v)) * t.color[3] + (1 - t.color[3]) * c;
                }
                Pixel const got = at(*out, x, y);
                for (int c = 0; c < 3; ++c) ASSERT_NEAR((&got.r)[c], p[c], 5e-3) << x << "," << y;
                ASSERT_EQ(got.a, at(*input, x, y).a);
            }
    }
}

// The pass tests only the decals that can reach a pixel: the same bits as testing every decal at
// every pixel, for small and large decals, both row orders, tiles, and a matrix that is not affine.
TEST(GrungePasses, DecalsSkipOnlyWhatCannotReach) {
    Size const size{320, 180};
    ImagePtr const input = test::picture(size, 4);
    auto everywhere = [&](grunge::TextureList const& list, int x, int y) {
        Pixel const s = at(*input, x, y);
        float p[3] = {s.r, s.g, s.b};
        for (grunge::TextureInfo const& t : list.records) {
            float const* m = t.matrix;
            float const fx = float(x), fy = float(y);
            float const w = m[3] * fx + m[7] * fy + m[15];
            float const qx = (m[0] * fx + m[4] * fy + m[12]) / w, qy = (m[1] * fx + m[5] * fy + m[13]) / w;
            if (!(t.p0[0] <= qx && qx <= t.p1[0] && t.p0[1] <= qy && qy <= t.p1[1])) continue;
            float const v = grunge::sampleAtlas(*list.atlas, qx, qy), a = t.color[3];
            for (float& c : p) c = (t.color[0] == 0.0f ? c * v : c + (1.0f - v)) * a + (1.0f - a) * c;
        }
        return Pixel{p[0], p[1], p[2], s.a};
    };
    for (int origin : {0, 1})
        for (float decalSize : {0.3f, 1.5f}) {
            grunge::TextureList list;
            list.atlas = handAtlas();
            list.width = float(size.width);
            list.height = float(size.height);
            list.origin = origin;
            grunge::Random random(17 + origin);
            grunge::addTextures(list, random, 14, 0, 14, Pixel{0, 0, 0, 0.8f}, decalSize);
            grunge::addTextures(list, random, 8, 14, 12, Pixel{1, 1, 1, 0.5f}, decalSize);
            grunge::TextureInfo tilted = list.records[3];  // a perspective record reaches everywhere
            tilted.matrix[3] = 1e-4f;
            list.records.push_back(tilted);
            grunge::TextureInfo straight = list.records[5];  // unturned: its edges run along the rows and columns
            std::fill(straight.matrix, straight.matrix + 16, 0.0f);
            straight.matrix[0] = straight.matrix[5] = 3.0f;
            straight.matrix[10] = straight.matrix[15] = 1.0f;
            straight.matrix[12] = straight.p0[0] - 3.0f * 100.0f;
            straight.matrix[13] = straight.p0[1] - 3.0f * 40.0f;
            list.records.push_back(straight);
            int touched = 0;
            for (Box const box : {Box(0, 0, 320, 180), Box(0, 0, 160, 90), Box(160, 90, 320, 180), Box(37, 11, 251, 172)}) {
                ImagePtr const out = test::picture(size, 1);
                grunge::stampDecals(*input, list, *out, box);
                for (int y = box.y0; y < box.y1; ++y)
                    for (int x = box.x0; x < box.x1; ++x) {
                        Pixel const want = everywhere(list, x, y), got = at(*out, x, y), source = at(*input, x, y);
                        ASSERT_EQ(std::memcmp(&want, &got, sizeof(Pixel)), 0)
                            << x << "," << y << " origin " << origin << " size " << decalSize;
                        touched += std::memcmp(&want, &source, sizeof(Pixel)) != 0;
                    }
            }
            EXPECT_GT(touched, 100);  // the decals do mark the frame
        }
}

// What cannot serve as the atlas is refused whole: no decal, never a sample past its rows.
TEST(GrungePasses, RefusedAtlases) {
    auto make = [](Size s, Image::Format f, Image::ChannelMask m) {
        ImagePtr const a(new Image(Image::Descriptor{s, f, m, Image::ALPHA_OPAQUE, Box(0, 0, s.width, s.height)}));
        std::memset(a->data, 0, std::size_t(a->rowBytes) * std::size_t(s.height));
        return a;
    };
    EXPECT_STREQ(grunge::atlasProblem(nullptr), "missing");
    EXPECT_STREQ(grunge::atlasProblem(make(Size{1020, 907}, Image::kFormat_UInt8, Image::kChannelMask_A).get()),
                 "smaller than 1020 x 908");
    EXPECT_STREQ(grunge::atlasProblem(make(Size{1019, 908}, Image::kFormat_UInt8, Image::kChannelMask_A).get()),
                 "smaller than 1020 x 908");
    EXPECT_STREQ(grunge::atlasProblem(make(grunge::kAtlasSize, Image::kFormat_Float, Image::kChannelMask_A).get()),
                 "not one 8-bit channel");
    EXPECT_STREQ(grunge::atlasProblem(make(grunge::kAtlasSize, Image::kFormat_UInt8, Image::kChannelMask_RGBA).get()),
                 "not one 8-bit channel");
    EXPECT_EQ(grunge::atlasProblem(make(grunge::kAtlasSize, Image::kFormat_UInt8, Image::kChannelMask_A).get()), nullptr);
    // A short atlas stamps nothing, whatever decals the list holds.
    grunge::TextureList list;
    list.atlas = make(Size{200, 100}, Image::kFormat_UInt8, Image::kChannelMask_A);
    list.width = 16;
    list.height = 16;
    grunge::Random random(1);
    grunge::addTextures(list, random, 26, 0, 26, Pixel{0, 0, 0, 1}, 0.02f);
    ImagePtr const input = test::picture(Size{16, 16}, 3), out = test::picture(Size{16, 16}, 1);
    grunge::stampDecals(*input, list, *out, Box(0, 0, 16, 16));
    EXPECT_EQ(test::maxDifference(*input, *out, Box(0, 0, 16, 16)), 0.0);
}

// Our atlas: one 8-bit channel of 1020 x 908, white outside the tiles, marks inside every tile.
TEST(GrungePasses, TheShippedAtlas) {
    ImagePtr const atlas =
        resources()->loadImage(resources()->buildPath(String("$(IMAGES)/Grunge/Grunge.fxi")), grunge::kAtlasSize, Image::kChannelMask_A);
    ASSERT_TRUE(atlas);
    EXPECT_EQ(grunge::atlasProblem(atlas.get()), nullptr);
    EXPECT_EQ(atlas->size, grunge::kAtlasSize);
    for (auto const& t : grunge::kTiles) {
        int darkest = 255;
        for (int y = t[1]; y < t[3]; ++y)
            for (int x = t[0]; x < t[2]; ++x) darkest = std::min<int>(darkest, *atlas->pixel(x, y));
        EXPECT_LT(darkest, 160) << t[0] << "," << t[1];
    }
    EXPECT_EQ(*atlas->pixel(700, 300), 255);  // between the tiles
}

// ---- the effect ----

// The same frame and "randomize" mark alike on every render, also beside a concurrent render;
// "randomize" + 0.5 is the next frame; other frames mark elsewhere.
TEST(Grunge, RepeatableDraws) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 7);
    auto render = [&](double time, double randomize) {
        Harness h("grunge");
        h.input("input", input).param("randomize", Value(randomize)).param("hair.amount", Value(100.0)).param("stains.amount", Value(100.0));
        return h.eval(frame(time), *cpu).image;
    };
    ImagePtr a, b;
    std::thread other([&] { b = render(3, 10); });
    a = render(3, 10);
    other.join();
    ASSERT_TRUE(a && b);
    Box const all(0, 0, kFrame.width, kFrame.height);
    EXPECT_EQ(test::maxDifference(*a, *b, all), 0.0);
    EXPECT_EQ(test::maxDifference(*render(4, 10), *render(3, 10.5), all), 0.0);
    EXPECT_GT(test::maxDifference(*render(4, 10), *a, all), 0.0);
}

// "Negative" lightens exactly where "Positive" darkens.
TEST(Grunge, NegativeLightensTheSameMarks) {
    auto const cpu = test::cpuEngine();
    ImagePtr const grey = test::picture(kFrame, 1);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) *reinterpret_cast<Pixel*>(grey->pixel(x, y)) = Pixel{0.5f, 0.5f, 0.5f, 1};
    auto render = [&](int type) {
        Harness h("grunge");
        h.input("input", grey).param("hair.amount", Value(100.0)).param("scratches.amount", Value(60.0));
        for (char const* id : {"dirt.type", "hair.type", "scratches.type", "stains.type", "splotches.type"})
            h.param(id, Value(std::int32_t(type)));
        return h.eval(frame(2), *cpu).image;
    };
    ImagePtr const positive = render(1), negative = render(0);
    int marks = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            float const p = at(*positive, x, y).r, n = at(*negative, x, y).r;
            ASSERT_LE(p, 0.5f + 1e-6f) << x << "," << y;
            ASSERT_GE(n, 0.5f - 1e-6f) << x << "," << y;
            ASSERT_EQ(p < 0.5f - 1e-4f, n > 0.5f + 1e-4f) << x << "," << y;
            marks += p < 0.5f - 1e-4f;
        }
    EXPECT_GT(marks, 20);
}

// A layer's output stops after that layer: it equals the full effect with the layers before it
// switched off.
TEST(Grunge, LayerOutputsStopWhereTheirTableSays) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 9);
    Box const all(0, 0, kFrame.width, kFrame.height);
    struct Case {
        char const* output;
        char const* opacity;
    };
    for (Case const& c : {Case{"dirt", "dirt.opacity"}, Case{"splotches", "splotches.opacity"}, Case{"scratches", "scratches.opacity"}}) {
        Harness layer("grunge"), full("grunge");
        layer.input("input", input);
        quiet(full).input("input", input).param(c.opacity, Value(60.0));
        layer.param(c.opacity, Value(60.0));
        test::Result const a = layer.eval(frame(1), *cpu, c.output), b = full.eval(frame(1), *cpu);
        ASSERT_TRUE(a.image && b.image) << c.output;
        EXPECT_EQ(test::maxDifference(*a.image, *b.image, all), 0.0) << c.output;
    }
    // The vignette output is the shape's matte, also at opacity 0; the grain output adds grain.
    Harness h("grunge");
    h.input("input", input);
    test::Result const v = h.eval(frame(1), *cpu, "vignette");
    ASSERT_TRUE(v.image);
    EXPECT_EQ(v.image->channelMask, Image::kChannelMask_A);
    test::Result const g = h.eval(frame(1), *cpu, "grain");
    ASSERT_TRUE(g.image);
    EXPECT_GT(test::maxDifference(*g.image, *input, all), 0.0);
    // "hair" and "stains" without a decal to place give the picture as it was.
    Harness none("grunge");
    none.input("input", input).param("hair.opacity", Value(0.0)).param("stains.opacity", Value(0.0));
    test::Result const hair = none.eval(frame(1), *cpu, "hair");
    ASSERT_TRUE(hair.image);
    EXPECT_EQ(test::maxDifference(*hair.image, *input, all), 0.0);
}

// Without its atlas the effect places no decal and renders the other layers as usual.
TEST(Grunge, NoAtlasNoDecals) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 3);
    Harness h("grunge");
    quiet(h).input("input", input).param("hair.opacity", Value(100.0)).param("stains.opacity", Value(100.0));
    Request without = frame(1);
    without.resources = nullptr;
    test::Result const r = h.eval(without, *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(test::maxDifference(*r.image, *input, Box(0, 0, kFrame.width, kFrame.height)), 0.0);
    test::Result const with = h.eval(frame(1), *cpu);
    EXPECT_GT(test::maxDifference(*with.image, *input, Box(0, 0, kFrame.width, kFrame.height)), 0.0);
}

// The gate weave's move: the noise's offset and, with auto scale, the zoom that hides the edges:
// (100, 100) at 1920 x 1080 gives a scale of (100.5208..., 100.9259...); rows bottom-up turn the
// vertical offset; a frame rate of 0 counts as 24.
TEST(Grunge, GateWeaveMove) {
    PerlinNoise const noise;
    float const t = 9.0f / 24.0f;  // F = 5 + 4 at speed 100 %
    struct Case {
        bool zoom;
        int origin;
        Point2D renderScale;
    };
    for (Case const& c : {Case{true, 0, {1, 1}}, Case{false, 1, {1, 1}}, Case{true, 0, {0.5f, 0.5f}}}) {
        Size const frame{int(1920 * c.renderScale.x), int(1080 * c.renderScale.y)};
        grunge::WeaveMove const m = grunge::weaveMove(Point2D{1, 1}, 1.0f, c.zoom, 9.0f, frame, c.renderScale, 1.0f, 0.0, c.origin);
        EXPECT_NEAR(m.scale.x, c.zoom ? 100.5208333 : 100, 1e-4);
        EXPECT_NEAR(m.scale.y, c.zoom ? 100.9259259 : 100, 1e-4);
        double const px = -10.0 * noise.noise(t, 0, 0) * c.renderScale.x, py = -10.0 * noise.noise(0, t, 0) * c.renderScale.y;
        EXPECT_NEAR(m.position.x * frame.width, px, 1e-4);
        EXPECT_NEAR(m.position.y * frame.height, c.origin == 1 ? -py : py, 1e-4);
    }
}

// Without weave the frame is not moved; with it (auto scale off, which "dve" takes today) it is.
TEST(Grunge, GateWeaveMovesTheFrame) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(Size{64, 36}, 2);
    Box const all(0, 0, 64, 36);
    Harness still("grunge");
    quiet(still).input("input", input);
    EXPECT_EQ(test::maxDifference(*still.eval(frame(5, Size{64, 36}), *cpu).image, *input, all), 0.0);
    Harness moved("grunge");
    quiet(moved).input("input", input).param("weave.amount", Value(Point2D{300, 300})).param("weave.auto_zoom", Value(false));
    test::Result const r = moved.eval(frame(5, Size{64, 36}), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_GT(test::maxDifference(*r.image, *input, all), 0.01);
}

int const conformance = test::addConformance(
    {"grunge",
     {{"defaults", {}},
      {"negative", {{"dirt.type", Value(std::int32_t(0))}, {"scratches.amount", Value(70.0)}, {"randomize", Value(3.0)}}},
      {"flickerVignetteGrain",
       {{"flicker.amount", Value(60.0)}, {"vignette.opacity", Value(80.0)}, {"grain.enable", Value(true)}}}},
     {{"input"}},
     5e-3,
     1e-5,
     Size{80, 56},
     true,
     true,
     true,
     resources()});

// Without decals the engines agree to float rounding.
int const exactConformance = test::addConformance(
    {"grunge",
     {{"noDecals",
       {{"hair.opacity", Value(0.0)}, {"stains.opacity", Value(0.0)}, {"flicker.amount", Value(40.0)}, {"scratches.amount", Value(50.0)}}}},
     {{"input"}},
     1e-5,
     1e-5,
     Size{80, 56},
     true,
     true,
     true,
     resources()});

}  // namespace
}  // namespace fxx::grunge_test
