#pragma once
// What the matte-weighted Gaussian's four-lane form (RecursiveGaussianMatte.cpp) and its eight-lane
// form (RecursiveGaussianMatte_avx2.cpp) share: the per-pixel coefficient sets and their routines.
#include <cstddef>
#include <initializer_list>

#include "imaging/Raster.h"

namespace fxx::imaging::matte {

// Per-pixel coefficient sets of a line segment, one float per pixel and quantity.
struct PixelCoefs {
    float* a0;
    float* a1;
    float* a2;
    float* a3;
    float* nb1;
    float* nb2;
    float* amount;  // sigma * clamp(matte): exactly 0 keeps the pixel

    static constexpr int kArrays = 7;
    PixelCoefs(float* memory, std::size_t stride)
        : a0(memory),
          a1(memory + stride),
          a2(memory + 2 * stride),
          a3(memory + 3 * stride),
          nb1(memory + 4 * stride),
          nb2(memory + 5 * stride),
          amount(memory + 6 * stride) {}
    // The forward pass's own two arrays (a0, a1) in `forward`, the five that the backward pass
    // reads as well in `backward`, each `stride` floats.
    static constexpr int kBackwardArrays = 5;
    PixelCoefs(float* forward, float* backward, std::size_t stride)
        : a0(forward),
          a1(forward + stride),
          a2(backward),
          a3(backward + stride),
          nb1(backward + 2 * stride),
          nb2(backward + 3 * stride),
          amount(backward + 4 * stride) {}
    // The sets from pixel i on.
    PixelCoefs from(int i) const {
        PixelCoefs c = *this;
        for (float** q : {&c.a0, &c.a1, &c.a2, &c.a3, &c.nb1, &c.nb2, &c.amount}) *q += i;
        return c;
    }
};

// The boundary factors of one pixel's set: (a0 + a1) / (1 + b1 + b2) and (a2 + a3) / (1 + b1 + b2).
inline float boundaryForward(PixelCoefs const& c, int i) {
    return (c.a0[i] + c.a1[i]) / (1.0f - c.nb1[i] - c.nb2[i]);
}
inline float boundaryBackward(PixelCoefs const& c, int i) {
    return (c.a2[i] + c.a3[i]) / (1.0f - c.nb1[i] - c.nb2[i]);
}

// Coefficients of `count` pixels (a multiple of 4 readable from `matte`, padded by the caller) for
// the blur amounts sigma * clamp(matte); amounts up to the float epsilon pass the pixel through.
void matteCoefficients(float const* matte, int count, float sigma, PixelCoefs const& c);

// The same eight pixels at a time (the processor must have AVX2); the same bits.
__attribute__((target("avx2"))) void matteCoefficientsAvx2(float const* matte, int count, float sigma,
                                                            PixelCoefs const& c);

// The strip of the AVX2 columns: sixteen pixels, two vectors of coefficients a row, and eight
// pixel pairs. A strip keeps its forward results and the sets its backward pass reads for every row
// of the column (for 2160 rows 553 KB and 691 KB), more than a core's 512 KB L2 holds, but the
// column's rows lie a picture row apart and each is a wait on memory on the way down: sixteen
// pixels (four cache lines a row) wait once for twice the pixels of an eight-pixel strip, which
// costs more than its sets falling to the shared cache (4K float, one core: 330-350 ms for the
// whole blur with eight-pixel strips, 173-200 ms with sixteen, 160-167 ms with thirty-two).
constexpr int kMatteStripAvx2 = 16;  // pixels, a multiple of 8

// Strips sb to se of the box's columns with eight lanes (the processor must have AVX2).
__attribute__((target("avx2"))) void matteStripsAvx2(Plane const& src, Plane const& matte, Plane const& dst,
                                                      Rect const& box, float sigma, int sb, int se);

// The rows of the widest form: kMatteRowsAvx2 lines of n four-float pixels at once (in and out
// may be the same memory), each with its sets and a forward buffer of n pixels (the processor
// must have AVX2); the same bits as each line alone in four lanes.
constexpr int kMatteRowsAvx2 = 4;
__attribute__((target("avx2"))) void matteRowsAvx2(float const* const (&in)[kMatteRowsAvx2],
                                                    float* const (&out)[kMatteRowsAvx2],
                                                    float* const (&fwd)[kMatteRowsAvx2], int n,
                                                    PixelCoefs const (&c)[kMatteRowsAvx2]);

}  // namespace fxx::imaging::matte
