#pragma once
// The transposing box and pyramid passes of program "channelBoxBlur" on the OpenCL engine, with a
// radius per lane (red, green, blue, alpha): "channelBoxBlur" runs them, and the guided filter
// takes its box means from them (with equal lanes and alpha left unclamped, since the means of its
// coefficients and covariances leave [0, 1]).
//
// A sequence writes dst's whole data box from src: a vertical pass into a transposed float
// intermediate, then a horizontal pass back, each with the edge mode at the ends of src's data
// box along its axis (rows outside src's data box read zero). An axis whose four radii are all
// below 0.05 pixels is a plain transpose.
#include "core/Geometry.h"
#include "framework/Filter.h"
#include "imaging/EdgeMode.h"

namespace fxx::boxpasses {

class OclPasses {
public:
    // Kernels of the engine; errors name the operator `op`.
    OclPasses(Engine& engine, char const* op, bool pyramid, EdgeMode mode, bool clampAlpha);
    ~OclPasses();
    OclPasses(OclPasses const&) = delete;
    OclPasses& operator=(OclPasses const&) = delete;

    // src -> dst with the lanes' horizontal radii rx and vertical radii ry, in pixels.
    void sequence(kit::ImagePtr const& src, kit::ImagePtr const& dst, Pixel const& rx, Pixel const& ry) const;

private:
    void run(kit::ImagePtr const& dst, kit::ImagePtr const& src, Pixel const& radii) const;

    Engine& engine_;
    kit::OclKernelPtr pass_;
    kit::OclKernelPtr transpose_;
    int mode_;
    int clampAlpha_;
};

// Whether every lane's radius lies below the 0.05 pixels that blur at all.
bool still(Pixel const& radii);

}  // namespace fxx::boxpasses
