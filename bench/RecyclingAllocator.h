#pragma once
// Host images kept for reuse once released, by format, channels and size, as a host keeps its
// working images between frames: a frame's temporary images then cost no fresh memory (on this
// machine touching a fresh 4K float frame costs far more than most operations on it).
#include <vector>

#include "image/CpuEngine.h"

namespace benchsupport {

class RecyclingAllocator : public fxx::CpuEngine::ImageAllocator {
public:
    using ImagePtr = boost::intrusive_ptr<fxx::Image>;
    ~RecyclingAllocator() override {
        for (fxx::Image* image : stored_) delete image;
    }
    ImagePtr llCreate(fxx::Image::Descriptor const& d) override {
        for (auto it = stored_.begin(); it != stored_.end(); ++it) {
            fxx::Image* image = *it;
            if (image->format == d.format && image->channelMask == d.channelMask &&
                image->dodWidth() == fxx::Image::boxWidth(d.dod) && image->dodHeight() == fxx::Image::boxHeight(d.dod)) {
                stored_.erase(it);
                image->setDescriptor(d);
                return ImagePtr(image);
            }
        }
        return ImagePtr(new fxx::Image(d));
    }
    void llDestroy(fxx::Image* image) override { stored_.push_back(image); }

private:
    std::vector<fxx::Image*> stored_;
};

}  // namespace benchsupport
