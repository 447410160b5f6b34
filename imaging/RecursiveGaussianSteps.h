#pragma once
// The recursive Gaussian's steps that its four-lane form (RecursiveGaussian.cpp) and its
// eight- and sixteen-lane forms (RecursiveGaussian_avx2.cpp, _avx512.cpp) share: the coefficients as vectors, the 8-bit
// conversions, and a column strip's rows as the strip pass reads and writes them.
#include "imaging/Raster.h"
#include "imaging/RecursiveGaussian.h"

#include <cstdint>
#include <cstring>

#include <immintrin.h>

namespace fxx::imaging::gaussian {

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

inline __m128 bytesToFloats(std::uint8_t const* p) {
    std::int32_t word;
    std::memcpy(&word, p, 4);
    return _mm_div_ps(_mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word))), _mm_set1_ps(255.0f));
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


// The rows of one strip of the column pass: `count` samples from sample `s0` of `keep`'s rows,
// padded with zeros to `padded` samples when read through `tmp`; results are taken from `res`.
struct StripRows {
    Plane const& src;
    Plane const& dst;
    Rect const& keep;
    int s0, count, padded, strip;
    float* tmp;
    float const* res;
    int box0 = 0, rowsEnd = 0;  // the rows the strip runs over, for prefetch
    RowFinisher const* finish = nullptr;  // called on each kept row once its results are stored
    // The strip's own samples when they lie together (a strip-major work plane): row y's at
    // tile + (y - box0) * strip, in place of src's row.
    float const* tile = nullptr;
    // Whether rows stored straight into dst (direct) are written past the caches where they lie on
    // 32 bytes: a picture nothing reads again soon; the caller fences them before it is read.
    bool streams = false;

    float const* load(int y) const {
        if (tile || src.sample == Sample::F32) {
            float const* p = tile ? tile + std::ptrdiff_t(y - box0) * strip : src.row<float const>(keep.x0, y) + s0;
            if (count == strip) return p;
            std::memcpy(tmp, p, std::size_t(count) * 4);
        } else {
            std::uint8_t const* p = src.row<std::uint8_t const>(keep.x0, y) + s0;
            int i = 0;
            for (; i + 4 <= count; i += 4) _mm_store_ps(tmp + i, bytesToFloats(p + i));
            for (; i < count; ++i) tmp[i] = byteToFloat(p[i]);
        }
        for (int i = count; i < padded; ++i) tmp[i] = 0.0f;
        return tmp;
    }

    // Asks for row y's samples ahead of their use (rows inside the strip's column only): a
    // strip's rows lie a picture row apart, too far for the processor to foresee them, so each
    // would otherwise wait for memory on its own.
    void prefetch(int y) const {
        if (y < box0 || y >= rowsEnd || tile) return;  // a tile's rows follow one another
        char const* p = src.sample == Sample::F32 ? reinterpret_cast<char const*>(src.row<float const>(keep.x0, y) + s0)
                                                  : reinterpret_cast<char const*>(src.row<std::uint8_t const>(keep.x0, y) + s0);
        int const bytes = src.sample == Sample::F32 ? count * 4 : count;
        for (int b = 0; b < bytes; b += 64) _mm_prefetch(p + b, _MM_HINT_T0);
    }

    // Where row y's results may go straight (a float row of the strip's whole width inside
    // `keep`; each vector is written after its own samples were read, so in place too), or null
    // when they go through `res` and store.
    float* direct(int y) const {
        if (dst.sample != Sample::F32 || count != strip || y < keep.y0 || y >= keep.y1) return nullptr;
        return dst.row<float>(keep.x0, y) + s0;
    }

    void store(int y) const {
        if (y < keep.y0 || y >= keep.y1) return;
        if (dst.sample == Sample::F32) {
            std::memcpy(dst.row<float>(keep.x0, y) + s0, res, std::size_t(count) * 4);
        } else {
            std::uint8_t* p = dst.row<std::uint8_t>(keep.x0, y) + s0;
            int i = 0;
            for (; i + 4 <= count; i += 4) floatsToBytes(_mm_load_ps(res + i), p + i);
            for (; i < count; ++i) p[i] = floatToByte(res[i]);
        }
    }

    // Hands row y's stored results (four-float pixels of a float plane) to the caller's finisher.
    void finished(int y) const {
        if (!finish || y < keep.y0 || y >= keep.y1) return;
        (*finish)(y, keep.x0 + s0 / 4, count / 4, dst.row<float>(keep.x0, y) + s0);
    }
};

// How many rows ahead a strip pass asks for its samples.
constexpr int kPrefetchRows = 16;

// Whether the processor has AVX2, for the eight-lane steps below (RecursiveGaussian_avx2.cpp).
bool hasAvx2();

// Filters 2P lines of n four-float elements, lines 2p and 2p + 1 in the low and high halves of
// one vector; y[p] holds 8n floats of the pair's forward pass (P = 2 is built).
template <int P>
__attribute__((target("avx2"))) void filterLinePairs(float const* const in[], float* const out[], float* const y[], int n, Coef const& c4);

// One strip of the column pass with eight lanes: `vectors` vectors of eight samples (the strip's
// samples padded with zeros to a multiple of eight by rows.load), the rows [y0, y0 + h); fwd
// holds h * Strip floats, and each row's results go through rows.res to rows.store (Strip = 64
// and 128 are built).
template <int Strip>
__attribute__((target("avx2"))) void columnStrip8(StripRows const& rows, float* fwd, float* res, int y0, int h, int vectors, Coef const& c4);

// Whether the processor has AVX-512, for the sixteen-lane strip below (RecursiveGaussian_avx512.cpp).
bool hasAvx512();

// columnStrip8 with sixteen lanes: `vectors` vectors of sixteen samples (the strip's samples
// padded with zeros to a multiple of sixteen by rows.load); the same bits (Strip = 64 and 128 are
// built).
template <int Strip>
__attribute__((target("avx512f"))) void columnStrip16(StripRows const& rows, float* fwd, float* res, int y0, int h, int vectors, Coef const& c4);

}  // namespace fxx::imaging::gaussian
