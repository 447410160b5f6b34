// "dissolveLensFlareTransition": frames against "lensFlare" run by hand on a hand-made mix (the
// middle at full strength, other percentages at the independently computed peak, the travelling
// source), the ends of an Auto transition, the declarations (bare child identifiers, hidden
// position, no occlusion source), the flare's eight-pixel paths against its pixel-by-pixel paths,
// the conformance table.
#include <gtest/gtest.h>

#include <cstring>

#include "effects/flare/Lanes.h"

#include "tests/support/Conformance.h"
#include "tests/support/RecordingInitContext.h"
#include "transitions/dissolves/tests/DissolveTests.h"

namespace fxx::dissolveLensFlareTransition_test {
namespace {

using test::ImagePtr;
using test::kDissolveAll;
using test::kDissolveFrame;

ImagePtr flared(ImagePtr const& picture, Point2D at, float scale, float brightness, Engine& engine) {
    return test::runChild("lensFlare", picture,
                          {{"position", Value(at)}, {"scale", Value(double(scale))}, {"brightness", Value(double(brightness))}},
                          engine);
}

TEST(DissolveLensFlare, FramesAreTheFlareOverTheMix) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 2), bg = test::picture(kDissolveFrame, 6);
    struct Case {
        double percent;
        std::int32_t animation;
        Point2D at;  // where the flare is expected
    };
    // Default ease 25: at 50 % the travelling source is half-way; at 25 % the curve's own y.
    float const w25 = float(test::curveY(0.25, 0, 0.75, 1, 0.25));
    for (Case c : {Case{50, 0, {0, 0}}, Case{30, 0, {0, 0}}, Case{50, 1, {0, -0.25f}}, Case{25, 1, {-0.5f + w25, -0.25f}}}) {
        SCOPED_TRACE(testing::Message() << c.percent << " " << c.animation);
        double const k = c.percent / 100;
        float const peak = float(test::peakAt(0, 0, 50, k)), ramp = float(test::rampAt(60, k));
        test::DissolveRun const run{"dissolveLensFlareTransition", fg, bg, {{"pointAnimation", Value(c.animation)}}};
        test::Result const got = run.manual(c.percent, *cpu);
        ImagePtr const want = flared(test::handMix(fg, bg, ramp, kDissolveAll), c.at, 500 * peak, 400 * peak, *cpu);
        ASSERT_TRUE(got.ok && got.image && want);
        // The travelling point is eased in single precision: a flare's sharp rings move with it.
        EXPECT_LE(test::maxDifference(*got.image, *want, kDissolveAll), c.animation ? 5e-4 : 1e-4);
        EXPECT_GT(test::maxDifference(*got.image, *test::handMix(fg, bg, ramp, kDissolveAll), kDissolveAll), 0.05);
    }
    EXPECT_LT(w25, 0.25f);
    // The user's scale and brightness, times the peak.
    test::DissolveRun const user{"dissolveLensFlareTransition", fg, bg, {{"scale", Value(120.0)}, {"brightness", Value(80.0)}}};
    float const peak = float(test::peakAt(0, 0, 50, 0.4)), ramp = float(test::rampAt(60, 0.4));
    test::Result const got = user.manual(40, *cpu);
    ASSERT_TRUE(got.image);
    EXPECT_LE(test::maxDifference(*got.image, *flared(test::handMix(fg, bg, ramp, kDissolveAll), {0, 0}, 120 * peak, 80 * peak, *cpu),
                                  kDissolveAll),
              1e-4);
}

// The flare's eight-pixel paths (its circle rows' soft edges, its spiral rays) against its
// pixel-by-pixel paths, to the bit: float and 8-bit clips (the dissolve renders either in float),
// the whole frame and a tile, three progresses, the travelling source.
TEST(DissolveLensFlare, EightPixelPathsGiveThePixelPathsBits) {
    auto cpu = test::cpuEngine();
    Size const frame{192, 108};
    for (Image::Format const format : {Image::kFormat_Float, Image::kFormat_UInt8}) {
        ImagePtr fg = test::picture(frame, 2), bg = test::picture(frame, 6);
        if (format != Image::kFormat_Float) {
            fg = cpu->convert(fg, format, Image::kChannelMask_RGBA);
            bg = cpu->convert(bg, format, Image::kChannelMask_RGBA);
        }
        test::DissolveRun const run{"dissolveLensFlareTransition", fg, bg, {{"pointAnimation", Value(std::int32_t(1))}}};
        for (double const percent : {30.0, 50.0, 75.0})
            for (test::Request const& r : {test::Request::whole(frame), test::Request::tile(frame, Box(23, 9, 150, 71))}) {
                SCOPED_TRACE(testing::Message() << "format " << int(format) << ", " << percent << " %, tile at " << r.roi.x0);
                bool const was = flare::setLanes(false);
                test::Result const want = run.manual(percent, *cpu, r);
                flare::setLanes(true);
                test::Result const got = run.manual(percent, *cpu, r);
                flare::setLanes(was);
                ASSERT_TRUE(want.image && got.image);
                ASSERT_EQ(got.image->dod, want.image->dod);
                ASSERT_EQ(got.image->descriptor(), want.image->descriptor());
                std::size_t const bytes = std::size_t(got.image->dod.width()) * got.image->descriptor().pixelBytes();
                for (int y = got.image->dod.y0; y < got.image->dod.y1; ++y)
                    ASSERT_EQ(std::memcmp(got.image->pixel(got.image->dod.x0, y), want.image->pixel(want.image->dod.x0, y), bytes), 0)
                        << "row " << y;
            }
    }
}

TEST(DissolveLensFlare, TheEndsAreTheClips) {
    auto cpu = test::cpuEngine();
    ImagePtr const fg = test::picture(kDissolveFrame, 2), bg = test::picture(kDissolveFrame, 6);
    test::DissolveRun const run{"dissolveLensFlareTransition", fg, bg, {}};
    test::Result const first = run.frame(0, 9, *cpu), last = run.frame(8, 9, *cpu);
    ASSERT_TRUE(first.image && last.image);
    EXPECT_LE(test::maxDifference(*first.image, *fg, kDissolveAll), 1e-6);
    EXPECT_LE(test::maxDifference(*last.image, *bg, kDissolveAll), 1e-6);
    EXPECT_FALSE(test::DissolveRun({"dissolveLensFlareTransition", nullptr, bg, {}}).manual(50, *cpu).image);
}

TEST(DissolveLensFlare, TheFlareKeepsItsIdentifiersWithoutPositionOrOcclusion) {
    test::RecordingInitContext init;
    boost::intrusive_ptr<Operator> op(Operator::create("dissolveLensFlareTransition"));
    ASSERT_TRUE(op && op->init(init));
    auto const* scale = init.parameter(ID("scale"));
    auto const* brightness = init.parameter(ID("brightness"));
    auto const* position = init.parameter(ID("position"));
    ASSERT_TRUE(scale && brightness && position);
    EXPECT_EQ(scale->definition.defaultValue.toDouble(), 500.0);
    EXPECT_EQ(brightness->definition.defaultValue.toDouble(), 400.0);
    EXPECT_TRUE(position->definition.flags & ParamDef::kFlag_Hidden);
    EXPECT_FALSE(init.parameter(ID("occlusion.source")));
    EXPECT_TRUE(init.parameter(ID("blend")));
    EXPECT_TRUE(init.parameter(ID("occlusion.threshold")));
    EXPECT_EQ(init.parameter(ID("tuning.dissolve_duration"))->definition.defaultValue.toFloat(), 60.0f);
    EXPECT_EQ(init.parameter(ID("tuning.ease_mid"))->definition.defaultValue.toFloat(), 50.0f);
    std::vector<std::string> ids;
    for (auto const& p : init.parameters) ids.push_back(p.id.str());
    auto at = [&](char const* id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    EXPECT_LT(at("amount"), at("pointAnimation"));
    EXPECT_LT(at("easePt"), at("scale"));
    EXPECT_LT(at("scale"), at("cc.hue"));
}

int const conformance = test::addConformance(
    {"dissolveLensFlareTransition",
     {{"manual50", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(50.0)}}},
      {"travelling35", {{"transition.mode", Value(std::int32_t(1))}, {"amount", Value(35.0)}, {"pointAnimation", Value(std::int32_t(1))}}}},
     {{"foreground"}, {"background"}},
     1e-4});

}  // namespace
}  // namespace fxx::dissolveLensFlareTransition_test
