#pragma once
// The aperture that "rackFocus" convolves its highlights with, for tests that check it.
#include <cstdint>
#include "core/Value.h"
#include "core/Export.h"
#include "core/Geometry.h"
#include "core/Intrusive.h"
#include "image/Image.h"

namespace fxx::op_rackFocus {

// A one-channel 8-bit host image of (2 ceil(k.x) + 1) x (2 ceil(k.y) + 1) pixels holding the
// coverage (0 to 255) of the aperture: the polygon through the edge midpoints of the regular
// `facets`-gon inscribed in the unit circle (first vertex at angle 0), each corner rounded by a
// cubic curve whose control points lie `curvature` of the way towards the vertex (0: straight),
// turned by `degrees`, scaled by k and centred on the image's middle. Fewer than three facets draw
// nothing.
FXX_EXPORT boost::intrusive_ptr<Image> apertureKernel(Point2D k, int facets, float curvature, float degrees);

}  // namespace fxx::op_rackFocus

namespace fxx::ops {

struct RackFocus {
    static constexpr char kName[] = "rackFocus";
    // How the bokeh meets the blurred picture: positions in "colorBlend"'s mode list.
    enum class Blend { Add, Screen };
    struct Params {
        Point2D blur{20, 20};
        Blend blend = Blend::Screen;
        double brightness = 200;
        std::int32_t facets = 5;
        double curvature = 0;
        double angle = 0;
        Pixel color{1, 1, 1, 1};
        double apertureBlur = 0;
    };
};

}  // namespace fxx::ops
