/*
 * Supplies what allocators have in common: marking images as theirs, and reading the memory share
 * through a process-wide settings function that falls back to defaults.
 */
#include "image/ImageAllocator.h"

#include <atomic>

namespace fxx {

namespace {
std::atomic<SettingReader> settingReader{nullptr};
}  // namespace

void setImageSettingReader(SettingReader reader) noexcept { settingReader.store(reader); }

Value imageSetting(ID const& key, Value const& defaultValue) {
    SettingReader reader = settingReader.load();
    return reader ? reader(key, defaultValue) : defaultValue;
}

ImageAllocator::~ImageAllocator() = default;

float ImageAllocator::toFloat(Value const& value) noexcept {
    // Types not listed give 0 without calling the value's own conversion.
    switch (value.type()) {
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Int:
    case Value::kType_UInt:
    case Value::kType_Bool: return value.toFloat();
    default: return 0.0f;
    }
}

float ImageAllocator::maxMemPercent() const {
    static ID const key("memory.maxPercent");
    return toFloat(imageSetting(key, Value(80.0f)));
}

boost::intrusive_ptr<Image> ImageAllocator::prepare(boost::intrusive_ptr<Image> const& image) {
    // The pointer is not counted, so the allocator must outlive the images it marks; null passes
    // through.
    if (image) image->allocator = this;
    return image;
}

}  // namespace fxx
