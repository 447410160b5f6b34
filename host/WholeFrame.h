#pragma once
// The whole frame rendered once for the small tiles of one frame.
//
// A host may render a frame in tiles far smaller than what the effect reads for each of them (a
// blur of the whole frame, frame-wide statistics, a solver's tiles, a generator's layers): every
// tile's render would then repeat the frame's work, and the frame would cost its tile count times
// a frame. When a tile's sources cover everything a render of the whole frame reads, the frame is
// rendered once from them, and each tile of the same render (the same state, time, destination
// and source pixels, all compared in full) takes its part of that picture. Those are the pixels a
// render of the whole frame gives, which every tiling must give anyway.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/coremedia/CMTime.h"
#include "platform/foundation/Object.h"
#include "platform/fxplug/FxImageTile.h"
#include "platform/fxplug/FxTypes.h"
#include "platform/iosurface/IOSurface.h"

namespace FxxPlug4 {

class WholeFrame {
public:
    // A tile is cut from the whole frame only when it lies inside the frame and is at most this
    // part of it: a frame of a few large tiles renders each on its own, as it would whole.
    static constexpr std::int64_t kTilesForAFrame = 8;
    // Such a tile whose render reads at least kFarReach times its own pixels asks for what the
    // whole frame reads (so that the frame is rendered once), when that is at most kWholeAtMost
    // times what the tile reads.
    static constexpr std::int64_t kFarReach = 16;
    static constexpr std::int64_t kWholeAtMost = 64;
    static bool worthIt(FxRect const& tile, FxRect const& frame);
    // Whether `outer` holds `inner` (an empty inner is held by any).
    static bool holds(FxRect const& outer, FxRect const& inner);

    // The record of a render: the state's bytes, the time, the destination's form and each source's
    // form and pixels (the first over `reads`, what the whole frame reads of it; the others whole).
    // Nothing when a source's memory does not cover its bounds.
    static std::optional<WholeFrame> of(fxx::platform::Bytes const& state, CMTime time, FxImageTile const& destination,
                                        std::vector<FxImageTile> const& sources, FxRect const& reads);
    // Whether a render with these arguments is the recorded one, compared in full.
    bool matches(fxx::platform::Bytes const& state, CMTime time, FxImageTile const& destination,
                 std::vector<FxImageTile> const& sources, FxRect const& reads) const;

    // The frame's surface of the destination's pixel format, to render the frame into.
    IOSurfaceRef makePicture(FxImageTile const& destination, FxRect const& frame);
    // The render's outcome: its picture's surface when it succeeded.
    void rendered(bool ok) { ok_ = ok; }
    bool ok() const { return ok_; }
    // Copies the destination tile's part of the picture into its surface; false when it cannot.
    bool cut(FxImageTile const& destination) const;

private:
    struct Source {
        FxRect image, region;
        OSType format = 0;
        std::optional<FxMatrix44> transform;
        FxFieldOrder field{};
        FxImageOrigin origin{};
        std::vector<std::uint8_t> pixels;  // the rows of `region`, bottom row first
    };
    static std::optional<Source> sourceOf(FxImageTile const& tile, FxRect const& region);
    static bool sameSource(Source const& kept, FxImageTile const& tile, FxRect const& region);

    fxx::platform::Bytes state_;
    CMTime time_{};
    FxRect destinationImage_, frame_;
    OSType destinationFormat_ = 0;
    FxFieldOrder destinationField_{};
    std::vector<Source> sources_;
    IOSurfaceRef picture_;
    bool ok_ = false;
};

}  // namespace FxxPlug4
