#pragma once
// The learning library's object model as far as the host hands pictures to it: reference-counted
// objects (ML::Reference, with the host's ML::ReferenceImp), the smart reference ML::Ptr and the
// picture interface ML::Image; the host's picture over an fxx::Image (fxx::MLImageImp) and the
// content fingerprint that keys learning results (fxx::getImageHash).
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "core/Export.h"
#include "core/Geometry.h"
#include "core/Intrusive.h"

namespace fxx {
class Image;
}

namespace ML {

class Reference {
public:
    virtual ~Reference() = default;
    // Adds one reference; the new count.
    virtual std::int32_t addRef() = 0;
    // Removes one; the new count. The object deletes itself at 0.
    virtual std::int32_t release() = 0;
};

// The host's count: starts at 0, so the first Ptr takes the one reference of a new object.
class ReferenceImp : public virtual Reference {
public:
    std::int32_t addRef() override { return ++count_; }
    std::int32_t release() override {
        std::int32_t const left = --count_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<std::int32_t> count_{0};
};

template <class T>
class Ptr {
public:
    Ptr() = default;
    Ptr(T* object) : object_(object) {
        if (object_) object_->addRef();
    }
    Ptr(Ptr const& other) : Ptr(other.object_) {}
    Ptr(Ptr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ptr& operator=(Ptr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ptr() {
        if (object_) object_->release();
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

class Image : public virtual Reference {
public:
    struct Rect {
        std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        std::int32_t width() const { return x1 - x0; }
        std::int32_t height() const { return y1 - y0; }
    };
    enum ChannelFormat : std::int32_t { kRGB = 0, kRGBA = 1, kAlpha = 2, kTwoChannels = 3 };
    enum DataType : std::int32_t { kUInt8 = 0, kHalf = 8, kFloat = 9 };

    virtual Rect getRect() const = 0;
    virtual ChannelFormat getChannelFormat() const = 0;
    virtual DataType getDataType() const = 0;
    virtual std::int32_t getMemoryLayout() const = 0;
    virtual std::int64_t getRowBytes() const = 0;
    virtual std::int32_t getChannelBytes() const = 0;
    virtual void* getData() const = 0;
    virtual void setData(void* data) = 0;
};

}  // namespace ML

namespace fxx {

// A picture handed to the learning library: an fxx::Image over its own data box (channel format
// from its channels), or a rect and a channel format without pixels (what the library is told to
// expect). Holds a reference to the image.
class FXX_EXPORT MLImageImp : public ML::Image, public ML::ReferenceImp {
public:
    explicit MLImageImp(boost::intrusive_ptr<fxx::Image> image);
    MLImageImp(Rect const& rect, ChannelFormat format);
    ~MLImageImp() override;

    Rect getRect() const override { return rect_; }
    ChannelFormat getChannelFormat() const override;
    DataType getDataType() const override;
    std::int32_t getMemoryLayout() const override { return 0; }
    std::int64_t getRowBytes() const override;
    std::int32_t getChannelBytes() const override;
    void* getData() const override;
    void setData(void*) override {}

private:
    boost::intrusive_ptr<fxx::Image> image_;
    Rect rect_;
    ChannelFormat format_ = kRGBA;
};

// The fingerprint of a picture's content: the XXH64 hashes (seed 0xef46db3751d8e999) of every
// (height / 20)-th row (every row below 20 rows), their decimal texts joined and hashed again, in
// decimal, then "_" and n. Each row is hashed over its pixels (width x channels x channel bytes),
// not over any padding at its end. Empty for no picture.
FXX_EXPORT std::string getImageHash(ML::Ptr<ML::Image> const& image, int n);

}  // namespace fxx

// Set while the process shuts down: timers and cache owners then do nothing. Nothing in the
// service sets it.
extern FXX_EXPORT std::atomic<bool> g_GlobalSetdown;
