#pragma once
// Whether a float host picture's first channel is 0 over all of its data box (a matte's only
// channel, or the first of a wider picture), read in bands on the threads and left at the first
// row that holds anything else. The detections ask it before work a zero matte makes pointless.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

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

// The smallest box that holds every pixel of a float host picture whose first channel is not 0
// (a NaN counts as not 0), empty when there is none; nothing when the picture cannot be read so.
inline std::optional<Box> firstChannelBox(Image const& image) {
    int const step = Image::channelCount(image.channelMask);
    if (!image.data || image.format != Image::kFormat_Float || step < 1) return std::nullopt;
    Box const b = image.dod;
    Box found;
    std::mutex mutex;
    Parallel::forEachBand(b.y0, b.y1, [&](int y0, int y1) {
        int x0 = b.x1, x1 = b.x0, top = b.y1, bottom = b.y0;
        for (int y = y0; y < y1; ++y) {
            float const* m = image.row<float>(y);
            int first = b.x1, last = b.x0 - 1;
            for (int x = b.x0; x < b.x1; ++x, m += step)
                if (!(*m == 0.0f)) first = std::min(first, x), last = x;
            if (first > last) continue;
            x0 = std::min(x0, first), x1 = std::max(x1, last + 1), top = std::min(top, y), bottom = y + 1;
        }
        if (x0 >= x1) return;
        std::lock_guard<std::mutex> lock(mutex);
        found = found.isEmpty() ? Box(x0, top, x1, bottom) : Box(std::min(found.x0, x0), std::min(found.y0, top),
                                                                  std::max(found.x1, x1), std::max(found.y1, bottom));
    });
    return found;
}

}  // namespace fxx::ml
