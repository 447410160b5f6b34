// Alpha as it is read by a leaf's rows of its own (kAlphaAsItReads with kit::readAs and
// kit::lanes::readAs, Frame::read and Scene::read): on the CPU a premultiplied or straight input
// reaches the leaf as it came and its rows convert each pixel as they read it, giving the bits the
// engine's pass (the same leaf without kAlphaAsItReads) gives, for the alphas the straightening
// treats apart (0, below 0.0001, NaN) and one pixel or eight at a time; the output is marked as the
// rule makes it. A composed leaf does the same, and its source handed on, or converted(), is the
// engine's picture.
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

struct Params {
    bool handOn = false;  // the composed probe: its source as the output
};

// What the probes last saw.
kit::AlphaRead sawRead = kit::AlphaRead::AsStored;
Image::AlphaType sawSource = Image::ALPHA_UNKNOWN;

Pixel rule(Pixel p) {
    return Pixel{p.r * 2.0f + p.a, p.g - p.b, p.b * p.a, p.a + 0.25f};
}

// The rule eight pixels at a time in rows of the probe's own, the input converted as it is read.
template <kit::AlphaRule Rule, bool AsRead, char const* Name>
class LanesProbe : public kit::Filter<LanesProbe<Rule, AsRead, Name>, Params> {
public:
    static constexpr char const* kName = Name;
    static constexpr kit::AlphaRule kAlpha = Rule;
    static constexpr bool kAlphaAsItReads = AsRead;
    static inline kit::Decl<Params> const kDecl{kit::input("input", "Input"), kit::output()};
    void render(kit::Frame<Params> const& f) const {
        sawRead = f.read;
        sawSource = f.src->alphaType;
        kit::AlphaRead const read = f.read;
        kit::lanes::mapQuads(
            kName, *f.src, *f.out, f.box,
            [read](kit::lanes::Quad const& in, kit::lanes::Quad& o) LANES_INLINE {
                kit::lanes::Quad q = in;
                kit::lanes::readAs(q, read);
                o.r = q.r * 2.0f + q.a;
                o.g = q.g - q.b;
                o.b = q.b * q.a;
                o.a = q.a + 0.25f;
            },
            [read](Pixel p) { return rule(kit::readAs(p, read)); });
    }
};
constexpr char kStraightPass[] = "alphaRuleStraightPass", kStraightRead[] = "alphaRuleStraightRead";
constexpr char kPremulPass[] = "alphaRulePremulPass", kPremulRead[] = "alphaRulePremulRead";
kit::Registration<LanesProbe<kit::AlphaRule::Straight, false, kStraightPass>> const r1("Alpha Rule Probe 1", caps::kEngines);
kit::Registration<LanesProbe<kit::AlphaRule::Straight, true, kStraightRead>> const r2("Alpha Rule Probe 2", caps::kEngines);
kit::Registration<LanesProbe<kit::AlphaRule::Always, false, kPremulPass>> const r3("Alpha Rule Probe 3", caps::kEngines);
kit::Registration<LanesProbe<kit::AlphaRule::Always, true, kPremulRead>> const r4("Alpha Rule Probe 4", caps::kEngines);

// A composed leaf: its own rows read the source straightened as they go, or it hands the source on.
class SceneProbe : public kit::Composite<SceneProbe, Params> {
public:
    static constexpr char kName[] = "alphaRuleSceneProbe";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kAlphaAsItReads = true;
    static inline kit::Decl<Params> const kDecl{kit::input("input", "Input"), kit::output(),
                                                kit::param("handOn", ParamDef::boolean(false), &Params::handOn)};
    void render(kit::Scene<Params> const& s) const {
        sawRead = s.read;
        sawSource = s.src->alphaType;
        if (s.p.handOn) {
            s.ctx.image = s.src;
            return;
        }
        ImagePtr const out = s.engine.create(kit::outputDescriptor(*s.src, s.box), Image::kType_Engine);
        kit::AlphaRead const read = s.read;
        kit::mapPixels(kName, *s.src, *out, s.box, [read](Pixel p) { return rule(kit::readAs(p, read)); });
        s.ctx.image = out;
    }
};
kit::Registration<SceneProbe> const sceneRegistration("Alpha Rule Scene Probe", caps::kEngines);

// A picture whose alphas cycle through those the straightening treats apart; 37 pixels a row, so
// rows end past the last eight.
ImagePtr picture(Image::AlphaType state) {
    Size const size{37, 5};
    ImagePtr const image(new Image(
        Image::Descriptor{size, Image::kFormat_Float, Image::kChannelMask_RGBA, state, Box(0, 0, size.width, size.height)}));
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

test::Result run(char const* id, ImagePtr const& input, bool handOn = false) {
    test::Harness h(id);
    h.input("input", input);
    if (handOn) h.param("handOn", Value(true));
    auto const cpu = test::cpuEngine();
    return h.eval(test::Request::whole(input->size), *cpu);
}

TEST(AlphaAsReadOwnRows, EightAtATimeGiveTheEnginesPassBits) {
    struct Case {
        char const* pass;
        char const* read;
        Image::AlphaType input;
        kit::AlphaRead reads;
        Image::AlphaType seen;
    } const cases[] = {
        {kStraightPass, kStraightRead, Image::ALPHA_PREMULT, kit::AlphaRead::Straighten, Image::ALPHA_STRAIGHT},
        {kStraightPass, kStraightRead, Image::ALPHA_STRAIGHT, kit::AlphaRead::AsStored, Image::ALPHA_STRAIGHT},
        {kPremulPass, kPremulRead, Image::ALPHA_STRAIGHT, kit::AlphaRead::Premultiply, Image::ALPHA_PREMULT},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.read);
        ImagePtr const input = picture(c.input);
        test::Result const pass = run(c.pass, input);
        EXPECT_EQ(sawRead, kit::AlphaRead::AsStored);
        test::Result const read = run(c.read, input);
        EXPECT_EQ(sawRead, c.reads);
        EXPECT_EQ(sawSource, c.seen);
        ASSERT_TRUE(pass.image && read.image);
        EXPECT_EQ(read.image->alphaType, pass.image->alphaType);
        expectSameBits(*read.image, *pass.image);
    }
}

TEST(AlphaAsReadOwnRows, AComposedLeafReadsAndHandsOnTheStraightenedPicture) {
    ImagePtr const input = picture(Image::ALPHA_PREMULT);
    auto const cpu = test::cpuEngine();
    ImagePtr const straight = cpu->straighten(input);
    test::Result const rows = run("alphaRuleSceneProbe", input);
    EXPECT_EQ(sawRead, kit::AlphaRead::Straighten);
    EXPECT_EQ(sawSource, Image::ALPHA_STRAIGHT);
    test::Result const fromStraight = run("alphaRuleSceneProbe", straight);
    EXPECT_EQ(sawRead, kit::AlphaRead::AsStored);
    ASSERT_TRUE(rows.image && fromStraight.image);
    expectSameBits(*rows.image, *fromStraight.image);

    // Its source handed on is the straightened picture, not the premultiplied pixels.
    test::Result const handed = run("alphaRuleSceneProbe", input, true);
    ASSERT_TRUE(handed.image);
    EXPECT_EQ(handed.image->alphaType, Image::ALPHA_STRAIGHT);
    expectSameBits(*handed.image, *straight);
}

}  // namespace
}  // namespace fxx::AlphaRule_test
