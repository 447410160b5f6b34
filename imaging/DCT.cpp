#include "imaging/DCT.h"

#include <fftw3.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "core/Exception.h"
#include "core/Parallel.h"
#include "image/Image.h"
#include "imaging/FFTW.h"

namespace fxx {
namespace {

// The plane as a matrix header over its own memory (no copy).
cv::Mat planeMatrix(Image& plane) {
    if (plane.data == nullptr || plane.format != Image::kFormat_Float || Image::channelCount(plane.channelMask) != 1)
        throw Exception("dct: the plane must be a host image of one float channel");
    int const w = plane.dodWidth(), h = plane.dodHeight();
    if ((w > 1 && w % 2 != 0) || (h > 1 && h % 2 != 0)) throw Exception("dct: each side must be even or 1");
    if (plane.rowBytes < w * 4 && h > 1) throw Exception("dct: the plane's rows overlap");
    return cv::Mat(h, w, CV_32FC1, plane.data, std::size_t(plane.rowBytes));
}

// Below this many values a plane is transformed on the calling thread in one call.
constexpr std::size_t kBandedValues = std::size_t(1) << 20;

// `rows` (a matrix) through the 1-D transform of every row, in bands on the workers.
void rowTransforms(cv::Mat& rows, int flags) {
    Parallel::forEachBand(0, rows.rows, [&](int begin, int end) {
        cv::Mat band = rows.rowRange(begin, end);
        cv::dct(band, band, flags | cv::DCT_ROWS);
    });
}

// to = from transposed, in bands of its rows on the workers.
void transposed(cv::Mat const& from, cv::Mat& to) {
    Parallel::forEachBand(0, to.rows, [&](int begin, int end) {
        cv::Mat band = to.rowRange(begin, end);
        cv::transpose(from.colRange(begin, end), band);
    });
}

void transform(Image& plane, int flags) {
    cv::Mat m = planeMatrix(plane);
    if (m.empty() || m.total() == 1) return;
    // OpenCV's DCT is the orthonormal one; a single row or column is one 1-D transform.
    if (m.rows == 1 || m.cols == 1 || m.total() < kBandedValues) {
        cv::dct(m, m, flags);
        return;
    }
    // OpenCV's two-dimensional transform is its 1-D transform of every row, then of every column,
    // on one thread: the same 1-D transforms, of the rows in bands and of the columns as the rows
    // of the transposed plane, give the same values to the bit on every worker.
    rowTransforms(m, flags);
    cv::Mat columns(m.cols, m.rows, CV_32FC1);
    transposed(m, columns);
    rowTransforms(columns, flags);
    transposed(columns, m);
}

}  // namespace

void dct(Image& plane) { transform(plane, 0); }

void idct(Image& plane) { transform(plane, cv::DCT_INVERSE); }

// ---- CosineTransform ----

// A band of rows' real FFTs at once, out of place: bandRows(n) rows of n real samples, and their
// spectra of n / 2 + 1 complex values in rows spectrumStride(n) apart. Each row of both then starts
// as aligned as the buffer (n a multiple of 8), so FFTW takes its vector steps for them; in place,
// in its padded layout, every other row started off the vectors' alignment and the band ran
// through scalar steps at nearly twice the time. A band's rows go through the split, the FFT and
// the twiddle while they stay in the nearest caches.
struct CosineTransform::Scratch {
    float* real = nullptr;
    fftwf_complex* data = nullptr;
};

struct CosineTransform::Plans {
    fftwf_plan forward = nullptr, inverse = nullptr;
    std::vector<float> wr, wi;  // e^(-i pi k / 2n), k = 0 .. n / 2
};

namespace {

int halfOf(int n) { return n / 2 + 1; }
// The complex values from one spectrum row's start to the next: n / 2 + 1 rounded up to 4.
int spectrumStride(int n) { return (halfOf(n) + 3) / 4 * 4; }

// The rows a band holds: FFTW plans a band of 2 or more of these rows as it plans every row of
// the plane at once (each row through the same steps), so the values are the same to the bit. An
// even count keeps every band's start as aligned as the scratch's (a row is n + 2 floats).
int bandRows(int n) { return n % 16 == 0 ? 16 : 2; }

void freeScratch(CosineTransform::Scratch* s) {
    if (!s) return;
    fftwf_free(s->real);
    fftwf_free(s->data);
    delete s;
}

// The 4 x 4 blocks at (i, j) and (j, i) of a plane n floats a row swapped, each transposed (one
// block in place when i == j).
inline void swapBlocks4(float* p, int n, int i, int j) {
    float* const a = p + std::size_t(i) * n + j;
    float* const b = p + std::size_t(j) * n + i;
    __m128 a0 = _mm_loadu_ps(a), a1 = _mm_loadu_ps(a + n), a2 = _mm_loadu_ps(a + 2 * n), a3 = _mm_loadu_ps(a + 3 * n);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    if (a != b) {
        __m128 b0 = _mm_loadu_ps(b), b1 = _mm_loadu_ps(b + n);
        __m128 b2 = _mm_loadu_ps(b + 2 * n), b3 = _mm_loadu_ps(b + 3 * n);
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
        _mm_storeu_ps(a, b0), _mm_storeu_ps(a + n, b1), _mm_storeu_ps(a + 2 * n, b2), _mm_storeu_ps(a + 3 * n, b3);
    }
    _mm_storeu_ps(b, a0), _mm_storeu_ps(b + n, a1), _mm_storeu_ps(b + 2 * n, a2), _mm_storeu_ps(b + 3 * n, a3);
}

// The square plane transposed in place, in blocks that stay in cache (4 x 4 blocks through
// registers when n is a multiple of 4). Blocks of 8: rows of a power-of-two plane fall into few
// cache sets, and the two 16-row blocks of a swap no longer fit them (a fifth less time at 512).
void transposeSquare(float* p, int n) {
    constexpr int kB = 8;
    if (n % 4 == 0) {
        for (int bi = 0; bi < n; bi += kB)
            for (int bj = bi; bj < n; bj += kB)
                for (int i = bi; i < std::min(bi + kB, n); i += 4)
                    for (int j = (bi == bj ? i : bj); j < std::min(bj + kB, n); j += 4) swapBlocks4(p, n, i, j);
        return;
    }
    for (int bi = 0; bi < n; bi += kB)
        for (int bj = bi; bj < n; bj += kB)
            for (int i = bi; i < std::min(bi + kB, n); ++i)
                for (int j = (bi == bj ? i + 1 : bj); j < std::min(bj + kB, n); ++j)
                    std::swap(p[std::size_t(i) * n + j], p[std::size_t(j) * n + i]);
}

// Rows y0 .. y0 + count - 1 of the transposed square plane p into `to` (n floats a row, row y at
// to + y n): to[y][x] = p[x][y], the values moved, not computed (4 x 4 blocks through registers
// when the sides allow).
void transposeStrip(float const* p, float* to, int n, int y0, int count) {
    if (n % 4 == 0 && y0 % 4 == 0 && count % 4 == 0) {
        for (int x = 0; x < n; x += 4)
            for (int y = y0; y < y0 + count; y += 4) {
                float const* const a = p + std::size_t(x) * n + y;
                __m128 r0 = _mm_loadu_ps(a), r1 = _mm_loadu_ps(a + n), r2 = _mm_loadu_ps(a + 2 * n), r3 = _mm_loadu_ps(a + 3 * n);
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                float* const b = to + std::size_t(y) * n + x;
                _mm_storeu_ps(b, r0), _mm_storeu_ps(b + n, r1), _mm_storeu_ps(b + 2 * n, r2), _mm_storeu_ps(b + 3 * n, r3);
            }
        return;
    }
    for (int y = y0; y < y0 + count; ++y)
        for (int x = 0; x < n; ++x) to[std::size_t(y) * n + x] = p[std::size_t(x) * n + y];
}

}  // namespace

CosineTransform::CosineTransform(int n) : n_(n), plans_(new Plans) {
    if (n < 4 || n % 2 != 0) throw Exception("dct: a cosine transform's side must be even and at least 4");
    int const half = halfOf(n);
    plans_->wr.resize(std::size_t(half));
    plans_->wi.resize(std::size_t(half));
    for (int k = 0; k < half; ++k) {
        double const a = -3.14159265358979323846 * k / (2.0 * n);
        plans_->wr[std::size_t(k)] = float(std::cos(a));
        plans_->wi[std::size_t(k)] = float(std::sin(a));
    }
    auto const s = scratch();
    Mutex::ScopedLock lock(FFTW::plannerMutex());
    int const rows = bandRows(n), stride = spectrumStride(n);
    plans_->forward = fftwf_plan_many_dft_r2c(1, &n, rows, s->real, nullptr, 1, n, s->data, nullptr, 1, stride,
                                              FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    plans_->inverse = fftwf_plan_many_dft_c2r(1, &n, rows, s->data, nullptr, 1, stride, s->real, nullptr, 1, n,
                                              FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    if (!plans_->forward || !plans_->inverse) {
        if (plans_->forward) fftwf_destroy_plan(plans_->forward);
        if (plans_->inverse) fftwf_destroy_plan(plans_->inverse);
        throw Exception("dct: FFTW made no plan for the cosine transform");
    }
}

CosineTransform::~CosineTransform() {
    Mutex::ScopedLock lock(FFTW::plannerMutex());
    fftwf_destroy_plan(plans_->forward);
    fftwf_destroy_plan(plans_->inverse);
}

std::unique_ptr<CosineTransform::Scratch, void (*)(CosineTransform::Scratch*)> CosineTransform::scratch() const {
    std::unique_ptr<Scratch, void (*)(Scratch*)> s(new Scratch, freeScratch);
    s->real = fftwf_alloc_real(std::size_t(bandRows(n_)) * std::size_t(n_));
    s->data = fftwf_alloc_complex(std::size_t(bandRows(n_)) * std::size_t(spectrumStride(n_)));
    if (!s->real || !s->data) {
        freeScratch(s.release());
        throw std::bad_alloc();
    }
    return s;
}

namespace {

// A row's even samples, then its odd ones reversed: v[i] = x[2i], v[n - 1 - i] = x[2i + 1],
// i < m = n / 2 (four at a time, the rest one by one).
void splitRow(float const* __restrict x, float* __restrict v, int n) {
    int const m = n / 2;
    int i = 0;
    for (; i + 4 <= m; i += 4) {
        __m128 const a = _mm_loadu_ps(x + 2 * i), b = _mm_loadu_ps(x + 2 * i + 4);
        __m128 const even = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        __m128 const odd = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(v + i, even);
        _mm_storeu_ps(v + (n - 4 - i), _mm_shuffle_ps(odd, odd, _MM_SHUFFLE(0, 1, 2, 3)));
    }
    for (; i < m; ++i) {
        v[i] = x[2 * i];
        v[n - 1 - i] = x[2 * i + 1];
    }
}

// splitRow undone: x[2i] = v[i], x[2i + 1] = v[n - 1 - i].
void joinRow(float const* __restrict v, float* __restrict x, int n) {
    int const m = n / 2;
    int i = 0;
    for (; i + 4 <= m; i += 4) {
        __m128 const even = _mm_loadu_ps(v + i), back = _mm_loadu_ps(v + (n - 4 - i));
        __m128 const odd = _mm_shuffle_ps(back, back, _MM_SHUFFLE(0, 1, 2, 3));
        _mm_storeu_ps(x + 2 * i, _mm_unpacklo_ps(even, odd));
        _mm_storeu_ps(x + 2 * i + 4, _mm_unpackhi_ps(even, odd));
    }
    for (; i < m; ++i) {
        x[2 * i] = v[i];
        x[2 * i + 1] = v[n - 1 - i];
    }
}

// The sign of every lane flipped (the exact negation, as -x).
inline __m128 negated(__m128 a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }

// A row's coefficients from its FFT V (interleaved complex): out[k] = Re(w_k V_k), out[n - k] =
// -Im(w_k V_k), k = 1 .. m - 1; the lanes make each product and sum as the scalar lines do.
void turnForward(float const* __restrict V, float const* __restrict wr, float const* __restrict wi,
                 float* __restrict out, int n) {
    int const m = n / 2;
    int k = 1;
    for (; k + 4 <= m; k += 4) {
        __m128 const lo = _mm_loadu_ps(V + 2 * k), hi = _mm_loadu_ps(V + 2 * k + 4);
        __m128 const vr = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        __m128 const vi = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
        __m128 const c = _mm_loadu_ps(wr + k), s = _mm_loadu_ps(wi + k);
        _mm_storeu_ps(out + k, _mm_sub_ps(_mm_mul_ps(c, vr), _mm_mul_ps(s, vi)));
        __m128 const im = negated(_mm_add_ps(_mm_mul_ps(c, vi), _mm_mul_ps(s, vr)));
        _mm_storeu_ps(out + (n - k - 3), _mm_shuffle_ps(im, im, _MM_SHUFFLE(0, 1, 2, 3)));
    }
    for (; k < m; ++k) {
        float const vr = V[2 * k], vi = V[2 * k + 1];
        out[k] = wr[k] * vr - wi[k] * vi;
        out[n - k] = -(wr[k] * vi + wi[k] * vr);
    }
}

// The inverse's spectrum from a row of coefficients Y: V_k = conj(w_k) (Y_k - i Y_(n-k)),
// k = 1 .. m.
void turnInverse(float const* __restrict Y, float const* __restrict wr, float const* __restrict wi,
                 float* __restrict V, int n) {
    int const m = n / 2;
    int k = 1;
    for (; k + 4 <= m + 1; k += 4) {
        __m128 const a = _mm_loadu_ps(Y + k), back = _mm_loadu_ps(Y + (n - k - 3));
        __m128 const b = _mm_shuffle_ps(back, back, _MM_SHUFFLE(0, 1, 2, 3));
        __m128 const c = _mm_loadu_ps(wr + k), s = _mm_loadu_ps(wi + k);
        __m128 const re = _mm_sub_ps(_mm_mul_ps(c, a), _mm_mul_ps(s, b));
        __m128 const im = negated(_mm_add_ps(_mm_mul_ps(c, b), _mm_mul_ps(s, a)));
        _mm_storeu_ps(V + 2 * k, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(V + 2 * k + 4, _mm_unpackhi_ps(re, im));
    }
    for (; k <= m; ++k) {
        float const a = Y[k], b = Y[n - k];
        V[2 * k] = wr[k] * a - wi[k] * b;
        V[2 * k + 1] = -(wr[k] * b + wi[k] * a);
    }
}

}  // namespace

// Each row's DCT-II (unnormalised, without the factor 2): with v the row's even samples then its
// odd ones reversed and V = FFT(v), the coefficient k is Re(w_k V_k) and n - k is -Im(w_k V_k).
void CosineTransform::rowsForward(float* plane, Scratch& scratch) const {
    for (int y0 = 0; y0 < n_; y0 += bandRows(n_)) bandForward(plane + std::size_t(y0) * n_, scratch);
}

void CosineTransform::bandForward(float* band, Scratch& scratch) const {
    int const n = n_, stride = spectrumStride(n), m = n / 2, rows = bandRows(n);
    float* const real = scratch.real;
    float const* const spectra = reinterpret_cast<float const*>(scratch.data);
    float const* const wr = plans_->wr.data();
    float const* const wi = plans_->wi.data();
    for (int y = 0; y < rows; ++y) splitRow(band + std::size_t(y) * n, real + std::size_t(y) * n, n);
    fftwf_execute_dft_r2c(plans_->forward, real, scratch.data);
    for (int y = 0; y < rows; ++y) {
        float const* V = spectra + std::size_t(y) * 2 * stride;
        float* out = band + std::size_t(y) * n;
        out[0] = V[0];
        turnForward(V, wr, wi, out, n);
        out[m] = wr[m] * V[2 * m] - wi[m] * V[2 * m + 1];
    }
}

// The inverse of rowsForward times n: V_k = conj(w_k) (Y_k - i Y_(n-k)) (Y_n taken as 0), the
// real inverse FFT of V, and the samples put back in their places.
void CosineTransform::rowsInverse(float* plane, Scratch& scratch) const {
    for (int y0 = 0; y0 < n_; y0 += bandRows(n_)) bandInverse(plane + std::size_t(y0) * n_, scratch);
}

void CosineTransform::bandInverse(float* band, Scratch& scratch) const {
    int const n = n_, stride = spectrumStride(n), rows = bandRows(n);
    float* const real = scratch.real;
    float* const spectra = reinterpret_cast<float*>(scratch.data);
    float const* const wr = plans_->wr.data();
    float const* const wi = plans_->wi.data();
    for (int y = 0; y < rows; ++y) {
        float const* Y = band + std::size_t(y) * n;
        float* V = spectra + std::size_t(y) * 2 * stride;
        V[0] = Y[0];
        V[1] = 0.0f;
        turnInverse(Y, wr, wi, V, n);
    }
    fftwf_execute_dft_c2r(plans_->inverse, scratch.data, real);
    for (int y = 0; y < rows; ++y) joinRow(real + std::size_t(y) * n, band + std::size_t(y) * n, n);
}

void CosineTransform::forward(float* plane, Scratch& scratch) const {
    rowsForward(plane, scratch);
    transposeSquare(plane, n_);
    rowsForward(plane, scratch);
}

void CosineTransform::inverse(float* plane, Scratch& scratch) const {
    rowsInverse(plane, scratch);
    transposeSquare(plane, n_);
    rowsInverse(plane, scratch);
}

void CosineTransform::filter(float* plane, Scratch& scratch, BandStep const& between, BandStep const& fill,
                             Rows const& into) const {
    if (into.to && (into.first < 0 || into.end > n_ || into.first > into.end))
        throw Exception("dct: the rows asked for lie outside the plane");
    if (fill) {
        for (int y0 = 0; y0 < n_; y0 += bandRows(n_)) {
            float* const band = plane + std::size_t(y0) * n_;
            fill(band, y0, bandRows(n_));
            bandForward(band, scratch);
        }
    } else {
        rowsForward(plane, scratch);
    }
    transposeSquare(plane, n_);
    // The second rows' transforms, the step and the first inverse ones band by band: each band's
    // rows pass through all three while they stay in the nearest caches, each row through the
    // same operations as forward, the step and inverse make one after another.
    int const rows = bandRows(n_);
    for (int u0 = 0; u0 < n_; u0 += rows) {
        float* const band = plane + std::size_t(u0) * n_;
        bandForward(band, scratch);
        between(band, u0, rows);
        bandInverse(band, scratch);
    }
    if (into.to) {
        // The bands of rows that hold the rows asked for, each gathered from the spectrum's
        // columns and transformed as rowsInverse transforms that band of the transposed plane.
        for (int y0 = into.first / rows * rows; into.first < into.end && y0 < into.end; y0 += rows) {
            transposeStrip(plane, into.to, n_, y0, rows);
            bandInverse(into.to + std::size_t(y0) * n_, scratch);
        }
        return;
    }
    transposeSquare(plane, n_);
    rowsInverse(plane, scratch);
}

}  // namespace fxx
