#pragma once
// Black and White's matrix rows on AVX2 and AVX-512 (blackAndWhite_avx2.cpp), for blackAndWhite.cpp's rows,
// which call them where the processor has it.
#include <cstdint>

#include "core/Matrix.h"

namespace fxx::op_blackAndWhite {

// The matrix on two pixels a register as they lie (R, G, B, A): each channel's products and sums
// those of colorengine::xformMatrix in its order, alpha kept. Returns the pixels done (pairs).
int matrixPairs(Matrix const& m, float const* in, float* out, int n);
// The same on four pixels a register, where the processor has AVX-512. Returns the pixels done
// (fours).
int matrixQuads(Matrix const& m, float const* in, float* out, int n);

// The matrix from opaque pixels' bytes (alpha, red, green, blue, as the host lends a band's rows)
// to bytes, sixteen pixels at a time where the processor has AVX-512, eight where it has AVX2
// (kit::bytelanes): each byte widened to its
// value / 255 as the host widens it, through the products and sums of colorengine::xformMatrix in
// its order, one grey for the three channels, narrowed as the host narrows (clamped to [0, 1], a
// NaN to 0, times 255 plus a half, truncated). Stops before the first group with a translucent
// pixel and before the run's last pixels short of a group; returns the pixels done (whole groups),
// 0 where the processor has neither or the matrix's rows differ (a filter that is no preset).
int matrixBytes(Matrix const& m, std::uint8_t const* in, std::uint8_t* out, int n);

}  // namespace fxx::op_blackAndWhite
