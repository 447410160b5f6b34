#pragma once
// The interface of the reusable CPU image filters (fxx::Blur, fxx::Morphology). Operators keep no
// filter: they construct one on the stack with its sizes, ask it for its region of interest while
// computing their own, and call `process` on the CPU engine's host images.
//
// Calling order: construct (or construct and `set`), optionally `computeROI` and `hasEffect`, then
// `process` any number of times. A filter keeps nothing between calls but its parameters, is used
// by one caller at a time, and joins every thread it starts before `process` returns.
#include "core/Geometry.h"
#include "core/ID.h"
#include "framework/Operator.h"
#include "core/Value.h"

namespace fxx {

class Image;

class Filter {
public:
    virtual ~Filter();

    // The filter kind ("blur", "morphology").
    virtual ID id() const = 0;
    // The source pixels `process` needs to produce `box` of the destination; the infinite box
    // comes back unchanged. By default the box itself.
    virtual Box computeROI(Box const& box) const;
    // False only when `process` would copy the box. By default true.
    virtual bool hasEffect() const;
    // Sets one parameter by key; unknown keys are ignored. By default every key is.
    virtual void set(ID const& key, Value const& value);
    // For filters that read their parameters from an operator's input context; ignored by default.
    virtual void set(Operator::InputContext const& context);
    // Writes `box` of dst from src. dst holds the whole box; src holds what computeROI asks for.
    virtual void process(Image const& src, Image& dst, Box const& box) = 0;
};

}  // namespace fxx
