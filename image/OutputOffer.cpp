#include "image/OutputOffer.h"

#include <utility>

namespace fxx {
namespace {
thread_local OutputOffer* tOffer = nullptr;
// Enough for the images of the destination's kind a render makes; the rest are not counted.
constexpr std::size_t kCounted = 256;
}  // namespace

OutputOffer::OutputOffer(boost::intrusive_ptr<Image> tile, int wanted)
    : tile_(std::move(tile)), kind_(tile_ ? tile_->descriptor() : Image::Descriptor{}), wanted_(wanted) {
    if (!tile_ || !tile_->data || tile_->format != Image::kFormat_Float ||
        tile_->channelMask != Image::kChannelMask_RGBA || tile_->dod.isEmpty())
        return;
    previous_ = tOffer;
    tOffer = this;
    installed_ = true;
}

OutputOffer::~OutputOffer() { close(); }

OutputOffer* OutputOffer::current() { return tOffer; }

boost::intrusive_ptr<Image> OutputOffer::offered(Image::Descriptor const& d) {
    pending_ = -1;
    if (d.format != kind_.format || d.channelMask != kind_.channelMask || d.dod != kind_.dod) return nullptr;
    int const index = count_++;
    if (index == wanted_ && !taken_) {
        taken_ = true;
        // The tile's pixels under the descriptor asked for (its size and alpha).
        tile_->size = d.size;
        tile_->alphaType = Image::alphaFor(d.channelMask, d.alphaType);
        return tile_;
    }
    pending_ = index;
    return nullptr;
}

void OutputOffer::made(Image const* image) {
    if (pending_ >= 0 && image && made_.size() < kCounted) made_.emplace_back(image, pending_);
    pending_ = -1;
}

void OutputOffer::close() {
    if (!installed_) return;
    installed_ = false;
    if (tOffer == this) tOffer = previous_;
}

int OutputOffer::indexOf(Image const* result) const {
    if (!result) return -1;
    if (taken_ && result == tile_.get()) return wanted_;
    // The engine's cache may hand one image out again within a render: its last making counts.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        if (it->first == result) return it->second;
    return -1;
}

}  // namespace fxx
