// ST Map with external map files on the CPU: EXR and TIFF maps remap as the map layer does; the
// watch folder finds a file that moved; each failure draws its message (in the error style, the
// text operator's own rendering of the message's words) and writes its log line; hostile files
// give message 6; bit depths by how the file stores its channels; the information block over the
// picture; a map conformed to the render scale and a small one centred; the post transform; the
// UI rules; a filter off its menu; the CPU never makes the texture cache manager, which empties
// the cache after ten idle minutes on a test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "effects/warp/StMapCache.h"
#include "effects/warp/StMapFile.h"
#include "effects/warp/stMap.h"
#include "effects/warp/tests/StMapCases.h"
#include "effects/warp/tests/StMapFiles.h"
#include "image/CpuEngine.h"
#include "image/TextureCache.h"
#include "tests/support/OutOfStepExr.h"
#include "tests/support/RecordingUiContext.h"
#include "tests/support/TypedValues.h"
#include "ui/TextErrorMessage.h"

namespace fxx::stMapFiles_test {
namespace {

using sttest::kFrame;
using sttest::kWhole;

test::Request request(Box const& roi = kWhole, Point2D scale = {1, 1}, Size frame = kFrame) {
    test::Request r = test::Request::tile(frame, roi);
    r.renderScale = scale;
    r.resources = &stfiles::shipped().manager;
    return r;
}

// The effect with an external map over a layer of the frame's size, the Target Layer given.
test::Harness external(std::string const& path, std::string const& folder = "") {
    test::Harness h("stMap");
    h.param("imagePath", Value(String(path.c_str()))).param("watchFolder", Value(String(folder.c_str())));
    h.input("input", test::picture(kFrame, 5)).input("source", test::picture(kFrame, 31));
    return h;
}

// A text drawn the way every message is: the text operator in the error style over the frame.
test::ImagePtr errorStyle(char const* text, Box const& roi) {
    OpAdapter adapter;
    EXPECT_TRUE(adapter.init(ID("textOp"), static_cast<Host const*>(nullptr)));
    auto cpu = test::cpuEngine();
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(request(roi), cpu.get());
    test::ImagePtr const canvas(new Image(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, kWhole}));
    cpu->clear(*canvas);
    ErrorMessageAdapter message(adapter);
    setMessageText(message.setDefaultParams(ctx), String(text)).setInput(ID("input"), canvas);
    message.evalOp(ID("output"), ctx);
    return ctx.image;
}

struct MessageCase {
    char const* name;
    int code;
    char const* text;
    // Sets the files up in the folder; returns the parameters and the expected log line.
    std::function<std::pair<std::vector<std::pair<char const*, Value>>, std::string>(test::TempDir const&)> setUp;
};

Value text(std::string const& s) { return Value(String(s.c_str())); }

std::vector<MessageCase> messageCases() {
    std::string const junk = "not an image at all, only some bytes that no decoder takes";
    return {
        {"noTargetLayer", 1, "Selected Workflow:\nApply directly to ST Map layer.\nThen select the Target Layer for remapping.",
         [](test::TempDir const&) { return std::pair{std::vector<std::pair<char const*, Value>>{{"useExternalMap", Value(false)}}, std::string()}; }},
        {"noPath", 2,
         "Selected Workflow:\nApply to solid/filler the size of the external ST Map\nand select the external EXR or TIF/TIFF image.\n"
         "Then select the Target Layer for remapping.",
         [](test::TempDir const&) { return std::pair{std::vector<std::pair<char const*, Value>>{}, std::string()}; }},
        {"missingNoFolder", 3, "External file not found at the previous location:\n<ls=1.0><i>%P</i></ls>\nPlease reselect the external file.",
         [](test::TempDir const& t) {
             return std::pair{std::vector<std::pair<char const*, Value>>{{"imagePath", text(t.file("gone.exr"))}},
                              "ERROR: SLX+ ST Map external file - file doesn't exist or otherwise can't load file at path: " + t.file("gone.exr") + "\n"};
         }},
        {"missingInFolder", 4,
         "External file not found at the previous location:\n<ls=1.0><i>%P</i></ls>\nExternal file not found in the watch folder:\n"
         "<ls=1.0><i>%F</i></ls>\nPlease reselect the external file or set the Watch Folder to an alternate search path.",
         [](test::TempDir const& t) {
             std::filesystem::create_directories(t.file("watch/deeper"));
             return std::pair{std::vector<std::pair<char const*, Value>>{{"imagePath", text("/moved/away/map.tif")}, {"watchFolder", text(t.file("watch"))}},
                              "ERROR: SLX+ ST Map file - file doesn't exist or otherwise can't load file at watch folder: " + t.file("watch/map.tif") + "\n"};
         }},
        {"notAnImage", 6, "Unsupported File Type - please select an ST/UV Map image in TIFF or EXR format.",
         [junk](test::TempDir const& t) {
             stfiles::writeBytes(t.file("junk.exr"), junk);
             std::filesystem::create_directories(t.file("watch"));
             stfiles::writeBytes(t.file("watch/junk.exr"), "");  // not consulted: the path holds a file
             return std::pair{std::vector<std::pair<char const*, Value>>{{"imagePath", text(t.file("junk.exr"))}, {"watchFolder", text(t.file("watch"))}},
                              "ERROR: SLX+ ST Map file - file exists but does not load: " + t.file("junk.exr") + "\n"};
         }},
        {"notAnImageInFolder", 6, "Unsupported File Type - please select an ST/UV Map image in TIFF or EXR format.",
         [junk](test::TempDir const& t) {
             std::filesystem::create_directories(t.file("watch"));
             stfiles::writeBytes(t.file("watch/junk.tif"), junk);
             return std::pair{std::vector<std::pair<char const*, Value>>{{"imagePath", text("/moved/junk.tif")}, {"watchFolder", text(t.file("watch"))}},
                              "ERROR: SLX+ ST Map file - file exists but does not load: " + t.file("watch/junk.tif") + "\n"};
         }},
    };
}

std::string replaced(std::string s, char const* what, std::string const& with) {
    for (std::size_t at; (at = s.find(what)) != std::string::npos;) s.replace(at, 2, with);
    return s;
}

// Each failure replaces the picture with its message, whole and in tiles, and logs its lines.
TEST(STMapFiles, FailuresDrawTheirMessagesAndLogTheirLines) {
    auto cpu = test::cpuEngine();
    for (MessageCase const& c : messageCases()) {
        test::TempDir const t;
        auto const [params, line] = c.setUp(t);
        test::Harness h("stMap");
        h.input("input", test::picture(kFrame, 5));
        if (c.code != 1) h.input("source", test::picture(kFrame, 31));
        std::string path, folder;
        for (auto const& [id, v] : params) {
            h.param(id, v);
            if (std::string(id) == "imagePath") path = v.toString().str();
            if (std::string(id) == "watchFolder") folder = v.toString().str();
        }
        std::string const words = replaced(replaced(c.text, "%P", path), "%F", folder);
        EXPECT_EQ(stmap::messageText(stmap::Message(c.code), String(path.c_str()), String(folder.c_str())).str(), words) << c.name;
        for (Box const roi : {kWhole, Box(10, 20, 70, 41)}) {
            stfiles::LogLines log;
            test::Result const out = h.eval(request(roi), *cpu);
            ASSERT_TRUE(out.ok && out.image) << c.name;
            // A file's message also says, for a host without a viewer, that the map's file is wanted.
            std::string const wanted = c.code == 1   ? ""
                                       : c.code == 2 ? "WARNING: no file for imagePath: no map file is set\n"
                                                     : "WARNING: no file for imagePath: the map file is not there or cannot be read\n";
            EXPECT_EQ(log.text(), line + wanted) << c.name;
            test::ImagePtr const want = errorStyle(words.c_str(), roi);
            EXPECT_LT(test::maxDifference(*out.image, *want, roi), 1e-6) << c.name;
            float const* corner = reinterpret_cast<float const*>(out.image->pixel(roi.x0, roi.y0));
            EXPECT_EQ(corner[3], 1.0f) << c.name;  // opaque black where no letter is
        }
    }
}

// Identity maps read from each kind of file give the Target Layer back (up to the file's
// precision), as the map layer does.
TEST(STMapFiles, ExternalMapsRemapAsTheLayerDoes) {
    auto cpu = test::cpuEngine();
    test::TempDir const t;
    test::ImagePtr const map = stfiles::identityMap(kFrame);
    struct Kind {
        char const* file;
        std::function<void(std::string const&)> write;
        double tolerance;  // the layer's step over the positions' rounding
    };
    std::vector<Kind> const kinds{{"float.exr", [&](std::string const& p) { stfiles::writeExr(p, *map, false); }, 1e-5},
                                  {"half.exr", [&](std::string const& p) { stfiles::writeExr(p, *map, true); }, 2e-2},
                                  {"float.tif", [&](std::string const& p) { stfiles::writeTiff(p, *map, 32); }, 1e-5},
                                  {"sixteen.tif", [&](std::string const& p) { stfiles::writeTiff(p, *map, 16); }, 2e-3}};
    test::ImagePtr const layer = test::picture(kFrame, 31);
    for (Kind const& k : kinds) {
        k.write(t.file(k.file));
        test::Harness const h = external(t.file(k.file));
        for (Box const roi : {kWhole, Box(30, 20, 61, 47)}) {
            test::Result const out = h.eval(request(roi), *cpu);
            ASSERT_TRUE(out.ok && out.image) << k.file;
            EXPECT_LT(test::maxDifference(*out.image, *layer, roi), k.tolerance) << k.file;
        }
    }
}

// A file that moved is found in the watch folder, at its top or (FilePath::search, depth 4)
// further down; message 4 names the candidate at the top when neither holds it.
TEST(STMapFiles, TheWatchFolderFindsAMovedFile) {
    auto cpu = test::cpuEngine();
    test::ImagePtr const layer = test::picture(kFrame, 31);
    for (char const* where : {"watch", "watch/a/b/c"}) {
        test::TempDir const t;
        std::filesystem::create_directories(t.file(where));
        stfiles::writeExr(t.file(std::string(where) + "/moved.exr"), *stfiles::identityMap(kFrame), false);
        stfiles::LogLines log;
        test::Result const out = external("/where/it/was/moved.exr", t.file("watch")).eval(request(), *cpu);
        ASSERT_TRUE(out.ok && out.image) << where;
        EXPECT_LT(test::maxDifference(*out.image, *layer, kWhole), 1e-5) << where;
        EXPECT_EQ(log.text(), "") << where;
    }
}

// Damaged and hostile files give message 6, never a crash or a large allocation.
TEST(STMapFiles, HostileFilesGiveMessageSix) {
    auto cpu = test::cpuEngine();
    test::TempDir const t;
    test::ImagePtr const map = stfiles::identityMap(kFrame);
    stfiles::writeExr(t.file("good.exr"), *map, true);
    stfiles::writeTiff(t.file("good.tif"), *map, 16);
    std::string const exr = stfiles::readBytes(t.file("good.exr")), tif = stfiles::readBytes(t.file("good.tif"));
    std::vector<std::pair<std::string, std::string>> files{
        {"cut.exr", exr.substr(0, exr.size() / 2)},
        {"header.exr", exr.substr(0, 40)},
        {"cut.tif", tif.substr(0, tif.size() / 3)},
        {"empty.tif", ""},
    };
    // A TIFF that claims 60000 x 60000 pixels and holds none.
    {
        TIFF* big = TIFFOpen(t.file("huge.tif").c_str(), "w");
        ASSERT_NE(big, nullptr);
        TIFFSetField(big, TIFFTAG_IMAGEWIDTH, 60000u);
        TIFFSetField(big, TIFFTAG_IMAGELENGTH, 60000u);
        TIFFSetField(big, TIFFTAG_SAMPLESPERPIXEL, 4);
        TIFFSetField(big, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(big, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(big, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        std::vector<std::uint8_t> row(60000 * 4, 0);
        TIFFWriteScanline(big, row.data(), 0, 0);
        TIFFClose(big);
    }
    files.push_back({"huge.tif", stfiles::readBytes(t.file("huge.tif"))});
    for (test::OutOfStepExr const& f : test::outOfStepExrFiles()) files.push_back({f.name + ".exr", f.bytes});
    for (auto const& [name, bytes] : files) {
        stfiles::writeBytes(t.file(name), bytes);
        stfiles::LogLines log;
        stmap::MapFile const f = stmap::loadMapFile(stfiles::shipped().manager, String(t.file(name).c_str()), String());
        EXPECT_EQ(f.code, stmap::Message::Unsupported) << name;
        EXPECT_FALSE(f.image) << name;
        test::Result const out = external(t.file(name)).eval(request(), *cpu);
        ASSERT_TRUE(out.ok && out.image) << name;
        EXPECT_LT(test::maxDifference(*out.image, *errorStyle(stmap::messageText(stmap::Message::Unsupported, String(), String()).c_str(), kWhole), kWhole),
                  1e-6)
            << name;
    }
}

// Bits per channel by how the file stores them, times four channels; the size as stored.
TEST(STMapFiles, BitDepthFollowsTheStoredChannels) {
    test::TempDir const t;
    test::ImagePtr const film = stfiles::identityMap(Size{2048, 1556});
    stfiles::writeExr(t.file("half.exr"), *film, true);
    stfiles::writeExr(t.file("float.exr"), *stfiles::identityMap(kFrame), false);
    stfiles::writeTiff(t.file("sixteen.tif"), *stfiles::identityMap(kFrame), 16);
    stfiles::writeTiff(t.file("float.tif"), *stfiles::identityMap(kFrame), 32);
    struct Case {
        char const* file;
        int depth;
        Size size;
    };
    for (Case const& c : {Case{"half.exr", 64, {2048, 1556}}, Case{"float.exr", 128, kFrame}, Case{"sixteen.tif", 64, kFrame},
                          Case{"float.tif", 128, kFrame}}) {
        stmap::MapFile const f = stmap::loadMapFile(stfiles::shipped().manager, String(t.file(c.file).c_str()), String());
        ASSERT_EQ(f.code, stmap::Message::None) << c.file;
        EXPECT_EQ(f.bitDepth, c.depth) << c.file;
        EXPECT_EQ(f.size.width, c.size.width) << c.file;
        EXPECT_EQ(f.size.height, c.size.height) << c.file;
    }
    EXPECT_EQ(stmap::infoText(String("/maps/film.exr"), String("/maps"), Size{2048, 1556}, 64).str(),
              "External file:\n<ls=1.0><i>/maps/film.exr</i></ls>\nWatch folder:\n<ls=1.0><i>/maps</i></ls>\n"
              "Map details:\nWidth: 2048, Height: 1556, Bit Depth: 64");
}

// "Display Map info" draws its block over the picture: away from the letters the picture shows
// under black at 0.8 alpha. With the map layer nothing is drawn.
TEST(STMapFiles, TheInformationBlockKeepsThePictureUnderIt) {
    auto cpu = test::cpuEngine();
    test::TempDir const t;
    stfiles::writeExr(t.file("map.exr"), *stfiles::identityMap(kFrame), false);
    test::Harness h = external(t.file("map.exr"));
    test::Result const plain = h.eval(request(), *cpu);
    h.param("displayMapInfo", Value(true));
    test::Result const shown = h.eval(request(), *cpu);
    test::Result const tile = h.eval(request(Box(0, 0, 40, 30)), *cpu);
    ASSERT_TRUE(plain.ok && plain.image && shown.ok && shown.image && tile.ok && tile.image);
    EXPECT_GT(test::maxDifference(*plain.image, *shown.image, kWhole), 0.1);
    EXPECT_LT(test::maxDifference(*tile.image, *shown.image, Box(0, 0, 40, 30)), 1e-6);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{95, 63}, std::pair{2, 60}}) {
        float const* p = reinterpret_cast<float const*>(plain.image->pixel(x, y));
        float const* s = reinterpret_cast<float const*>(shown.image->pixel(x, y));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(s[k], 0.2f * p[k], 1e-5) << x << " " << y;
        EXPECT_NEAR(s[3], 0.8f + 0.2f * p[3], 1e-5) << x << " " << y;
    }
    test::Harness layer("stMap");
    layer.param("useExternalMap", Value(false)).param("displayMapInfo", Value(true));
    layer.input("input", stfiles::identityMap(kFrame)).input("source", test::picture(kFrame, 31));
    test::Result const internal = layer.eval(request(), *cpu);
    ASSERT_TRUE(internal.ok && internal.image);
    EXPECT_LT(test::maxDifference(*internal.image, *test::picture(kFrame, 31), kWhole), 1e-5);
}

// At render scale 0.5 a 1920 x 1080 map becomes 960 x 540; at full scale it is used as it is.
TEST(STMapFiles, TheMapFollowsTheRenderScale) {
    auto cpu = test::cpuEngine();
    test::TempDir const t;
    Size const full{1920, 1080};
    stfiles::writeExr(t.file("map.exr"), *stfiles::identityMap(full), true);
    for (float scale : {1.0f, 0.5f}) {
        Size const frame{int(1920 * scale), int(1080 * scale)};
        test::Harness h("stMap");
        h.param("imagePath", text(t.file("map.exr"))).input("input", test::picture(frame, 3)).input("source", test::picture(frame, 4));
        test::Result const map = h.eval(request(Box(0, 0, frame.width, frame.height), {scale, scale}, frame), *cpu, "map");
        ASSERT_TRUE(map.ok && map.image) << scale;
        EXPECT_EQ(map.image->dodWidth(), frame.width) << scale;
        EXPECT_EQ(map.image->dodHeight(), frame.height) << scale;
    }
}

// A map two or more pixels smaller than the layer on an axis stands in its middle (half the
// difference, rounded down; transparent around it); one pixel smaller stays where it is.
TEST(STMapFiles, SmallMapsAreCentredOnTheLayer) {
    auto cpu = test::cpuEngine();
    test::TempDir const t;
    struct Case {
        Size map;
        int shiftX, shiftY;
    };
    for (Case const& c : {Case{{90, 59}, 3, 2}, Case{{95, 63}, 0, 0}, Case{{96, 60}, 0, 2}}) {
        test::ImagePtr const file = stfiles::identityMap(c.map, 0.5f);
        // A file of its own each: the resource manager keeps what it decoded under the path.
        std::string const name = t.file("small" + std::to_string(c.map.width) + "x" + std::to_string(c.map.height) + ".exr");
        stfiles::writeExr(name, *file, false);
        test::Harness const h = external(name);
        test::Result const map = h.eval(request(), *cpu, "map");
        test::Result const out = h.eval(request(), *cpu);
        ASSERT_TRUE(map.ok && map.image && out.ok && out.image);
        EXPECT_EQ(map.image->dod, Box(c.shiftX, c.shiftY, c.shiftX + c.map.width, c.shiftY + c.map.height).intersect(kWhole));
        test::ImagePtr const layer = test::picture(kFrame, 31);
        double worst = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                float const* o = reinterpret_cast<float const*>(out.image->pixel(x, y));
                int const mx = x - c.shiftX, my = y - c.shiftY;
                if (mx < 0 || my < 0 || mx >= c.map.width || my >= c.map.height) {
                    worst = std::max(worst, double(std::fabs(o[3])));  // transparent around the map
                    continue;
                }
                // The map addresses the layer at half its position: (mx / 2 w_map * W, ...).
                float const* m = reinterpret_cast<float const*>(file->pixel(mx, my));
                double const sx = double(m[0] * float(kFrame.width)), sy = double((1.0f - m[1]) * float(kFrame.height));
                int const ix = int(std::floor(sx)), iy = int(std::floor(sy));
                double const fx = sx - ix, fy = sy - iy;
                for (int k = 0; k < 4; ++k) {
                    auto at = [&](int px, int py) { return warptest::pixelAt(*layer, kWhole, px, py, 0)[k]; };
                    double const v = (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) + fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
                    worst = std::max(worst, std::fabs(o[k] - v));
                }
            }
        EXPECT_LT(worst, 1e-5) << c.map.width << " x " << c.map.height;
    }
}

// "Post Transform" moves the remapped picture as the Transform ("dveV2") moves it, with the
// effect's edge mode, whole and in tiles.
TEST(STMapFiles, ThePostTransformMovesTheRemap) {
    auto cpu = test::cpuEngine();
    test::ImagePtr const layer = test::picture(kFrame, 22);
    for (int mode : {0, 1}) {
        test::Result const remapped = sttest::render(*cpu, sttest::map(), layer, mode, 0, kWhole);
        ASSERT_TRUE(remapped.ok && remapped.image);
        test::Harness t("dveV2");
        t.param("position", Value(Point2D{0.125f, -0.0625f})).param("scale", Value(150.0)).param("edgeMode", Value(mode)).input("input", remapped.image);
        test::Result const want = t.eval(test::Request::whole(kFrame), *cpu);
        ASSERT_TRUE(want.ok && want.image);
        for (Box const roi : {kWhole, Box(20, 10, 77, 40)}) {
            test::Result const out = sttest::render(*cpu, sttest::map(), layer, mode, 0, roi,
                                                    {{"dve.enable", Value(true)}, {"dve.position", Value(Point2D{0.125f, -0.0625f})}, {"dve.scale", Value(150.0f)}});
            ASSERT_TRUE(out.ok && out.image);
            EXPECT_LT(test::maxDifference(*out.image, *want.image, roi), 1e-5) << mode;
        }
    }
}

// "Use External ST Map" switches the file's controls; "Enable" switches the post transform's.
TEST(STMapFiles, UiRules) {
    test::Harness const h("stMap");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_TRUE(ui);
    using V = test::TypedValues<ops::StMap>;
    using P = V::Params;
    // The post transform's rows are the "dveV2" block's, under its scope.
    ID const controls[] = {V::id(&P::imagePath), V::id(&P::watchFolder), V::id(&P::displayMapInfo),
                           ID("dve.position"), ID("dve.scale"), ID("dve.scaleXY")};
    test::RecordingUiContext c;
    for (bool on : {true, false}) {
        c.values = V::of({.useExternalMap = on, .dveEnable = on});
        for (ID const& id : controls) {
            ui->update(id, c);
            EXPECT_EQ(c.enabled[id], on) << id.c_str();
        }
        ui->update(V::id(&P::filter), c);
        EXPECT_TRUE(c.enabled[V::id(&P::filter)]);
    }
}

// A filter or an edge mode off its menu reads as the menu's first item.
TEST(STMapFiles, MenusOffTheirItemsReadAsTheDefault) {
    auto cpu = test::cpuEngine();
    test::ImagePtr const layer = test::picture(kFrame, 23);
    test::Result const want = sttest::render(*cpu, sttest::map(), layer, 0, 0, kWhole);
    test::Result const filter = sttest::render(*cpu, sttest::map(), layer, 0, 7, kWhole);
    test::Result const edge = sttest::render(*cpu, sttest::map(), layer, 9, 0, kWhole);
    ASSERT_TRUE(want.ok && filter.ok && filter.image && edge.ok && edge.image);
    EXPECT_EQ(test::maxDifference(*filter.image, *want.image, kWhole), 0.0);
    EXPECT_EQ(test::maxDifference(*edge.image, *want.image, kWhole), 0.0);
}

// The CPU reads the file through the resource manager on every render and never makes the
// texture cache manager.
TEST(STMapFiles, TheCpuNeverMakesTheCacheManager) {
    auto cpu = test::cpuEngine();
    test::TempDir const t;
    stfiles::writeExr(t.file("map.exr"), *stfiles::identityMap(kFrame), false);
    test::Result const out = external(t.file("map.exr")).eval(request(), *cpu);
    ASSERT_TRUE(out.ok && out.image);
    EXPECT_FALSE(stmap::TextureCacheManager::made());
}

// The cache manager on a test clock: a store and then nothing empties the whole cache at the first
// tick after 600 idle seconds (not at 600 itself); a lookup restarts the idle time; once cleared,
// another 600 idle seconds pass before it clears again. The timer ticks by itself.
TEST(STMapCache, EmptiesTheCacheAfterTenIdleMinutes) {
    using namespace std::chrono;
    TextureCache cache;
    auto const t0 = steady_clock::time_point{} + hours(1);
    std::atomic<steady_clock::duration::rep> now{t0.time_since_epoch().count()};
    auto const at = [&](seconds s) { now = (t0 + s).time_since_epoch().count(); };
    stmap::TextureCacheManager manager(cache, [&] { return steady_clock::time_point(steady_clock::duration(now.load())); }, 3600000);
    test::ImagePtr const map = stfiles::identityMap(kFrame);
    String const key = stmap::TextureCacheManager::key(String("/maps/a.exr"));
    EXPECT_EQ(key.str(), "GPU_/maps/a.exr");
    EXPECT_FALSE(manager.timerRunning());
    manager.store(map, key);
    cache.insert(test::picture(kFrame, 1), String("other"), Size{0, 0}, Image::kChannelMask_RGBA);
    EXPECT_TRUE(manager.timerRunning());
    at(seconds(300));
    manager.tick();
    EXPECT_TRUE(manager.lookup(key));  // at 300 s: used again
    at(seconds(900));
    manager.tick();
    EXPECT_TRUE(cache.get(key, Size{0, 0}, Image::kChannelMask_RGBA));  // 600 s after the lookup: not more
    at(seconds(901));
    manager.tick();
    EXPECT_FALSE(cache.get(key, Size{0, 0}, Image::kChannelMask_RGBA));  // the whole cache
    EXPECT_FALSE(cache.get(String("other"), Size{0, 0}, Image::kChannelMask_RGBA));
    manager.store(map, key);
    at(seconds(1400));
    manager.tick();
    EXPECT_TRUE(cache.get(key, Size{0, 0}, Image::kChannelMask_RGBA));

    // The timer's own ticks, every 10 ms.
    stmap::TextureCacheManager ticking(cache, [&] { return steady_clock::time_point(steady_clock::duration(now.load())); }, 10);
    at(seconds(2000));
    ticking.store(map, key);
    at(seconds(2601));
    for (int i = 0; i < 500 && cache.get(key, Size{0, 0}, Image::kChannelMask_RGBA); ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_FALSE(cache.get(key, Size{0, 0}, Image::kChannelMask_RGBA));
}

}  // namespace
}  // namespace fxx::stMapFiles_test
