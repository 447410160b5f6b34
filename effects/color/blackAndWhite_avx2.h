#pragma once
// Black and White's matrix rows on AVX2 and AVX-512 (blackAndWhite_avx2.cpp), for blackAndWhite.cpp's rows,
// which call them where the processor has it.
#include "core/Matrix.h"

namespace fxx::op_blackAndWhite {

// The matrix on two pixels a register as they lie (R, G, B, A): each channel's products and sums
// those of colorengine::xformMatrix in its order, alpha kept. Returns the pixels done (pairs).
int matrixPairs(Matrix const& m, float const* in, float* out, int n);
// The same on four pixels a register, where the processor has AVX-512. Returns the pixels done
// (fours).
int matrixQuads(Matrix const& m, float const* in, float* out, int n);

}  // namespace fxx::op_blackAndWhite
