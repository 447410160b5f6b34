#pragma once
// Improved Perlin noise (the 2002 reference algorithm) over its reference permutation, unseeded:
// every instance everywhere in the process samples the same field. Three-dimensional, about
// [-1, 1], 0 at every lattice point, period 256 in each coordinate; single precision throughout.
// The seeded fractal variant is PerlinImprovedNoise.h.
namespace fxx {

class PerlinNoise {
public:
    // The permutation table is constant data, complete before any instance exists.
    PerlinNoise() = default;

    float noise(float x, float y, float z) const;

    // The 512 entries: the reference permutation of 0 ... 255, then the same 256 entries again.
    static int const* permutation();
};

}  // namespace fxx
