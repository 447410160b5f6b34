#pragma once
// fxx::SwishRoll: the geometry of the swish pans. The two clips are laid out as a strip along the
// pan axis (each repeated `count` times, the roll speed, with gaps of `separation` frames between
// them); for a completion t the roll says which strip elements are drawn, where each goes on a
// working canvas only (2 + separation) frames long, and how far that canvas is finally shifted so
// that the visible window of the strip lands on the output frame.
//
// Units: L is the outgoing clip's width (horizontal pans) or height (vertical pans) in pixels;
// positions, lengths and shifts along the strip are in frame units (pixels / L). The strip reads
// leading, gap, trailing, then (gap, leading, gap, trailing) count - 1 more times, the leading clip
// being the outgoing one for Left and Top and the incoming one for Right and Bottom. N, the
// normalised strip length, is (sum of element lengths - L) / L: the window travels N frame units,
// linearly in t. With rows counted from the bottom (origin 1) Top and Bottom swap.
//
// A plain value built per frame: it keeps the two clips alive and copies nothing.
#include "core/Export.h"
#include <cstdint>
#include <vector>

#include "transitions/framework/Transition.h"

namespace fxx {

struct FXX_EXPORT SwishRollElement {
    boost::intrusive_ptr<Image> image;  // the clip shown, null for a gap
    Size size;                           // a gap's size (0 x 0 for a clip)
    std::uint64_t index = 0;             // the element's place in the strip
    Point2D position;                    // its start along the strip, frame units (a, 0) or (0, a)
    bool render = false;                 // drawn at the completion last given to roll

    // The image's size for a clip, the gap size otherwise.
    Size extent() const { return image ? image->size : size; }
};

class FXX_EXPORT SwishRoll {
public:
    using Direction = Transition::PanDirection;

    SwishRoll(boost::intrusive_ptr<Image> first, boost::intrusive_ptr<Image> second, float separation, int count,
              Direction direction, std::int32_t origin);

    // Every element, in strip order, with its position and render flag set for t.
    std::vector<SwishRollElement> roll(float t);
    // Where the element's start goes on the canvas at t, frame units.
    Point2D preCompShift(SwishRollElement const& element, float t) const;
    // The final translation of the canvas at t, frame units.
    Point2D postCompShift(float t) const;
    // The canvas in pixels: two frames and one gap along the axis.
    Size expandedSize() const;
    // Sum of the element lengths along the axis minus L, pixels; and that / L.
    float length() const;
    float normalizedLength() const;
    float elementNormalizedLength(SwishRollElement const& element) const;

    void setElementPosition(SwishRollElement& element, float a) const;
    void setElementRender(SwishRollElement& element, float start, float p) const;
    void setElement(SwishRollElement element);

    std::vector<SwishRollElement> const& elements() const { return elements_; }
    Direction direction() const { return direction_; }
    bool vertical() const { return vertical_; }
    bool reversed() const { return reversed_; }

private:
    float frameLength() const;
    float elementLength(SwishRollElement const& element) const;

    std::vector<SwishRollElement> elements_;
    boost::intrusive_ptr<Image> first_;
    boost::intrusive_ptr<Image> second_;
    float separation_ = 0;
    std::int32_t count_ = 0;
    Direction direction_ = Transition::kPan_Left;
    Size frameSize_;
    std::int32_t origin_ = 0;
    bool vertical_ = false;
    bool reversed_ = false;
};

}  // namespace fxx
