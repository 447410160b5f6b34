#include "effects/lights/LeakLayerBlur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/Parallel.h"
#include "framework/PixelRows.h"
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

// The coordinate on the grid of a full-resolution pixel's centre, split into its lower block and
// the weight of the next one.
struct Tap {
    int i;
    float t;
};
Tap tapOf(int x, int f) {
    float const u = (float(x) + 0.5f) / float(f) - 0.5f;
    float const i = std::floor(u);
    return {int(i), u - i};
}

using Quad = float __attribute__((vector_size(16)));

bool finite(Quad const& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) && std::isfinite(v[3]);
}

// The sum of the box's samples, each one that is not finite counted as zero.
Quad finiteSum(LayerRow const& row, Box const& full, Box const& box, bool premultiply) {
    Quad sum{};
    std::vector<float> scratch(std::size_t(full.width()) * 4);
    for (int y = box.y0; y < box.y1; ++y) {
        float const* p = row(y, scratch.data()) + std::size_t(box.x0 - full.x0) * 4;
        for (int x = box.x0; x < box.x1; ++x, p += 4)
            for (int c = 0; c < 4; ++c) {
                float const v = c == 3 || !premultiply ? p[c] : p[c] * p[3];
                sum[c] += std::isfinite(v) ? v : 0.0f;
            }
    }
    return sum;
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
    int const width = blocks.width(), columns = full.width();
    Parallel::forEachRow(blocks.y0, blocks.y1, [&](int j) {
        // The block's rows summed down (premultiplied as they are added), then each block's
        // columns across; a block whose sum is not finite is summed again sample by sample.
        thread_local std::vector<Quad> down;
        thread_local std::vector<float> scratch;
        down.assign(std::size_t(columns), Quad{});
        scratch.resize(std::size_t(columns) * 4);
        int const y0 = std::max(j * f, full.y0), y1 = std::min((j + 1) * f, full.y1);
        for (int y = y0; y < y1; ++y) {
            float const* p = row(y, scratch.data());
            for (int x = 0; x < columns; ++x, p += 4) {
                Quad v;
                std::memcpy(&v, p, sizeof v);
                if (premultiply) v *= Quad{p[3], p[3], p[3], 1.0f};
                down[std::size_t(x)] += v;
            }
        }
        float* o = kit::pixels::at(*means, 4, blocks.x0, j);
        for (int i = blocks.x0; i < blocks.x1; ++i, o += 4) {
            int const x0 = std::max(i * f, full.x0), x1 = std::min((i + 1) * f, full.x1);
            Quad sum{};
            for (int x = x0; x < x1; ++x) sum += down[std::size_t(x - full.x0)];
            if (!finite(sum)) sum = finiteSum(row, full, Box(x0, y0, x1, y1), premultiply);
            sum /= float((x1 - x0) * (y1 - y0));
            std::memcpy(o, &sum, sizeof sum);
        }
    });
    ImagePtr const blurred = engine.create(d, Image::kType_Host);
    blurAtSourceEdges(engine, true, *means, *blurred, blocks,
                      Point2D{coarseRadius(radius.x, f), coarseRadius(radius.y, f)}, EdgeMode::Reflect);
    return {blurred, f, full};
}

void upsampledRow(ReducedLayer const& layer, int y, int x0, int n, float* out) {
    Image const& m = *layer.means;
    int const f = layer.factor;
    Box const& b = m.dod;
    Tap const ty = tapOf(y, f);
    float const* r0 = kit::pixels::at(m, 4, b.x0, std::clamp(ty.i, b.y0, b.y1 - 1));
    float const* r1 = kit::pixels::at(m, 4, b.x0, std::clamp(ty.i + 1, b.y0, b.y1 - 1));
    // The two rows mixed over the blocks the pixels read, then across: between the centres of
    // blocks i and i + 1 the pixels lie at (k + 0.5) / f of the way (exactly, f a power of two),
    // before the first centre and after the last the nearest block's value.
    int const i0 = std::clamp(tapOf(x0, f).i, b.x0, b.x1 - 1), i1 = std::clamp(tapOf(x0 + n - 1, f).i + 1, b.x0, b.x1 - 1);
    thread_local std::vector<Quad> mixed;
    mixed.resize(std::size_t(i1 - i0 + 1));
    Quad const t = Quad{} + ty.t;
    for (int i = i0; i <= i1; ++i) {
        Quad a, c;
        std::memcpy(&a, r0 + std::size_t(i - b.x0) * 4, sizeof a);
        std::memcpy(&c, r1 + std::size_t(i - b.x0) * 4, sizeof c);
        mixed[std::size_t(i - i0)] = a + t * (c - a);
    }
    int x = x0;
    int const end = x0 + n;
    auto put = [&out](Quad const& v) {
        std::memcpy(out, &v, sizeof v);
        out += 4;
    };
    for (; x < end && tapOf(x, f).i < i0; ++x) put(mixed[0]);
    while (x < end) {
        Tap const tx = tapOf(x, f);
        if (tx.i >= i1) break;
        Quad const a = mixed[std::size_t(tx.i - i0)], d = mixed[std::size_t(tx.i + 1 - i0)] - a;
        // The pixels to the next block's centre.
        int const stop = std::min(end, (tx.i + 1) * f + f / 2);
        for (int k = (x - f / 2) - tx.i * f; x < stop; ++x, ++k) put(a + ((float(k) + 0.5f) / float(f)) * d);
    }
    for (; x < end; ++x) put(mixed[std::size_t(i1 - i0)]);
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
