#include "image/CpuEngine.h"

#include <cmath>

#include "core/System.h"
#include "image/ImageCache.h"
#include "image/OutputOffer.h"

namespace fxx {

// ---------------------------------------------------------------------------------------------
// CpuEngine

CpuEngine::CpuEngine(fxx::ImageAllocator* allocator)
    : Engine(kType_CPU, allocator ? allocator : &sharedAllocator()) {}

CpuEngine::~CpuEngine() = default;

CpuEngine::ImageAllocator& CpuEngine::sharedAllocator() {
    // Never destroyed: images released while static objects are torn down may still reach it.
    static ImageAllocator* const shared = new ImageAllocator();
    return *shared;
}

String CpuEngine::name() const { return String("CPU", -1, true); }

bool CpuEngine::isAvailable() const { return true; }

Size CpuEngine::maxImageSize() const { return Size{0, 0}; }

std::uint64_t CpuEngine::maxMemory() const { return System::getTotalPhysicalMemorySize(); }

Engine::ImagePtr CpuEngine::create(Image::Descriptor const& descriptor, Image::Type type) {
    // The render's result made where the host shows it (OutputOffer.h): only for an image asked for
    // as the engine's own. Host memory asked for by name is often handed to a library (OpenCV, the
    // learning plug-in) that wants its rows forward, and the host's rows may run backwards.
    if (OutputOffer* const offer = OutputOffer::current(); offer && type == Image::kType_Engine) {
        if (ImagePtr tile = offer->offered(descriptor)) return tile;
        ImagePtr made = createOwn(descriptor, type);
        offer->made(made.get());
        return made;
    }
    return createOwn(descriptor, type);
}

Engine::ImagePtr CpuEngine::createOwn(Image::Descriptor const& descriptor, Image::Type type) {
    ImageCache* const cache = this->cache();
    std::uint64_t const bytes = descriptor.byteSize();
    // Images without pixels cost nothing to make and would only lengthen the cache's lists.
    if (!cache || bytes == 0) return Engine::create(descriptor, type);
    if (ImagePtr found = cache->find(descriptor)) {
        found->alphaType = Image::alphaFor(found->channelMask, descriptor.alphaType);
        return found;
    }
    // Room first, so that evicted images are freed before the new one takes its memory.
    cache->reserve(bytes);
    ImagePtr made;
    try {
        made = Engine::create(descriptor, type);
    } catch (std::bad_alloc const&) {
        // Idle images hold memory nobody reads: given back, the picture is asked for once more
        // (and fails as before only when the memory is truly gone).
        if (cache->storedSize() == 0) throw;
        cache->releaseIdle();
        made = Engine::create(descriptor, type);
    }
    return cache->add(made);
}

Engine::ImagePtr CpuEngine::ready(ImagePtr const& image) {
    if (!image) return image;
    return download(convert(image, Image::kFormat_Float, Image::ChannelMask(0)));
}

// ---------------------------------------------------------------------------------------------
// CpuEngine::ImageAllocator

std::uint64_t CpuEngine::ImageAllocator::capFor(float percent, std::uint64_t physicalBytes) noexcept {
    float cap = percent / 100.0f * float(physicalBytes);
    if (!(cap > 0.0f)) return 0;
    if (cap >= 18446744073709551616.0f) return ~std::uint64_t(0);
    return std::uint64_t(cap);
}

CpuEngine::ImageAllocator::ImageAllocator() {
    state_.cap = capFor(maxMemPercent(), System::getTotalPhysicalMemorySize());
}

CpuEngine::ImageAllocator::ImageAllocator(std::uint64_t cap) { state_.cap = cap; }

CpuEngine::ImageAllocator::~ImageAllocator() = default;

std::uint64_t CpuEngine::ImageAllocator::maxMemory() const { return state_.cap; }

std::uint64_t CpuEngine::ImageAllocator::usedMemory() const {
    Mutex::ScopedLock lock(state_.mutex);
    return state_.used;
}

std::uint64_t CpuEngine::ImageAllocator::maxUsed() const {
    Mutex::ScopedLock lock(state_.mutex);
    return state_.peak;
}

boost::intrusive_ptr<Image> CpuEngine::ImageAllocator::create(Image::Descriptor const& descriptor, Image::Type) {
    Mutex::ScopedLock lock(state_.mutex);
    boost::intrusive_ptr<Image> image = llCreate(descriptor);
    if (image) {
        state_.used += descriptor.byteSize();
        if (state_.used > state_.peak) state_.peak = state_.used;
    }
    return prepare(image);
}

void CpuEngine::ImageAllocator::destroy(Image* image) {
    if (!image) return;
    std::uint64_t bytes = image->byteSize();
    Mutex::ScopedLock lock(state_.mutex);
    state_.used -= bytes < state_.used ? bytes : state_.used;
    llDestroy(image);
}

boost::intrusive_ptr<Image> CpuEngine::ImageAllocator::llCreate(Image::Descriptor const& descriptor) {
    return boost::intrusive_ptr<Image>(new Image(descriptor));
}

void CpuEngine::ImageAllocator::llDestroy(Image* image) { delete image; }

}  // namespace fxx
