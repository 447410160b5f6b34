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

using kit::lanes::load;
using kit::lanes::luminance;
using kit::lanes::store;
constexpr int kLanes = 16;
using Floats = kit::lanes::Width<kLanes>::Floats;
using Ints = kit::lanes::Width<kLanes>::Ints;
using Quad = kit::lanes::QuadOf<kLanes>;
using Window = kit::lanes::WindowOf<kLanes>;

// Built for AVX-512 and inlined into its rows only.
#define SIXTEEN_INLINE __attribute__((always_inline, target("avx512f")))

SIXTEEN_INLINE inline bool any(Ints const& m) { return _mm512_test_epi32_mask(__m512i(m), __m512i(m)) != 0; }
SIXTEEN_INLINE inline void straightened(Quad& q) { kit::lanes::straighten(q); }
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
    sixteen::render(src, dst, box, master, bands, steps);
    return true;
}

std::unique_ptr<RowRunner> widths::sixteenRunner(RangeTransform const& master, RangeTransform const (*bands)[3],
                                                 RowSteps const& steps) {
    if (!sixteen::avx512()) return nullptr;
    return std::make_unique<sixteen::Runner>(master, bands, steps);
}

#else
bool widths::sixteenRows(Image const&, Image&, Box const&, RangeTransform const&, RangeTransform const (*)[3],
                         RowSteps const&) {
    return false;
}
std::unique_ptr<RowRunner> widths::sixteenRunner(RangeTransform const&, RangeTransform const (*)[3], RowSteps const&) {
    return nullptr;
}
#endif

}  // namespace fxx::colorengine
