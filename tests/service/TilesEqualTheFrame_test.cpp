// Every effect the service lists as built renders in tiles the picture it renders as a whole frame,
// through the service program (`fxservice --jobs -`, float frames, the CPU engine, the middle frame
// of a clip of three, so a transition is half way): a host may hand an effect any tiling, and a
// picture that changes with it is a wrong picture.
//   - at its defaults and at settings moved to their limits (the values the service sweep tries
//     inside them: each end of a range, each other menu entry, a boolean flipped), sampled by a
//     seed that the test prints (FXX_SWEEP_SEED repeats a run);
//   - in tiles of 64 pixels on a 160x90 frame (whole tiles and cut ones at the right and bottom),
//     and of 7x5 pixels on a 52x32 frame (tiles cut to 3 and 2 pixels at its edges; an effect's
//     cost grows with its tile count, so this frame is small);
//   - the tiles within 1e-3 of the whole frame (float rounding where a tile sums in another order),
//     and at the defaults the 64-pixel tiles rendered all at once, each on a thread of its own,
//     equal to the same tiles rendered one after another bit for bit: the host may split a frame
//     among its workers, so state an effect shares between renders shows there.
// The effects are dealt among shards, each a CTest test of its own, so that they run side by side.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "tests/service/SweepSupport.h"
#include "tests/support/TempDir.h"

namespace fxx::TilesEqualTheFrame_test {

namespace {

using namespace sweep;

constexpr int kShards = 3;
// Moved settings per effect: at 64-pixel tiles, and the first of them also at 7x5.
constexpr std::size_t kMovedLarge = 5, kMovedSmall = 2;
constexpr float kTolerance = 1e-3f;

// The seed of the settings' sample: FXX_SWEEP_SEED, else the clock's.
std::uint32_t seed() {
    static std::uint32_t const s = [] {
        char const* named = std::getenv("FXX_SWEEP_SEED");
        if (named && *named) return std::uint32_t(std::strtoul(named, nullptr, 10));
        return std::uint32_t(std::time(nullptr));
    }();
    return s;
}

// The largest difference of two pictures of the same size (relative above 1) and where it is.
struct Difference {
    float most = 0;
    std::size_t at = 0;
};

Difference differenceOf(std::vector<float> const& whole, std::vector<float> const& tiled) {
    Difference d;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        float const e = std::abs(whole[i] - tiled[i]) / std::max(1.0f, std::abs(whole[i]));
        if (!(e <= d.most)) d = {std::isnan(e) ? INFINITY : e, i};
    }
    return d;
}

class TilesEqualTheFrame : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempDir();
        ASSERT_EQ(mkdir((folder_->path() + "/large").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((folder_->path() + "/small").c_str(), 0700), 0);
        ASSERT_TRUE(writeInputs(folder_->path() + "/large", 160, 90));
        ASSERT_TRUE(writeInputs(folder_->path() + "/small", 52, 32));
        std::cout << "TilesEqualTheFrame: settings sampled with seed " << seed() << " (FXX_SWEEP_SEED=" << seed()
                  << " repeats them)" << std::endl;
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    // The effect rendered whole and in tiles with the assignment, on the frame of `size` ("large" or
    // "small"); failures are added to the test. Whether the whole frame rendered (a setting the
    // effect refuses is the service sweep's to judge).
    bool compare(Effect const& e, std::string const& size, std::string const& tile, std::string const& assignment,
                 bool atOnceToo) {
        std::string const where = folder_->path() + "/" + size;
        std::string const what = e.id + (assignment.empty() ? " at its defaults" : " with " + assignment);
        auto render = [&](std::string const& name, std::string const& extra) -> std::optional<std::vector<float>> {
            std::string const output = where + "/" + e.id + "-" + name + ".exr";
            Service::Result const r = service_.run(
                renderLine(e, where, "photo0.png", "photo1.png", output, "cpu", "float", 1, assignment, 3) + extra, 120);
            if (r.end != Service::End::Done) {
                if (!extra.empty()) ADD_FAILURE() << what << " does not render" << extra << ": " << r.output;
                return std::nullopt;
            }
            std::optional<std::vector<float>> pixels = readExr(output);
            std::remove(output.c_str());
            if (!pixels) ADD_FAILURE() << what << extra << ": no readable output";
            return pixels;
        };
        std::optional<std::vector<float>> const whole = render("whole", "");
        if (!whole) return false;
        std::optional<std::vector<float>> const tiled = render("tiled", " --tile " + tile);
        if (!tiled) return true;
        ++compared_;
        if (tiled->size() != whole->size()) {
            ADD_FAILURE() << what << " in tiles of " << tile << " gives a picture of another size";
            return true;
        }
        Difference const d = differenceOf(*whole, *tiled);
        int const width = size == "large" ? 160 : 52;
        std::size_t const pixel = d.at / 4;
        EXPECT_LE(d.most, kTolerance) << what << " in tiles of " << tile << " differs from the whole frame by "
                                      << d.most << " at (" << pixel % std::size_t(width) << ", "
                                      << pixel / std::size_t(width) << ") channel " << d.at % 4 << " (seed "
                                      << seed() << ")";
        if (atOnceToo) {
            std::optional<std::vector<float>> const once = render("atOnce", " --tile " + tile + " --tiles-at-once");
            if (once && once->size() == tiled->size()) {
                EXPECT_EQ(std::memcmp(once->data(), tiled->data(), once->size() * sizeof(float)), 0)
                    << what << ": the tiles of " << tile << " rendered at once differ from the tiles rendered in turn";
            }
        }
        return true;
    }

    static inline test::TempDir* folder_ = nullptr;
    Service service_;
    int compared_ = 0;
};

TEST_P(TilesEqualTheFrame, EveryEffectInTilesAsWhole) {
    std::vector<std::string> effects;
    for (auto const& [id, mark] : parseListing(runOnce({"--list"})))
        if (mark.empty()) effects.push_back(id);
    ASSERT_GT(effects.size(), 50u);
    int settings = 0;
    std::vector<std::pair<double, std::string>> costs;
    for (std::size_t i = std::size_t(GetParam()); i < effects.size(); i += kShards) {
        SCOPED_TRACE(effects[i]);
        auto const start = std::chrono::steady_clock::now();
        Effect const e = describe(effects[i]);
        compare(e, "large", "64", "", true);
        auto const small0 = std::chrono::steady_clock::now();
        compare(e, "small", "7x5", "", false);
        // An effect whose small tiles cost more than a second (a whole-frame pass for every tile)
        // has its moved settings compared at 64-pixel tiles only.
        bool const costly = std::chrono::duration<double>(std::chrono::steady_clock::now() - small0).count() > 1.0;
        // The moved settings, sampled for this effect alone, so a shard's sample does not depend on
        // the others.
        std::vector<std::string> moved;
        for (Param const& p : e.params)
            for (Trial const& t : trialsOf(p, e))
                if (t.inside && !t.mustFail) moved.push_back(p.id + "=" + t.value);
        std::mt19937 draw(seed() ^ std::uint32_t(std::hash<std::string>{}(e.id)));
        std::shuffle(moved.begin(), moved.end(), draw);
        std::size_t large = 0, small = 0;
        for (std::string const& m : moved) {
            if (large == kMovedLarge) break;
            if (!compare(e, "large", "64", m, false)) continue;
            ++large;
            if (!costly && small < kMovedSmall && compare(e, "small", "7x5", m, false)) ++small;
        }
        settings += 1 + int(large);
        costs.push_back({std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), e.id});
    }
    std::sort(costs.rbegin(), costs.rend());
    std::cout << "TilesEqualTheFrame: shard " << GetParam() << ": " << compared_ << " tilings of " << settings
              << " settings compared with the whole frame; the slowest:";
    for (std::size_t k = 0; k < costs.size() && k < 5; ++k) std::cout << " " << costs[k].second << " " << costs[k].first << " s";
    std::cout << std::endl;
    EXPECT_GT(compared_, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, TilesEqualTheFrame, ::testing::Range(0, kShards));

// Tiny tiles cost a frame, not a frame a tile: effects whose every tile reads the whole frame (a
// solver's tiles, generators and blurs over the frame, a transition's layers) at `--tile 7x5` on a
// 160x90 frame (414 tiles) evaluate their operator once a frame (the debug log's span lines, one an
// evaluation), and the tiles are the whole frame's pixels bit for bit, frame by frame of three.
TEST(SmallTiles, AFrameOfTinyTilesEvaluatesItsEffectOnce) {
    test::TempDir const folder;
    ASSERT_TRUE(writeInputs(folder.path(), 160, 90));
    char const* const was = std::getenv("XDG_STATE_HOME");
    std::string const kept = was ? was : "";
    setenv("XDG_STATE_HOME", folder.path().c_str(), 1);
    std::string const logPath = folder.file(".fxx.log");
    for (char const* id : {"superLED", "deblock", "deband", "dissolveAtmosphericGlow"}) {
        SCOPED_TRACE(id);
        Effect const e = describe(id);
        auto render = [&](std::string const& name, std::vector<std::string> const& extra) {
            std::vector<std::string> args = {"--render", e.id};
            for (int f = 0; f < 3; ++f) args.insert(args.end(), {"-i", folder.file("photo0.png")});
            for (std::string const& image : e.images) args.insert(args.end(), {"--layer", image + "=" + folder.file("photo1.png")});
            args.insert(args.end(), {"-o", folder.file(name + "_%04d.exr"), "--depth", "float", "--frames", "0-2",
                                     "--engine", "cpu"});
            args.insert(args.end(), extra.begin(), extra.end());
            std::remove(logPath.c_str());
            return runOnce(args);
        };
        std::string const wholeOut = render("whole", {});
        std::string const tiledOut = render("tiled", {"--tile", "7x5", "--log-level", "debug"});
        std::string const log = readText(logPath).value_or("");
        std::size_t evaluations = 0;
        for (std::size_t at = 0; (at = log.find("span: " + e.id + " ", at)) != std::string::npos; ++at) ++evaluations;
        EXPECT_EQ(evaluations, 3u) << "evaluations of " << e.id << " in three frames of 414 tiles\n" << tiledOut;
        for (int f = 0; f < 3; ++f) {
            char number[8];
            std::snprintf(number, sizeof number, "_%04d", f);
            std::optional<std::vector<float>> const whole = readExr(folder.file(std::string("whole") + number + ".exr"));
            std::optional<std::vector<float>> const tiled = readExr(folder.file(std::string("tiled") + number + ".exr"));
            ASSERT_TRUE(whole && tiled) << "frame " << f << ":\n" << wholeOut << tiledOut;
            ASSERT_EQ(whole->size(), tiled->size());
            EXPECT_EQ(std::memcmp(whole->data(), tiled->data(), whole->size() * sizeof(float)), 0)
                << "frame " << f << " in tiles of 7x5 differs from the whole frame";
        }
    }
    if (was)
        setenv("XDG_STATE_HOME", kept.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

// Tiles of a frame-sized share (960x540 of 2048x1152) of the test card in 8-bit frames, so that each tile's source
// is the host's float copy of the tile and its reach alone: the Blur's first pass then keeps its
// rows for the second in a ring, which the small float frames above never need, and makes in its
// first band every row above the tile that the edge mode might read, on every thread at once. A
// ring shorter than those rows had two of them written into one slot in either order: the tiles
// came out up to 5 code values off the whole frame, and differently from run to run. Each tiling
// twice, every quality that rings; within a code value (the float tolerance above, rounded).
TEST(LargeTiles, TheBlursKeptRowsEqualTheFrame) {
    test::TempDir const folder;
    Service service;
    for (char const* quality : {"Pyramid", "Box", "Pyramid Smoother"}) {
        std::string const assignment = std::string("quality=") + quality;
        auto render = [&](std::string const& name, std::string const& extra) {
            std::string const output = folder.file(name + ".png");
            // The test card: its sharp edges and flat fields show a row taken for another.
            std::string const l = "--render multiBlur --size 2048x1152 -o " + output +
                                  " --depth 8 --engine cpu --set \"" + assignment + "\"" + extra;
            Service::Result const r = service.run(l, 120);
            cv::Mat const pixels = cv::imread(output, cv::IMREAD_UNCHANGED);
            EXPECT_TRUE(r.end == Service::End::Done && !pixels.empty()) << "fxservice " << l << "\n" << r.output;
            return pixels;
        };
        cv::Mat const whole = render("whole", "");
        for (int k = 0; k < 2; ++k) {
            cv::Mat const tiled = render("tiled", " --tile 960x540");
            ASSERT_FALSE(whole.empty() || tiled.empty()) << quality;
            ASSERT_EQ(tiled.size(), whole.size()) << quality;
            cv::Mat difference;
            cv::absdiff(whole, tiled, difference);
            double most = 0;
            cv::Point at;
            cv::minMaxLoc(difference.reshape(1), nullptr, &most, nullptr, &at);
            EXPECT_LE(most, 1.0) << quality << " in tiles of 960x540 differs from the whole frame by " << most
                                 << " code values at (" << at.x / whole.channels() << ", " << at.y << ")";
        }
    }
}

}  // namespace

}  // namespace fxx::TilesEqualTheFrame_test
