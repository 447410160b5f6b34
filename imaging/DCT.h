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
#include <functional>
#include <memory>

namespace fxx {

class Image;

void dct(Image& plane);
void idct(Image& plane);

// The cosine transforms of a square n x n plane of floats (n even, at least 4; rows n floats
// apart) through real FFTs of its rows (each row's DCT-II as one real FFT of its even samples
// followed by its odd ones reversed, turned by e^(-i pi k / 2n)), several times quicker than the
// transforms above at n = 512. Unnormalised, and transposed in between:
//   forward: F(u, v) = sum over x, y of p(x, y) cos(pi u (2x + 1) / 2n) cos(pi v (2y + 1) / 2n),
//            stored at row u, column v (the horizontal frequency is the row);
//   inverse: takes that layout back to a plane, so inverse(forward(p)) = n^2 p within float
//            rounding.
// A coefficient's own factor (the orthonormal transforms' sqrt(2 / n) and 1 / sqrt(2)) cancels
// between the two, so a solve that divides each coefficient by a factor symmetric in u and v
// gets the same answer as through dct and idct, divided by n^2. The plans are made once, on
// construction; calls on different planes and scratch buffers may run on different threads at
// once. The scratch is a buffer of this transform's own (scratch()), one per thread.
class CosineTransform {
public:
    explicit CosineTransform(int n);
    ~CosineTransform();
    CosineTransform(CosineTransform const&) = delete;
    CosineTransform& operator=(CosineTransform const&) = delete;

    struct Scratch;
    // A scratch buffer for one thread's calls (about 128 n bytes: a band of rows and their spectra).
    std::unique_ptr<Scratch, void (*)(Scratch*)> scratch() const;

    void forward(float* plane, Scratch& scratch) const;
    void inverse(float* plane, Scratch& scratch) const;

    // A step on the coefficients of `count` rows of the forward layout from row `first` on (the
    // horizontal frequencies first .. first + count - 1), stored n floats a row from `rows`.
    using BandStep = std::function<void(float* rows, int first, int count)>;
    // forward, then the step over every row, then inverse, to the bit, with the step and the
    // transforms on either side of it run band by band (fewer passes over the plane). With `fill`,
    // each band of the plane's rows (first .. first + count - 1, from `rows`) is written by it just
    // before its rows are transformed: the plane made and transformed in one pass.
    //
    // With `into.to`, only the rows into.first .. into.end - 1 of the result are made (0 <= first
    // <= end <= n), each written into a plane of its own (n floats a row, row y at to + y n) straight
    // from the spectrum's columns: a caller that reads a part of the rows is spared the last
    // transposition and the other rows' transforms, and the plane is left holding the spectrum.
    // The rows are those of the whole result to the bit; rows of `to` beside them that share
    // their band of transforms are written too. A range outside the plane throws fxx::Exception
    // ("dct: ...") before the plane is touched.
    struct Rows {
        float* to;
        int first, end;
    };
    void filter(float* plane, Scratch& scratch, BandStep const& between, BandStep const& fill = {},
                Rows const& into = {nullptr, 0, 0}) const;

private:
    void rowsForward(float* plane, Scratch& scratch) const;
    void rowsInverse(float* plane, Scratch& scratch) const;
    void bandForward(float* band, Scratch& scratch) const;
    void bandInverse(float* band, Scratch& scratch) const;

    int n_;
    struct Plans;
    std::unique_ptr<Plans> plans_;
};

}  // namespace fxx
