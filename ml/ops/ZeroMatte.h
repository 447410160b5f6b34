#pragma once
// Whether a float host picture's first channel is 0 over all of its data box (a matte's only
// channel, or the first of a wider picture), read in bands on the threads and left at the first
// row that holds anything else. The detections ask it before work a zero matte makes pointless.
#include <atomic>

#include "core/Parallel.h"
#include "image/Image.h"

namespace fxx::ml {

inline bool firstChannelIsZero(Image const& image) {
    int const step = Image::channelCount(image.channelMask);
    if (!image.data || image.format != Image::kFormat_Float || step < 1) return false;
    Box const b = image.dod;
    std::atomic<bool> zero{true};
    Parallel::forEachBand(b.y0, b.y1, [&](int y0, int y1) {
        for (int y = y0; y < y1 && zero.load(std::memory_order_relaxed); ++y) {
            float const* m = image.row<float>(y);
            bool all = true;
            for (int x = b.x0; x < b.x1; ++x, m += step) all &= *m == 0.0f;
            if (!all) zero.store(false, std::memory_order_relaxed);
        }
    });
    return zero.load();
}

}  // namespace fxx::ml
