#pragma once
// Orthonormal two-dimensional discrete cosine transform of a one-channel float plane, in place.
//
// `dct` is the DCT-II of every row, then of every column, each scaled by sqrt(2 / N) with the
// zero-frequency term further divided by sqrt(2); `idct` is its inverse (DCT-III with the same
// scale), so idct(dct(p)) == p within float rounding and the sum of squares is preserved. The
// coefficient of horizontal frequency u and vertical frequency v is stored at pixel (u, v); the DC
// term at (0, 0). A length-1 axis is left as it is.
//
// The plane is a host image of 32-bit floats with one channel (any one-channel mask). Each side
// must be even or 1; anything else throws fxx::Exception ("dct: ...") before the plane is touched.
// Calls keep no state, so different planes may be transformed on different threads at once.
namespace fxx {

class Image;

void dct(Image& plane);
void idct(Image& plane);

}  // namespace fxx
