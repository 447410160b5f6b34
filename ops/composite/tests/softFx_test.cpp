// "softFx": its parameters in their groups and order with their defaults; the result against
// gel(mix(blur(input), input, opacity)) built from the children by hand, and gel(input) alone at
// opacity 0, where it reads nothing beyond the request; the conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::softFx_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{72, 48};

// init() declares everything into a recording context, and the test then walks the record by
// index, so a parameter that is right but in another position fails.
TEST(SoftFx, ParametersSitInTheirGroupsInOrder) {
    boost::intrusive_ptr<Operator> op(Operator::create("softFx"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    struct Want {
        char const* id;
        char const* group;
        Value value;
    };
    // Listed in the order of declaration. The type held by each value also picks the accessor in
    // the switch below: a new row of another type than point or pixel is read as a double.
    std::vector<Want> const want{{"size", "blur", Value(Point2D{50, 50})},
                                 {"opacity", "blur", Value(41.1)},
                                 {"temperature.color", "temperature", Value(Pixel{1, 1, 1, 1})},
                                 {"temperature.opacity", "temperature", Value(0.0)},
                                 {"temperature.highlights", "temperature", Value(50.0)},
                                 {"temperature.exposure", "temperature", Value(0.0)}};
    // Must stop the test here on a mismatch, since the loop indexes ctx.parameters up to want's
    // length.
    ASSERT_EQ(ctx.parameters.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        auto const& p = ctx.parameters[i];
        EXPECT_EQ(p.id.str(), want[i].id);
        ASSERT_EQ(p.groups.size(), 1u) << want[i].id;
        EXPECT_EQ(p.groups[0].str(), want[i].group);
        Value const& d = p.definition.defaultValue;
        switch (want[i].value.type()) {
        case Value::kType_Point: EXPECT_EQ(d.toPoint(), want[i].value.toPoint()) << want[i].id; break;
        case Value::kType_Pixel: EXPECT_EQ(d.toPixel(), want[i].value.toPixel()) << want[i].id; break;
        default: EXPECT_EQ(d.toDouble(), want[i].value.toDouble()) << want[i].id; break;
        }
    }
    ASSERT_EQ(ctx.groups.size(), 2u);
    EXPECT_EQ(ctx.groups[0].label, String("Blur"));
    EXPECT_EQ(ctx.groups[1].label, String("Temperature"));
}

// One row of settings, fed alike to the operator and to the hand-built chain. size is a single
// number here, whereas the declared default is a point.
struct Case {
    char const* name;
    double size, opacity;
    Pixel color;
    double gelOpacity, highlights, exposure;
    Box roi;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of its raw bytes.
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

class SoftFxChain : public ::testing::TestWithParam<Case> {};

TEST_P(SoftFxChain, IsGelOfTheBlurMixedOverTheInput) {
    Case const& c = GetParam();
    // The picture's data box is smaller than the frame, so a request for the whole frame reaches
    // past its edges.
    ImagePtr const input = test::picture(kFrame, 21, Box(3, 2, 70, 45));
    Request const request = Request::tile(kFrame, c.roi);
    auto const cpu = test::cpuEngine();
    Harness soft("softFx");
    soft.input("input", input)
        .param("size", Value(c.size))
        .param("opacity", Value(c.opacity))
        .param("temperature.color", Value(c.color))
        .param("temperature.opacity", Value(c.gelOpacity))
        .param("temperature.highlights", Value(c.highlights))
        .param("temperature.exposure", Value(c.exposure));
    test::Result const got = soft.eval(request, *cpu);

    // With opacity 0 this stays the input, so the gel below is then the whole chain.
    ImagePtr mixed = input;
    if (c.opacity != 0) {
        Harness blur("blur");
        blur.input("input", input).param("size", Value(c.size));
        Harness mix("mix");
        // The opacity is passed on as it stands, 150 included, so softFx must treat values over
        // 100 just as mix does.
        mix.input("foreground", blur.eval(request, *cpu).image).input("background", input).param("amount", Value(c.opacity));
        mixed = mix.eval(request, *cpu).image;
    } else {
        EXPECT_EQ(soft.computeROI(request), request.roi) << "no blur, nothing read beyond the request";
    }
    Harness gel("gel");
    gel.input("input", mixed)
        .param("color", Value(c.color))
        .param("opacity", Value(c.gelOpacity))
        .param("highlights", Value(c.highlights))
        .param("exposure", Value(c.exposure));
    test::Result const want = gel.eval(request, *cpu);
    ASSERT_TRUE(got.ok && got.image && want.image);
    // The result covers only where request and picture overlap: the whole-frame rows give Box(3,
    // 2, 70, 45), while Box(8, 6, 50, 40) lies inside the picture and comes back unchanged.
    EXPECT_EQ(got.image->dod, request.roi.intersect(input->dod));
    EXPECT_LE(test::maxDifference(*got.image, *want.image, request.roi), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoftFxChain,
    ::testing::Values(Case{"defaults", 50, 41.1, Pixel{1, 1, 1, 1}, 0, 50, 0, Box(0, 0, 72, 48)},
                      Case{"fullOpacityWarmGel", 30, 100, Pixel{1, 0.7f, 0.4f, 1}, 60, 20, 35, Box(8, 6, 50, 40)},
                      Case{"opacityZeroGelOnly", 80, 0, Pixel{0.5f, 0.7f, 1, 1}, 100, 50, 10, Box(10, 4, 60, 30)},
                      Case{"extrapolated", 12, 150, Pixel{0.9f, 0.9f, 1, 1}, 40, 0, 0, Box(0, 0, 72, 48)}));

// Registered as a side effect of initialising this constant. The warm row gives size two different
// numbers, 25 and 10, which the chain's single-number rows cannot.
int const conformance = test::addConformance(
    {"softFx",
     {{"defaults", {}},
      {"warm",
       {{"size", Value(Point2D{25, 10})},
        {"opacity", Value(70.0)},
        {"temperature.color", Value(Pixel{1, 0.6f, 0.3f, 1})},
        {"temperature.opacity", Value(50.0)}}}}});

}  // namespace
}  // namespace fxx::softFx_test
