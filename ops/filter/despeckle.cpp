// "despeckle": every pixel becomes the median of its 3 x 3 neighbourhood, channel by channel
// (alpha included), which removes isolated specks and keeps straight edges where they are.
// Neighbours outside the input's data box repeat its nearest pixel, so a corner pixel counts four
// times in its own median and a request beyond the input gives the medians of its edge pixels.
//
// Regions: the output covers the request exactly; it reads one pixel around it, so a tile equals
// the whole frame. Channels are taken as they come (nothing is premultiplied).
//
// Engines: the CPU rows run one exchange network of minima and maxima over whole rows of floats
// (eight at a time with AVX2, four without; every channel layout alike), the kernel
// "ostrel.median3x3" the same network on each pixel's four channels: both select the same value,
// so they agree to the bit.
#include <algorithm>
#include <cstring>

#include <immintrin.h>

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"

namespace fxx::op_despeckle {
namespace {

struct Params {};

// The exchanges of a median of nine (after each, the pair holds its smaller then its larger
// value): only those leading to the fifth smallest, left in place 4.
constexpr int kExchanges[19][2] = {{1, 2}, {4, 5}, {7, 8}, {0, 1}, {3, 4}, {6, 7}, {1, 2}, {4, 5}, {7, 8}, {0, 3},
                                   {5, 8}, {4, 7}, {3, 6}, {1, 4}, {2, 5}, {4, 7}, {4, 2}, {6, 4}, {4, 2}};

// One value (a < b ? a : b, as the vector minimum takes it).
inline float median9(float (&v)[9]) {
#pragma GCC unroll 19
    for (auto const& e : kExchanges) {
        float const a = v[e[0]], b = v[e[1]];
        v[e[0]] = a < b ? a : b;
        v[e[1]] = a < b ? b : a;
    }
    return v[4];
}

// n floats of a row whose neighbours all lie inside the source: the ones beside a float are `step`
// floats (one pixel) away on each of the three rows. Returns how many it did, a whole number of
// vectors; the caller finishes the rest.
int medianRunSse(float const* const (&rows)[3], float* out, int n, int step) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        float const *u = rows[0] + i, *m = rows[1] + i, *d = rows[2] + i;
        __m128 v[9] = {_mm_loadu_ps(u - step), _mm_loadu_ps(u), _mm_loadu_ps(u + step),
                       _mm_loadu_ps(m - step), _mm_loadu_ps(m), _mm_loadu_ps(m + step),
                       _mm_loadu_ps(d - step), _mm_loadu_ps(d), _mm_loadu_ps(d + step)};
#pragma GCC unroll 19
        for (auto const& e : kExchanges) {
            __m128 const lo = _mm_min_ps(v[e[0]], v[e[1]]);
            v[e[1]] = _mm_max_ps(v[e[0]], v[e[1]]);
            v[e[0]] = lo;
        }
        _mm_storeu_ps(out + i, v[4]);
    }
    return i;
}

__attribute__((target("avx2"))) int medianRunAvx2(float const* const (&rows)[3], float* out, int n, int step) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        float const *u = rows[0] + i, *m = rows[1] + i, *d = rows[2] + i;
        __m256 v[9] = {_mm256_loadu_ps(u - step), _mm256_loadu_ps(u), _mm256_loadu_ps(u + step),
                       _mm256_loadu_ps(m - step), _mm256_loadu_ps(m), _mm256_loadu_ps(m + step),
                       _mm256_loadu_ps(d - step), _mm256_loadu_ps(d), _mm256_loadu_ps(d + step)};
#pragma GCC unroll 19
        for (auto const& e : kExchanges) {
            __m256 const lo = _mm256_min_ps(v[e[0]], v[e[1]]);
            v[e[1]] = _mm256_max_ps(v[e[0]], v[e[1]]);
            v[e[0]] = lo;
        }
        _mm256_storeu_ps(out + i, v[4]);
    }
    return i;
}

void medianRun(float const* const (&rows)[3], float* out, int n, int step) {
    static bool const avx2 = __builtin_cpu_supports("avx2");
    int i = avx2 ? medianRunAvx2(rows, out, n, step) : medianRunSse(rows, out, n, step);
    for (; i < n; ++i) {
        float v[9];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) v[3 * r + k] = rows[r][i + (k - 1) * step];
        out[i] = median9(v);
    }
}

class DespeckleOperator : public kit::Filter<DespeckleOperator, Params> {
public:
    static constexpr char kName[] = "despeckle";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
    };

    kit::Reach margin(Params const&, OutputContext const&) const { return {1, 1}; }

    void ocl(kit::Frame<Params> const& f) const {
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "ostrel.median3x3")).args(f.src, f.out).execute(f.box);
    }

    void cpu(kit::Frame<Params> const& f) const {
        Image const& src = *f.src;
        Box const& b = f.box;
        Box const& s = src.dod;
        int const channels = kit::pixels::layoutOf(kName, src);
        kit::pixels::channelsOf(kName, *f.out, b);
        if (channels == 0 || s.isEmpty()) return;
        // Columns whose three neighbours all lie inside the source run straight through.
        int const inner0 = std::clamp(s.x0 + 1, b.x0, b.x1), inner1 = std::clamp(s.x1 - 1, inner0, b.x1);
        Parallel::forEachRow(b.y0, b.y1, [&](int y) {
            float const* rows[3];
            for (int r = 0; r < 3; ++r) rows[r] = src.row<float const>(std::clamp(y + r - 1, s.y0, s.y1 - 1));
            float* out = f.out->row<float>(y);
            auto clamped = [&](int x) {
                for (int c = 0; c < channels; ++c) {
                    float v[9];
                    for (int r = 0; r < 3; ++r)
                        for (int k = 0; k < 3; ++k)
                            v[3 * r + k] =
                                rows[r][std::ptrdiff_t(std::clamp(x + k - 1, s.x0, s.x1 - 1) - s.x0) * channels + c];
                    out[std::ptrdiff_t(x - b.x0) * channels + c] = median9(v);
                }
            };
            for (int x = b.x0; x < inner0; ++x) clamped(x);
            if (inner1 > inner0) {
                std::ptrdiff_t const at = std::ptrdiff_t(inner0 - s.x0) * channels;
                float const* const run[3] = {rows[0] + at, rows[1] + at, rows[2] + at};
                medianRun(run, out + std::ptrdiff_t(inner0 - b.x0) * channels, (inner1 - inner0) * channels, channels);
            }
            for (int x = std::max(inner1, inner0); x < b.x1; ++x) clamped(x);
        });
    }
};

kit::Registration<DespeckleOperator> const registration("Despeckle", caps::kEngines);

}  // namespace
}  // namespace fxx::op_despeckle
