#pragma once
// The leak layer's wide blur worked on a coarser grid (effects/lights/lightLeaks.cpp). The layer
// blur's radius is a third of the frame height at the defaults (700 pixels at 2160 lines): its
// result changes so slowly that the layer's block means, blurred by the pyramid kernel of the same
// spread on the grid of the blocks and read back bilinearly, give the full-resolution blur within
// 1e-4 of full scale, for a sixteenth or less of the pixels blurred.
//
// The grid is the frame's: blocks of `factor` x `factor` pixels from the frame's origin, so a tile
// gets the whole frame's block means (a block cut by the region's edge averages the pixels the
// region holds; the region is grown by reducedReach, so its own pixels never read such a block).
// Samples that are not finite count as zero, as in the full-resolution blur's running sums
// (imaging/BlockMeans.h makes the means and reads them back).
#include "core/Geometry.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "imaging/BlockMeans.h"

namespace fxx::lightLeaks {

// The blurred block means of the layer: float RGBA host pixels over the blocks' box.
struct ReducedLayer {
    boost::intrusive_ptr<Image> means;
    int factor = 1;
    Box full;  // the full-resolution pixels they stand for
};

// The coarser grid's factor for a pyramid blur of `radius` pixels of a picture over `dod`: 8, 4 or
// 2 where the smaller radius spans 32 blocks or more and the picture's edges lie on the grid,
// else 1 (the blur at full resolution).
int layerReduction(Point2D const& radius, Box const& dod);
// The largest factor the radius takes, wherever the picture's edges lie.
int gridFactor(Point2D const& radius);

// The full-resolution pixels the coarse blur of `radius` reads beyond a region on one axis
// (the blocks its pyramid reaches and the bilinear read's one more, whole).
int reducedReach(float radius, int factor);

// The layer's block means (premultiplied as they are summed when asked) over its data box,
// blurred by the pyramid kernel of the full-resolution blur's spread, edges reflected at the
// layer's data box. The layer is float RGBA host pixels.
ReducedLayer reducedBlur(Engine& engine, Image const& layer, int factor, Point2D const& radius, bool premultiply);
// The same for a layer over `full` whose rows are made as they are read: row y over full's columns,
// 4 floats a pixel, written into `scratch` (room for the row) or borrowed; called on the pool's
// threads. `model` gives the means' size and alpha state.
using LayerRow = imaging::BlockRow;
ReducedLayer reducedBlur(Engine& engine, Box const& full, Image::Descriptor const& model, int factor, Point2D const& radius,
                         bool premultiply, LayerRow const& row);

// n full-resolution pixels of row y from column x0 on (within the layer's box), read bilinearly
// from the blurred means, into out (4 floats a pixel).
void upsampledRow(ReducedLayer const& layer, int y, int x0, int n, float* out);

// The blurred layer at full resolution over its box, as a picture like `model` (its size and
// alpha state; float RGBA).
boost::intrusive_ptr<Image> upsampled(Engine& engine, ReducedLayer const& layer, Image const& model);

}  // namespace fxx::lightLeaks
