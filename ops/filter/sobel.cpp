// "sobel": a one-channel edge strength: the 3 x 3 Sobel gradient of the input's luminance
// (0.299 r + 0.587 g + 0.114 b of the straightened colour; a one-channel input's own value),
//
//   hg = (nw + 2 n + ne) - (sw + 2 s + se),  vg = (nw + 2 w + sw) - (ne + 2 e + se)
//   g  = clamp(sqrt(hg^2 + vg^2) / 5.66 x scale x render scale y, 0, 1),
//
// then, below the clip level c = "clip" / 100, g = c u^2 (3 - 2 u) with u = g / c. Neighbours
// outside the input's data box repeat its nearest pixel (a flat picture gives 0 up to its edge).
// "edgeDetect", Glow Edges and the cartoon block create it as a child.
//
// Regions: the output is an opaque matte over the request within the input's data box; it reads
// one pixel around the request, so a tile equals the whole frame.
//
// Engines: the CPU rows (luminance taken once per pixel and band; luminances and strengths eight
// at a time with AVX2, four without) and "sobel.sobel" compute the same sums in the same order
// (2e-6 apart).
#include <algorithm>
#include <cmath>
#include <vector>

#include <immintrin.h>

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/filter/sobel.h"

namespace fxx::op_sobel {
namespace {

using Params = ops::Sobel::Params;

inline float edgeStrength(float hg, float vg, float scale, float clip) {
    float g = std::min(std::max(std::sqrt(hg * hg + vg * vg) / 5.66f * scale, 0.0f), 1.0f);
    if (g < clip) {
        float const u = std::min(std::max(g / clip, 0.0f), 1.0f);
        g = clip * (u * u * (3.0f - 2.0f * u));
    }
    return g;
}

// Edge strengths of n pixels from three rows of luminance, each starting one column left of the
// first pixel. Returns how many it did, a whole number of vectors; the caller finishes the rest.
// Every sum runs in the order of edgeStrength.
int strengthRunSse(float const* up, float const* mid, float const* down, float* out, int n, float scale, float clip) {
    __m128 const two = _mm_set1_ps(2.0f), three = _mm_set1_ps(3.0f), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    __m128 const k = _mm_set1_ps(5.66f), s = _mm_set1_ps(scale), c = _mm_set1_ps(clip);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 const nw = _mm_loadu_ps(up + i), nn = _mm_loadu_ps(up + i + 1), ne = _mm_loadu_ps(up + i + 2);
        __m128 const w = _mm_loadu_ps(mid + i), e = _mm_loadu_ps(mid + i + 2);
        __m128 const sw = _mm_loadu_ps(down + i), ss = _mm_loadu_ps(down + i + 1), se = _mm_loadu_ps(down + i + 2);
        __m128 const hg = _mm_sub_ps(_mm_add_ps(_mm_add_ps(nw, _mm_mul_ps(two, nn)), ne),
                                     _mm_add_ps(_mm_add_ps(sw, _mm_mul_ps(two, ss)), se));
        __m128 const vg = _mm_sub_ps(_mm_add_ps(_mm_add_ps(nw, _mm_mul_ps(two, w)), sw),
                                     _mm_add_ps(_mm_add_ps(ne, _mm_mul_ps(two, e)), se));
        __m128 g = _mm_mul_ps(_mm_div_ps(_mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(hg, hg), _mm_mul_ps(vg, vg))), k), s);
        g = _mm_min_ps(_mm_max_ps(g, zero), one);
        __m128 const u = _mm_min_ps(_mm_max_ps(_mm_div_ps(g, c), zero), one);
        __m128 const soft = _mm_mul_ps(c, _mm_mul_ps(_mm_mul_ps(u, u), _mm_sub_ps(three, _mm_mul_ps(two, u))));
        __m128 const below = _mm_cmplt_ps(g, c);
        _mm_storeu_ps(out + i, _mm_or_ps(_mm_and_ps(below, soft), _mm_andnot_ps(below, g)));
    }
    return i;
}

__attribute__((target("avx2"))) int strengthRunAvx2(float const* up, float const* mid, float const* down, float* out, int n, float scale, float clip) {
    __m256 const two = _mm256_set1_ps(2.0f), three = _mm256_set1_ps(3.0f), zero = _mm256_setzero_ps(),
                 one = _mm256_set1_ps(1.0f);
    __m256 const k = _mm256_set1_ps(5.66f), s = _mm256_set1_ps(scale), c = _mm256_set1_ps(clip);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 const nw = _mm256_loadu_ps(up + i), nn = _mm256_loadu_ps(up + i + 1), ne = _mm256_loadu_ps(up + i + 2);
        __m256 const w = _mm256_loadu_ps(mid + i), e = _mm256_loadu_ps(mid + i + 2);
        __m256 const sw = _mm256_loadu_ps(down + i), ss = _mm256_loadu_ps(down + i + 1),
                     se = _mm256_loadu_ps(down + i + 2);
        __m256 const hg = _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(nw, _mm256_mul_ps(two, nn)), ne),
                                        _mm256_add_ps(_mm256_add_ps(sw, _mm256_mul_ps(two, ss)), se));
        __m256 const vg = _mm256_sub_ps(_mm256_add_ps(_mm256_add_ps(nw, _mm256_mul_ps(two, w)), sw),
                                        _mm256_add_ps(_mm256_add_ps(ne, _mm256_mul_ps(two, e)), se));
        __m256 g = _mm256_mul_ps(
            _mm256_div_ps(_mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(hg, hg), _mm256_mul_ps(vg, vg))), k), s);
        g = _mm256_min_ps(_mm256_max_ps(g, zero), one);
        __m256 const u = _mm256_min_ps(_mm256_max_ps(_mm256_div_ps(g, c), zero), one);
        __m256 const soft =
            _mm256_mul_ps(c, _mm256_mul_ps(_mm256_mul_ps(u, u), _mm256_sub_ps(three, _mm256_mul_ps(two, u))));
        _mm256_storeu_ps(out + i, _mm256_blendv_ps(g, soft, _mm256_cmp_ps(g, c, _CMP_LT_OQ)));
    }
    return i;
}

// The luminance of n RGBA pixels, (0.299 r + 0.587 g) + 0.114 b as kit::luminance sums it, a whole
// number of vectors at a time; returns how many it did.
int luminanceRunSse(float const* p, float* out, int n) {
    __m128 const wr = _mm_set1_ps(0.299f), wg = _mm_set1_ps(0.587f), wb = _mm_set1_ps(0.114f);
    int i = 0;
    for (; i + 4 <= n; i += 4, p += 16) {
        __m128 r = _mm_loadu_ps(p), g = _mm_loadu_ps(p + 4), b = _mm_loadu_ps(p + 8), a = _mm_loadu_ps(p + 12);
        _MM_TRANSPOSE4_PS(r, g, b, a);
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_add_ps(_mm_mul_ps(wr, r), _mm_mul_ps(wg, g)), _mm_mul_ps(wb, b)));
    }
    return i;
}

__attribute__((target("avx2"))) int luminanceRunAvx2(float const* p, float* out, int n) {
    __m256 const wr = _mm256_set1_ps(0.299f), wg = _mm256_set1_ps(0.587f), wb = _mm256_set1_ps(0.114f);
    int i = 0;
    for (; i + 8 <= n; i += 8, p += 32) {
        // Two pixels a register: each 128-bit lane holds the even or the odd pixels after the
        // transposition.
        __m256 const a0 = _mm256_loadu_ps(p), a1 = _mm256_loadu_ps(p + 8), a2 = _mm256_loadu_ps(p + 16),
                     a3 = _mm256_loadu_ps(p + 24);
        __m256 const t0 = _mm256_unpacklo_ps(a0, a1), t1 = _mm256_unpackhi_ps(a0, a1);
        __m256 const t2 = _mm256_unpacklo_ps(a2, a3), t3 = _mm256_unpackhi_ps(a2, a3);
        __m256 const r = _mm256_shuffle_ps(t0, t2, 0x44), g = _mm256_shuffle_ps(t0, t2, 0xEE);
        __m256 const b = _mm256_shuffle_ps(t1, t3, 0x44);
        __m256 const l = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wr, r), _mm256_mul_ps(wg, g)), _mm256_mul_ps(wb, b));
        __m128 const even = _mm256_castps256_ps128(l), odd = _mm256_extractf128_ps(l, 1);
        _mm_storeu_ps(out + i, _mm_unpacklo_ps(even, odd));
        _mm_storeu_ps(out + i + 4, _mm_unpackhi_ps(even, odd));
    }
    return i;
}

int luminanceRun(float const* p, float* out, int n) {
    static bool const avx2 = __builtin_cpu_supports("avx2");
    return avx2 ? luminanceRunAvx2(p, out, n) : luminanceRunSse(p, out, n);
}

void strengthRun(float const* up, float const* mid, float const* down, float* out, int n, float scale, float clip) {
    static bool const avx2 = __builtin_cpu_supports("avx2");
    int i =
        avx2 ? strengthRunAvx2(up, mid, down, out, n, scale, clip) : strengthRunSse(up, mid, down, out, n, scale, clip);
    for (; i < n; ++i) {
        float const hg = (up[i] + 2.0f * up[i + 1] + up[i + 2]) - (down[i] + 2.0f * down[i + 1] + down[i + 2]);
        float const vg = (up[i] + 2.0f * mid[i] + down[i]) - (up[i + 2] + 2.0f * mid[i + 2] + down[i + 2]);
        out[i] = edgeStrength(hg, vg, scale, clip);
    }
}

class SobelOperator : public kit::Filter<SobelOperator, Params> {
public:
    static constexpr auto& kName = ops::Sobel::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba(String())),
        kit::output("output", PortDef::alpha(String())),
        kit::param("scale", ParamDef(1.0, 0.0, 10.0).setLabel("Scale"), &Params::scale),
        kit::param("clip", ParamDef(0.0, 0.0, 100.0).setLabel("Clip"), &Params::clip),
    };

    kit::Reach margin(Params const&, OutputContext const&) const { return {1, 1}; }

    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const {
        return Image::Descriptor{src.size, src.format, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
    }

    void ocl(kit::Frame<Params> const& f) const {
        bool const single = Image::channelCount(f.src->channelMask) == 1;
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "sobel.sobel"))
            .args(f.src, f.out, scaleOf(f), clipOf(f), int(single))
            .execute(f.box);
    }

    void cpu(kit::Frame<Params> const& f) const {
        Box const& b = f.box;
        Image const& src = *f.src;
        int const channels = kit::pixels::channelsOf(kName, src, b);
        kit::pixels::channelsOf(kName, *f.out, b);
        float const scale = scaleOf(f), clip = clipOf(f);
        int const w = b.width();
        kit::pixels::withChannels(channels, [&](auto c) {
            constexpr int C = decltype(c)::value;
            Parallel::forEachBand(b.y0, b.y1, [&](int first, int end) {
                // Luminance of three source rows over the columns x0 - 1 ... x1, edges repeated.
                std::vector<float> rows(std::size_t(w + 2) * 3);
                int held[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
                auto lum = [&](int y) -> float const* {
                    y = std::clamp(y, src.dod.y0, src.dod.y1 - 1);
                    int const slot = ((y % 3) + 3) % 3;
                    float* row = rows.data() + std::size_t(slot) * std::size_t(w + 2);
                    if (held[slot] != y) {
                        held[slot] = y;
                        float const* in = kit::pixels::at(src, C, src.dod.x0, y);
                        auto at = [&](int x) {
                            float const* p =
                                in + std::ptrdiff_t(std::clamp(x, src.dod.x0, src.dod.x1 - 1) - src.dod.x0) * C;
                            if constexpr (C == 1)
                                return p[0];
                            else
                                return kit::luminance(kit::pixels::load<C>(p));
                        };
                        row[0] = at(b.x0 - 1);
                        row[w + 1] = at(b.x1);
                        float const* p = in + std::ptrdiff_t(b.x0 - src.dod.x0) * C;
                        int i = 0;
                        if constexpr (C == 4) i = luminanceRun(p, row + 1, w);
                        for (p += std::ptrdiff_t(i) * C; i < w; ++i, p += C) {
                            if constexpr (C == 1)
                                row[i + 1] = p[0];
                            else
                                row[i + 1] = kit::luminance(kit::pixels::load<C>(p));
                        }
                    }
                    return row;
                };
                for (int y = first; y < end; ++y) {
                    float const* up = lum(y - 1);
                    float const* mid = lum(y);
                    float const* down = lum(y + 1);
                    strengthRun(up, mid, down, f.out->row<float>(y) + (b.x0 - f.out->dod.x0), w, scale, clip);
                }
            });
        });
    }

private:
    static float scaleOf(kit::Frame<Params> const& f) { return f.p.scale * f.output().downsample.y; }
    static float clipOf(kit::Frame<Params> const& f) { return f.p.clip / 100.0f; }
};

kit::Registration<SobelOperator> const registration("Sobel", caps::kEngines);

}  // namespace
}  // namespace fxx::op_sobel
