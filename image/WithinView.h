#pragma once
// A picture's pixels over a box within its data box, borrowed: no copy, the picture kept alive for
// as long as the view is. For a stage that hands on part of a picture it made (a feathered part's
// reach, a region's output) as a picture of its own, 0 outside that box as every picture is.
#include <utility>

#include <boost/intrusive_ptr.hpp>

#include "image/Image.h"

namespace fxx {

class WithinView final : public Image {
public:
    WithinView(boost::intrusive_ptr<Image> whole, Box const& box)
        : Image(over(*whole, box), whole->pixel(box.x0, box.y0), whole->rowBytes), whole_(std::move(whole)) {}

private:
    static Descriptor over(Image const& image, Box const& box) {
        Descriptor d = image.descriptor();
        d.dod = box;
        return d;
    }
    boost::intrusive_ptr<Image> whole_;
};

// `image` over `box` (within its data box, not empty, host pixels): the picture itself where the
// box is its data box, else a view of its pixels.
inline boost::intrusive_ptr<Image> within(boost::intrusive_ptr<Image> const& image, Box const& box) {
    if (box == image->dod) return image;
    return boost::intrusive_ptr<Image>(new WithinView(image, box));
}

}  // namespace fxx
