#pragma once
// Four pixels at a time for the per-pixel rules of framework/PixelRows.h, on SSE4.1 (the floor of
// every machine the package supports): a Quad holds four pixels with one register per channel.
//
//     kit::lanes::mapQuads(kName, *f.src, *f.out, f.box,
//                          [&](lanes::Quad const& q) { return lanes::Quad{...}; },   // four pixels
//                          [&](Pixel const& p) { return Pixel{...}; });             // one pixel
//
// mapQuads runs a four-channel source into a four- or one-channel destination four pixels at a
// time and the last pixels of each row through the one-pixel rule; any other layout goes through
// kit::mapPixels with the one-pixel rule alone. Write the four-pixel rule with the same operations
// in the same order as the one-pixel rule and both give the same bits. Without SSE4.1 every pixel
// takes the one-pixel rule.
#include "framework/PixelRows.h"

#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

namespace fxx::kit::lanes {

#if defined(__SSE4_1__)

struct Quad {
    __m128 r, g, b, a;
};

inline __m128 splat(float v) { return _mm_set1_ps(v); }
inline __m128 add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
inline __m128 sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
inline __m128 mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
inline __m128 div(__m128 a, __m128 b) { return _mm_div_ps(a, b); }
inline __m128 min(__m128 a, __m128 b) { return _mm_min_ps(a, b); }
inline __m128 max(__m128 a, __m128 b) { return _mm_max_ps(a, b); }
// Lanes of `yes` where the mask is set, else of `no`.
inline __m128 select(__m128 mask, __m128 yes, __m128 no) { return _mm_blendv_ps(no, yes, mask); }

// Four RGBA pixels (16 floats) into one register per channel, and back.
inline Quad load(float const* p) {
    Quad q{_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12)};
    _MM_TRANSPOSE4_PS(q.r, q.g, q.b, q.a);
    return q;
}
inline void store(float* p, Quad q) {
    _MM_TRANSPOSE4_PS(q.r, q.g, q.b, q.a);
    _mm_storeu_ps(p, q.r);
    _mm_storeu_ps(p + 4, q.g);
    _mm_storeu_ps(p + 8, q.b);
    _mm_storeu_ps(p + 12, q.a);
}

// kit::luminance in lanes.
inline __m128 luminance(Quad const& q) {
    return add(add(mul(splat(0.299f), q.r), mul(splat(0.587f), q.g)), mul(splat(0.114f), q.b));
}

// Clamped to [0, 1]; NaN gives 0, as OpenCL's clamp.
inline __m128 clamp01(__m128 v) { return min(max(v, _mm_setzero_ps()), splat(1.0f)); }

// The band window of a fixed position and width control (colorengine::smhCurve, the kernels'
// smhCurve): 1 at the position, falling smoothly to 0 at position -/+ 0.6666 width; a window of no
// width is 1 exactly at the position.
class Window {
public:
    Window(float position, float range)
        : position_(splat(position)), below_(position - range * 0.6666f, position),
          above_(position, position + range * 0.6666f) {}

    [[gnu::always_inline]] __m128 operator()(__m128 l) const {
        l = clamp01(l);
        __m128 const lower = _mm_cmplt_ps(l, position_);
        if (below_.step || above_.step) return select(lower, below_(l), sub(splat(1.0f), above_(l)));
        // Each lane needs one side only: its ramp's ends chosen per lane, one ramp computed.
        __m128 const s = Ramp::smooth(min(max(mul(sub(l, select(lower, below_.e0, above_.e0)),
                                                  select(lower, below_.inverse, above_.inverse)),
                                              _mm_setzero_ps()),
                                          splat(1.0f)));
        return select(lower, s, sub(splat(1.0f), s));
    }

private:
    // t^2 (3 - 2t), t = (x - e0) / (e1 - e0) clamped to [0, 1]; a step up after e0 without width.
    struct Ramp {
        Ramp(float e0, float e1) : step(e1 - e0 == 0.0f), e0(splat(e0)), inverse(splat(1.0f / (e1 - e0))) {}
        static __m128 smooth(__m128 t) { return mul(mul(t, t), sub(splat(3.0f), mul(splat(2.0f), t))); }
        __m128 operator()(__m128 x) const {
            __m128 const one = splat(1.0f);
            return smooth(step ? _mm_and_ps(_mm_cmpgt_ps(x, e0), one) : min(max(mul(sub(x, e0), inverse), _mm_setzero_ps()), one));
        }
        bool step;
        __m128 e0, inverse;
    };

    __m128 position_;
    Ramp below_, above_;
};

// dst = rule(src) over the box: four-pixel rule where it applies, one-pixel rule for the rest
// (see the top of the file).
template <class Four, class One>
void mapQuads(char const* op, Image const& src, Image& dst, Box const& box, Four const& four, One const& one) {
    if (box.isEmpty()) return;
    int const cs = pixels::channelsOf(op, src, box);
    int const cd = pixels::channelsOf(op, dst, box);
    if (cs != 4 || (cd != 4 && cd != 1)) return mapPixels(op, src, dst, box, one);
    auto rows = [&](auto d) {
        constexpr int D = decltype(d)::value;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float const* in = pixels::at(src, 4, box.x0, y);
            float* out = pixels::at(dst, D, box.x0, y);
            int x = box.x0;
            for (; x + 4 <= box.x1; x += 4, in += 16, out += 4 * D) {
                Quad const q = four(load(in));
                if constexpr (D == 4) store(out, q);
                else _mm_storeu_ps(out, q.r);
            }
            for (; x < box.x1; ++x, in += 4, out += D) pixels::store<D>(out, one(pixels::load<4>(in)));
        });
    };
    if (cd == 4) rows(std::integral_constant<int, 4>{});
    else rows(std::integral_constant<int, 1>{});
}

#endif

}  // namespace fxx::kit::lanes
