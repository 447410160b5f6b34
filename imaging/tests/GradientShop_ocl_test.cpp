// The gradient-domain solver on OpenCL: the cosine chain around the FFT plans against its
// definition and the host DCT, the device solve with "gradientShop.deblock" against the host solve
// with a hook of the same gradients, pass-through without a gradient kernel, and plans made once.
//
// Tolerance: device arithmetic is relaxed (contracted multiply-adds, fast cosines) and the FFTs
// order their sums differently from the host DCT, so values agree to a few 1e-4 after the division
// by small eigenvalues; the host solve itself is exact to 2e-4 against a double solve.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "image/Buffer.h"
#include "image/CpuEngine.h"
#include "image/Image.h"
#include "image/OclEngine.h"
#include "imaging/DCT.h"
#include "imaging/GradientShop.h"
#include "imaging/GradientShopDevice.h"
#include "imaging/tests/GradientShopSupport.h"
#include "platform/clfft/OpenCLFFT.h"
#include "tests/support/OclFixture.h"

namespace fxx::GradientShop_ocl_test {
namespace {

using imaging::test::NoInputs;
using imaging::test::picture;
using imaging::test::sample;
using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int N = 512;

// A complex buffer whose real parts are the plane.
boost::intrusive_ptr<Buffer> upload(OclEngine& engine, std::vector<float> const& plane) {
    std::vector<float> complex(2 * plane.size(), 0.0f);
    for (std::size_t i = 0; i < plane.size(); ++i) complex[2 * i] = plane[i];
    boost::intrusive_ptr<Buffer> b = engine.createBuffer(complex.size() * 4, 0);
    EXPECT_EQ(clEnqueueWriteBuffer(engine.queue(), reinterpret_cast<cl_mem>(b->clMem), CL_TRUE, 0, complex.size() * 4,
                                   complex.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    return b;
}

std::vector<float> realParts(OclEngine& engine, Buffer const& b) {
    std::vector<float> complex(2 * std::size_t(N) * N);
    EXPECT_EQ(clEnqueueReadBuffer(engine.queue(), reinterpret_cast<cl_mem>(b.clMem), CL_TRUE, 0, complex.size() * 4,
                                  complex.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    std::vector<float> out(complex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = complex[2 * i];
    return out;
}

TEST(GradientShopOcl, CosineChain) {
    OclEngine& engine = test::oclEngine();
    gradientshop::DeviceTransforms const transforms(engine);
    boost::intrusive_ptr<Buffer> scratch = engine.createBuffer(2 * 4 * std::size_t(N) * N, 0);

    // A constant plane: 262144 v at DC, nothing elsewhere.
    float const v = 0.3f;
    boost::intrusive_ptr<Buffer> flat = upload(engine, std::vector<float>(std::size_t(N) * N, v));
    transforms.forward(*flat, *scratch);
    std::vector<float> const spectrum = realParts(engine, *flat);
    EXPECT_NEAR(spectrum[0], 262144.0 * v, 262144.0 * v * 1e-5);
    double largest = 0;
    for (std::size_t i = 1; i < spectrum.size(); ++i) largest = std::max(largest, double(std::abs(spectrum[i])));
    EXPECT_LT(largest, 0.05);

    // A random plane: 512 times the host's orthonormal DCT, and back.
    std::vector<float> plane(std::size_t(N) * N);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (float& x : plane) x = d(rng);
    boost::intrusive_ptr<Buffer> a = upload(engine, plane);
    transforms.forward(*a, *scratch);
    std::vector<float> const got = realParts(engine, *a);
    std::vector<float> host = plane;
    Image view(N, N, Image::kFormat_Float, Image::kChannelMask_A, reinterpret_cast<std::uint8_t*>(host.data()), N * 4);
    dct(view);
    double worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] / 512.0 - host[i]));
    EXPECT_LT(worst, 2e-4);
    transforms.inverse(*a, *scratch);
    std::vector<float> const back = realParts(engine, *a);
    worst = 0;
    for (std::size_t i = 0; i < back.size(); ++i) worst = std::max(worst, double(std::abs(back[i] - plane[i])));
    EXPECT_LT(worst, 1e-4);
}

struct Render {
    NoInputs in;
    Operator::EvalContext ctx;
    Render(Engine& engine, ImagePtr const& source, Box const& box) {
        ctx.output.engine = &engine;
        ctx.output.roi = box;
        ctx.output.format = Image::kFormat_Float;
        ctx.image = source;
    }
};

double worstDifference(Image const& a, Image const& b, Box const& box, int channels) {
    double worst = 0;
    for (int y = box.y0; y < box.y1; ++y)
        for (int x = box.x0; x < box.x1; ++x)
            for (int c = 0; c < channels; ++c)
                worst = std::max(worst, double(std::abs(sample<float>(a, x, y, c) - sample<float>(b, x, y, c))));
    return worst;
}

// Two by two tiles over a source whose data box does not start at the evaluation box.
TEST(GradientShopOcl, DeblockEqualsTheHostSolveWithTheSameGradients) {
    OclEngine& engine = test::oclEngine();
    boost::intrusive_ptr<CpuEngine> cpu(new CpuEngine);
    Box const dod(-30, -20, 470, 460), box(-10, 5, 420, 440);
    ImagePtr source = picture(dod, 6);
    imaging::test::DeblockShop shop;
    GradientShop::EvalData data;
    data.channels = 3;
    data.overlap = 64;
    data.dataCost = 0.01f;
    data.kernel = ID("gradientShop.deblock");

    Render host(*cpu, source, box);
    ASSERT_TRUE(shop.eval(host.in, host.ctx, data));
    Render device(engine, test::toDevice(source), box);
    ASSERT_TRUE(shop.eval(device.in, device.ctx, data));
    ImagePtr const got = test::toHost(device.ctx.image);
    ASSERT_EQ(got->dod, box);
    EXPECT_LT(worstDifference(*host.ctx.image, *got, box, 4), 1e-3);
    // The hook changed the picture: the plain solve differs.
    GradientShop plain;
    Render reference(*cpu, source, box);
    ASSERT_TRUE(plain.eval(reference.in, reference.ctx, data));
    EXPECT_GT(worstDifference(*reference.ctx.image, *host.ctx.image, box, 3), 1e-3);
}

// Without a gradient kernel the tiles pass through: the straightened source, exactly with three
// solved channels, through YCbCr and back with one; plans are made only once per context.
TEST(GradientShopOcl, NoGradientKernelPassesTilesThrough) {
    OclEngine& engine = test::oclEngine();
    Box const box(0, 0, 300, 200);
    ImagePtr source = picture(box, 2);
    GradientShop shop;
    int plans = -1;
    for (int channels : {3, 1}) {
        GradientShop::EvalData data;
        data.channels = channels;
        Render device(engine, test::toDevice(source), box);
        ASSERT_TRUE(shop.eval(device.in, device.ctx, data));
        if (plans >= 0) {
            EXPECT_EQ(clFFT_PlanCount(), plans) << "a second evaluation makes no plans";
        }
        plans = clFFT_PlanCount();
        ImagePtr const got = test::toHost(device.ctx.image);
        EXPECT_LT(worstDifference(*source, *got, box, 4), channels == 3 ? 0.0 + 1e-7 : 3e-3) << channels;
    }
}

// A gradient kernel named but absent is an OpenCL error (the host then renders on the CPU), not
// a silent pass-through.
TEST(GradientShopOcl, AMissingGradientKernelIsAnOpenCLError) {
    OclEngine& engine = test::oclEngine();
    Box const box(0, 0, 64, 48);
    GradientShop shop;
    GradientShop::EvalData data;
    data.kernel = ID("gradientShop.noSuchGradients");
    Render device(engine, test::toDevice(picture(box, 3)), box);
    EXPECT_THROW(shop.eval(device.in, device.ctx, data), ocl::Exception);
}

}  // namespace
}  // namespace fxx::GradientShop_ocl_test
