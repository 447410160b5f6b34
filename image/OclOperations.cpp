// The OpenCL engine's operations on device images, as kernels of program "image": conversions,
// copies, channels, swizzles and fields.
#include "image/OclEngine.h"

#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/Config.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "image/ImageCache.h"
#include "image/OclDevice.h"
#include "image/OclEngineShared.h"

namespace fxx {

using namespace oclengine;

namespace {

// Same size, format and channels as the image, but over another box; alphaFor fits the alpha state
// to the channel mask.
Image::Descriptor descriptorOf(Image const& image, Box const& dod) {
    return Image::Descriptor{image.size, image.format, image.channelMask, Image::alphaFor(image.channelMask, image.alphaType),
                             dod};
}

}  // namespace

// Picks the kernel for a device-to-device conversion. RGB to RGBA comes first because the fourth
// component of a colour-only image means nothing and must not be copied as alpha.
OclEngine::KernelPtr const& OclEngine::copyKernelFor(Image const& source, Image const& destination) const {
    if (source.channelMask == Image::kChannelMask_RGB && destination.channelMask == Image::kChannelMask_RGBA)
        return copyOpaque_;
    // One channel spreads to four, and four reduce to one by luminance; other pairs take the plain
    // copy.
    if (isOne(source) && hasFourChannels(destination)) return matteToRGB_;
    if (hasFourChannels(source) && isOne(destination)) return luminanceKernel();
    return copy_;
}

// Fetched on first use, under the lock because const operations may reach it from several threads.
OclEngine::KernelPtr const& OclEngine::luminanceKernel() const {
    Mutex::ScopedLock lock(mutex_);
    if (!luminance_) {
        luminance_ = const_cast<OclEngine*>(this)->getKernel(ID("image.copyLuma"));
        // Throwing here lets callers run the kernel without a null check. The member stays null,
        // so a later call looks it up again.
        if (!luminance_) throw ocl::Exception(CL_INVALID_KERNEL_NAME, "OclEngine: program image lacks copyLuma");
    }
    return luminance_;
}

// Host pairs go to the base engine and device pairs to a kernel. Mixed pairs transfer directly
// when layouts agree, otherwise through a staging image in the source's layout, since a transfer
// cannot change format or channels.
void OclEngine::convert(Image const& source, Image& destination) const {
    if (&source == &destination) return;
    bool const fromDevice = isDevice(source), toDevice = isDevice(destination);
    if (!fromDevice && !toDevice) return Engine::convert(source, destination);
    Box const region = source.dod.intersect(destination.dod);
    if (fromDevice && !toDevice) {
        if (sameLayout(source, destination)) return readPixels(source, destination, region);
        // Read back unchanged over the source's whole box, then converted on the host.
        Image staged(descriptorOf(source, source.dod));
        readPixels(source, staged, source.dod);
        return Engine::convert(staged, destination);
    }
    if (!fromDevice && toDevice) {
        if (sameLayout(source, destination)) return writePixels(source, destination, region);
        // The reverse order: upload first, convert second. Both images of the recursive call are
        // on the device, so it ends in the kernel path below.
        ImagePtr staged = const_cast<OclEngine*>(this)->create(descriptorOf(source, source.dod), Image::kType_Device);
        writePixels(source, *staged, source.dod);
        return convert(*staged, destination);
    }
    // Boxes that do not meet leave the destination untouched.
    if (region.isEmpty()) return;
    ocl::Kernel::Runner(copyKernelFor(source, destination)).arg(source).arg(destination).execute(region);
}

void OclEngine::copy(Image const& source, Image& destination, Box const& box) const {
    bool const fromDevice = isDevice(source), toDevice = isDevice(destination);
    if (!fromDevice && !toDevice) return Engine::copy(source, destination, box);
    // Clipped to both images: columns 0..100 asked of a source at 10..80 and a destination at
    // 0..50 copy 10..50.
    Box const region = box.intersect(source.dod).intersect(destination.dod);
    if (region.isEmpty()) return;
    if (fromDevice && toDevice) {
        // Unlike convert, no luminance or matte kernel is chosen here; only the RGB to RGBA case
        // is special.
        KernelPtr const& k =
            source.channelMask == Image::kChannelMask_RGB && destination.channelMask == Image::kChannelMask_RGBA ? copyOpaque_ : copy_;
        ocl::Kernel::Runner(k).arg(source).arg(destination).execute(region);
        return;
    }
    if (!sameLayout(source, destination)) return;  // whole pixels move between equal layouts only
    if (fromDevice)
        readPixels(source, destination, region);
    else
        writePixels(source, destination, region);
}

// Gives the image the format and channels of the matching one. When both already agree the same
// image comes back, its alpha state unchanged even if the other's differs.
Engine::ImagePtr OclEngine::convertToMatch(ImagePtr image, ImagePtr matching) {
    if (!image || !matching) return image;
    if (image->channelMask == matching->channelMask && image->format == matching->format) return image;
    image = upload(image);
    ImagePtr result = convert(image, matching->format, matching->channelMask);
    if (!result) return result;
    // The alpha state is taken from the matching image, as far as the result's channels allow.
    result->alphaType = Image::alphaFor(result->channelMask, matching->alphaType);
    if (result->channelMask == Image::kChannelMask_RGB) {
        // The fourth component, meaningless for colour-only images, comes from the matching image.
        ImagePtr match = upload(matching);
        Box const region = result->dod.intersect(match->dod);
        if (!region.isEmpty()) ocl::Kernel::Runner(copyChannel_).args(match, image, result, 3).execute(region);
    }
    return result;
}

// Replaces the destination's alpha in place. A missing image, or a channel mask ruled out below,
// makes this a no-op.
void OclEngine::copyAlpha(ImagePtr destination, ImagePtr source) {
    if (!destination || !source) return;
    if (!isDevice(*destination)) return Engine::copyAlpha(destination, source);
    auto const rgb = Image::kChannelMask_RGB, dual = Image::kChannelMask_Dual;
    if (destination->channelMask == rgb || source->channelMask == rgb) return;  // no alpha to give or take
    if (destination->channelMask == dual || source->channelMask == dual || source->channelMask == 0) return;
    source = ready(source);
    Box const region = destination->dod.intersect(source->dod);
    if (region.isEmpty()) return;
    // The destination is both an input and the output, so its colour is kept while component 3
    // comes from the source. A one-channel destination instead receives the source's alpha in its
    // R channel.
    if (hasFourChannels(*destination))
        ocl::Kernel::Runner(copyChannel_).args(source, destination, destination, 3).execute(region);
    else if (isOne(*destination))
        ocl::runKernel(*mergeChannel_, region, destination, source, destination, int(kChannel_R), int(kChannel_A));
}

// The result covers exactly the box and takes its size from it: a 10x10 image padded by 2 on each
// side becomes 14x14. An image already on that box is returned itself, not a copy.
Engine::ImagePtr OclEngine::copyPadded(ImagePtr image, Box const& box) {
    if (!image) return image;
    if (image->dod == box) return image;
    if (!isDevice(*image)) return Engine::copyPadded(image, box);
    Image::Descriptor const d{Size{Image::boxWidth(box), Image::boxHeight(box)}, image->format, image->channelMask,
                              Image::alphaFor(image->channelMask, image->alphaType), box};
    ImagePtr result = create(d, Image::kType_Device);
    if (!box.isEmpty()) ocl::Kernel::Runner(copyPad_).args(image, result).execute(box);
    return result;
}

// The destination decides where the work runs, and the source is moved to that side first.
void OclEngine::copyPadded(ImagePtr image, ImagePtr destination, Box const& box) {
    if (!isDevice(*destination)) {
        if (isDevice(*image)) image = download(image);
        return Engine::copyPadded(image, destination, box);
    }
    image = upload(image);
    // Clipped to the destination only: the area outside the source is the padding and has to be
    // written too.
    Box const region = box.intersect(destination->dod);
    if (!region.isEmpty()) ocl::Kernel::Runner(copyPad_).args(image, destination).execute(region);
}

void OclEngine::clear(Image& image) const {
    if (!isDevice(image)) return Engine::clear(image);
    if (!image.dod.isEmpty()) ocl::Kernel::Runner(clear_).arg(image).execute(image.dod);
}

// The result covers the box clipped to the source, so it can be smaller than asked. With no mode
// and no flags the input itself is returned, unclipped.
Engine::ImagePtr OclEngine::swizzle(ImagePtr const& image, Box const& box, SwizzleMode mode, int flags) {
    if (!image) return image;
    if (mode == SWIZZLE_NONE && flags == 0) return image;
    ImagePtr source = upload(image);
    Box const region = box.intersect(source->dod);
    ImagePtr result = create(descriptorOf(*source, region), Image::kType_Engine);
    // Reordering and alpha need four components; other images move whole pixels (upside down
    // with the flip flag).
    bool const four = hasFourChannels(*source);
    // A one-channel image asked to flip and premultiply is therefore only flipped.
    int const kernelMode = four ? int(mode) : int(SWIZZLE_NONE);
    int const kernelFlags = four ? flags : (flags & SWIZZLE_FLAGS_FLIP);
    if (!region.isEmpty()) ocl::Kernel::Runner(swizzle_).args(source, result, kernelMode, kernelFlags).execute(region);
    // Premultiplying is tested first, so it decides the state when several flags are set.
    bool const rgba = result->channelMask == Image::kChannelMask_RGBA;
    // The alpha state follows the CPU engine: opacifying leaves a straight image whose alpha is one.
    if (flags & SWIZZLE_FLAGS_PREMUL)
        result->alphaType = rgba ? Image::ALPHA_PREMULT : Image::ALPHA_OPAQUE;
    else if (flags & (SWIZZLE_FLAGS_UNPREMUL | SWIZZLE_FLAGS_OPACIFY))
        result->alphaType = rgba ? Image::ALPHA_STRAIGHT : Image::ALPHA_OPAQUE;
    return result;
}

// Writes one channel of the source into one of the destination, in place, on whichever side the
// destination lives.
void OclEngine::mergeChannel(ImagePtr destination, ImagePtr source, ChannelSelector dstChannel,
                             ChannelSelector srcChannel) const {
    auto* self = const_cast<OclEngine*>(this);
    if (!isDevice(*destination)) return Engine::mergeChannel(destination, self->download(source), dstChannel, srcChannel);
    source = self->upload(source);
    // A source with an empty box does not cancel the merge: the kernel then runs over the whole
    // destination.
    Box const region = source->dod.isEmpty() ? destination->dod : destination->dod.intersect(source->dod);
    if (region.isEmpty()) return;
    ocl::runKernel(*mergeChannel_, region, destination, source, destination, int(dstChannel), int(srcChannel));
}

namespace {

bool isOneField(FrameField field) {
    return field == kField_Even || field == kField_Odd;
}

}  // namespace

// Spreads one field over frame rows by doubling the box's lower edge: rows 0..240 become 0..480.
Engine::ImagePtr OclEngine::deInterlace(ImagePtr image, FrameField field, bool interpolate) {
    // Anything but a field (whole frame, no field information) is returned as it is, as on the CPU.
    if (!image || !isOneField(field)) return image;
    if (!isDevice(*image)) return Engine::deInterlace(image, field, interpolate);
    Box const sd = image->dod;
    // Doubled in 64 bits, because twice a large 32-bit edge would overflow before the range check.
    std::int64_t const bottom = sd.isEmpty() ? sd.y1 : 2 * std::int64_t(sd.y1);
    if (bottom > std::numeric_limits<std::int32_t>::max() || bottom < std::numeric_limits<std::int32_t>::min())
        return ImagePtr();  // no frame row could be addressed
    Box const rd(sd.x0, sd.y0, sd.x1, std::int32_t(bottom));
    Size size = image->size;
    // The height doubles only when the new rows do not fit: 480 rows turn a height of 240 into
    // 480, while a height of 480 stays.
    if (bottom - sd.y0 > size.height)
        size.height = std::int32_t(std::min<std::int64_t>(2 * std::int64_t(size.height), std::numeric_limits<std::int32_t>::max()));
    Image::Descriptor const d{size, image->format, image->channelMask, Image::alphaFor(image->channelMask, image->alphaType), rd};
    ImagePtr result = create(d, Image::kType_Engine);
    int const parity = field == kField_Even ? 0 : 1;
    ocl::runKernel(*deinterlace_, rd, result, image, parity, interpolate);
    return result;
}

// The opposite of deInterlace: keeps the rows of one parity, halving the height.
Engine::ImagePtr OclEngine::reInterlace(ImagePtr image, FrameField field) {
    if (!image || !isOneField(field)) return image;
    if (!isDevice(*image)) return Engine::reInterlace(image, field);
    Box const sd = image->dod;
    // Integer division drops the odd row: an edge of 481 gives 240.
    Box const rd(sd.x0, sd.y0, sd.x1, sd.y1 / 2);
    Size const size{image->size.width, image->size.height / 2};
    Image::Descriptor const d{size, image->format, image->channelMask, Image::alphaFor(image->channelMask, image->alphaType), rd};
    ImagePtr result = create(d, Image::kType_Engine);
    int const parity = field == kField_Even ? 0 : 1;
    ocl::runKernel(*reinterlace_, rd, result, image, parity);
    return result;
}

}  // namespace fxx
