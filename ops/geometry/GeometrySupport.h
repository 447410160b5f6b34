#pragma once
// What the geometry building blocks share: asking an input for a region without losing the
// caller's request, the output image of a resampler, kernel launches that skip empty regions,
// pixels of any layout read as four floats the way the kernels read them, and float-to-integer
// conversions that survive any float.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/Geometry.h"
#include "core/Parallel.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/OclKernel.h"

namespace fxx::geometry {

using kit::ImagePtr;

// What a resampler reads of an input when where it reads depends on the input itself (its size,
// its data box): everything the input has. A tile then gets exactly the whole frame's pixels.
inline constexpr Box everything() { return Box::infiniteBox(); }

// Prepares the input asking it for `reads`, keeping the caller's request. The output's domain
// becomes the input's (`takeDomain`) or stays as the caller set it.
inline void prepareInput(Operator::InputContext const& in, ID const& input, Operator::OutputContext& out,
                         Box const& reads, bool takeDomain) {
    Operator::OutputContext request = out;
    request.roi = reads;
    in.prepare(input, request);
    if (takeDomain) out.dod = request.dod;
}

// Evaluates the input into the context over `reads`, then puts the caller's request back.
inline void evalInputOver(Operator::InputContext const& in, ID const& input, Operator::EvalContext& ctx, Box const& reads) {
    Box const roi = ctx.output.roi;
    ctx.output.roi = reads;
    in.eval(input, ctx);
    ctx.output.roi = roi;
}

// The engine of the evaluation, or an error naming the operator.
using kit::engineOf;

// A new image like `source` (its format and channels, its alpha state when RGBA, opaque otherwise)
// of the given frame size over the box, made by the engine and set as the context's image.
inline ImagePtr makeOutput(Engine& engine, Operator::EvalContext& ctx, Image const& source, Size size, Box const& box) {
    Image::Descriptor d = kit::outputDescriptor(source, box);
    d.size = size;
    ImagePtr out = engine.create(d, Image::kType_Engine);
    ctx.image = out;
    return out;
}

// The generators of one-channel mattes ("gradient", "spotGrad") have no input: their domain is
// whatever is asked of them (an empty one becomes the infinite box) and they give one channel.
inline bool prepareMatte(Operator::OutputContext& out) {
    if (out.dod.isEmpty()) out.dod = Box::infiniteBox();
    out.channelMask = Image::kChannelMask_A;
    return true;
}

// A generator's matte: a one-channel float image of the engine's kind over the request (the frame
// when unbounded), set as the context's image. `box` is the region to write, empty when there is
// nothing to compute (an empty request or frame).
inline ImagePtr makeMatte(char const* op, Operator::EvalContext& ctx, Box& box) {
    Engine& engine = engineOf(op, ctx);
    Size const frame = ctx.output.size;
    box = ctx.output.roi.isInfinite() ? Box(0, 0, frame.width, frame.height) : ctx.output.roi;
    Image::Descriptor const d{frame, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
    ImagePtr out = engine.create(d, Image::kType_Engine);
    ctx.image = out;
    if (frame.width <= 0 || frame.height <= 0) box = Box();
    return out;
}

// Runs the kernel over the box: nothing is fetched or enqueued for an empty box; a kernel the
// engine lacks is an OpenCL error naming it (the host then renders on the CPU).
template <class... Args>
void launch(char const* op, Engine& engine, char const* kernel, Box const& box, Args const&... args) {
    if (box.isEmpty()) return;
    ocl::Kernel::Runner(kit::kernel(op, engine, kernel)).args(args...).execute(box);
}

// Pixel (x, y) of a float host image as the kernels read it: a one-channel value in all four
// components, two channels as (r, g, 0, 1), four as stored; zero outside the data box and for an
// image without channels.
inline void readAsFour(Image const& image, int x, int y, float out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    if (!image.dod.contains(x, y)) return;
    float const* p = reinterpret_cast<float const*>(image.pixel(x, y));
    switch (Image::channelCount(image.channelMask)) {
    case 1: out[0] = out[1] = out[2] = out[3] = p[0]; break;
    case 2: out[0] = p[0], out[1] = p[1], out[3] = 1.0f; break;
    case 4: out[0] = p[0], out[1] = p[1], out[2] = p[2], out[3] = p[3]; break;
    default: break;
    }
}

// Runs body(y, x0, x1) for every row y of the region, each row in spans of at most `span`
// columns: the rows are cut into bands over threads (fxx::Parallel), and each band is walked a
// column strip at a time, so that a resampler reading the source along a slanted line revisits
// the same source rows while they are still cached. Every pixel is computed on its own, so the
// result does not depend on the walk.
template <class Body>
void forEachSpan(Box const& region, int span, Body&& body) {
    if (region.isEmpty()) return;
    Parallel::forEachBand(region.y0, region.y1, [&](int b, int e) {
        for (int x0 = region.x0; x0 < region.x1; x0 += span) {
            int const x1 = int(std::min<std::int64_t>(std::int64_t(x0) + span, region.x1));
            for (int y = b; y < e; ++y) body(y, x0, x1);
        }
    });
}

// Runs body.template operator()<N>() for the image's floats per pixel (1, 2 or 4); nothing for an
// image without channels.
template <class Body>
void byChannels(Image const& image, Body&& body) {
    switch (Image::channelCount(image.channelMask)) {
    case 1: body.template operator()<1>(); break;
    case 2: body.template operator()<2>(); break;
    case 4: body.template operator()<4>(); break;
    default: break;
    }
}

// Float to int conversions that saturate at the int range, NaN giving 0.
inline std::int32_t saturate(double v) {
    if (!(v == v)) return 0;
    if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return std::int32_t(v);
}
inline std::int32_t floorToInt(double v) { return saturate(std::floor(v)); }
inline std::int32_t ceilToInt(double v) { return saturate(std::ceil(v)); }

}  // namespace fxx::geometry
