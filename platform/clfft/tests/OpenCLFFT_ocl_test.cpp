// The OpenCL FFT layer against a direct DFT in double precision: row and column plans, both
// directions, no normalisation; two-dimensional plans in place and out of place against FFTW's
// complex 2-D transform; arguments it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <fftw3.h>

#include "platform/clfft/OpenCLFFT.h"
#include "tests/support/OclFixture.h"

namespace fxx::OpenCLFFT_ocl_test {

namespace {

using Complex = std::complex<double>;

// Direct DFT of every row (or column) of a w x h array, kernel e^(sign 2 pi i jk / N).
std::vector<Complex> directDft(std::vector<float> const& in, int w, int h, bool rows, int sign) {
    std::vector<Complex> out(std::size_t(w) * h);
    int const n = rows ? w : h, lines = rows ? h : w;
    for (int line = 0; line < lines; ++line)
        for (int k = 0; k < n; ++k) {
            Complex sum = 0;
            for (int j = 0; j < n; ++j) {
                std::size_t i = rows ? std::size_t(line) * w + j : std::size_t(j) * w + line;
                double angle = sign * 2.0 * M_PI * double(j) * k / n;
                sum += Complex(in[2 * i], in[2 * i + 1]) * Complex(std::cos(angle), std::sin(angle));
            }
            out[rows ? std::size_t(line) * w + k : std::size_t(k) * w + line] = sum;
        }
    return out;
}

class OpenCLFFT : public ::testing::Test {
protected:
    fxx::OclEngine& engine = fxx::test::oclEngine();

    cl_mem buffer(std::vector<float> const& data) {
        cl_int status;
        cl_mem m = clCreateBuffer(engine.context(), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                  data.size() * sizeof(float), const_cast<float*>(data.data()), &status);
        EXPECT_EQ(status, CL_SUCCESS);
        return m;
    }
    std::vector<float> read(cl_mem m, std::size_t count) {
        std::vector<float> out(count);
        EXPECT_EQ(clEnqueueReadBuffer(engine.queue(), m, CL_TRUE, 0, count * sizeof(float), out.data(), 0, nullptr,
                                      nullptr),
                  CL_SUCCESS);
        return out;
    }
};

TEST_F(OpenCLFFT, RowAndColumnPlansMatchTheDirectTransformInBothDirections) {
    struct Case {
        unsigned w, h;
        clFFT_Layout layout;
        clFFT_TransformDirection direction;
    };
    for (Case c : {Case{64, 16, clFFT_RowTransforms, clFFT_ForwardTransform},
                   Case{64, 16, clFFT_RowTransforms, clFFT_InverseTransform},
                   Case{16, 64, clFFT_ColumnTransforms, clFFT_ForwardTransform},
                   Case{32, 32, clFFT_ColumnTransforms, clFFT_InverseTransform}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " layout " << c.layout << " dir " << c.direction);
        std::mt19937 rng(c.w * 7 + c.h + c.layout);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        std::vector<float> data(2 * c.w * c.h);
        for (float& v : data) v = d(rng);
        cl_int error = -1;
        clFFT_Plan plan = clFFT_CreatePlan(engine.context(), clFFT_Size3{c.w, c.h, 1}, c.layout, clFFT_Interleaved, &error);
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(error, CL_SUCCESS);
        cl_mem in = buffer(data), out = buffer(std::vector<float>(data.size(), 0.0f));
        EXPECT_EQ(clFFT_ExecuteInterleaved(engine.queue(), plan, 1, c.direction, in, out, 0, nullptr, nullptr), CL_SUCCESS);
        std::vector<float> got = read(out, data.size());
        std::vector<Complex> want = directDft(data, int(c.w), int(c.h), c.layout == clFFT_RowTransforms, c.direction);
        double worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            worst = std::max(worst, std::abs(Complex(got[2 * i], got[2 * i + 1]) - want[i]));
        EXPECT_LT(worst, 1e-4 * std::max(c.w, c.h));
        clReleaseMemObject(in);
        clReleaseMemObject(out);
        clFFT_DestroyPlan(plan);
    }
}

TEST_F(OpenCLFFT, TwoDimensionalPlansMatchFftwInPlaceAndOutOfPlace) {
    struct Case {
        unsigned w, h;
        clFFT_TransformDirection direction;
    };
    for (Case c : {Case{64, 64, clFFT_ForwardTransform}, Case{128, 32, clFFT_InverseTransform}, Case{256, 256, clFFT_ForwardTransform}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " dir " << c.direction);
        std::mt19937 rng(c.w + 3 * c.h);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        std::size_t const n = std::size_t(c.w) * c.h;
        std::vector<float> data(2 * n);
        for (float& v : data) v = d(rng);
        // FFTW's unnormalised complex transform of the same rows (h rows of w values).
        std::vector<float> want(2 * n);
        fftwf_plan p = fftwf_plan_dft_2d(int(c.h), int(c.w), reinterpret_cast<fftwf_complex*>(data.data()),
                                         reinterpret_cast<fftwf_complex*>(want.data()),
                                         c.direction == clFFT_ForwardTransform ? FFTW_FORWARD : FFTW_BACKWARD,
                                         FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
        ASSERT_NE(p, nullptr);
        fftwf_execute(p);
        fftwf_destroy_plan(p);

        cl_int error = -1;
        clFFT_Plan plan = clFFT_CreatePlan(engine.context(), clFFT_Size3{c.w, c.h, 1}, clFFT_Transform2D, clFFT_Interleaved, &error);
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(error, CL_SUCCESS);
        auto worst = [&](std::vector<float> const& got) {
            double w = 0;
            for (std::size_t i = 0; i < got.size(); ++i) w = std::max(w, double(std::fabs(got[i] - want[i])));
            return w;
        };
        double const tolerance = 1e-5 * std::sqrt(double(n)) * 4;
        // In place, then out of place, then in place again on the one plan.
        cl_mem a = buffer(data);
        EXPECT_EQ(clFFT_ExecuteInterleaved(engine.queue(), plan, 1, c.direction, a, a, 0, nullptr, nullptr), CL_SUCCESS);
        EXPECT_LT(worst(read(a, data.size())), tolerance);
        cl_mem in = buffer(data), out = buffer(std::vector<float>(data.size(), 0.0f));
        EXPECT_EQ(clFFT_ExecuteInterleaved(engine.queue(), plan, 1, c.direction, in, out, 0, nullptr, nullptr), CL_SUCCESS);
        EXPECT_LT(worst(read(out, data.size())), tolerance);
        EXPECT_EQ(read(in, data.size()), data);  // out of place leaves the input as it was
        cl_mem b = buffer(data);
        EXPECT_EQ(clFFT_ExecuteInterleaved(engine.queue(), plan, 1, c.direction, b, b, 0, nullptr, nullptr), CL_SUCCESS);
        EXPECT_LT(worst(read(b, data.size())), tolerance);
        for (cl_mem m : {a, in, out, b}) clReleaseMemObject(m);
        clFFT_DestroyPlan(plan);
    }
}

TEST_F(OpenCLFFT, RefusesWhatItCannotPlanOrRun) {
    cl_int error = CL_SUCCESS;
    EXPECT_EQ(clFFT_CreatePlan(nullptr, clFFT_Size3{8, 8, 1}, clFFT_RowTransforms, clFFT_Interleaved, &error), nullptr);
    EXPECT_EQ(error, CL_INVALID_CONTEXT);
    EXPECT_EQ(clFFT_CreatePlan(engine.context(), clFFT_Size3{8, 8, 1}, clFFT_Layout(1), clFFT_Interleaved, &error), nullptr);
    EXPECT_EQ(error, CL_INVALID_VALUE);
    EXPECT_EQ(clFFT_CreatePlan(engine.context(), clFFT_Size3{0, 8, 1}, clFFT_RowTransforms, clFFT_Interleaved, &error),
              nullptr);
    EXPECT_EQ(error, CL_INVALID_VALUE);
    EXPECT_EQ(clFFT_CreatePlan(engine.context(), clFFT_Size3{8, 8, 1}, clFFT_RowTransforms, clFFT_DataFormat(2), &error),
              nullptr);
    EXPECT_EQ(error, CL_INVALID_VALUE);

    int const before = clFFT_PlanCount();
    clFFT_Plan plan = clFFT_CreatePlan(engine.context(), clFFT_Size3{8, 8, 1}, clFFT_RowTransforms, clFFT_Interleaved, nullptr);
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(clFFT_PlanCount(), before + 1);
    cl_mem m = buffer(std::vector<float>(128, 0.0f));
    EXPECT_EQ(clFFT_ExecuteInterleaved(engine.queue(), nullptr, 1, clFFT_ForwardTransform, m, m, 0, nullptr, nullptr),
              CL_INVALID_VALUE);
    EXPECT_EQ(clFFT_ExecuteInterleaved(engine.queue(), plan, 2, clFFT_ForwardTransform, m, m, 0, nullptr, nullptr),
              CL_INVALID_VALUE);
    EXPECT_EQ(clFFT_ExecuteInterleaved(engine.queue(), plan, 1, clFFT_TransformDirection(0), m, m, 0, nullptr, nullptr),
              CL_INVALID_VALUE);
    EXPECT_EQ(clFFT_ExecuteInterleaved(engine.queue(), plan, 1, clFFT_ForwardTransform, nullptr, m, 0, nullptr, nullptr),
              CL_INVALID_MEM_OBJECT);
    clReleaseMemObject(m);
    clFFT_DestroyPlan(plan);
}

}  // namespace

}  // namespace fxx::OpenCLFFT_ocl_test
