// "texture" (the Textures effect): the overlay blend against its formula evaluated in double
// precision over the placed texture the effect itself reports (straightened, premultiplied and
// out-of-range inputs), the input handed on at amount 0, missing and path-like names, the seed's
// truncation, one cached texture shared by instances and kept across placement changes, the shipped
// library, the declarations; the conformance table on the shipped default texture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/ResourceProvider.h"
#include "effects/diffusion_lens/texture/TextureSynthesizer.h"
#include "image/ResourceManager.h"
#include "ops/geometry/tests/Reference.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/TempDir.h"

namespace fxx::textures_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

// The package's resources, as the service finds them.
struct Shipped {
    FileResourceProvider provider;
    ResourceManager manager{provider, String((test::sourceRoot() + "/resources").c_str())};
};

Shipped& shipped() {
    static Shipped s;
    return s;
}

Request whole(Size frame, ResourceManager const* resources = &shipped().manager) {
    Request r = Request::whole(frame);
    r.resources = resources;
    return r;
}

// The overlay of t on v at weight a, as the effect documents it.
double overlay(double v, double t, double a) {
    double ov;
    if (v < 0.5) {
        ov = 2 * t * v;
    } else {
        double const m = std::max({t, v, 1.0});
        ov = m - 2 * (m - t) * (m - v);
    }
    return ov * a + (1 - a) * v;
}

Harness textures(ImagePtr const& input, double amount, char const* name = "Texture 15") {
    Harness h("texture");
    h.param("texture", Value(String(name))).param("amount", Value(amount));
    if (input) h.input("input", input);
    return h;
}

// A flat picture of one colour, alpha 1, straight.
ImagePtr flat(Size frame, float r, float g, float b) {
    return test::geo::make(frame, Box(0, 0, frame.width, frame.height), Image::kChannelMask_RGBA,
                           [=](int, int, int c) { return c == 0 ? r : c == 1 ? g : c == 2 ? b : 1.0f; }, Image::ALPHA_STRAIGHT);
}

// Each output pixel is the overlay of the placed texture (the "texture" output) on the straightened
// input, alpha kept: a premultiplied picture, colours above 1 and a moved, rotated texture.
TEST(Textures, BlendsThePlacedTextureByTheOverlay) {
    auto cpu = test::cpuEngine();
    Size const frame{160, 90};
    ImagePtr const premultiplied = test::picture(frame, 11);
    ImagePtr const bright = test::geo::make(frame, Box(0, 0, 160, 90), Image::kChannelMask_RGBA,
                                            [](int x, int y, int c) { return c == 3 ? 1.0f : 0.01f * float(x + y) + 0.2f * float(c); },
                                            Image::ALPHA_STRAIGHT);
    struct Case {
        ImagePtr input;
        double amount;
        Point2D position, scale;
        double rotate;
    };
    for (Case const& c : {Case{premultiplied, 40, {0, 0}, {100, 100}, 0}, Case{bright, 100, {0.1f, -0.2f}, {70, 130}, 25},
                          Case{premultiplied, 75, {0, 0}, {100, 100}, 0}}) {
        Harness h = textures(c.input, c.amount);
        h.param("complexity", Value(30.0)).param("randomize", Value(12.0));
        h.param("dve.position", Value(c.position)).param("dve.scale", Value(c.scale)).param("dve.rotate", Value(c.rotate));
        test::Result const placed = h.eval(whole(frame), *cpu, "texture");
        test::Result const out = h.eval(whole(frame), *cpu);
        ASSERT_TRUE(placed.ok && placed.image && out.ok && out.image);
        EXPECT_EQ(placed.image->channelMask, Image::kChannelMask_A);
        EXPECT_EQ(out.image->alphaType, Image::ALPHA_STRAIGHT);
        double worst = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                double const t = test::geo::at(*placed.image, x, y, 0);
                double const a = test::geo::at(*c.input, x, y, 3);
                double const k = c.input == premultiplied ? a : 1.0;
                for (int ch = 0; ch < 3; ++ch) {
                    double const v = test::geo::at(*c.input, x, y, ch) / k;
                    worst = std::max(worst, std::abs(test::geo::at(*out.image, x, y, ch) - overlay(v, t, c.amount / 100)));
                }
                worst = std::max(worst, std::abs(test::geo::at(*out.image, x, y, 3) - a));
            }
        EXPECT_LT(worst, 2e-6) << c.amount;
    }
    // The documented values: 0.2 under 1 and 0.8 under 0 at 100 and 40; above 1 under 0.5 unchanged.
    EXPECT_NEAR(overlay(0.2, 1, 1), 0.4, 1e-12);
    EXPECT_NEAR(overlay(0.8, 0, 1), 0.6, 1e-12);
    EXPECT_NEAR(overlay(0.2, 1, 0.4), 0.28, 1e-12);
    EXPECT_NEAR(overlay(0.8, 0, 0.4), 0.72, 1e-12);
    EXPECT_NEAR(overlay(1.7, 0.5, 1), 1.7, 1e-12);
}

// Amount 0 hands the input on as the same picture; "texture" is still synthesised and placed.
TEST(Textures, AmountZeroHandsTheInputOn) {
    auto cpu = test::cpuEngine();
    Size const frame{64, 36};
    ImagePtr const input = flat(frame, 0.3f, 0.6f, 0.9f);
    Harness const h = textures(input, 0);
    test::Result const out = h.eval(whole(frame), *cpu);
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.image.get(), input.get());
    test::Result const placed = h.eval(whole(frame), *cpu, "texture");
    ASSERT_TRUE(placed.ok && placed.image);
    EXPECT_EQ(placed.image->channelMask, Image::kChannelMask_A);
}

// A minimal sample-method model archive (a 4 x 4 sample) written where the library is looked for.
void writeModel(std::string const& path) {
    std::vector<std::uint8_t> model, sample;
    auto put = [](std::vector<std::uint8_t>& b, std::int32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(std::uint32_t(v) >> (8 * i)));
    };
    put(model, 1), put(model, 1), put(model, 64), put(model, 64);
    put(sample, 4), put(sample, 4), put(sample, 0), put(sample, 4);
    for (int i = 0; i < 16; ++i) sample.push_back(std::uint8_t(40 + 10 * i));
    ZipFile zip(path.c_str(), ZipFile::kMode_Create);
    ASSERT_EQ(zip.write("model.dat", StringBuffer(model.data(), model.size())), 0);
    ASSERT_EQ(zip.write("texture1", StringBuffer()), 0);
    ASSERT_EQ(zip.write("texture2", StringBuffer(sample.data(), sample.size())), 0);
}

// A name without a usable archive (none, a damaged one, one outside the library reached through a
// path) gives no texture: "output" is the input unchanged, "texture" has no picture, and nothing
// is cached. The archive written beside the library is found under its own name.
TEST(Textures, NamesWithoutAUsableModelGiveNoTexture) {
    test::TempDir root;
    std::string const images = root.path() + "/images", library = images + "/Textures";
    std::filesystem::create_directories(library);
    writeModel(library + "/Plain.tex");
    writeModel(images + "/Outside.tex");
    std::ofstream(library + "/Damaged.tex") << "not an archive";
    FileResourceProvider provider;
    ResourceManager manager(provider, String(root.path().c_str()));
    auto cpu = test::cpuEngine();
    Size const frame{48, 32};
    ImagePtr const input = flat(frame, 0.25f, 0.5f, 0.75f);
    for (char const* name : {"Missing", "Damaged", "../Outside", "Textures/../Plain", "/etc/passwd", ""}) {
        Harness const h = textures(input, 100, name);
        test::Result const out = h.eval(whole(frame, &manager), *cpu);
        ASSERT_TRUE(out.ok && out.image) << name;
        EXPECT_EQ(test::maxDifference(*out.image, *input, Box(0, 0, 48, 32)), 0.0) << name;
        test::Result const placed = h.eval(whole(frame, &manager), *cpu, "texture");
        EXPECT_TRUE(placed.ok) << name;
        EXPECT_FALSE(placed.image) << name;
    }
    EXPECT_EQ(manager.textureCache().inUseSize(), 0u);
    test::Result const found = textures(input, 100, "Plain").eval(whole(frame, &manager), *cpu, "texture");
    ASSERT_TRUE(found.ok && found.image);
    EXPECT_GT(manager.textureCache().inUseSize(), 0u);
}

// One texture per key: instances with the same name, complexity and seed share the cached picture,
// and neither the amount nor the placement makes a new one; "randomize" is truncated to its seed
// (50 and 50.001 both give 16383), while another seed or complexity makes another texture.
TEST(Textures, TexturesAreCachedByWhatShapesThem) {
    FileResourceProvider provider;
    ResourceManager manager(provider, String((test::sourceRoot() + "/resources").c_str()));
    auto cpu = test::cpuEngine();
    Size const frame{96, 54};
    ImagePtr const input = flat(frame, 0.5f, 0.5f, 0.5f);
    auto render = [&](double randomize, double complexity, double amount, Point2D position) {
        Harness h = textures(input, amount);
        h.param("randomize", Value(randomize)).param("complexity", Value(complexity)).param("dve.position", Value(position));
        test::Result const r = h.eval(whole(frame, &manager), *cpu, "texture");
        EXPECT_TRUE(r.ok && r.image);
        return r.image;
    };
    ImagePtr const first = render(50, 10, 40, {0, 0});
    std::uint64_t const one = manager.textureCache().inUseSize();
    ASSERT_GT(one, 0u);
    ImagePtr const same = render(50.001, 10, 100, {0, 0});
    EXPECT_EQ(manager.textureCache().inUseSize(), one);
    EXPECT_EQ(test::maxDifference(*first, *same, Box(0, 0, 96, 54)), 0.0);
    render(50, 10, 60, {0.2f, 0.1f});
    EXPECT_EQ(manager.textureCache().inUseSize(), one);
    ImagePtr const other = render(50.01, 10, 40, {0, 0});  // seed 16386
    EXPECT_EQ(manager.textureCache().inUseSize(), 2 * one);
    EXPECT_GT(test::maxDifference(*first, *other, Box(0, 0, 96, 54)), 0.0);
    render(50, 20, 40, {0, 0});
    EXPECT_GT(manager.textureCache().inUseSize(), 2 * one);
}

// The library ships the default and a sample-method texture, both usable models.
TEST(Textures, TheLibraryShipsUsableModels) {
    for (char const* name : {"Texture 15", "Texture 1"}) {
        std::string const path = test::sourceRoot() + "/resources/images/Textures/" + name;
        ZipResourceProvider const archive((path + ".tex").c_str(), nullptr);
        std::optional<texture::Model> const model = texture::loadModel(archive);
        ASSERT_TRUE(model) << name;
        texture::Synthesis const s = texture::synthesize(*model, 1920, 1080, 0, 0.0f);
        ASSERT_TRUE(s.texture) << name;
        EXPECT_GT(s.texture->width, 0) << name;
        EXPECT_TRUE(std::ifstream(path + ".png").good()) << name;
    }
}

// The effect's own rows, then the transform child's under "dve." with its fit shown as "Stretch".
TEST(Textures, Declarations) {
    test::RecordingInitContext ctx;
    Harness const h("texture");
    ASSERT_TRUE(h.op().init(ctx));
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.str());
    ASSERT_GE(ids.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 4),
              (std::vector<std::string>{"texture", "amount", "complexity", "randomize"}));
    EXPECT_EQ(ctx.parameters[0].definition.defaultValue.toString().str(), "Texture 15");
    bool fit = false;
    for (auto const& p : ctx.parameters)
        if (p.id.str() == "dve.fit") {
            fit = true;
            EXPECT_EQ(p.definition.defaultValue.toInt(), 1);
        }
    EXPECT_TRUE(fit);
}

int const conformance = [] {
    test::Conformance c{"texture",
                        {{"default", {}},
                         {"full", {{"amount", Value(100.0)}, {"complexity", Value(40.0)}, {"randomize", Value(64.0)}}},
                         {"placed",
                          {{"amount", Value(80.0)}, {"dve.scale", Value(Point2D{60, 140})}, {"dve.rotate", Value(30.0)},
                           {"dve.position", Value(Point2D{0.1f, 0.05f})}}}},
                        {{"input"}},
                        1e-4};  // the transform's own engine tolerance
    c.resources = &shipped().manager;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::textures_test
