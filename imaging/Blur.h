#pragma once
// The CPU Gaussian blur: a recursive (infinite impulse response) approximation after Deriche's
// second-order smoothing filter, run forwards and backwards along every row and then every column
// of a box, at a cost per pixel that does not depend on the size. 8-bit or float host images
// with one or four channels.
#include "imaging/Filter.h"

namespace fxx {

class Blur : public Filter {
public:
    // Sizes are diameters in pixels: the Gaussian's sigma is half of each.
    Blur(float x, float y);
    explicit Blur(Point2D const& size);
    void setSize(Point2D const& size);

    // "blur"
    ID id() const override;
    // The box grown by ceil(x) left and right and ceil(y) above and below (each axis that blurs);
    // an empty box gives (-ceil(x), -ceil(y), ceil(x), ceil(y)).
    Box computeROI(Box const& box) const override;
    // The box a drawing blurred by this blur is drawn over to write `box` of a frame over `frame`:
    // computeROI of the frame and of the box (where a whole frame's lines start, and what the box
    // needs) cut to `box` grown by kForgetSizes sizes (where the recursion has forgotten its
    // start), so that a part of a frame (a tile) gets the pixels the whole frame gets.
    // computeROI(box) for an empty or unbounded frame.
    Box drawnFor(Box const& box, Box const& frame) const;
    // How many sizes from its start a line's recursion has forgotten where it began, to below float
    // precision.
    static constexpr float kForgetSizes = 6.0f;
    // True when either size differs from zero.
    bool hasEffect() const override;
    using Filter::set;
    // "x", "y", or "size" (a number sets both, a point one per axis).
    void set(ID const& key, Value const& value) override;
    void process(Image const& src, Image& dst, Box const& box) override;

    // Blurs the whole source (its data box) into dst.
    void blur(Image const& src, Image& dst);
    // Writes the blurred pixels of `box` into dst. Both images hold the box and share format and
    // channel mask; no pixel of src outside the box is read (lines are extended with their end
    // values), so the caller's region decides how much real picture the box holds. src and dst may
    // be the same image. Sizes of zero copy the box (any format); 16-bit, half-float and two-channel
    // images are otherwise left alone. A sigma never exceeds the box's extent along its axis.
    void blur(Image const& src, Image& dst, Box const& box);
    // The blur of `box` when only its middle `keep` is wanted (a region drawn grown by the blur's
    // reach): src, 8-bit or float, is filtered along its rows into `work` (float, holding the box,
    // scratch) and down the columns of `keep` only, then `keep` is copied into `dst` (float). The values
    // are those of blur(src as float, ..., box) over `keep`, 8-bit samples read as value / 255.
    // One or four channels alike in all three; nothing is written otherwise. Without a size along
    // x there is no row pass: `work` is not touched, and src, work and dst may be one picture.
    void blur(Image const& src, Image& work, Image& dst, Box const& box, Box const& keep);
    // The matte-driven variant: pixel i blurs with the sizes scaled by clamp(matte, 0, 1); a matte
    // of 0 keeps the pixel bit for bit and the fourth channel of blurred pixels is clamped to
    // [0, 1]. Four-channel float src and dst, one-channel float matte, all holding the box.
    void blur(Image const& src, Image const& matte, Image& dst, Box const& box);

    float x = 0;
    float y = 0;
};

// A matte of any layout as the one float value per pixel of the box the matte-driven blur takes: a
// one-channel matte's value, a four-channel matte's alpha, zero outside its data box.
boost::intrusive_ptr<Image> matteValues(Image const& matte, Box const& box);

}  // namespace fxx
