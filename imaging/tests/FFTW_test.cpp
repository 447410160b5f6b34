// The FFT helper against a direct DFT in double precision scaled by 1 / sqrt(W H), both ways, and
// its reuse of buffers over the sizes it is given.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <thread>
#include <vector>

#include "imaging/FFTW.h"

namespace fxx::FFTW_test {
namespace {

// Binds the library before each test. BindingAndPlanningFromManyThreads then calls init again from
// its threads, so repeated calls have to work.
class FFTWUtilTest : public testing::Test {
protected:
    void SetUp() override { FFTW::get().init(nullptr); }
};

// The first W / 2 + 1 columns of the unitary 2-D DFT of an H x W real array.
std::vector<std::complex<double>> directDft(std::vector<float> const& in, int w, int h) {
    // The DFT of real input is conjugate-symmetric, so the remaining columns carry nothing new.
    // Width 8 gives 5 columns and width 7 gives 4; rows are packed with stride fw.
    int const fw = w / 2 + 1;
    std::vector<std::complex<double>> out(std::size_t(fw) * h);
    // The square root splits the 1 / (W H) factor evenly between both directions, so Forward
    // followed by Inverse returns the input without further scaling.
    double const s = 1.0 / std::sqrt(double(w) * h);
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < fw; ++u) {
            std::complex<double> sum;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // The casts keep u * x / w out of integer division: u = 1, x = 1, w = 8 must
                    // give -pi / 4, not 0.
                    double a = -2 * M_PI * (double(u) * x / w + double(v) * y / h);
                    sum += double(in[std::size_t(y) * w + x]) * std::complex<double>(std::cos(a), std::sin(a));
                }
            out[std::size_t(v) * fw + u] = sum * s;
        }
    return out;
}

TEST_F(FFTWUtilTest, ForwardAndInverseAreTheUnitaryDft) {
    struct Size {
        int width, height, wpad, hpad;
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (Size s : {Size{8, 1, 0, 0}, Size{7, 1, 0, 0}, Size{16, 1, 4, 0}, Size{6, 5, 0, 0}, Size{4, 3, 1, 2},
                   Size{9, 7, 0, 0}}) {
        // Padding belongs to the transformed plane: 4x3 padded by 1 and 2 is a 5x5 transform, and
        // the padding cells get random values too.
        int const w = s.width + s.wpad, h = s.height + s.hpad;
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        FFTWUtil fft;
        fft.Initialize(s.width, s.height, s.wpad, s.hpad);
        std::vector<float> in(std::size_t(w) * h);
        for (float& v : in) v = d(rng);
        std::copy(in.begin(), in.end(), fft.SpaceBuf());
        fft.Forward();
        auto want = directDft(in, w, h);  // W / 2 + 1 columns: (W - 1) / 2 + 1 for odd W
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_NEAR(fft.FreqBuf()[i][0], want[i].real(), 1e-5) << i;
            EXPECT_NEAR(fft.FreqBuf()[i][1], want[i].imag(), 1e-5) << i;
        }
        float best = 0, bestNoDc = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            best = std::max(best, float(std::abs(want[i])));
            // Index 0 is the DC value, which GetFreqMaxMag(true) leaves out.
            if (i) bestNoDc = std::max(bestNoDc, float(std::abs(want[i])));
        }
        EXPECT_NEAR(fft.GetFreqMaxMag(false), best, 1e-5);
        EXPECT_NEAR(fft.GetFreqMaxMag(true), bestNoDc, 1e-5);
        fft.Inverse();
        for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(fft.SpaceBuf()[i], in[i], 2e-6) << i;
    }
}

TEST_F(FFTWUtilTest, ConstantInputHasOnlyADcValue) {
    FFTWUtil fft;
    fft.Initialize(12, 5, 0, 0);
    for (int i = 0; i < 60; ++i) fft.SpaceBuf()[i] = -0.75f;
    fft.Forward();
    // The sum is 60 * -0.75 = -45, and -45 / sqrt(60) is about -5.81. The sign shows here but not
    // in the magnitude checked at the end.
    EXPECT_NEAR(fft.FreqBuf()[0][0], -0.75 * std::sqrt(60.0), 1e-5);
    // 12 / 2 + 1 = 7 columns by 5 rows, starting past DC.
    for (int i = 1; i < 7 * 5; ++i) {
        EXPECT_NEAR(fft.FreqBuf()[i][0], 0.0, 1e-6);
        EXPECT_NEAR(fft.FreqBuf()[i][1], 0.0, 1e-6);
    }
    EXPECT_NEAR(fft.GetFreqMaxMag(true), 0.0f, 1e-6);
    EXPECT_NEAR(fft.GetFreqMaxMag(false), 0.75 * std::sqrt(60.0), 1e-5);
}

TEST_F(FFTWUtilTest, KeepsBuffersWhileTheTotalSizeStays) {
    FFTWUtil fft;
    fft.Initialize(11, 1, 1, 0);
    float* space = fft.SpaceBuf();
    fftwf_complex* freq = fft.FreqBuf();
    fft.Forward();
    fft.Initialize(10, 1, 2, 0);  // another split of the same total
    EXPECT_EQ(fft.SpaceBuf(), space);
    EXPECT_EQ(fft.FreqBuf(), freq);
    // The padding still reads 1 although 2 was just passed: with the total unchanged at 12, the
    // first split stays in force.
    EXPECT_EQ(fft.GetWidthPadding(), 1);

    fft.Initialize(13, 1, 0, 0);  // another size: new paddings, buffers for 13
    EXPECT_EQ(fft.GetWidthPadding(), 0);
    EXPECT_EQ(fft.Width(), 13);
    for (int i = 0; i < 13; ++i) fft.SpaceBuf()[i] = float(i);
    fft.Forward();
    // 0 + 1 + ... + 12 = 78.
    EXPECT_NEAR(fft.FreqBuf()[0][0], 78.0 / std::sqrt(13.0), 1e-4);

    fft.ForceReallocation();
    EXPECT_EQ(fft.SpaceBuf(), nullptr);
    fft.Initialize(13, 1, 0, 0);
    ASSERT_NE(fft.SpaceBuf(), nullptr);
    for (int i = 0; i < 13; ++i) fft.SpaceBuf()[i] = 1.0f;
    fft.Forward();
    EXPECT_NEAR(fft.FreqBuf()[0][0], std::sqrt(13.0), 1e-5);

    // After Deallocate the same size makes new buffers rather than leaving none.
    fft.Deallocate();
    EXPECT_EQ(fft.FreqBuf(), nullptr);
    fft.Initialize(13, 1, 0, 0);
    ASSERT_NE(fft.SpaceBuf(), nullptr);
    ASSERT_NE(fft.FreqBuf(), nullptr);
    fft.SpaceBuf()[0] = 1.0f;
    for (int i = 1; i < 13; ++i) fft.SpaceBuf()[i] = 0.0f;
    fft.Forward();
    // A single 1 at position 0 has a flat spectrum, so bin 3 holds the same 1 / sqrt(13) as the
    // others.
    EXPECT_NEAR(fft.FreqBuf()[3][0], 1.0 / std::sqrt(13.0), 1e-6);

    float a = 1, b = 2, c = 3;
    fft.GetSpaceStats(a, b, c);
    EXPECT_EQ(a + b + c, 6.0f);
}

// Covers both empty states: never initialized, and initialized with a zero width, which leaves no
// buffers.
TEST_F(FFTWUtilTest, EmptyHelpersDoNothing) {
    FFTWUtil fft;
    fft.Forward();
    fft.Inverse();
    EXPECT_EQ(fft.GetFreqMaxMag(false), 0.0f);
    fft.Initialize(0, 4, 0, 0);
    EXPECT_EQ(fft.SpaceBuf(), nullptr);
    fft.Forward();
}

// Each thread owns its FFTWUtil, but they share the FFTW::get() object and the library's planner.
// FFTW by default allows only plan execution to run concurrently, so planning inside Initialize
// must be serialized.
TEST_F(FFTWUtilTest, BindingAndPlanningFromManyThreads) {
    std::vector<std::thread> threads;
    // One int per thread: distinct elements may be written concurrently, which the packed bits of
    // std::vector<bool> would not allow. They are read only after the joins.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &ok] {
            FFTW::get().init(nullptr);
            FFTWUtil fft;
            for (int round = 0; round < 40; ++round) {
                // n runs through 16 to 24 and differs from one round to the next, so Initialize
                // cannot simply keep the previous buffers.
                int n = 16 + (round + t) % 9;
                fft.Initialize(n, 2, 0, 0);
                for (int i = 0; i < 2 * n; ++i) fft.SpaceBuf()[i] = float(i % 5);
                fft.Forward();
                fft.Inverse();
                // Element 7 was filled with 7 % 5 = 2 and must survive the round trip. Returning
                // early leaves ok[t] at 0, which the main thread reports.
                if (std::abs(fft.SpaceBuf()[7] - 2.0f) > 1e-4f) return;
            }
            ok[t] = 1;
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 1);
    EXPECT_TRUE(FFTW::get().isAvailable());
}

}  // namespace
}  // namespace fxx::FFTW_test
