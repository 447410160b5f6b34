#pragma once
// Where a float host picture's first channel (a matte's only channel, or the first of a wider
// picture) is not 0, read in bands on the threads. The detections ask it before work a zero matte
// makes pointless.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "core/Parallel.h"
#include "image/Engine.h"
#include "image/Image.h"

namespace fxx::ml {

// The parts of a float host picture whose first channel is not 0 (a NaN counts as not 0): the
// bounding box of each group of touching 32 x 32 cells that hold such pixels (each cell's own
// pixels bounded exactly), in no particular order, none when the picture is all zeros; nothing
// when the picture cannot be read so. Boxes of separate groups may overlap. A matte of a few faces
// far apart is a few small parts, where its one bounding box may be half the frame.
inline std::optional<std::vector<Box>> firstChannelParts(Image const& image) {
    constexpr int kCell = 32;  // a cell's samples are the bits of one 32-bit word below
    int const step = Image::channelCount(image.channelMask);
    if (!image.data || image.format != Image::kFormat_Float || step < 1) return std::nullopt;
    Box const b = image.dod;
    if (b.isEmpty()) return std::vector<Box>{};
    int const columns = (b.width() + kCell - 1) / kCell, rows = (b.height() + kCell - 1) / kCell;
    std::vector<Box> cells(std::size_t(columns) * rows);  // each cell's pixels that are not 0, or empty
    // Short bands that whichever thread comes free takes: the rows over a detection cost more than
    // the rest (its cells' bounds), so equal shares left the threads away from it waiting.
    constexpr int kBandCells = 2;
    Parallel::forEachBandOf(kBandCells, 0, rows, [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r)
            for (int y = b.y0 + r * kCell; y < std::min(b.y1, b.y0 + (r + 1) * kCell); ++y) {
                float const* row = image.row<float>(y);
                for (int c = 0; c < columns; ++c) {
                    int const x0 = b.x0 + c * kCell, x1 = std::min(b.x1, x0 + kCell);
                    int first = x1, last = x0 - 1;
                    float const* m = row + std::ptrdiff_t(x0 - b.x0) * step;
                    if (step == 1 && x1 - x0 == kCell) {
                        // A whole cell of a matte four samples a compare (not equal to 0, true for
                        // a NaN, as !(v == 0) is): bit i of `set` is sample i's.
                        std::uint32_t set = 0;
                        for (int i = 0; i < kCell; i += 4)
                            set |= std::uint32_t(_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(m + i), _mm_setzero_ps())))
                                   << i;
                        if (set == 0) continue;
                        first = x0 + __builtin_ctz(set), last = x0 + 31 - __builtin_clz(set);
                    } else {
                        for (int x = x0; x < x1; ++x, m += step)
                            if (!(*m == 0.0f)) first = std::min(first, x), last = x;
                    }
                    if (first > last) continue;
                    Box& cell = cells[std::size_t(r) * columns + c];
                    cell = cell.unite(Box(first, y, last + 1, y + 1));
                }
            }
    });
    std::vector<Box> parts;
    std::vector<int> todo;
    for (std::size_t start = 0; start < cells.size(); ++start) {
        if (cells[start].isEmpty()) continue;
        Box part;
        todo.assign(1, int(start));
        while (!todo.empty()) {
            int const at = todo.back();
            todo.pop_back();
            if (cells[std::size_t(at)].isEmpty()) continue;
            part = part.unite(cells[std::size_t(at)]);
            cells[std::size_t(at)] = Box();
            int const r = at / columns, c = at % columns;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if (r + dr >= 0 && r + dr < rows && c + dc >= 0 && c + dc < columns &&
                        !cells[std::size_t(r + dr) * columns + c + dc].isEmpty())
                        todo.push_back((r + dr) * columns + c + dc);
        }
        parts.push_back(part);
    }
    return parts;
}

// What the maker of a matte knows of it, told to the effect that asked for it on the same thread:
// boxes outside which the matte is 0 (a detector that feathered its matte over its parts alone
// knows them without reading the matte again). The effect opens one about its detection and asks
// it of the matte it got back; a matte it was not told of (another picture handed on, the
// detection run on another thread, nothing told) gives nothing, and the matte is scanned. The
// told matte is held, so no other picture takes its place in memory.
class MatteParts {
public:
    MatteParts() : outer_(open()) { open() = this; }
    ~MatteParts() { open() = outer_; }
    MatteParts(MatteParts const&) = delete;
    MatteParts& operator=(MatteParts const&) = delete;

    // `matte` is 0 outside `boxes` (and stays so): for the innermost one open on this thread.
    static void tell(boost::intrusive_ptr<Image> const& matte, std::vector<Box> boxes) {
        if (MatteParts* const asking = open()) asking->matte_ = matte, asking->boxes_ = std::move(boxes);
    }

    // The boxes told of this very matte, if they were.
    std::optional<std::vector<Box>> of(Image const& matte) const {
        if (matte_.get() != &matte) return std::nullopt;
        return boxes_;
    }

private:
    static MatteParts*& open() {
        static thread_local MatteParts* innermost = nullptr;
        return innermost;
    }
    MatteParts* outer_;
    boost::intrusive_ptr<Image> matte_;
    std::vector<Box> boxes_;
};

// A detector's matte kept from one frame to the next, so that a frame's matte is cleared only where
// the frame before left anything. The library draws into a matte that must hold zeros (one that
// writes nothing leaves no stale memory behind): a 4K one-channel matte is 33 MB to clear, where a
// plate's feathered matte is not 0 over a third of it. A matte is taken again only when nothing
// else holds it (the effect that read it, a host that kept it), else a new one is made and cleared.
class KeptMatte {
public:
    // A host picture of descriptor `d`, every sample 0.
    boost::intrusive_ptr<Image> take(Engine& engine, Image::Descriptor const& d) {
        boost::intrusive_ptr<Image> matte;
        std::vector<Box> left;
        {
            std::lock_guard<std::mutex> const lock(mutex_);
            if (matte_ && matte_->referenceCount() == 1 && matte_->data && matte_->type == Image::kType_Host &&
                matte_->descriptor() == d)
                matte = std::move(matte_), left = std::move(boxes_);
            matte_.reset();
            boxes_.clear();
        }
        if (!matte) {
            matte = engine.create(d, Image::kType_Host);
            if (matte) engine.clear(*matte);
            return matte;
        }
        for (Box const& b : left) clear(*matte, b, Image::ChannelMask(matte->channelMask));
        return matte;
    }

    // `matte` (taken here) back for the next frame: it is 0 outside `boxes`, or nothing is known
    // (the next frame clears all of it).
    void keep(boost::intrusive_ptr<Image> matte, std::optional<std::vector<Box>> boxes) {
        if (!matte) return;
        std::lock_guard<std::mutex> const lock(mutex_);
        boxes_ = boxes ? std::move(*boxes) : std::vector<Box>{matte->dod};
        matte_ = std::move(matte);
    }

private:
    std::mutex mutex_;
    boost::intrusive_ptr<Image> matte_;
    std::vector<Box> boxes_;  // where matte_ may not be 0
};

// The boxes joined until none overlaps another: each group of overlapping boxes becomes the box
// that holds them (so work done over each box is done once for every pixel).
inline std::vector<Box> unitedBoxes(std::vector<Box> boxes) {
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t i = 0; i < boxes.size() && !joined; ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j)
                if (!boxes[i].intersect(boxes[j]).isEmpty()) {
                    boxes[i] = boxes[i].unite(boxes[j]);
                    boxes.erase(boxes.begin() + std::ptrdiff_t(j));
                    joined = true;
                    break;
                }
    }
    return boxes;
}

// The share of `frame` that boxes which do not overlap cover: whether work over them alone pays.
inline double coveredShare(std::vector<Box> const& boxes, Box const& frame) {
    double area = 0;
    for (Box const& b : boxes) area += double(b.width()) * b.height();
    double const whole = double(frame.width()) * frame.height();
    return whole > 0 ? area / whole : std::numeric_limits<double>::infinity();
}

}  // namespace fxx::ml
