#pragma once
// The learning library's object model as far as the host hands pictures to it: reference-counted
// objects (ML::Reference, with the host's ML::ReferenceImp), the smart reference ML::Ptr and the
// picture interface ML::Image; the host's picture over an fxx::Image (fxx::MLImageImp) and the
// content fingerprint that keys learning results (fxx::getImageHash).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/Export.h"
#include "core/Geometry.h"
#include "core/Intrusive.h"
#include "core/PeriodicTimer.h"
#include "outside/mlplugin/MLPlugin.h"

namespace fxx {
class Image;
}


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
// The same fingerprint of an fxx::Image as of an MLImageImp over it, read in place: a picture
// whose rows lie at decreasing addresses is not copied to be hashed.
FXX_EXPORT std::string getImageHash(fxx::Image const& image, int n);
// The same fingerprint of a picture `height` rows high from its row `first` on, made a row at a
// time: row(r) gives an image holding the picture's row first + r (as its own row first + r), asked
// only for the rows the fingerprint reads, and valid until the next call.
FXX_EXPORT std::string getImageHash(int height, int first, std::function<fxx::Image const*(int)> const& row, int n);

}  // namespace fxx

