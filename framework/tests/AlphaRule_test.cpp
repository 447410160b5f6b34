// kit::AlphaRule::StraightAsRead: on the CPU a premultiplied input reaches the leaf as it came and
// its rows straighten each pixel as they read it, giving the bits the whole straightening pass
// (AlphaRule::Straight) gives, for the alphas the straightening treats apart (0, below 0.0001,
// NaN) and in one pixel or eight at a time; the output is marked straight. A straight input, and a
// filter of another rule, get no flag.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "framework/Composite.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::AlphaRule_test {
namespace {

using test::ImagePtr;

struct Probe {
    struct Params {
        int unused = 0;
    };
};

// What the probes last saw.
bool sawStraightens = false;
Image::AlphaType sawSource = Image::ALPHA_UNKNOWN;

Pixel rule(Pixel p) {
    return Pixel{p.r * 2.0f + p.a, p.g - p.b, p.b * p.a, p.a + 0.25f};
}

template <kit::AlphaRule Rule>
class RuleProbe : public kit::Filter<RuleProbe<Rule>, Probe::Params> {
public:
    static constexpr char const* kName =
        Rule == kit::AlphaRule::Straight ? "alphaRuleStraightProbe" : "alphaRuleReadProbe";
    static constexpr kit::AlphaRule kAlpha = Rule;
    static inline kit::Decl<Probe::Params> const kDecl{kit::input("input", "Input"), kit::output()};
    void render(kit::Frame<Probe::Params> const& f) const {
        sawStraightens = f.straightens;
        sawSource = f.src->alphaType;
        kit::mapPixels(kName, f, "none.none", [](Pixel p) { return rule(p); });
    }
};
kit::Registration<RuleProbe<kit::AlphaRule::Straight>> const straightRegistration("Alpha Rule Straight Probe",
                                                                                  caps::kEngines);
kit::Registration<RuleProbe<kit::AlphaRule::StraightAsRead>> const readRegistration("Alpha Rule Read Probe",
                                                                                    caps::kEngines);

// The same rule eight pixels at a time, the input straightened in lanes.
class LanesProbe : public kit::Filter<LanesProbe, Probe::Params> {
public:
    static constexpr char kName[] = "alphaRuleLanesProbe";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::StraightAsRead;
    static inline kit::Decl<Probe::Params> const kDecl{kit::input("input", "Input"), kit::output()};
    void render(kit::Frame<Probe::Params> const& f) const {
        bool const straighten = f.straightens;
        kit::lanes::mapQuads(
            kName, *f.src, *f.out, f.box,
            [straighten](kit::lanes::Quad const& in, kit::lanes::Quad& o) LANES_INLINE {
                kit::lanes::Quad q = in;
                if (straighten) kit::lanes::straighten(q);
                o.r = q.r * 2.0f + q.a;
                o.g = q.g - q.b;
                o.b = q.b * q.a;
                o.a = q.a + 0.25f;
            },
            [straighten](Pixel p) { return rule(straighten ? kit::straightened(p) : p); });
    }
};
kit::Registration<LanesProbe> const lanesRegistration("Alpha Rule Lanes Probe", caps::kEngines);

// A composed leaf that hands its input on straightened (its own pass only where the rows would
// have straightened it).
class SceneProbe : public kit::Composite<SceneProbe, Probe::Params> {
public:
    static constexpr char kName[] = "alphaRuleSceneProbe";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::StraightAsRead;
    static inline kit::Decl<Probe::Params> const kDecl{kit::input("input", "Input"), kit::output()};
    void render(kit::Scene<Probe::Params> const& s) const {
        sawStraightens = s.straightens;
        sawSource = s.src->alphaType;
        s.ctx.image = s.straightens ? s.engine.straighten(s.src) : s.src;
    }
};
kit::Registration<SceneProbe> const sceneRegistration("Alpha Rule Scene Probe", caps::kEngines);

// A premultiplied picture whose alphas cycle through those the straightening treats apart; 37
// pixels a row, so rows end past the last eight.
ImagePtr premultiplied() {
    Size const size{37, 5};
    ImagePtr const image(new Image(Image::Descriptor{size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                     Image::ALPHA_PREMULT, Box(0, 0, size.width, size.height)}));
    float const alphas[] = {0.0f, 3e-5f, 9.99e-5f, 1e-4f, 0.25f, 1.0f, 0.7f, std::numeric_limits<float>::quiet_NaN(),
                            -0.5f};
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            float* p = image->row<float>(y) + 4 * x;
            float const a = alphas[(x + 3 * y) % 9];
            for (int c = 0; c < 3; ++c)
                p[c] = float((x * 7 + y * 13 + c * 5) % 17) / 16.0f * (std::isnan(a) ? 1.0f : a);
            p[3] = a;
        }
    return image;
}

void expectSameBits(Image const& a, Image const& b) {
    ASSERT_EQ(a.dod, b.dod);
    for (int y = a.dod.y0; y < a.dod.y1; ++y)
        for (int x = 0; x < a.dod.width() * 4; ++x)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(a.row<float const>(y)[x]),
                      std::bit_cast<std::uint32_t>(b.row<float const>(y)[x]))
                << x / 4 << "," << y << " component " << x % 4;
}

test::Result run(char const* id, ImagePtr const& input) {
    test::Harness h(id);
    h.input("input", input);
    auto const cpu = test::cpuEngine();
    return h.eval(test::Request::whole(input->size), *cpu);
}

TEST(StraightAsRead, RowsGiveTheStraightenedPassBits) {
    ImagePtr const input = premultiplied();
    test::Result const straight = run("alphaRuleStraightProbe", input);
    EXPECT_FALSE(sawStraightens);
    EXPECT_EQ(sawSource, Image::ALPHA_STRAIGHT);
    for (char const* id : {"alphaRuleReadProbe", "alphaRuleLanesProbe"}) {
        SCOPED_TRACE(id);
        sawStraightens = false;
        test::Result const read = run(id, input);
        ASSERT_TRUE(straight.image && read.image);
        EXPECT_EQ(read.image->alphaType, Image::ALPHA_STRAIGHT);
        expectSameBits(*read.image, *straight.image);
    }
    run("alphaRuleReadProbe", input);
    EXPECT_TRUE(sawStraightens);
    EXPECT_EQ(sawSource, Image::ALPHA_PREMULT);
}

TEST(StraightAsRead, AStraightInputAndAComposedLeaf) {
    ImagePtr const input = premultiplied();
    auto const cpu = test::cpuEngine();
    ImagePtr const straight = cpu->straighten(input);
    run("alphaRuleReadProbe", straight);
    EXPECT_FALSE(sawStraightens);
    EXPECT_EQ(sawSource, Image::ALPHA_STRAIGHT);

    test::Result const composed = run("alphaRuleSceneProbe", input);
    EXPECT_TRUE(sawStraightens);
    EXPECT_EQ(sawSource, Image::ALPHA_PREMULT);
    ASSERT_TRUE(composed.image);
    expectSameBits(*composed.image, *straight);
    run("alphaRuleSceneProbe", straight);
    EXPECT_FALSE(sawStraightens);
}

}  // namespace
}  // namespace fxx::AlphaRule_test
