#pragma once
// Allocators make the images engines hand out and book the memory they hold.
#include <cstdint>

#include "core/Exception.h"
#include "core/ID.h"
#include "core/Value.h"
#include "image/Image.h"

namespace fxx {

// Thrown by an allocator whose cap a new image would exceed.
class MemoryException : public Exception {
public:
    MemoryException() noexcept : Exception("Out of allocator memory") {}
};

class ImageAllocator {
public:
    ImageAllocator() = default;
    ImageAllocator(ImageAllocator const&) = delete;
    ImageAllocator& operator=(ImageAllocator const&) = delete;

    // The cap in bytes.
    virtual std::uint64_t maxMemory() const = 0;
    // Bytes held by the live images this allocator made.
    virtual std::uint64_t usedMemory() const = 0;
    // The largest value usedMemory has had.
    virtual std::uint64_t maxUsed() const = 0;
    // A new image of the descriptor (possibly none), already passed through prepare.
    virtual boost::intrusive_ptr<Image> create(Image::Descriptor const& descriptor, Image::Type type) = 0;
    // Books the image's memory back and frees it; reached from the image's last release.
    virtual void destroy(Image* image) = 0;
    virtual void clearStats() {}
    // The share of a memory size the allocator may use, in percent: the setting
    // "memory.maxPercent" (default 80).
    virtual float maxMemPercent() const;
    virtual ~ImageAllocator();

    // Marks the image as made here, so that its last release comes back to destroy.
    boost::intrusive_ptr<Image> prepare(boost::intrusive_ptr<Image> const& image);

    // A setting value as a float: floats as they are, doubles narrowed, integers converted,
    // booleans 1 or 0, anything else 0.
    static float toFloat(Value const& value) noexcept;
};

// Where image/ reads its settings: a function of (key, default). Until one is installed every
// read gives the default. The host installs the preference store's reader at start-up.
using SettingReader = Value (*)(ID const& key, Value const& defaultValue);
void setImageSettingReader(SettingReader reader) noexcept;
Value imageSetting(ID const& key, Value const& defaultValue);

}  // namespace fxx
