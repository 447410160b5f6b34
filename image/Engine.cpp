/*
 * Supplies the host defaults of the engine: new images come from the attached allocator or else
 * straight from the heap, and conversion and padded copies build on that. Both convert and the
 * copyPadded that returns an image go through the virtual create, so an engine that overrides it,
 * as CpuEngine does for its cache, also decides where their results come from. Either may hand
 * back the very image it was given, so a caller must not take the result for a private copy.
 */
#include "image/Engine.h"

#include <mutex>

#include "core/System.h"
#include "image/Buffer.h"
#include "image/Convert.h"
#include "image/ImageAllocator.h"

namespace fxx {

// Null until the first Engine is constructed; nothing may call through it before then.
Engine::ConvertFunction Engine::convertFloatToUInt8 = nullptr;

Engine::Engine(Type kind, ImageAllocator* allocator) : kind_(kind), allocator_(allocator) {
    static std::once_flag chosen;
    std::call_once(chosen, [] {
        convertFloatToUInt8 = System::hasFeature(System::kFeature_SSE41) ? &detail::convertFloatToUInt8Vector
                                                                          : &detail::convertFloatToUInt8Scalar;
    });
}

Engine::~Engine() = default;

bool Engine::isGPU() const { return false; }

String Engine::extensions() const { return String(); }

Engine::ImagePtr Engine::download(ImagePtr const& image) { return image; }

Engine::ImagePtr Engine::upload(ImagePtr const& image) { return image; }

Engine::ImagePtr Engine::create(Image::Descriptor const& descriptor, Image::Type type) {
    if (allocator_) {
        ImagePtr image = allocator_->create(descriptor, type == Image::kType_Engine ? Image::kType_Host : type);
        if (image) return image;
    }
    // Reached without an allocator or when it returned null, so an allocator's refusal does not
    // fail the request.
    return ImagePtr(new Image(descriptor));
}

Engine::ImagePtr Engine::create(Image::Descriptor const& descriptor, Image::Format format, Image::Type type) {
    Image::Descriptor d = descriptor;
    d.format = format;
    d.alphaType = Image::alphaFor(d.channelMask, d.alphaType);
    return create(d, type);
}

Engine::ImagePtr Engine::convert(ImagePtr const& image, Image::Format format, Image::ChannelMask mask) {
    if (!image) return image;
    // Resolved before the comparison below: a float RGBA image asked for as float with mask 0 then
    // matches and comes back as itself.
    if (mask == 0) mask = image->channelMask;
    if (image->format == format && image->channelMask == mask) return image;
    Image::Descriptor d{image->size, format, mask, Image::alphaFor(mask, image->alphaType), image->dod};
    ImagePtr result = create(d, image->type);
    if (!result) return result;
    // A host pair the conversion leaves untouched gives a transparent image, never the pixels a
    // recycled image held before (device images convert every pair).
    if (image->type == Image::kType_Host && !detail::converts(image->format, image->channelMask, format, mask))
        clear(*result);
    else
        convert(*image, *result);
    return result;
}

void Engine::copy(Image const& source, Image& destination, Box const& box) const {
    fxx::copy(source, destination, box, Image::ChannelMask(0));
}

Engine::ImagePtr Engine::copyPadded(ImagePtr image, Box const& box) {
    if (!image) return image;
    if (image->dod == box) return image;  // two empty boxes count as equal
    // Size and data box both come from the box: a 20 x 10 box gives a 20 x 10 image, however large
    // the source is.
    Image::Descriptor d{Size{Image::boxWidth(box), Image::boxHeight(box)}, image->format, image->channelMask,
                        Image::alphaFor(image->channelMask, image->alphaType), box};
    ImagePtr result = create(d, image->type);
    if (result) fxx::copyPadded(*image, *result, box);
    return result;
}

// Unlike the overload above, this one dereferences both pointers unchecked, so neither may be
// null.
void Engine::copyPadded(ImagePtr image, ImagePtr destination, Box const& box) {
    fxx::copyPadded(*image, *destination, box);
}

void Engine::clear(Image& image) const { fxx::clear(image, image.dod, image.channelMask); }

boost::intrusive_ptr<Buffer> Engine::createBuffer(std::uint64_t size, std::uint32_t) const {
    return boost::intrusive_ptr<Buffer>(new Buffer(size));
}

void Engine::finish() {}

}  // namespace fxx
