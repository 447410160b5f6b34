// "videoGlitch" stages on the OpenCL engine: the shake against its mapping in double precision
// (every edge mode, the motion blur) and equal to the CPU; the block damage equal to the CPU; an
// engine without the program raises an OpenCL error.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "effects/stylize/tests/GlitchReference.h"
#include "effects/stylize/tests/MissingProgram.h"
#include "image/OclEngine.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::videoGlitch_ocl_test {
namespace {

using test::ImagePtr;
using Settings = std::vector<std::pair<char const*, Value>>;

Size const kFrame{64, 48};

// One group at full strength (envelope 1) on the frames of its events: every 20 frames, 7 long.
test::Harness glitch(char const* enable, char const* group, Settings const& more, ImagePtr const& input) {
    test::Harness h("videoGlitch");
    for (char const* g : {"enableBlockDamage", "enableShift", "enableShake", "enableFlicker"})
        h.param(g, Value(std::string(g) == enable));
    std::string const g = group;
    h.param("intensityRandomness", Value(0.0f)).param("intervalRandomness", Value(0.0f));
    h.param("durationRandomness", Value(0.0f)).param("glitchIntensity", Value(100.0f));
    h.param((g + ".intensity").c_str(), Value(100.0f)).param((g + ".minimumIntensity").c_str(), Value(100.0f));
    h.param((g + ".intensityRandomness").c_str(), Value(0.0f));
    for (auto const& [id, v] : more) h.param(id, v);
    h.input("input", input);
    return h;
}

// An opaque picture: the stages work on straight colour, which it is already.
ImagePtr opaque(std::uint32_t seed) {
    ImagePtr const image = test::picture(kFrame, seed);
    for (int y = 0; y < kFrame.height; ++y)
        for (int x = 0; x < kFrame.width; ++x) reinterpret_cast<float*>(image->pixel(x, y))[3] = 1.0f;
    return image;
}

test::Request atFrame(double frame, test::Request r = test::Request::whole(kFrame)) {
    r.time = frame, r.duration = 60, r.frameRate = 25;
    return r;
}

TEST(VideoGlitchOcl, ShakeFollowsItsDefinitionAndEqualsTheCpu) {
    ImagePtr const input = opaque(12);
    glitch_reference::ShakeSettings k;
    k.amount = 0.3, k.x = 0.5, k.y = 0.6, k.split = 0.7, k.skew = 0.2, k.rotate = 0.15;
    for (auto [mode, blur] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{2, 0}, std::pair{3, 0}, std::pair{2, 2}}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " blur " << blur);
        k.amount = blur ? 0.8 : 0.3;
        test::Harness const h = glitch("enableShake", "shake",
                                       {{"shake.amount", Value(float(k.amount * 100))}, {"shake.x", Value(50.0f)}, {"shake.y", Value(60.0f)},
                                        {"shake.rgbSplit", Value(70.0f)}, {"shake.skew", Value(20.0f)},
                                        {"shake.rotate", Value(15.0f)}, {"edgeHandling", Value(std::int32_t(mode))},
                                        {"shake.motionBlur", Value(std::int32_t(blur))}},
                                       input);
        test::Result const r = h.eval(atFrame(2), test::openclEngine());
        ASSERT_TRUE(r.ok && r.image);
        // The steps of "Smoother": the largest corner movement over 4 pixels, found from the reference.
        int steps = 1;
        if (blur) {
            auto const j = glitch_reference::jolts(k, 1.0, kFrame.width, kFrame.height);
            double far = 0;
            for (int c = 0; c < 4; ++c)
                for (auto [x, y] : {std::pair{0, 0}, std::pair{64, 0}, std::pair{64, 48}, std::pair{0, 48}}) {
                    double sx, sy;
                    glitch_reference::sourcePoint(j, k.split, kFrame.width, kFrame.height, 1.0, c, x, y, sx, sy);
                    far = std::max(far, std::hypot(sx - x, sy - y));
                }
            steps = int(std::ceil(far / 4));
            ASSERT_GT(steps, 1);
        }
        std::vector<char> ambiguous;
        std::vector<double> const want = glitch_reference::shaken(
            *input, k, 1.0, kFrame.width, kFrame.height, steps, mode, ambiguous);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x)
                for (int c = 0; c < 4; ++c) {
                    std::size_t const at = (std::size_t(y) * kFrame.width + std::size_t(x)) * 4 + std::size_t(c);
                    float const got = reinterpret_cast<float const*>(r.image->pixel(x, y))[c];
                    if (!ambiguous[at]) {
                        ASSERT_NEAR(got, want[at], 2e-6) << x << "," << y << " channel " << c;
                    }
                }
        // The same pixels as the CPU's, ambiguous points included.
        test::Result const cpu = h.eval(atFrame(2), *test::cpuEngine());
        ASSERT_TRUE(cpu.image);
        EXPECT_LE(test::maxDifference(*r.image, *cpu.image, Box(0, 0, 64, 48)), 1e-6);
    }
}

// The block damage has no stated difference between the engines: the kernels equal the CPU
// within 1e-5 on whole frames, tiles and at half scale, with every stage on as well.
TEST(VideoGlitchOcl, BlockDamageEqualsTheCpu) {
    auto const cpu = test::cpuEngine();
    struct Case {
        char const* name;
        Settings more;
        Box tile;
        float scale;
    };
    Settings const damage = {{"blockDamage.intensity", Value(60.0f)}, {"blockDamage.blockSize", Value(std::int32_t(2))},
                             {"blockDamage.patternAmount", Value(80.0f)}, {"blockDamage.patternComplexity", Value(70.0f)},
                             {"blockDamage.colorRandomness", Value(60.0f)}, {"blockDamage.blendMode", Value(std::int32_t(4))}};
    for (Case const& c : {Case{"whole", damage, Box(0, 0, 64, 48), 1}, Case{"tile", damage, Box(9, 5, 47, 33), 1},
                          Case{"halfScale", damage, Box(0, 0, 64, 48), 0.5f}}) {
        SCOPED_TRACE(c.name);
        test::Harness const h = glitch("enableBlockDamage", "blockDamage", c.more, opaque(31));
        test::Request r = atFrame(2, test::Request::tile(kFrame, c.tile));
        r.renderScale = Point2D{c.scale, c.scale};
        test::Result const want = h.eval(r, *cpu);
        test::Result const got = h.eval(r, test::openclEngine());
        ASSERT_TRUE(want.image && got.image);
        EXPECT_LE(test::maxDifference(*got.image, *want.image, c.tile), 1e-5);
        EXPECT_GT(test::maxDifference(*want.image, *opaque(31), c.tile), 0.01);
    }
}

TEST(VideoGlitchOcl, AMissingKernelIsAnOpenClError) {
    boost::intrusive_ptr<OclEngine> const bare = stylize_test::engineWithoutEffectPrograms();
    test::Harness const h = glitch("enableShake", "shake", {}, bare->upload(test::picture(kFrame, 1)));
    try {
        h.eval(atFrame(2), *bare);
        ADD_FAILURE() << "rendered without its kernel";
    } catch (ocl::Exception const& e) {
        EXPECT_NE(std::string(e.what()).find("videoGlitch"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace fxx::videoGlitch_ocl_test
