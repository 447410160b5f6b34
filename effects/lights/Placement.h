#pragma once
// What the placement of a light's shape in the frame (Light's gobo, Relight's spot, Ice Halos'
// texture, by a "textureDve" child) starts from.
#include "framework/Kit.h"

namespace fxx::lights {

// The user's scale of the placing child whose parameters `scope` holds, and the frame.
struct Placement {
    Point2D scale;  // the child's "scale" (its default, 100 %, when it keeps none)
    Point2D full;   // the frame's size at full resolution

    Placement(Operator::InputContext const& scope, Operator::OutputContext const& out)
        : full{float(out.size.width) / out.downsample.x, float(out.size.height) / out.downsample.y} {
        Value const given = scope.getParam(ID("scale"));
        scale = given.empty() ? Point2D{100, 100} : kit::detail::readPoint(given);
    }
    bool portrait() const { return full.y > full.x; }
    // What a portrait frame shrinks the shape by: W / H (1 on other frames).
    float portraitFactor() const { return portrait() ? full.x / full.y : 1.0f; }
};

}  // namespace fxx::lights
