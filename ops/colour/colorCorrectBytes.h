#pragma once
// The colour corrector's master stage from opaque pixels' bytes to bytes in lanes
// (colorCorrectBytes.cpp, built function by function for AVX-512 and AVX2), for colorCorrect.cpp's band of
// 8-bit rows where the master matrix mixes channels.
#include <cstdint>

namespace fxx::op_colorCorrect {

// What the lanes take of a frame's master stage and tint.
struct ByteMix {
    float curve[256];  // each byte value through the curve, as the rows' curve gives it
    float m[16];       // the master matrix (core/Matrix.h's layout)
    bool tinted;
    float keep;        // 1 - the tint's alpha
    float tint[3];
};

// Opaque pixels' bytes (alpha, red, green, blue, as the host lends a band's rows) through the
// curve (its table), the matrix (colorengine::xformMatrix's products and sums in its order) and
// the tint (RowSteps's), narrowed as the host narrows, sixteen at a time where the processor has
// AVX-512, eight where it has AVX2 only (the same bytes). Stops before the first sixteen (eight)
// with a translucent pixel and before the run's last pixels short of them; returns the pixels
// done, 0 without either.
int mixBytes(ByteMix const& mix, std::uint8_t const* in, std::uint8_t* out, int n);

// Whether this processor runs mixBytes's lanes.
bool mixLanes();

}  // namespace fxx::op_colorCorrect
