#pragma once
// Internal to imaging/: what fxx::Blur and fxx::Morphology share about their two sizes.
#include "core/Geometry.h"
#include "core/ID.h"
#include "core/Value.h"

namespace fxx::imaging {

// A value as a float: numbers converted, a point's x, a colour's first channel.
float valueAsFloat(Value const& value);

// Keys "x" and "y" set one size, "size" both (a number both alike, a point or colour per axis).
void setSizeByKey(float& x, float& y, ID const& key, Value const& value);

// The box grown by ceil(reach) on either side along each axis with a positive reach; an empty
// box gives (-rx, -ry, rx, ry); the infinite box stays infinite.
Box growByReach(Box const& box, float reachX, float reachY);

}  // namespace fxx::imaging
