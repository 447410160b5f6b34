// "atmosphericGlow" on OpenCL: its own two kernels against the leveled density and the preview
// computed pixel by pixel from the children's OpenCL pictures (run by hand on the same engine), so
// the kernels are held to rounding while the children's engines may differ from the CPU's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ops/generator/tests/SmokeReference.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::atmosphericGlow_ocl_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;
using ParamList = std::vector<std::pair<std::string, Value>>;

Size const kFrame{64, 40};
Box const kAll(0, 0, 64, 40);

// The smoke finds its sprites through the request's resources, so the children run by hand and the
// whole effect must share this request to see the same smoke.
Request request() {
    Request r = Request::whole(kFrame);
    r.resources = &test::smoke::shipped().manager;
    return r;
}

ImagePtr run(char const* id, ParamList const& params, ImagePtr const& input, Engine& engine) {
    Harness h(id);
    for (auto const& [name, v] : params) h.param(name.c_str(), v);
    h.input("input", input);
    // A failure here is recorded without stopping the test, and the returned picture may then be
    // null.
    test::Result const out = h.eval(request(), engine);
    EXPECT_TRUE(out.ok && out.image) << id;
    return out.image;
}

TEST(AtmosphericGlowOcl, ModulateAndPreviewKernelsFollowTheFormula) {
    Engine& ocl = test::openclEngine();
    auto cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 8);
    ImagePtr const glowed = cpu->straighten(run("filmGlow", {}, cpu->straighten(input), ocl));
    // Blend mode 0 keeps the smoke as a layer of its own, so its alpha can be read below as the
    // raw density.
    ImagePtr const smoke = cpu->straighten(run("smoke", {{"blendMode", Value(std::uint32_t(0))}}, glowed, ocl));
    struct Case {
        std::uint32_t configuration;
        float black, white;
    };
    // Configuration 3 shows the density as grey, 5 the glowed colour times its faded alpha. Each
    // also runs with equal levels, to reach the range fallback.
    for (Case const c : {Case{3, 20, 65}, Case{3, 50, 50}, Case{5, 10, 70}, Case{5, 30, 30}}) {
        SCOPED_TRACE(testing::Message() << c.configuration << " " << c.black << " " << c.white);
        // With the rays off, the glowed picture is itself what the smoke fades, so the two
        // pictures made above are all the formula needs.
        ImagePtr const got = run("atmosphericGlow",
                                 {{"rays.enable", Value(false)}, {"smoke.configuration", Value(c.configuration)},
                                  {"smoke.blackLevel", Value(c.black)}, {"smoke.whiteLevel", Value(c.white)}},
                                 input, ocl);
        ASSERT_TRUE(got);
        double const b = c.black / 100.0;
        double range = c.white / 100.0 - b;
        // Levels 50 and 50 would divide by 0; with range 1 a smoke alpha of 0.8 gives 0.3.
        if (std::fabs(range) < 0.001) range = 1;
        double worst = 0;
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                // Only the lower end is clamped: at levels 20 and 65 a smoke alpha of 1 gives 0.8
                // / 0.45, about 1.78, and configuration 3 must show that value.
                double const d = std::max((test::pixelAt(*smoke, x, y).a - b) / range, 0.0);
                Pixel const g = test::pixelAt(*glowed, x, y), o = test::pixelAt(*got, x, y);
                // The upper clamp comes after the product, so a glow alpha of 0.5 with density
                // 1.78 keeps 0.89, not 0.5.
                double const a = std::clamp(g.a * d, 0.0, 1.0);
                double const want[4] = {c.configuration == 3 ? d : g.r * a, c.configuration == 3 ? d : g.g * a,
                                        c.configuration == 3 ? d : g.b * a, 1.0};
                double const have[4] = {o.r, o.g, o.b, o.a};
                for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(have[k] - want[k]));
            }
        EXPECT_LE(worst, 2e-5);
    }
}

}  // namespace
}  // namespace fxx::atmosphericGlow_ocl_test
