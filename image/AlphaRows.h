#pragma once
// Rows of four-float pixels (red, green, blue, alpha) converted between premultiplied and straight
// alpha, with the float arithmetic every engine's swizzle uses: colour times alpha; colour over
// alpha, and the whole pixel +0 where alpha cannot divide (below 1e-4, or NaN). Alpha keeps its
// bits. `in` and `out` may be the same row; otherwise they must not overlap.
namespace fxx::alpharows {

// The widest lanes a row may use: the widest the processor has (four pixels a register with
// AVX-512, two with AVX2), or at most the given form (tests compare them).
enum class Lanes { Widest, Avx2, OnePixel };

// The smallest alpha that straightening divides by: below it the whole pixel is +0.
constexpr float kLeastAlpha = 0.0001f;

void premultiply(float const* in, float* out, int n, Lanes lanes = Lanes::Widest);
void straighten(float const* in, float* out, int n, Lanes lanes = Lanes::Widest);
// Straightened, then premultiplied by the alpha it kept: (c / a) * a.
void straightenPremultiply(float const* in, float* out, int n, Lanes lanes = Lanes::Widest);
// Alpha set to 1, colour kept.
void opacify(float const* in, float* out, int n, Lanes lanes = Lanes::Widest);

}  // namespace fxx::alpharows
