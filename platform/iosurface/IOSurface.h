#pragma once
// In-memory surfaces: the stand-in for IOSurface, the shared pixel memory behind the host's image
// tiles. A surface has a width, a height, a pixel format (a four-character code), bytes per
// element and bytes per row (rows are padded to 64 bytes, so code that assumes width × element
// size finds out), and zero-filled memory that the CPU may touch only while the surface is locked.
//
// Locks are counted per surface and for the whole process, so a test can assert that every lock
// was released. Unlocking needs the options the lock was taken with; an unlock without a matching
// lock is an error and is counted. While a surface is locked read-only and nobody holds a write
// lock, its contents must not change: the surface checks that at the last read-only unlock and
// counts a violation when they did. That check reads the whole surface at every last read-only
// unlock (a 4K float frame is 133 MB), which a real surface never does: a program that does not
// look at the violations (the service program) switches it off.
#include <cstddef>
#include <cstdint>
#include <memory>

using OSType = std::uint32_t;
using IOReturn = std::int32_t;

constexpr IOReturn kIOReturnSuccess = 0;
constexpr IOReturn kIOReturnError = IOReturn(0xE00002BC);
constexpr IOReturn kIOReturnBadArgument = IOReturn(0xE00002C2);
constexpr IOReturn kIOReturnNotLocked = IOReturn(0xE00002CC);

constexpr OSType IOSurfaceFourCC(char const (&code)[5]) {
    return OSType(std::uint8_t(code[0])) << 24 | OSType(std::uint8_t(code[1])) << 16 |
           OSType(std::uint8_t(code[2])) << 8 | OSType(std::uint8_t(code[3]));
}

// The tile formats: 8-bit, 32-bit float and 16-bit float four-channel pixels.
constexpr OSType kCVPixelFormatType_32BGRA = IOSurfaceFourCC("BGRA");
constexpr OSType kCVPixelFormatType_128RGBAFloat = IOSurfaceFourCC("RGfA");
constexpr OSType kCVPixelFormatType_64RGBAHalf = IOSurfaceFourCC("RGhA");

enum IOSurfaceLockOptions : std::uint32_t {
    kIOSurfaceLockReadOnly = 0x1,
    kIOSurfaceLockAvoidSync = 0x2,
};

class IOSurface;
using IOSurfaceRef = std::shared_ptr<IOSurface>;

struct IOSurfaceProperties {
    std::size_t width = 0;
    std::size_t height = 0;
    OSType pixelFormat = 0;
    // 0: taken from the pixel format (4, 16 or 8 bytes).
    std::size_t bytesPerElement = 0;
    // 0: width × bytes per element rounded up to 64 bytes; otherwise at least that.
    std::size_t bytesPerRow = 0;
};

// A new surface, or null when the size is 0, the format is unknown and no element size is given,
// the row bytes are too small, or the memory would exceed 2 GiB.
IOSurfaceRef IOSurfaceCreate(IOSurfaceProperties const& properties);

std::size_t IOSurfaceGetWidth(IOSurfaceRef const& surface);
std::size_t IOSurfaceGetHeight(IOSurfaceRef const& surface);
std::size_t IOSurfaceGetBytesPerElement(IOSurfaceRef const& surface);
std::size_t IOSurfaceGetBytesPerRow(IOSurfaceRef const& surface);
std::size_t IOSurfaceGetAllocSize(IOSurfaceRef const& surface);
OSType IOSurfaceGetPixelFormat(IOSurfaceRef const& surface);
// The first byte of the first row. Touch it only while the surface is locked.
void* IOSurfaceGetBaseAddress(IOSurfaceRef const& surface);
// Changes with every release of a write lock.
std::uint32_t IOSurfaceGetSeed(IOSurfaceRef const& surface);

// Locks for CPU access; options kIOSurfaceLockReadOnly for reading only. The seed, when asked
// for, receives the surface's seed.
IOReturn IOSurfaceLock(IOSurfaceRef const& surface, std::uint32_t options, std::uint32_t* seed);
// Releases a lock taken with the same read-only option; kIOReturnNotLocked when there is none.
IOReturn IOSurfaceUnlock(IOSurfaceRef const& surface, std::uint32_t options, std::uint32_t* seed);

// Locks the surface holds now (read-only and write together).
std::size_t IOSurfaceGetLockCount(IOSurfaceRef const& surface);

// Lock bookkeeping of the whole process.
struct IOSurfaceLockStatistics {
    std::uint64_t outstanding = 0;           // locks taken and not yet released
    std::uint64_t locks = 0;                 // locks ever taken
    std::uint64_t unlocks = 0;               // locks ever released
    std::uint64_t unmatchedUnlocks = 0;      // unlocks without a matching lock
    std::uint64_t readOnlyViolations = 0;    // contents changed under read-only locks only
    std::uint64_t droppedWhileLocked = 0;    // surfaces released while still locked
};
IOSurfaceLockStatistics IOSurfaceGetLockStatistics();
// Whether read-only locks check that the contents stay unchanged (on unless switched off). A
// switch takes effect at a surface's next first read-only lock.
void IOSurfaceSetContentChecks(bool on);
bool IOSurfaceContentChecks();
void IOSurfaceResetLockStatistics();
