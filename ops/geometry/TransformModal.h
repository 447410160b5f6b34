#pragma once
// The modal transform sampler that "rotate" and "resize" share: it fills a region of an output
// image with a source sampled at the inversely transformed positions, nearest pixel (draft) or
// bilinear, with one of four rules outside the source's data box.
//
// Output pixel (x, y) samples the source at p = inverse (x, y) (no half-pixel offset: source pixel
// (i, j) sits at (i, j)); the CPU divides by the matrix's fourth row, the kernel takes the affine
// part (the same for the matrices of both operators). Draft takes the tap (floor(px + 0.5),
// floor(py + 0.5)); bilinear blends the taps (i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1),
// i = floor(px), with weights (1 - fx)(1 - fy), fx (1 - fy), (1 - fx) fy, fx fy. Each tap is
// fetched by the edge mode against the source's data box S: Transparent reads zero outside S (so
// a picture fades to zero over one pixel beyond S), Repeat clamps into S, Reflect mirrors with the
// edge pixel doubled (period 2w), Wrap tiles S. Any other mode value reads as Transparent; a
// source with an empty data box gives zero everywhere; a position that is not a finite number gives
// zero.
//
// Channels: pixels are taken as stored (one, two or four floats on the CPU), except that with
// `rgbAlphaOne` an RGB source (channel mask 14) reads alpha 1 at every pixel it reads (what
// "resize" fetches through fxx::fetchEdgePixelRgba). The output must have the source's layout.
//
// Engines: the CPU in specialised row loops (layout x edge mode x filter), rows in parallel bands;
// OpenCL in "transformModal.transform" with the same taps and weights, so the two agree to float
// rounding (tests: 1e-4); in draft, a position within rounding of a half pixel may round to the
// neighbouring pixel on the other engine (the kernel may fuse its multiply-adds). An empty region
// writes and launches nothing.
#include <utility>

#include "core/Export.h"
#include "core/Matrix.h"
#include "image/Engine.h"
#include "image/Image.h"

namespace fxx {

FXX_EXPORT void transformModal(Engine& engine, boost::intrusive_ptr<Image> const& source,
                               boost::intrusive_ptr<Image> const& output, Box const& region, Matrix const& inverse,
                               bool draft, int edgeMode, bool rgbAlphaOne = false);

// transformModal's bilinear sample (the taps read as stored) over part of each row of the region,
// for a caller that reads no more: row y from spans[y - region.y0].first to .second (clipped to
// the region), zero in the rest of the row. Those pixels have transformModal's bits. Only on the
// CPU, for four-float host images and a source with pixels, the region within the output: false,
// with nothing written, otherwise.
FXX_EXPORT bool transformModalSpans(Engine& engine, boost::intrusive_ptr<Image> const& source,
                                    boost::intrusive_ptr<Image> const& output, Box const& region,
                                    Matrix const& inverse, int edgeMode, std::pair<int, int> const* spans);

// The mean of n bilinear samples over the region of a host output (the taps read as stored, no
// `rgbAlphaOne`): each sample what transformModal gives under inverses[k], summed in order,
// ((s0 + s1) + s2) ... + s(n-1), and divided by n, so the bits of those samples added up frame by
// frame, without a frame of samples written and read back for each. Only for one to 64 samples
// of four-float host images on a CPU with AVX2 and a source with pixels: false, with nothing
// written, otherwise.
FXX_EXPORT bool transformModalMean(Engine& engine, boost::intrusive_ptr<Image> const& source,
                                   boost::intrusive_ptr<Image> const& output, Box const& region,
                                   Matrix const* inverses, int n, int edgeMode);

}  // namespace fxx
