#include "platform/iosurface/IOSurface.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::size_t kRowAlignment = 64;
constexpr std::size_t kMaxAllocation = std::size_t(2) << 30;

std::atomic<std::uint64_t> g_outstanding{0};
std::atomic<std::uint64_t> g_locks{0};
std::atomic<std::uint64_t> g_unlocks{0};
std::atomic<std::uint64_t> g_unmatched{0};
std::atomic<std::uint64_t> g_violations{0};
std::atomic<std::uint64_t> g_dropped{0};
std::atomic<bool> g_contentChecks{true};

// Surfaces this large take fresh pages from the system, which come zeroed: the first write to a
// page, by whichever thread makes it, pays for it, rather than one thread clearing a whole frame
// at creation.
constexpr std::size_t kMappedAllocation = std::size_t(1) << 20;

std::size_t elementSize(OSType format) {
    switch (format) {
    case kCVPixelFormatType_32BGRA: return 4;
    case kCVPixelFormatType_128RGBAFloat: return 16;
    case kCVPixelFormatType_64RGBAHalf: return 8;
    default: return 0;
    }
}

// A checksum of the memory, enough to notice writes made under a read lock: four lanes of 64-bit
// words (word i goes to lane i mod 4), each keeping the sum of its words and the sum of those
// sums (so that words moved to other places show too), folded with FNV-1a at the end. Every read
// unlock of a 4K 8-bit tile reads 33 MB this way, so it runs at the speed of reading memory.
std::uint64_t checksum(std::uint8_t const* bytes, std::size_t size) {
    std::uint64_t sums[4] = {}, weighted[4] = {};
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i s0 = _mm_setzero_si128(), s1 = s0, w0 = s0, w1 = s0;
    for (; i + 32 <= size; i += 32) {
        s0 = _mm_add_epi64(s0, _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + i)));
        s1 = _mm_add_epi64(s1, _mm_loadu_si128(reinterpret_cast<__m128i const*>(bytes + i + 16)));
        w0 = _mm_add_epi64(w0, s0);
        w1 = _mm_add_epi64(w1, s1);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), s0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 2), s1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(weighted), w0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(weighted + 2), w1);
#endif
    for (; i + 32 <= size; i += 32)
        for (int k = 0; k < 4; ++k) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i + 8 * k, 8);
            sums[k] += word;
            weighted[k] += sums[k];
        }
    std::uint64_t hash = 1469598103934665603ull;
    for (int k = 0; k < 4; ++k) {
        hash = (hash ^ sums[k]) * 1099511628211ull;
        hash = (hash ^ weighted[k]) * 1099511628211ull;
    }
    for (; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

}  // namespace

class IOSurface {
public:
    IOSurface(IOSurfaceProperties const& p, std::size_t element, std::size_t rowBytes)
        : width(p.width), height(p.height), format(p.pixelFormat), bytesPerElement(element), bytesPerRow(rowBytes),
          size(rowBytes * p.height) {
        if (size >= kMappedAllocation) {
            void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            memory = pages == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(pages);
            mapped = memory != nullptr;
            // On the system's large pages where it has them (see core/Memory.cpp).
            if (mapped) madvise(pages, size, MADV_HUGEPAGE);
            return;
        }
        memory = static_cast<std::uint8_t*>(std::aligned_alloc(kRowAlignment, (size + kRowAlignment - 1) / kRowAlignment * kRowAlignment));
        if (memory) std::memset(memory, 0, size);
    }
    ~IOSurface() {
        // The locks of a surface released while locked go with it; the fault is counted apart.
        if (readLocks + writeLocks > 0) ++g_dropped;
        g_outstanding -= readLocks + writeLocks;
        if (mapped) munmap(memory, size);
        else std::free(memory);
    }
    IOSurface(IOSurface const&) = delete;
    IOSurface& operator=(IOSurface const&) = delete;

    std::size_t const width, height;
    OSType const format;
    std::size_t const bytesPerElement, bytesPerRow, size;
    std::uint8_t* memory = nullptr;
    bool mapped = false;  // pages of the system's (munmap), else the heap's (free)

    std::mutex mutex;
    std::uint32_t seed = 1;
    std::size_t readLocks = 0;
    std::size_t writeLocks = 0;
    bool writtenWhileReadLocked = false;  // a write lock was taken since the first read lock
    bool checking = false;                // the first read lock took the checksum
    std::uint64_t readChecksum = 0;
    // The checksum of the contents as the last read unlock found them, while no write lock has
    // been taken since: the next first read lock starts from it instead of reading the memory
    // (memory is touched only under locks, so nothing else may have changed it).
    bool checksumKnown = false;
    std::uint64_t knownChecksum = 0;
};

IOSurfaceRef IOSurfaceCreate(IOSurfaceProperties const& properties) {
    std::size_t element = properties.bytesPerElement ? properties.bytesPerElement : elementSize(properties.pixelFormat);
    if (element == 0 || properties.width == 0 || properties.height == 0) return nullptr;
    if (properties.width > kMaxAllocation / element) return nullptr;
    std::size_t minimumRow = properties.width * element;
    std::size_t rowBytes = properties.bytesPerRow;
    if (rowBytes == 0) rowBytes = (minimumRow + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    if (rowBytes < minimumRow || properties.height > kMaxAllocation / rowBytes) return nullptr;
    auto surface = std::make_shared<IOSurface>(properties, element, rowBytes);
    if (!surface->memory) return nullptr;
    return surface;
}

std::size_t IOSurfaceGetWidth(IOSurfaceRef const& surface) { return surface ? surface->width : 0; }
std::size_t IOSurfaceGetHeight(IOSurfaceRef const& surface) { return surface ? surface->height : 0; }
std::size_t IOSurfaceGetBytesPerElement(IOSurfaceRef const& surface) { return surface ? surface->bytesPerElement : 0; }
std::size_t IOSurfaceGetBytesPerRow(IOSurfaceRef const& surface) { return surface ? surface->bytesPerRow : 0; }
std::size_t IOSurfaceGetAllocSize(IOSurfaceRef const& surface) { return surface ? surface->size : 0; }
OSType IOSurfaceGetPixelFormat(IOSurfaceRef const& surface) { return surface ? surface->format : 0; }
void* IOSurfaceGetBaseAddress(IOSurfaceRef const& surface) { return surface ? surface->memory : nullptr; }

std::uint32_t IOSurfaceGetSeed(IOSurfaceRef const& surface) {
    if (!surface) return 0;
    std::lock_guard lock(surface->mutex);
    return surface->seed;
}

IOReturn IOSurfaceLock(IOSurfaceRef const& surface, std::uint32_t options, std::uint32_t* seed) {
    if (!surface) return kIOReturnBadArgument;
    std::lock_guard lock(surface->mutex);
    if (options & kIOSurfaceLockReadOnly) {
        if (surface->readLocks == 0 && surface->writeLocks == 0) {
            surface->checking = g_contentChecks;
            if (surface->checking)
                surface->readChecksum =
                    surface->checksumKnown ? surface->knownChecksum : checksum(surface->memory, surface->size);
            else
                surface->checksumKnown = false;  // nothing watches the contents until the next check
            surface->writtenWhileReadLocked = false;
        }
        ++surface->readLocks;
    } else {
        ++surface->writeLocks;
        surface->writtenWhileReadLocked = true;
        surface->checksumKnown = false;
    }
    ++g_outstanding;
    ++g_locks;
    if (seed) *seed = surface->seed;
    return kIOReturnSuccess;
}

IOReturn IOSurfaceUnlock(IOSurfaceRef const& surface, std::uint32_t options, std::uint32_t* seed) {
    if (!surface) return kIOReturnBadArgument;
    std::lock_guard lock(surface->mutex);
    bool readOnly = (options & kIOSurfaceLockReadOnly) != 0;
    std::size_t& count = readOnly ? surface->readLocks : surface->writeLocks;
    if (count == 0) {
        ++g_unmatched;
        return kIOReturnNotLocked;
    }
    --count;
    --g_outstanding;
    ++g_unlocks;
    if (!readOnly) ++surface->seed;
    if (readOnly && surface->readLocks == 0 && surface->writeLocks == 0 && surface->checking) {
        std::uint64_t const now = checksum(surface->memory, surface->size);
        if (!surface->writtenWhileReadLocked && now != surface->readChecksum) ++g_violations;
        surface->knownChecksum = now;
        surface->checksumKnown = true;
    }
    if (seed) *seed = surface->seed;
    return kIOReturnSuccess;
}

std::size_t IOSurfaceGetLockCount(IOSurfaceRef const& surface) {
    if (!surface) return 0;
    std::lock_guard lock(surface->mutex);
    return surface->readLocks + surface->writeLocks;
}

void IOSurfaceSetContentChecks(bool on) { g_contentChecks = on; }
bool IOSurfaceContentChecks() { return g_contentChecks; }

IOSurfaceLockStatistics IOSurfaceGetLockStatistics() {
    IOSurfaceLockStatistics s;
    s.outstanding = g_outstanding;
    s.locks = g_locks;
    s.unlocks = g_unlocks;
    s.unmatchedUnlocks = g_unmatched;
    s.readOnlyViolations = g_violations;
    s.droppedWhileLocked = g_dropped;
    return s;
}

void IOSurfaceResetLockStatistics() {
    // Outstanding locks belong to live surfaces and stay counted.
    g_locks = 0;
    g_unlocks = 0;
    g_unmatched = 0;
    g_violations = 0;
    g_dropped = 0;
}
