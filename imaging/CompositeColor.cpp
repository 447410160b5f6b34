/*
 * Lays a flat colour over a float RGBA image, with a matte setting the strength at each pixel.
 * compositeColorA checks the formats, clips the box and splits each row at the matte's edges;
 * compositeRow blends the middle part and the rest is copied from the source. Each pixel depends
 * only on its own source and matte values, so rows can run in parallel and the destination may be
 * the source itself.
 */
#include "imaging/CompositeColor.h"

#include <algorithm>
#include <cstdint>

#include "core/Exception.h"
#include "core/Geometry.h"
#include "core/Parallel.h"
#include "image/Image.h"
#include "imaging/Threads.h"

namespace fxx {
namespace {

// One row from x0 to x1 with the matte's first component read every `step` values (the matte
// pointer at x0).
template <class M, bool Invert>
void compositeRow(float const* src, M const* matte, int step, float* dst, int n, Pixel const& c) {
    for (int i = 0; i < n; ++i, src += 4, dst += 4, matte += step) {
        float m;
        if constexpr (sizeof(M) == 1)
            m = float(*matte) / 255.0f;
        else
            m = *matte;
        // A matte byte of 51 is 0.2; with a colour alpha of 0.5, x is 0.1, or 0.4 when inverted.
        float const x = Invert ? (1.0f - m) * c.a : m * c.a;
        dst[0] = src[0] * (1.0f - x) + c.r * x;
        dst[1] = src[1] * (1.0f - x) + c.g * x;
        dst[2] = src[2] * (1.0f - x) + c.b * x;
        // Alpha moves towards 1 by x: 0.5 with x = 0.1 becomes 0.55.
        dst[3] = src[3] * (1.0f - x) + x;
    }
}

template <class M>
void compositeRow(float const* src, M const* matte, int step, float* dst, int n, Pixel const& c, bool invert) {
    // Settles the inversion before the loop, so it is not tested per pixel.
    if (invert)
        compositeRow<M, true>(src, matte, step, dst, n, c);
    else
        compositeRow<M, false>(src, matte, step, dst, n, c);
}

}  // namespace

void compositeColorA(Image const& source, Image const& matte, Image& destination, Box const& box, Pixel const& color,
                     bool invert) {
    // The cast gives both list entries one pointer type, which the braced list needs.
    for (Image const* image : {&source, static_cast<Image const*>(&destination)})
        if (image->format != Image::kFormat_Float || Image::channelCount(image->channelMask) != 4)
            throw Exception("compositeColorA: source and destination must be float RGBA images");
    Box const b = box.intersect(source.dod).intersect(destination.dod);
    if (b.isEmpty()) return;
    // A matte's value is its first component: one-channel 8-bit mattes, float mattes of any layout.
    bool const bytes = matte.format == Image::kFormat_UInt8;
    int const step = Image::channelCount(matte.channelMask);
    // A matte without data counts as empty, so the source is copied unchanged, even with invert
    // set.
    Box const inside = matte.data != nullptr ? b.intersect(matte.dod) : Box();
    // The matte's format matters only where it overlaps the box.
    if (!inside.isEmpty() && !(bytes ? step == 1 : matte.format == Image::kFormat_Float && step > 0))
        throw Exception("compositeColorA: the matte must be a float image or an 8-bit one-channel image");
    Parallel::forEachRow(
        b.y0, b.y1,
        [&](int y) {
            float const* src = reinterpret_cast<float const*>(source.pixel(b.x0, y));
            float* dst = reinterpret_cast<float*>(destination.pixel(b.x0, y));
            bool const rowInside = !inside.isEmpty() && y >= inside.y0 && y < inside.y1;
            // A row the matte misses gets x0 = x1 = b.x1: the first copy then takes the whole row
            // and the second nothing. For box columns 0 to 10 and matte columns 3 to 7, 0 to 3 and
            // 7 to 10 are copied.
            int const x0 = rowInside ? inside.x0 : b.x1, x1 = rowInside ? inside.x1 : b.x1;
            // Copies before and after the matte's columns, the composite between.
            if (dst != src) {
                std::copy(src, src + std::ptrdiff_t(x0 - b.x0) * 4, dst);
                std::copy(src + std::ptrdiff_t(x1 - b.x0) * 4, src + std::ptrdiff_t(b.width()) * 4,
                          dst + std::ptrdiff_t(x1 - b.x0) * 4);
            }
            if (x0 >= x1) return;
            float const* s = src + std::ptrdiff_t(x0 - b.x0) * 4;
            float* d = dst + std::ptrdiff_t(x0 - b.x0) * 4;
            if (bytes)
                compositeRow(s, matte.pixel(x0, y), step, d, x1 - x0, color, invert);
            else
                compositeRow(s, reinterpret_cast<float const*>(matte.pixel(x0, y)), step, d, x1 - x0, color, invert);
        },
        imaging::parallelWorkers());
}

}  // namespace fxx
