// "beautyStudio" against its children run by hand: the smoothing is
//   S = sum_i w_i (F_(i-1) - F_i) + F_n
// of "guidedFilter" results F_i at the band radii (the weights from a direct formula), and the
// finished picture is S M + (1 - M) I with M the key matte the effect serves as "matte". Settings
// whose weights are all 1 give the source back, alpha included; the request is grown by the widest
// band's reach; "Detail Levels" enables exactly the banks in use.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/Conformance.h"
#include "framework/UiDefinition.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::op_beautyStudio {
std::array<float, 5> beautyBandWeights(float master, float const (&banks)[5]);
}

namespace fxx::beautyStudio_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 40};

Request whole() {
    Request r = Request::whole(kFrame);
    r.frame = Size{1920, 1080};
    return r;
}

// A test picture made opaque, so premultiplying it changes nothing.
ImagePtr opaque(std::uint32_t seed) {
    ImagePtr const p = test::picture(kFrame, seed);
    for (int y = p->dod.y0; y < p->dod.y1; ++y)
        for (int x = p->dod.x0; x < p->dod.x1; ++x) reinterpret_cast<float*>(p->pixel(x, y))[3] = 1.0f;
    return p;
}

using Values = std::vector<std::pair<std::string, Value>>;

Harness beauty(ImagePtr const& input, Values const& values) {
    Harness h("beautyStudio");
    h.input("input", input);
    for (auto const& [id, v] : values) h.param(id.c_str(), v);
    return h;
}

Harness guided(ImagePtr const& input, float radius) {
    Harness g("guidedFilter");
    g.input("input", input)
        .param("radius", Value(Point2D{radius, radius}))
        .param("guideStrength", Value(90.0f))
        .param("quality", Value(std::int32_t(0)))
        .param("maxDownsampling", Value(std::int32_t(4)))
        .param("edgeMode", Value(std::int32_t(1)))
        .param("autoScale", Value(true));
    return g;
}

float at(Image const& image, int x, int y, int c) {
    float const* p = reinterpret_cast<float const*>(image.pixel(x, y));
    return Image::channelCount(image.descriptor().channelMask) == 1 ? p[0] : p[c];
}

// The weights from their definition, in double precision.
std::array<double, 5> weights(double master, std::array<double, 5> const& banks) {
    std::array<double, 5> w{};
    double const m = master / 100.0;
    for (std::size_t j = 0; j < 5; ++j) {
        double const b = banks[j] / 100.0;
        double const s = m < 1.0 ? b * m : (b > 0.0 ? 1.0 - std::pow(1.0 - b, (m - 1.0) * 9.0 + 1.0) : b);
        w[j] = 1.0 - s;
    }
    return w;
}

struct WeightCase {
    char const* name;
    double master;
    std::array<double, 5> banks;
    std::array<double, 5> want;  // NaN: from the definition
};

// The edge cases: master 0 keeps everything, 100 takes the banks as they are, 300 removes positive
// banks almost wholly and keeps a negative bank's 1.5.
TEST(BeautyStudio, BandWeights) {
    double const d = std::nan("");
    std::vector<WeightCase> const cases = {
        {"defaults", 100, {50, 80, 100, 100, 100}, {0.5, 0.2, 0, 0, 0}},
        {"master0", 0, {50, 80, 100, -50, 20}, {1, 1, 1, 1, 1}},
        {"master50", 50, {50, 80, 100, -50, 20}, {0.75, 0.6, 0.5, 1.25, 0.9}},
        {"master300", 300, {50, -50, 100, 0, 20}, {std::pow(0.5, 19), 1.5, 0, 1, std::pow(0.8, 19)}},
        {"master150", 150, {30, -100, 70, 10, 90}, {d, d, d, d, d}},
    };
    for (WeightCase const& c : cases) {
        float const banks[5] = {float(c.banks[0]), float(c.banks[1]), float(c.banks[2]), float(c.banks[3]), float(c.banks[4])};
        std::array<float, 5> const got = op_beautyStudio::beautyBandWeights(float(c.master), banks);
        std::array<double, 5> const def = weights(c.master, c.banks);
        for (std::size_t j = 0; j < 5; ++j) {
            double const want = std::isnan(c.want[j]) ? def[j] : c.want[j];
            EXPECT_NEAR(got[j], want, 1e-6) << c.name << " bank " << j;
        }
    }
}

struct BandCase {
    char const* name;
    Values values;
    std::vector<float> radii;  // the bands' radii in the filter's units
    std::vector<double> w;     // their weights
};

// The finished picture equals S M + (1 - M) I with S from the guided filter run by hand and M the
// served key matte (inverted, so the key covers most of the random picture).
TEST(BeautyStudio, SmoothingEqualsTheGuidedFilterBands) {
    std::vector<BandCase> const cases = {
        {"defaults", {}, {4, 8, 16}, {0.5, 0.2, 0}},
        {"oneLevel", {{"detailLevels", Value(std::uint32_t(0))}, {"bank0", Value(30.0f)}}, {16}, {0.7}},
        {"fiveLevelsScaled",
         {{"detailLevels", Value(std::uint32_t(4))}, {"radiusScale", Value(50.0f)}, {"bank3", Value(-50.0f)}, {"masterAmount", Value(300.0f)}},
         {0.5f, 1, 2, 4, 8},
         {std::pow(0.5, 19), std::pow(0.2, 19), 0, 1.5, 0}},
    };
    ImagePtr const input = opaque(31);
    auto const cpu = test::cpuEngine();
    for (BandCase const& c : cases) {
        Values v = c.values;
        v.emplace_back("matte.invert", Value(true));
        test::Result const got = beauty(input, v).eval(whole(), *cpu);
        test::Result const matte = beauty(input, v).eval(whole(), *cpu, "matte");
        ASSERT_TRUE(got.image && matte.image) << c.name;
        std::vector<ImagePtr> F;
        for (float r : c.radii) {
            test::Result const f = guided(input, r).eval(whole(), *cpu);
            ASSERT_TRUE(f.image) << c.name;
            F.push_back(f.image);
        }
        double worst = 0, keyed = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                double const m = at(*matte.image, x, y, 0);
                keyed += m;
                for (int ch = 0; ch < 4; ++ch) {
                    double s = at(*F.back(), x, y, ch), prev = at(*input, x, y, ch);
                    for (std::size_t i = 0; i < F.size(); ++i) {
                        double const f = at(*F[i], x, y, ch);
                        s += c.w[i] * (prev - f);
                        prev = f;
                    }
                    double const want = s * m + (1.0 - m) * at(*input, x, y, ch);
                    worst = std::max(worst, std::fabs(at(*got.image, x, y, ch) - want));
                }
            }
        EXPECT_LT(worst, 2e-5) << c.name;
        EXPECT_GT(keyed, 0.25 * kFrame.width * kFrame.height) << c.name;  // the key covers a good part
    }
}

// Weights all 1 give the source back on both engines, alpha included (a picture with partial alpha,
// whole key).
TEST(BeautyStudio, WeightsOneGiveTheSource) {
    ImagePtr const input = test::picture(kFrame, 32);
    auto const cpu = test::cpuEngine();
    for (Values const& v : {Values{{"masterAmount", Value(0.0f)}},
                            Values{{"bank0", Value(0.0f)}, {"bank1", Value(0.0f)}, {"bank2", Value(0.0f)}}}) {
        test::Result const got = beauty(input, v).eval(whole(), *cpu);
        ASSERT_TRUE(got.image);
        // The test picture counts as premultiplied already: the stages see it as it is.
        double const worst = test::maxDifference(*got.image, *input, input->dod);
        EXPECT_LT(worst, 2e-5) << v.front().first;
    }
}

// At full resolution the request is grown by what the widest band's filter reads (16 x "Detail
// Scale"); a filter that may reduce its resolution reads the whole input.
TEST(BeautyStudio, ReadsAsFarAsItsWidestBand) {
    ImagePtr const input = opaque(33);
    Request tile = whole();
    tile.roi = Box(20, 10, 40, 30);
    Value const full(std::int32_t(1));
    EXPECT_EQ(beauty(input, {{"maxDownsampling", full}}).computeROI(tile),
              guided(input, 16).param("maxDownsampling", full).computeROI(tile));
    EXPECT_EQ(beauty(input, {{"maxDownsampling", full}, {"radiusScale", Value(250.0f)}}).computeROI(tile),
              guided(input, 40).param("maxDownsampling", full).computeROI(tile));
    EXPECT_NE(guided(input, 16).computeROI(tile), tile.roi);
    EXPECT_TRUE(beauty(input, {}).computeROI(tile).contains(input->dod));
}

// "Detail Levels" enables exactly the banks the smoothing reads ("bank0" always); the colour and
// glow switches enable their groups.
TEST(BeautyStudio, DetailLevelsEnableTheBanksInUse) {
    Harness const h("beautyStudio");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_NE(ui, nullptr);
    for (std::uint32_t n = 0; n < 5; ++n) {
        test::RecordingUiContext ctx;
        ctx.values[ID("detailLevels")] = Value(n);
        ui->update(ID("detailLevels"), ctx);
        for (std::uint32_t b = 1; b < 5; ++b) {
            std::string const bank = "bank" + std::to_string(b);
            ASSERT_EQ(ctx.enabled.count(ID(bank.c_str())), 1u) << n << " " << bank;
            EXPECT_EQ(ctx.enabled[ID(bank.c_str())], b <= n) << n << " " << bank;
        }
        EXPECT_EQ(ctx.enabled.count(ID("bank0")), 0u);
    }
    std::vector<ID> const& enablers = ui->enablerList();
    for (char const* id : {"color.enable", "glow.enable"})
        EXPECT_NE(std::find(enablers.begin(), enablers.end(), ID(id)), enablers.end()) << id;
}

int const conformance = [] {
    test::Conformance c{"beautyStudio",
                        {{"defaults", {}},
                         {"fiveLevels", {{"detailLevels", Value(std::uint32_t(4))}, {"masterAmount", Value(200.0f)}}},
                         {"stages",
                          {{"matte.choke", Value(3.0)}, {"matte.blur", Value(4.0)}, {"color.enable", Value(true)},
                           {"color.useMatte", Value(true)}, {"color.master.saturation", Value(40.0)}, {"glow.enable", Value(true)},
                           {"glow.blur", Value(10.0f)}}}}};
    c.tolerance = 1e-3;  // the guided filter's and the glow's engines
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::beautyStudio_test
