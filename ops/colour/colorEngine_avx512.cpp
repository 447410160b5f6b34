// "colorEngine"'s sixteen-pixel rows for processors with AVX-512 (colorEngine_avx2.cpp has eight
// for those with AVX2, colorEngine.cpp four for the others): one vector of sixteen floats per
// channel, every operation the four-pixel one in the same order and no fused multiply-adds (built
// without contraction, AVX-512 having them), so every width gives the same bits. Vectors travel by
// reference only. Only the functions marked for AVX-512 use it (their attributes, not the file's
// flags): the header functions this file instantiates stay built for every processor.
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/Parallel.h"
#include "framework/PixelLanes.h"
#include "framework/PixelRows.h"
#include "ops/colour/colorEngineWidths.h"

namespace fxx::colorengine {
#if defined(__x86_64__)
namespace {

namespace sixteen {

constexpr int kLanes = 16;
using Floats = float __attribute__((vector_size(64)));
using Ints = int __attribute__((vector_size(64)));
struct Quad {
    Floats r, g, b, a;
};

// Built for AVX-512 and inlined into its rows only.
#define SIXTEEN_INLINE __attribute__((always_inline, target("avx512f")))

SIXTEEN_INLINE inline bool any(Ints const& m) { return _mm512_test_epi32_mask(__m512i(m), __m512i(m)) != 0; }

// kit::lanes' luminance, clamp, window, straightening, loads and stores on sixteen lanes: the same
// operations.
SIXTEEN_INLINE inline void luminance(Quad const& q, Floats& l) { l = (0.299f * q.r + 0.587f * q.g) + 0.114f * q.b; }

SIXTEEN_INLINE inline void clamp01(Floats& v) {
    Floats const zero{}, one = zero + 1.0f;
    v = v > zero ? v : zero;
    v = v < one ? v : one;
}

class Window {
public:
    Window(float position, float range)
        : position_(Floats{} + position), below_(position - range * 0.6666f, position),
          above_(position, position + range * 0.6666f) {}

    SIXTEEN_INLINE void operator()(Floats const& level, Floats& out) const {
        Floats l = level;
        clamp01(l);
        auto const lower = l < position_;
        Floats t;
        if (below_.step || above_.step) {
            Floats up, down;
            below_.along(l, up);
            above_.along(l, down);
            t = lower ? up : down;
        } else {
            t = (l - (lower ? below_.e0 : above_.e0)) * (lower ? below_.inverse : above_.inverse);
            clamp01(t);
        }
        Floats const s = t * t * (3.0f - 2.0f * t);
        out = lower ? s : 1.0f - s;
    }

private:
    struct Ramp {
        Ramp(float from, float to) : step(to - from == 0.0f), e0(Floats{} + from), inverse(Floats{} + 1.0f / (to - from)) {}
        SIXTEEN_INLINE void along(Floats const& x, Floats& t) const {
            if (step) {
                Floats const zero{};
                t = x > e0 ? zero + 1.0f : zero;
                return;
            }
            t = (x - e0) * inverse;
            clamp01(t);
        }
        bool step;
        Floats e0, inverse;
    };

    Floats position_;
    Ramp below_, above_;
};

SIXTEEN_INLINE inline void straightened(Quad& q) {
    Floats const zero{};
    auto const divides = q.a >= zero + 0.0001f;
    q.r = divides ? q.r / q.a : zero;
    q.g = divides ? q.g / q.a : zero;
    q.b = divides ? q.b / q.a : zero;
    q.a = divides ? q.a : zero;
}

// Sixteen pixels as two eight-pixel loads and stores, each channel's halves joined and split.
SIXTEEN_INLINE inline void join(kit::lanes::Floats const& low, kit::lanes::Floats const& high, Floats& v) {
    v = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
SIXTEEN_INLINE inline void split(Floats const& v, kit::lanes::Floats& low, kit::lanes::Floats& high) {
    low = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7);
    high = __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}

SIXTEEN_INLINE inline void load(float const* p, Quad& q) {
    kit::lanes::Quad a, b;
    kit::lanes::load(p, a);
    kit::lanes::load(p + 4 * kit::lanes::kLanes, b);
    join(a.r, b.r, q.r), join(a.g, b.g, q.g), join(a.b, b.b, q.b), join(a.a, b.a, q.a);
}

SIXTEEN_INLINE inline void store(float* p, Quad const& q) {
    kit::lanes::Quad a, b;
    split(q.r, a.r, b.r), split(q.g, a.g, b.g), split(q.b, a.b, b.b), split(q.a, a.a, b.a);
    kit::lanes::store(p, a);
    kit::lanes::store(p + 4 * kit::lanes::kLanes, b);
}

SIXTEEN_INLINE inline void squareRoot(Floats const& v, Floats& out) {
    out = Floats(_mm512_maskz_sqrt_ps(__mmask16(0xffff), __m512(v)));
}

bool avx512() {
    static bool const has = __builtin_cpu_supports("avx512f");
    return has;
}

#define ROWS_INLINE SIXTEEN_INLINE
#define ROWS_TARGET "avx512f"
#include "ops/colour/colorEngineLanes.inc"
#undef ROWS_TARGET
#undef ROWS_INLINE
#undef SIXTEEN_INLINE
}  // namespace sixteen

}  // namespace

bool widths::sixteenRows(Image const& src, Image& dst, Box const& box, RangeTransform const& master,
                         RangeTransform const (*bands)[3], RowSteps const& steps) {
    if (box.isEmpty() || !sixteen::avx512() || !fourFloats(src, dst, box)) return false;
    if (!bands) {
        sixteen::Rows const rows{sixteen::MatrixLanes(master.matrix), sixteen::CurveLanes(master.gamma),
                                 {sixteen::BandLanes({}), sixteen::BandLanes({}), sixteen::BandLanes({})},
                                 sixteen::StepLanes(steps), false};
        sixteen::rowsOf(src, dst, box, rows, [&](Pixel p) { return masterPixel(p, master, steps); });
        return true;
    }
    RangeTransform const (&b)[3] = *bands;
    sixteen::Rows const rows{sixteen::MatrixLanes(master.matrix), sixteen::CurveLanes(master.gamma),
                             {sixteen::BandLanes(b[0]), sixteen::BandLanes(b[1]), sixteen::BandLanes(b[2])},
                             sixteen::StepLanes(steps), true};
    sixteen::rowsOf(src, dst, box, rows, [&](Pixel p) { return rangePixel(p, master, b, steps); });
    return true;
}

#else
bool widths::sixteenRows(Image const&, Image&, Box const&, RangeTransform const&, RangeTransform const (*)[3],
                         RowSteps const&) {
    return false;
}
#endif

}  // namespace fxx::colorengine
