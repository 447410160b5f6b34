// "dissolveSmearBlurTransition": frames against "smearBlurTransition" run by hand on a hand-made mix
// with the user's path scaled towards the identity by the peak of the easing 50, 50, -20 computed
// independently (the default 102 % to 98 %, a full path with the other parameters passed on); the
// ends; the declarations (the child's whole set under "smearBlur."), the flags; the conformance
// table.
#include <gtest/gtest.h>

#include "framework/OperatorManager.h"
#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveSmearBlurTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

// Both members carry initialisers, which is what lets the tests write a const Clips with no
// braces. A new member of a plain type without one would stop that from compiling. Each test
// builds its own pair.
struct Clips {
    ImagePtr fg = test::picture(kDissolveFrame, 21), bg = test::picture(kDissolveFrame, 2);
};

// Two parts: the default path, where just the overall scale moves, and a path with each transform
// value set. Both smear a hand-made mix with the child and compare it with the transition's manual
// frame.
TEST(DissolveSmearBlur, TheMixSmearedAlongThePathScaledByThePeak) {
    auto cpu = test::cpuEngine();
    Clips const c;
    // The defaults: 100 + p (102 - 100) to 100 + p (98 - 100).
    for (double percent : {40.0, 45.0}) {
        SCOPED_TRACE(percent);
        double const k = percent / 100;
        // The peak and the ramp have separate curves: the peak sets how far the path departs from
        // the identity, the ramp how far the mix has gone. The 35 belongs to the ramp alone.
        float const p = float(test::peakAt(50, 50, -20, k)), ramp = float(test::rampAt(35, k));
        // With p at 0.5 the default path of 102 to 98 shrinks to 101 to 99; at 0 both ends would
        // be 100, which is no smear. The other parameters stay at the child's defaults.
        ImagePtr const want = test::runChild("smearBlurTransition", test::handMix(c.fg, c.bg, ramp, kDissolveAll),
                                             {{"transform.scaleStart", Value(100 + 2 * p)}, {"transform.scaleEnd", Value(100 - 2 * p)}},
                                             *cpu);
        test::Result const got = test::DissolveRun{"dissolveSmearBlurTransition", c.fg, c.bg, {}}.manual(percent, *cpu);
        ASSERT_TRUE(got.image && want);
        EXPECT_LE(test::maxDifference(*got.image, *want, kDissolveAll), 2e-4);
    }
    // A whole path, unlocked, with the blend, falloff and edge mode passed on as they are.
    double const k = 0.42;
    float const p = float(test::peakAt(50, 50, -20, k)), ramp = float(test::rampAt(35, k));
    // Written with the child's own ids; the loop below adds the smearBlur prefix for the
    // transition. The two scale pairs move one axis each, x at the start and y at the end, so
    // mixing up axes or ends would show.
    test::ParamList const user = {{"transform.lockCenter", Value(false)},
                                  {"transform.centerStart", Value(Point2D{0.1f, -0.1f})},
                                  {"transform.centerEnd", Value(Point2D{-0.1f, 0.2f})},
                                  {"transform.angleStart", Value(20.0f)},
                                  {"transform.angleEnd", Value(-30.0f)},
                                  {"transform.positionStart", Value(Point2D{0.02f, 0})},
                                  {"transform.positionEnd", Value(Point2D{-0.03f, 0.04f})},
                                  {"transform.scaleStart", Value(110.0f)},
                                  {"transform.scaleEnd", Value(90.0f)},
                                  {"transform.scaleStartXY", Value(Point2D{120, 100})},
                                  {"transform.scaleEndXY", Value(Point2D{100, 80})},
                                  {"falloff", Value(40.0f)},
                                  {"applyMode", Value(std::int32_t(5))},
                                  {"applyMix", Value(70.0f)},
                                  {"edgeMode", Value(std::int32_t(1))}};
    test::ParamList scoped;
    for (auto const& [id, v] : user) scoped.emplace_back("smearBlur." + id, v);
    // Scaling goes towards the neutral value, which is 0 for centre, angle and position but 100
    // for scale. With p at 0.5, angle 20 becomes 10, scale 110 becomes 105 and the pair 100, 80
    // becomes 100, 90. Multiplying a scale by p directly would give 55 instead of 105. The lock,
    // falloff, blend, mix and edge mode are not part of the path and keep their full values.
    test::ParamList const scaled = {{"transform.lockCenter", Value(false)},
                                    {"transform.centerStart", Value(Point2D{0.1f * p, -0.1f * p})},
                                    {"transform.centerEnd", Value(Point2D{-0.1f * p, 0.2f * p})},
                                    {"transform.angleStart", Value(20 * p)},
                                    {"transform.angleEnd", Value(-30 * p)},
                                    {"transform.positionStart", Value(Point2D{0.02f * p, 0})},
                                    {"transform.positionEnd", Value(Point2D{-0.03f * p, 0.04f * p})},
                                    {"transform.scaleStart", Value(100 + 10 * p)},
                                    {"transform.scaleEnd", Value(100 - 10 * p)},
                                    {"transform.scaleStartXY", Value(Point2D{100 + 20 * p, 100})},
                                    {"transform.scaleEndXY", Value(Point2D{100, 100 - 20 * p})},
                                    {"falloff", Value(40.0f)},
                                    {"applyMode", Value(std::int32_t(5))},
                                    {"applyMix", Value(70.0f)},
                                    {"edgeMode", Value(std::int32_t(1))}};
    // The child gets the hand-scaled list, the transition the user's unscaled one. They agree if
    // the transition does this scaling itself, once.
    ImagePtr const want = test::runChild("smearBlurTransition", test::handMix(c.fg, c.bg, ramp, kDissolveAll), scaled, *cpu);
    test::Result const got = test::DissolveRun{"dissolveSmearBlurTransition", c.fg, c.bg, scoped}.manual(k * 100, *cpu);
    ASSERT_TRUE(got.image && want);
    EXPECT_LE(test::maxDifference(*got.image, *want, kDissolveAll), 2e-4);
}

TEST(DissolveSmearBlur, TheEndsAreTheClips) {
    auto cpu = test::cpuEngine();
    Clips const c;
    // The 45 degree end angle gives the path something strong to cancel: a peak that was not zero
    // at the first or last frame would turn the picture there.
    test::DissolveRun const run{"dissolveSmearBlurTransition", c.fg, c.bg, {{"smearBlur.transform.angleEnd", Value(45.0f)}}};
    test::Result const first = run.frame(0, 9, *cpu), last = run.frame(8, 9, *cpu);
    ASSERT_TRUE(first.image && last.image);
    // The rendered ends are brought to premultiplied form before the comparison, so the clips are
    // matched on premultiplied values.
    EXPECT_LE(test::maxDifference(*test::premultipliedOf(first.image), *c.fg, kDissolveAll), 2e-5);
    EXPECT_LE(test::maxDifference(*test::premultipliedOf(last.image), *c.bg, kDissolveAll), 2e-5);
    // A missing foreground gives no image instead of a smear of the background alone.
    EXPECT_FALSE(test::DissolveRun({"dissolveSmearBlurTransition", nullptr, c.bg, {}}).manual(50, *cpu).image);
}

// Checks the order of the leading parameters, a sample from the rest of the child's set, and the
// registered flags.
TEST(DissolveSmearBlur, DeclaresTheWholeSmearAndIsNoTag17Transition) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveSmearBlurTransition"));
    ASSERT_TRUE(op && op->init(init));
    std::vector<std::string> ids;
    for (auto const& p : init.parameters) ids.push_back(p.id.str());
    std::vector<std::string> const head = {"transition.mode", "background", "amount", "smearBlur.smoothMode",
                                           "smearBlur.smoothness", "smearBlur.prism.weight"};
    // Has to hold before the range below is built, as begin plus the head's length must not pass
    // the end.
    ASSERT_GE(ids.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + long(head.size())), head);
    for (char const* id : {"smearBlur.transform.scaleStartXY", "smearBlur.applyMode", "smearBlur.draft", "smearBlur.edgeMode"})
        EXPECT_TRUE(init.parameter(ID(id))) << id;
    // The source of the 2 in the frame test's 100 + 2 * p.
    EXPECT_EQ(init.parameter(ID("smearBlur.transform.scaleStart"))->definition.defaultValue.toFloat(), 102.0f);
    // The two values differ in one bit, 0x20000, which is 1 shifted left by 17. The blur dissolve
    // has it and this one must not; checking both shows that the bit is really in use. The manager
    // answers by id, so no instance is needed.
    EXPECT_EQ(OperatorManager::get().operatorFlags(ID("dissolveSmearBlurTransition")), 0x40013u);
    EXPECT_EQ(OperatorManager::get().operatorFlags(ID("dissolveBlurTransition")), 0x60013u);
}

// The first entry keeps the default scale path; the second adds a turn and a shift past the half,
// so the table also covers rotation and translation.
int const conformance = test::addConformance(
    {"dissolveSmearBlurTransition",
     {{"manual45", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(45.0)}}},
      {"turned", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(55.0)}, {"smearBlur.transform.angleEnd", Value(25.0f)},
                  {"smearBlur.transform.positionEnd", Value(Point2D{0.05f, 0})}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::dissolveSmearBlurTransition_test
