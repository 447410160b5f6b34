// The Motion Blur ML effect over a clip with a UV-map layer, frame by frame, on both engines and in
// tiles: the OpenCL renders equal the CPU's within float rounding, except where "Limit Max Motion"
// clamps (OpenCL clamps before the low-motion suppression, the CPU after it), and every tile
// equals the whole frame's render there.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/blur/motion/tests/MotionBlurSupport.h"
#include "image/CpuEngine.h"

namespace fxx::mlMotionBlur_ocl_test {
namespace {

using test::Clip;
using test::Effect;
using test::Request;

Size const kFrame{64, 40};
Box const kBox(0, 0, 64, 40);
int const kFrames = 5;

// A picture moving right, and a UV layer whose motion swirls about the frame's centre and grows
// over the clip.
Clip swirl() {
    Clip clip;
    for (int t = 0; t < kFrames; ++t) {
        clip.frames["input"].push_back(test::picture(kFrame, 40 + t));
        float const k = 0.08f * float(t + 1);
        clip.frames["source"].push_back(test::uvLayer(kFrame, [&](int x, int y) {
            return std::pair{-(float(y) - 20.0f) * k, (float(x) - 32.0f) * k};
        }));
    }
    clip.values["sourceMode"] = Value(std::int32_t(1));
    return clip;
}

std::vector<Box> tiles() {
    std::vector<Box> all;
    for (int y = 0; y < kFrame.height; y += 17)
        for (int x = 0; x < kFrame.width; x += 23) all.push_back(Box(x, y, std::min(kFrame.width, x + 23), std::min(kFrame.height, y + 17)));
    return all;
}

struct Case {
    char const* name;
    std::map<std::string, Value> values;
    double tolerance;
};

TEST(MotionBlurMLOcl, ClipWithAUvLayerRendersAlikeOnBothEnginesAndInTiles) {
    auto const cpu = boost::intrusive_ptr<CpuEngine>(new CpuEngine);
    Engine& ocl = test::openclEngine();
    std::vector<Case> const cases{
        {"blur", {}, 2e-5},
        {"reverse transparent",
         {{"motionBlur.direction", Value(std::int32_t(3))}, {"motionBlur.edgeMode", Value(std::int32_t(0))},
          {"motionBlur.shutterTime", Value(540.0)}},
         2e-5},
        {"both smoothed",
         {{"motionBlur.direction", Value(std::int32_t(0))}, {"motionBlur.uvSmoothness", Value(20.0)},
          {"motionBlur.suppressLowMotion", Value(20.0)}},
         2e-5},
        {"vectors", {{"outputMode", Value(std::int32_t(3))}, {"motionBlur.vecDensity", Value(std::int32_t(3))}}, 1e-4},
        {"colorized", {{"outputMode", Value(std::int32_t(2))}}, 1e-5},
        {"speed", {{"outputMode", Value(std::int32_t(4))}, {"motionBlur.speedScale", Value(30.0)}}, 1e-5},
    };
    for (Case const& c : cases) {
        Clip clip = swirl();
        for (auto const& [id, v] : c.values) clip.values[id] = v;
        Effect const effect;
        for (int t = 0; t < kFrames; ++t) {
            Request whole = Request::whole(kFrame);
            whole.time = t;
            whole.duration = kFrames;
            test::Result const want = effect.render(clip, whole, *cpu);
            test::Result const got = effect.render(clip, whole, ocl);
            ASSERT_TRUE(want.ok && want.image && got.ok && got.image) << c.name << " " << t;
            EXPECT_LE(test::maxDifference(*got.image, *want.image, kBox), c.tolerance) << c.name << " frame " << t;
            // The motion blurs: the render is not the frame.
            if (c.values.empty()) {
                EXPECT_GT(test::maxDifference(*want.image, *clip.frames["input"][std::size_t(t)], kBox), 0.01);
            }
            for (Box const& tile : tiles()) {
                Request part = Request::tile(kFrame, tile);
                part.time = t;
                part.duration = kFrames;
                for (Engine* engine : {static_cast<Engine*>(cpu.get()), &ocl}) {
                    test::Result const piece = effect.render(clip, part, *engine);
                    ASSERT_TRUE(piece.image);
                    EXPECT_EQ(piece.image->dod, tile);
                    EXPECT_LE(test::maxDifference(*piece.image, engine == &ocl ? *got.image : *want.image, tile), 1e-6)
                        << c.name << " frame " << t;
                }
            }
        }
    }
}

TEST(MotionBlurMLOcl, LimitMaxMotionClampsBeforeTheSuppressionOnOpenCL) {
    auto const cpu = boost::intrusive_ptr<CpuEngine>(new CpuEngine);
    Clip clip = swirl();
    clip.values["motionBlur.limitMotion"] = Value(true);
    clip.values["motionBlur.maxMotion"] = Value(1.0);
    clip.values["motionBlur.suppressLowMotion"] = Value(20.0);  // 0.67 pixels at this width
    Request whole = Request::whole(kFrame);
    whole.time = 4;
    whole.duration = kFrames;
    Effect const effect;
    test::Result const want = effect.render(clip, whole, *cpu);
    test::Result const got = effect.render(clip, whole, test::openclEngine());
    ASSERT_TRUE(want.image && got.image);
    // Equal near the centre, where the motion stays below the limit; apart where it is clamped.
    EXPECT_LE(test::maxDifference(*got.image, *want.image, Box(30, 19, 34, 21)), 2e-5);
    EXPECT_GT(test::maxDifference(*got.image, *want.image, kBox), 1e-3);
}

}  // namespace
}  // namespace fxx::mlMotionBlur_ocl_test
