#pragma once
// Pixel reads of a float RGBA host image at integer positions that may lie outside it, the
// outside filled by an edge mode. A plain record the caller fills and keeps on the stack for a
// loop; warps, displacements and distortions read their sources through it.
//
// Outside positions map as OpenCV's borderInterpolate does: Repeat clamps (aaa|abc|ccc), Reflect
// mirrors with the border pixel repeated (cba|abc|cba), Wrap tiles (abc|abc|abc); Transparent
// reads (0, 0, 0, 0) without touching the image. An empty box has no inside, so every read is
// transparent in every mode. RGB images (mask 14) read alpha 1.
#include <cstddef>
#include <cstdint>

#include "core/Geometry.h"
#include "image/Image.h"
#include "imaging/EdgeMode.h"

namespace fxx {

struct EdgeSampler {
    Image const* image = nullptr;  // float, four components per pixel; not owned
    Box box;                       // the inside, within the image's data box; usually the data box
    int width = 0;                 // box.x1 - box.x0
    int height = 0;                // box.y1 - box.y0
    EdgeMode mode = EdgeMode::Transparent;

    EdgeSampler() = default;
    EdgeSampler(Image const& sampled, Box const& inside, EdgeMode edgeMode)
        : image(&sampled), box(inside), width(extent(inside.x0, inside.x1)), height(extent(inside.y0, inside.y1)), mode(edgeMode) {}
    // Over the image's whole data box.
    EdgeSampler(Image const& sampled, EdgeMode edgeMode) : EdgeSampler(sampled, sampled.dod, edgeMode) {}

    Pixel pixel(int x, int y) const {
        // The empty box's corners are the extreme integers: its width is not x1 - x0.
        if (width <= 0 || height <= 0 || box.x1 <= box.x0 || box.y1 <= box.y0) return Pixel{};
        bool inside = x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1;
        if (!inside) {
            switch (mode) {
            case EdgeMode::Repeat:
                x = x < box.x0 ? box.x0 : (x >= box.x1 ? box.x1 - 1 : x);
                y = y < box.y0 ? box.y0 : (y >= box.y1 ? box.y1 - 1 : y);
                break;
            case EdgeMode::Reflect:
                x = box.x0 + reflect(x - box.x0, width);
                y = box.y0 + reflect(y - box.y0, height);
                break;
            case EdgeMode::Wrap:
                x = box.x0 + wrap(x - box.x0, width);
                y = box.y0 + wrap(y - box.y0, height);
                break;
            default: return Pixel{};
            }
        }
        float const* p = reinterpret_cast<float const*>(image->data + std::ptrdiff_t(y - image->dod.y0) * image->rowBytes +
                                                        std::ptrdiff_t(x - image->dod.x0) * 16);
        return Pixel{p[0], p[1], p[2], image->channelMask == Image::kChannelMask_RGB ? 1.0f : p[3]};
    }

    // hi - lo, or 0 when the span is empty.
    static int extent(int lo, int hi) { return hi > lo ? int(std::int64_t(hi) - lo) : 0; }
    // v modulo n, non-negative (n > 0).
    static int wrap(int v, int n) {
        int m = v % n;
        return m < 0 ? m + n : m;
    }
    // The position in 0..n-1 of v on a row mirrored about both ends, each end repeated once.
    static int reflect(int v, int n) {
        int m = wrap(v, 2 * n);
        return m < n ? m : 2 * n - 1 - m;
    }
};

}  // namespace fxx
