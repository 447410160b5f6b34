#include "imaging/RecursiveGaussian.h"

#include "core/Parallel.h"
#include "imaging/LineBuffer.h"
#include "imaging/Threads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <immintrin.h>

namespace fxx::imaging {

DericheCoefficients DericheCoefficients::forSigma(float sigma) {
    DericheCoefficients d;
    if (!(sigma > 0.0f)) return d;
    float alpha = 1.695f / sigma;
    if (!std::isfinite(alpha)) return d;
    float e = std::exp(-alpha);
    float e2 = std::exp(-2.0f * alpha);
    float k = (1.0f - e) * (1.0f - e) / (1.0f + 2.0f * alpha * e - e2);
    DericheCoefficients c;
    c.a0 = k;
    c.a1 = k * (alpha - 1.0f) * e;
    c.a2 = k * (alpha + 1.0f) * e;
    c.a3 = -k * e2;
    c.b1 = -2.0f * e;
    c.b2 = e2;
    float denominator = 1.0f + c.b1 + c.b2;
    c.coefp = (c.a0 + c.a1) / denominator;
    c.coefn = (c.a2 + c.a3) / denominator;
    for (float v : {c.a0, c.a1, c.a2, c.a3, c.b1, c.b2, c.coefp, c.coefn})
        if (!std::isfinite(v)) return d;
    return c;
}

float blurSigma(float size, int extent) {
    if (extent <= 0 || !(size > 0.0f)) return 0.0f;
    float half = 0.5f * size;
    return float(extent) < half ? float(extent) : half;
}

namespace {

// A sample as the recursion reads it: an infinity or a NaN reads as 0, as the transparent black
// outside the data box does. Both feed the recursion's state, which carries them along the whole
// rest of the line (and, through the other axis, the whole frame): one bad pixel of a render would
// blank every value the blur gives.
inline __m128 finite(__m128 x) {
    __m128 const magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
    return _mm_and_ps(x, _mm_cmplt_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::infinity())));
}

struct Coef {
    __m128 a0, a1, a2, a3, nb1, nb2, cp, cn;
    explicit Coef(DericheCoefficients const& d)
        : a0(_mm_set1_ps(d.a0)),
          a1(_mm_set1_ps(d.a1)),
          a2(_mm_set1_ps(d.a2)),
          a3(_mm_set1_ps(d.a3)),
          nb1(_mm_set1_ps(-d.b1)),
          nb2(_mm_set1_ps(-d.b2)),
          cp(_mm_set1_ps(d.coefp)),
          cn(_mm_set1_ps(d.coefn)) {}
    // Lane k with the coefficients of d[k].
    explicit Coef(DericheCoefficients const (&d)[4])
        : a0(_mm_setr_ps(d[0].a0, d[1].a0, d[2].a0, d[3].a0)),
          a1(_mm_setr_ps(d[0].a1, d[1].a1, d[2].a1, d[3].a1)),
          a2(_mm_setr_ps(d[0].a2, d[1].a2, d[2].a2, d[3].a2)),
          a3(_mm_setr_ps(d[0].a3, d[1].a3, d[2].a3, d[3].a3)),
          nb1(_mm_setr_ps(-d[0].b1, -d[1].b1, -d[2].b1, -d[3].b1)),
          nb2(_mm_setr_ps(-d[0].b2, -d[1].b2, -d[2].b2, -d[3].b2)),
          cp(_mm_setr_ps(d[0].coefp, d[1].coefp, d[2].coefp, d[3].coefp)),
          cn(_mm_setr_ps(d[0].coefn, d[1].coefn, d[2].coefn, d[3].coefn)) {}
};

// Forward: y[i] = a0 x[i] + a1 x[i-1] - b1 y[i-1] - b2 y[i-2], the line continuing its first value
// to the left. The feedback term through y[i-1] is added last: it is the only one on the chain
// from one element to the next.
inline __m128 forwardStep(Coef const& c, __m128 x, __m128 xp, __m128 y1, __m128 y2) {
    __m128 t = _mm_add_ps(_mm_mul_ps(c.a0, x), _mm_mul_ps(c.a1, xp));
    t = _mm_add_ps(t, _mm_mul_ps(c.nb2, y2));
    return _mm_add_ps(t, _mm_mul_ps(c.nb1, y1));
}

// Backward: z[j] = a2 x[j+1] + a3 x[j+2] - b1 z[j+1] - b2 z[j+2], the line continuing its last
// value to the right.
inline __m128 backwardStep(Coef const& c, __m128 xa, __m128 xb, __m128 za, __m128 zb) {
    __m128 t = _mm_add_ps(_mm_mul_ps(c.a2, xa), _mm_mul_ps(c.a3, xb));
    t = _mm_add_ps(t, _mm_mul_ps(c.nb2, zb));
    return _mm_add_ps(t, _mm_mul_ps(c.nb1, za));
}

// Filters K lines of n four-float elements together (independent chains). in[k] and out[k] may be
// the same memory; y[k] holds n elements of the forward pass.
template <int K>
void filterLines(float const* const in[], float* const out[], float* const y[], int n, Coef const& c) {
    __m128 xp[K], y1[K], y2[K];
    for (int k = 0; k < K; ++k) {
        __m128 x0 = finite(_mm_loadu_ps(in[k]));
        xp[k] = x0;
        y1[k] = y2[k] = _mm_mul_ps(c.cp, x0);
    }
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < K; ++k) {
            __m128 x = finite(_mm_loadu_ps(in[k] + std::ptrdiff_t(i) * 4));
            __m128 v = forwardStep(c, x, xp[k], y1[k], y2[k]);
            _mm_store_ps(y[k] + std::ptrdiff_t(i) * 4, v);
            xp[k] = x;
            y2[k] = y1[k];
            y1[k] = v;
        }
    }
    __m128 xa[K], xb[K], za[K], zb[K];
    for (int k = 0; k < K; ++k) {
        __m128 xl = finite(_mm_loadu_ps(in[k] + std::ptrdiff_t(n - 1) * 4));
        xa[k] = xb[k] = xl;
        za[k] = zb[k] = _mm_mul_ps(c.cn, xl);
    }
    for (int j = n - 1; j >= 0; --j) {
        for (int k = 0; k < K; ++k) {
            __m128 z = backwardStep(c, xa[k], xb[k], za[k], zb[k]);
            __m128 xj = finite(_mm_loadu_ps(in[k] + std::ptrdiff_t(j) * 4));
            _mm_storeu_ps(out[k] + std::ptrdiff_t(j) * 4, _mm_add_ps(_mm_load_ps(y[k] + std::ptrdiff_t(j) * 4), z));
            xb[k] = xa[k];
            xa[k] = xj;
            zb[k] = za[k];
            za[k] = z;
        }
    }
}

__m128 const k255 = _mm_set1_ps(255.0f);

inline __m128 bytesToFloats(std::uint8_t const* p) {
    std::int32_t word;
    std::memcpy(&word, p, 4);
    return _mm_div_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word))), k255);
}

// Below 0 gives 0, above 1 gives 255, anything else the integer part of v * 255 + 0.5.
inline void floatsToBytes(__m128 v, std::uint8_t* p) {
    v = _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(1.0f)), _mm_setzero_ps());
    __m128i i = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
    i = _mm_packus_epi16(_mm_packus_epi32(i, i), i);
    std::int32_t word = _mm_cvtsi128_si32(i);
    std::memcpy(p, &word, 4);
}

inline float byteToFloat(std::uint8_t b) {
    return float(b) / 255.0f;
}

inline std::uint8_t floatToByte(float v) {
    if (v < 0.0f) return 0;
    if (v > 1.0f) return 255;
    if (!(v == v)) return 0;
    return std::uint8_t(int(v * 255.0f + 0.5f));
}

// One-channel 8-bit rows interleaved lane by lane as floats (null rows read zero).
void interleaveByteRows(std::uint8_t const* const rows[4], int count, float* line) {
    static std::uint8_t const zeros[4] = {0, 0, 0, 0};
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        __m128 v[4];
        for (int lane = 0; lane < 4; ++lane) v[lane] = bytesToFloats(rows[lane] ? rows[lane] + k : zeros);
        transpose4(v[0], v[1], v[2], v[3]);
        for (int i = 0; i < 4; ++i) _mm_store_ps(line + std::ptrdiff_t(k + i) * 4, v[i]);
    }
    for (; k < count; ++k)
        for (int lane = 0; lane < 4; ++lane)
            line[std::ptrdiff_t(k) * 4 + lane] = rows[lane] ? byteToFloat(rows[lane][k]) : 0.0f;
}

void storeByteRows(float const* line, std::uint8_t* const rows[4], int count) {
    std::uint8_t dummy[4];
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        __m128 v[4];
        for (int i = 0; i < 4; ++i) v[i] = _mm_load_ps(line + std::ptrdiff_t(k + i) * 4);
        transpose4(v[0], v[1], v[2], v[3]);
        for (int lane = 0; lane < 4; ++lane) floatsToBytes(v[lane], rows[lane] ? rows[lane] + k : dummy);
    }
    for (; k < count; ++k)
        for (int lane = 0; lane < 4; ++lane)
            if (rows[lane]) rows[lane][k] = floatToByte(line[std::ptrdiff_t(k) * 4 + lane]);
}

// Rows of the box from src into dst. The two may differ in sample type (8-bit or float, either
// way); the filtering is in float.
void horizontalPass(Plane const& src, Plane const& dst, Rect const& box, Coef const& c) {
    int const w = box.width();
    bool const pixel = src.channels == 4;
    bool const srcF32 = src.sample == Sample::F32, dstF32 = dst.sample == Sample::F32;
    bool const direct = pixel && srcF32 && dstF32;  // filtered straight from the image into the image
    int const unitRows = pixel ? 1 : 4;  // rows per line
    int const units = (box.height() + unitRows - 1) / unitRows;
    std::size_t const lineFloats = std::size_t(w) * 4;

    Parallel::forEachBand(
        0, units,
        [&](int ub, int ue) {
            // two lines of input (unless filtered straight from the image) and two of forward pass
            FloatBuffer buffer(lineFloats * 4);
            float* line[2] = {buffer.get(), buffer.get() + lineFloats};
            float* fwd[2] = {buffer.get() + 2 * lineFloats, buffer.get() + 3 * lineFloats};
            for (int u = ub; u < ue; u += 2) {
                int const lines = std::min(2, ue - u);
                float const* in[2];
                float* out[2];
                for (int k = 0; k < lines; ++k) {
                    int const y0 = box.y0 + (u + k) * unitRows;
                    if (direct) {
                        in[k] = src.row<float const>(box.x0, y0);
                        out[k] = dst.row<float>(box.x0, y0);
                    } else if (pixel && srcF32) {
                        in[k] = src.row<float const>(box.x0, y0);
                        out[k] = line[k];
                    } else if (pixel) {
                        std::uint8_t const* p = src.row<std::uint8_t const>(box.x0, y0);
                        for (int i = 0; i < w; ++i) _mm_store_ps(line[k] + std::ptrdiff_t(i) * 4, bytesToFloats(p + 4 * i));
                        in[k] = out[k] = line[k];
                    } else {
                        int const n = std::min(4, box.y1 - y0);
                        if (srcF32) {
                            float const* rows[4] = {};
                            for (int r = 0; r < n; ++r) rows[r] = src.row<float const>(box.x0, y0 + r);
                            interleaveRows(rows, w, line[k]);
                        } else {
                            std::uint8_t const* rows[4] = {};
                            for (int r = 0; r < n; ++r) rows[r] = src.row<std::uint8_t const>(box.x0, y0 + r);
                            interleaveByteRows(rows, w, line[k]);
                        }
                        in[k] = out[k] = line[k];
                    }
                }
                if (lines == 2)
                    filterLines<2>(in, out, fwd, w, c);
                else
                    filterLines<1>(in, out, fwd, w, c);
                if (direct) continue;
                for (int k = 0; k < lines; ++k) {
                    int const y0 = box.y0 + (u + k) * unitRows;
                    if (pixel) {
                        if (dstF32) {
                            std::memcpy(dst.row<float>(box.x0, y0), line[k], lineFloats * 4);
                            continue;
                        }
                        std::uint8_t* p = dst.row<std::uint8_t>(box.x0, y0);
                        for (int i = 0; i < w; ++i) floatsToBytes(_mm_load_ps(line[k] + std::ptrdiff_t(i) * 4), p + 4 * i);
                        continue;
                    }
                    int const n = std::min(4, box.y1 - y0);
                    if (dstF32) {
                        float* rows[4] = {};
                        for (int r = 0; r < n; ++r) rows[r] = dst.row<float>(box.x0, y0 + r);
                        storeLaneLine(line[k], rows, w);
                    } else {
                        std::uint8_t* rows[4] = {};
                        for (int r = 0; r < n; ++r) rows[r] = dst.row<std::uint8_t>(box.x0, y0 + r);
                        storeByteRows(line[k], rows, w);
                    }
                }
            }
        },
        parallelWorkers());
}

// Columns of the box from src into dst, a strip of neighbouring samples at a time: one step of
// the recursion advances every column of the strip by one row, with contiguous loads.
constexpr int kStrip = 64;  // samples per strip, a multiple of 4
constexpr int kKeptStrip = 32;  // the same for the blur of made rows

// Only the columns of `keep` (within the box) are filtered, and only its rows are stored; the
// recursion still runs over every row of the box. src and dst may differ in sample type. The
// strip's width (Strip samples) sets only which columns run together, never a value.
template <int Strip = kStrip>
void verticalPass(Plane const& src, Plane const& dst, Rect const& box, Coef const& c, Rect const& keep) {
    int const h = box.height();
    int const samples = keep.width() * src.channels;
    int const strips = (samples + Strip - 1) / Strip;
    bool const f32 = src.sample == Sample::F32;
    bool const dstF32 = dst.sample == Sample::F32;

    Parallel::forEachBand(
        0, strips,
        [&](int sb, int se) {
            constexpr int V = Strip / 4;
            FloatBuffer buffer(std::size_t(h) * Strip + 2 * Strip);
            float* fwd = buffer.get();
            float* tmp = fwd + std::size_t(h) * Strip;
            float* res = tmp + Strip;
            for (int s = sb; s < se; ++s) {
                int const s0 = s * Strip;
                int const count = std::min(Strip, samples - s0);
                int const nv = (count + 3) / 4;
                auto load = [&](int y) -> float const* {
                    if (f32) {
                        float const* p = src.row<float const>(keep.x0, y) + s0;
                        if (count == Strip) return p;
                        std::memcpy(tmp, p, std::size_t(count) * 4);
                    } else {
                        std::uint8_t const* p = src.row<std::uint8_t const>(keep.x0, y) + s0;
                        int i = 0;
                        for (; i + 4 <= count; i += 4) _mm_store_ps(tmp + i, bytesToFloats(p + i));
                        for (; i < count; ++i) tmp[i] = byteToFloat(p[i]);
                    }
                    for (int i = count; i < nv * 4; ++i) tmp[i] = 0.0f;
                    return tmp;
                };
                auto store = [&](int y) {
                    if (y < keep.y0 || y >= keep.y1) return;
                    if (dstF32) {
                        std::memcpy(dst.row<float>(keep.x0, y) + s0, res, std::size_t(count) * 4);
                    } else {
                        std::uint8_t* p = dst.row<std::uint8_t>(keep.x0, y) + s0;
                        int i = 0;
                        for (; i + 4 <= count; i += 4) floatsToBytes(_mm_load_ps(res + i), p + i);
                        for (; i < count; ++i) p[i] = floatToByte(res[i]);
                    }
                };
                __m128 xp[V], y1[V], y2[V];
                float const* x = load(box.y0);
                for (int v = 0; v < nv; ++v) {
                    __m128 x0 = finite(_mm_loadu_ps(x + 4 * v));
                    xp[v] = x0;
                    y1[v] = y2[v] = _mm_mul_ps(c.cp, x0);
                }
                for (int i = 0; i < h; ++i) {
                    x = load(box.y0 + i);
                    float* yr = fwd + std::size_t(i) * Strip;
                    for (int v = 0; v < nv; ++v) {
                        __m128 xv = finite(_mm_loadu_ps(x + 4 * v));
                        __m128 yv = forwardStep(c, xv, xp[v], y1[v], y2[v]);
                        _mm_store_ps(yr + 4 * v, yv);
                        xp[v] = xv;
                        y2[v] = y1[v];
                        y1[v] = yv;
                    }
                }
                __m128* xa = xp;  // reuse the state arrays
                __m128* za = y1;
                __m128* zb = y2;
                __m128 xb[V];
                x = load(box.y1 - 1);
                for (int v = 0; v < nv; ++v) {
                    __m128 xl = finite(_mm_loadu_ps(x + 4 * v));
                    xa[v] = xb[v] = xl;
                    za[v] = zb[v] = _mm_mul_ps(c.cn, xl);
                }
                for (int j = h - 1; j >= 0; --j) {
                    x = load(box.y0 + j);
                    float const* yr = fwd + std::size_t(j) * Strip;
                    for (int v = 0; v < nv; ++v) {
                        __m128 z = backwardStep(c, xa[v], xb[v], za[v], zb[v]);
                        __m128 xj = finite(_mm_loadu_ps(x + 4 * v));
                        _mm_store_ps(res + 4 * v, _mm_add_ps(_mm_load_ps(yr + 4 * v), z));
                        xb[v] = xa[v];
                        xa[v] = xj;
                        zb[v] = za[v];
                        za[v] = z;
                    }
                    store(box.y0 + j);
                }
            }
        },
        parallelWorkers());
}

// exp(x) for four floats (range reduction to |r| <= ln 2 / 2 and a degree-6 polynomial, within
// about one unit in the last place); results below the normal range flush to zero.
inline __m128 exp4(__m128 x) {
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-87.33f)), _mm_set1_ps(88.37f));
    __m128 fx = _mm_floor_ps(_mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(1.44269504088896341f)), _mm_set1_ps(0.5f)));
    x = _mm_sub_ps(x, _mm_mul_ps(fx, _mm_set1_ps(0.693359375f)));
    x = _mm_sub_ps(x, _mm_mul_ps(fx, _mm_set1_ps(-2.12194440e-4f)));
    __m128 z = _mm_mul_ps(x, x);
    __m128 y = _mm_set1_ps(1.9875691500e-4f);
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(1.3981999507e-3f));
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(8.3334519073e-3f));
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(4.1665795894e-2f));
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(1.6666665459e-1f));
    y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(5.0000001201e-1f));
    y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(y, z), x), _mm_set1_ps(1.0f));
    __m128i n = _mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(fx), _mm_set1_epi32(127)), 23);
    return _mm_mul_ps(y, _mm_castsi128_ps(n));
}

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

// Coefficients of `count` pixels (a multiple of 4 readable from `matte`, padded by the caller) for
// the blur amounts sigma * clamp(matte); amounts up to the float epsilon pass the pixel through.
void matteCoefficients(float const* matte, int count, float sigma, PixelCoefs const& c) {
    __m128 const s = _mm_set1_ps(sigma);
    __m128 const one = _mm_set1_ps(1.0f);
    __m128 const zero = _mm_setzero_ps();
    for (int i = 0; i < count; i += 4) {
        __m128 m = _mm_loadu_ps(matte + i);
        // clamp to [0, 1]; NaN reads as 0
        m = _mm_and_ps(_mm_min_ps(_mm_max_ps(m, zero), one), _mm_cmpord_ps(m, m));
        __m128 amount = _mm_mul_ps(s, m);
        __m128 blurs = _mm_cmpgt_ps(amount, _mm_set1_ps(1.1920929e-7f));
        __m128 alpha = _mm_div_ps(_mm_set1_ps(1.695f), _mm_blendv_ps(one, amount, blurs));
        __m128 e = exp4(_mm_sub_ps(zero, alpha));
        __m128 e2 = exp4(_mm_mul_ps(_mm_set1_ps(-2.0f), alpha));
        __m128 ome = _mm_sub_ps(one, e);
        __m128 k = _mm_div_ps(_mm_mul_ps(ome, ome),
                              _mm_sub_ps(_mm_add_ps(one, _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(2.0f), alpha), e)), e2));
        __m128 ke = _mm_mul_ps(k, e);
        _mm_storeu_ps(c.a0 + i, _mm_blendv_ps(one, k, blurs));
        _mm_storeu_ps(c.a1 + i, _mm_and_ps(blurs, _mm_mul_ps(ke, _mm_sub_ps(alpha, one))));
        _mm_storeu_ps(c.a2 + i, _mm_and_ps(blurs, _mm_mul_ps(ke, _mm_add_ps(alpha, one))));
        _mm_storeu_ps(c.a3 + i, _mm_and_ps(blurs, _mm_sub_ps(zero, _mm_mul_ps(k, e2))));
        _mm_storeu_ps(c.nb1 + i, _mm_and_ps(blurs, _mm_mul_ps(_mm_set1_ps(2.0f), e)));
        _mm_storeu_ps(c.nb2 + i, _mm_and_ps(blurs, _mm_sub_ps(zero, e2)));
        _mm_storeu_ps(c.amount + i, amount);
    }
}

// matteCoefficients eight pixels at a time where the processor has AVX2: the same operations in
// the same order on each lane (no multiply-add is fused), so the same bits; a count that is a
// multiple of 4 but not of 8 ends with the four-lane form.
__attribute__((target("avx2"))) inline __m256 exp8(__m256 x) {
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.33f)), _mm256_set1_ps(88.37f));
    __m256 fx = _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)), _mm256_set1_ps(0.5f)));
    x = _mm256_sub_ps(x, _mm256_mul_ps(fx, _mm256_set1_ps(0.693359375f)));
    x = _mm256_sub_ps(x, _mm256_mul_ps(fx, _mm256_set1_ps(-2.12194440e-4f)));
    __m256 z = _mm256_mul_ps(x, x);
    __m256 y = _mm256_set1_ps(1.9875691500e-4f);
    y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(1.3981999507e-3f));
    y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(8.3334519073e-3f));
    y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(4.1665795894e-2f));
    y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(1.6666665459e-1f));
    y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(5.0000001201e-1f));
    y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(y, z), x), _mm256_set1_ps(1.0f));
    __m256i n = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(fx), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(y, _mm256_castsi256_ps(n));
}

__attribute__((target("avx2"))) void matteCoefficientsAvx2(float const* matte, int count, float sigma,
                                                            PixelCoefs const& c) {
    __m256 const s = _mm256_set1_ps(sigma);
    __m256 const one = _mm256_set1_ps(1.0f);
    __m256 const zero = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256 m = _mm256_loadu_ps(matte + i);
        m = _mm256_and_ps(_mm256_min_ps(_mm256_max_ps(m, zero), one), _mm256_cmp_ps(m, m, _CMP_ORD_Q));
        __m256 amount = _mm256_mul_ps(s, m);
        __m256 blurs = _mm256_cmp_ps(amount, _mm256_set1_ps(1.1920929e-7f), _CMP_GT_OQ);
        __m256 alpha = _mm256_div_ps(_mm256_set1_ps(1.695f), _mm256_blendv_ps(one, amount, blurs));
        __m256 e = exp8(_mm256_sub_ps(zero, alpha));
        __m256 e2 = exp8(_mm256_mul_ps(_mm256_set1_ps(-2.0f), alpha));
        __m256 ome = _mm256_sub_ps(one, e);
        __m256 k = _mm256_div_ps(
            _mm256_mul_ps(ome, ome),
            _mm256_sub_ps(_mm256_add_ps(one, _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(2.0f), alpha), e)), e2));
        __m256 ke = _mm256_mul_ps(k, e);
        _mm256_storeu_ps(c.a0 + i, _mm256_blendv_ps(one, k, blurs));
        _mm256_storeu_ps(c.a1 + i, _mm256_and_ps(blurs, _mm256_mul_ps(ke, _mm256_sub_ps(alpha, one))));
        _mm256_storeu_ps(c.a2 + i, _mm256_and_ps(blurs, _mm256_mul_ps(ke, _mm256_add_ps(alpha, one))));
        _mm256_storeu_ps(c.a3 + i, _mm256_and_ps(blurs, _mm256_sub_ps(zero, _mm256_mul_ps(k, e2))));
        _mm256_storeu_ps(c.nb1 + i, _mm256_and_ps(blurs, _mm256_mul_ps(_mm256_set1_ps(2.0f), e)));
        _mm256_storeu_ps(c.nb2 + i, _mm256_and_ps(blurs, _mm256_sub_ps(zero, e2)));
        _mm256_storeu_ps(c.amount + i, amount);
    }
    if (i < count) {
        matteCoefficients(matte + i, count - i, sigma, c.from(i));
    }
}

// The boundary factors of one pixel's set: (a0 + a1) / (1 + b1 + b2) and (a2 + a3) / (1 + b1 + b2).
inline float boundaryForward(PixelCoefs const& c, int i) {
    return (c.a0[i] + c.a1[i]) / (1.0f - c.nb1[i] - c.nb2[i]);
}
inline float boundaryBackward(PixelCoefs const& c, int i) {
    return (c.a2[i] + c.a3[i]) / (1.0f - c.nb1[i] - c.nb2[i]);
}

inline __m128 clampFourth(__m128 v) {
    __m128 clamped = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    return _mm_blend_ps(v, clamped, 8);
}

// One line of n four-float pixels with per-pixel coefficients; in and out may be the same memory.
void filterMatteLine(float const* in, float* out, float* fwd, int n, PixelCoefs const& c) {
    __m128 x0 = finite(_mm_loadu_ps(in));
    __m128 xp = x0;
    __m128 y1 = _mm_mul_ps(_mm_set1_ps(boundaryForward(c, 0)), x0);
    __m128 y2 = y1;
    for (int i = 0; i < n; ++i) {
        __m128 x = finite(_mm_loadu_ps(in + std::ptrdiff_t(i) * 4));
        __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(c.a0[i]), x), _mm_mul_ps(_mm_set1_ps(c.a1[i]), xp));
        t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(c.nb2[i]), y2));
        __m128 y = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(c.nb1[i]), y1));
        _mm_store_ps(fwd + std::ptrdiff_t(i) * 4, y);
        xp = x;
        y2 = y1;
        y1 = y;
    }
    __m128 xl = finite(_mm_loadu_ps(in + std::ptrdiff_t(n - 1) * 4));
    __m128 xa = xl, xb = xl;
    __m128 za = _mm_mul_ps(_mm_set1_ps(boundaryBackward(c, n - 1)), xl);
    __m128 zb = za;
    for (int j = n - 1; j >= 0; --j) {
        __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(c.a2[j]), xa), _mm_mul_ps(_mm_set1_ps(c.a3[j]), xb));
        t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(c.nb2[j]), zb));
        __m128 z = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(c.nb1[j]), za));
        __m128 xj = finite(_mm_loadu_ps(in + std::ptrdiff_t(j) * 4));
        __m128 r = c.amount[j] == 0.0f ? xj : clampFourth(_mm_add_ps(_mm_load_ps(fwd + std::ptrdiff_t(j) * 4), z));
        _mm_storeu_ps(out + std::ptrdiff_t(j) * 4, r);
        xb = xa;
        xa = xj;
        zb = za;
        za = z;
    }
}

// filterMatteLine of two lines at once, their recursions interleaved so that one line's
// multiplies fill the other's waits; each line takes the same steps as alone.
void filterMatteLinePair(float const* const in[2], float* const out[2], float* const fwd[2], int n,
                         PixelCoefs const (&c)[2]) {
    __m128 xp[2], y1[2], y2[2];
    for (int k = 0; k < 2; ++k) {
        __m128 x0 = finite(_mm_loadu_ps(in[k]));
        xp[k] = x0;
        y1[k] = y2[k] = _mm_mul_ps(_mm_set1_ps(boundaryForward(c[k], 0)), x0);
    }
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 2; ++k) {
            PixelCoefs const& q = c[k];
            __m128 x = finite(_mm_loadu_ps(in[k] + std::ptrdiff_t(i) * 4));
            __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(q.a0[i]), x), _mm_mul_ps(_mm_set1_ps(q.a1[i]), xp[k]));
            t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(q.nb2[i]), y2[k]));
            __m128 y = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(q.nb1[i]), y1[k]));
            _mm_store_ps(fwd[k] + std::ptrdiff_t(i) * 4, y);
            xp[k] = x;
            y2[k] = y1[k];
            y1[k] = y;
        }
    }
    __m128 xa[2], xb[2], za[2], zb[2];
    for (int k = 0; k < 2; ++k) {
        __m128 xl = finite(_mm_loadu_ps(in[k] + std::ptrdiff_t(n - 1) * 4));
        xa[k] = xb[k] = xl;
        za[k] = zb[k] = _mm_mul_ps(_mm_set1_ps(boundaryBackward(c[k], n - 1)), xl);
    }
    for (int j = n - 1; j >= 0; --j) {
        for (int k = 0; k < 2; ++k) {
            PixelCoefs const& q = c[k];
            __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(q.a2[j]), xa[k]), _mm_mul_ps(_mm_set1_ps(q.a3[j]), xb[k]));
            t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(q.nb2[j]), zb[k]));
            __m128 z = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(q.nb1[j]), za[k]));
            __m128 xj = finite(_mm_loadu_ps(in[k] + std::ptrdiff_t(j) * 4));
            __m128 r = q.amount[j] == 0.0f ? xj : clampFourth(_mm_add_ps(_mm_load_ps(fwd[k] + std::ptrdiff_t(j) * 4), z));
            _mm_storeu_ps(out[k] + std::ptrdiff_t(j) * 4, r);
            xb[k] = xa[k];
            xa[k] = xj;
            zb[k] = za[k];
            za[k] = z;
        }
    }
}

using CoefficientsFn = void (*)(float const*, int, float, PixelCoefs const&);

// The coefficients' routine: eight lanes where the processor has AVX2 unless told otherwise.
CoefficientsFn coefficientsFor(MatteLanes lanes) {
    static bool const avx2 = __builtin_cpu_supports("avx2");
    return avx2 && lanes == MatteLanes::Widest ? &matteCoefficientsAvx2 : &matteCoefficients;
}

// The matte-driven passes' bands: four to a thread unless the threads are limited, so that threads
// that finish first take the bands of one held up (a core shared with other work) rather than the
// whole pass waiting for it; rows and strips never depend on their band, so the bits stay the same.
int matteWorkers() {
    int const workers = parallelWorkers();
    return workers < 0 ? 4 * Parallel::hardwareThreads() - 1 : workers;
}

void matteHorizontal(Plane const& src, Plane const& matte, Plane const& dst, Rect const& box, float sigma,
                     MatteLanes lanes) {
    int const w = box.width();
    std::size_t const padded = (std::size_t(w) + 3) & ~std::size_t(3);
    CoefficientsFn const coefficients = coefficientsFor(lanes);
    bool const pairs = lanes == MatteLanes::Widest;
    Parallel::forEachBand(
        box.y0, box.y1,
        [&](int yb, int ye) {
            std::size_t const lineFloats = padded * (PixelCoefs::kArrays + 1) + std::size_t(w) * 4;
            FloatBuffer buffer(2 * lineFloats);
            PixelCoefs const coefs[2] = {PixelCoefs(buffer.get(), padded), PixelCoefs(buffer.get() + lineFloats, padded)};
            float* m[2];
            float* fwd[2];
            for (int k = 0; k < 2; ++k) {
                m[k] = buffer.get() + std::size_t(k) * lineFloats + padded * PixelCoefs::kArrays;
                fwd[k] = m[k] + padded;
            }
            auto coefficientsOf = [&](int k, int y) {
                std::memcpy(m[k], matte.row<float const>(box.x0, y), std::size_t(w) * 4);
                for (std::size_t i = std::size_t(w); i < padded; ++i) m[k][i] = 0.0f;
                coefficients(m[k], int(padded), sigma, coefs[k]);
            };
            int y = yb;
            if (pairs)
                for (; y + 2 <= ye; y += 2) {
                    coefficientsOf(0, y);
                    coefficientsOf(1, y + 1);
                    float const* const in[2] = {src.row<float const>(box.x0, y), src.row<float const>(box.x0, y + 1)};
                    float* const out[2] = {dst.row<float>(box.x0, y), dst.row<float>(box.x0, y + 1)};
                    filterMatteLinePair(in, out, fwd, w, coefs);
                }
            for (; y < ye; ++y) {
                coefficientsOf(0, y);
                filterMatteLine(src.row<float const>(box.x0, y), dst.row<float>(box.x0, y), fwd[0], w, coefs[0]);
            }
        },
        matteWorkers());
}

// Columns: a strip of pixels at a time, each pixel of a row with its own coefficients.
constexpr int kMatteStrip = 16;  // pixels
// The strip of the AVX2 columns: eight pixels, one vector of coefficients a row, and four pixel
// pairs whose recursions still hide each other's waits. A strip keeps its forward results and the
// sets its backward pass reads for every row of the column (for 2160 rows 276 KB and 346 KB), so
// that far less of it than of a 16-pixel strip's (553 KB and 967 KB, all seven sets) leaves a
// core's 512 KB L2 before the backward pass, which reads it from the last row up, comes back to it.
constexpr int kMatteStripAvx2 = 8;  // pixels

void matteVerticalFour(Plane const& src, Plane const& matte, Plane const& dst, Rect const& box, float sigma) {
    int const h = box.height();
    int const strips = (box.width() + kMatteStrip - 1) / kMatteStrip;
    Parallel::forEachBand(
        0, strips,
        [&](int sb, int se) {
            constexpr int P = kMatteStrip;
            FloatBuffer buffer(std::size_t(h) * P * 4 + P * (PixelCoefs::kArrays + 1) + P * 4);
            float* fwd = buffer.get();
            PixelCoefs coefs(fwd + std::size_t(h) * P * 4, P);
            float* m = coefs.amount + P;
            float* res = m + P;
            for (int s = sb; s < se; ++s) {
                int const x0 = box.x0 + s * P;
                int const count = std::min(P, box.x1 - x0);
                auto coefficientsOf = [&](int y) {
                    std::memcpy(m, matte.row<float const>(x0, y), std::size_t(count) * 4);
                    for (int i = count; i < P; ++i) m[i] = 0.0f;
                    matteCoefficients(m, (count + 3) & ~3, sigma, coefs);
                };
                __m128 xp[P], y1[P], y2[P];
                coefficientsOf(box.y0);
                float const* x = src.row<float const>(x0, box.y0);
                for (int p = 0; p < count; ++p) {
                    __m128 v = finite(_mm_loadu_ps(x + 4 * p));
                    xp[p] = v;
                    y1[p] = y2[p] = _mm_mul_ps(_mm_set1_ps(boundaryForward(coefs, p)), v);
                }
                for (int i = 0; i < h; ++i) {
                    if (i > 0) coefficientsOf(box.y0 + i);
                    x = src.row<float const>(x0, box.y0 + i);
                    float* yr = fwd + std::size_t(i) * P * 4;
                    for (int p = 0; p < count; ++p) {
                        __m128 xv = finite(_mm_loadu_ps(x + 4 * p));
                        __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(coefs.a0[p]), xv),
                                              _mm_mul_ps(_mm_set1_ps(coefs.a1[p]), xp[p]));
                        t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(coefs.nb2[p]), y2[p]));
                        __m128 yv = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(coefs.nb1[p]), y1[p]));
                        _mm_store_ps(yr + 4 * p, yv);
                        xp[p] = xv;
                        y2[p] = y1[p];
                        y1[p] = yv;
                    }
                }
                __m128* xa = xp;
                __m128* za = y1;
                __m128* zb = y2;
                __m128 xb[P];
                coefficientsOf(box.y1 - 1);
                x = src.row<float const>(x0, box.y1 - 1);
                for (int p = 0; p < count; ++p) {
                    __m128 v = finite(_mm_loadu_ps(x + 4 * p));
                    xa[p] = xb[p] = v;
                    za[p] = zb[p] = _mm_mul_ps(_mm_set1_ps(boundaryBackward(coefs, p)), v);
                }
                for (int j = h - 1; j >= 0; --j) {
                    if (j < h - 1) coefficientsOf(box.y0 + j);
                    x = src.row<float const>(x0, box.y0 + j);
                    float const* yr = fwd + std::size_t(j) * P * 4;
                    for (int p = 0; p < count; ++p) {
                        __m128 t = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(coefs.a2[p]), xa[p]),
                                              _mm_mul_ps(_mm_set1_ps(coefs.a3[p]), xb[p]));
                        t = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(coefs.nb2[p]), zb[p]));
                        __m128 z = _mm_add_ps(t, _mm_mul_ps(_mm_set1_ps(coefs.nb1[p]), za[p]));
                        __m128 xj = finite(_mm_loadu_ps(x + 4 * p));
                        __m128 r = coefs.amount[p] == 0.0f ? xj : clampFourth(_mm_add_ps(_mm_load_ps(yr + 4 * p), z));
                        _mm_store_ps(res + 4 * p, r);
                        xb[p] = xa[p];
                        xa[p] = xj;
                        zb[p] = za[p];
                        za[p] = z;
                    }
                    std::memcpy(dst.row<float>(x0, box.y0 + j), res, std::size_t(count) * 16);
                }
            }
        },
        parallelWorkers());
}

// matteVerticalFour with two pixels of a row to a vector where the processor has AVX2: each
// lane takes the steps it takes there (each pixel its own coefficients, the same order of sums),
// so the same bits in half the vector operations.
__attribute__((target("avx2"))) inline __m256 pairOf(float const* a, int p) {
    __m128 const two = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<double const*>(a + p)));
    return _mm256_permutevar8x32_ps(_mm256_castps128_ps256(two), _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
}
// Pixels p and p + 1 of a row (p + 1 only when it is one of the strip's `count`; zeros otherwise).
__attribute__((target("avx2"))) inline __m256 loadPair(float const* x, int p, int count) {
    if (p + 1 < count) {
        __m256 const v = _mm256_loadu_ps(x + 4 * p);
        __m256 const magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
        return _mm256_and_ps(v, _mm256_cmp_ps(magnitude, _mm256_set1_ps(std::numeric_limits<float>::infinity()), _CMP_LT_OQ));
    }
    return _mm256_insertf128_ps(_mm256_setzero_ps(), finite(_mm_loadu_ps(x + 4 * p)), 0);
}
__attribute__((target("avx2"))) inline __m256 clampFourths(__m256 v) {
    __m256 clamped = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    return _mm256_blend_ps(v, clamped, 0x88);
}

// The coefficients of a strip's row y (count pixels from x0, padded with zeros to the strip).
__attribute__((target("avx2"))) inline void stripCoefficients(Plane const& matte, int x0, int y, int count,
                                                               float sigma, float* m, PixelCoefs const& coefs) {
    std::memcpy(m, matte.row<float const>(x0, y), std::size_t(count) * 4);
    for (int i = count; i < kMatteStripAvx2; ++i) m[i] = 0.0f;
    matteCoefficientsAvx2(m, (count + 3) & ~3, sigma, coefs);
}

// Strips sb to se of the box. Each row's coefficient sets are made once, on the way down; the five
// that the way back up reads are kept for it, a0 and a1 only for the row.
__attribute__((target("avx2"))) void matteStripsAvx2(Plane const& src, Plane const& matte, Plane const& dst,
                                                      Rect const& box, float sigma, int sb, int se) {
    int const h = box.height();
    constexpr int P = kMatteStripAvx2, Q = P / 2;
    constexpr std::size_t kRowSets = std::size_t(P) * PixelCoefs::kBackwardArrays;
    FloatBuffer buffer(std::size_t(h) * P * 4 + std::size_t(h) * kRowSets + 2 * P + P + P * 4);
    float* fwd = buffer.get();
    float* kept = fwd + std::size_t(h) * P * 4;
    float* forwardSets = kept + std::size_t(h) * kRowSets;
    float* m = forwardSets + 2 * P;
    float* res = m + P;
    for (int s = sb; s < se; ++s) {
        int const x0 = box.x0 + s * P;
        int const count = std::min(P, box.x1 - x0);
        int const pairs = (count + 1) / 2;
        __m256 xp[Q], y1[Q], y2[Q];
        PixelCoefs coefs(forwardSets, kept, P);
        stripCoefficients(matte, x0, box.y0, count, sigma, m, coefs);
        float const* x = src.row<float const>(x0, box.y0);
        for (int q = 0; q < pairs; ++q) {
            __m256 v = loadPair(x, 2 * q, count);
            float const f[2] = {boundaryForward(coefs, 2 * q), boundaryForward(coefs, 2 * q + 1)};
            xp[q] = v;
            y1[q] = y2[q] = _mm256_mul_ps(pairOf(f, 0), v);
        }
        for (int i = 0; i < h; ++i) {
            coefs = PixelCoefs(forwardSets, kept + std::size_t(i) * kRowSets, P);
            if (i > 0) stripCoefficients(matte, x0, box.y0 + i, count, sigma, m, coefs);
            x = src.row<float const>(x0, box.y0 + i);
            float* yr = fwd + std::size_t(i) * P * 4;
            for (int q = 0; q < pairs; ++q) {
                __m256 xv = loadPair(x, 2 * q, count);
                __m256 t = _mm256_add_ps(_mm256_mul_ps(pairOf(coefs.a0, 2 * q), xv),
                                         _mm256_mul_ps(pairOf(coefs.a1, 2 * q), xp[q]));
                t = _mm256_add_ps(t, _mm256_mul_ps(pairOf(coefs.nb2, 2 * q), y2[q]));
                __m256 yv = _mm256_add_ps(t, _mm256_mul_ps(pairOf(coefs.nb1, 2 * q), y1[q]));
                _mm256_store_ps(yr + 8 * q, yv);
                xp[q] = xv;
                y2[q] = y1[q];
                y1[q] = yv;
            }
        }
        __m256* xa = xp;
        __m256* za = y1;
        __m256* zb = y2;
        __m256 xb[Q];
        coefs = PixelCoefs(forwardSets, kept + std::size_t(h - 1) * kRowSets, P);
        x = src.row<float const>(x0, box.y1 - 1);
        for (int q = 0; q < pairs; ++q) {
            __m256 v = loadPair(x, 2 * q, count);
            float const b[2] = {boundaryBackward(coefs, 2 * q), boundaryBackward(coefs, 2 * q + 1)};
            xa[q] = xb[q] = v;
            za[q] = zb[q] = _mm256_mul_ps(pairOf(b, 0), v);
        }
        for (int j = h - 1; j >= 0; --j) {
            coefs = PixelCoefs(forwardSets, kept + std::size_t(j) * kRowSets, P);
            x = src.row<float const>(x0, box.y0 + j);
            float const* yr = fwd + std::size_t(j) * P * 4;
            // A whole strip's row goes straight to its place (each pair after its own pixels were
            // read, so in place too); a narrower one through `res`, to write only its pixels.
            bool const whole = count == P;
            float* const out = whole ? dst.row<float>(x0, box.y0 + j) : res;
            for (int q = 0; q < pairs; ++q) {
                __m256 t = _mm256_add_ps(_mm256_mul_ps(pairOf(coefs.a2, 2 * q), xa[q]),
                                         _mm256_mul_ps(pairOf(coefs.a3, 2 * q), xb[q]));
                t = _mm256_add_ps(t, _mm256_mul_ps(pairOf(coefs.nb2, 2 * q), zb[q]));
                __m256 z = _mm256_add_ps(t, _mm256_mul_ps(pairOf(coefs.nb1, 2 * q), za[q]));
                __m256 xj = loadPair(x, 2 * q, count);
                __m256 keep = _mm256_cmp_ps(pairOf(coefs.amount, 2 * q), _mm256_setzero_ps(), _CMP_EQ_OQ);
                __m256 r = _mm256_blendv_ps(clampFourths(_mm256_add_ps(_mm256_load_ps(yr + 8 * q), z)), xj, keep);
                _mm256_storeu_ps(out + 8 * q, r);
                xb[q] = xa[q];
                xa[q] = xj;
                zb[q] = za[q];
                za[q] = z;
            }
            if (!whole) std::memcpy(dst.row<float>(x0, box.y0 + j), res, std::size_t(count) * 16);
        }
    }
}

void matteVerticalAvx2(Plane const& src, Plane const& matte, Plane const& dst, Rect const& box, float sigma) {
    int const strips = (box.width() + kMatteStripAvx2 - 1) / kMatteStripAvx2;
    Parallel::forEachBand(
        0, strips, [&](int sb, int se) { matteStripsAvx2(src, matte, dst, box, sigma, sb, se); }, matteWorkers());
}

void matteVertical(Plane const& src, Plane const& matte, Plane const& dst, Rect const& box, float sigma,
                   MatteLanes lanes) {
    static bool const avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && lanes == MatteLanes::Widest) return matteVerticalAvx2(src, matte, dst, box, sigma);
    matteVerticalFour(src, matte, dst, box, sigma);
}

// Rows the caller makes, filtered along x into `work`; without a horizontal blur they are
// made straight into it.
void horizontalRows(RowMaker const& make, Plane const& work, Rect const& box, float sigma) {
    int const w = box.width();
    std::size_t const lineFloats = std::size_t(w) * 4;
    Coef const c(DericheCoefficients::forSigma(sigma));
    Parallel::forEachBand(
        box.y0, box.y1,
        [&](int yb, int ye) {
            if (!(sigma > 0.0f)) {
                for (int y = yb; y < ye; ++y) make(y, work.row<float>(box.x0, y));
                return;
            }
            FloatBuffer buffer(lineFloats * 4);
            float* line[2] = {buffer.get(), buffer.get() + lineFloats};
            float* fwd[2] = {buffer.get() + 2 * lineFloats, buffer.get() + 3 * lineFloats};
            for (int y = yb; y < ye; y += 2) {
                int const lines = std::min(2, ye - y);
                float const* in[2];
                float* out[2];
                for (int k = 0; k < lines; ++k) {
                    make(y + k, line[k]);
                    in[k] = line[k];
                    out[k] = work.row<float>(box.x0, y + k);
                }
                if (lines == 2)
                    filterLines<2>(in, out, fwd, w, c);
                else
                    filterLines<1>(in, out, fwd, w, c);
            }
        },
        parallelWorkers());
}

bool filterable(Plane const& src, Plane const& dst) {
    return src.sample == dst.sample && src.channels == dst.channels && (src.channels == 1 || src.channels == 4) &&
           (src.sample == Sample::F32 || src.sample == Sample::U8);
}

}  // namespace

void recursiveGaussian(Plane const& src, Plane const& dst, Rect const& box, float sigmaX, float sigmaY) {
    if (box.empty()) return;
    if (!(sigmaX > 0.0f)) sigmaX = 0.0f;
    if (!(sigmaY > 0.0f)) sigmaY = 0.0f;
    if (sigmaX == 0.0f && sigmaY == 0.0f) {
        copyPixels(src, dst, box);
        return;
    }
    if (!filterable(src, dst)) return;
    if (sigmaX > 0.0f) horizontalPass(src, dst, box, Coef(DericheCoefficients::forSigma(sigmaX)));
    if (sigmaY > 0.0f)
        verticalPass(sigmaX > 0.0f ? dst : src, dst, box, Coef(DericheCoefficients::forSigma(sigmaY)), box);
}

void recursiveGaussianKept(Plane const& src, Plane const& work, Plane const& dst, Rect const& box, Rect const& keep,
                           float sigmaX, float sigmaY) {
    if (box.empty() || keep.empty() || !box.contains(keep)) return;
    if (!(sigmaX > 0.0f)) sigmaX = 0.0f;
    if (!(sigmaY > 0.0f)) sigmaY = 0.0f;
    bool const layouts = (src.sample == Sample::F32 || src.sample == Sample::U8) && work.sample == Sample::F32 &&
                         dst.sample == Sample::F32 && src.channels == work.channels && src.channels == dst.channels &&
                         (src.channels == 1 || src.channels == 4);
    if (!layouts) return;
    Plane const* rows = &src;
    if (sigmaX > 0.0f) {
        horizontalPass(src, work, box, Coef(DericheCoefficients::forSigma(sigmaX)));
        rows = &work;
    }
    // The columns in place, as the whole blur does: each result is stored where its sample was
    // just read (without a vertical blur a pass-through filter converts or keeps the rows). The
    // kept rows are then copied out row by row.
    verticalPass(*rows, work, box, Coef(DericheCoefficients::forSigma(sigmaY)), keep);
    std::size_t const bytes = std::size_t(keep.width()) * std::size_t(dst.pixelBytes);
    Parallel::forEachBand(
        keep.y0, keep.y1,
        [&](int b, int e) {
            for (int y = b; y < e; ++y) std::memcpy(dst.row<float>(keep.x0, y), work.row<float const>(keep.x0, y), bytes);
        },
        parallelWorkers());
}

void recursiveGaussianRows(RowMaker const& make, Plane const& work, Rect const& box, Rect const& keep, float sigmaX,
                           float sigmaY) {
    if (box.empty() || keep.empty() || !box.contains(keep)) return;
    if (work.sample != Sample::F32 || work.channels != 4) return;
    if (!(sigmaX > 0.0f)) sigmaX = 0.0f;
    if (!(sigmaY > 0.0f)) sigmaY = 0.0f;
    horizontalRows(make, work, box, sigmaX);
    // The columns in place, as the whole blur does them (each result stored where its sample was
    // just read), in strips of eight pixels: a strip's forward pass over a 4K frame's 2160 rows
    // is then 276 KB rather than 553 KB, so that more of the strip stays in a core's 512 KB L2
    // between its forward and backward pass (a 4K float frame's blur on eight cores measured 36 to
    // 43 ms against 56 to 104, its processor time 142 to 150 ms against 217 to 231).
    if (sigmaY > 0.0f) verticalPass<kKeptStrip>(work, work, box, Coef(DericheCoefficients::forSigma(sigmaY)), keep);
}

void channelGaussian(Plane const& src, Plane const& dst, Rect const& box, float const sigmaX[4],
                     float const sigmaY[4]) {
    if (box.empty()) return;
    DericheCoefficients cx[4], cy[4];
    bool anyX = false, anyY = false;
    for (int k = 0; k < 4; ++k) {
        // A sigma of 0 gives the pass-through set: a0 = coefp = 1, every other coefficient 0.
        cx[k] = DericheCoefficients::forSigma(sigmaX[k]);
        cy[k] = DericheCoefficients::forSigma(sigmaY[k]);
        anyX = anyX || sigmaX[k] > 0.0f;
        anyY = anyY || sigmaY[k] > 0.0f;
    }
    if (!anyX && !anyY) {
        copyPixels(src, dst, box);
        return;
    }
    bool const fourFloats = src.sample == Sample::F32 && dst.sample == Sample::F32 && src.channels == 4 &&
                            dst.channels == 4;
    if (!fourFloats) return;
    if (anyX) horizontalPass(src, dst, box, Coef(cx));
    if (anyY) verticalPass(anyX ? dst : src, dst, box, Coef(cy), box);
}

void matteGaussian(Plane const& src, Plane const& matte, Plane const& dst, Rect const& box, float sigmaX,
                   float sigmaY, MatteLanes lanes) {
    if (box.empty()) return;
    if (!(sigmaX > 0.0f)) sigmaX = 0.0f;
    if (!(sigmaY > 0.0f)) sigmaY = 0.0f;
    if (sigmaX == 0.0f && sigmaY == 0.0f) {
        copyPixels(src, dst, box);
        return;
    }
    bool const fourFloats = src.sample == Sample::F32 && dst.sample == Sample::F32 && src.channels == 4 &&
                            dst.channels == 4;
    bool const matteFloat = matte.sample == Sample::F32 && matte.channels == 1;
    if (!fourFloats || !matteFloat) return;
    if (sigmaX > 0.0f) matteHorizontal(src, matte, dst, box, sigmaX, lanes);
    if (sigmaY > 0.0f) matteVertical(sigmaX > 0.0f ? dst : src, matte, dst, box, sigmaY, lanes);
}

}  // namespace fxx::imaging
