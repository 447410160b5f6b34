// The pictures the studio keyer computes itself (corvaleStudio.h): the spill map, the matte status
// and the soft crop. Each is one rule per pixel, run as row bands on the CPU and as a kernel of
// program "corvale" on OpenCL with the same arithmetic (the engines agree to the float).
#include <algorithm>
#include <cmath>

#include "core/Parallel.h"
#include "effects/keyer/corvaleStudio.h"
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"

namespace fxx::corvale_studio {
namespace {

// Computes three per-pixel pictures for a chroma keyer, with no state kept between calls. Each
// entry point first makes its input ready for the engine, then creates a float output over the
// region to fill and returns it at once when there is nothing to compute. After that the engine's
// type picks the path: a named kernel, or a loop over host rows. The two paths must be changed
// together, since a caller cannot tell which one ran.
char const kOp[] = "corvaleStudio";

bool onDevice(Engine& engine) {
    return engine.type() == Engine::kType_OpenCL;
}

// A float picture of the source's size over the box, with the channels and alpha state given.
ImagePtr picture(Engine& engine, Image const& source, Box const& box, Image::ChannelMask mask, Image::AlphaType alpha) {
    Image::Descriptor d = kit::outputDescriptor(source, box);
    d.format = Image::kFormat_Float;
    d.channelMask = mask;
    d.alphaType = alpha;
    return engine.create(d, Image::kType_Engine);
}

// Readies the picture before looking at its format, and converts only on a mismatch. A picture
// that already fits comes back as it is, so callers must only read the result.
ImagePtr floatRgba(Engine& engine, ImagePtr const& image) {
    ImagePtr const ready = engine.ready(image);
    if (ready->format == Image::kFormat_Float && ready->channelMask == Image::kChannelMask_RGBA) return ready;
    return engine.convert(ready, Image::kFormat_Float, Image::kChannelMask_RGBA);
}

}  // namespace

ImagePtr makeSpillMap(Engine& engine, ImagePtr const& source, ImagePtr const& keyed, Box const& box) {
    ImagePtr const s = floatRgba(engine, source), k = floatRgba(engine, keyed);
    // Cutting the box to both data boxes keeps every read inside both pictures, so the map may
    // cover less than was asked for.
    Box const region = box.intersect(s->dod).intersect(k->dod);
    ImagePtr const map = picture(engine, *s, region, Image::kChannelMask_A, Image::ALPHA_OPAQUE);
    if (region.isEmpty()) return map;
    if (onDevice(engine)) {
        ocl::Kernel::Runner(kit::kernel(kOp, engine, "corvale.makeSpillMap")).args(*map, s, k).executePadded(region);
        return map;
    }
    kit::mapPixels(kOp, *s, *k, *map, region, [](Pixel a, Pixel b) {
        // For a source (0.2, 0.9, 0.3) and a key (0.2, 0.5, 0.3) with alpha 0.5, the largest
        // difference is 0.4 and d is 0.2.
        float const d = std::max(std::max(std::fabs(a.r - b.r), std::fabs(a.g - b.g)), std::fabs(a.b - b.b)) * b.a;
        return Pixel{d, d, d, d};
    });
    return map;
}

ImagePtr matteStatus(Engine& engine, ImagePtr const& source, Box const& box) {
    ImagePtr const s = engine.ready(source);
    Box const region = box.intersect(s->dod);
    Image::AlphaType const alpha = s->channelMask == Image::kChannelMask_RGBA ? s->alphaType : Image::ALPHA_STRAIGHT;
    ImagePtr const status = picture(engine, *s, region, Image::kChannelMask_RGBA, alpha);
    if (region.isEmpty()) return status;
    if (onDevice(engine)) {
        ocl::Kernel::Runner(kit::kernel(kOp, engine, "corvale.matteStatus")).args(*status, s).executePadded(region);
        return status;
    }
    // Only the CPU path needs float input; the kernel above is handed s in whatever format it has.
    ImagePtr const f =
        s->format == Image::kFormat_Float ? s : engine.convert(s, Image::kFormat_Float, Image::ChannelMask(0));
    kit::mapPixels(kOp, *f, *status, region, [](Pixel p) {
        // Both comparisons are strict: 0.999 gives 0.5, while exactly 1 stays 1 and 1.2 stays 1.2.
        // A NaN fails them and passes through.
        float const v = p.a > 0.0f && p.a < 1.0f ? 0.5f : p.a;
        return Pixel{v, v, v, 1.0f};
    });
    return status;
}

ImagePtr cropOutside(Engine& engine, ImagePtr const& source, Point2D ulc, Point2D lrc, Box const& region) {
    ImagePtr const s = floatRgba(engine, source);
    // The mask is asked of the original picture, because s is RGBA after floatRgba whatever came
    // in.
    Image::AlphaType const alpha = source->channelMask == Image::kChannelMask_RGBA ? s->alphaType : Image::ALPHA_OPAQUE;
    ImagePtr const out = picture(engine, *s, region, Image::kChannelMask_RGBA, alpha);
    // An empty source has no edge pixel to repeat, and std::clamp below needs its lower bound not
    // to exceed its upper one.
    if (region.isEmpty() || s->dod.isEmpty()) return out;
    if (onDevice(engine)) {
        ocl::Kernel::Runner(kit::kernel(kOp, engine, "corvale.cropOutside"))
            .args(*out, s, ulc, lrc)
            .executePadded(region);
        return out;
    }
    Image const& src = *s;
    Parallel::forEachRow(region.y0, region.y1, [&](int y) {
        float const* row = src.row<float>(std::clamp(y, src.dod.y0, src.dod.y1 - 1));
        float* o = out->row<float>(y);
        float const fy = float(y);
        for (int x = region.x0; x < region.x1; ++x, o += 4) {
            // Rows start at the data box's left edge, hence the subtraction: with dod.x0 = 10, x =
            // 12 reads from float 8 and x = 7 is clamped to float 0.
            float const* p = row + 4 * (std::clamp(x, src.dod.x0, src.dod.x1 - 1) - src.dod.x0);
            float const fx = float(x);
            // The smallest distance to the four sides decides. With ulc.x = 10.5 and the other
            // sides far away, x = 10 gives 0, x = 11 gives 0.5 and x = 12 gives 1. Corners in
            // swapped order give 0 everywhere.
            float const t =
                std::clamp(std::min(std::min(fx - ulc.x, fy - ulc.y), std::min(lrc.x - fx, lrc.y - fy)), 0.0f, 1.0f);
            o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = p[3] * t;
        }
    });
    return out;
}

StringList channelItems() {
    // Built once, on the first call, and returned by value.
    static StringList const items{"Red", "Green", "Blue", "Alpha", "Luminance"};
    return items;
}

}  // namespace fxx::corvale_studio
