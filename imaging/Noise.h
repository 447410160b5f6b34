#pragma once
// Improved gradient noise over the reference permutation, in two dimensions for the flare noise,
// the elements that roughen their shapes and "fractalNoise", in three for "turbDistort". 0 at every lattice point, about [-1, 1] elsewhere, period
// 256 in both coordinates. The OpenCL program "flare" carries the same tables and computes the same
// function (effects/flare/kernels/flare.cl).
#include <array>
#include <cstdint>

#include "core/Export.h"
#include "core/Geometry.h"

namespace fxx {

struct FXX_EXPORT Noise {
    // The reference permutation of 0 ... 255, twice in a row, so that an index up to 511 needs no wrap.
    static std::array<std::uint8_t, 512> const P;
    // Sixteen gradients; two dimensions use the first two components.
    static float const G[16][4];

    // The noise at p: the four corner gradients of p's lattice cell dotted with p's offsets from
    // them, blended by the quintic fade, scaled by 1 / 0.7. Pure and thread-safe.
    static float gradientNoise2D(Point2D const& p);
    // The same noise at eight points (x[l], y[l]) into out[l], the same floats to the bit: each lane
    // the same operations in the same order, eight lanes at once where the processor has AVX2.
    static void gradientNoise2D8(float const* x, float const* y, float* out);
    // A row's octave: sum[l] += pre x noise(x[l] x scale, y) x weight for l < n, the products in
    // that order, the noise the same floats to the bit; eight points at a time where the
    // processor has AVX2.
    static void gradientNoise2DRowAdd(float const* x, float scale, float y, float pre, float weight, float* sum, int n);
    // The same noise in three dimensions: corner (X+i, Y+j, Z+k) of the cell hashes to
    // P[X+i + P[Y+j + P[Z+k]]], its gradient's first three components dotted with the offsets, the
    // eight values blended along x, then y, then z by the quintic fade, scaled by 1 / 0.7. Period 256
    // along every axis.
    static float gradientNoise3D(float x, float y, float z);
};

}  // namespace fxx
