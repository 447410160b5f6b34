// "matteGenerator" on the CPU engine: its declarations, each matte against the extract and
// matteAdjust children run alone, the fold of the mattes switched on through matteBlend, the
// output through setAlpha, the picture of a matte switched off, and its UI definition.
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/OperatorManager.h"
#include "ops/matte/tests/MattePictures.h"
#include "tests/support/Conformance.h"
#include "tests/support/OperatorHarness.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"

namespace fxx::matteGenerator_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;

Size const kFrame{64, 40};

// Every matte's settings, as a parent sets them under the matte's scope.
struct Matte {
    std::int32_t selection;
    double position, range;
    double clipBlack, adjust;
    Point2D blur;
};

// Row i holds the settings of matte i + 1. The rows mix no adjust, whole and fractional radii,
// shrinks and a grow, and blurs on both axes, on one or on none, so a value that reached the wrong
// matte would change the result.
Matte const kMattes[5] = {{0, 60, 50, 10, 0, {}}, {4, 80, 40, 0, -1, {}}, {2, 30, 70, 20, 1.5, {20, 20}},
                          {5, 50, 30, 0, 0, {10, 0}}, {3, 40, 90, 5, -2, {}}};

// The index counts from 0 and the scopes from 1: i = 2 writes "matte3.selection" and its siblings.
// Only the child parameters are set. The enable, mode and amount of a matte are left alone, so a
// matte that is off stays off until the test switches it on.
void setMatte(Harness& h, int i, Matte const& m) {
    std::string const s = "matte" + std::to_string(i + 1) + ".";
    h.param((s + "selection").c_str(), Value(m.selection))
        .param((s + "position").c_str(), Value(m.position))
        .param((s + "range").c_str(), Value(m.range))
        .param((s + "clipBlack").c_str(), Value(m.clipBlack))
        .param((s + "adjust").c_str(), Value(m.adjust))
        .param((s + "blur").c_str(), Value(m.blur));
}

// One matte made by the two children alone, over the request.
ImagePtr matteAlone(ImagePtr const& input, Matte const& m, Request const& request) {
    auto const cpu = test::cpuEngine();
    Harness extract("extract");
    extract.input("input", input)
        .param("selection", Value(m.selection))
        .param("position", Value(m.position))
        .param("range", Value(m.range));
    Harness adjust("matteAdjust");
    // The extract runs over the whole frame even for a smaller request, because a shrink, grow or
    // blur reads pixels around the region it makes. Cutting the extract to the request would
    // change values near its border. Only the adjust step is limited to the request.
    adjust.input("input", extract.eval(Request::whole(kFrame), *cpu).image)
        .param("clipBlack", Value(m.clipBlack))
        .param("adjust", Value(m.adjust))
        .param("blur", Value(m.blur));
    return adjust.eval(request, *cpu).image;
}

TEST(MatteGenerator, DeclaresFiveGroupsOfChildParameters) {
    boost::intrusive_ptr<Operator> op(Operator::create("matteGenerator"));
    ASSERT_TRUE(op);
    test::RecordingInitContext ctx;
    ASSERT_TRUE(op->init(ctx));
    // Output 1 is the combined matte and the single mattes follow it, so matte n sits at index n +
    // 1, up to index 6 for matte 5.
    ASSERT_EQ(ctx.outputs.size(), 7u);
    EXPECT_EQ(ctx.outputs[1].id, "matte");
    EXPECT_EQ(ctx.outputs[1].definition.label, "Combined Matte");
    EXPECT_EQ(ctx.outputs[6].id, "matte5");
    EXPECT_EQ(ctx.outputs[6].definition.label, "Matte 5");
    ASSERT_EQ(ctx.groups.size(), 5u);
    EXPECT_EQ(ctx.groups[0].label, "Matte 1");
    EXPECT_EQ(ctx.groups[0].mode, Operator::InitContext::kGroup_Open);
    EXPECT_EQ(ctx.groups[3].id, "matte4");
    EXPECT_EQ(ctx.groups[3].mode, Operator::InitContext::kGroup_Collapsed);
    std::vector<std::string> ids;
    // Keeps the ids that start with "matte", in the order they were declared; the comparison below
    // therefore fails on a changed order as well as on a missing or extra parameter.
    for (auto const& p : ctx.parameters)
        if (p.id.str().rfind("matte", 0) == 0) ids.push_back(p.id.str());
    // Matte 1 has no enable, mode or amount, since it is the base that the others are blended
    // over. It declares 9 parameters and each other matte 12, which makes 9 + 4 * 12 = 57 ids.
    std::vector<std::string> want{"matte1.selection", "matte1.position", "matte1.range", "matte1.clipBlack",
                                  "matte1.clipWhite", "matte1.adjust",   "matte1.blur",  "matte1.wrap",
                                  "matte1.invert"};
    for (int i = 2; i <= 5; ++i)
        for (char const* id : {"enable", "mode", "amount", "selection", "position", "range", "clipBlack", "clipWhite",
                               "adjust", "blur", "wrap", "invert"})
            want.push_back("matte" + std::to_string(i) + "." + id);
    EXPECT_EQ(ids, want);
    test::RecordingInitContext::Parameter const* enable = ctx.parameter(ID("matte3.enable"));
    ASSERT_TRUE(enable);
    EXPECT_FALSE(enable->definition.defaultValue.toBool());
    EXPECT_EQ(std::uint32_t(enable->definition.flags), 0x5u);
    EXPECT_EQ(enable->groups, std::vector<ID>{ID("matte3")});
    EXPECT_EQ(ctx.parameter(ID("matte2.mode"))->definition.defaultValue.toInt(), 3);  // Screen
    EXPECT_FALSE(ctx.parameter(ID("matte1.opacity")));                             // kept inside
    EXPECT_EQ(OperatorManager::get().operatorFlags(ID("matteGenerator")), 0x20000003u);
}

// Only matte 1: the combined matte is matte 1, each matte output is that matte alone, and the
// output is the picture with its alpha multiplied by it through the setAlpha child.
TEST(MatteGenerator, MatteOneAlone) {
    ImagePtr const input = test::picture(kFrame, 7);
    Request const request = Request::tile(kFrame, Box(4, 2, 60, 38));
    auto const cpu = test::cpuEngine();
    Harness h("matteGenerator");
    h.input("input", input);
    setMatte(h, 0, kMattes[0]);
    ImagePtr const want = matteAlone(input, kMattes[0], request);
    // With the other mattes off there is nothing to blend, so both outputs must equal the
    // reference exactly, with no tolerance.
    for (char const* output : {"matte", "matte1"}) {
        test::Result const r = h.eval(request, *cpu, output);
        ASSERT_TRUE(r.ok && r.image);
        ASSERT_EQ(r.image->dod, want->dod) << output;
        EXPECT_EQ(test::maxDifference(*r.image, *want, want->dod), 0.0) << output;
    }
    test::Result const out = h.eval(request, *cpu, "output");
    Harness setAlpha("setAlpha");
    setAlpha.input("input", input).input("matte", want).param("multiply", Value(true));
    test::Result const multiplied = setAlpha.eval(request, *cpu);
    ASSERT_TRUE(out.ok && out.image && multiplied.image);
    ASSERT_EQ(out.image->dod, request.roi);
    EXPECT_EQ(out.image->alphaType, multiplied.image->alphaType);
    EXPECT_EQ(test::maxDifference(*out.image, *multiplied.image, request.roi), 0.0);
    // Checks the product from the pixels themselves, apart from the setAlpha run above: an input
    // alpha of 0.5 under a matte of 0.4 must give 0.2.
    for (int y = request.roi.y0; y < request.roi.y1; ++y)
        for (int x = request.roi.x0; x < request.roi.x1; ++x)
            ASSERT_NEAR(test::pixelAt(*out.image, x, y).a, test::pixelAt(*input, x, y).a * test::at(*want, x, y), 1e-6);
}

// Mattes switched on fold in order, each the foreground of its blend over the combined matte so
// far with its own mode and amount; a matte switched off is left out.
TEST(MatteGenerator, FoldsTheMattesSwitchedOn) {
    ImagePtr const input = test::picture(kFrame, 8);
    Request const request = Request::tile(kFrame, Box(0, 0, 50, 40));
    auto const cpu = test::cpuEngine();
    Harness h("matteGenerator");
    h.input("input", input)
        .param("matte3.enable", Value(true))
        .param("matte4.enable", Value(true))
        .param("matte4.mode", Value(std::int32_t(5)))  // Darken
        .param("matte4.amount", Value(70.0))
        .param("matte5.enable", Value(false));
    // Mattes 2 and 5 get settings too although they are off, the first by default and the second
    // explicitly. If either leaked into the fold, the result would move away from the three mattes
    // expected below.
    for (int i = 0; i < 5; ++i) setMatte(h, i, kMattes[i]);
    test::Result const r = h.eval(request, *cpu, "matte");
    ASSERT_TRUE(r.ok && r.image);
    ImagePtr const m1 = matteAlone(input, kMattes[0], request), m3 = matteAlone(input, kMattes[2], request),
                   m4 = matteAlone(input, kMattes[3], request);
    for (int y = request.roi.y0; y < request.roi.y1; ++y)
        for (int x = request.roi.x0; x < request.roi.x1; ++x) {
            double const a = test::pixelAt(*m1, x, y).a, c = test::pixelAt(*m3, x, y).a, d = test::pixelAt(*m4, x, y).a;
            // Matte 3 keeps the default mode and amount. With a = 0.5, c = 0.4 and d = 0.6, the
            // screen gives 0.4 + 0.5 - 0.2 = 0.7. Matte 4 is first scaled by its amount to 0.42,
            // and the darken keeps the smaller, 0.42. Darkening before screening would give
            // another value, so the order of the fold is checked too.
            double const screened = std::clamp(c + a - c * a, 0.0, 1.0);  // Screen at 100
            double const darkened = std::clamp(std::min(d * 0.7, screened), 0.0, 1.0);
            ASSERT_NEAR(test::pixelAt(*r.image, x, y).a, darkened, 1e-6) << x << "," << y;
        }
    // A single matte's output is taken before its blend: the Darken mode and the amount of 70
    // leave it unchanged.
    test::Result const four = h.eval(request, *cpu, "matte4");
    ASSERT_TRUE(four.ok && four.image);
    EXPECT_EQ(test::maxDifference(*four.image, *m4, m4->dod), 0.0);
}

// Mattes 1 and 3: matte 3 screened over matte 1 at the defaults (Screen, 100).
TEST(MatteGenerator, MatteThreeScreenedOverMatteOne) {
    ImagePtr const input = test::picture(kFrame, 12);
    Request const request = Request::whole(kFrame);
    auto const cpu = test::cpuEngine();
    Harness h("matteGenerator");
    // Only the switch is set here, and setMatte does not touch mode or amount, so the blend runs
    // on their declared defaults. Two mattes of 0.5 then give 0.5 + 0.5 - 0.25 = 0.75.
    h.input("input", input).param("matte3.enable", Value(true));
    setMatte(h, 0, kMattes[0]);
    setMatte(h, 2, kMattes[2]);
    test::Result const r = h.eval(request, *cpu, "matte");
    ASSERT_TRUE(r.ok && r.image);
    ImagePtr const m1 = matteAlone(input, kMattes[0], request), m3 = matteAlone(input, kMattes[2], request);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) {
            double const b = test::pixelAt(*m1, x, y).a, f = test::pixelAt(*m3, x, y).a;
            ASSERT_NEAR(test::pixelAt(*r.image, x, y).a, std::clamp(f + b - f * b, 0.0, 1.0), 1e-6) << x << "," << y;
        }
}

// A matte output asked for while the matte is off is an opaque black picture.
TEST(MatteGenerator, AMatteSwitchedOffIsOpaqueBlack) {
    // The data box ends before the frame does, so the black picture must cover just the overlap of
    // request and data: (0, 0, 40, 40) with (2, 2, 50, 30) is (2, 2, 40, 30).
    ImagePtr const input = test::picture(kFrame, 9, Box(2, 2, 50, 30));
    auto const cpu = test::cpuEngine();
    Harness h("matteGenerator");
    h.input("input", input);
    test::Result const r = h.eval(Request::tile(kFrame, Box(0, 0, 40, 40)), *cpu, "matte4");
    ASSERT_TRUE(r.ok && r.image);
    EXPECT_EQ(r.image->channelMask, Image::kChannelMask_RGBA);
    EXPECT_EQ(r.image->dod, Box(2, 2, 40, 30));
    for (int y = 2; y < 30; ++y)
        for (int x = 2; x < 40; ++x) ASSERT_EQ(test::pixelAt(*r.image, x, y), (Pixel{0, 0, 0, 1}));
}

// A matte's "enable" switches its controls; matte 1 has none.
TEST(MatteGenerator, EnableSwitchesTheMattesControls) {
    Harness const h("matteGenerator");
    UiDefinition const* ui = h.op().uiDef();
    ASSERT_NE(ui, nullptr);
    test::RecordingUiContext ctx;
    // Changing the switch only asks for an update of everything under "matte2."; the enabling
    // itself happens in update, which reads the switch's value from the context. The loop
    // therefore stores the value before calling it.
    ui->changed(ID("matte2.enable"), ctx);
    EXPECT_NE(std::find(ctx.transcript.begin(), ctx.transcript.end(), "update matte2.*"), ctx.transcript.end());
    for (bool on : {false, true}) {
        ctx.values[ID("matte2.enable")] = Value(on);
        for (char const* id : {"matte2.mode", "matte2.amount", "matte2.position", "matte2.wrap"}) {
            ui->update(ID(id), ctx);
            EXPECT_EQ(ctx.enabled[ID(id)], on) << id;
        }
    }
    ui->update(ID("matte1.position"), ctx);
    // A count of 0 means update never set a state for this control, which is stricter than finding
    // it enabled.
    EXPECT_EQ(ctx.enabled.count(ID("matte1.position")), 0u);
}

// A host with capability bit 1 gets "premultiply", on by default: the output is then premultiplied
// by the premultiply child. Other hosts never see it.
TEST(MatteGenerator, HostsThatOfferItPremultiplyTheResult) {
    // Both words have bit 0 set and only 3 has bit 1. Each host gets the parameter declared, but
    // under word 1 it is flagged internal and must not affect the picture.
    for (std::uint32_t const word : {1u, 3u}) {
        test::FlagsHost const host(word);
        test::RecordingInitContext declared;
        declared.hostPtr = &host;
        boost::intrusive_ptr<Operator> op(Operator::create("matteGenerator"));
        ASSERT_TRUE(op->init(declared));
        test::RecordingInitContext::Parameter const* p = declared.parameter(ID("premultiply"));
        ASSERT_TRUE(p);
        EXPECT_EQ((p->definition.flags & ParamDef::kFlag_Internal) != 0, word == 1u);

        // The adapter is driven directly here because the host has to be given twice, to init for
        // the declarations and to the output context for the evaluation.
        OpAdapter adapter;
        adapter.init(ID("matteGenerator"), &host);
        ImagePtr const input = test::picture(kFrame, 11);
        auto const cpu = test::cpuEngine();
        OpAdapter::ExecContext ec(adapter);
        ec.setInput(ID("input"), input);
        Operator::EvalContext ctx;
        ctx.output = test::outputContext(Request::whole(kFrame), cpu.get());
        ctx.output.host = &host;
        ASSERT_TRUE(ec.evalOp(ID("output"), ctx));
        ASSERT_TRUE(ctx.image);
        // The reference runs in a plain harness that is not given this host, and its result is not
        // premultiplied.
        Harness plain("matteGenerator");
        plain.input("input", input);
        ImagePtr const unpremultiplied = plain.eval(Request::whole(kFrame), *cpu).image;
        // Without bit 1 the picture must match the reference exactly, even though the parameter
        // was declared.
        if (word == 1u) {
            EXPECT_EQ(test::maxDifference(*ctx.image, *unpremultiplied, input->dod), 0.0);
            continue;
        }
        EXPECT_EQ(ctx.image->alphaType, Image::ALPHA_PREMULT);
        for (int y = 0; y < 40; y += 3)
            for (int x = 0; x < 64; x += 3) {
                // Colour is multiplied by the final alpha, the one already multiplied by the
                // matte, and alpha itself stays: red 0.8 at alpha 0.5 becomes 0.4 at alpha 0.5.
                Pixel const u = test::pixelAt(*unpremultiplied, x, y), got = test::pixelAt(*ctx.image, x, y);
                ASSERT_NEAR(got.r, u.r * u.a, 1e-6);
                ASSERT_NEAR(got.a, u.a, 1e-6);
            }
    }
}

// No input: nothing, and that is no failure.
TEST(MatteGenerator, NoInputNoPicture) {
    Harness h("matteGenerator");
    auto const cpu = test::cpuEngine();
    test::Result const r = h.eval(Request::whole(kFrame), *cpu);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.image);
}

// Initialising this constant is what makes the addConformance call, so no test has to.
// "threeMattes" switches on 2 and 5 only, as matte 1 always takes part.
int const conformance = test::addConformance(
    {"matteGenerator",
     {{"defaults", {}},
      {"threeMattes",
       {{"matte1.position", Value(40.0)},
        {"matte1.blur", Value(Point2D{15, 15})},
        {"matte2.enable", Value(true)},
        {"matte2.selection", Value(std::int32_t(1))},
        {"matte2.adjust", Value(-1.5)},
        {"matte5.enable", Value(true)},
        {"matte5.mode", Value(std::int32_t(2))},
        {"matte5.wrap", Value(8.0)}}}},
     {{"input"}},
     1e-5});

}  // namespace
}  // namespace fxx::matteGenerator_test
