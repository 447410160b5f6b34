// "dissolveCrossZoomTransition": frames against "smearBlurTransition" run by hand on each clip with
// the scales the formulas give from the cross easing's curves solved independently (101 + 300 d
// at the defaults, the overlap, the aspects, the motion blur spread of 18.75, the centres), mixed
// by the dissolve ramp of 50 %; the ends; a missing clip; the declarations and the UI rules; the
// conformance table.
#include <gtest/gtest.h>

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "tests/support/RecordingUiContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveCrossZoomTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

// Scales are percentages. The spread is added to the start scale to give the end scale, so at its
// default of 0 the two are equal; xy stretches each axis on its own, and 100 leaves an axis as it
// is.
struct Zoom {
    Point2D centre;
    float scale = 100, spread = 0;
    Point2D xy{100, 100};
};

// Holds the centre and the stretch equal at both ends, so that the spread is the only thing that
// differs between start and end. The child's result is premultiplied here because both passes go
// into handMix in that form and the final comparison is made on it too.
ImagePtr zoomed(ImagePtr const& picture, Zoom const& z, Engine& engine) {
    return test::premultipliedOf(test::runChild("smearBlurTransition", picture,
                                                {{"transform.centerStart", Value(z.centre)},
                                                 {"transform.centerEnd", Value(z.centre)},
                                                 {"transform.lockCenter", Value(true)},
                                                 {"transform.scaleStart", Value(z.scale)},
                                                 {"transform.scaleEnd", Value(z.scale + z.spread)},
                                                 {"transform.scaleStartXY", Value(z.xy)},
                                                 {"transform.scaleEndXY", Value(z.xy)}},
                                                engine));
}

// The outgoing (= incoming, locked) curve of the cross easing: handles 50 and -20.
double curve(double x) { return test::easeCurve(50, -20, x); }

// The member initialisers render the pictures, so a plain "Clips const c;" already holds both
// inputs. Each test builds its own pair.
struct Clips {
    ImagePtr fg = test::picture(kDissolveFrame, 5), bg = test::picture(kDissolveFrame, 12);
};

// Renders one Manual frame at the given percentage. The check is an EXPECT because gtest's ASSERT
// macros return without a value and so cannot be used in a function that returns an image.
ImagePtr render(Clips const& c, double percent, test::ParamList params, Engine& engine) {
    test::Result const r = test::DissolveRun{"dissolveCrossZoomTransition", c.fg, c.bg, std::move(params)}.manual(percent, engine);
    EXPECT_TRUE(r.ok && r.image);
    return r.image;
}

// Checks the order of the work: each clip is zoomed on its own and the mix comes last. The
// hand-made frame repeats those steps through the child operator, with scales worked out here
// instead of read back from the transition.
TEST(DissolveCrossZoom, ZoomsEachClipThenMixes) {
    auto cpu = test::cpuEngine();
    Clips const c;
    // Defaults (master 400, zooms 100, overlap 100: O = 1): start scale 101 + 300 d.
    for (double percent : {50.0, 30.0, 65.0}) {
        SCOPED_TRACE(percent);
        double const u = percent / 100;
        // The incoming clip runs the same curve backwards: at 30 % the outgoing one reads
        // curve(0.3) and the incoming one curve(0.7), and at 50 % they agree. The casts keep the
        // scale expression a float, since a double would be a narrowing conversion inside Zoom's
        // braces.
        float const dOut = float(curve(u)), dIn = float(curve(1 - u));
        // The 300 is (400 / 100 x 100 / 100 - 1) x 100, from the master zoom and the clip's own
        // zoom, so a curve value of 0.5 would give a scale of 251. The mix weight comes from the
        // dissolve ramp and does not depend on the zoom curve.
        ImagePtr const want = test::handMix(zoomed(c.fg, {{0, 0}, 101 + 300 * dOut}, *cpu),
                                            zoomed(c.bg, {{0, 0}, 101 + 300 * dIn}, *cpu), float(test::rampAt(50, u)),
                                            kDissolveAll);
        EXPECT_LE(test::maxDifference(*render(c, percent, {}, *cpu), *want, kDissolveAll), 2e-4);
    }
}

// Moves every setting off its default at once in the first frame, then returns to the defaults,
// apart from the two centres, to check the lock by itself.
TEST(DissolveCrossZoom, OverlapAspectMotionBlurAndCentres) {
    auto cpu = test::cpuEngine();
    Clips const c;
    // At the middle (peak 1), overlap 0 (O = 0.5): both ramps full, scale 1 x 4 x 300 ... with
    // zooms 150 and 200: (1.5 x 4 - 1) 100 + 101 = 601 and (2 x 4 - 1) 100 + 101 = 801; the aspects
    // 50 and -50 stretch (150, 100) and (100, 150); motion blur at 180 over a dissolve of 50 %
    // spreads 0.5 x 25 x 1.5 = 18.75; unlocked centres.
    ImagePtr const got = render(c, 50,
                                {{"smear.zoomOverlap", Value(0.0f)},
                                 {"smear.outZoom", Value(150.0f)},
                                 {"smear.inZoom", Value(200.0f)},
                                 {"smear.outAspect", Value(50.0f)},
                                 {"smear.inAspect", Value(-50.0f)},
                                 {"smear.motionBlur.enabled", Value(true)},
                                 {"smear.lockCenters", Value(false)},
                                 {"smear.outZoomCenter", Value(Point2D{0.1f, -0.05f})},
                                 {"smear.inZoomCenter", Value(Point2D{-0.2f, 0.1f})}},
                                *cpu);
    // With the spread the end scales are 619.75 and 819.75: both clips get the same 18.75 although
    // their zooms differ. No curve is evaluated because both ramps are already full, and the
    // weight is written as 0.5 because this is the middle of the dissolve.
    ImagePtr const want = test::handMix(zoomed(c.fg, {{0.1f, -0.05f}, 601, 18.75f, {150, 100}}, *cpu),
                                        zoomed(c.bg, {{-0.2f, 0.1f}, 801, 18.75f, {100, 150}}, *cpu), 0.5f, kDissolveAll);
    EXPECT_LE(test::maxDifference(*got, *want, kDissolveAll), 2e-4);
    // Locked centres: the incoming clip zooms about the outgoing centre.
    ImagePtr const locked = render(c, 40, {{"smear.outZoomCenter", Value(Point2D{0.1f, 0.0f})},
                                           {"smear.inZoomCenter", Value(Point2D{-0.3f, 0.2f})}},
                                   *cpu);
    // The lock is not set in the parameters, so this also relies on it being on by default. The
    // incoming centre of (-0.3, 0.2) is passed but must have no effect: both passes use (0.1, 0),
    // with curve(0.4) for the outgoing clip and curve(0.6) for the incoming one.
    ImagePtr const lockedWant = test::handMix(zoomed(c.fg, {{0.1f, 0}, 101 + 300 * float(curve(0.4))}, *cpu),
                                              zoomed(c.bg, {{0.1f, 0}, 101 + 300 * float(curve(0.6))}, *cpu),
                                              float(test::rampAt(50, 0.4)), kDissolveAll);
    EXPECT_LE(test::maxDifference(*locked, *lockedWant, kDissolveAll), 2e-4);
}

// The end frames are compared with the clips themselves, not with a pass at a scale of 101, which
// would already enlarge them slightly. Motion blur is switched on to show that it leaves the ends
// alone as well.
TEST(DissolveCrossZoom, TheEndsAndMissingClips) {
    auto cpu = test::cpuEngine();
    Clips const c;
    test::DissolveRun const run{"dissolveCrossZoomTransition", c.fg, c.bg, {{"smear.motionBlur.enabled", Value(true)}}};
    // Frames count from 0, so in a transition of 9 frames the last one is 8 and its progress is 8
    // / 8 = 1.
    test::Result const first = run.frame(0, 9, *cpu), last = run.frame(8, 9, *cpu);
    ASSERT_TRUE(first.image && last.image);
    EXPECT_LE(test::maxDifference(*test::premultipliedOf(first.image), *c.fg, kDissolveAll), 2e-5);
    EXPECT_LE(test::maxDifference(*test::premultipliedOf(last.image), *c.bg, kDissolveAll), 2e-5);
    // No incoming clip: the outgoing pass fades into transparency.
    test::Result const alone = test::DissolveRun{"dissolveCrossZoomTransition", c.fg, nullptr, {}}.manual(50, *cpu);
    ASSERT_TRUE(alone.image);
    // A fully transparent picture takes the place of the incoming clip in the expected mix, so at
    // 50 % the outgoing pass is left at half strength.
    ImagePtr const clear = test::flat(kDissolveAll, Pixel{0, 0, 0, 0});
    EXPECT_LE(test::maxDifference(*alone.image,
                                  *test::handMix(zoomed(c.fg, {{0, 0}, 101 + 300 * float(curve(0.5))}, *cpu), clear, 0.5f,
                                                 kDissolveAll),
                                  kDissolveAll),
              2e-4);
    // The two inputs are not treated alike: without the outgoing clip there is no image at all,
    // even though the incoming one is present.
    EXPECT_FALSE(test::DissolveRun({"dissolveCrossZoomTransition", nullptr, c.bg, {}}).manual(50, *cpu).image);
}

TEST(DissolveCrossZoom, DeclarationsAndUiRules) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveCrossZoomTransition"));
    ASSERT_TRUE(op && op->init(init));
    std::vector<std::string> ids;
    for (auto const& p : init.parameters) ids.push_back(p.id.str());
    std::vector<std::string> const head = {"transition.mode", "background", "amount", "smear.masterZoom", "smear.outZoom",
                                           "smear.inZoom", "smear.outAspect", "smear.inAspect", "smear.zoomOverlap",
                                           "smear.lockCenters", "smear.outZoomCenter", "smear.inZoomCenter"};
    // Must come before the next check, which forms an iterator head.size() elements into ids and
    // would run past the end of a shorter list.
    ASSERT_GE(ids.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + long(head.size())), head);
    // Gives the position of an id in declaration order, or ids.size() when it was not declared.
    // The scaleStart check below uses that second result to prove that the child's own scale is
    // not offered to the user.
    auto at = [&](char const* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    EXPECT_LT(at("smear.edgeMode"), at("smear.motionBlur.enabled"));
    EXPECT_LT(at("smear.motionBlur.shutterAngle"), at("cc.hue"));
    EXPECT_EQ(at("smear.transform.scaleStart"), long(ids.size()));
    // These defaults are the numbers the frame tests use: 50 and -20 in curve(), 50 in rampAt().
    // If one changes here, the hand calculations above have to change with it.
    EXPECT_EQ(init.parameter(ID("tuning.lock_ease"))->definition.defaultValue.toBool(), true);
    EXPECT_EQ(init.parameter(ID("tuning.ease_in"))->definition.defaultValue.toFloat(), 50.0f);
    EXPECT_EQ(init.parameter(ID("tuning.ease_out_flip_h"))->definition.defaultValue.toFloat(), -20.0f);
    EXPECT_EQ(init.parameter(ID("tuning.dissolve_duration"))->definition.defaultValue.toFloat(), 50.0f);

    UiDefinition const* ui = op->uiDef();
    ASSERT_TRUE(ui);
    test::RecordingUiContext ctx;
    // The rules read their inputs from these values, so they have to be set before any update.
    // Mode 1 is Manual.
    ctx.values[ID("smear.lockCenters")] = Value(true);
    ctx.values[ID("smear.motionBlur.enabled")] = Value(false);
    ctx.values[ID("tuning.lock_ease")] = Value(true);
    ctx.values[ID("transition.mode")] = Value(std::int32_t(1));
    for (char const* id : {"smear.lockCenters", "smear.motionBlur.enabled", "transition.mode", "tuning.lock_ease"}) {
        // Clearing first lets the comparison see this change alone: it must ask for exactly one
        // update, of the same id. The recording context only notes the request, so the update is
        // then called by hand to apply the rule.
        ctx.transcript.clear();
        ui->changed(ID(id), ctx);
        EXPECT_EQ(ctx.transcript, std::vector<std::string>{std::string("update ") + id});
        ui->update(ID(id), ctx);
    }
    // Each dependent control follows its switch: locked centres disable the incoming centre,
    // motion blur off disables the shutter angle, Manual mode enables the amount and locked easing
    // disables the flipped handle.
    EXPECT_FALSE(ctx.enabled.at(ID("smear.inZoomCenter")));
    EXPECT_FALSE(ctx.enabled.at(ID("smear.motionBlur.shutterAngle")));
    EXPECT_TRUE(ctx.enabled.at(ID("amount")));
    EXPECT_FALSE(ctx.enabled.at(ID("tuning.ease_in_flip_h")));
    // Releasing both locks must enable the same kind of controls again, which shows that the rules
    // follow the current value and do not merely disable once.
    ctx.values[ID("smear.lockCenters")] = Value(false);
    ctx.values[ID("tuning.lock_ease")] = Value(false);
    ui->update(ID("smear.lockCenters"), ctx);
    ui->update(ID("tuning.lock_ease"), ctx);
    EXPECT_TRUE(ctx.enabled.at(ID("smear.inZoomCenter")));
    EXPECT_TRUE(ctx.enabled.at(ID("tuning.ease_out_flip_h")));
}

// The variable exists for its initialiser, which registers the table during static initialisation.
// The second variant adds motion blur, an aspect and a shifted centre, which moves both zooms
// because the centres stay locked.
int const conformance = test::addConformance(
    {"dissolveCrossZoomTransition",
     {{"manual45", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(45.0)}}},
      {"blurred", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(60.0)}, {"smear.motionBlur.enabled", Value(true)},
                   {"smear.outAspect", Value(30.0f)}, {"smear.outZoomCenter", Value(Point2D{0.1f, 0})}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::dissolveCrossZoomTransition_test
