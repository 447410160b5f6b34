// "colorEngine"'s eight-pixel rows for processors with AVX2 (colorEngine_avx512.cpp has sixteen
// for those with AVX-512, colorEngine.cpp four for the others): one vector of eight floats per
// channel (framework/PixelLanes.h), every operation the four-pixel one in the same order and no
// fused multiply-adds (built without contraction, as every width), so every width gives the same
// bits. Vectors travel by reference only. Only the functions marked for AVX2 use it (their
// attributes, not the file's flags): the header functions this file instantiates stay built for
// every processor, whichever copy the linker keeps.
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

namespace eight {

using kit::lanes::Floats;
using kit::lanes::Quad;
using Ints = kit::lanes::Width<kit::lanes::kLanes>::Ints;

// Built for AVX2 and inlined into its rows only.
#define EIGHT_INLINE __attribute__((always_inline, target("avx2")))

EIGHT_INLINE inline bool any(Ints const& m) { return _mm256_movemask_ps(__m256(m)) != 0; }

EIGHT_INLINE inline void squareRoot(Floats const& v, Floats& out) { out = Floats(_mm256_sqrt_ps(__m256(v))); }
EIGHT_INLINE inline void straightened(Quad& q) { kit::lanes::straighten(q); }
using kit::lanes::kLanes;
using kit::lanes::load;
using kit::lanes::luminance;
using kit::lanes::store;
using kit::lanes::Window;

bool avx2() {
    static bool const has = __builtin_cpu_supports("avx2");
    return has;
}

#define ROWS_INLINE EIGHT_INLINE
#define ROWS_TARGET "avx2"
#include "ops/colour/colorEngineLanes.inc"
#undef ROWS_TARGET
#undef ROWS_INLINE
#undef EIGHT_INLINE
}  // namespace eight

}  // namespace

bool widths::eightRows(Image const& src, Image& dst, Box const& box, RangeTransform const& master,
                       RangeTransform const (*bands)[3], RowSteps const& steps) {
    if (box.isEmpty() || !eight::avx2() || !fourFloats(src, dst, box)) return false;
    eight::render(src, dst, box, master, bands, steps);
    return true;
}

std::unique_ptr<RowRunner> widths::eightRunner(RangeTransform const& master, RangeTransform const (*bands)[3],
                                               RowSteps const& steps) {
    if (!eight::avx2()) return nullptr;
    return std::make_unique<eight::Runner>(master, bands, steps);
}

#else
bool widths::eightRows(Image const&, Image&, Box const&, RangeTransform const&, RangeTransform const (*)[3],
                       RowSteps const&) {
    return false;
}
std::unique_ptr<RowRunner> widths::eightRunner(RangeTransform const&, RangeTransform const (*)[3], RowSteps const&) {
    return nullptr;
}
#endif

}  // namespace fxx::colorengine
