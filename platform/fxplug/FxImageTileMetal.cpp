/*
 * Exposes a tile's surface as a Metal texture by translating the surface's pixel format and
 * passing a matching descriptor to the device.
 */
#include "platform/fxplug/FxImageTile.h"

std::shared_ptr<MTLTexture> FxImageTile::metalTextureForDevice(std::shared_ptr<MTLDevice> const& device) const {
    if (!device || !ioSurface_) return nullptr;
    MTLPixelFormat format = MTLPixelFormatInvalid;
    switch (IOSurfaceGetPixelFormat(ioSurface_)) {
    case kCVPixelFormatType_32BGRA: format = MTLPixelFormatBGRA8Unorm; break;
    case kCVPixelFormatType_64RGBAHalf: format = MTLPixelFormatRGBA16Float; break;
    case kCVPixelFormatType_128RGBAFloat: format = MTLPixelFormatRGBA32Float; break;
    // Leaving here keeps MTLPixelFormatInvalid out of the descriptor.
    default: return nullptr;
    }
    MTLTextureDescriptor descriptor;
    descriptor.pixelFormat = format;
    // The size comes from the surface, not from the tile bounds.
    descriptor.width = IOSurfaceGetWidth(ioSurface_);
    descriptor.height = IOSurfaceGetHeight(ioSurface_);
    return device->newTextureWithDescriptor(descriptor, ioSurface_);
}
