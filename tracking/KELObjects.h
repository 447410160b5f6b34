#pragma once
// The objects the service lends the planar tracker's engine through its host interface: byte
// blocks (the project), images (source frames, the matte destination), texts and surfaces. Each is
// counted by itself and deletes itself at its last removeRef; a creator hands it over in a
// KEL::Ptr, whose reference is the first.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "image/Image.h"
#include "outside/corelib/KELHost.h"

namespace KEL {

// A counted implementation of an interface derived from KEL::Reference.
template <class Interface>
class Counted : public Interface {
public:
    std::int32_t addRef() override { return ++count_; }
    std::int32_t removeRef() override {
        std::int32_t const n = --count_;
        if (n == 0) delete this;
        return n;
    }

private:
    std::atomic<std::int32_t> count_{0};
};

// A text handed to the engine.
class StringHandle : public Counted<KELStringT<char>> {
public:
    explicit StringHandle(std::string text) : text_(std::move(text)) {}
    std::int32_t alloc(std::uint64_t) override { return 3; }
    std::int32_t free() override { return 3; }
    std::uint64_t size() const override { return text_.size(); }
    void* lock() override { return text_.data(); }
    void unlock() override {}
    char const* string() const override { return text_.c_str(); }
    bool isEmpty() const override { return text_.empty(); }

private:
    std::string text_;
};

}  // namespace KEL

// The host's byte block. Locking only counts; the bytes stay where they are until the next alloc
// or free.
class KELHandleImp : public KEL::Counted<KELBaseHandle> {
public:
    KELHandleImp() = default;
    ~KELHandleImp() override = default;
    // Replaces the block by n bytes; 2 when they cannot be had (the handle is then empty).
    std::int32_t alloc(std::uint64_t n) override;
    std::int32_t free() override;
    std::uint64_t size() const override { return bytes_.size(); }
    void* lock() override;
    void unlock() override;
    void reserved() override {}
    bool locked() const { return depth_ > 0; }

private:
    std::vector<unsigned char> bytes_;
    std::int32_t depth_ = 0;
};

// An fxx::Image lent to the engine.
class KELImageSLXSrc : public KEL::Counted<KELImage> {
public:
    // Selects the engine's format code (getImageFormat).
    enum ByteOrder : std::int32_t { kByteOrder0 = 0, kByteOrder1 = 1, kByteOrder2 = 2, kByteOrder3 = 3 };

    KELImageSLXSrc(boost::intrusive_ptr<fxx::Image> image, bool readOnly, KEL::HostCallMode mode, ByteOrder order);

    bool isReadOnly() const override { return readOnly_; }
    std::int32_t getWidth() const override;
    std::int32_t getHeight() const override;
    // The absolute row stride.
    std::int32_t getRowBytes() const override;
    // Where pixel (0, 0) of the image's coordinate system lies (the data box's origin taken back
    // out of the data address); every row argument answers the same address.
    void* getRowBaseAddress(std::int32_t row) const override;
    std::int32_t getImageFormat() const override;
    // By format, as for four channels: 32, 64, 128; 16 for others and without an image.
    std::int32_t getBitDepth() const override;
    bool isBottomUp() const override { return false; }
    double getImageAspect() const override { return 1.0; }
    bool isPremultiplied() const override { return false; }
    bool isOpaque() const override { return false; }
    double gamma() const override { return 1.0; }
    std::int32_t splitViews() const override { return 0; }
    bool isPersistent() const override { return false; }

    boost::intrusive_ptr<fxx::Image> const& image() const { return image_; }

private:
    boost::intrusive_ptr<fxx::Image> image_;
    bool readOnly_;
    KEL::HostCallMode mode_;
    ByteOrder order_;
};
