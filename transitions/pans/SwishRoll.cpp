/*
 * Turns a completion t into strip geometry in two moves: elements are first placed on a short
 * canvas, then that canvas is slid onto the frame. The constructor fixes the element order, the
 * axis and the sense. After that, roll stamps each element with its start and draw flag, and
 * preCompShift reads that start, so roll has to run first. preCompShift and postCompShift need the
 * same t, because only their sum follows the window.
 */
#include "transitions/pans/SwishRoll.h"

#include <algorithm>
#include <cmath>

namespace fxx {

namespace {

// A direction outside the four rolls Left.
Transition::PanDirection known(Transition::PanDirection d) {
    return d >= Transition::kPan_Left && d <= Transition::kPan_Bottom ? d : Transition::kPan_Left;
}

}  // namespace

SwishRoll::SwishRoll(boost::intrusive_ptr<Image> first, boost::intrusive_ptr<Image> second, float separation, int count,
                     Direction direction, std::int32_t origin)
    : first_(std::move(first)), second_(std::move(second)), separation_(separation), count_(count), origin_(origin) {
    direction = known(direction);
    // Everything below derives from the swapped direction, so with origin 1 a Top roll runs
    // reversed, the second clip leading. The else keeps the second test from undoing the first
    // swap.
    if (origin == 1 && direction == Transition::kPan_Top) direction = Transition::kPan_Bottom;
    else if (origin == 1 && direction == Transition::kPan_Bottom) direction = Transition::kPan_Top;
    direction_ = direction;
    vertical_ = direction == Transition::kPan_Top || direction == Transition::kPan_Bottom;
    reversed_ = direction == Transition::kPan_Right || direction == Transition::kPan_Bottom;
    frameSize_ = first_ ? first_->size : Size{0, 0};
    Size const gap{std::int32_t(std::trunc(float(frameSize_.width) * separation_)),
                   std::int32_t(std::trunc(float(frameSize_.height) * separation_))};
    auto const& leading = reversed_ ? second_ : first_;
    auto const& trailing = reversed_ ? first_ : second_;
    auto clip = [](boost::intrusive_ptr<Image> const& image) {
        SwishRollElement e;
        e.image = image;
        return e;
    };
    SwishRollElement gapElement;
    gapElement.size = gap;
    // A count of 2 gives leading, gap, trailing, gap, leading, gap, trailing; with equal clips and
    // no separation N is 4 - 1 = 3.
    for (int i = 0; i < count_; ++i) {
        if (i > 0) setElement(gapElement);
        setElement(clip(leading));
        setElement(gapElement);
        setElement(clip(trailing));
    }
}

void SwishRoll::setElement(SwishRollElement element) {
    element.index = elements_.size();
    elements_.push_back(std::move(element));
}

// This is the divisor of every normalised length, so the first clip must exist and have a non-zero
// extent along the axis.
float SwishRoll::frameLength() const { return float(vertical_ ? frameSize_.height : frameSize_.width); }

float SwishRoll::elementLength(SwishRollElement const& element) const {
    Size const s = element.extent();
    return float(vertical_ ? s.height : s.width);
}

float SwishRoll::length() const {
    float sum = 0;
    for (SwishRollElement const& e : elements_) sum += elementLength(e);
    return sum - frameLength();
}

float SwishRoll::normalizedLength() const { return length() / frameLength(); }

float SwishRoll::elementNormalizedLength(SwishRollElement const& element) const {
    return elementLength(element) / frameLength();
}

void SwishRoll::setElementPosition(SwishRollElement& element, float a) const {
    element.position = vertical_ ? Point2D{0, a} : Point2D{a, 0};
}

void SwishRoll::setElementRender(SwishRollElement& element, float start, float p) const {
    // e is the p at which the element's start meets the frame's. With N = 5 and p = 2.5, starts 1
    // to 4 are drawn while 0 and 5 are not.
    float const e = reversed_ ? normalizedLength() - start : start;
    element.render = p - 2 < e && e < p + 2;
}

std::vector<SwishRollElement> SwishRoll::roll(float t) {
    float const p = normalizedLength() * t;
    float a = 0;
    std::vector<SwishRollElement> result;
    result.reserve(elements_.size());
    for (SwishRollElement& e : elements_) {
        setElementPosition(e, a);
        setElementRender(e, a, p);
        result.push_back(e);
        a += elementNormalizedLength(e);
    }
    return result;
}

Point2D SwishRoll::preCompShift(SwishRollElement const& element, float t) const {
    Point2D const position = element.position;
    if (count_ <= 1) return position;
    float const N = normalizedLength(), x = N * t, s = separation_;
    float k;
    if (!reversed_) {
        // The strip holds still on the canvas during the first and last half frame of travel and
        // scrolls between them. With N = 5, s = 0 and t = 0.5, x is 2.5 and k is 2: starts 2 and 3
        // land at 0 and 1, then postCompShift moves them to -0.5 and 0.5.
        if (x < 0.5f) k = 0;
        else if (x > N - 0.5f) k = N - (1 + s);
        else k = x - 0.5f;
        return vertical_ ? Point2D{position.x, position.y - k} : Point2D{position.x - k, position.y};
    }
    // k plus the q of postCompShift is x - N in all three ranges, so the thresholds in both
    // methods must change together or the picture jumps.
    if (x < 0.5f) k = (1 + s) - N;
    else if (x > N - (0.5f + s)) k = 0;
    else k = x - N + s + 0.5f;
    return vertical_ ? Point2D{position.x, position.y + k} : Point2D{position.x + k, position.y};
}

Point2D SwishRoll::postCompShift(float t) const {
    float const N = normalizedLength(), x = N * t, s = separation_;
    // A single repeat fits the canvas unscrolled, so this shift carries the whole travel; a
    // reversed roll starts at -(1 + s), where the outgoing clip sits last.
    if (count_ <= 1) {
        switch (direction_) {
        case Transition::kPan_Left: return Point2D{-x, 0};
        case Transition::kPan_Top: return Point2D{0, -x};
        case Transition::kPan_Right: return Point2D{x - (1 + s), 0};
        case Transition::kPan_Bottom: return Point2D{0, x - (1 + s)};
        }
        return Point2D{0, 0};
    }
    if (!reversed_) {
        float const q = x > N - 0.5f ? x - N + 1 + s : std::min(x, 0.5f);
        return vertical_ ? Point2D{0, -q} : Point2D{-q, 0};
    }
    float const q = x > N - (s + 0.5f) ? x - N : std::min(x, 0.5f) - (1 + s);
    return vertical_ ? Point2D{0, q} : Point2D{q, 0};
}

Size SwishRoll::expandedSize() const {
    if (vertical_) return Size{frameSize_.width, std::int32_t(std::trunc((separation_ + 2) * float(frameSize_.height)))};
    return Size{std::int32_t(std::trunc((separation_ + 2) * float(frameSize_.width))), frameSize_.height};
}

}  // namespace fxx
