#include "ml/host/MLImage.h"

#include <xxhash.h>

#include <cstdlib>
#include <cstring>

#include "image/Image.h"

namespace fxx {

namespace {
constexpr XXH64_hash_t kSeed = 0xef46db3751d8e999ULL;
}

MLImageImp::MLImageImp(boost::intrusive_ptr<fxx::Image> image) : image_(std::move(image)) {
    if (!image_) return;
    rect_ = Rect{image_->dod.x0, image_->dod.y0, image_->dod.x1, image_->dod.y1};
    // The library reads rows forward from the first: rows at decreasing addresses are copied into
    // a picture of its own first, so nothing before the first row is ever read.
    if (image_->type == fxx::Image::kType_Host && image_->data && image_->rowBytes < 0) {
        boost::intrusive_ptr<fxx::Image> forward(new fxx::Image(image_->descriptor()));
        std::size_t const bytes = std::size_t(image_->dodWidth()) * std::size_t(image_->pixelBytes);
        for (int y = image_->dod.y0; y < image_->dod.y1; ++y)
            std::memcpy(forward->row<std::uint8_t>(y), image_->row<std::uint8_t>(y), bytes);
        image_ = forward;
    }
}

MLImageImp::MLImageImp(Rect const& rect, ChannelFormat format) : rect_(rect), format_(format) {}

MLImageImp::~MLImageImp() = default;

ML::Image::ChannelFormat MLImageImp::getChannelFormat() const {
    if (!image_) return format_;
    switch (image_->channelMask) {
    case fxx::Image::kChannelMask_A: return kAlpha;
    case fxx::Image::kChannelMask_RGB: return kRGB;
    case fxx::Image::kChannelMask_Dual: return kTwoChannels;
    default: return kRGBA;
    }
}

ML::Image::DataType MLImageImp::getDataType() const {
    if (!image_) return kFloat;
    switch (image_->format) {
    case fxx::Image::kFormat_UInt8: return kUInt8;
    case fxx::Image::kFormat_Float: return kFloat;
    default: return kHalf;
    }
}

std::int64_t MLImageImp::getRowBytes() const { return image_ ? std::llabs(image_->rowBytes) : 0; }

std::int32_t MLImageImp::getChannelBytes() const {
    if (!image_) return 4;
    return fxx::Image::componentSize(fxx::Image::Format(image_->format));
}

void* MLImageImp::getData() const { return image_ ? image_->data : nullptr; }

namespace {
// The bytes of a row's pixels as MLImageImp hands them over (channels from the mask), or 0 for a
// picture the library would read no rows of.
std::size_t usedBytes(fxx::Image const& image) {
    int const channels = image.channelMask == fxx::Image::kChannelMask_A      ? 1
                         : image.channelMask == fxx::Image::kChannelMask_Dual ? 2
                                                                              : 4;
    std::size_t const used = std::size_t(std::max(0, image.dodWidth())) * channels *
                             fxx::Image::componentSize(fxx::Image::Format(image.format));
    return image.data && std::size_t(std::llabs(image.rowBytes)) >= used ? used : 0;
}
std::string finished(std::string const& joined, int n) {
    return std::to_string(XXH64(joined.data(), joined.size(), kSeed)) + "_" + std::to_string(n);
}
}  // namespace

std::string getImageHash(fxx::Image const& image, int n) {
    // As MLImageImp hands the picture to the library: its data box, channels from its mask, rows
    // in order from the data box's first (where they are, so no forward copy is made).
    return getImageHash(
        std::max(0, image.dodHeight()), image.dod.y0, [&](int) { return &image; }, n);
}

std::string getImageHash(int height, int first, std::function<fxx::Image const*(int)> const& row, int n) {
    int const step = std::max(1, height / 20);
    std::string joined;
    for (int y = 0; y < height; y += step) {
        fxx::Image const* const image = row(y);
        std::size_t const used = image ? usedBytes(*image) : 0;
        if (used == 0) return finished(std::string(), n);  // its rows all alike: none is read
        joined += std::to_string(XXH64(image->row<std::uint8_t>(first + y), used, kSeed));
    }
    return finished(joined, n);
}

std::string getImageHash(ML::Ptr<ML::Image> const& image, int n) {
    if (!image) return std::string();
    ML::Image::Rect const r = image->getRect();
    auto const* data = static_cast<std::uint8_t const*>(image->getData());
    int const height = std::max(0, r.height());
    int const step = std::max(1, height / 20);
    int channels = 4;  // RGB pictures keep four channels
    switch (image->getChannelFormat()) {
    case ML::Image::kAlpha: channels = 1; break;
    case ML::Image::kTwoChannels: channels = 2; break;
    default: break;
    }
    std::size_t const used = std::size_t(std::max(0, r.width())) * channels * image->getChannelBytes();
    std::int64_t const rowBytes = image->getRowBytes();
    std::string joined;
    if (data && used > 0 && std::size_t(rowBytes) >= used)
        for (int y = 0; y < height; y += step)
            joined += std::to_string(XXH64(data + std::int64_t(y) * rowBytes, used, kSeed));
    return finished(joined, n);
}

}  // namespace fxx
