#include "framework/PixelRows.h"

#include <algorithm>
#include <cstring>

#include "framework/Kit.h"

namespace fxx::kit::pixels {

int layoutOf(char const* op, Image const& image) {
    if (image.type != Image::kType_Host || image.data == nullptr)
        fail(op, "the CPU path needs its images in host memory");
    if (image.format != Image::kFormat_Float) fail(op, "the CPU path needs 32-bit float images");
    int const channels = Image::channelCount(image.channelMask);
    if (image.pixelBytes != channels * int(sizeof(float))) fail(op, "an image's pixels are not packed floats");
    return channels;
}

int channelsOf(char const* op, Image const& image, Box const& box) {
    if (box.isEmpty()) return Image::channelCount(image.channelMask);
    int const channels = layoutOf(op, image);
    if (!image.dod.contains(box)) fail(op, "the region reaches beyond an image's data box");
    return channels;
}

}  // namespace fxx::kit::pixels

namespace fxx::kit::detail {

LayerRows::LayerRows(char const* op, Image const* image, Box const& box, int stride, int component)
    : image_(image), box_(box), width_(box.width()), stride_(stride), component_(std::clamp(component, 0, 3)) {
    // No picture, no pixels or no channels: transparent black everywhere.
    if (!image_ || image_->dod.isEmpty() || Image::channelCount(image_->channelMask) == 0) return;
    channels_ = pixels::layoutOf(op, *image_);
    inPlace_ = (stride_ == 4 && channels_ == 4) || (stride_ == 1 && channels_ == 1);
    bool const spansRows = image_->dod.x0 <= box.x0 && image_->dod.x1 >= box.x1;
    bool const meetsRows = image_->dod.y0 < box.y1 && image_->dod.y1 > box.y0;
    needsScratch_ = meetsRows && !(inPlace_ && spansRows);
}

float const* LayerRows::row(int y, float* scratch, float const* zeros) const {
    if (channels_ == 0 || y < image_->dod.y0 || y >= image_->dod.y1) return zeros;
    Box const& d = image_->dod;
    if (inPlace_ && d.x0 <= box_.x0 && d.x1 >= box_.x1)
        return image_->row<float const>(y) + std::ptrdiff_t(box_.x0 - d.x0) * channels_;
    // Gather: zeros outside the data box, the kernel's four-float read (or one component of it) inside.
    int const from = std::max(box_.x0, d.x0), to = std::min(box_.x1, d.x1);
    if (from >= to) return zeros;
    std::fill(scratch, scratch + std::ptrdiff_t(from - box_.x0) * stride_, 0.0f);
    std::fill(scratch + std::ptrdiff_t(to - box_.x0) * stride_, scratch + std::ptrdiff_t(width_) * stride_, 0.0f);
    float const* s = image_->row<float const>(y) + std::ptrdiff_t(from - d.x0) * channels_;
    float* o = scratch + std::ptrdiff_t(from - box_.x0) * stride_;
    int const n = to - from;
    if (stride_ == 4) {
        switch (channels_) {
        case 4: std::memcpy(o, s, std::size_t(n) * 4 * sizeof(float)); break;
        case 2:
            for (int i = 0; i < n; ++i, s += 2, o += 4) o[0] = s[0], o[1] = s[1], o[2] = 0.0f, o[3] = 1.0f;
            break;
        default:
            for (int i = 0; i < n; ++i, ++s, o += 4) o[0] = o[1] = o[2] = o[3] = s[0];
            break;
        }
    } else {
        switch (channels_) {
        case 4:
            for (int i = 0; i < n; ++i, s += 4) o[i] = s[component_];
            break;
        case 2: {
            float const fixed = component_ == 3 ? 1.0f : 0.0f;
            for (int i = 0; i < n; ++i, s += 2) o[i] = component_ < 2 ? s[component_] : fixed;
            break;
        }
        default: std::memcpy(o, s, std::size_t(n) * sizeof(float)); break;
        }
    }
    return scratch;
}

}  // namespace fxx::kit::detail
