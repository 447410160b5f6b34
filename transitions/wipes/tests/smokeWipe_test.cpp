// The Smoke Wipe: its sprite menu from a folder of the test's own (numbers and spaces dropped,
// "Dots" and "Speckles" left out, "Placeholder" without resources); the matte against its children
// run by hand (the smoke of the menu item's file on an empty canvas, never fog, the threshold matte
// of its luma, inverted); the composite against the lerp formula; no outgoing clip; the
// conformance table with the package's sprites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "image/ImageFile.h"
#include "ops/generator/tests/SmokeReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "transitions/wipes/smokeWipe.h"

namespace fxx::smokeWipe_test {
namespace {

using test::ImagePtr;
using test::Request;
using Settings = std::vector<std::pair<char const*, Value>>;
namespace ref = test::smoke;

Size const kFrame{64, 40};
Box const kBox(0, 0, 64, 40);

// A 32 x 32 sprite file: white where `inside` holds, clear elsewhere.
template <class Inside>
void writeSprite(std::string const& path, Inside const& inside) {
    Image::Descriptor const d{Size{32, 32}, Image::kFormat_UInt8, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, Box(0, 0, 32, 32)};
    boost::intrusive_ptr<Image> image(new Image(d));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            std::uint8_t const v = inside(x, y) ? 255 : 0;
            std::uint8_t* q = image->pixel(x, y);
            q[0] = q[1] = q[2] = q[3] = v;
        }
    ASSERT_TRUE(ImageFile::save(image, String(path.c_str()), "PNG", 100)) << path;
}

// A resource folder with sprites of these file names, each a different shape.
struct SpriteFolder {
    test::TempDir dir;
    ref::Resources resources{dir.path()};
    explicit SpriteFolder(std::vector<std::string> const& files) {
        std::string const folder = dir.path() + "/images/Sprites";
        std::filesystem::create_directories(folder);
        int n = 0;
        for (std::string const& f : files) {
            int const k = ++n;
            writeSprite(folder + "/" + f, [k](int x, int y) { return (x / 4 + y / 4 * k) % (k + 1) != 0; });
        }
    }
};

StringList menuOf(ResourceManager const* resources) {
    boost::intrusive_ptr<Operator> op(Operator::create("smokeWipe"));
    test::RecordingInitContext init;
    init.resourcesPtr = resources;
    EXPECT_TRUE(op->init(init));
    auto const* sprite = init.parameter(ID("smoke.spriteNum"));
    EXPECT_TRUE(sprite);
    return sprite ? sprite->definition.items : StringList();
}

std::vector<std::string> names(StringList const& list) {
    std::vector<std::string> out;
    for (String const& s : list) out.push_back(s.c_str());
    return out;
}

TEST(SmokeWipe, TheMenuNamesTheKeptSprites) {
    SpriteFolder const three({"1 Aa.png", "2 Dots.png", "3 Bb.png", "notes.txt"});
    EXPECT_EQ(names(menuOf(&three.resources.manager)), (std::vector<std::string>{"Aa", "Bb"}));
    SpriteFolder const odd({"Cloud.png", "12  Big Puff.png", "12.png", "4 Speckles.png"});
    // Sorted by bytes: "12  Big Puff.png", "12.png", "4 Speckles.png", "Cloud.png".
    EXPECT_EQ(names(menuOf(&odd.resources.manager)), (std::vector<std::string>{"Big Puff", "", "Cloud"}));
    SpriteFolder const dots({"2 Dots.png"});
    EXPECT_EQ(names(menuOf(&dots.resources.manager)), (std::vector<std::string>{"Placeholder"}));
    EXPECT_EQ(names(menuOf(nullptr)), (std::vector<std::string>{"Placeholder"}));
}

test::Harness wipe(double percent, ImagePtr const& fg, ImagePtr const& bg, Settings const& settings) {
    test::Harness h("smokeWipe");
    h.param("transition.mode", Value(std::int32_t(1)))
        .param("percentDone", Value(percent))
        .param("tuning.ease_in", Value(0.0f))
        .param("tuning.ease_out", Value(0.0f));
    for (auto const& [id, value] : settings) h.param(id, value);
    if (fg) h.input("foreground", fg);
    if (bg) h.input("background", bg);
    return h;
}

// The matte by hand, half way through: the smoke of the file at `position` at half its scale of
// 30 (small, sparse sprites, at full opacity) on an empty canvas of the outgoing clip's layout; the
// threshold matte T of its luma at the middle of the sweep (level 50, the "matte." softness, choke
// and blur); held back by 1 - (1 - 1/2)^3 = 0.875: 1 - 0.875 T, or with "invertWipe"
// 1 - (0.125 + 0.875 T).
ImagePtr matteByHand(int position, bool fog, bool invert, Settings const& matte, Request const& r, Engine& engine) {
    ImagePtr const canvas = test::flat(kBox, Pixel{0, 0, 0, 0});
    test::Harness smoke("smoke");
    smoke.param("scale", Value(15.0f))
        .param("speed", Value(25.0f))
        .param("brightness", Value(100.0f))
        .param("contrast", Value(22.0f))
        .param("coherence", Value(25.0f))
        .param("density", Value(8.0f))
        .param("spriteNum", Value(std::int32_t(position)))
        .param("softness", Value(0.0f))
        .param("seed", Value(std::int32_t(0)))
        .input("input", canvas);
    if (!fog) smoke.param("fogOpacity", Value(0.0f));
    ImagePtr const layer = smoke.eval(r, engine).image;
    EXPECT_TRUE(layer);
    test::Harness pickwell("pickwell");
    pickwell.param("pcMode", Value(true))
        .param("matte.channel", Value(std::int32_t(1)))
        .param("matte.type", Value(std::int32_t(1)))
        .param("matte.threshold", Value(50.0));
    for (auto const& [id, value] : matte)
        if (std::string(id).rfind("matte.", 0) == 0) pickwell.param(id, value);
    pickwell.input("background", layer);
    ImagePtr const t = pickwell.eval(r, engine, "matte").image;
    EXPECT_TRUE(t);
    if (!t) return nullptr;
    ImagePtr const m = test::flat(kBox, Pixel{0, 0, 0, 1});
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const v = test::pixelAt(*t, x, y).a;
            float const out = float(invert ? 1 - (0.125 + 0.875 * v) : 1 - 0.875 * v);
            float* q = reinterpret_cast<float*>(m->pixel(x, y));
            q[0] = q[1] = q[2] = q[3] = out;
        }
    return m;
}

// The largest difference of the first channel (the matte's) over the frame.
double matteDifference(Image const& a, Image const& b) {
    double worst = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x)
            worst = std::max(worst, std::fabs(double(test::pixelAt(a, x, y).a) - test::pixelAt(b, x, y).a));
    return worst;
}

TEST(SmokeWipe, TheMatteIsTheSmokeOfTheChosenFile) {
    auto cpu = test::cpuEngine();
    SpriteFolder const folder({"1 Aa.png", "2 Dots.png", "3 Bb.png"});
    Request r = Request::whole(kFrame);
    r.resources = &folder.resources.manager;
    ImagePtr const fg = test::picture(kFrame, 3), bg = test::picture(kFrame, 7);
    Settings const matte{{"matte.softness", Value(90.0f)}, {"matte.choke", Value(1.0f)}, {"matte.blur", Value(5.0f)},
                         {"smoke.scale", Value(30.0f)}, {"smoke.brightness", Value(100.0)}, {"smoke.density", Value(8.0f)}};
    // Half way the smoke is at half its scale either way round (the eased completion is a half to
    // float rounding, and the smoke's sprites follow its scale: 3e-3).
    for (bool invert : {false, true}) {
        ImagePtr const want = matteByHand(2, false, invert, matte, r, *cpu);  // item 1, "Bb", is the third file
        ASSERT_TRUE(want);
        Settings settings = matte;
        settings.insert(settings.end(), {{"smoke.spriteNum", Value(std::int32_t(1))},
                                         {"matte.viewMatte", Value(true)},
                                         {"invertWipe", Value(invert)}});
        test::Result const got = wipe(50, fg, bg, settings).eval(r, *cpu);
        ASSERT_TRUE(got.image) << invert;
        EXPECT_LE(matteDifference(*got.image, *want), 3e-3) << invert;
    }
    // The case tells the sprites and the fog apart.
    Settings settings = matte;
    settings.insert(settings.end(), {{"smoke.spriteNum", Value(std::int32_t(1))}, {"matte.viewMatte", Value(true)}});
    ImagePtr const got = wipe(50, fg, bg, settings).eval(r, *cpu).image;
    ASSERT_TRUE(got);
    EXPECT_GT(matteDifference(*got, *matteByHand(1, false, false, matte, r, *cpu)), 0.05);
    EXPECT_GT(matteDifference(*got, *matteByHand(2, true, false, matte, r, *cpu)), 0.05);
    // A menu number beyond the kept sprites draws the first file.
    settings = matte;
    settings.insert(settings.end(), {{"smoke.spriteNum", Value(std::int32_t(5))}, {"matte.viewMatte", Value(true)}});
    ImagePtr const beyond = wipe(50, fg, bg, settings).eval(r, *cpu).image;
    ASSERT_TRUE(beyond);
    EXPECT_LE(matteDifference(*beyond, *matteByHand(0, false, false, matte, r, *cpu)), 3e-3);
}

TEST(SmokeWipe, TheClipsMixThroughTheMatte) {
    auto cpu = test::cpuEngine();
    Request r = Request::whole(kFrame);
    r.resources = &ref::shipped().manager;
    ImagePtr const fg = test::flat(kBox, Pixel{1, 0, 0, 1}), bg = test::flat(kBox, Pixel{0, 0, 1, 1});
    for (bool invert : {false, true}) {
        Settings settings{{"invertWipe", Value(invert)}};
        test::Result const out = wipe(60, fg, bg, settings).eval(r, *cpu);
        settings.push_back({"matte.viewMatte", Value(true)});
        test::Result const matte = wipe(60, fg, bg, settings).eval(r, *cpu);
        ASSERT_TRUE(out.image && matte.image);
        Pixel const one = invert ? Pixel{0, 0, 1, 1} : Pixel{1, 0, 0, 1}, zero = invert ? Pixel{1, 0, 0, 1} : Pixel{0, 0, 1, 1};
        double worst = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                float const m = test::pixelAt(*matte.image, x, y).r;
                Pixel const o = test::pixelAt(*out.image, x, y);
                worst = std::max({worst, std::fabs(double(o.r) - (m * one.r + (1 - m) * zero.r)),
                                  std::fabs(double(o.b) - (m * one.b + (1 - m) * zero.b))});
            }
        EXPECT_LE(worst, 1e-5) << invert;
    }
}

TEST(SmokeWipe, NoOutgoingClipGivesNoOutput) {
    auto cpu = test::cpuEngine();
    Request r = Request::whole(kFrame);
    r.resources = &ref::shipped().manager;
    for (bool invert : {false, true}) {
        test::Result const got = wipe(40, nullptr, test::picture(kFrame, 2), {{"invertWipe", Value(invert)}}).eval(r, *cpu);
        EXPECT_FALSE(got.image && !got.image->dod.isEmpty()) << invert;
    }
}

bool sameBits(Pixel const& a, Pixel const& b) { return std::memcmp(&a, &b, sizeof(Pixel)) == 0; }

// On the CPU the smoke is drawn alone and screened over nothing in one pass, and without a choke
// or a blur its matte made from it in that pass: the bits of the smoke child screening it over a
// cleared canvas and of the pickwell child's matte of that, whole and in tiles, at several
// completions (one unfaded), faint smoke, inverted, with its matte shown, over premultiplied, straight,
// opaque-marked and 8-bit clips, and without a sprite (no resources).
TEST(SmokeWipe, TheSmokeScreenedOverNothingGivesTheChildsBits) {
    auto cpu = test::cpuEngine();
    auto clip = [](std::uint32_t seed, Image::AlphaType alpha) {
        ImagePtr const p = test::picture(kFrame, seed);
        p->alphaType = alpha;
        return p;
    };
    ImagePtr const eight = cpu->convert(test::picture(kFrame, 13), Image::kFormat_UInt8, Image::kChannelMask_RGBA);
    std::pair<ImagePtr, ImagePtr> const clips[] = {{clip(3, Image::ALPHA_PREMULT), clip(7, Image::ALPHA_PREMULT)},
                                                   {clip(4, Image::ALPHA_STRAIGHT), clip(8, Image::ALPHA_OPAQUE)},
                                                   {clip(5, Image::ALPHA_OPAQUE), clip(9, Image::ALPHA_STRAIGHT)},
                                                   {eight, clip(10, Image::ALPHA_PREMULT)}};
    struct Look {
        double percent;
        Settings settings;
        bool resources;
    };
    Look const looks[] = {{50, {{"matte.choke", Value(2.0)}, {"matte.blur", Value(8.0)}}, true},
                          {23, {{"invertWipe", Value(true)}, {"matte.softness", Value(40.0)}}, true},
                          {71, {{"matte.viewMatte", Value(true)}, {"smoke.contrast", Value(80.0)}}, true},
                          {88, {{"smoke.seed", Value(std::int32_t(4))}, {"smoke.brightness", Value(30.0)}}, true},
                          {40, {}, false},
                          {100, {{"matte.softness", Value(0.0)}}, true},
                          {60, {{"smoke.brightness", Value(4.0)}, {"smoke.contrast", Value(-60.0)}}, true}};
    Box const tiles[] = {kBox, Box(0, 0, 30, 17), Box(21, 12, 64, 40)};
    for (auto const& [fg, bg] : clips)
        for (Look const& l : looks)
            for (Box const& tile : tiles) {
                Request r = Request::tile(kFrame, tile);
                if (l.resources) r.resources = &ref::shipped().manager;
                test::Harness h = wipe(l.percent, fg, bg, l.settings);
                smokeWipe::setSmokeRows(false);
                test::Result const want = h.eval(r, *cpu);
                smokeWipe::setSmokeRows(true);
                test::Result const got = h.eval(r, *cpu);
                ASSERT_TRUE(want.image && got.image);
                std::ostringstream where;
                where << "clips " << (&fg - &clips[0].first) / 2 << " at " << l.percent << " tile " << tile.x0 << ","
                      << tile.y0;
                EXPECT_EQ(got.image->dod, want.image->dod) << where.str();
                int wrong = 0;
                for (int y = tile.y0; y < tile.y1; ++y)
                    for (int x = tile.x0; x < tile.x1; ++x)
                        if (!sameBits(test::pixelAt(*got.image, x, y), test::pixelAt(*want.image, x, y))) ++wrong;
                EXPECT_EQ(wrong, 0) << where.str();
            }
    smokeWipe::setSmokeRows(true);
}

// The smoke's engines sample the sprite by different rules (its layers differ by about 0.01); the
// matte's default softness passes that on about unchanged.
int const conformance = [] {
    test::Conformance c{"smokeWipe",
                        {{"start", {}},
                         {"middle", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(50.0)},
                                     {"matte.choke", Value(2.0)}, {"matte.blur", Value(8.0)}}},
                         {"inverted", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(30.0)},
                                       {"invertWipe", Value(true)}, {"matte.softness", Value(40.0)}, {"smoke.seed", Value(std::int32_t(4))}}},
                         {"view", {{"transition.mode", Value(std::int32_t(1))}, {"percentDone", Value(70.0)},
                                   {"matte.viewMatte", Value(true)}, {"matte.blur", Value(20.0)}}}},
                        {{"foreground"}, {"background"}}};
    c.resources = &ref::shipped().manager;
    c.tolerance = 0.05;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::smokeWipe_test
