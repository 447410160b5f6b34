#include "platform/iosurface/IOSurface.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr std::size_t kRowAlignment = 64;
constexpr std::size_t kMaxAllocation = std::size_t(2) << 30;

std::atomic<std::uint64_t> g_outstanding{0};
std::atomic<std::uint64_t> g_locks{0};
std::atomic<std::uint64_t> g_unlocks{0};
std::atomic<std::uint64_t> g_unmatched{0};
std::atomic<std::uint64_t> g_violations{0};
std::atomic<std::uint64_t> g_dropped{0};

std::size_t elementSize(OSType format) {
    switch (format) {
    case kCVPixelFormatType_32BGRA: return 4;
    case kCVPixelFormatType_128RGBAFloat: return 16;
    case kCVPixelFormatType_64RGBAHalf: return 8;
    default: return 0;
    }
}

// FNV-1a over the memory, 8 bytes at a time: enough to notice writes made under a read lock.
std::uint64_t checksum(std::uint8_t const* bytes, std::size_t size) {
    std::uint64_t hash = 1469598103934665603ull;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        hash = (hash ^ word) * 1099511628211ull;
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
        memory = static_cast<std::uint8_t*>(std::aligned_alloc(kRowAlignment, (size + kRowAlignment - 1) / kRowAlignment * kRowAlignment));
        if (memory) std::memset(memory, 0, size);
    }
    ~IOSurface() {
        // The locks of a surface released while locked go with it; the fault is counted apart.
        if (readLocks + writeLocks > 0) ++g_dropped;
        g_outstanding -= readLocks + writeLocks;
        std::free(memory);
    }
    IOSurface(IOSurface const&) = delete;
    IOSurface& operator=(IOSurface const&) = delete;

    std::size_t const width, height;
    OSType const format;
    std::size_t const bytesPerElement, bytesPerRow, size;
    std::uint8_t* memory = nullptr;

    std::mutex mutex;
    std::uint32_t seed = 1;
    std::size_t readLocks = 0;
    std::size_t writeLocks = 0;
    bool writtenWhileReadLocked = false;  // a write lock was taken since the first read lock
    std::uint64_t readChecksum = 0;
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
            surface->readChecksum = checksum(surface->memory, surface->size);
            surface->writtenWhileReadLocked = false;
        }
        ++surface->readLocks;
    } else {
        ++surface->writeLocks;
        surface->writtenWhileReadLocked = true;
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
    if (readOnly && surface->readLocks == 0 && surface->writeLocks == 0 && !surface->writtenWhileReadLocked &&
        checksum(surface->memory, surface->size) != surface->readChecksum)
        ++g_violations;
    if (seed) *seed = surface->seed;
    return kIOReturnSuccess;
}

std::size_t IOSurfaceGetLockCount(IOSurfaceRef const& surface) {
    if (!surface) return 0;
    std::lock_guard lock(surface->mutex);
    return surface->readLocks + surface->writeLocks;
}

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
