#pragma once
// The map stage of the displacement family: it conditions a displacement map before any channel
// of it is read, by the caller's parameters "mapBehavior" (fit the map to the frame: 1 stretch
// through the stretch child, 2 tile), "bluramt" (a pre-blur through the blur and after-blur
// children, limited by "blurThreshold") and "whitelevel", "blacklevel", "gamma" (levels).
//
// What is built so far is what the "displace" building block needs: a caller that declares none
// of these parameters gets its map back unchanged and no child slot is touched. A step that would
// run is skipped with an "ERROR: " line in the log naming it (the stretch and blur steps also say
// when the caller's slot holds no operator), so the map is used as it came rather than through an
// empty slot. Header-only: building blocks outside this folder call it without linking the warp
// effects.
#include <cmath>
#include <string>

#include "core/Log.h"
#include "framework/OpAdapter.h"
#include "image/Image.h"

namespace fxx {

namespace displacementmap {

inline void skipped(char const* what) {
    if (Log* log = Log::instance()) *log << "ERROR: prepareDisplacementMap: " << what << "; the map is used as it is\n";
}

}  // namespace displacementmap

// ctx: the caller's input context (parameters are read from it at the current time); stretch,
// blur, afterBlur: the caller's child slots; ec: the caller's evaluation context (its image slot
// may serve as scratch); frameSize: the frame's width and height; like: the image whose
// descriptor new images copy; map: the map, replaced by the conditioned map.
inline void prepareDisplacementMap(Operator::InputContext const& ctx, OpAdapter const& stretch, OpAdapter const& blur,
                                   OpAdapter const& afterBlur, Operator::EvalContext& ec, Point2D const& frameSize,
                                   boost::intrusive_ptr<Image> const& like, boost::intrusive_ptr<Image>& map) {
    (void)afterBlur, (void)ec, (void)frameSize, (void)like;
    if (!map) return;
    Value const behaviour = ctx.getParam(ID("mapBehavior"));
    switch (behaviour.empty() ? 0 : behaviour.toInt()) {
    case 1: displacementmap::skipped(stretch.op() ? "stretching the map is not built" : "no stretch operator to fit the map"); break;
    case 2: displacementmap::skipped("tiling the map is not built"); break;
    default: break;
    }
    float const radius = ctx.getParam(ID("bluramt")).toFloat() * 0.67f;
    if (radius > 0.0f) displacementmap::skipped(blur.op() ? "the map's pre-blur is not built" : "no blur operator to pre-blur the map");
    float const white = ctx.getParam(ID("whitelevel")).toFloat() * 0.01f;
    float const black = ctx.getParam(ID("blacklevel")).toFloat() * 0.01f;
    if (!(white == black)) displacementmap::skipped("the map's levels are not built");
}

}  // namespace fxx
