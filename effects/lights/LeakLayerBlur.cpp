#include "effects/lights/LeakLayerBlur.h"

#include <algorithm>
#include <cmath>

#include "core/Parallel.h"
#include "framework/PixelRows.h"
#include "imaging/BlockMeans.h"
#include "imaging/BoxBlur.h"
#include "ops/filter/BlurSupport.h"

namespace fxx::lightLeaks {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

constexpr int kLargestFactor = 8;
constexpr float kBlocksAcross = 32.0f;  // the smallest radius, in blocks, the coarse grid takes

int floorDiv(int a, int f) { return a >= 0 ? a / f : -((-a + f - 1) / f); }
int ceilDiv(int a, int f) { return -floorDiv(-a, f); }

// The blocks' box of a full-resolution box.
Box blocksOf(Box const& full, int f) {
    return Box(floorDiv(full.x0, f), floorDiv(full.y0, f), ceilDiv(full.x1, f), ceilDiv(full.y1, f));
}

// The pyramid radius on the grid whose kernel, between the block means and the bilinear read,
// spreads as the full-resolution kernel of radius r: the variances of the discrete pyramid of
// half-width w ((w^2 - 1) / 6), of the block mean and of the bilinear read ((f^2 - 1) / 12 and
// (f^2 - 1) / 6) add up.
float coarseRadius(float r, int f) {
    if (r < 0.05f) return 0.0f;
    double const w = double(r) + 1.0, ff = double(f) * double(f);
    double const spread = (w * w - 1.0) - 1.5 * (ff - 1.0);
    return float(std::sqrt(std::max(1.0 + spread / ff, 1.0)) - 1.0);
}

}  // namespace

int gridFactor(Point2D const& radius) {
    float const r = std::min(radius.x, radius.y);
    int f = kLargestFactor;
    while (f > 1 && !(r >= kBlocksAcross * float(f))) f /= 2;
    return f;
}

int layerReduction(Point2D const& radius, Box const& dod) {
    if (dod.isEmpty() || dod.isInfinite()) return 1;
    int f = gridFactor(radius);
    while (f > 1 && (dod.x0 % f != 0 || dod.y0 % f != 0 || dod.x1 % f != 0 || dod.y1 % f != 0)) f /= 2;
    return f;
}

int reducedReach(float radius, int factor) {
    return (blursize::pyramidReach(coarseRadius(radius, factor), false) + 2) * factor;
}

ReducedLayer reducedBlur(Engine& engine, Image const& layer, int factor, Point2D const& radius, bool premultiply) {
    return reducedBlur(engine, layer.dod, layer.descriptor(), factor, radius, premultiply,
                       [&layer](int y, float*) { return kit::pixels::at(layer, 4, layer.dod.x0, y); });
}

ReducedLayer reducedBlur(Engine& engine, Box const& full, Image::Descriptor const& model, int factor, Point2D const& radius,
                         bool premultiply, LayerRow const& row) {
    int const f = factor;
    Box const blocks = blocksOf(full, f);
    Image::Descriptor d = model;
    d.dod = blocks;
    d.format = Image::kFormat_Float;
    d.channelMask = Image::kChannelMask_RGBA;
    if (premultiply) d.alphaType = Image::ALPHA_PREMULT;
    ImagePtr const means = engine.create(d, Image::kType_Host);
    // The block's rows summed down (premultiplied as they are added), then each block's columns
    // across.
    imaging::blockMeans(full, row, imaging::BlockGrid{0, 0, f}, imaging::BlockEdge::Within, imaging::BlockOrder::DownColumns,
                        premultiply, *means);
    ImagePtr const blurred = engine.create(d, Image::kType_Host);
    blurAtSourceEdges(engine, true, *means, *blurred, blocks,
                      Point2D{coarseRadius(radius.x, f), coarseRadius(radius.y, f)}, EdgeMode::Reflect);
    return {blurred, f, full};
}

void upsampledRow(ReducedLayer const& layer, int y, int x0, int n, float* out) {
    imaging::blockRow(*layer.means, imaging::BlockGrid{0, 0, layer.factor}, y, x0, n, out);
}

ImagePtr upsampled(Engine& engine, ReducedLayer const& layer, Image const& model) {
    Image::Descriptor d = model.descriptor();
    d.dod = layer.full;
    d.format = Image::kFormat_Float;
    d.channelMask = Image::kChannelMask_RGBA;
    d.alphaType = layer.means->alphaType;
    ImagePtr const out = engine.create(d, Image::kType_Engine);
    Box const& box = layer.full;
    Parallel::forEachRow(box.y0, box.y1,
                         [&](int y) { upsampledRow(layer, y, box.x0, box.width(), kit::pixels::at(*out, 4, box.x0, y)); });
    return out;
}

}  // namespace fxx::lightLeaks
