// "star": size 0 screens the matte with itself twice (against the formula); the glints and the
// result against the children run by hand (selection, the two streaks, the screens, the colour
// blend); the matte's parameters it shows with their defaults; no input; the conformance table.
#include <gtest/gtest.h>

#include <algorithm>

#include "ops/generator/tests/GlowReference.h"
#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::star_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

Size const kFrame{96, 64};
Box const kAll(0, 0, 96, 64);

// Bright dots on a dim picture, so the highlights' matte holds a few spots.
ImagePtr sparkles() {
    return test::pictureOf(kFrame, kAll, [](int x, int y) {
        bool const dot = (x % 23 == 7 && y % 17 == 5) || (x == 50 && y == 30);
        float const v = dot ? 1.0f : 0.2f + 0.1f * float((x + y) % 5) / 4.0f;
        return Pixel{v, v, v, 1.0f};
    });
}

test::Harness selection(ImagePtr const& input) {
    test::Harness h("selection");
    h.input("input", input).param("position", Value(90.0)).param("range", Value(15.0));
    return h;
}

// A screen of mattes as the matte blend computes it on the CPU: the largest of the formula and
// either value, clamped to [0, 1].
float screenOf(float f, float b) { return std::clamp(std::max(std::max(f + b - f * b, f), b), 0.0f, 1.0f); }

TEST(Star, SizeZeroScreensTheMatteTwice) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = sparkles();
    ImagePtr const m = selection(input).eval(Request::whole(kFrame), *cpu).image;
    test::Harness h("star");
    h.input("input", input).param("size", Value(0.0));
    test::Result const r = h.eval(Request::whole(kFrame), *cpu, "stars");
    ASSERT_TRUE(r.ok && r.image && m);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
    EXPECT_LE(test::worstAgainst(*r.image, kAll,
                                 [&](int x, int y) {
                                     float const v = pixelAt(*m, x, y).a;
                                     float const cross = screenOf(v, v), g = screenOf(cross, cross);
                                     return Pixel{g, g, g, g};
                                 }),
              1e-6);
}

// "matte" is the selection's matte at position 90 and range 15 by default; "stars" the streaks
// of it screened into a cross and the cross screened over itself.
TEST(Star, MatteAndStarsFollowTheChildren) {
    auto const cpu = test::cpuEngine();
    ImagePtr const input = sparkles();
    test::Harness h("star");
    h.input("input", input).param("size", Value(60.0)).param("matte.blur", Value(5.0));

    test::Harness sel = selection(input);
    sel.param("blur", Value(5.0));
    ImagePtr const m = sel.eval(Request::whole(kFrame), *cpu).image;
    test::Result const matte = h.eval(Request::whole(kFrame), *cpu, "matte");
    ASSERT_TRUE(matte.ok && matte.image);
    EXPECT_EQ(test::maxDifference(*matte.image, *m, kAll), 0.0);

    test::Harness across("blur"), down("blur"), cross("matteBlend"), glints("matteBlend");
    across.input("input", m).param("size", Value(Point2D{60, 0}));
    down.input("input", m).param("size", Value(Point2D{0, 60}));
    cross.input("foreground", down.eval(Request::whole(kFrame), *cpu).image)
        .input("background", across.eval(Request::whole(kFrame), *cpu).image)
        .param("mode", Value(std::int32_t(3)));
    ImagePtr const c = cross.eval(Request::whole(kFrame), *cpu).image;
    glints.input("foreground", c).input("background", c).param("mode", Value(std::int32_t(3)));
    ImagePtr const want = glints.eval(Request::whole(kFrame), *cpu).image;
    test::Result const stars = h.eval(Request::whole(kFrame), *cpu, "stars");
    ASSERT_TRUE(stars.ok && stars.image && want);
    EXPECT_LE(test::maxDifference(*stars.image, *want, kAll), 1e-6);
    // The streaks lie along the axes only: beside a lone dot, off both axes, nothing.
    EXPECT_GT(pixelAt(*stars.image, 50, 20).a, 0.0f);
    EXPECT_GT(pixelAt(*stars.image, 40, 30).a, 0.0f);

    test::Harness blend("colorBlend");
    blend.input("foreground", want).input("background", input).param("amount", Value(300.0)).param("color", Value(Pixel{1, 0.8f, 0.5f, 1}));
    ImagePtr const result = blend.eval(Request::whole(kFrame), *cpu).image;
    h.param("brightness", Value(300.0)).param("color", Value(Pixel{1, 0.8f, 0.5f, 1}));
    test::Result const got = h.eval(Request::whole(kFrame), *cpu);
    ASSERT_TRUE(got.ok && got.image && result);
    EXPECT_LE(test::maxDifference(*got.image, *result, kAll), 1e-6);
}

// It shows its own parameters and the selection's, whose position and range default to 90 and 15.
TEST(Star, ShowsTheSelectionsParametersWithItsDefaults) {
    boost::intrusive_ptr<Operator> op(Operator::create("star"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    std::vector<std::string> ids;
    for (auto const& p : ctx.parameters) ids.push_back(p.id.c_str());
    EXPECT_EQ(ids, (std::vector<std::string>{"brightness", "size", "color", "matte.position", "matte.range", "matte.blur"}));
    EXPECT_EQ(ctx.parameters[3].definition.defaultValue.toFloat(), 90.0f);
    EXPECT_EQ(ctx.parameters[4].definition.defaultValue.toFloat(), 15.0f);
    EXPECT_EQ(ctx.parameters[3].groups, std::vector<ID>{ID("matte")});
}

TEST(Star, NoInputGivesNoOutput) {
    auto const cpu = test::cpuEngine();
    test::Harness h("star");
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.image);
}

int const conformance = test::addConformance(
    {"star",
     {{"defaults", {}},
      {"longBlurred", {{"size", Value(250.0)}, {"matte.blur", Value(10.0)}, {"matte.position", Value(80.0)}, {"brightness", Value(400.0)}}}}});

}  // namespace
}  // namespace fxx::star_test
