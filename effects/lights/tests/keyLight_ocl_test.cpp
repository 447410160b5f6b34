// "keyLight" on the OpenCL engine: the kernel "gradientShop.keyLight" against the CPU gradients on
// one tile, for both lights; the whole effect on both engines.
#include <gtest/gtest.h>

#include <CL/cl.h>

#include <vector>

#include "effects/lights/KeyLight.h"
#include "image/Buffer.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::keyLight_ocl_test {
namespace {

using test::ImagePtr;
using test::Request;

// Tile side shared by the plane, both device buffers, the readback and the range the kernel runs
// over, so they must all change together.
constexpr int N = 512;  // the solver's tile

// Sizes are in bytes, four per float. The write is blocking, so a caller may pass a temporary
// vector, as the zero-filled gradient buffer does. The check is an EXPECT because a gtest ASSERT
// cannot be used in a function that returns a value; on a failed write the buffer is still
// returned.
boost::intrusive_ptr<Buffer> upload(OclEngine& engine, std::vector<float> const& values) {
    boost::intrusive_ptr<Buffer> b = engine.createBuffer(values.size() * 4, 0);
    EXPECT_EQ(clEnqueueWriteBuffer(engine.queue(), reinterpret_cast<cl_mem>(b->clMem), CL_TRUE, 0, values.size() * 4,
                                   values.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    return b;
}

TEST(KeyLightOcl, KernelGradientsEqualTheCpu) {
    auto* engine = dynamic_cast<OclEngine*>(&test::openclEngine());
    ASSERT_TRUE(engine);
    // An origin off zero, negative in x, makes tile and frame coordinates differ: the tile spans x
    // -40 to 472 and y 24 to 536.
    Point const origin{-40, 24};
    Box const tile(origin.x, origin.y, origin.x + N, origin.y + N);
    ImagePtr const P = test::picture(Size{600, 600}, 11, tile, Image::kChannelMask_A);
    ImagePtr const gx = test::picture(Size{600, 600}, 1, tile, Image::kChannelMask_A);
    ImagePtr const gy = test::picture(Size{600, 600}, 1, tile, Image::kChannelMask_A);
    // Row by row without padding: frame pixel (-39, 25) is tile pixel (1, 1) and lands at index
    // 513.
    std::vector<float> plane(std::size_t(N) * N);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) plane[std::size_t(y) * N + x] = *reinterpret_cast<float const*>(P->pixel(origin.x + x, origin.y + y));
    boost::intrusive_ptr<Buffer> const image = upload(*engine, plane);
    // Two floats per pixel, the x gradient and then the y gradient.
    boost::intrusive_ptr<Buffer> const grad = upload(*engine, std::vector<float>(2 * plane.size(), 0.0f));
    keylight::Light lights[2];
    lights[0].angle = 0.3f;
    lights[0].strength = Point2D{6, 3};
    lights[1].type = 1;
    // In frame coordinates; this is tile pixel (140, 176), so the light lies inside the tile and
    // directions all round it are compared.
    lights[1].point = Point2D{100, 200};
    lights[1].strength = Point2D{15, 15};
    lights[1].invert = true;
    for (keylight::Light const& l : lights) {
        // gx, gy and grad are reused by both lights, so each pass must compare its results before
        // the next overwrites them.
        keylight::gradients(l, *P, *gx, *gy, tile);
        // The kernel runs over 0 to N and gets the origin separately, to relate its pixels to the
        // light's frame position.
        ocl::Kernel::Runner(engine->getKernel(ID("gradientShop.keyLight")))
            .args(image, grad, N, origin, l.type, l.strength, l.angle, l.point, l.invert)
            .execute(Box(0, 0, N, N));
        std::vector<float> got(2 * plane.size());
        ASSERT_EQ(clEnqueueReadBuffer(engine->queue(), reinterpret_cast<cl_mem>(grad->clMem), CL_TRUE, 0, got.size() * 4, got.data(),
                                      0, nullptr, nullptr),
                  CL_SUCCESS);
        double worst = 0;
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x) {
                std::size_t const j = std::size_t(y) * N + x;
                worst = std::max(worst, double(std::fabs(got[2 * j] - *reinterpret_cast<float const*>(gx->pixel(origin.x + x, origin.y + y)))));
                worst = std::max(worst, double(std::fabs(got[2 * j + 1] - *reinterpret_cast<float const*>(gy->pixel(origin.x + x, origin.y + y)))));
            }
        EXPECT_LE(worst, 1e-4) << l.type;
    }
}

// The whole effect on an opaque picture on both engines: the same gradients and the solver's
// device and host solves.
TEST(KeyLightOcl, BothEnginesAgreeOnOpaquePictures) {
    auto const cpu = test::cpuEngine();
    Size const frame{300, 200};
    ImagePtr const input = test::picture(frame, 7);
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) reinterpret_cast<float*>(input->pixel(x, y))[3] = 1.0f;
    input->alphaType = Image::ALPHA_OPAQUE;
    for (char const* type : {"Parallel", "Point"}) {
        test::Harness op("keyLight");
        op.input("input", input).param("type", Value(String(type))).param("strength", Value(120.0));
        // One set of values serves both types: the point light uses the centre, the parallel one
        // the angle, where -60 reduces to 300 degrees.
        op.param("center", Value(Point2D{0.3f, -0.2f})).param("angle", Value(-60.0));
        test::Result const a = op.eval(Request::whole(frame), *cpu), b = op.eval(Request::whole(frame), test::openclEngine());
        ASSERT_TRUE(a.image && b.image);
        EXPECT_LE(test::maxDifference(*a.image, *b.image, input->dod), 1e-4) << type;
    }
}

}  // namespace
}  // namespace fxx::keyLight_ocl_test
