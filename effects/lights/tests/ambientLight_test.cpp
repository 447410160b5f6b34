// "ambientLight": the light against its formula on every channel, its eight-pixel rows against its
// one-pixel rule, the bypass at brightness 0, the gel preset menu against the gel table, the
// request missing the input; the conformance table.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "imaging/Gels.h"
#include "framework/UiDefinition.h"
#include "tests/support/Conformance.h"
#include "tests/support/ImageFixture.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::ambientLight_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{48, 36};

Pixel at(Image const& image, int x, int y) { return *reinterpret_cast<Pixel const*>(image.pixel(x, y)); }

// rgb (1 + k colour.rgb), alpha kept, over the whole picture; straight and premultiplied alike.
TEST(AmbientLight, ScalesEachChannelByItsLight) {
    struct Case {
        char const* name;
        double brightness;
        Pixel color;
        Image::AlphaType alpha;
    };
    auto const cpu = test::cpuEngine();
    for (Case const& c : {Case{"whiteDefault", 50, Pixel{1, 1, 1, 1}, Image::ALPHA_PREMULT},
                          Case{"whiteMost", 500, Pixel{1, 1, 1, 0}, Image::ALPHA_PREMULT},
                          Case{"tinted", 120, Pixel{0.9f, 0.3f, 0.05f, 1}, Image::ALPHA_STRAIGHT},
                          Case{"black", 300, Pixel{0, 0, 0, 1}, Image::ALPHA_PREMULT}}) {
        ImagePtr const input = test::picture(kFrame, 3, Box(-4, 2, 40, 36));
        input->alphaType = c.alpha;
        Harness op("ambientLight");
        op.input("input", input).param("brightness", Value(c.brightness)).param("color", Value(c.color));
        test::Result const r = op.eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.ok && r.image) << c.name;
        EXPECT_EQ(r.image->dod, Box(0, 2, 40, 36)) << c.name;
        EXPECT_EQ(r.image->alphaType, c.alpha) << c.name;
        double const k = c.brightness / 100.0;
        for (int y = 2; y < 36; ++y)
            for (int x = 0; x < 40; ++x) {
                Pixel const s = at(*input, x, y), o = at(*r.image, x, y);
                ASSERT_NEAR(o.r, s.r * (1 + k * c.color.r), 1e-6) << c.name;
                ASSERT_NEAR(o.g, s.g * (1 + k * c.color.g), 1e-6) << c.name;
                ASSERT_NEAR(o.b, s.b * (1 + k * c.color.b), 1e-6) << c.name;
                ASSERT_EQ(o.a, s.a) << c.name;
            }
    }
}

// The CPU rows take eight pixels at a time and the rest of each row one by one: the same pixel
// gives the same bits either way, for lights that leave a channel, grow it or zero it and for
// values a picture seldom holds (NaN, infinities, signed zeros, values beyond 0..1).
TEST(AmbientLight, EightPixelRowsEqualThePixelRuleToTheBit) {
    float const nan = std::nanf(""), inf = INFINITY;
    float const values[] = {0.0f, -0.0f, 1e-6f, 0.25f, 0.5f, 0.75f, 1.0f, 1.3f, -0.4f, 7.0f, inf, -inf, nan, 3e38f, 0.00005f};
    int const rows = 40;
    auto const cpu = test::cpuEngine();
    for (Image::AlphaType alpha : {Image::ALPHA_PREMULT, Image::ALPHA_STRAIGHT}) {
        ImagePtr const input = test::laneTailPicture(values, rows, alpha);
        for (auto const& [brightness, color] : {std::pair{50.0, Pixel{1, 1, 1, 1}}, std::pair{317.0, Pixel{0.9f, 0.3f, 0.05f, 1}},
                                                 std::pair{500.0, Pixel{-0.7f, 0, 2.5f, 0.5f}}}) {
            SCOPED_TRACE(::testing::Message() << "brightness " << brightness << " alpha " << alpha);
            Harness op("ambientLight");
            op.input("input", input).param("brightness", Value(brightness)).param("color", Value(color));
            test::Result const r = op.eval(Request::whole(Size{15, rows}), *cpu);
            ASSERT_TRUE(r.ok && r.image);
            EXPECT_EQ(test::laneTailMismatch(*r.image), "");
        }
    }
}

// White at 50 and 500 multiplies by 1.5 and 6 exactly, with nothing clamped.
TEST(AmbientLight, WhiteMultipliesByOnePointFiveAndSix) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 8);
    for (auto [brightness, factor] : {std::pair{50.0, 1.5f}, std::pair{500.0, 6.0f}}) {
        Harness op("ambientLight");
        test::Result const r = op.input("input", input).param("brightness", Value(brightness)).eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.image);
        Pixel const s = at(*input, 20, 20), o = at(*r.image, 20, 20);
        EXPECT_FLOAT_EQ(o.r, s.r * factor);
        EXPECT_FLOAT_EQ(o.b, s.b * factor);
        EXPECT_EQ(o.a, s.a);
    }
}

// Brightness 0 hands on the input object itself; no input gives no output; a request that misses
// the input gives an empty image.
TEST(AmbientLight, BypassNoInputAndMissedRequest) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 9, Box(0, 0, 20, 20));
    Harness op("ambientLight");
    op.input("input", input).param("brightness", Value(0.0)).param("color", Value(Pixel{0.2f, 0.5f, 1, 1}));
    test::Result const same = op.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(same.ok);
    EXPECT_EQ(same.image.get(), input.get());
    op.param("brightness", Value(80.0));
    test::Result const missed = op.eval(Request::tile(kFrame, Box(30, 30, 40, 36)), *cpu);
    ASSERT_TRUE(missed.ok && missed.image);
    EXPECT_TRUE(missed.image->dod.isEmpty());
    Harness none("ambientLight");
    EXPECT_FALSE(none.eval(Request::whole(kFrame), *cpu).ok);
}

TEST(AmbientLight, DeclaresTheGelMenu) {
    boost::intrusive_ptr<Operator> op(Operator::create("ambientLight"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    ASSERT_EQ(ctx.parameters.size(), 3u);
    EXPECT_EQ(ctx.parameters[0].id.str(), "brightness");
    ParamDef const& preset = ctx.parameters[1].definition;
    EXPECT_NE(preset.flags & ParamDef::kFlag_ReportChanges, 0u);
    ASSERT_EQ(preset.items.size(), 194u);
    EXPECT_EQ(preset.items[0], String("Custom"));
    for (std::size_t i = 0; i < kLightGels.gels.size(); ++i) ASSERT_EQ(preset.items[i + 1], kLightGels.gels[i].name);
}

// Item i >= 1 sets gel i - 1; "Custom", an index naming no gel and other parameters keep the colour.
TEST(AmbientLight, APresetSetsItsGelsColour) {
    boost::intrusive_ptr<Operator> op(Operator::create("ambientLight"));
    ASSERT_TRUE(op && op->uiDef());
    Pixel const mine{0.3f, 0.2f, 0.1f, 0.5f};
    auto chosen = [&](char const* changed, Value const& preset) {
        test::RecordingUiContext ctx;
        ctx.values[ID("preset")] = preset;
        ctx.values[ID("color")] = Value(mine);
        op->uiDef()->changed(ID(changed), ctx);
        return ctx.values[ID("color")].toPixel();
    };
    for (std::int32_t i = 1; i <= 193; ++i)
        ASSERT_EQ(chosen("preset", Value(i)), kLightGels.gels[std::size_t(i - 1)].color) << i;
    EXPECT_EQ(chosen("preset", Value(std::int32_t(0))), mine);
    EXPECT_EQ(chosen("preset", Value(std::int32_t(194))), mine);
    EXPECT_EQ(chosen("preset", Value(std::int32_t(-1))), mine);
    EXPECT_EQ(chosen("brightness", Value(std::int32_t(3))), mine);
}

int const conformance = test::addConformance(
    {"ambientLight",
     {{"defaults", {}},
      {"gel", {{"brightness", Value(250.0)}, {"color", Value(Pixel{1.0f, 0.42f, 0.1f, 1.0f})}}}},
     {{"input"}},
     1e-6});

}  // namespace
}  // namespace fxx::ambientLight_test
