// "transform.transform3D" against the naive loop with the kernel's own "Bilinear" (two pixels
// wide), for every filter and edge mode; the stated differences from the CPU, each on its own
// engine; an engine without the program raises an OpenCL error.
#include <gtest/gtest.h>

#include <string>

#include "core/ResourceProvider.h"
#include "ops/geometry/tests/DveOracle.h"
#include "image/OclEngine.h"
#include "image/OclKernelArchive.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::dve_ocl_test {
namespace {

using test::ImagePtr;

Size const kFrame{40, 24};

float at(Image const& image, int x, int y, int c) {
    return image.dod.contains(x, y) ? reinterpret_cast<float const*>(image.pixel(x, y))[c] : 0.0f;
}

// The pixels the engine renders for the plan over the region, in host memory.
ImagePtr rendered(Engine& engine, ImagePtr const& input, DVE::RenderPlan const& plan, Box const& region, Image::ChannelMask mask) {
    Image::Descriptor const d{kFrame, Image::kFormat_Float, mask, Image::ALPHA_PREMULT, region};
    ImagePtr const out = engine.create(d, Image::kType_Engine);
    DVE::render(engine, *engine.ready(input), *out, region, plan);
    ImagePtr const host = engine.download(out);
    engine.finish();
    return engine.convert(host, Image::kFormat_Float, mask);
}

DVE::RenderPlan tiltedPlan() {
    DVE::RenderPlan plan;
    DVE::detail::M4 T = DVE::detail::M4::translation(21, 11, 0) * DVE::detail::M4::aboutZ(0.4) * DVE::detail::M4::aboutX(0.2) *
                        DVE::detail::M4::scaling(0.8, 1.1, 1) * DVE::detail::M4::translation(-20, -12, 0);
    DVE::Transform t;
    t.T = T;
    t.R = DVE::detail::M4::aboutZ(0.4) * DVE::detail::M4::aboutX(0.2);
    double n[4];
    t.R.apply(0, 0, 1, n);
    for (int k = 0; k < 3; ++k) t.normal[k] = n[k];
    t.back = T.inverse();
    DVE::TransformContext c;
    c.width = float(kFrame.width), c.height = float(kFrame.height);
    plan.view = DVE::viewOf(c, t);  // no parameters: the camera in the frame's plane...
    plan.view.eye[2] = -80;         // ... moved in front of it
    plan.view.flat = false;
    plan.view.c = (plan.view.plane[0] - plan.view.eye[0]) * plan.view.normal[0] +
                  (plan.view.plane[1] - plan.view.eye[1]) * plan.view.normal[1] +
                  (plan.view.plane[2] - plan.view.eye[2]) * plan.view.normal[2];
    plan.edgeBox = Box(4, 3, 33, 20);
    return plan;
}

TEST(DveRendererOcl, TheKernelIsTheNaiveLoop) {
    Engine& gpu = test::openclEngine();
    for (Image::ChannelMask mask : {Image::kChannelMask_RGBA, Image::kChannelMask_A}) {
        ImagePtr const input = test::picture(kFrame, 11, Box(2, 1, 37, 22), mask);
        DVE::RenderPlan plan = tiltedPlan();
        for (int filter = 0; filter < DVE::kFilterCount; ++filter)
            for (int mode = 0; mode < 4; ++mode) {
                SCOPED_TRACE(testing::Message() << "mask " << mask << " filter " << filter << " mode " << mode);
                plan.mode = EdgeMode(mode);
                plan.sampling = DVE::samplingOf(filter, Box(0, 0, 40, 24), Box(0, 0, 30, 20));
                Box const region(-3, -2, kFrame.width + 3, kFrame.height + 2);
                ImagePtr const out = rendered(gpu, input, plan, region, mask);
                int const n = Image::channelCount(mask);
                for (int y = region.y0; y < region.y1; ++y)
                    for (int x = region.x0; x < region.x1; ++x) {
                        double want[4];
                        dve_oracle::pixel(*input, plan, x, y, true, want);
                        // Single-precision rays and weights.
                        for (int c = 0; c < n; ++c) ASSERT_NEAR(at(*out, x, y, c), want[c], 5e-4) << x << "," << y << " c" << c;
                    }
            }
    }
}

// The stated differences: "Bilinear" at rest copies on the CPU and averages three taps a side in
// the kernel; with no weight at all the CPU takes the tap at trunc(p), the kernel reads
// bilinearly at p. Everything else agrees (the conformance table).
TEST(DveRendererOcl, TheStatedDifferencesHoldOnEachEngine) {
    Engine& gpu = test::openclEngine();
    auto const cpu = test::cpuEngine();
    ImagePtr const input = test::picture(kFrame, 4);
    DVE::RenderPlan plan;
    plan.view.eye[0] = 20, plan.view.eye[1] = 12, plan.view.eye[2] = -80, plan.view.c = 80, plan.view.flat = true;
    plan.edgeBox = Box(0, 0, kFrame.width, kFrame.height);
    plan.sampling.filter = 0;
    Box const region(5, 5, 30, 18);
    ImagePtr const c = rendered(*cpu, input, plan, region, Image::kChannelMask_RGBA);
    ImagePtr const g = rendered(gpu, input, plan, region, Image::kChannelMask_RGBA);
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x)
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(at(*c, x, y, k), at(*input, x, y, k));
                double box = 0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) box += at(*input, x + i, y + j, k);
                ASSERT_NEAR(at(*g, x, y, k), box / 9, 1e-5);
            }
    // Half a pixel off with the filter a tenth as wide: no tap weighs anything.
    plan.sampling.filter = DVE::kCatmullRom;
    plan.sampling.scale[0] = plan.sampling.scale[1] = 0.1;
    plan.view.back = DVE::detail::M4::translation(0.5, 0.5, 0);
    ImagePtr const c2 = rendered(*cpu, input, plan, region, Image::kChannelMask_RGBA);
    ImagePtr const g2 = rendered(gpu, input, plan, region, Image::kChannelMask_RGBA);
    for (int y = region.y0; y < region.y1; ++y)
        for (int x = region.x0; x < region.x1; ++x)
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(at(*c2, x, y, k), at(*input, x, y, k));
                double const mean = (double(at(*input, x, y, k)) + at(*input, x + 1, y, k) + at(*input, x, y + 1, k) +
                                     at(*input, x + 1, y + 1, k)) /
                                    4;
                ASSERT_NEAR(at(*g2, x, y, k), mean, 1e-2);  // the device's interpolation weights are 8-bit fractions
            }
}

// An OpenCL engine whose archive lacks the program: an OpenCL error naming the kernel, so the host
// renders the frame again on the CPU.
class ImageProgramOnly : public ResourceProvider {
public:
    StringBuffer load(char const* name) const override {
        if (std::string(name) == "image.cl") return KernelArchive::provider().load(name);
        return StringBuffer();
    }
};

TEST(DveRendererOcl, AMissingKernelIsAnOpenClError) {
    static ImageProgramOnly const programs;
    boost::intrusive_ptr<OclEngine> bare(new OclEngine(ValueMap(), programs, nullptr));
    ImagePtr const input = bare->upload(test::picture(kFrame, 1));
    test::Harness h("dve");
    h.input("input", input).param("rotate", Value(10.0f));
    try {
        h.eval(test::Request::whole(kFrame), *bare);
        ADD_FAILURE() << "rendered without its kernel";
    } catch (ocl::Exception const& e) {
        EXPECT_NE(std::string(e.what()).find("transform.transform3D"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace fxx::dve_ocl_test
