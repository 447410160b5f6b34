// "scanlineTexture" on the OpenCL engine: the kernels' layer against a double-precision loop of
// the rule (the line strength weighted by the input's alpha once, the "None" layer's colour the
// inverted lines'), the engines equal on opaque input outside "None" (1e-4; with the soft lines' blur,
// the glow and the vignette, whose engines differ by up to 1e-4 each, within 1e-3), and a missing
// kernel raising an OpenCL error that names it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "effects/stylize/tests/MissingProgram.h"
#include "effects/stylize/tests/ScanlineReference.h"
#include "image/OclEngine.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::scanlineTexture_ocl_test {
namespace {

using test::Harness;
using test::ImagePtr;
using test::Request;
using Settings = std::vector<std::pair<char const*, Value>>;

// Settings left out of the list are not sent to the harness, so each test names the ones its
// result depends on.
Harness scanline(Settings const& s, ImagePtr const& input) {
    Harness h("scanlineTexture");
    for (auto const& [id, v] : s) h.param(id, v);
    h.input("input", input);
    return h;
}

TEST(ScanlineOcl, LayerEqualsTheKernelsRuleInDoublePrecision) {
    Size const frame{160, 90};
    ImagePtr const input = test::picture(frame, 4);
    auto const cpu = test::cpuEngine();
    ImagePtr const straight = cpu->straighten(input);
    // On 90 rows, size 20 gives a period of 20 / 100 * 90 / 4 = 4.5 pixels held in 5 pattern rows,
    // and size 13 one of 2.925 pixels in 3 rows, so both cases resample a fractional period. The
    // second also rolls green and blue apart from red.
    for (scanline_reference::Settings const& c :
         {scanline_reference::Settings{.size = 20, .thickness = 100, .angle = 15},
          scanline_reference::Settings{.size = 13, .thickness = 150, .angle = -70, .rollRGB = 250, .rollG = -40, .rollB = 80}}) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " angle " << c.angle);
        // Softness stays 0 because the reference knows hard lines only. Apply mode 0 goes with the
        // true passed to Layer::layer below; changing one without the other compares different
        // rules.
        Settings const s = {{"size", Value(float(c.size))},       {"thickness", Value(float(c.thickness))},
                            {"softness", Value(0.0f)},            {"angle", Value(float(c.angle))},
                            {"rollRGB", Value(float(c.rollRGB))}, {"rollR", Value(float(c.rollR))},
                            {"rollG", Value(float(c.rollG))},     {"rollB", Value(float(c.rollB))},
                            {"applymode", Value(std::uint32_t(0))}};
        test::Result const r = scanline(s, input).eval(Request::whole(frame), test::openclEngine());
        ASSERT_TRUE(r.ok && r.image);
        // The reference yields straight colour, so the rendered layer is straightened before the
        // two are compared.
        ImagePtr const got = cpu->straighten(r.image);
        scanline_reference::Layer const ref(c, frame.width, frame.height);
        double worst = 0;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                double sc[4];
                // On false, sc has not been filled, so the pixel must be skipped before sc is
                // read.
                if (!ref.sample(x, y, 1e-3, sc)) continue;
                // A full-strength line (1) over input alpha 0.5 gives s = 0.5, hence colour 1 -
                // 0.5 = 0.5 and alpha 0.5.
                Pixel const want = scanline_reference::Layer::layer(sc, test::pixelAt(*straight, x, y), true);
                Pixel const g = test::pixelAt(*got, x, y);
                worst = std::max(worst, double(std::fabs(g.a - want.a)));
                // Straightening divides by alpha and magnifies rounding: an error of 1e-5 becomes
                // 5e-4 at alpha 0.02, but 1e-2 at alpha 0.001. Fainter pixels are therefore held
                // to their alpha alone.
                if (want.a > 0.02f)
                    for (int k = 0; k < 3; ++k) worst = std::max(worst, double(std::fabs((&g.r)[k] - (&want.r)[k])));
            }
        EXPECT_LT(worst, 1e-3);
    }
}

TEST(ScanlineOcl, EnginesAgreeOnOpaqueInput) {
    Size const frame{120, 72};
    ImagePtr const input = test::flat(Box(0, 0, 120, 72), Pixel{0, 0, 0, 1});
    ImagePtr const colours = test::picture(frame, 8);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            Pixel const c = test::pixelAt(*colours, x, y);
            float* p = reinterpret_cast<float*>(input->pixel(x, y));
            // Dividing by alpha turns the picture's colours straight, which needs a nonzero alpha
            // at each pixel. The fourth float is left alone, so the input keeps the alpha of 1 it
            // was filled with.
            p[0] = c.r / c.a, p[1] = c.g / c.a, p[2] = c.b / c.a;
        }
    auto const cpu = test::cpuEngine();
    struct Case {
        char const* what;
        Settings s;
        double tolerance;
    };
    for (Case const& c :
         {Case{"hard lines", {{"softness", Value(0.0f)}, {"size", Value(9.0f)}, {"angle", Value(25.0f)}}, 1e-4},
          Case{"screen", {{"softness", Value(0.0f)}, {"applymode", Value(std::uint32_t(5))}, {"applyMix", Value(70.0f)}}, 1e-4},
          Case{"soft, glowing, vignetted",
               {{"softness", Value(45.0f)},
                {"rollR", Value(60.0f)},
                {"glow.gloworder", Value(std::uint32_t(2))},
                {"vignette.enable", Value(true)}},
               1e-3}}) {
        SCOPED_TRACE(c.what);
        Harness const h = scanline(c.s, input);
        // The second box starts away from the origin, so a kernel that placed its lines by the
        // tile's corner instead of the frame's would differ from the CPU here.
        for (Box const& roi : {Box(0, 0, 120, 72), Box(11, 7, 90, 60)}) {
            test::Result const want = h.eval(Request::tile(frame, roi), *cpu);
            test::Result const got = h.eval(Request::tile(frame, roi), test::openclEngine());
            ASSERT_TRUE(want.image && got.image);
            EXPECT_LE(test::maxDifference(*got.image, *want.image, roi), c.tolerance);
        }
    }
}

TEST(ScanlineOcl, AMissingKernelIsAnOpenClError) {
    boost::intrusive_ptr<OclEngine> const bare = stylize_test::engineWithoutEffectPrograms();
    Size const frame{40, 30};
    // The picture is uploaded through the same bare engine that evaluates it. Softness 0 keeps the
    // blur out, so the kernel reported is the operator's own.
    Harness const h = scanline({{"softness", Value(0.0f)}}, bare->upload(test::picture(frame, 1)));
    try {
        // The call has to throw; returning normally reaches the failure below.
        h.eval(Request::whole(frame), *bare);
        ADD_FAILURE() << "rendered without its kernels";
    } catch (ocl::Exception const& e) {
        EXPECT_NE(std::string(e.what()).find("scanlineTexture.renderSingleChannel"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace fxx::scanlineTexture_ocl_test
