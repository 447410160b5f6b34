#include "ops/geometry/TransformModal.h"

#include <smmintrin.h>

#include <cmath>
#include <cstdint>

#include "core/Parallel.h"
#include "imaging/EdgePixel.h"
#include "imaging/EdgeSampling.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx {

namespace {

// Farther positions are taken as this far: every tap there is far outside any data box.
constexpr float kFar = 268435456.0f;  // 2^28

struct Source {
    Image const& image;
    Box S;
    std::int64_t w, h;
    bool alphaOne;  // an RGB source read with alpha 1

    float const* at(int x, int y) const { return reinterpret_cast<float const*>(image.pixel(x, y)); }
};

// The tap (i, j) by the edge mode, N floats into out.
template <int N, EdgeMode M>
inline void fetch(Source const& s, std::int64_t i, std::int64_t j, float* out) {
    if constexpr (N == 4 || N == 1) {
        if (s.alphaOne && M == EdgeMode::Transparent) {
            // What "resize" reads: the edge fetch of the samplers, alpha 1 for RGB.
            EdgeSampler const e = edgeSampler(s.image, s.S, M);
            if constexpr (N == 4) {
                Pixel const p = fetchEdgePixelRgba(e, int(i), int(j), M);
                out[0] = p.r, out[1] = p.g, out[2] = p.b, out[3] = p.a;
            } else {
                out[0] = fetchEdgePixel(e, int(i), int(j), M);
            }
            return;
        }
    }
    bool const inside = i >= s.S.x0 && i < s.S.x1 && j >= s.S.y0 && j < s.S.y1;
    if (!inside) {
        if constexpr (M == EdgeMode::Repeat) {
            i = i < s.S.x0 ? s.S.x0 : (i >= s.S.x1 ? s.S.x1 - 1 : i);
            j = j < s.S.y0 ? s.S.y0 : (j >= s.S.y1 ? s.S.y1 - 1 : j);
        } else if constexpr (M == EdgeMode::Reflect) {
            // Within a period either side of the box (where a turned or moved picture's taps
            // mostly fall) the remainder is the offset itself: no division.
            auto fold = [](std::int64_t v, std::int64_t lo, std::int64_t n) {
                std::int64_t m = v - lo;
                if (m < -2 * n || m >= 2 * n) m %= 2 * n;
                if (m < 0) m += 2 * n;
                return m < n ? lo + m : lo + 2 * n - 1 - m;
            };
            i = fold(i, s.S.x0, s.w);
            j = fold(j, s.S.y0, s.h);
        } else if constexpr (M == EdgeMode::Wrap) {
            auto tile = [](std::int64_t v, std::int64_t lo, std::int64_t n) {
                std::int64_t m = v - lo;
                if (m < -n || m >= n) m %= n;
                return lo + (m < 0 ? m + n : m);
            };
            i = tile(i, s.S.x0, s.w);
            j = tile(j, s.S.y0, s.h);
        } else {
            for (int c = 0; c < N; ++c) out[c] = 0.0f;
            return;
        }
    }
    float const* p = s.at(int(i), int(j));
    for (int c = 0; c < N; ++c) out[c] = p[c];
    if constexpr (N == 4)
        if (s.alphaOne) out[3] = 1.0f;
}

template <int N, EdgeMode M, bool Draft>
void rows(Source const& s, Image& out, Box const& R, Matrix const& m) {
    // Without a projective row the division by w (exactly 1) is left out: the same positions.
    bool const affine = m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f;
    geometry::forEachSpan(R, 32, [&](int y, int x0, int x1) {
        float* o = reinterpret_cast<float*>(out.pixel(x0, y));
        float const fy = float(y);
        for (int x = x0; x < x1; ++x, o += N) {
            float const fx = float(x);
            float px = m[0] * fx + m[4] * fy + m[8] + m[12];
            float py = m[1] * fx + m[5] * fy + m[9] + m[13];
            if (!affine) {
                float const W = m[3] * fx + m[7] * fy + m[11] + m[15];
                px = px / W;
                py = py / W;
            }
            if (!(std::fabs(px) <= kFar && std::fabs(py) <= kFar)) {
                if (!std::isfinite(px) || !std::isfinite(py)) {
                    for (int c = 0; c < N; ++c) o[c] = 0.0f;
                    continue;
                }
                px = px < -kFar ? -kFar : (px > kFar ? kFar : px);
                py = py < -kFar ? -kFar : (py > kFar ? kFar : py);
            }
            if constexpr (Draft) {
                fetch<N, M>(s, std::int64_t(std::floor(px + 0.5f)), std::int64_t(std::floor(py + 0.5f)), o);
            } else {
                float const ix = std::floor(px), iy = std::floor(py);
                float const ax = px - ix, ay = py - iy;
                std::int64_t const i = std::int64_t(ix), j = std::int64_t(iy);
                float const w00 = (1.0f - ax) * (1.0f - ay), w10 = ax * (1.0f - ay), w01 = (1.0f - ax) * ay, w11 = ax * ay;
                if (i >= s.S.x0 && i + 1 < s.S.x1 && j >= s.S.y0 && j + 1 < s.S.y1) {
                    float const* a = s.at(int(i), int(j));
                    float const* b = s.at(int(i), int(j) + 1);
                    if constexpr (N == 4) {
                        // The four taps as vectors: each lane's arithmetic that of the scalar blend.
                        __m128 v = _mm_mul_ps(_mm_set1_ps(w00), _mm_loadu_ps(a));
                        v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(w10), _mm_loadu_ps(a + 4)));
                        v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(w01), _mm_loadu_ps(b)));
                        v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(w11), _mm_loadu_ps(b + 4)));
                        _mm_storeu_ps(o, v);
                        if (s.alphaOne) o[3] = w00 * 1.0f + w10 * 1.0f + w01 * 1.0f + w11 * 1.0f;
                    } else {
                        for (int c = 0; c < N; ++c) o[c] = w00 * a[c] + w10 * a[N + c] + w01 * b[c] + w11 * b[N + c];
                    }
                    continue;
                }
                float p00[N], p10[N], p01[N], p11[N];
                fetch<N, M>(s, i, j, p00);
                fetch<N, M>(s, i + 1, j, p10);
                fetch<N, M>(s, i, j + 1, p01);
                fetch<N, M>(s, i + 1, j + 1, p11);
                for (int c = 0; c < N; ++c) o[c] = w00 * p00[c] + w10 * p10[c] + w01 * p01[c] + w11 * p11[c];
            }
        }
    });
}

template <int N>
void byMode(Source const& s, Image& out, Box const& R, Matrix const& m, bool draft, EdgeMode mode) {
    switch (mode) {
    case EdgeMode::Repeat: return draft ? rows<N, EdgeMode::Repeat, true>(s, out, R, m) : rows<N, EdgeMode::Repeat, false>(s, out, R, m);
    case EdgeMode::Reflect:
        return draft ? rows<N, EdgeMode::Reflect, true>(s, out, R, m) : rows<N, EdgeMode::Reflect, false>(s, out, R, m);
    case EdgeMode::Wrap: return draft ? rows<N, EdgeMode::Wrap, true>(s, out, R, m) : rows<N, EdgeMode::Wrap, false>(s, out, R, m);
    default:
        return draft ? rows<N, EdgeMode::Transparent, true>(s, out, R, m)
                     : rows<N, EdgeMode::Transparent, false>(s, out, R, m);
    }
}

}  // namespace

void transformModal(Engine& engine, boost::intrusive_ptr<Image> const& source, boost::intrusive_ptr<Image> const& output,
                    Box const& region, Matrix const& inverse, bool draft, int edgeMode, bool rgbAlphaOne) {
    Box const R = region.intersect(output->dod);
    if (R.isEmpty()) return;
    EdgeMode const mode = edgeMode == 1   ? EdgeMode::Repeat
                          : edgeMode == 2 ? EdgeMode::Reflect
                          : edgeMode == 3 ? EdgeMode::Wrap
                                          : EdgeMode::Transparent;
    bool const alphaOne = rgbAlphaOne && source->channelMask == Image::kChannelMask_RGB;
    if (source->dod.isEmpty()) {
        // Nothing to sample: zero over the region.
        if (engine.type() == Engine::kType_OpenCL)
            geometry::launch("transformModal", engine, "image.clear", R, output);
        else
            clear(*output, R, output->channelMask);
        return;
    }
    if (engine.type() == Engine::kType_OpenCL) {
        geometry::launch("transformModal", engine, "transformModal.transform", R, output, source, inverse, int(draft),
                         int(mode), int(alphaOne));
        return;
    }
    Source const s{*source, source->dod, source->dod.width(), source->dod.height(), alphaOne};
    geometry::byChannels(*output, [&]<int N>() { byMode<N>(s, *output, R, inverse, draft, mode); });
}

}  // namespace fxx
