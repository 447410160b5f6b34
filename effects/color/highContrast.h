#pragma once
// The sign-preserving powers of "highContrast" (highContrast.cpp): for red, green and blue x^p
// when x is not negative (a NaN included), -((-x)^p) when it is; alpha passes as it came.
#include "core/Export.h"

namespace fxx {

// Four floats, red, green, blue, alpha, loaded and stored as one vector.
struct alignas(16) PixelVec {
    float r = 0, g = 0, b = 0, a = 0;
};

// With the platform's single-precision powf.
FXX_EXPORT PixelVec pow_basic(PixelVec const& v, float p);
// On four lanes at once by a polynomial logarithm and exponential (SSE4.1; callers check
// System::hasFeature). Within 1e-4 + 4e-5 p relative of pow_basic where the result is a normal
// float (see highContrast.cpp); 0 stays exactly 0 for p >= 1.
FXX_EXPORT PixelVec pow_sse(PixelVec const& v, float p);
// The CPU rows' power (highContrast.cpp): in double precision, rounded once, never more than a unit in the
// last place from the exact power rounded to float, nor from pow_basic; zeros, infinities and NaN as
// pow_basic gives them.
FXX_EXPORT PixelVec pow_lanes(PixelVec const& v, float p);

}  // namespace fxx
