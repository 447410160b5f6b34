#pragma once
// The pixel passes of the Rays effect (rays.cpp), shared with its tests:
//   - the light blend: the light matte m times amount screened over the working picture, per
//     component screen(s, m) = max(max(m, s), m + s - m s), alpha clamped to [0, 1];
//   - the texture blend: the picture times 1 - clamp(matte, 0, 1) amount;
//   - the composite: with bgp = bg srcOpacity and fgp = fg color (1 - underSource bgp.a),
//     r = bgp + fgp (mode 0) or screen(bgp, fgp), r.a clamped to [0, 1], then
//     r opacity + (1 - opacity) bgp, and bg.a as alpha when channelMask is 14 (RGB);
//   - the ray pass (accumulateRays): light carried outward from the light centre through the
//     picture in place, always on the host.
// The blends and the composite run the kernels of program "rays" on the OpenCL engine and
// kit::mapLayers rows on the CPU; on both, a picture reads as (0, 0, 0, 0) outside its data box
// and a matte as 0, and every pixel of the run box is written.
#include "core/Export.h"
#include "core/Geometry.h"

namespace fxx {
class Engine;
class Image;
}  // namespace fxx

namespace fxx::rays {

// The settings of one ray pass.
struct RayParams {
    Point2D centreF;             // the light centre, floor of the light position per axis
    Point2D renderScale{1, 1};   // the render scale times the working scale
    float maxRadius = 0;         // the distance from the light to the farthest frame corner
    int centreX = 0, centreY = 0;  // the light centre as integers, clamped to +-2^30
    float decay = 0;             // min(sqrt(length / 100), 0.99999)
    float shimmerAmount = 0;     // "shimmer.amount" / 100
    float shimmerPhase = 0;      // "shimmer.phase" / 360
};

// The ray pass settings for a frame of `frame` pixels (the working frame), the light at `position`
// (frame units from the centre), the render scale already times the working scale, and the
// effect's length (percent) and shimmer amount (percent) and phase (degrees).
FXX_EXPORT RayParams rayParams(Size frame, Point2D position, Point2D renderScale, float length, float shimmerAmount,
                               float shimmerPhase);

// Rewrites a float RGBA host picture in place over its whole data box: each pixel, in an order
// that visits the pixels nearer the light along its ray first, mixes in four bilinear samples
// between itself and the light, weighted by the decay (and the shimmer's noise). The centre row on
// the calling thread, then the rest in square tiles on the pool, a tile after those nearer the
// light (the rows above the centre on one more thread and the rows below on the caller, for boxes
// beyond 4096 pixels of the origin); the same values as the one-thread order, to the bit.
// Another layout is an error ("rays: ...").
FXX_EXPORT void accumulateRays(RayParams const& p, Image& working);

// The reduced frame the ray pass works in for a domain R of a frame: pictures wider or taller than
// 1024 pixels are scaled to fit 1024 x 1024, keeping the aspect.
struct WorkingScale {
    bool scaled = false;
    Size size;        // R's size scaled
    Point2D k{1, 1};  // size / R's size per axis
    Size frame;       // the frame scaled (rounded up)
    Box roi;          // R scaled (outwards)
};
FXX_EXPORT WorkingScale workingScale(Box const& domain, Size frame);

// The composite's values.
struct Composite {
    Pixel color{1, 1, 1, 1};  // the colour times the brightness
    float opacity = 1;
    float srcOpacity = 1;
    int mode = 1;  // 0 add, else screen
    float underSource = 0;
    int channelMask = 15;
    // The background read straight on the CPU (a view of a parent's pixels, kit::StraightView)
    // and premultiplied as it is read, with kit::premultiplied's products: the bits of the
    // premultiplied picture, without a pass that makes it.
    bool premultipliesBackground = false;
};

FXX_EXPORT void blendLight(Engine& engine, Image const& src, Image const& matte, Image& dst, Box const& box, float amount);
FXX_EXPORT void blendTexture(Engine& engine, Image const& src, Image const& matte, Image& dst, Box const& box, float amount);
FXX_EXPORT void compositeRays(Engine& engine, Image const& foreground, Image const& background, Image& output,
                              Box const& box, Composite const& c);

// The composite of the rays made in the reduced frame, scaled back on the way: the foreground is
// `small` sampled bilinearly at (x step.x, y step.y) (Scaler::bilinear, offset 0) at each pixel of
// `box`, a few rows at a time into a scratch picture the composite reads while they are in the
// cache, instead of a frame-sized picture written and read back. The same samples and the same
// composite as Scaler::bilinear into a picture over `box` followed by compositeRays, to the bit.
// Host pictures only: `small` float RGBA, `background` and `output` as compositeRays takes them.
FXX_EXPORT void compositeScaledRays(Engine& engine, Image const& small, Point2D step, Image const& background,
                                    Image& output, Box const& box, Composite const& c);

}  // namespace fxx::rays
