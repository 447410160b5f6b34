// "diffusion" against its definition: the "extract" and "blur" blocks run one after the other as
// the oracle's first steps, the blend written out; "Normal" from 100 gives the blurred picture;
// the "matte" output; an amount of 0 (the input object, no child asked); a blend outside the
// menu; no input; the conformance table.
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "ops/generator/tests/GlowReference.h"
#include "ops/generator/tests/RecordingInputs.h"
#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::diffusion_test {
namespace {

using test::ImagePtr;
using test::pixelAt;
using test::Request;

Size const kFrame{60, 44};
// The picture stops short of the frame on all four sides, so whole-frame requests also cover
// pixels without input.
Box const kInputBox(3, 2, 57, 41);

// The members with defaults come last, so a case lists values up to the last one it changes. The
// blend is a Value because it may arrive as an index or as a name.
struct Case {
    char const* name;
    Value blend;
    double amount;
    Point2D blur{30, 30};
    Pixel color{1, 1, 1, 1};
    double pos = 100, range = 80;
    Box roi = Box(0, 0, 60, 44);
};
// googletest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes; it has to stay in the namespace of Case.
void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }

// Each call builds a new picture. The tests read their expected source pixels from a second call,
// which relies on equal arguments giving equal pixels.
ImagePtr input() { return test::picture(kFrame, 8, kInputBox); }

test::Harness diffusionFor(Case const& c) {
    test::Harness h("diffusion");
    h.input("input", input())
        .param("blend", c.blend)
        .param("amount", Value(c.amount))
        .param("blur", Value(c.blur))
        .param("color", Value(c.color))
        .param("pos", Value(c.pos))
        .param("range", Value(c.range));
    return h;
}

class DiffusionDefinition : public ::testing::TestWithParam<Case> {};

// Add and Screen put the blurred, premultiplied highlights back tinted by colour x amount;
// Normal mixes the blurred picture in by min(1, amount); alpha is always the source's.
TEST_P(DiffusionDefinition, EqualsExtractThenBlurThenTheBlend) {
    Case const& c = GetParam();
    auto const cpu = test::cpuEngine();
    int const blend = ParamHelper::getEnum(c.blend, StringList{String("Add"), String("Screen"), String("Normal")});
    // Any index besides 0 and 1 counts as Normal here, and the operator has to agree for the cases
    // outside the menu.
    bool const normal = blend != 0 && blend != 1;
    Box const region = c.roi.intersect(kInputBox);

    ImagePtr highlights = input();
    // The blur is set up before the extract runs because its size decides how large a region the
    // extract has to deliver.
    test::Harness blurChild("blur");
    blurChild.param("size", Value(c.blur));
    if (!normal) {
        test::Harness extract("extract");
        extract.input("input", input())
            .param("position", Value(c.pos))
            .param("range", Value(c.range))
            .param("premultiply", Value(true));
        // The highlights are computed on the region the blur asks for, not on the compared region;
        // otherwise the blur would lack neighbours along the region's edges.
        highlights = extract.eval(Request::tile(kFrame, blurChild.computeROI(Request::tile(kFrame, region))), *cpu).image;
    }
    blurChild.input("input", highlights);
    // A blur of zero on both axes skips the child, so the "screenUnblurred" case blends the
    // highlights as extracted.
    ImagePtr const f = c.blur.x == 0 && c.blur.y == 0 ? highlights : blurChild.eval(Request::tile(kFrame, region), *cpu).image;
    ImagePtr const s = input();
    float const a = float(c.amount) / 100.0f;

    test::Result const got = diffusionFor(c).eval(Request::tile(kFrame, c.roi), *cpu);
    ASSERT_TRUE(got.ok && got.image);
    EXPECT_LE(test::worstAgainst(*got.image, region,
                                 [&](int x, int y) {
                                     Pixel const sp = pixelAt(*s, x, y), fp = pixelAt(*f, x, y);
                                     if (normal) {
                                         // An amount of 40 mixes 0.4 of the blurred picture with
                                         // 0.6 of the source; 250 gives a = 2.5 and is held at 1,
                                         // since a larger weight would subtract the source.
                                         float const w = std::min(1.0f, a);
                                         return Pixel{fp.r * w + sp.r * (1 - w), fp.g * w + sp.g * (1 - w),
                                                      fp.b * w + sp.b * (1 - w), sp.a};
                                     }
                                     // The tint has no upper limit: "addTwice" has a = 2 and
                                     // colour (1, 0.8, 0.5, 1), which gives (2, 1.6, 1, 2).
                                     Pixel const k{c.color.r * a, c.color.g * a, c.color.b * a, c.color.a * a};
                                     return test::glowBlend(sp, fp, blend == 0, k, 14, 0.0f);
                                 }),
              2e-6);
}

// All cases but the last use the default roi, so they are compared over the whole input box;
// "tile" asks for a box lying inside it and is compared over exactly that box.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiffusionDefinition,
    ::testing::Values(Case{"add", Value(std::int32_t(0)), 100},
                      Case{"addTwice", Value(String("Add")), 200, {20, 40}, {1, 0.8f, 0.5f, 1}, 60, 50},
                      Case{"screen", Value(std::int32_t(1)), 150, {30, 30}, {0.5f, 0.7f, 1, 1}, 70, 60},
                      Case{"screenUnblurred", Value(std::int32_t(1)), 80, {0, 0}},
                      Case{"normal", Value(std::int32_t(2)), 40},
                      Case{"normalFull", Value(std::int32_t(2)), 100},
                      Case{"normalBeyond", Value(std::int32_t(2)), 250, {10, 25}},
                      Case{"outsideTheMenu", Value(std::int32_t(7)), 60},
                      Case{"noBlendName", Value(String("Overlay")), 60},
                      Case{"tile", Value(std::int32_t(0)), 120, {30, 30}, {1, 1, 1, 1}, 80, 70, Box(20, 10, 45, 30)}));

// "Normal" from 100 upwards: the blurred picture in colour, the source's alpha.
TEST(Diffusion, NormalFromHundredIsTheBlurredPicture) {
    auto const cpu = test::cpuEngine();
    test::Harness blur("blur");
    // The size is a single number here, while the operator under test gets the point (30, 30); the
    // comparison needs both to mean the same blur.
    blur.input("input", input()).param("size", Value(30.0));
    ImagePtr const blurred = blur.eval(Request::tile(kFrame, kInputBox), *cpu).image;
    for (double amount : {100.0, 200.0}) {
        test::Result const r = diffusionFor(Case{"normal", Value(std::int32_t(2)), amount}).eval(Request::whole(kFrame), *cpu);
        ASSERT_TRUE(r.image);
        ImagePtr const s = input();
        EXPECT_LE(test::worstAgainst(*r.image, kInputBox,
                                     [&](int x, int y) {
                                         Pixel const b = pixelAt(*blurred, x, y);
                                         return Pixel{b.r, b.g, b.b, pixelAt(*s, x, y).a};
                                     }),
                  1e-6)
            << amount;
    }
}

// The output "matte" is the extract child's selection, unpremultiplied and unblurred, whatever
// the amount and the blend.
TEST(Diffusion, TheMatteIsTheUnpremultipliedSelection) {
    auto const cpu = test::cpuEngine();
    test::Harness extract("extract");
    // Unlike in the definition test, "premultiply" is not set, so the extract's default is what
    // the matte is held to. Position and range repeat those of the case below.
    extract.input("input", input()).param("position", Value(60.0)).param("range", Value(50.0));
    ImagePtr const want = extract.eval(Request::whole(kFrame), *cpu).image;
    // Amount 0 is included because the shortcut that hands on the input for "output" must not
    // apply to the matte.
    for (double amount : {0.0, 100.0}) {
        test::Harness h = diffusionFor(Case{"matte", Value(std::int32_t(2)), amount, {30, 30}, {1, 1, 1, 1}, 60, 50});
        test::Result const r = h.eval(Request::whole(kFrame), *cpu, "matte");
        ASSERT_TRUE(r.ok && r.image);
        EXPECT_EQ(r.image->channelMask, Image::kChannelMask_A);
        EXPECT_EQ(r.image->dod, want->dod);
        // The difference has to be exactly zero: the matte is the same selection, with no further
        // arithmetic on it.
        EXPECT_EQ(test::maxDifference(*r.image, *want, kInputBox), 0.0) << amount;
    }
}

// At an amount of 0 the input object is the output, and no child touches the regions.
TEST(Diffusion, AmountZeroHandsOnTheInputObject) {
    // The operator is driven by hand instead of through the harness, so that the regions and the
    // identity of the returned object can be checked between the steps.
    boost::intrusive_ptr<Operator> op(Operator::create("diffusion"));
    ASSERT_TRUE(op);
    test::RecordingInitContext init;
    ASSERT_TRUE(op->init(init));
    auto const cpu = test::cpuEngine();
    ImagePtr const picture = input();
    test::RecordingInputs in;
    // No amount is put in, so this covers an amount left unset. The blur of 50 is there because it
    // would widen the requested region if the blur child were asked.
    in.image("input", picture).param("blend", Value(std::int32_t(0))).param("blur", Value(50.0));
    Box const roi(10, 10, 30, 30);
    Operator::OutputContext out = test::outputContext(Request::tile(kFrame, roi), cpu.get());
    EXPECT_TRUE(op->prepare(ID("output"), in, out));
    EXPECT_EQ(out.roi, roi);
    EXPECT_EQ(op->computeROI(ID("input"), in, out), roi);
    Operator::EvalContext ctx;
    ctx.output = test::outputContext(Request::tile(kFrame, roi), cpu.get());
    EXPECT_TRUE(op->eval(ID("output"), in, ctx));
    // Comparing pointers, not pixels, proves that no copy was made.
    EXPECT_EQ(ctx.image.get(), picture.get());
}

TEST(Diffusion, NoInputGivesNoOutputAndAMissedInputAnEmptyOne) {
    auto const cpu = test::cpuEngine();
    test::Harness none("diffusion");
    none.param("amount", Value(50.0));
    test::Result const r = none.eval(Request::whole(kFrame), *cpu);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.image);
    // The requested box starts at (58, 42), beyond the input's right edge at 57 and bottom edge at
    // 41. This counts as success with an empty image, whereas a missing input is a failure without
    // an image.
    test::Result const missed =
        diffusionFor(Case{"beside", Value(std::int32_t(0)), 50}).eval(Request::tile(kFrame, Box(58, 42, 60, 44)), *cpu);
    ASSERT_TRUE(missed.ok && missed.image);
    EXPECT_TRUE(missed.image->dod.isEmpty());
}

TEST(Diffusion, AMissingKernelIsAnOpenCLError) {
    test::KernelLessEngine engine;
    // With a blur of zero, Normal needs neither child in the definition above, so blend 2 tests
    // for a kernel beyond those of the children. The amount of 50 keeps the shortcut for 0 out of
    // the way.
    for (int blend : {0, 2}) {
        test::Harness h = diffusionFor(Case{"kernel", Value(std::int32_t(blend)), 50, {0, 0}});
        EXPECT_THROW(h.eval(Request::whole(kFrame), engine), ocl::Exception) << blend;
    }
}

// The third entry sets nothing but the amount, so it also runs with the operator's default blend,
// blur and range.
int const conformance = test::addConformance(
    {"diffusion",
     {{"add", {{"blend", Value(std::int32_t(0))}, {"amount", Value(100.0)}, {"pos", Value(70.0)}}},
      {"screen", {{"blend", Value(std::int32_t(1))}, {"amount", Value(60.0)}, {"blur", Value(Point2D{40, 10})}}},
      {"normal", {{"amount", Value(70.0)}}}}});

}  // namespace
}  // namespace fxx::diffusion_test
