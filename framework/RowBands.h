#pragma once
// A chain of pixel-local steps run a band of rows at a time on the CPU. Each step of a composed
// operator (a child, a pass of the engine) makes a picture of the whole request: a chain of three
// pointwise children over a 4K float frame writes and reads back three frames of memory that no
// one keeps. Run over a band of a few rows instead, the chain's pictures stay in the cache from the
// first step to the last, and only the band's result is laid into the picture of the request.
//
//     ImagePtr const made = kit::inRowBands(engine, ctx, box, [&](Operator::EvalContext& band) {
//         first_(in).input(source).run(band);
//         return band.image && (second_(in).input(band.image).run(band), band.image != nullptr);
//     });
//
// `body` evaluates the chain over band.output.roi (its band of `box`) and leaves the band's picture
// in band.image, answering false where it cannot. The first band runs alone with the pool's
// threads (whatever a step makes once for a frame is made there, not by every band at once), the
// others at once, one task a band, each band's row loops inline on its thread. Only for a chain
// whose every step is a rule of each pixel alone: then the bands give the whole picture's bits.
// Null (for the caller's whole-picture road) where a band's picture is not packed float RGBA in
// host memory over exactly its band, or not of the first band's kind; the first band is checked
// before the others run.
#include <atomic>
#include <algorithm>
#include <cstring>

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/Kit.h"

namespace fxx::kit {

inline constexpr int kRowBandRows = 16;  // a quarter of a megabyte a picture at 4K in float

template <class Body>
ImagePtr inRowBands(Engine& engine, Operator::EvalContext const& ctx, Box const& box, Body const& body,
                    int rows = kRowBandRows) {
    if (engine.type() != Engine::kType_CPU || box.isEmpty() || box.isInfinite() || box.height() < 2 * rows) return nullptr;
    auto const bandOf = [&](int y0) { return Box(box.x0, y0, box.x1, std::min(y0 + rows, box.y1)); };
    auto const made = [&](Box const& band) -> ImagePtr {
        Operator::EvalContext c = childEval(ctx, band);
        if (!body(c) || !c.image) return nullptr;
        ImagePtr const picture = engine.ready(c.image);
        return hostFloatRGBA(*picture) && picture->dod == band ? picture : nullptr;
    };
    ImagePtr const first = made(bandOf(box.y0));
    if (!first) return nullptr;
    Image::Descriptor d = first->descriptor();
    d.dod = box;
    ImagePtr const out = engine.create(d, Image::kType_Engine);
    if (!out || !out->data) return nullptr;
    std::size_t const bytes = std::size_t(box.width()) * 4 * sizeof(float);
    auto const lay = [&](Image const& picture, Box const& band) {
        for (int y = band.y0; y < band.y1; ++y) std::memcpy(out->pixel(box.x0, y), picture.pixel(box.x0, y), bytes);
    };
    lay(*first, bandOf(box.y0));
    std::atomic<bool> whole{true};
    Parallel::forEachBandOf(rows, box.y0 + rows, box.y1, [&](int y0, int) {
        Parallel::Inline const inlined;  // one thread a band: the steps' own row loops run here
        if (!whole) return;
        Box const band = bandOf(y0);
        ImagePtr const picture = made(band);
        if (!picture || picture->alphaType != d.alphaType) {
            whole = false;
            return;
        }
        lay(*picture, band);
    });
    return whole ? out : nullptr;
}

}  // namespace fxx::kit
