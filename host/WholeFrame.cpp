/*
 * Keeps one rendered picture of a whole frame together with everything it was rendered from, so
 * that later tiles of the same frame can be copied out instead of rendered. WholeFrame::of records
 * the inputs, including copies of the source pixels, and makePicture allocates the surface to
 * render into. For a later tile, matches compares the new inputs with the recorded ones and cut
 * copies the tile's part of the picture. cut refuses until ok_ is set, so the picture must be
 * finished and marked good before it is used.
 */
#include "host/WholeFrame.h"

#include <cstring>
#include <utility>

#include "host/TileImage.h"

namespace FxxPlug4 {

namespace {

// Widening before the subtraction keeps extreme bounds from overflowing 32 bits, and lets worthIt
// multiply the results as 64-bit areas.
std::int64_t width(FxRect const& r) { return std::int64_t(r.right) - r.left; }
std::int64_t height(FxRect const& r) { return std::int64_t(r.top) - r.bottom; }
bool empty(FxRect const& r) { return width(r) <= 0 || height(r) <= 0; }

// Calls row(bytes, length) for each row of `region` in a tile's memory, bottom row first (the
// memory's own order: its first row is the tile's bottom row). False, with no call, when the
// tile's memory does not hold the region.
template <class Row>
bool forRows(TileLock const& lock, FxRect const& tile, FxRect const& region, Row&& row) {
    if (!lock.locked() || !lock.base()) return false;
    std::size_t const pixel = IOSurfaceGetBytesPerElement(lock.surface());
    if (empty(region)) return true;
    // The containment tests come first because the casts after them need differences that are not
    // negative: a negative one would turn into a huge size_t.
    if (region.left < tile.left || region.bottom < tile.bottom || region.right > tile.right || region.top > tile.top ||
        std::size_t(region.right - tile.left) > IOSurfaceGetWidth(lock.surface()) ||
        std::size_t(region.top - tile.bottom) > IOSurfaceGetHeight(lock.surface()) ||
        std::size_t(region.right - tile.left) * pixel > std::size_t(lock.rowBytes()))
        return false;
    std::size_t const length = std::size_t(width(region)) * pixel;
    // With a tile starting at (100, 50), a region starting at (110, 52), 4 bytes per pixel and
    // 1024 bytes per row, the first address is base + 2 × 1024 + 10 × 4, or base + 2088.
    for (std::int32_t y = region.bottom; y < region.top; ++y)
        row(lock.base() + std::size_t(y - tile.bottom) * std::size_t(lock.rowBytes()) +
                std::size_t(region.left - tile.left) * pixel,
            length);
    return true;
}

// The fields are compared as they stand, not as instants: 1/2 and 2/4 count as different times.
// Such a pair merely fails to match the kept frame.
bool sameTime(CMTime const& a, CMTime const& b) {
    return a.value == b.value && a.timescale == b.timescale && a.flags == b.flags && a.epoch == b.epoch;
}

}  // namespace

bool WholeFrame::holds(FxRect const& outer, FxRect const& inner) {
    // An empty rectangle counts as held by every other one, so callers that need pixels test for
    // emptiness themselves, as worthIt and cut do.
    if (empty(inner)) return true;
    return inner.left >= outer.left && inner.bottom >= outer.bottom && inner.right <= outer.right &&
           inner.top <= outer.top;
}

bool WholeFrame::worthIt(FxRect const& tile, FxRect const& frame) {
    // The tile's area times kTilesForAFrame must fit in the frame's area. A 256 by 256 tile has
    // 65536 pixels and a 1920 by 1080 frame 2073600, so that tile passes for a factor of up to 31.
    return !empty(tile) && !empty(frame) && holds(frame, tile) &&
           width(tile) * height(tile) * kTilesForAFrame <= width(frame) * height(frame);
}

std::optional<WholeFrame::Source> WholeFrame::sourceOf(FxImageTile const& tile, FxRect const& region) {
    Source s;
    s.image = tile.imagePixelBounds();
    s.region = region;
    s.transform = tile.pixelTransform();
    s.field = tile.fieldOrder();
    s.origin = tile.imageOrigin();
    if (!tile.ioSurface()) return s;  // no pixels: a source the render skips
    TileLock const lock(tile.ioSurface(), true);
    s.format = lock.pixelFormat();
    bool const read = forRows(lock, tile.tilePixelBounds(), region, [&](std::uint8_t const* row, std::size_t length) {
        s.pixels.insert(s.pixels.end(), row, row + length);
    });
    if (!read) return std::nullopt;
    return s;
}

bool WholeFrame::sameSource(Source const& kept, FxImageTile const& tile, FxRect const& region) {
    if (!(kept.image == tile.imagePixelBounds()) || !(kept.region == region) || kept.field != tile.fieldOrder() ||
        kept.origin != tile.imageOrigin() || kept.transform.has_value() != tile.pixelTransform().has_value() ||
        (kept.transform && !(*kept.transform == *tile.pixelTransform())))
        return false;
    // sourceOf records a source without a surface as format 0 with no pixels, so only such a
    // record matches a tile that has none.
    if (!tile.ioSurface()) return kept.format == 0 && kept.pixels.empty();
    TileLock const lock(tile.ioSurface(), true);
    if (lock.pixelFormat() != kept.format) return false;
    std::size_t at = 0;
    bool same = true;
    bool const read = forRows(lock, tile.tilePixelBounds(), region, [&](std::uint8_t const* row, std::size_t length) {
        // forRows cannot be stopped early, so after the first difference the remaining rows are
        // passed over without being compared.
        if (!same) return;
        same = at + length <= kept.pixels.size() && std::memcmp(kept.pixels.data() + at, row, length) == 0;
        at += length;
    });
    // The final count must equal the kept size, otherwise a source that supplied fewer bytes would
    // match on its shared beginning.
    return read && same && at == kept.pixels.size();
}

std::optional<WholeFrame> WholeFrame::of(fxx::platform::Bytes const& state, CMTime time, FxImageTile const& destination,
                                         std::vector<FxImageTile> const& sources, FxRect const& reads) {
    WholeFrame w;
    w.state_ = state;
    w.time_ = time;
    w.destinationImage_ = destination.imagePixelBounds();
    w.destinationField_ = destination.fieldOrder();
    w.destinationFormat_ = destination.ioSurface() ? IOSurfaceGetPixelFormat(destination.ioSurface()) : 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Only the first source is limited to the region the render reads; the others are recorded
        // over their whole tile. matches has to choose the regions in the same way, or the
        // comparison would cover different pixels.
        std::optional<Source> s = sourceOf(sources[i], i == 0 ? reads : sources[i].tilePixelBounds());
        if (!s) return std::nullopt;
        w.sources_.push_back(std::move(*s));
    }
    return w;
}

bool WholeFrame::matches(fxx::platform::Bytes const& state, CMTime time, FxImageTile const& destination,
                         std::vector<FxImageTile> const& sources, FxRect const& reads) const {
    // The cheap comparisons come first, and the source pixels are compared only once all of these
    // agree.
    if (!sameTime(time_, time) || !(destinationImage_ == destination.imagePixelBounds()) ||
        destinationField_ != destination.fieldOrder() || !destination.ioSurface() ||
        destinationFormat_ != IOSurfaceGetPixelFormat(destination.ioSurface()) || sources.size() != sources_.size() ||
        state_ != state)
        return false;
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (!sameSource(sources_[i], sources[i], i == 0 ? reads : sources[i].tilePixelBounds())) return false;
    return true;
}

IOSurfaceRef WholeFrame::makePicture(FxImageTile const& destination, FxRect const& frame) {
    // cut needs the frame's bounds to turn a tile's position into an offset in the picture, so
    // they are stored with it. The surface takes the destination's pixel format because cut copies
    // bytes without converting them.
    frame_ = frame;
    picture_ = IOSurfaceCreate({std::size_t(width(frame)), std::size_t(height(frame)),
                                IOSurfaceGetPixelFormat(destination.ioSurface())});
    return picture_;
}

bool WholeFrame::cut(FxImageTile const& destination) const {
    if (!ok_ || !picture_ || !destination.ioSurface()) return false;
    FxRect const tile = destination.tilePixelBounds();
    if (!holds(frame_, tile) || empty(tile)) return false;
    TileLock const from(picture_, true);
    TileLock const to(destination.ioSurface(), false);
    if (to.pixelFormat() != from.pixelFormat() || !to.base()) return false;
    std::size_t const pixel = IOSurfaceGetBytesPerElement(to.surface());
    if (pixel != IOSurfaceGetBytesPerElement(from.surface()) ||
        std::size_t(width(tile)) > IOSurfaceGetWidth(to.surface()) ||
        std::size_t(height(tile)) > IOSurfaceGetHeight(to.surface()) ||
        std::size_t(width(tile)) * pixel > std::size_t(to.rowBytes()))
        return false;
    std::uint8_t* row = to.base();
    // Both surfaces store their bottom row first, so the destination pointer just moves up one of
    // its own rows per call, whatever the picture's row length. If the picture does not hold the
    // tile, forRows makes no call and the destination stays unwritten.
    return forRows(from, frame_, tile, [&](std::uint8_t const* source, std::size_t length) {
        std::memcpy(row, source, length);
        row += to.rowBytes();
    });
}

}  // namespace FxxPlug4
