// The keyer core "corvale" on the OpenCL engine: spherical shapes against the direct formula on
// both engines, the replace modes on the backing colour, the defocus mask's erode formula, the
// hybrid key with an empty mask, and the views that each engine computes alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "effects/keyer/corvale.h"
#include "effects/keyer/tests/CorvaleTesting.h"
#include "effects/keyer/tests/KeyerTesting.h"
#include "tests/support/Cases.h"

namespace fxx::corvale_ocl_test {
namespace {

using corvale_testing::dataValue;
using corvale_testing::spheres;
using keyer_testing::at;
using keyer_testing::straightPixels;
using test::Request;

Pixel const kBacking{0.1f, 0.6f, 0.2f, 1.0f};
float centre(float v) { return float(keyerChannel(v)); }
Pixel redAbove(float d) { return Pixel{(centre(kBacking.r) + d) / 65536.0f, kBacking.g, kBacking.b, 1.0f}; }

Engine& engineOf(bool ocl) {
    static boost::intrusive_ptr<Engine> const cpu = test::cpuEngine();
    return ocl ? test::openclEngine() : *cpu;
}

test::Result render(std::vector<std::pair<char const*, Value>> const& params, test::ImagePtr const& fg,
                    test::ImagePtr const& bg, bool ocl,
                    boost::intrusive_ptr<corvale::CorvaleData> const& data = spheres(2000, 6000, 10000)) {
    test::Harness h("corvale");
    h.param("corvaleData", dataValue(data)).param("backgroundColor", Value(kBacking));
    for (auto const& [id, v] : params) h.param(id, v);
    h.input("foreground", fg);
    if (bg) h.input("background", bg);
    return h.eval(Request::whole(fg->size), engineOf(ocl));
}

test::ImagePtr flat(Pixel p, int w = 8, int h = 6) { return straightPixels(std::vector<Pixel>(w * h, p), w); }

// Spheres 2000, 6000, 10000 and pixels 1000, 4000, 8000 above the backing in red: t_s = r_s / d
// gives alpha 0, (4000 - 2000) / (6000 - 2000) and 1, on both engines.
struct SphereCase {
    char const* name;
    float d;
    float alpha;
    bool ocl;
};

SphereCase const kSpheres[] = {
    {"insideInnerCpu", 1000, 0.0f, false}, {"halfwayCpu", 4000, 0.5f, false}, {"beyondMiddleCpu", 8000, 1.0f, false},
    {"insideInnerOcl", 1000, 0.0f, true},  {"halfwayOcl", 4000, 0.5f, true},  {"beyondMiddleOcl", 8000, 1.0f, true},
};

int const sphereCases = test::cases("CorvaleSpheresEngines", "DirectFormula", kSpheres, [](SphereCase const& c) {
    test::Result const r = render({}, straightPixels({redAbove(c.d)}, 1), nullptr, c.ocl);
    ASSERT_TRUE(r.ok && r.image);
    Pixel const got = at(*r.image, 0, 0);
    EXPECT_NEAR(got.a, c.alpha, 1e-3);
    if (c.alpha > 0) {
        EXPECT_NEAR(got.r, (centre(kBacking.r) + 10000.0f) / 65535.0f, 1e-3);
    }
});

// The backing colour itself is keyed out; what colour it keeps is the replace mode's.
struct ReplaceCase {
    char const* name;
    std::int32_t mode;
    bool ocl;
    Pixel expected;
};

Pixel const kReplace{0.3f, 0.4f, 0.9f, 1.0f};
Pixel const kBg{0.7f, 0.25f, 0.5f, 1.0f};

ReplaceCase const kReplaceCases[] = {
    {"complementCpu", 0, false, {0, 0, 0, 0}},
    {"complementOcl", 0, true, {0, 0, 0, 0}},
    {"solidColorCpu", 1, false, {kReplace.r, kReplace.g, kReplace.b, 0}},
    {"solidColorOcl", 1, true, {kReplace.r, kReplace.g, kReplace.b, 0}},
    {"softenedFlatBgCpu", 2, false, {kBg.r, kBg.g, kBg.b, 0}},
    {"softenedFlatBgOcl", 2, true, {kBg.r, kBg.g, kBg.b, 0}},
    {"noneCpu", 3, false, {kBacking.r, kBacking.g, kBacking.b, 0}},
    {"noneOcl", 3, true, {kBacking.r, kBacking.g, kBacking.b, 0}},
};

int const replaceCases = test::cases("CorvaleReplace", "BackingTakesTheModesColour", kReplaceCases, [](ReplaceCase const& c) {
    test::Result const r = render({{"spill.mode", Value(c.mode)}, {"spill.color", Value(kReplace)}}, flat(kBacking),
                                  flat(kBg, 48, 40), c.ocl);
    ASSERT_TRUE(r.ok && r.image);
    Pixel const got = at(*r.image, 3, 2);
    EXPECT_NEAR(got.r, c.expected.r, 1e-4);
    EXPECT_NEAR(got.g, c.expected.g, 1e-4);
    EXPECT_NEAR(got.b, c.expected.b, 1e-4);
    EXPECT_NEAR(got.a, c.expected.a, 1e-4);
});

// The hybrid matte view on both engines: a flat picture keeps its alpha a through the blur, also
// at its corners, and the erode maps it to (a - 1) x radius x 0.05 + a, then (a - e) / (1 - e),
// clamped.
struct ErodeCase {
    char const* name;
    float d;       // red above the backing: a = (d - 2000) / 4000
    float erode;   // percent
    float expected;
    bool ocl;
};

ErodeCase const kErode[] = {
    {"halfToZeroCpu", 4000, 0, 0.0f, false},
    {"threeQuartersToHalfCpu", 5000, 0, 0.5f, false},
    {"withShrinkCpu", 5000, 20, (0.5f - 0.2f) / 0.8f, false},
    {"shrinkAllCpu", 5000, 100, 0.0f, false},
    {"halfToZeroOcl", 4000, 0, 0.0f, true},
    {"threeQuartersToHalfOcl", 5000, 0, 0.5f, true},
    {"withShrinkOcl", 5000, 20, (0.5f - 0.2f) / 0.8f, true},
    {"shrinkAllOcl", 5000, 100, 0.0f, true},
};

int const erodeCases = test::cases("CorvaleHybrid", "ErodeFormula", kErode, [](ErodeCase const& c) {
    test::Result const r = render({{"viewMode", Value(std::int32_t(3))}, {"hybrid.blur", Value(20.0f)},
                                   {"hybrid.erode", Value(c.erode)}},
                                  flat(redAbove(c.d)), nullptr, c.ocl);
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_NEAR(at(*r.image, 0, 0).r, c.expected, 1e-3);  // a corner: no darkening there
    Pixel const got = at(*r.image, 4, 3);
    EXPECT_NEAR(got.r, c.expected, 1e-3);
    EXPECT_EQ(got.r, got.g);
    EXPECT_EQ(got.g, got.b);
    EXPECT_FLOAT_EQ(got.a, 1.0f);  // the foreground's alpha
});

// An erode of 100 empties the hybrid mask: the hybrid key is the R1 key alone, on both engines.
TEST(CorvaleHybridOcl, EmptyMaskLeavesTheR1Key) {
    test::ImagePtr const fg = test::picture({32, 24}, 11);
    auto data = spheres(12000, 26000, 45000);
    data->elements[2].middle.fill(4000);
    data->elements[2].inner.fill(3500);
    auto r1only = spheres(12000, 26000, 45000);
    for (bool ocl : {false, true}) {
        test::Result const hybrid = render({{"hybrid.enable", Value(true)}, {"hybrid.erode", Value(100.0f)}},
                                           fg, nullptr, ocl, data);
        test::Result const plain = render({}, fg, nullptr, ocl, r1only);
        ASSERT_TRUE(hybrid.ok && plain.ok);
        EXPECT_LT(test::maxDifference(*hybrid.image, *plain.image, Box(0, 0, 32, 24)), 2e-3) << ocl;
    }
}

// Every view agrees on both engines within the stated 2e-3, the hybrid key and the softened
// background included.
struct ViewCase {
    char const* name;
    std::vector<std::pair<char const*, Value>> params;
    bool background = false;
};

ViewCase const kViews[] = {
    {"final", {}},
    {"processed", {{"viewMode", Value(std::int32_t(1))}}},
    {"primarySolid", {{"viewMode", Value(std::int32_t(4))}, {"spill.mode", Value(std::int32_t(1))}}},
    {"outsideViews", {{"viewMode", Value(std::int32_t(7))}}},
    {"softenedNoBackground", {{"spill.mode", Value(std::int32_t(2))}}},
    {"amount30", {{"spill.amount", Value(30.0f)}, {"spill.mode", Value(std::int32_t(1))}}},
    {"adjustedLight", {{"viewMode", Value(std::int32_t(2))}}},
    {"hybrid", {{"hybrid.enable", Value(true)}, {"hybrid.erode", Value(20.0f)}}},
    {"hybridFractionalBlur", {{"hybrid.enable", Value(true)}, {"hybrid.blur", Value(7.5f)}}},
    {"hybridMatte", {{"viewMode", Value(std::int32_t(3))}, {"hybrid.blur", Value(12.0f)}}},
    {"softened", {{"spill.mode", Value(std::int32_t(2))}}, true},
    {"softenedHybrid", {{"spill.mode", Value(std::int32_t(2))}, {"hybrid.enable", Value(true)}}, true},
};

int const viewCases = test::cases("CorvaleViewsEngines", "OpenClEqualsCpu", kViews, [](ViewCase const& c) {
    test::ImagePtr const fg = keyer_testing::straightPattern({40, 30}, 21);
    auto const data = spheres(12000, 26000, 45000);
    auto const run = [&](bool ocl) {
        test::Harness h("corvale");
        h.param("corvaleData", dataValue(data)).param("backgroundColor", Value(Pixel{0.5f, 0.45f, 0.4f, 1}));
        for (auto const& [id, v] : c.params) h.param(id, v);
        h.input("foreground", fg);
        if (c.background) h.input("background", keyer_testing::straightPattern({40, 30}, 5));
        return h.eval(Request::whole({40, 30}), engineOf(ocl));
    };
    test::Result const cpu = run(false), ocl = run(true);
    ASSERT_TRUE(cpu.ok && ocl.ok);
    EXPECT_LT(test::maxDifference(*cpu.image, *ocl.image, Box(0, 0, 40, 30)), 2e-3);
    if (std::string(c.name) == "final") {  // the picture holds keyed, partial and kept pixels
        int partial = 0, clear = 0, kept = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                float const a = at(*cpu.image, x, y).a / std::max(at(*fg, x, y).a, 1e-6f);
                (a < 0.01f ? clear : a > 0.99f ? kept : partial) += 1;
            }
        EXPECT_GT(partial, 50);
        EXPECT_GT(clear + kept, 50);
    }
});

}  // namespace
}  // namespace fxx::corvale_ocl_test
