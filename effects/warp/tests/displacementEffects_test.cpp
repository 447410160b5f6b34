// Displacement Map, Vector Displacement and Polar Displacement on the CPU: each case's picture is
// the CPU resampler's rule over the field its definition gives (DisplacementCases.h), whole and in
// tiles; the pass-through settings, "View Map", one-channel maps, and the conformance table.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/warp/tests/DisplacementCases.h"
#include "ops/geometry/DisplacementMap.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"

namespace fxx::displacementEffects_test {
namespace {

using warptest::EffectCase;

class Field : public ::testing::TestWithParam<EffectCase> {};

TEST_P(Field, CpuFollowsTheBoxRule) {
    auto cpu = test::cpuEngine();
    warptest::checkEffectCase(GetParam(), *cpu, false, warptest::kBox, 2e-4);
}

// Tiles sample, pin and swirl as the whole frame does.
TEST_P(Field, TilesAreTheWholeFrame) {
    auto cpu = test::cpuEngine();
    for (Box const tile : {Box(900, 500, 931, 517), Box(931, 517, 964, 548), Box(950, 500, 964, 520)})
        warptest::checkEffectCase(GetParam(), *cpu, false, tile, 2e-4);
}

INSTANTIATE_TEST_SUITE_P(Cases, Field, ::testing::ValuesIn(warptest::effectCases()),
                         [](auto const& info) { return info.param.name; });

// A neutral map gives the input back and a white one moves the picture by 9.6 pixels (knownShifts).
TEST(Displacement, ANeutralMapGivesTheInputBackAndWhiteMovesNinePointSix) {
    auto cpu = test::cpuEngine();
    std::array<double, 2> const worst = warptest::knownShifts(*cpu);
    EXPECT_LT(worst[0], 1e-6) << "a neutral map";
    EXPECT_LT(worst[1], 2e-4) << "a shift of -9.6 pixels (positions near 900 in float)";
}

// Settings that move nothing hand the input on; "View Map" hands on the conditioned map.
TEST(Displacement, PassThroughAndViewMap) {
    auto cpu = test::cpuEngine();
    Size const frame{64, 40};
    test::ImagePtr const input = test::picture(frame, 3), map = test::picture(frame, 8);
    Box const all(0, 0, frame.width, frame.height);
    struct Case {
        char const* effect;
        std::vector<std::pair<char const*, Value>> params;
    };
    for (Case const& c : {Case{"displacement", {{"amount", Value(0.0f)}}},
                          Case{"displacement", {{"amountX", Value(0.0f)}, {"amountY", Value(0.0f)}, {"viewmap", Value(true)}}},
                          Case{"vectorDisplace", {{"mastDisp", Value(0.0f)}}},
                          Case{"vectorDisplace", {{"rDisp", Value(0.0f)}, {"gDisp", Value(0.0f)}, {"bDisp", Value(0.0f)}}},
                          Case{"polarDisplace", {{"amount", Value(0.0f)}, {"viewmap", Value(true)}}},
                          Case{"polarDisplace", {{"rDis", Value(0.0f)}, {"aDis", Value(0.0f)}, {"swirling", Value(50.0f)}}}}) {
        test::Harness h(c.effect);
        for (auto const& [id, v] : c.params) h.param(id, v);
        h.input("input", input).input("source", map);
        test::Result const r = h.eval(test::Request::whole(frame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(test::maxDifference(*r.image, *input, all), 0.0) << c.effect;
    }
    // Active: the map after the stage (here levels from 0.2 to 0.8).
    for (char const* effect : {"displacement", "vectorDisplace", "polarDisplace"}) {
        test::Harness h(effect);
        h.param("viewmap", Value(true)).param("bluramt", Value(0.0f)).param("blacklevel", Value(20.0f)).param("whitelevel", Value(80.0f));
        h.input("input", input).input("source", map);
        test::Result const r = h.eval(test::Request::whole(frame), *cpu);
        ASSERT_TRUE(r.ok && r.image);
        double worst = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                float const* m = reinterpret_cast<float const*>(map->pixel(x, y));
                float const* o = reinterpret_cast<float const*>(r.image->pixel(x, y));
                for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(std::clamp((m[k] - 0.2) / 0.6, 0.0, 1.0) - o[k]));
            }
        EXPECT_LT(worst, 1e-5) << effect;
    }
}

// A one-channel map holds alpha only: for Displacement Map it is the value of "Alpha" and
// "Luminance" (not weighted again) and red reads 0.
TEST(Displacement, OneChannelMap) {
    auto cpu = test::cpuEngine();
    test::ImagePtr const input = test::picture(warptest::kBig, 21, warptest::kBox);
    Image::Descriptor const d{warptest::kBig, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, warptest::kBox};
    test::ImagePtr map(new Image(d));
    for (int y = warptest::kBox.y0; y < warptest::kBox.y1; ++y)
        for (int x = warptest::kBox.x0; x < warptest::kBox.x1; ++x)
            *reinterpret_cast<float*>(map->pixel(x, y)) = 0.25f + 0.5f * float((x + y) % 2);
    test::Harness h("displacement");
    for (auto const& [id, v] : warptest::stageOff({{"channelX", Value(0)}, {"channelY", Value(4)}})) h.param(id, v);
    h.input("input", input).input("source", map);
    test::Result const r = h.eval(test::Request::whole(warptest::kBig), *cpu);
    ASSERT_TRUE(r.ok && r.image);
    double const k = 19.2;
    warptest::Field const field = [&](int x, int y) -> std::optional<std::array<double, 2>> {
        double const a = *reinterpret_cast<float const*>(map->pixel(x, y));
        return std::array<double, 2>{x + 0.5 + (0.5 - 0.0) * k * a, y + 0.5 + (0.5 - a) * k * a};
    };
    EXPECT_LT(warptest::displacedDifference(*input, *r.image, warptest::kBox, warptest::kBox, field, 3, false), 2e-4);
}

// One case of an effect rendered with its last passes fused into rows and with them in turn.
struct FusedCase {
    char const* effect;
    std::vector<std::pair<char const*, Value>> params;
    test::ImagePtr input, source;
};

// Each case over each request gives the same frame, to the bit, fused and in turn.
void expectFusedEqualsPasses(std::vector<FusedCase> const& cases, Size frame, std::vector<test::Request> const& requests) {
    auto cpu = test::cpuEngine();
    Box const all(0, 0, frame.width, frame.height);
    struct Restore {
        ~Restore() { setFusedRows(true); }
    } const restore;
    for (FusedCase const& c : cases)
        for (test::Request const& request : requests) {
            test::Harness h(c.effect);
            for (auto const& [id, v] : c.params) h.param(id, v);
            h.input("input", c.input).input("source", c.source ? c.source : c.input);
            test::Result results[2];
            for (bool const fused : {false, true}) {
                setFusedRows(fused);
                results[fused] = h.eval(request, *cpu);
                ASSERT_TRUE(results[fused].ok && results[fused].image) << c.effect;
            }
            Image const &a = *results[0].image, &b = *results[1].image;
            EXPECT_TRUE(a.dod == b.dod && a.channelMask == b.channelMask && a.format == b.format && test::samePixels(a, b, a.dod))
                << c.effect << " case " << (&c - cases.data()) << " region " << request.roi.x0 << "," << request.roi.y0 << " differs by "
                << test::maxDifference(a, b, all);
        }
}

// The CPU's fast forms (the stage's last pass, the field and the resampler made row by row, the
// field four and eight pixels at a time) give the pixels of those passes run one after another a
// pixel at a time, to the bit, whole and in tiles: the stage's steps in each combination, fitted
// and straight maps, one-channel maps, transparent pixels, every pin mode, channels either form
// reads.
TEST(DisplacementRows, FusedRowsEqualThePasses) {
    Size const frame{128, 64};
    // Transparent columns, and columns just above the straightening's least alpha (wider than
    // the pre-blur's reach).
    test::ImagePtr const input = test::picture(frame, 5);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 24; x < 88; ++x) {
            float* p = reinterpret_cast<float*>(input->pixel(x, y));
            float const a = x < 56 ? 0.0f : 0.000105f;
            for (int c = 0; c < 3; ++c) p[c] = p[c] / p[3] * a;
            p[3] = a;
        }
    test::ImagePtr const straight = test::picture(frame, 6);
    straight->alphaType = Image::ALPHA_STRAIGHT;
    test::ImagePtr const small = test::picture(frame, 12, Box(8, 4, 80, 60));
    test::ImagePtr const alphaOnly = test::picture(frame, 9, Box(), Image::kChannelMask_A);
    std::vector<FusedCase> const cases{
        {"displacement", {}, input, nullptr},
        {"displacement", {{"blurThreshold", Value(4.0f)}, {"gamma", Value(0.6f)}, {"edgeMode", Value(0)}, {"pinwidth", Value(37.0f)}}, input, nullptr},
        {"displacement", {{"whitelevel", Value(40.0f)}, {"blacklevel", Value(40.0f)}, {"pin", Value(2)}, {"pinwidth", Value(45.0f)}}, input, nullptr},
        {"displacement", {{"bluramt", Value(0.0f)}, {"edgeMode", Value(2)}, {"range1", Value(30.0f)}}, input, nullptr},
        {"displacement", {{"mapBehavior", Value(1)}}, input, small},
        {"displacement", {{"mapBehavior", Value(2)}, {"amount", Value(-150.0f)}}, input, small},
        {"displacement", {}, straight, nullptr},
        {"displacement", {{"channelX", Value(3)}, {"channelY", Value(6)}}, input, alphaOnly},
        {"displacement", {{"pin", Value(3)}, {"channelX", Value(0)}, {"channelY", Value(2)}, {"pinwidth", Value(23.0f)}}, input, nullptr},
        {"displacement", {{"pin", Value(4)}, {"channelX", Value(5)}}, input, small},
        {"displacement", {{"pin", Value(8)}, {"channelX", Value(1)}, {"channelY", Value(4)}, {"pinwidth", Value(41.0f)}}, input, nullptr},
        {"displacement", {{"pin", Value(0)}, {"channelX", Value(3)}, {"channelY", Value(3)}, {"edgeMode", Value(0)}}, straight, small},
        {"vectorDisplace", {}, input, nullptr},
        {"vectorDisplace", {{"pin", Value(5)}, {"pinwidth", Value(61.0f)}}, straight, nullptr},
        {"vectorDisplace", {{"pin", Value(6)}, {"mapBehavior", Value(2)}}, input, small},
        {"vectorDisplace", {{"blurThreshold", Value(2.0f)}, {"gamma", Value(2.0f)}, {"pin", Value(7)}}, input, small},
        {"vectorDisplace", warptest::stageOff({{"mastDisp", Value(300.0f)}}), input, small},
        {"vectorDisplace", {{"pin", Value(8)}, {"edgeMode", Value(2)}}, input, nullptr},
        {"vectorDisplace", {{"pin", Value(0)}, {"bluramt", Value(0.0f)}}, straight, small},
        {"polarDisplace", {}, input, nullptr},
        {"polarDisplace", {{"pin", Value(8)}, {"rchannel", Value(4)}, {"achannel", Value(1)}, {"pinwidth", Value(29.0f)}}, input, nullptr},
        // The centre on a pixel centre: no direction there.
        {"polarDisplace", {{"pin", Value(0)}, {"center", Value(Point2D{0.00390625f, 0.0078125f})}}, input, small},
        {"polarDisplace", {{"aDis", Value(20.0f)}, {"swirling", Value(60.0f)}, {"bluramt", Value(6.0f)}}, straight, small},
    };
    expectFusedEqualsPasses(cases, frame,
                            {test::Request::whole(frame), test::Request::tile(frame, Box(10, 7, 41, 30)), test::Request::tile(frame, Box(60, 40, 128, 64))});
}

// Where the pre-blur runs as rows down strips of columns (its picture never made), the frames are
// still those of the passes in turn, to the bit: odd sizes, a pre-blur that reaches past the top
// and bottom rows (its edge rows reflected), tiles on the right and lower edges and tiles that
// start far down (the strips' sums start at the top whatever row a tile asks first).
TEST(DisplacementRows, BlurRowsEqualThePassesAtOddSizes) {
    Size const frame{131, 67};
    test::ImagePtr const input = test::picture(frame, 21);
    test::ImagePtr const straight = test::picture(frame, 22);
    straight->alphaType = Image::ALPHA_STRAIGHT;
    test::ImagePtr const small = test::picture(frame, 23, Box(9, 5, 78, 61));
    std::vector<FusedCase> const cases{
        {"displacement", {}, input, nullptr},
        {"displacement", {{"bluramt", Value(50.0f)}, {"blurThreshold", Value(3.0f)}, {"gamma", Value(0.7f)}}, input, nullptr},
        {"displacement", {{"bluramt", Value(1.0f)}, {"whitelevel", Value(60.0f)}, {"blacklevel", Value(60.0f)}}, straight, nullptr},
        {"displacement", {{"mapBehavior", Value(2)}, {"bluramt", Value(40.0f)}, {"edgeMode", Value(2)}}, input, small},
        {"displacement", {{"pin", Value(3)}, {"pinwidth", Value(30.0f)}, {"amount", Value(-180.0f)}}, input, small},
        {"vectorDisplace", {}, input, nullptr},
        {"vectorDisplace", {{"bluramt", Value(45.0f)}, {"edgeMode", Value(0)}, {"mapBehavior", Value(1)}}, straight, small},
    };
    expectFusedEqualsPasses(cases, frame,
                            {test::Request::whole(frame), test::Request::tile(frame, Box(0, 50, 131, 67)), test::Request::tile(frame, Box(97, 3, 131, 40)),
                             test::Request::tile(frame, Box(5, 61, 19, 67))});
}

// On a frame tall and wide enough for every thread's strip to go through many bands of rows, with
// the pre-blur's horizontal pass made in slices on the same threads as the strips go down, the
// frames are still those of the passes in turn, to the bit: odd sizes, every edge mode, tiles on
// the right and lower edges and one that starts far down.
TEST(DisplacementRows, StripsAndSlicesInAnyOrderEqualThePasses) {
    Size const frame{389, 221};
    test::ImagePtr const input = test::picture(frame, 31);
    test::ImagePtr const small = test::picture(frame, 32, Box(11, 7, 301, 203));
    std::vector<FusedCase> const cases{
        {"displacement", {}, input, nullptr},
        {"displacement", {{"edgeMode", Value(0)}, {"bluramt", Value(33.0f)}}, input, nullptr},
        {"displacement", {{"edgeMode", Value(2)}, {"mapBehavior", Value(2)}, {"blurThreshold", Value(2.0f)}}, input, small},
        {"vectorDisplace", {{"edgeMode", Value(2)}, {"gamma", Value(1.6f)}}, input, nullptr},
    };
    expectFusedEqualsPasses(cases, frame,
                            {test::Request::whole(frame), test::Request::tile(frame, Box(200, 150, 389, 221)),
                             test::Request::tile(frame, Box(17, 190, 123, 221))});
}

// The resamplers differ between engines by rule, so the table compares tiles with the whole frame
// and the rest on the CPU; the OpenCL program checks each engine against its rule.
int const conformance = [] {
    std::vector<test::ConformanceCase> stage{{"defaults", {}},
                                             {"stretchTileViewMap",
                                              {{"mapBehavior", Value(2)}, {"viewmap", Value(true)}, {"gamma", Value(0.5f)}}}};
    test::addConformance({"displacement",
                          {{"defaults", {}},
                           {"pinnedPoints", {{"range1", Value(30.0f)}, {"pin1", Value(Point2D{0.1f, 0.0f})}, {"pin", Value(2)}}},
                           {"reflect", {{"edgeMode", Value(2)}, {"amountX", Value(-60.0f)}, {"blurThreshold", Value(4.0f)}}},
                           {"viewMap", {{"viewmap", Value(true)}}}},
                          {{"input"}, {"source"}}, 1e-5, 1e-5, {80, 56}, false});
    test::addConformance({"vectorDisplace",
                          {{"defaults", {}}, {"transparentEdges", {{"edgeMode", Value(0)}, {"pin", Value(7)}, {"mastDisp", Value(300.0f)}}}},
                          {{"input"}, {"source"}}, 1e-5, 1e-5, {80, 56}, false});
    return test::addConformance({"polarDisplace",
                                 {{"defaults", {}},
                                  {"swirl", {{"aDis", Value(20.0f)}, {"swirling", Value(60.0f)}, {"pin", Value(8)}, {"bluramt", Value(6.0f)}}}},
                                 {{"input"}, {"source"}}, 1e-5, 1e-5, {80, 56}, false});
}();

}  // namespace
}  // namespace fxx::displacementEffects_test
