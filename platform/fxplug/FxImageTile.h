#pragma once
// Image tiles and tile requests. A tile is the part of an image (its tile bounds inside the
// image's pixel bounds) that one call hands over, with the surface that holds its pixels: row 0 of
// the surface is the tile's bottom row, since y grows upwards in pixel space. The pixel transform
// maps the effect's image space to pixel space (render scale and pixel aspect); the host builds the
// tiles and the effect reads them.
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/coremedia/CMTime.h"
#include "platform/fxplug/FxTypes.h"
#include "platform/iosurface/IOSurface.h"
#include "platform/metal/Metal.h"

class FxImageTile {
public:
    FxRect imagePixelBounds() const { return imagePixelBounds_; }
    FxRect tilePixelBounds() const { return tilePixelBounds_; }
    // Null when the host gives no transform.
    std::optional<FxMatrix44> const& pixelTransform() const { return pixelTransform_; }
    std::optional<FxMatrix44> const& inversePixelTransform() const { return inversePixelTransform_; }
    IOSurfaceRef const& ioSurface() const { return ioSurface_; }
    FxFieldOrder fieldOrder() const { return fieldOrder_; }
    FxImageOrigin imageOrigin() const { return imageOrigin_; }
    std::uint64_t deviceRegistryID() const { return deviceRegistryID_; }
    // A texture of the device over the tile's surface, for GPU drawing into the tile; null without
    // a device, or for a surface whose format the device cannot draw into ('BGRA' is 8-bit BGRA,
    // 'RGhA' half-float RGBA, 'RGfA' float RGBA).
    std::shared_ptr<MTLTexture> metalTextureForDevice(std::shared_ptr<MTLDevice> const& device) const;

    // Host side.
    void setImagePixelBounds(FxRect bounds) { imagePixelBounds_ = bounds; }
    void setTilePixelBounds(FxRect bounds) { tilePixelBounds_ = bounds; }
    // Also sets the inverse (none for a singular transform).
    void setPixelTransform(std::optional<FxMatrix44> transform);
    void setIOSurface(IOSurfaceRef surface) { ioSurface_ = std::move(surface); }
    void setFieldOrder(FxFieldOrder order) { fieldOrder_ = order; }
    void setImageOrigin(FxImageOrigin origin) { imageOrigin_ = origin; }
    void setDeviceRegistryID(std::uint64_t id) { deviceRegistryID_ = id; }

private:
    FxRect imagePixelBounds_;
    FxRect tilePixelBounds_;
    std::optional<FxMatrix44> pixelTransform_;
    std::optional<FxMatrix44> inversePixelTransform_;
    IOSurfaceRef ioSurface_;
    FxFieldOrder fieldOrder_ = kFxFieldOrder_Progressive;
    FxImageOrigin imageOrigin_ = kFxImageOrigin_BottomLeft;
    std::uint64_t deviceRegistryID_ = 0;
};

// One image the effect needs for a render: which source, at which time.
class FxImageTileRequest {
public:
    FxImageTileRequest(FxImageTileRequestSource source, CMTime time, bool includeFilters, std::uint32_t parameterID)
        : source_(source), time_(time), includeFilters_(includeFilters), parameterID_(parameterID) {}

    FxImageTileRequestSource source() const { return source_; }
    CMTime time() const { return time_; }
    bool includeFilters() const { return includeFilters_; }
    // The image parameter's host identifier for kFxImageTileRequestSource_ImageParameter.
    std::uint32_t parameterID() const { return parameterID_; }

private:
    FxImageTileRequestSource source_;
    CMTime time_;
    bool includeFilters_;
    std::uint32_t parameterID_;
};
