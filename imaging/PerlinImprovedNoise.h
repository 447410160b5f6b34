#pragma once
// Seeded three-dimensional lattice gradient noise with fractal sums: a permutation and a table of
// gradient vectors (the twelve edge directions of improved noise, four repeated) shuffled from a
// seed by MersenneRandom, the quintic fade, and octaves summed with per-octave offsets and a
// normalisation by the summed amplitudes. The renderer fills an image box through a 2-D
// transform on the CPU in row bands; oclPerlinImprovedNoise does the same with the kernel
// "perlinNoise.fillImage", within float rounding of the CPU values.
#include <array>
#include <cstdint>

#include "core/Geometry.h"
#include "core/Intrusive.h"
#include "core/Matrix.h"

namespace fxx {

class Engine;
class Image;

class PerlinImprovedNoise {
public:
    struct Vec3 {
        float x, y, z;
        bool operator==(Vec3 const&) const = default;
    };

    explicit PerlinImprovedNoise(std::uint32_t seed);

    // The noise at a point: 0 at lattice points, no scaling.
    float Noise3d(float x, float y, float z) const;
    // The sum of octaves at (x, y, z) of the position (w is ignored): layers below 1 count as 1;
    // its whole part gives full octaves and a fraction above 0.0001 one more weighted by it. Each
    // octave is offset by (31.3819, 15.8913, 65.5837) from the last, its frequency multiplied by
    // spacing and its amplitude by dropoff; the sum is divided by the summed amplitudes. NaN when
    // layers is not a number or too large to count.
    float Fractal(Point4D const& position, float layers, float dropoff, float spacing) const;

    std::array<int, 512> getPermuteArray() const { return permute_; }
    std::array<Vec3, 512> getRandVec() const { return randVec_; }

private:
    std::array<int, 512> permute_;
    std::array<Vec3, 512> randVec_;
};

class PerlinImprovedNoiseRenderer {
public:
    // The box is the caller's and must outlive the render; the image is a one-channel float host
    // image whose data box holds the box (anything else is refused with an Exception).
    PerlinImprovedNoiseRenderer(Box const& box, boost::intrusive_ptr<Image> image, int seed);

    // Every pixel (x, y) of the box takes Fractal(((x, y) through the transform, z), 3 detail + 1,
    // 0.8, 2.0) * amplitude + offset, where the transform maps (x, y) to (x m0 + y m4 + m12,
    // x m1 + y m5 + m13) (the column-vector rule, no projective division).
    void render(Matrix const& transform, float detail, float z, float amplitude, float offset);

private:
    Box const& box_;
    boost::intrusive_ptr<Image> image_;
    PerlinImprovedNoise noise_;
};

// The renderer's values through the kernel "perlinNoise.fillImage" into a device image of the
// OpenCL engine (every pixel of the box inside its data box; four-channel images get the value in
// every channel). Throws ocl::Exception when the engine is not the OpenCL engine or the kernel is
// missing.
void oclPerlinImprovedNoise(Engine& engine, Image& image, Box const& box, PerlinImprovedNoise const& noise,
                            Matrix const& transform, float detail, float z, float amplitude, float offset);

}  // namespace fxx
