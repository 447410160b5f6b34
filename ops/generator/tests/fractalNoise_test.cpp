// "fractalNoise": every pixel against an independent 2-D gradient noise written from the algorithm
// in double precision over the reference permutation, with the octave weights spelled out for the
// documented cases (whole octaves, a fractional one, scale 0, bias, lacunarity 0); prepare; a
// missing kernel; the conformance table (OpenCL against the CPU within 1e-5).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/Exception.h"
#include "imaging/Noise.h"
#include "image/OclKernel.h"
#include "imaging/PerlinNoise.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::fractalNoise_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{40, 30};

// The sixteen gradients as published for improved noise, with the four repeats at the end.
double const kGradients[16][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}, {1, 0}, {-1, 0}, {1, 0}, {-1, 0},
                                  {0, 1}, {0, -1}, {0, 1}, {0, -1}, {1, 1}, {-1, 1}, {0, -1}, {0, -1}};

int perm(int i) { return PerlinNoise::permutation()[i & 255]; }

// Gradient noise at (x, y): the corners of the unit cell hashed through the permutation, their
// gradients dotted with the offsets, blended with 6t^5 - 15t^4 + 10t^3, divided by 0.7.
double noise2(double x, double y) {
    double const fx = std::floor(x), fy = std::floor(y);
    int const i = int(fx) & 255, j = int(fy) & 255;
    double const u = x - fx, v = y - fy;
    auto dot = [&](int a, int b) {
        double const* g = kGradients[perm(i + a + perm(j + b)) & 15];
        return g[0] * (u - a) + g[1] * (v - b);
    };
    auto fade = [](double t) { return 6 * std::pow(t, 5) - 15 * std::pow(t, 4) + 10 * std::pow(t, 3); };
    double const e0 = dot(0, 0) + (dot(1, 0) - dot(0, 0)) * fade(u);
    double const e1 = dot(0, 1) + (dot(1, 1) - dot(0, 1)) * fade(u);
    return (e0 + (e1 - e0) * fade(v)) / 0.7;
}

TEST(FractalNoise, TablesAreTheReferenceOnes) {
    int const head[] = {151, 160, 137, 91, 90, 15};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Noise::P[std::size_t(i)], head[i]);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(Noise::P[std::size_t(i)], Noise::P[std::size_t(i + 256)]);
        EXPECT_EQ(int(Noise::P[std::size_t(i)]), perm(i));
    }
    for (int g = 0; g < 16; ++g) {
        EXPECT_EQ(Noise::G[g][0], kGradients[g][0]);
        EXPECT_EQ(Noise::G[g][1], kGradients[g][1]);
        EXPECT_EQ(Noise::G[g][3], 0.0f);
    }
    for (float x : {0.25f, 3.5f, 17.75f, -4.125f, 255.5f, 300.3f})
        for (float y : {0.5f, 8.125f, -0.75f, 129.9f}) EXPECT_NEAR(Noise::gradientNoise2D(Point2D{x, y}), noise2(x, y), 2e-6);
}

ImagePtr render(std::vector<std::pair<char const*, Value>> const& params, Request const& r = Request::whole(kFrame)) {
    auto const cpu = test::cpuEngine();
    test::Harness h("fractalNoise");
    for (auto const& [id, v] : params) h.param(id, v);
    test::Result const out = h.eval(r, *cpu);
    EXPECT_TRUE(out.ok);
    return out.image;
}

// Each case gives its value at the normalised position (u, v) = (x / W, y / H) in closed form.
TEST(FractalNoise, EqualsTheOctaveSumOfTheReferenceNoise) {
    struct Case {
        char const* name;
        std::vector<std::pair<char const*, Value>> params;
        std::function<double(double, double)> value;
    };
    Case const cases[] = {
        {"one octave", {{"octaves", Value(1.0)}, {"scale", Value(7.5)}, {"amplitude", Value(2.0)}, {"lift", Value(0.25)}},
         [](double u, double v) { return noise2(u * 7.5, v * 7.5) * 2 + 0.25; }},
        {"octaves 3.3 at lacunarity 2",
         {{"octaves", Value(3.3)}, {"lacunarity", Value(2.0)}, {"increment", Value(1.0)}, {"scale", Value(5.0)}},
         [](double u, double v) {
             return noise2(u * 5, v * 5) + noise2(u * 10, v * 10) / 2 + noise2(u * 20, v * 20) / 4 +
                    0.3 * noise2(u * 40, v * 40) / 4;
         }},
        {"defaults",
         {},
         [](double u, double v) {
             double sum = 0, f = 20;
             for (int i = 0; i < 3; ++i, f *= 2.02) sum += noise2(u * f, v * f) * std::pow(2.02, -i);
             return sum + 0.3 * noise2(u * f, v * f) * std::pow(2.02, -2);
         }},
        {"increment 0.5, 2.5 octaves",
         {{"octaves", Value(2.5)}, {"lacunarity", Value(3.0)}, {"increment", Value(0.5)}, {"scale", Value(4.0)}},
         [](double u, double v) {
             return noise2(u * 4, v * 4) + noise2(u * 12, v * 12) / std::sqrt(3.0) + 0.5 * noise2(u * 36, v * 36) / std::sqrt(3.0);
         }},
        {"bias 1 moves by the frame", {{"octaves", Value(1.0)}, {"scale", Value(3.0)}, {"bias.x", Value(1.0)}, {"bias.y", Value(-1.0)}},
         [](double u, double v) { return noise2((u + 1) * 3, (v - 1) * 3); }},
        {"scale 0 is lift", {{"scale", Value(0.0)}, {"lift", Value(-0.5)}, {"octaves", Value(4.7)}},
         [](double, double) { return -0.5; }},
        {"amplitude 0 is lift", {{"amplitude", Value(0.0)}, {"lift", Value(0.75)}}, [](double, double) { return 0.75; }},
        // Octaves past the first sample at frequency 0, where the noise is 0: they add nothing.
        {"lacunarity 0", {{"lacunarity", Value(0.0)}, {"octaves", Value(4.5)}, {"scale", Value(6.0)}},
         [](double u, double v) { return noise2(u * 6, v * 6); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePtr const out = render(c.params);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->channelMask, std::uint32_t(Image::kChannelMask_A));
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                float const got = test::pixelAt(*out, x, y).a;
                ASSERT_FALSE(std::isnan(got)) << x << "," << y;
                ASSERT_NEAR(got, c.value(double(x) / kFrame.width, double(y) / kFrame.height), 2e-5) << x << "," << y;
            }
    }
}

// Every pixel to the bit against the octave sum taken pixel by pixel in single precision, each
// octave's weight lacunarity^(-i x increment) raised where it is used, over the same 2-D noise:
// making the weights once per render changes no value.
TEST(FractalNoise, EqualsThePixelByPixelSumToTheBit) {
    struct Case {
        float scale, lacunarity, increment, octaves, amplitude, lift;
    };
    for (Case const c : {Case{104.2f, 2.7f, 0.02f, 3.0f, 1.0f, 0.0f}, Case{20.0f, 2.02f, 1.0f, 3.3f, 1.0f, 0.0f},
                         Case{6.0f, 0.0f, 0.5f, 4.5f, 2.0f, 0.25f}, Case{9.0f, 1.5f, 0.3f, 0.6f, 1.0f, -1.0f}}) {
        SCOPED_TRACE(c.octaves);
        ImagePtr const out = render({{"scale", Value(c.scale)},
                                     {"lacunarity", Value(c.lacunarity)},
                                     {"increment", Value(c.increment)},
                                     {"octaves", Value(c.octaves)},
                                     {"amplitude", Value(c.amplitude)},
                                     {"lift", Value(c.lift)}});
        ASSERT_TRUE(out);
        float const iw = 1.0f / float(kFrame.width), ih = 1.0f / float(kFrame.height);
        int const n = int(c.octaves);
        for (int y = 0; y < kFrame.height; ++y)
            for (int x = 0; x < kFrame.width; ++x) {
                float const u = float(x) * iw, v = float(y) * ih;
                float f = c.scale, sum = 0.0f;
                for (int i = 0; i < n; ++i) {
                    if (f != 0.0f) sum += Noise::gradientNoise2D(Point2D{u * f, v * f}) * std::pow(c.lacunarity, -float(i) * c.increment);
                    f *= c.lacunarity;
                }
                float const rho = c.octaves - float(n);
                if (rho > 0.0f && f != 0.0f)
                    sum += rho * Noise::gradientNoise2D(Point2D{u * f, v * f}) * std::pow(c.lacunarity, -float(n > 0 ? n - 1 : 0) * c.increment);
                ASSERT_EQ(test::pixelAt(*out, x, y).a, sum * c.amplitude + c.lift) << x << "," << y;
            }
    }
}

// A tile whose rows start and end off the runs of eight, with a bias, every pixel to the bit
// against the same octave sum taken one pixel at a time over the one-point noise.
TEST(FractalNoise, ATileOffTheRunsOfEightIsThePixelByPixelSum) {
    float const scale = 37.0f, lacunarity = 2.3f, increment = 0.8f, octaves = 4.4f, bx = -3.7f, by = 0.45f;
    Box const tile(3, 2, 38, 9);
    ImagePtr const out = render({{"scale", Value(scale)},
                                 {"lacunarity", Value(lacunarity)},
                                 {"increment", Value(increment)},
                                 {"octaves", Value(octaves)},
                                 {"bias.x", Value(bx)},
                                 {"bias.y", Value(by)}},
                                Request::tile(kFrame, tile));
    ASSERT_TRUE(out);
    float const iw = 1.0f / float(kFrame.width), ih = 1.0f / float(kFrame.height);
    for (int y = tile.y0; y < tile.y1; ++y)
        for (int x = tile.x0; x < tile.x1; ++x) {
            float const u = float(x) * iw + bx, v = float(y) * ih + by;
            float f = scale, sum = 0.0f;
            for (int i = 0; i < 4; ++i, f *= lacunarity)
                sum += Noise::gradientNoise2D(Point2D{u * f, v * f}) * std::pow(lacunarity, -float(i) * increment);
            sum += (octaves - 4.0f) * Noise::gradientNoise2D(Point2D{u * f, v * f}) * std::pow(lacunarity, -3.0f * increment);
            ASSERT_EQ(test::pixelAt(*out, x, y).a, sum) << x << "," << y;
        }
}

// A bias of one frame gives the pattern one frame further on: the tile at (W, 0) of the unbiased
// noise equals the frame with bias.x 1 (normalised by the same frame size).
TEST(FractalNoise, BiasOfOneIsTheNextFrame) {
    ImagePtr const biased = render({{"bias.x", Value(1.0)}});
    ImagePtr const next = render({}, Request::tile(kFrame, Box(kFrame.width, 0, 2 * kFrame.width, kFrame.height)));
    for (int y = 0; y < kFrame.height; y += 3)
        for (int x = 0; x < kFrame.width; x += 2)
            EXPECT_NEAR(test::pixelAt(*biased, x, y).a, test::pixelAt(*next, x + kFrame.width, y).a, 2e-5);
}

TEST(FractalNoise, AnEmptyDomainBecomesInfinite) {
    test::Harness h("fractalNoise");
    Request r = Request::tile(kFrame, Box(5, 6, 20, 30));
    r.dod = Box();
    auto [ok, out] = h.prepare(r);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(out.dod.isInfinite());
    EXPECT_EQ(out.channelMask, std::uint32_t(Image::kChannelMask_A));
}

TEST(FractalNoise, AMissingKernelIsAnOpenCLError) {
    test::KernelLessEngine engine;
    test::Harness h("fractalNoise");
    EXPECT_THROW(h.eval(Request::whole(kFrame), engine), ocl::Exception);
}

int const conformance = [] {
    test::Conformance c{"fractalNoise",
                        {{"defaults", {}},
                         {"octaves", {{"octaves", Value(4.6)}, {"lacunarity", Value(2.0)}, {"bias.y", Value(0.3)}}},
                         {"coarse", {{"scale", Value(3.0)}, {"amplitude", Value(4.0)}, {"lift", Value(1.0)}, {"increment", Value(0.3)}}},
                         {"lacunarity0", {{"lacunarity", Value(0.0)}, {"octaves", Value(3.5)}}}}};
    c.tolerance = 1e-5;
    c.needsInput = false;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::fractalNoise_test
