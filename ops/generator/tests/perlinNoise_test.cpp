// "perlinNoise": every pixel against an independent improved-noise sum written from the algorithm
// (quintic fade, lattice wrap, per-octave offsets, the fractional last octave) over the seeded
// tables; the transform and the automatic fit against the closed form of the mapping; amplitude
// and offset; prepare; a missing kernel; the conformance table.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Exception.h"
#include "core/Matrix.h"
#include "image/OclKernel.h"
#include "imaging/PerlinImprovedNoise.h"
#include "tests/support/Conformance.h"
#include "tests/support/LayerTests.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::perlinNoise_test {
namespace {

using test::ImagePtr;
using test::Request;

Size const kFrame{48, 36};

// The reference: noise3d and the fractal sum as the algorithm states them, in double precision.
struct Reference {
    // Only the seeded tables come from the library class; the sum itself is computed here, so an
    // error in the tables would not show in these tests.
    explicit Reference(std::uint32_t seed) : noise(seed), perm(noise.getPermuteArray()), grad(noise.getRandVec()) {}

    // The quintic has zero first and second derivatives at 0 and 1, so cells join smoothly;
    // fade(0.5) is 0.5.
    static double fade(double t) { return t * t * t * (10 + t * (-15 + 6 * t)); }
    static double lerp(double a, double b, double s) { return a + (b - a) * s; }
    double dot(int i, double x, double y, double z) const { return grad[i].x * x + grad[i].y * y + grad[i].z * z; }

    double noise3d(double px, double py, double pz) const {
        double const fx = std::floor(px), fy = std::floor(py), fz = std::floor(pz);
        // The added 100000 keeps the index positive for cells left of zero, but it is no multiple
        // of 256 and so also shifts the lattice: cell 0 reads entry 160 and cell -1 entry 159.
        // Another constant would give another pattern.
        int const lx = (int(fx) + 100000) & 255, ly = (int(fy) + 100000) & 255, lz = (int(fz) + 100000) & 255;
        // The upper neighbour wraps too, so entry 255 is followed by entry 0.
        int const hx = (lx + 1) & 255, hy = (ly + 1) & 255, hz = (lz + 1) & 255;
        double const x0 = px - fx, y0 = py - fy, z0 = pz - fz, x1 = x0 - 1, y1 = y0 - 1, z1 = z0 - 1;
        int const b0 = perm[lx], b1 = perm[hx];
        // The first digit is the x corner and the second the y corner. With table values up to 255
        // the largest index is 510, which fits the 512 entries without another wrap.
        int const b00 = perm[b0 + ly], b10 = perm[b1 + ly], b01 = perm[b0 + hy], b11 = perm[b1 + hy];
        double const sx = fade(x0), sy = fade(y0), sz = fade(z0);
        // Blends the four x/y corners of one z layer. The corner index takes the wrapped layer z,
        // while rz is the distance to that layer, negative for the upper one.
        auto plane = [&](int z, double rz) {
            double const a = lerp(dot(b00 + z, x0, y0, rz), dot(b10 + z, x1, y0, rz), sx);
            double const b = lerp(dot(b01 + z, x0, y1, rz), dot(b11 + z, x1, y1, rz), sx);
            return lerp(a, b, sy);
        };
        return lerp(plane(lz, z0), plane(hz, z1), sz);
    }

    double fractal(double x, double y, double z, double layers) const {
        layers = std::max(layers, 1.0);
        // For 2.5 layers, two octaves count fully and a third by half: the weights 1, 0.8 and 0.64
        // * 0.5 give a norm of 2.12. A remainder up to 0.0001 adds no octave.
        double const whole = std::floor(layers), fraction = layers - whole;
        int const loops = int(whole) + (fraction > 0.0001 ? 1 : 0);
        double sum = 0, norm = 0, frequency = 1, weight = 1;
        for (int i = 0; i < loops; ++i) {
            // The offsets add up from octave to octave and are applied before the frequency.
            // Without them whole-number coordinates would fall on lattice points, where this noise
            // is 0.
            x += 31.3819, y += 15.8913, z += 65.5837;
            double const n = noise3d(x * frequency, y * frequency, z * frequency) * weight;
            double const share = i < int(whole) ? 1.0 : fraction;
            sum += n * share;
            norm += weight * share;
            frequency *= 2;
            weight *= 0.8;
        }
        // The first octave has weight and share 1, so the norm is at least 1.
        return sum / norm;
    }

    // Must stay declared before the two tables: members are initialised in declaration order, and
    // both tables are read from it.
    PerlinImprovedNoise noise;
    std::array<int, 512> perm;
    std::array<PerlinImprovedNoise::Vec3, 512> grad;
};

// The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value;
// the image is returned even when the check fails.
ImagePtr render(std::vector<std::pair<char const*, Value>> const& params, Request const& r = Request::whole(kFrame)) {
    auto const cpu = test::cpuEngine();
    test::Harness h("perlinNoise");
    for (auto const& [id, v] : params) h.param(id, v);
    test::Result const out = h.eval(r, *cpu);
    EXPECT_TRUE(out.ok);
    return out.image;
}

// Noise coordinates of a pixel: a function of the pixel.
template <class Map>
void expectNoise(Image const& image, std::uint32_t seed, double z, double detail, double amplitude, double offset,
                 Map const& map, double tolerance = 2e-5) {
    // Walks the image's own domain, so tiles are checked at their absolute pixel positions. Only
    // alpha is compared, the one channel the operator declares.
    Reference const ref(seed);
    for (int y = image.dod.y0; y < image.dod.y1; ++y)
        for (int x = image.dod.x0; x < image.dod.x1; ++x) {
            auto const [tx, ty] = map(double(x), double(y));
            // Detail is a fraction here and spans one to four octaves: 0 gives 1, 0.5 gives 2.5
            // and 1 gives 4.
            double const want = ref.fractal(tx, ty, z, detail * 3 + 1) * amplitude + offset;
            ASSERT_NEAR(test::pixelAt(image, x, y).a, want, tolerance) << x << "," << y;
        }
}

TEST(PerlinNoise, EqualsTheReferenceSumForEachDetail) {
    struct Case {
        double detail, zpos;
        std::int32_t seed;
    };
    // Detail 33 comes to 1.99 layers, a second octave just short of full weight; 0 and 100 give
    // whole numbers of octaves.
    Case const cases[] = {{0, 0, 0}, {0, 3.25, 17}, {50, 1.5, 3}, {100, -7.75, 99999}, {33, 0.5, 5}};
    Matrix transform;
    transform.scale(Point4D{0.21f, 0.17f, 1.0f, 1.0f});
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "detail " << c.detail << " seed " << c.seed);
        ImagePtr const out = render({{"transform", Value(transform)},
                                     {"detail", Value(float(c.detail))},
                                     {"zpos", Value(float(c.zpos))},
                                     {"seed", Value(c.seed)}});
        ASSERT_TRUE(out);
        EXPECT_EQ(out->channelMask, std::uint32_t(Image::kChannelMask_A));
        expectNoise(*out, std::uint32_t(c.seed), c.zpos, c.detail / 100, 1, 0, [](double x, double y) {
            // The same float factors the matrix was given; double literals would put the reference
            // at slightly different coordinates.
            return std::pair{x * 0.21f, y * 0.17f};
        }, 1e-4);  // four octaves in single precision
    }
}

// With the identity, noise coordinates are pixel coordinates: every value is noise at a lattice
// point plus the first octave's offset.
TEST(PerlinNoise, AmplitudeAndOffsetMapTheValue) {
    ImagePtr const out = render({{"amplitude", Value(40.0f)}, {"offset", Value(-25.0f)}, {"seed", Value(std::int32_t(8))}});
    expectNoise(*out, 8, 0, 0, 0.4, -0.25, [](double x, double y) { return std::pair{x, y}; });
    // With amplitude 0 the noise drops out and every sampled pixel is the offset, 30 percent,
    // whatever the detail.
    ImagePtr const flat = render({{"amplitude", Value(0.0f)}, {"offset", Value(30.0f)}, {"detail", Value(70.0f)}});
    for (int y = 0; y < kFrame.height; y += 5)
        for (int x = 0; x < kFrame.width; x += 3) EXPECT_FLOAT_EQ(test::pixelAt(*flat, x, y).a, 0.3f);
}

// The automatic fit: measured from the centre point, 8 cells to the frame height (the width by
// pixel aspect and render scale), turned by -rotate, divided by the scale, then the transform.
TEST(PerlinNoise, AutoScaleFitsTheFrameToTheLattice) {
    struct Case {
        bool autoScale;
        Point2D center, scale;
        float rotate, aspect;
        Point2D renderScale;
    };
    // The last case sets centre, scale and rotation with the fit switched off, and the expected
    // mapping ignores all three.
    Case const cases[] = {{true, {0, 0}, {100, 100}, 0, 1, {1, 1}},
                          {true, {0.1f, -0.2f}, {250, 80}, 30, 1, {1, 1}},
                          {true, {-0.3f, 0.05f}, {60, 60}, -75, 2, {0.5f, 1}},
                          {false, {0.4f, 0.4f}, {300, 300}, 45, 1, {1, 1}}};
    Matrix transform;
    // The translation shows the order of steps: it must arrive unscaled and unrotated, after the
    // fit.
    transform.translate(Point4D{0.7f, -1.3f, 0.0f, 0.0f});
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotate " << c.rotate << " auto " << c.autoScale);
        Request r = Request::whole(kFrame);
        r.pixelAspect = c.aspect;
        r.renderScale = c.renderScale;
        ImagePtr const out = render({{"transform", Value(transform)},
                                     {"center", Value(c.center)},
                                     {"scale", Value(c.scale)},
                                     {"rotate", Value(c.rotate)},
                                     {"autoScale", Value(c.autoScale)},
                                     {"seed", Value(std::int32_t(4))}},
                                    r);
        double const w = kFrame.width, h = kFrame.height;
        // For the third case this is 2 * 1 / 0.5 = 4, which stretches the horizontal distance
        // only.
        double const a = double(c.aspect) * c.renderScale.y / c.renderScale.x;
        double const t = -double(c.rotate) * M_PI / 180, cs = std::cos(t), sn = std::sin(t);
        expectNoise(*out, 4, 0, 0, 1, 0, [&](double x, double y) {
            if (!c.autoScale) return std::pair{x + 0.7, y - 1.3};
            // One cell is 36 / 8 = 4.5 pixels high. With the centre at (0, 0) the fit maps pixel
            // (24, 18) to the noise origin, before the transform is added.
            double const dx = (x - (c.center.x + 0.5) * w) * 8 / h * a, dy = (y - (c.center.y + 0.5) * h) * 8 / h;
            double const rx = dx * cs - dy * sn, ry = dx * sn + dy * cs;
            // Scale is a percentage that enlarges the pattern, so it divides: 250 makes the
            // coordinates advance 2.5 times slower.
            return std::pair{rx / (c.scale.x / 100) + 0.7, ry / (c.scale.y / 100) - 1.3};
        }, 1e-4);
    }
}

TEST(PerlinNoise, AnEmptyDomainBecomesInfiniteAndTilesCoverTheirRequest) {
    test::Harness h("perlinNoise");
    Request r = Request::tile(kFrame, Box(5, 6, 20, 30));
    r.dod = Box();
    auto [ok, out] = h.prepare(r);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(out.dod.isInfinite());
    EXPECT_EQ(out.channelMask, std::uint32_t(Image::kChannelMask_A));
    // The tile starts at -10, outside the frame, and must still be filled in full.
    ImagePtr const tile = render({{"seed", Value(std::int32_t(2))}}, Request::tile(kFrame, Box(-10, 5, 20, 30)));
    EXPECT_EQ(tile->dod, Box(-10, 5, 20, 30));
    // The map takes no tile origin, so a tile shows the same noise as a whole frame would at those
    // pixels.
    expectNoise(*tile, 2, 0, 0, 1, 0, [](double x, double y) { return std::pair{x, y}; });
}

TEST(PerlinNoise, AMissingKernelIsAnOpenCLError) {
    test::KernelLessEngine engine;
    test::Harness h("perlinNoise");
    EXPECT_THROW(h.eval(Request::whole(kFrame), engine), ocl::Exception);
}

int const conformance = [] {
    Matrix fine;
    fine.scale(Point4D{0.13f, 0.11f, 1.0f, 1.0f});
    test::Conformance c{"perlinNoise",
                        {{"pixels", {{"detail", Value(50.0f)}, {"seed", Value(std::int32_t(3))}}},
                         {"scaled", {{"transform", Value(fine)}, {"detail", Value(100.0f)}, {"zpos", Value(2.5f)}}},
                         {"fitted", {{"autoScale", Value(true)}, {"rotate", Value(20.0f)}, {"offset", Value(10.0f)}}}}};
    c.tolerance = 1e-5;
    // The operator generates its picture, so the table has to run without an input image.
    c.needsInput = false;
    return test::addConformance(c);
}();

}  // namespace
}  // namespace fxx::perlinNoise_test
