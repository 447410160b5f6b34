#pragma once
// The renderer of the 3-D layer transform: one output image of "dve" / "dveV2" for one time.
//
// For every output pixel (x, y) of the region (integer coordinates, no half-pixel offset): the
// input position p of the view (ops/geometry/DVE.h: the camera ray onto the layer plane, then
// W^-1 T^-1); no position, no hit: zero in every channel. The filter window is the sx x sy taps
// from floor(p) - s/2 + 1 to floor(p) + s/2 (s the taps per axis, even; DVE::Sampling); tap (i, j) weighs
// f((i - p.x) / scale.x) f((j - p.y) / scale.y) (the Gaussian and the sinc cut at their supports
// 1.25 and 4, so that no weight depends on where the window starts), rows and columns of weight 0
// skipped before any
// pixel is read. The pixel is the weighted sum over the weights' sum; when that sum is 0 the CPU
// takes the tap at trunc(p) and OpenCL reads the input bilinearly at p instead.
//
// A tap inside the edge box (the crop box) reads the input pixel (zero outside the input's data
// box; alpha 1 for an RGB input); outside it, by the edge mode: Transparent zero (its weight still
// counts, so the layer's border fades), Repeat the nearest box pixel, Reflect mirrored with period
// 2 w (-1, -2 -> 0, 1; w, w + 1 -> w - 1, w - 2), Wrap tiled. An empty box leaves nothing inside.
//
// Engines: the CPU in double-precision weights from the filter table (imaging/ResampleFilter.h),
// one float per pixel for an alpha-only input and four otherwise; OpenCL through
// "transform.transform3D" with the kernel's single-precision weights. They agree within 1e-4 of
// full scale ("Bilinear" the triangle one pixel wide, a bilinear read, on both: DVE.h), but for
// the Gaussian's constant (cancelled by the division) and for a zero weight sum.
#include "core/Export.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "ops/geometry/DVE.h"

namespace fxx::DVE {

// Everything one render reads besides the pictures.
struct RenderPlan {
    View view;
    Sampling sampling;
    Box edgeBox;  // the crop box
    EdgeMode mode = EdgeMode::Transparent;
};

// Fills `output` (data box covering `region`, one channel for an alpha-only input, else four) from
// `input` (ready for the engine; float on the CPU) over `region`.
FXX_EXPORT void render(Engine& engine, Image const& input, Image& output, Box const& region, RenderPlan const& plan);

}  // namespace fxx::DVE
