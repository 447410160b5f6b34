// Ripple through OpenCL: "ripple.ripple" reads bilinearly at the bent position, the input's edge
// pixels repeated, against that rule written out (RippleOracle.h; the CPU's rule), in tiles too,
// pinned too; "ripple.lightMapGPU" equals the CPU's light map, and the pinned light map and
// "Process Alpha Only" the CPU's; an engine without the programs raises an OpenCL error naming the
// kernel (the host then renders on the CPU).
#include <gtest/gtest.h>

#include "core/ResourceProvider.h"
#include "effects/warp/tests/DisplacementCases.h"
#include "image/OclEngine.h"
#include "image/OclKernelArchive.h"
#include "effects/warp/tests/RippleOracle.h"

namespace fxx::ripple_ocl_test {
namespace {

using rippletest::kBox;
using rippletest::kFrame;

TEST(RippleOpenCL, BendsByItsRule) {
    test::ImagePtr const input = test::picture(kFrame, 13, kBox);
    struct Case {
        std::vector<std::pair<char const*, Value>> params;
        rippletest::Wave wave;
    };
    rippletest::Wave twist;
    twist.P = 0.2;
    rippletest::Wave pinned;
    pinned.pin.mode = 1;
    pinned.pin.points[0] = {1120, 510, 30, 1, 0.25};
    for (Case const& c : {Case{{}, {}}, Case{{{"perheight", Value(0.4f)}}, twist},
                          Case{{{"pin", Value(1)}, {"pin1", Value(Point2D{1120.0f / 1920 - 0.5f, 510.0f / 1080 - 0.5f})}, {"range1", Value(30.0f)}},
                               pinned}})
        for (Box const roi : {kBox, Box(1130, 520, 1150, 531)}) {
            test::Harness h("ripple");
            for (auto const& [id, v] : c.params) h.param(id, v);
            h.param("lLevel", Value(0.0f)).input("input", input);
            test::Result const out = h.eval(test::Request::tile(kFrame, roi), test::openclEngine());
            ASSERT_TRUE(out.ok && out.image);
            double worst = 0;
            int far = 0;
            for (int y = roi.y0; y < roi.y1; ++y)
                for (int x = roi.x0; x < roi.x1; ++x) {
                    warptest::Px const b = rippletest::bent(*input, c.wave, x, y);
                    double d = 0;
                    for (int k = 0; k < 4; ++k) d = std::max(d, std::fabs(reinterpret_cast<float const*>(out.image->pixel(x, y))[k] - b[k]));
                    if (d > 2e-4) ++far;
                    else worst = std::max(worst, d);
                }
            EXPECT_LE(far, 2);
            EXPECT_LT(worst, 2e-4);
        }
}

// Both engines bend alike, in every pixel of a ring that reaches past the picture's edges (the
// edge pixels repeat on both).
TEST(RippleOpenCL, BendsAsTheCpuDoes) {
    test::ImagePtr const input = test::picture(kFrame, 14, kBox);
    test::Harness h("ripple");
    h.param("radius", Value(400.0f)).param("lLevel", Value(0.0f)).input("input", input);
    auto cpu = test::cpuEngine();
    test::Result const a = h.eval(test::Request::tile(kFrame, kBox), *cpu);
    test::Result const b = h.eval(test::Request::tile(kFrame, kBox), test::openclEngine());
    ASSERT_TRUE(a.ok && a.image && b.ok && b.image);
    EXPECT_LT(test::maxDifference(*a.image, *b.image, kBox), 2e-3);
}

TEST(RippleOpenCL, LightMapEqualsTheCpus) {
    Box const around(900, 480, 1000, 600);
    test::ImagePtr const clear = warptest::flat(around, 0, 0, 0, 0);
    for (Pixel const colour : {Pixel{1.0f, 1.0f, 0.753f, 1.0f}, Pixel{0.2f, 0.9f, 0.4f, 0.6f}, Pixel{2.0f, 0.5f, 1.5f, 1.0f}}) {
        test::Harness h("ripple");
        h.param("color", Value(colour)).param("lfocus", Value(-30.0f)).param("langle", Value(200.0f)).input("input", clear);
        auto cpu = test::cpuEngine();
        test::Result const a = h.eval(test::Request::whole(kFrame), *cpu);
        test::Result const b = h.eval(test::Request::whole(kFrame), test::openclEngine());
        ASSERT_TRUE(a.ok && a.image && b.ok && b.image);
        EXPECT_LT(test::maxDifference(*a.image, *b.image, around), 2e-4);
        EXPECT_TRUE(test::allFinite(*b.image, around));
    }
}

// A small ring inside a flat picture: the pinned light map and "Process Alpha Only" equal the CPU's.
TEST(RippleOpenCL, PinnedLightAndAlphaOnlyEqualTheCpus) {
    Box const around(880, 460, 1040, 620);
    test::ImagePtr const input = warptest::flat(around, 0.3f, 0.2f, 0.1f, 0.5f);
    test::Harness h("ripple");
    h.param("radius", Value(30.0f)).param("width", Value(10.0f)).param("pin", Value(2)).param("pinwidth", Value(20.0f));
    h.param("pin1", Value(Point2D{-0.01f, 0.0f})).param("range1", Value(25.0f)).param("alphaOnly", Value(true)).input("input", input);
    auto cpu = test::cpuEngine();
    test::Result const a = h.eval(test::Request::whole(kFrame), *cpu);
    test::Result const b = h.eval(test::Request::whole(kFrame), test::openclEngine());
    ASSERT_TRUE(a.ok && a.image && b.ok && b.image);
    EXPECT_LT(test::maxDifference(*a.image, *b.image, around), 2e-4);
}

class ImageProgramOnly : public ResourceProvider {
public:
    StringBuffer load(char const* name) const override {
        if (std::string(name) == "image.cl") return KernelArchive::provider().load(name);
        return StringBuffer();
    }
};

TEST(RippleOpenCL, AMissingKernelIsAnOpenClError) {
    static ImageProgramOnly const programs;
    boost::intrusive_ptr<OclEngine> bare(new OclEngine(ValueMap(), programs, nullptr));
    test::ImagePtr const input = bare->upload(test::picture(kFrame, 1, kBox));
    for (auto [effect, kernel] : {std::pair{"ripple", "ripple.ripple"}, std::pair{"displacement", "displace.getDisplace"}}) {
        test::Harness h(effect);
        h.input("input", input);
        if (std::string(effect) == "displacement") h.param("bluramt", Value(0.0f)).param("whitelevel", Value(26.0f));
        try {
            h.eval(test::Request::tile(kFrame, kBox), *bare);
            ADD_FAILURE() << effect << " rendered without its kernel";
        } catch (ocl::Exception const& e) {
            EXPECT_NE(std::string(e.what()).find(kernel), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace fxx::ripple_ocl_test
