#pragma once
// The pixel passes of Depth Map ML (ml/ops/mlDepthEstimation.cpp): the extremes of the raw depth,
// its normalisation to a grey map, the heat-map colouring, the extraction of a one-channel matte
// and the composition of the source with that matte. Each pass but the extremes runs the program
// "depth" (ml/ops/kernels/depth.cl; the composition: program "pickwell") on the OpenCL engine and
// row bands on the CPU; both compute the same formulas in single precision (1e-6 apart).
//
// Images are addressed through their own data boxes. The raw depth is one float channel in host
// memory, any sign and scale; the map is float RGBA whose value is its first channel; the matte is
// one channel, float or 8-bit (read as byte / 255); the source is float RGBA, straight.
#include <array>

#include "core/Export.h"
#include "core/Geometry.h"
#include "core/Intrusive.h"
#include "tracking/blocks/mlDepthEstimation.h"

namespace fxx {
class Engine;
class Image;
}  // namespace fxx

namespace fxx::depth {

using ImagePtr = boost::intrusive_ptr<Image>;
using OutputMode = ops::MLDepthEstimation::OutputMode;

// The 11 entries of ColorBrewer's Spectral scheme in its published order, #9e0142 (value 0) to
// #5e4fa2 (value 1), each component its byte / 255 kept to four decimals; alpha 1.
FXX_EXPORT std::array<Pixel, 11> const& heatMapTable();

// The smallest and largest raw depth, from 1,000,000 and 0: every row's extremes scanned in bands,
// then combined. NaN changes neither. CPU only (the raw depth is a host image).
struct Extremes {
    float smallest = 1000000.0f;
    float largest = 0.0f;
};
FXX_EXPORT Extremes rowExtremes(Image const& depth);

// How raw depth d becomes the map value v (the pixel (v, v, v, 1)):
//   absolute: v = d x absolute, not clamped;
//   otherwise d clamped between start and end (either may be the larger),
//   v = (d - start) / (end - start), 0 when end = start.
struct Normalization {
    float start = 1000000.0f;
    float end = 0.0f;
    float absolute = 0.1f;
    bool useAbsolute = false;
};
FXX_EXPORT void normalizeDepth(Engine& engine, ImagePtr const& depth, Image& map, Normalization const& n);

// The map coloured by its value t (clamped to [0, 1]): with s = 10 t, i = floor(s), j = min(i + 1,
// 10), f = s - i, the pixel table[i] (1 - f) + table[j] f, alpha 1. The CPU colours the map in
// place; OpenCL into a new image of the map's description. Returns the coloured map.
FXX_EXPORT ImagePtr heatMap(Engine& engine, ImagePtr const& map);

// The map's first channel into the one-channel matte over the part of `roi` the map covers.
FXX_EXPORT void extractMatte(Engine& engine, Image const& map, Image& matte, Box const& roi);

// The output over `roi` from the source s and the matte value m, each read at the pixel clamped to
// its data box (its nearest edge pixel outside): "B-W Matte" (m, m, m, 1), "Alpha Channel"
// (s.rgb, m), "Multiply Alpha" (s.rgb, s.a m), "Screen Alpha" (s.rgb, 1 - (1 - s.a)(1 - m)),
// "Stencil Alpha" (s.rgb, s.a (1 - m)); any other mode (the heat map is no composition) writes
// transparent black.
FXX_EXPORT void composeOutput(Engine& engine, OutputMode mode, Image const& source, Image const& matte, Image& out,
                              Box const& roi);

}  // namespace fxx::depth
