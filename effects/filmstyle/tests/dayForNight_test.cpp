// "dayForNight" against "blur", "mix", "gel" and "colorCorrect" run by hand with its defaults and
// with the user's values; its published defaults; no input; tiles; its domain grown by the blur.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::dayForNight_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;
using ParamList = std::vector<std::pair<std::string, Value>>;

Size const kFrame{48, 32};
Box const kAll(0, 0, 48, 32);

// Runs one operator by itself and returns its image for the next one in the chain. The check is an
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
ImagePtr runChild(char const* id, ParamList const& params, std::vector<std::pair<char const*, ImagePtr>> const& inputs,
                  Request const& r) {
    Harness h(id);
    for (auto const& [name, v] : params) h.param(name.c_str(), v);
    for (auto const& [name, image] : inputs) h.input(name, image);
    auto cpu = test::cpuEngine();
    test::Result const out = h.eval(r, *cpu);
    EXPECT_TRUE(out.ok && out.image) << id;
    return out.image;
}

// The initial values repeat the operator's own defaults. A default `Settings` is compared with a
// render that sets no parameters, so a default changed on one side alone fails the test.
struct Settings {
    Point2D blur{50, 50};
    double opacity = 50;
    Pixel moon{54.0f / 255.0f, 0.5f, 1.0f, 1.0f};
    double moonOpacity = 100, highlights = 50;
    double saturation = -40, contrast = 30, gamma = -15, hue = 0;
};

// The order matters: the blurred picture is mixed over the sharp input, then tinted, then
// corrected. The input is used twice, as the blur's source and as the mix's background, so opacity
// 0 leaves the sharp picture and 50 gives half of each.
ImagePtr byHand(ImagePtr const& input, Settings const& s, Request const& r) {
    ImagePtr const blurred = runChild("blur", {{"size", Value(s.blur)}}, {{"input", input}}, r);
    ImagePtr const mixed =
        runChild("mix", {{"amount", Value(float(s.opacity))}}, {{"foreground", blurred}, {"background", input}}, r);
    ImagePtr const tinted = runChild("gel",
                                     {{"color", Value(s.moon)},
                                      {"opacity", Value(float(s.moonOpacity))},
                                      {"highlights", Value(float(s.highlights))}},
                                     {{"input", mixed}}, r);
    return runChild("colorCorrect",
                    {{"saturation", Value(float(s.saturation))},
                     {"contrast", Value(float(s.contrast))},
                     {"gamma", Value(float(s.gamma))},
                     {"hue", Value(float(s.hue))}},
                    {{"input", tinted}}, r);
}

// Failure is returned as null instead of being reported here, because a missing input is expected
// to fail.
ImagePtr render(ParamList const& params, ImagePtr const& input, Request const& r) {
    Harness h("dayForNight");
    for (auto const& [name, v] : params) h.param(name.c_str(), v);
    if (input) h.input("input", input);
    auto cpu = test::cpuEngine();
    test::Result const out = h.eval(r, *cpu);
    return out.ok ? out.image : nullptr;
}

TEST(DayForNight, IsItsFourChildrenInAChain) {
    ImagePtr const input = test::picture(kFrame, 17);
    struct Case {
        ParamList params;
        Settings s;
        Box tile;
    };
    // These values must match the parameter list of the third case below. Fields left alone, such
    // as gamma and saturation, stay at their defaults on both sides.
    Settings user;
    // The two axes differ so that swapping them would show.
    user.blur = {10, 30};
    user.opacity = 80;
    user.moon = {0.3f, 0.2f, 0.9f, 1};
    user.moonOpacity = 60;
    user.hue = 40;
    user.contrast = -20;
    // With opacity 0 the blur must drop out of the result, while the tint and the correction still
    // apply.
    Settings still;
    still.opacity = 0;
    Settings sharp;
    sharp.blur = {0, 0};
    for (Case const& c : {Case{{}, Settings{}, kAll}, Case{{}, Settings{}, Box(6, 4, 30, 22)},
                          Case{{{"blur", Value(user.blur)},
                                {"opacity", Value(80.0)},
                                {"moonlight.color", Value(user.moon)},
                                {"moonlight.opacity", Value(60.0)},
                                {"cc.hue", Value(40.0)},
                                {"cc.contrast", Value(-20.0)}},
                               user, kAll},
                          Case{{{"opacity", Value(0.0)}}, still, kAll}, Case{{{"blur", Value(Point2D{0, 0})}}, sharp, kAll}}) {
        SCOPED_TRACE(testing::Message() << c.params.size() << " " << c.tile.x0);
        // A partial box asks for a tile, which makes the operator fetch the surroundings its blur
        // needs.
        Request const r = c.tile == kAll ? Request::whole(kFrame) : Request::tile(kFrame, c.tile);
        ImagePtr const got = render(c.params, input, r);
        ASSERT_TRUE(got);
        // The reference is made from the whole frame even for a tile, so a blur cut off at the
        // tile's edge would differ from it near that edge.
        ImagePtr const want = byHand(input, c.s, Request::whole(kFrame));
        EXPECT_LE(test::maxDifference(*got, *want, c.tile), 1e-5);
    }
}

TEST(DayForNight, PublishesTheMoonlightAndCorrectionDefaults) {
    // The context records what the operator declares, so the defaults are read without rendering.
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dayForNight"));
    ASSERT_TRUE(op && op->init(init));
    struct Case {
        char const* id;
        double value;
    };
    for (Case const c : {Case{"opacity", 50}, Case{"moonlight.opacity", 100}, Case{"moonlight.highlights", 50},
                         Case{"cc.saturation", -40}, Case{"cc.contrast", 30}, Case{"cc.gamma", -15}, Case{"cc.blue", 0}}) {
        // A null pointer means that the id was not declared, so it is checked before the default
        // is read.
        auto const* p = init.parameter(ID(c.id));
        ASSERT_TRUE(p) << c.id;
        EXPECT_EQ(p->definition.defaultValue.toDouble(), c.value) << c.id;
    }
    Pixel const moon = init.parameter(ID("moonlight.color"))->definition.defaultValue.toPixel();
    EXPECT_FLOAT_EQ(moon.r, 54.0f / 255.0f);
    EXPECT_FLOAT_EQ(moon.g, 0.5f);
    // The correction's tint amount must not appear among the published parameters.
    EXPECT_FALSE(init.parameter(ID("cc.tintAmount")));
    EXPECT_FALSE(render({}, nullptr, Request::whole(kFrame)));
}

int const conformance = [] {
    // The second case uses a large blur with unequal axes, so tiles depend on pixels far outside
    // themselves, more so horizontally.
    test::Conformance c{"dayForNight",
                        {{"defaults", {}}, {"wide", {{"blur", Value(Point2D{120, 40})}, {"opacity", Value(90.0)}, {"cc.hue", Value(20.0)}}}}};
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::dayForNight_test
