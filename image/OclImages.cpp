// The OpenCL engine's device images: their allocator (the cap on what the device holds), making
// them, and the transfers between host and device pictures.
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

// The bytes of the value one in the format, for the components a device image holds beyond the
// host's (four components standing in for two).
void writeOne(Image::Format format, unsigned char* to) {
    switch (format) {
    case Image::kFormat_UInt8: to[0] = 0xff; break;
    case Image::kFormat_UInt16: to[0] = to[1] = 0xff; break;
    case Image::kFormat_Float: {
        float const one = 1.0f;
        std::memcpy(to, &one, 4);
        break;
    }
    case Image::kFormat_Half: to[0] = 0x00, to[1] = 0x3c; break;
    }
}

}  // namespace

// ---- the allocator -----------------------------------------------------------------------------

OclImageAllocator::OclImageAllocator(OclEngine& engine) : engine_(engine) {
    cap_ = capFor(Config::value(ID("ocl.maxMB"), Value(std::int32_t(0))), maxMemPercent(), engine_.maxMemory());
}

OclImageAllocator::~OclImageAllocator() = default;

std::int32_t OclImageAllocator::maxMBSetting() {
    Value const v = Config::value(ID("ocl.maxMB"), Value(std::int32_t(0)));
    return v.type() == Value::kType_Int || v.type() == Value::kType_UInt ? v.toInt() : 0;
}

std::uint64_t OclImageAllocator::capFor(Value const& maxMB, float percent, std::uint64_t deviceMemory) {
    std::int64_t const ninety = std::int64_t(double(deviceMemory) * 0.9);
    std::int32_t const mb = maxMB.type() == Value::kType_Int || maxMB.type() == Value::kType_UInt ? maxMB.toInt() : 0;
    std::int64_t cap;
    if (mb != 0) {
        cap = std::int64_t(mb) * 1048576;
    } else {
        float const share = percent / 100.0f * float(deviceMemory);
        // A negative or not-a-number share, or one past any size, counts as too much.
        cap = share >= 0.0f && share < 9.2e18f ? std::int64_t(share) : std::numeric_limits<std::int64_t>::max();
    }
    if (cap < 0 || cap > ninety) cap = ninety;
    if (cap == 0) cap = std::int64_t(double(deviceMemory) * 0.6);
    return std::uint64_t(cap);
}

std::uint64_t OclImageAllocator::maxMemory() const { return cap_; }

std::uint64_t OclImageAllocator::usedMemory() const {
    Mutex::ScopedLock lock(mutex_);
    return used_;
}

std::uint64_t OclImageAllocator::maxUsed() const {
    Mutex::ScopedLock lock(mutex_);
    return peak_;
}

void OclImageAllocator::clearStats() {
    Mutex::ScopedLock lock(mutex_);
    peak_ = 0;
}

float OclImageAllocator::maxMemPercent() const { return toFloat(Config::value(ID("ocl.maxPercent"), Value(60.0f))); }

boost::intrusive_ptr<Image> OclImageAllocator::create(Image::Descriptor const& descriptor, Image::Type type) {
    if (type == Image::kType_Host) return boost::intrusive_ptr<Image>(new Image(descriptor));
    std::uint64_t const bytes = descriptor.byteSize();
    if (ImageCache* cache = engine_.cache()) cache->reserve(bytes);
    OclEngine::Storage storage;
    if (!engine_.storageFor(descriptor.format, descriptor.channelMask, storage))
        throw ocl::Exception(CL_IMAGE_FORMAT_NOT_SUPPORTED, "clCreateImage2D");

    Mutex::ScopedLock lock(mutex_);
    if (bytes > cap_ || used_ > cap_ - bytes) {
        logAlways("\tERROR: oclEngine::create() insufficient memory - used=", (unsigned long long)used_, ", requested=",
                  (unsigned long long)bytes, ", max=", (unsigned long long)cap_, "\n");
        throw MemoryException();
    }
    // An image without pixels still gets a memory object, so that kernels can bind it; every
    // read of it lies outside and gives the border.
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = std::size_t(std::max(1, Image::boxWidth(descriptor.dod)));
    desc.image_height = std::size_t(std::max(1, Image::boxHeight(descriptor.dod)));
    engine_.reserveHostMemory(bytes, "an image");
    cl_int status = CL_SUCCESS;
    cl_mem memory = clCreateImage(engine_.context(), CL_MEM_READ_WRITE, &storage.format, &desc, nullptr, &status);
    check(status, "clCreateImage2D");
    boost::intrusive_ptr<Image> image(new Image(descriptor, memory));
    used_ += bytes;
    peak_ = std::max(peak_, used_);
    return prepare(image);
}

void OclImageAllocator::destroy(Image* image) {
    {
        Mutex::ScopedLock lock(mutex_);
        std::uint64_t const bytes = image->byteSize();
        used_ = used_ >= bytes ? used_ - bytes : 0;
    }
    delete image;
}

// ---- images ------------------------------------------------------------------------------------

Engine::ImagePtr OclEngine::create(Image::Descriptor const& descriptor, Image::Type type) {
    if (type == Image::kType_Host) return Engine::create(descriptor, type);
    Mutex::ScopedLock lock(mutex_);
    if (ImageCache* c = cache()) {
        if (ImagePtr found = c->find(descriptor)) {
            found->alphaType = Image::alphaFor(found->channelMask, descriptor.alphaType);
            return found;
        }
    }
    ImagePtr image = allocator()->create(descriptor, Image::kType_Device);
    if (ImageCache* c = cache()) return c->add(image);
    return image;
}

Engine::ImagePtr OclEngine::ready(ImagePtr const& image) { return upload(image); }

Engine::ImagePtr OclEngine::upload(ImagePtr const& image) {
    if (!image || isDevice(*image)) return image;
    ImagePtr result = create(image->descriptor(), Image::kType_Engine);
    convert(*image, *result);
    return result;
}

Engine::ImagePtr OclEngine::download(ImagePtr const& image) {
    if (!image || !isDevice(*image)) return image;
    ImagePtr result = create(image->descriptor(), Image::kType_Host);
    convert(*image, *result);
    return result;
}

namespace {

struct Transfer {
    std::size_t origin[3];
    std::size_t region[3];
};

Transfer transferOf(Image const& device, Box const& box) {
    return Transfer{{std::size_t(box.x0 - device.dod.x0), std::size_t(box.y0 - device.dod.y0), 0},
                    {std::size_t(box.width()), std::size_t(box.height()), 1}};
}

}  // namespace

void OclEngine::readPixels(Image const& device, Image& host, Box const& box) const {
    if (box.isEmpty() || !host.data || !device.clMem) return;
    Storage storage;
    if (!storageFor(device.format, device.channelMask, storage)) return;
    Transfer const t = transferOf(device, box);
    int const hostComponents = Image::channelCount(host.channelMask);
    if (storage.components == hostComponents && !storage.widenHalf && host.rowBytes > 0) {
        check(clEnqueueReadImage(queue_, device.clMem, CL_TRUE, t.origin, t.region, std::size_t(host.rowBytes), 0,
                                 host.pixel(box.x0, box.y0), 0, nullptr, nullptr),
              "clEnqueueReadImage");
        return;
    }
    // Through rows of our own: the device holds more or wider components than the host image, or
    // the host rows run at decreasing addresses.
    std::size_t const hostComponent = std::size_t(Image::componentSize(host.format));
    std::size_t const deviceComponent = storage.widenHalf ? 4 : hostComponent;
    std::size_t const stored = deviceComponent * std::size_t(storage.components);
    std::size_t const pitch = stored * t.region[0];
    std::vector<unsigned char> rows(pitch * t.region[1]);
    check(clEnqueueReadImage(queue_, device.clMem, CL_TRUE, t.origin, t.region, pitch, 0, rows.data(), 0, nullptr, nullptr),
          "clEnqueueReadImage");
    for (std::size_t j = 0; j < t.region[1]; ++j) {
        unsigned char const* from = rows.data() + j * pitch;
        std::uint8_t* to = host.pixel(box.x0, box.y0 + int(j));
        for (std::size_t i = 0; i < t.region[0]; ++i, from += stored)
            for (int c = 0; c < hostComponents; ++c, to += hostComponent) {
                if (storage.widenHalf) {
                    float v;
                    std::memcpy(&v, from + std::size_t(c) * 4, 4);
                    Imath::half const h(v);
                    std::memcpy(to, &h, 2);
                } else {
                    std::memcpy(to, from + std::size_t(c) * deviceComponent, hostComponent);
                }
            }
    }
}

void OclEngine::writePixels(Image const& host, Image& device, Box const& box) const {
    if (box.isEmpty() || !host.data || !device.clMem) return;
    Storage storage;
    if (!storageFor(device.format, device.channelMask, storage)) return;
    Transfer const t = transferOf(device, box);
    int const hostComponents = Image::channelCount(host.channelMask);
    if (storage.components == hostComponents && !storage.widenHalf && host.rowBytes > 0) {
        check(clEnqueueWriteImage(queue_, device.clMem, CL_TRUE, t.origin, t.region, std::size_t(host.rowBytes), 0,
                                  host.pixel(box.x0, box.y0), 0, nullptr, nullptr),
              "clEnqueueWriteImage");
        return;
    }
    std::size_t const hostComponent = std::size_t(Image::componentSize(host.format));
    std::size_t const deviceComponent = storage.widenHalf ? 4 : hostComponent;
    std::size_t const stored = deviceComponent * std::size_t(storage.components);
    std::size_t const pitch = stored * t.region[0];
    std::vector<unsigned char> rows(pitch * t.region[1], 0);
    for (std::size_t j = 0; j < t.region[1]; ++j) {
        std::uint8_t const* from = host.pixel(box.x0, box.y0 + int(j));
        unsigned char* to = rows.data() + j * pitch;
        for (std::size_t i = 0; i < t.region[0]; ++i, to += stored) {
            for (int c = 0; c < hostComponents; ++c, from += hostComponent) {
                if (storage.widenHalf) {
                    Imath::half h;
                    std::memcpy(&h, from, 2);
                    float const v = float(h);
                    std::memcpy(to + std::size_t(c) * 4, &v, 4);
                } else {
                    std::memcpy(to + std::size_t(c) * deviceComponent, from, hostComponent);
                }
            }
            // Two values kept in four read back as (r, g, 0, 1).
            if (storage.components == 4 && hostComponents == 2) writeOne(device.format, to + 3 * deviceComponent);
        }
    }
    check(clEnqueueWriteImage(queue_, device.clMem, CL_TRUE, t.origin, t.region, pitch, 0, rows.data(), 0, nullptr, nullptr),
          "clEnqueueWriteImage");
}

}  // namespace fxx
