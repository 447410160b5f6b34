#pragma once
// The taps of a separable filter read by rows and columns resolved once: under an edge mode a tap's
// column depends on its x alone and its row on its y alone, so a footprint of w x h taps resolves
// w columns and h rows instead of w h pixels. Each tap reads the same floats as
// edgesampling::fetch at that place (zero where the mode reads nothing or the pixel lies outside
// the image's data box, an RGB image's alpha as 1).
#include <cstddef>
#include <cstdint>

#include "image/Image.h"
#include "imaging/EdgeSampling.h"

namespace fxx::edgetaps {

// The byte offset of column x within a row of the sampled image, or -1 when it reads zero.
inline std::ptrdiff_t column(EdgeSampler const& s, int x, EdgeMode mode) {
    std::int64_t rx = x;
    if (s.box.isEmpty() || !edgesampling::resolve(rx, s.box.x0, s.width, mode)) return -1;
    Image const& i = *s.image;
    if (rx < i.dod.x0 || rx >= i.dod.x1) return -1;
    return std::ptrdiff_t(rx - i.dod.x0) * i.pixelBytes;
}

// The start of row y of the sampled image, or null when it reads zero.
inline std::uint8_t const* row(EdgeSampler const& s, int y, EdgeMode mode) {
    std::int64_t ry = y;
    if (s.box.isEmpty() || !edgesampling::resolve(ry, s.box.y0, s.height, mode)) return nullptr;
    Image const& i = *s.image;
    if (ry < i.dod.y0 || ry >= i.dod.y1) return nullptr;
    return i.data + std::ptrdiff_t(ry - i.dod.y0) * i.rowBytes;
}

// N floats of the tap at a resolved row and column into `out`.
template <int N>
inline void fetch(EdgeSampler const& s, std::uint8_t const* row, std::ptrdiff_t column, float* out) {
    float const* p = row && column >= 0 ? reinterpret_cast<float const*>(row + column) : nullptr;
    for (int c = 0; c < N; ++c) out[c] = p ? p[c] : 0.0f;
    if constexpr (N == 4)
        if (p && s.image->channelMask == Image::kChannelMask_RGB) out[3] = 1.0f;
}

}  // namespace fxx::edgetaps
