#pragma once
// Erode and dilate of a one-channel float image (in practice a matte) by a signed amount in
// pixels: negative sizes erode (running minimum), positive sizes dilate (running maximum).
// Fractional sizes count the outermost taps in part, so an edge moves smoothly with the size.
#include "imaging/Filter.h"

namespace fxx {

class Morphology : public Filter {
public:
    Morphology(float x, float y);
    explicit Morphology(Point2D const& size);
    void setSize(Point2D const& size);

    // "morphology"
    ID id() const override;
    // The box grown by ceil(|x|) left and right and ceil(|y|) above and below: a dilate's window
    // and an erode's taps both reach that far.
    Box computeROI(Box const& box) const override;
    // True when either size differs from zero.
    bool hasEffect() const override;
    using Filter::set;
    // "x", "y", or "size" (a number sets both, a point one per axis).
    void set(ID const& key, Value const& value) override;
    // Writes `box` of dst (one-channel float images; src holds the box, and an erode also uses the
    // source's pixels beyond it). Sizes (0, 0) copy the box. Either size negative erodes by the
    // negative sizes' magnitudes (a positive size of a mixed pair counts as 0); otherwise dilates,
    // the window cut at the box's edges. src and dst may be the same image.
    void process(Image const& src, Image& dst, Box const& box) override;

    float x = 0;
    float y = 0;
};

}  // namespace fxx
