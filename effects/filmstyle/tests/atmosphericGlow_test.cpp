// "atmosphericGlow": frames against its children run by hand ("filmGlow", "smoke", "alphaComposite",
// "prismBlur", "orbs") with the leveled density and the preview computed pixel by pixel; formats
// and channels returned as given; a premultiplied input against its straightened picture; the
// pictures between the stages against the engine's two alpha passes; stages without a child left
// out; the declarations and the UI rules; the conformance table with the package's smoke sprites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ops/generator/tests/SmokeReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::atmosphericGlow_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;
using ParamList = std::vector<std::pair<std::string, Value>>;

Size const kFrame{64, 40};
Box const kAll(0, 0, 64, 40);

Request wholeWithSprites() {
    Request r = Request::whole(kFrame);
    r.resources = &test::smoke::shipped().manager;
    return r;
}

// A child run by hand on one picture (or the two layers of a composite) over the whole frame.
ImagePtr runChild(char const* id, ParamList const& params, std::vector<std::pair<char const*, ImagePtr>> const& inputs,
                  Engine& engine, char const* output = "output", Request const& r = wholeWithSprites()) {
    Harness h(id);
    for (auto const& [name, v] : params) h.param(name.c_str(), v);
    for (auto const& [name, image] : inputs) h.input(name, image);
    test::Result const out = h.eval(r, engine, output);
    EXPECT_TRUE(out.ok && out.image) << id;
    return out.image;
}

ImagePtr render(ParamList const& params, ImagePtr const& input, Engine& engine, Request r = wholeWithSprites()) {
    Harness h("atmosphericGlow");
    for (auto const& [name, v] : params) h.param(name.c_str(), v);
    if (input) h.input("input", input);
    test::Result const out = h.eval(r, engine);
    return out.ok ? out.image : nullptr;
}

// A float RGBA host picture over the frame from a rule per pixel.
template <class Rule>
ImagePtr made(Image::AlphaType alpha, Rule const& rule) {
    auto cpu = test::cpuEngine();
    ImagePtr out = cpu->create(Image::Descriptor{kFrame, Image::kFormat_Float, Image::kChannelMask_RGBA, alpha, kAll},
                               Image::kType_Host);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) *reinterpret_cast<Pixel*>(out->pixel(x, y)) = rule(x, y);
    return out;
}

double differencePremultiplied(ImagePtr const& a, ImagePtr const& b) {
    auto cpu = test::cpuEngine();
    return test::maxDifference(*cpu->premultiply(a), *cpu->premultiply(b), kAll);
}

ParamList const kQuiet{{"rays.enable", Value(false)}, {"smoke.enable", Value(false)}};

// With every optional stage off the effect is its film glow, whatever the region and the glow's
// values; tiles are that glow's pixels.
TEST(AtmosphericGlow, AllStagesOffIsTheFilmGlow) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 5);
    struct Case {
        double intensity, radius, threshold;
        Box region;
    };
    for (Case const& c : {Case{62, 30, 37, Box(0, 0, 64, 40)}, Case{150, 10, 10, Box(8, 4, 40, 30)}, Case{0, 30, 37, kAll}}) {
        SCOPED_TRACE(testing::Message() << c.intensity << " " << c.radius);
        ParamList const glow{{"glowIntensity", Value(c.intensity)}, {"glowRadius", Value(c.radius)},
                             {"glowThreshold", Value(c.threshold)}};
        ParamList params = kQuiet;
        for (auto const& [id, v] : glow) params.emplace_back("glow." + id, v);
        ImagePtr const got = render(params, input, *cpu, Request::tile(kFrame, c.region));
        ASSERT_TRUE(got);
        EXPECT_EQ(got->dod, c.region);
        ImagePtr const want = runChild("filmGlow", glow, {{"input", cpu->straighten(input)}}, *cpu);
        EXPECT_LE(test::maxDifference(*cpu->premultiply(got), *cpu->premultiply(want), c.region), 1e-5);
    }
}

// A one-channel, RGB or 8-bit input is worked on as float RGBA and comes back in the channels and
// format the engine gives it (the CPU engine's pictures are float).
TEST(AtmosphericGlow, ReturnsTheInputsFormatAndChannels) {
    auto cpu = test::cpuEngine();
    struct Case {
        Image::Format format;
        Image::ChannelMask mask;
    };
    for (Case const c : {Case{Image::kFormat_Float, Image::kChannelMask_A}, Case{Image::kFormat_UInt8, Image::kChannelMask_RGBA},
                         Case{Image::kFormat_Float, Image::kChannelMask_RGB}}) {
        SCOPED_TRACE(testing::Message() << int(c.format) << " " << int(c.mask));
        ImagePtr const input = cpu->convert(test::picture(kFrame, 9), c.format, c.mask);
        ImagePtr const ready = cpu->straighten(cpu->ready(input));
        ImagePtr const got = render(kQuiet, input, *cpu);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->format, ready->format);
        EXPECT_EQ(got->channelMask, c.mask);
        ImagePtr const rgba = cpu->convert(ready, Image::kFormat_Float, Image::kChannelMask_RGBA);
        if (rgba->alphaType != Image::ALPHA_OPAQUE) rgba->alphaType = Image::ALPHA_STRAIGHT;
        ImagePtr const want = cpu->convertToMatch(runChild("filmGlow", {}, {{"input", rgba}}, *cpu), ready);
        EXPECT_LE(test::maxDifference(*cpu->premultiply(got), *cpu->premultiply(want), kAll), 1e-5);
    }
}

// The leveled density d = max((smoke alpha - black) / range, 0), range = white - black or 1 when
// they meet.
double density(double smokeAlpha, double black, double white) {
    double range = white - black;
    if (std::fabs(range) < 0.001) range = 1;
    return std::max((smokeAlpha - black) / range, 0.0);
}

// Smoky rays with the rays off: the glowed picture G faded by the smoke's density, over the input,
// with the smoke added on top; and the two views of it.
TEST(AtmosphericGlow, SmokyRaysFadeTheGlowByTheLeveledSmoke) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 3);
    ImagePtr const working = cpu->straighten(input);
    ImagePtr const glowed = cpu->straighten(runChild("filmGlow", {}, {{"input", working}}, *cpu));
    ImagePtr const smoke = cpu->straighten(runChild("smoke", {{"blendMode", Value(std::uint32_t(0))}}, {{"input", glowed}}, *cpu));
    float densest = 0;
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) densest = std::max(densest, test::pixelAt(*smoke, x, y).a);
    ASSERT_GT(densest, 0.5f);  // sprites were found: there is smoke to level
    struct Case {
        std::uint32_t configuration;
        double black, white, add;
        std::uint32_t blend;  // the smoke's own: "None", "Normal", "Add", "Screen"; beyond them "Screen"
    };
    for (Case const c : {Case{3, 20, 65, 0, 3}, Case{3, 40, 40, 0, 3}, Case{5, 10, 80, 0, 3}, Case{2, 20, 65, 0, 3},
                         Case{2, 20, 65, 30, 2}, Case{2, 0, 50, 100, 3}, Case{2, 20, 65, 0.05, 1}, Case{2, 20, 65, 60, 9}}) {
        SCOPED_TRACE(testing::Message() << c.configuration << " " << c.black << " " << c.white << " " << c.add);
        ImagePtr const got = render({{"rays.enable", Value(false)}, {"smoke.configuration", Value(c.configuration)},
                                     {"smoke.blackLevel", Value(float(c.black))}, {"smoke.whiteLevel", Value(float(c.white))},
                                     {"smoke.addSmoke", Value(float(c.add))}, {"smoke.blendMode", Value(c.blend)}},
                                    input, *cpu);
        ASSERT_TRUE(got);
        double const b = c.black / 100, w = c.white / 100;
        ImagePtr const faded = made(Image::ALPHA_STRAIGHT, [&](int x, int y) {
            Pixel p = test::pixelAt(*glowed, x, y);
            p.a = float(std::clamp(p.a * density(test::pixelAt(*smoke, x, y).a, b, w), 0.0, 1.0));
            return p;
        });
        ImagePtr want;
        if (c.configuration == 3) {
            want = made(Image::ALPHA_OPAQUE, [&](int x, int y) {
                float const d = float(density(test::pixelAt(*smoke, x, y).a, b, w));
                return Pixel{d, d, d, 1};
            });
        } else if (c.configuration == 5) {
            want = made(Image::ALPHA_OPAQUE, [&](int x, int y) {
                Pixel const p = test::pixelAt(*faded, x, y);
                return Pixel{p.r * p.a, p.g * p.a, p.b * p.a, 1};
            });
        } else {
            want = runChild("alphaComposite", {}, {{"foreground", cpu->premultiply(faded)}, {"background", input}}, *cpu);
            if (c.add >= 0.1) {
                std::uint32_t const modes[] = {0, 1, 13, 5};
                want = runChild("alphaComposite", {{"mode", Value(modes[std::min(c.blend, 3u)])}, {"opacity", Value(float(c.add))}},
                                {{"foreground", cpu->premultiply(smoke)}, {"background", cpu->premultiply(want)}}, *cpu);
            }
        }
        EXPECT_LE(differencePremultiplied(got, want), 2e-5);
        EXPECT_TRUE(test::allFinite(*got, kAll));
    }
}

// The stages in their order, by configuration and rays order, against the children composed by
// hand: rays (premultiplied in, straight out; the rays alone while smoky rays are in effect), the
// glow, the smoke child's own composite or the density-faded layer over its backdrop, the views.
TEST(AtmosphericGlow, StagesRunInTheirOrderForEachConfiguration) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 6);
    ImagePtr const working = cpu->straighten(input);
    auto straight = [&](ImagePtr const& image) { return cpu->straighten(image); };
    auto rays = [&](ImagePtr const& x, char const* output) {
        return straight(runChild("rays", {}, {{"input", cpu->premultiply(x)}}, *cpu, output));
    };
    auto glow = [&](ImagePtr const& x) { return straight(runChild("filmGlow", {}, {{"input", x}}, *cpu)); };
    auto smoke = [&](ImagePtr const& x, ParamList const& p) { return straight(runChild("smoke", p, {{"input", x}}, *cpu)); };
    auto layer = [&](ImagePtr const& x) { return smoke(x, {{"blendMode", Value(std::uint32_t(0))}}); };
    // The layer x with its alpha faded by the density of the smoke layer s (default levels).
    auto faded = [&](ImagePtr const& x, ImagePtr const& s) {
        return made(Image::ALPHA_STRAIGHT, [&](int px, int py) {
            Pixel p = test::pixelAt(*x, px, py);
            p.a = float(std::clamp(p.a * density(test::pixelAt(*s, px, py).a, 0.2, 0.65), 0.0, 1.0));
            return p;
        });
    };
    auto preview = [&](ImagePtr const& x) {
        return made(Image::ALPHA_OPAQUE, [&](int px, int py) {
            Pixel const p = test::pixelAt(*x, px, py);
            return Pixel{p.r * p.a, p.g * p.a, p.b * p.a, 1};
        });
    };
    auto over = [&](ImagePtr const& fg, ImagePtr const& bg) {
        return runChild("alphaComposite", {}, {{"foreground", cpu->premultiply(fg)}, {"background", cpu->premultiply(bg)}}, *cpu);
    };
    struct Case {
        char const* name;
        ParamList params;
        std::function<ImagePtr()> want;
    };
    std::vector<Case> const cases{
        {"post glow smoke after pre-glow rays", {}, [&] { return smoke(glow(rays(working, "output")), {}); }},
        {"pre-glow smoke, post-glow rays",
         {{"smoke.configuration", Value(0u)}, {"rays.order", Value(1u)}},
         [&] { return rays(glow(smoke(working, {})), "output"); }},
        {"smoky rays before the glow, over the input",
         {{"smoke.configuration", Value(2u)}},
         [&] {
             ImagePtr const g = glow(rays(working, "rays"));
             return over(faded(g, layer(g)), working);
         }},
        {"smoky rays after the glow, over the glowed picture",
         {{"smoke.configuration", Value(2u)}, {"rays.order", Value(1u)}},
         [&] {
             ImagePtr const g = glow(working), r = rays(g, "rays");
             return over(faded(r, layer(r)), g);
         }},
        {"the rays alone, after the glow", {{"smoke.configuration", Value(4u)}, {"rays.order", Value(1u)}},
         [&] { return preview(rays(glow(working), "rays")); }},
        {"no rays to view: smoky rays of the glowed picture over the input",
         {{"smoke.configuration", Value(4u)}, {"rays.enable", Value(false)}},
         [&] {
             ImagePtr const g = glow(working);
             return over(faded(g, layer(g)), working);
         }},
        {"smoky rays seen alone", {{"smoke.configuration", Value(5u)}},
         [&] {
             ImagePtr const g = glow(rays(working, "rays"));
             return preview(faded(g, layer(g)));
         }},
        {"a smoke view with the smoke off: the plain pipeline",
         {{"smoke.configuration", Value(5u)}, {"smoke.enable", Value(false)}}, [&] { return glow(rays(working, "output")); }},
        {"the glow's own view: nothing else runs",
         {{"glow.view", Value(1u)}, {"smoke.configuration", Value(2u)}, {"orbs.enable", Value(true)}},
         [&] { return straight(runChild("filmGlow", {{"view", Value(1u)}}, {{"input", working}}, *cpu)); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr const got = render(c.params, input, *cpu);
        ImagePtr const want = c.want();
        ASSERT_TRUE(got && want);
        EXPECT_LE(differencePremultiplied(got, want), 2e-5);
    }
}

// The stages after the smoke, each against its child run by hand on the glowed picture.
TEST(AtmosphericGlow, PrismAndOrbsRunOnTheGlowedPicture) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 11);
    ImagePtr const glowed = cpu->straighten(runChild("filmGlow", {}, {{"input", cpu->straighten(input)}}, *cpu));
    struct Case {
        bool prism, orbs;
        double amount;
        Value seed;
    };
    for (Case const& c : {Case{true, false, 100, Value(std::int32_t(0))}, Case{true, false, 250, Value(std::int32_t(0))},
                          Case{false, true, 100, Value(std::int32_t(7))}, Case{false, true, 100, Value(7.5)},
                          Case{true, true, 60, Value(std::int32_t(3))}}) {
        SCOPED_TRACE(testing::Message() << c.prism << " " << c.orbs << " " << c.amount);
        ImagePtr const got = render({{"rays.enable", Value(false)}, {"smoke.enable", Value(false)}, {"prism.enable", Value(c.prism)},
                                     {"prism.amount", Value(c.amount)}, {"orbs.enable", Value(c.orbs)}, {"orbs.seed", c.seed},
                                     {"orbs.blendMode", Value(std::uint32_t(1))}},
                                    input, *cpu);
        ASSERT_TRUE(got);
        ImagePtr want = glowed;
        if (c.prism)
            want = cpu->straighten(runChild("prismBlur", {{"transform.xformScale", Value(float(c.amount))}},
                                            {{"input", cpu->premultiply(want)}}, *cpu));
        // A seed that is not a whole number reaches the orbs as 0.
        std::int32_t const seed = c.seed.type() == Value::kType_Int ? c.seed.toInt() : 0;
        if (c.orbs)
            want = runChild("orbs",
                            {{"flickerAmount", Value(0.0f)}, {"blendMode", Value(std::uint32_t(1))}, {"seed", Value(seed)}},
                            {{"input", want}}, *cpu);
        EXPECT_LE(differencePremultiplied(got, want), 1e-5);
        EXPECT_GT(differencePremultiplied(got, glowed), 1e-3);
    }
}

// A premultiplied float input that the rays read first is straightened and premultiplied again in
// one pass: the same bits as that input straightened beforehand by the engine (which the effect
// then premultiplies for the rays in the engine's own pass), in the configurations that read it so
// and in those that read the straight input (a flicker before the rays, the smoky rays' backdrop).
TEST(AtmosphericGlow, APremultipliedInputGivesTheBitsOfItsStraightenedPicture) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = made(Image::ALPHA_PREMULT, [](int x, int y) {
        float const a = x % 9 == 0 ? 0.0f : x % 9 == 1 ? 0.00005f : y % 3 == 0 ? 1.0f : float((x * 7 + y * 3) % 23 + 1) / 24.0f;
        return Pixel{a * float((x * 5) % 17) / 16.0f, a * float((y * 11) % 13) / 12.0f, a * float((x + y) % 7) / 6.0f, a};
    });
    ImagePtr const straight = cpu->straighten(input);
    ASSERT_EQ(straight->alphaType, Image::ALPHA_STRAIGHT);
    std::vector<ParamList> const cases{
        {},
        {{"smoke.configuration", Value(std::uint32_t(0))}},
        {{"smoke.configuration", Value(std::uint32_t(4))}},
        {{"smoke.configuration", Value(std::uint32_t(2))}},
        {{"rays.order", Value(std::uint32_t(1))}},
        {{"flicker.enable", Value(true)}, {"flicker.order", Value(std::uint32_t(0))}},
        {{"prism.enable", Value(true)}, {"grain.enable", Value(true)}, {"orbs.enable", Value(true)}, {"vignette.enable", Value(true)}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        ImagePtr const fromPremultiplied = render(cases[i], input, *cpu), fromStraight = render(cases[i], straight, *cpu);
        ASSERT_TRUE(fromPremultiplied && fromStraight);
        EXPECT_EQ(fromPremultiplied->alphaType, fromStraight->alphaType);
        ASSERT_EQ(fromPremultiplied->dod, fromStraight->dod);
        EXPECT_TRUE(test::samePixels(*fromPremultiplied, *fromStraight, kAll));
    }
}

// Between two stages the picture a child gives is straightened as a stage reads it, or straightened
// and premultiplied in one pass for a stage that takes it premultiplied (the rays after the glow,
// the smoky rays' composites): the same bits as the engine's straightening of every child's result
// followed by its premultiplying, the stages run by hand that way; under a host that works in
// straight alpha, every result straightened. A premultiplied input with alphas near 0, where the
// two passes are not the identity.
TEST(AtmosphericGlow, StagesTakeEachResultAsTheEnginesTwoPassesWouldGiveIt) {
    bool const vignette = boost::intrusive_ptr<Operator>(Operator::create("vyxVignette")) != nullptr;
    auto cpu = test::cpuEngine();
    ImagePtr const input = made(Image::ALPHA_PREMULT, [](int x, int y) {
        float const a = x % 7 == 0 ? 0.0f : x % 7 == 1 ? 0.00003f : y % 4 == 0 ? 1.0f : float((x * 5 + y * 3) % 19 + 1) / 20.0f;
        return Pixel{a * float((x * 3) % 11) / 10.0f, a * float((y * 7) % 13) / 12.0f, a * float((x + 2 * y) % 9) / 8.0f, a};
    });
    // The host's alpha: premultiplied processing, or straight (the children then take straight
    // pictures too).
    Request request = wholeWithSprites();
    auto straight = [&](ImagePtr const& image) { return cpu->straighten(image); };
    auto premultiplied = [&](ImagePtr const& image) {
        return request.flags & Operator::OutputContext::kFlag_StraightAlpha ? image : cpu->premultiply(image);
    };
    auto runChild = [&](char const* id, ParamList const& params, std::vector<std::pair<char const*, ImagePtr>> const& inputs,
                        Engine& engine, char const* output = "output") {
        return atmosphericGlow_test::runChild(id, params, inputs, engine, output, request);
    };
    ImagePtr const working = straight(input);
    auto rays = [&](ImagePtr const& x, char const* output) {
        return straight(runChild("rays", {}, {{"input", premultiplied(x)}}, *cpu, output));
    };
    auto glow = [&](ImagePtr const& x) { return straight(runChild("filmGlow", {}, {{"input", x}}, *cpu)); };
    auto over = [&](ImagePtr const& fg, ImagePtr const& bg, ParamList const& p) {
        return straight(
            runChild("alphaComposite", p, {{"foreground", premultiplied(fg)}, {"background", premultiplied(bg)}}, *cpu));
    };
    // The stages after the smoke that a case switches on: the prism (premultiplied in), the grain
    // (straight in: after the prism a view it straightens as it reads; its size 6 reaches it as
    // 0.64, one cell a pixel), the orbs (straight in), the vignette (premultiplied in).
    struct After {
        bool prism, orbs, vignette, grain = false;
    };
    auto after = [&](ImagePtr x, After const& a) {
        if (a.prism)
            x = straight(runChild("prismBlur", {{"transform.xformScale", Value(100.0f)}}, {{"input", premultiplied(x)}}, *cpu));
        if (a.grain)
            x = straight(runChild("grain", {{"size", Value(0.1f + 0.09f * 6.0f)}, {"amount", Value(300.0)}}, {{"input", x}}, *cpu));
        if (a.orbs)
            x = straight(runChild("orbs", {{"flickerAmount", Value(0.0f)}, {"blendMode", Value(0u)}, {"seed", Value(std::int32_t(0))}},
                                  {{"input", x}}, *cpu));
        if (a.vignette)
            x = straight(runChild("vyxVignette",
                                  {{"color", Value(Pixel{0, 0, 0, 1})}, {"opacity", Value(70.0f)}, {"blur", Value(Point2D{20, 20})},
                                   {"applyMode", Value(1u)}, {"vignette.roundness", Value(100.0f)}, {"vignette.size", Value(90.0f)},
                                   {"vignette.aspect", Value(33.0f)}, {"vignette.blur", Value(Point2D{310, 310})}},
                                  {{"input", premultiplied(x)}}, *cpu));
        return x;
    };
    // The rays before the glow, or after it (on the glow's premultiplied result, straightened and
    // premultiplied again).
    auto smoked = [&](bool raysAfter) {
        ImagePtr const x = raysAfter ? rays(glow(working), "output") : glow(rays(working, "output"));
        return straight(runChild("smoke", {}, {{"input", x}}, *cpu));
    };
    auto smokyRays = [&](bool raysAfter) {
        ImagePtr const glowed = raysAfter ? glow(working) : nullptr;
        ImagePtr const g = raysAfter ? rays(glowed, "rays") : glow(rays(working, "rays"));
        ImagePtr const smoke = straight(runChild("smoke", {{"blendMode", Value(0u)}}, {{"input", g}}, *cpu));
        ImagePtr const faded = made(Image::ALPHA_STRAIGHT, [&](int px, int py) {
            Pixel p = test::pixelAt(*g, px, py);
            // The default levels, 20 and 65, in the effect's float arithmetic.
            float const black = 20.0f * 0.01f, range = 65.0f * 0.01f - black;
            p.a = std::clamp(p.a * std::max((test::pixelAt(*smoke, px, py).a - black) / range, 0.0f), 0.0f, 1.0f);
            return p;
        });
        ImagePtr const backdrop = raysAfter ? glowed : working;
        return over(smoke, over(faded, backdrop, {}), {{"mode", Value(5u)}, {"opacity", Value(40.0f * 0.01f * 100.0f)}});
    };
    struct Case {
        char const* name;
        bool smoky, raysAfter;
        After stages;
        bool straightHost = false;
    };
    for (Case const& c : {Case{"smoke", false, false, {false, false, false}}, Case{"prism", false, false, {true, false, false}},
                          Case{"orbs", false, false, {false, true, false}}, Case{"vignette", false, false, {false, false, true}},
                          Case{"rays after the glow", false, true, {true, true, true}},
                          Case{"grain after the prism", false, false, {true, true, true, true}},
                          Case{"grain after the prism, rays after the glow", false, true, {true, false, true, true}},
                          Case{"smoky rays over the input", true, false, {false, false, false}},
                          Case{"smoky rays over the glow", true, true, {true, true, true}},
                          Case{"a straight host, rays after the glow", false, true, {true, true, true}, true},
                          Case{"a straight host, smoky rays", true, false, {true, true, true}, true}}) {
        if (c.stages.vignette && !vignette) continue;
        SCOPED_TRACE(c.name);
        request = wholeWithSprites();
        if (c.straightHost) request.flags |= Operator::OutputContext::kFlag_StraightAlpha;
        ParamList params{{"prism.enable", Value(c.stages.prism)}, {"orbs.enable", Value(c.stages.orbs)},
                         {"vignette.enable", Value(c.stages.vignette)}, {"vignette.opacity", Value(70.0)},
                         {"vignette.applyMode", Value(1u)}, {"vignette.blur", Value(20.0f)}};
        if (c.smoky) {
            params.emplace_back("smoke.configuration", Value(2u));
            params.emplace_back("smoke.addSmoke", Value(40.0f));
        }
        if (c.raysAfter) params.emplace_back("rays.order", Value(1u));
        if (c.stages.grain) {
            params.emplace_back("grain.enable", Value(true));
            params.emplace_back("grain.size", Value(std::int32_t(6)));
            params.emplace_back("grain.amount", Value(300.0));
        }
        // The stages convert the pictures they are handed over where they lie: never the input.
        ImagePtr const kept = made(Image::ALPHA_PREMULT, [&](int x, int y) { return test::pixelAt(*input, x, y); });
        ImagePtr const got = render(params, input, *cpu, request);
        EXPECT_TRUE(test::samePixels(*input, *kept, kAll));
        ImagePtr const want = after(c.smoky ? smokyRays(c.raysAfter) : smoked(c.raysAfter), c.stages);
        ASSERT_TRUE(got && want);
        ASSERT_EQ(got->dod, want->dod);
        EXPECT_TRUE(test::samePixels(*got, *want, kAll)) << test::maxDifference(*got, *want, kAll);
    }
}

// The grain stage: "grain" on the glowed picture, the group's whole-number size s reaching it as
// 0.1 + 0.09 s (20 gives 1.9), its other values the user's.
TEST(AtmosphericGlow, TheGrainStageIsTheGrainOnTheGlowedPicture) {
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 13);
    ImagePtr const glowed = cpu->straighten(runChild("filmGlow", {}, {{"input", cpu->straighten(input)}}, *cpu));
    struct Case {
        std::int32_t size;
        double childSize;
        std::int32_t seed;
        bool mono;
    };
    for (Case const& c : {Case{20, 1.9, 0, false}, Case{0, 0.1, 5, false}, Case{100, 9.1, 2, true}, Case{50, 4.6, 0, true}}) {
        SCOPED_TRACE(testing::Message() << c.size);
        ParamList p = kQuiet;
        for (auto const& v : ParamList{{"grain.enable", Value(true)}, {"grain.size", Value(c.size)}, {"grain.seed", Value(c.seed)},
                                       {"grain.mono", Value(c.mono)}, {"grain.amount", Value(80.0)}})
            p.push_back(v);
        ImagePtr const got = render(p, input, *cpu);
        ASSERT_TRUE(got);
        ImagePtr const want = runChild("grain",
                                       {{"size", Value(float(c.childSize))}, {"seed", Value(c.seed)}, {"animate", Value(true)},
                                        {"mono", Value(c.mono)}, {"amount", Value(80.0)}},
                                       {{"input", glowed}}, *cpu);
        EXPECT_LE(differencePremultiplied(got, cpu->straighten(want)), 1e-5);
        EXPECT_GT(differencePremultiplied(got, glowed), 1e-3);
    }
}

// The vignette stage: "vyxVignette" on the premultiplied glowed picture, its blur the group's blur
// times its per-axis percentages and its softness the same plus 10 per axis.
TEST(AtmosphericGlow, TheVignetteShadesTheGlowedPicture) {
    if (!boost::intrusive_ptr<Operator>(Operator::create("vyxVignette"))) GTEST_SKIP() << "no vignette is registered";
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 12);
    ImagePtr const glowed = cpu->straighten(runChild("filmGlow", {}, {{"input", cpu->straighten(input)}}, *cpu));
    struct Case {
        float blur;
        Point2D blurXY;
        float softness;
        Point2D softnessXY;
        std::uint32_t mode;
        Pixel color;
    };
    for (Case const& c : {Case{0, {100, 100}, 300, {100, 100}, 1, {0, 0, 0, 1}}, Case{50, {100, 50}, 100, {100, 200}, 4, {0.2f, 0.1f, 0.6f, 1}},
                          Case{20, {0, 300}, 0, {0, 0}, 1, {1, 1, 1, 1}}}) {
        SCOPED_TRACE(testing::Message() << c.blur << " " << c.softness << " " << c.mode);
        ParamList p = kQuiet;
        for (auto const& v : ParamList{{"vignette.enable", Value(true)},      {"vignette.blur", Value(c.blur)},
                                       {"vignette.blurXY", Value(c.blurXY)},  {"vignette.softness", Value(c.softness)},
                                       {"vignette.softnessXY", Value(c.softnessXY)}, {"vignette.applyMode", Value(c.mode)},
                                       {"vignette.color", Value(c.color)},    {"vignette.opacity", Value(70.0)}})
            p.push_back(v);
        ImagePtr const got = render(p, input, *cpu);
        ASSERT_TRUE(got);
        Point2D const blur{c.blur * c.blurXY.x / 100, c.blur * c.blurXY.y / 100};
        Point2D const soft{c.softness * c.softnessXY.x / 100 + 10, c.softness * c.softnessXY.y / 100 + 10};
        ImagePtr const want = cpu->straighten(runChild("vyxVignette",
                                                       {{"color", Value(c.color)},
                                                        {"opacity", Value(70.0f)},
                                                        {"blur", Value(blur)},
                                                        {"applyMode", Value(c.mode)},
                                                        {"vignette.roundness", Value(100.0f)},
                                                        {"vignette.size", Value(90.0f)},
                                                        {"vignette.aspect", Value(33.0f)},
                                                        {"vignette.blur", Value(soft)}},
                                                       {{"input", cpu->premultiply(glowed)}}, *cpu));
        EXPECT_LE(differencePremultiplied(got, want), 1e-5);
        EXPECT_GT(differencePremultiplied(got, glowed), 0.05);
    }
}

// No input: no output. Stages whose child renders nothing or is not registered (the vignette where
// its library is not loaded) leave the picture as it was.
TEST(AtmosphericGlow, MissingInputAndStagesWithoutAPicture) {
    auto cpu = test::cpuEngine();
    EXPECT_FALSE(render(kQuiet, nullptr, *cpu));
    ImagePtr const input = test::picture(kFrame, 4);
    ImagePtr const plain = render(kQuiet, input, *cpu);
    ASSERT_TRUE(plain);
    if (!boost::intrusive_ptr<Operator>(Operator::create("vyxVignette"))) {
        ParamList p = kQuiet;
        p.emplace_back("vignette.enable", Value(true));
        ImagePtr const got = render(p, input, *cpu);
        ASSERT_TRUE(got);
        EXPECT_EQ(test::maxDifference(*got, *plain, kAll), 0.0);
    }
    if (!Harness("grain").input("input", input).eval(Request::whole(kFrame), *cpu).ok) {
        ParamList p = kQuiet;
        p.emplace_back("grain.enable", Value(true));
        ImagePtr const got = render(p, input, *cpu);
        ASSERT_TRUE(got);
        EXPECT_EQ(test::maxDifference(*got, *plain, kAll), 0.0);
    }
}

TEST(AtmosphericGlow, DeclaresNineGroupsAroundItsChildren) {
    test::RecordingInitContext init;
    init.resourcesPtr = &test::smoke::shipped().manager;
    boost::intrusive_ptr<Operator> op(Operator::create("atmosphericGlow"));
    ASSERT_TRUE(op && op->init(init));
    std::vector<std::string> groups;
    for (auto const& g : init.groups)
        if (g.parents.empty()) groups.push_back(g.id.str());
    EXPECT_EQ(groups, (std::vector<std::string>{"glow", "flicker", "rays", "smoke", "prism", "grain", "orbs", "postcc", "vignette"}));
    struct Case {
        char const* id;
        double value;
        char const* group;  // innermost
    };
    for (Case const c : {Case{"glow.view", 0, "glow"}, Case{"glow.glowIntensity", 62, "glow"}, Case{"glow.applyMode", 5, "glow"},
                         Case{"flicker.order", 1, "flicker"}, Case{"flicker.flickerStyle", 0, "flicker"},
                         Case{"flicker.amount", 25, "flicker"}, Case{"rays.enable", 1, "rays"}, Case{"rays.length", 80, "rays"},
                         Case{"smoke.configuration", 1, "smoke"}, Case{"smoke.blackLevel", 20, "tuning"},
                         Case{"smoke.whiteLevel", 65, "tuning"}, Case{"smoke.fogOpacity", 50, "smoke.fog"},
                         Case{"prism.amount", 100, "prism"}, Case{"prism.prism.weight", 100, "prism"}, Case{"grain.size", 20, "grain"},
                         Case{"grain.amount.red", 25, "grain"}, Case{"orbs.flickerAmount", 0, "orbs"}, Case{"postcc.gamma", 0, "postcc"},
                         Case{"vignette.opacity", 90, "vignette"}, Case{"vignette.softness", 300, "vignette.shape"}}) {
        SCOPED_TRACE(c.id);
        auto const* p = init.parameter(ID(c.id));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->definition.defaultValue.toDouble(), c.value);
        ASSERT_FALSE(p->groups.empty());
        EXPECT_EQ(p->groups.back().str(), c.group);
    }
    // The host sees the grain's size as a whole number; the glow's view has three items.
    EXPECT_EQ(init.parameter(ID("grain.size"))->definition.type, ParamDef::kType_Int);
    EXPECT_EQ(init.parameter(ID("glow.view"))->definition.items.size(), 3u);
    EXPECT_EQ(init.parameter(ID("orbs.blendMode"))->definition.label.str(), "Blend Mode");
    for (char const* hidden : {"orbs.preserveAlpha", "orbs.inputBlendMode", "glow.glowRadiusXY", "glow.secondaryGlow.enable",
                               "rays.opacity", "postcc.tintAmount", "vignette.vignette.size"})
        EXPECT_FALSE(init.parameter(ID(hidden))) << hidden;
    for (char const* shown : {"smoke.spriteNum", "smoke.blendMode", "rays.position", "rays.underSource", "orbs.lightSource",
                              "vignette.blurXY", "vignette.softnessXY", "vignette.applyMode"})
        EXPECT_TRUE(init.parameter(ID(shown))) << shown;
}

TEST(AtmosphericGlow, SwitchesViewAndConfigurationGreyWhatTheyMakeMeaningless) {
    boost::intrusive_ptr<Operator> op(Operator::create("atmosphericGlow"));
    ASSERT_TRUE(op && op->uiDef());
    UiDefinition const* ui = op->uiDef();
    test::RecordingUiContext ctx;
    auto enabledAfterUpdate = [&](char const* id) {
        ui->update(ID(id), ctx);
        return ctx.enabled.at(ID(id));
    };
    // A fresh instance: the rays and smoke on ("Post Glow"), the other six groups off.
    ctx.values = {{ID("glow.view"), Value(std::uint32_t(0))},   {ID("smoke.configuration"), Value(std::uint32_t(1))},
                  {ID("rays.enable"), Value(true)},             {ID("smoke.enable"), Value(true)},
                  {ID("flicker.enable"), Value(false)},         {ID("prism.enable"), Value(false)},
                  {ID("grain.enable"), Value(false)},           {ID("orbs.enable"), Value(false)},
                  {ID("postcc.enable"), Value(false)},          {ID("vignette.enable"), Value(false)},
                  {ID("glow.rgbScale.enable"), Value(false)},   {ID("grain.mono"), Value(false)}};
    for (char const* off : {"flicker.amount", "prism.amount", "grain.size", "orbs.scale", "postcc.hue", "vignette.opacity",
                            "glow.rgbScale.redScale", "smoke.blackLevel", "smoke.whiteLevel", "smoke.addSmoke"})
        EXPECT_FALSE(enabledAfterUpdate(off)) << off;
    for (char const* on : {"rays.length", "smoke.scale", "smoke.color", "smoke.fogColor", "glow.glowRadius", "vignette.enable"})
        EXPECT_TRUE(enabledAfterUpdate(on)) << on;
    // Smoky rays and the views: the tuning on, the smoke's colours off.
    for (std::uint32_t configuration : {2u, 3u, 4u, 5u}) {
        ctx.values[ID("smoke.configuration")] = Value(configuration);
        EXPECT_TRUE(enabledAfterUpdate("smoke.blackLevel"));
        EXPECT_TRUE(enabledAfterUpdate("smoke.addSmoke"));
        EXPECT_FALSE(enabledAfterUpdate("smoke.color"));
        EXPECT_FALSE(enabledAfterUpdate("smoke.fogColor"));
    }
    // The glow's own views leave only the glow group editable.
    ctx.values[ID("vignette.enable")] = Value(true);
    ctx.values[ID("glow.rgbScale.enable")] = Value(true);
    for (std::uint32_t view : {1u, 2u, 0u}) {
        ctx.values[ID("glow.view")] = Value(view);
        EXPECT_EQ(enabledAfterUpdate("vignette.opacity"), view == 0);
        EXPECT_EQ(enabledAfterUpdate("rays.length"), view == 0);
        EXPECT_TRUE(enabledAfterUpdate("glow.glowIntensity"));
        EXPECT_TRUE(enabledAfterUpdate("glow.rgbScale.blueScale"));
    }
    // The grain's own rule under "grain.": monochrome greys the green and blue amounts.
    ctx.values[ID("grain.enable")] = Value(true);
    ctx.values[ID("grain.mono")] = Value(true);
    EXPECT_FALSE(enabledAfterUpdate("grain.amount.green"));
    EXPECT_TRUE(enabledAfterUpdate("grain.amount.red"));
    // Changes ask for the updates that follow from them.
    ctx.transcript.clear();
    ui->changed(ID("glow.view"), ctx);
    std::vector<std::string> const groups(ctx.transcript.begin(), ctx.transcript.begin() + 9);
    EXPECT_EQ(groups, (std::vector<std::string>{"update glow.*", "update flicker.*", "update rays.*", "update smoke.*",
                                                "update prism.*", "update grain.*", "update postcc.*", "update orbs.*",
                                                "update vignette.*"}));
    ctx.transcript.clear();
    ui->changed(ID("smoke.configuration"), ctx);
    EXPECT_EQ(ctx.transcript, (std::vector<std::string>{"update smoke.addSmoke", "update smoke.blackLevel",
                                                        "update smoke.whiteLevel", "update smoke.color", "update smoke.fogColor"}));
    ctx.transcript.clear();
    ui->changed(ID("prism.enable"), ctx);
    EXPECT_EQ(ctx.transcript, (std::vector<std::string>{"update prism.*"}));
}

int const conformance = [] {
    test::Conformance c{"atmosphericGlow",
                        {{"defaults", {}},
                         {"preGlowSmoke", {{"smoke.configuration", Value(std::uint32_t(0))}, {"rays.order", Value(std::uint32_t(1))}}},
                         {"smokyRays", {{"smoke.configuration", Value(std::uint32_t(2))}, {"smoke.addSmoke", Value(30.0f)}}},
                         {"viewMatte", {{"smoke.configuration", Value(std::uint32_t(3))}}},
                         {"viewRays", {{"smoke.configuration", Value(std::uint32_t(4))}}},
                         {"viewSmokyRays", {{"smoke.configuration", Value(std::uint32_t(5))}, {"smoke.blackLevel", Value(0.0f)}}},
                         {"prismOrbsFlicker",
                          {{"prism.enable", Value(true)}, {"orbs.enable", Value(true)}, {"flicker.enable", Value(true)},
                           {"smoke.enable", Value(false)}}}}};
    c.resources = &test::smoke::shipped().manager;
    // The smoke's engines sample its sprites by different rules (0.02 apart at most), the orbs'
    // differ by 1e-3 per orb; smoke laid on before the film glow passes through the glow's
    // threshold ramp, which steepens differences by up to about 1.8.
    c.tolerance = 0.04;
    c.tileTolerance = 1e-4;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::atmosphericGlow_test
