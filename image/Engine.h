#pragma once
// The image engine through which operators allocate images, move them between host and device
// and run image operations. The base class holds the host implementations (which the CPU engine
// uses as they are); the OpenCL engine overrides them with kernels and falls back to them for
// images in host memory. Rules shared by every operation are in image/README.md.
//
// Operations that take an image by value consume that reference; whenever nothing would change
// they return the very same image object. Null images give null results (see each operation).
#include <cstdint>

#include "core/Intrusive.h"
#include "core/FrameField.h"
#include "core/String.h"
#include "image/Image.h"

namespace fxx {

class Buffer;
class ImageAllocator;
class ImageCache;

class Engine : public intrusive_base {
public:
    using ImagePtr = boost::intrusive_ptr<Image>;

    // The kind of engine; operators take their OpenCL path exactly when type() is kType_OpenCL.
    enum Type : int {
        kType_CPU = 1,
        kType_OpenCL = 2,
    };

    // Channel orders of swizzle: output position 0..3 takes the listed source position (memory
    // order of the pixel). The OpenCL kernels use the same names and values.
    enum SwizzleMode : int {
        SWIZZLE_NONE = 0,       // 0 1 2 3, alpha 3 -> 3
        SWIZZLE_RGBA_BGRA = 1,  // 2 1 0 3, alpha 3 -> 3
        SWIZZLE_ARGB_RGBA = 2,  // 1 2 3 0, alpha 0 -> 3
        SWIZZLE_ARGB_BGRA = 3,  // 3 2 1 0, alpha 0 -> 3
        SWIZZLE_RGBA_ARGB = 4,  // 3 0 1 2, alpha 3 -> 0
        SWIZZLE_GRAB_RGBA = 5,  // 1 0 3 2, alpha 3 -> 2
        SWIZZLE_RGBA_RGAB = 6,  // 0 1 3 2, alpha 3 -> 2
    };
    // Swizzle flags, combinable. Of the alpha flags one acts: premultiply, else un-premultiply,
    // else opacify.
    enum SwizzleFlags : int {
        SWIZZLE_FLAGS_NONE = 0,
        SWIZZLE_FLAGS_FLIP = 1,      // turn the box upside down
        SWIZZLE_FLAGS_PREMUL = 2,    // multiply colour by alpha
        SWIZZLE_FLAGS_UNPREMUL = 4,  // divide colour by alpha
        SWIZZLE_FLAGS_OPACIFY = 8,   // alpha becomes one
    };
    // A component of a four-float pixel.
    enum ChannelSelector : int {
        kChannel_R = 0,
        kChannel_G = 1,
        kChannel_B = 2,
        kChannel_A = 3,
    };

    // Converts float four-channel host images into 8-bit ones (bytes B, G, R, A); chosen once per
    // process by the first engine constructed (vector code when the processor has SSE4.1). Both
    // variants round as every other path does (image/PixelMath.h).
    using ConvertFunction = void (*)(Image const& source, Image& destination);
    static ConvertFunction convertFloatToUInt8;

    // The allocator may be null; neither it nor a cache attached later is owned.
    Engine(Type kind, ImageAllocator* allocator);
    ~Engine() override;
    Engine(Engine const&) = delete;
    Engine& operator=(Engine const&) = delete;

    Type type() const noexcept { return kind_; }
    void setCache(ImageCache* cache) noexcept { cache_ = cache; }
    void setAllocator(ImageAllocator* allocator) noexcept { allocator_ = allocator; }
    ImageCache* cache() const noexcept { return cache_; }
    ImageAllocator* allocator() const noexcept { return allocator_; }

    virtual String name() const = 0;
    virtual bool isAvailable() const = 0;
    // Largest image; (0, 0) for no limit.
    virtual Size maxImageSize() const = 0;
    virtual std::uint64_t maxMemory() const = 0;
    virtual bool isGPU() const;
    virtual String extensions() const;

    // The image with the same picture in the form this engine computes on.
    virtual ImagePtr ready(ImagePtr const& image) = 0;
    // The image in host memory / on the device; the host versions return it as it is.
    virtual ImagePtr download(ImagePtr const& image);
    virtual ImagePtr upload(ImagePtr const& image);

    // A new image of the descriptor: from the allocator (kType_Engine read as kType_Host), else a
    // plain host image with its own pixels.
    virtual ImagePtr create(Image::Descriptor const& descriptor, Image::Type type);
    // The descriptor with another format (and ALPHA_OPAQUE unless RGBA), then the virtual create.
    // Derived engines that override create must bring this overload back with a using-declaration.
    ImagePtr create(Image::Descriptor const& descriptor, Image::Format format, Image::Type type);

    // The image in another format and channel mask (mask 0: its own), created where it lives; the
    // image itself when both already match.
    virtual ImagePtr convert(ImagePtr const& image, Image::Format format, Image::ChannelMask mask);
    // Rewrites the destination's pixels from the source's (another format and/or channel layout);
    // see image/README.md for the table of rules.
    virtual void convert(Image const& source, Image& destination) const;
    // The image in the matching image's format and mask, with its alpha type.
    virtual ImagePtr convertToMatch(ImagePtr image, ImagePtr matching);
    // The destination's alpha (or single value) takes the source's alpha (or single value).
    virtual void copyAlpha(ImagePtr destination, ImagePtr source);
    // Whole pixels of the box.
    virtual void copy(Image const& source, Image& destination, Box const& box) const;
    // The image over exactly the box, zero outside its data box; itself when the box is its DOD.
    virtual ImagePtr copyPadded(ImagePtr image, Box const& box);
    // The destination's box from the image, zero where the box lies outside the image's DOD.
    virtual void copyPadded(ImagePtr image, ImagePtr destination, Box const& box);
    // Zeroes the whole data box.
    virtual void clear(Image& image) const;
    // A new image over the box with channels reordered by the mode and the flags applied.
    virtual ImagePtr swizzle(ImagePtr const& image, Box const& box, SwizzleMode mode, int flags);
    // The destination's component dstChannel takes the source's srcChannel, over both DODs.
    virtual void mergeChannel(ImagePtr destination, ImagePtr source, ChannelSelector dstChannel,
                              ChannelSelector srcChannel) const;
    // One field with its rows stacked -> the full-height frame (line doubling or interpolation).
    virtual ImagePtr deInterlace(ImagePtr image, FrameField field, bool interpolate);
    // A full-height frame -> the rows of one field, stacked.
    virtual ImagePtr reInterlace(ImagePtr image, FrameField field);
    // A buffer of `size` bytes (host memory here; the flags are for device buffers).
    virtual boost::intrusive_ptr<Buffer> createBuffer(std::uint64_t size, std::uint32_t flags) const;
    // Waits for queued device work; nothing to wait for on the host.
    virtual void finish();

    // Alpha-state conversions built on swizzle; each returns the image itself when its alpha
    // state already fits (ALPHA_UNKNOWN counts as straight for premultiply and as premultiplied
    // for straighten).
    ImagePtr premultiply(ImagePtr image);
    ImagePtr straighten(ImagePtr image);
    ImagePtr opacify(ImagePtr image);
    ImagePtr convertAlphaType(ImagePtr image, bool premultiplied);

private:
    Type kind_;
    ImageCache* cache_ = nullptr;
    ImageAllocator* allocator_ = nullptr;
};

}  // namespace fxx
