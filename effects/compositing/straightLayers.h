#pragma once
// What the layer effects of this folder ("colorPaste", "mathComposite", "nonAdditiveMix",
// "opticalDissolve", "holdoutComposite") share: their pictures evaluated over the request and made
// ready for the engine, the straight colour most of them compute on (the kernels read the engine's
// straightened pictures, the CPU rows straighten premultiplied float pictures as they read them),
// the black clip of a foreground's colour and their outputs. The kernels are in kernels/brannelLayers.cl
// (program "brannel") and ops/matte/kernels/taveno.cl ("taveno.holdoutComposite").
#include <string>

#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"

namespace fxx::compositing {

using kit::ImagePtr;

inline ID const kForeground("foreground", -1, true);
inline ID const kBackground("background", -1, true);

// The engine of the evaluation, or an error naming the operator.
using kit::engineOf;

// The input evaluated over the context's request into a context of its own and made ready for the
// engine; null when it gives no picture.
inline ImagePtr readyInput(Operator::InputContext const& in, Operator::EvalContext const& ctx, ID const& id) {
    return kit::evalInput(in, ctx, id);
}

// The CPU rows straighten a float RGBA picture whose colour is multiplied by its alpha as they read
// it, instead of reading the engine's straightened copy (a pass and a frame of memory fewer); the
// result is the same to the bit.
inline bool straightensInRows(Engine const& engine, Image const& image) {
    return engine.type() != Engine::kType_OpenCL && image.format == Image::kFormat_Float &&
           image.channelMask == Image::kChannelMask_RGBA &&
           (image.alphaType == Image::ALPHA_PREMULT || image.alphaType == Image::ALPHA_UNKNOWN);
}

// Engine::straighten of one float pixel, step for step: the colour over the alpha, transparent
// black below an alpha of 0.0001.
inline Pixel straightPixel(Pixel const& p) {
    if (!(p.a >= 0.0001f)) return Pixel{};
    return Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a};
}

// A ready picture as the rows read it: straightened by the engine, or by the rows themselves.
struct StraightLayer {
    ImagePtr image;
    bool inRows = false;  // the rows straighten it (straightPixel)
};

inline StraightLayer straightLayer(Engine& engine, ImagePtr const& image) {
    if (!image) return {};
    if (straightensInRows(engine, *image)) return {image, true};
    return {engine.straighten(image), false};
}

// The alpha state of a straightened picture: opaque stays opaque, anything else is straight.
inline Image::AlphaType straightState(Image const& image) {
    return Image::alphaFor(image.channelMask,
                           image.alphaType == Image::ALPHA_OPAQUE ? Image::ALPHA_OPAQUE : Image::ALPHA_STRAIGHT);
}

// The black clip of a foreground's colour (the kernels' fgClip): a value at or below k becomes 0,
// the rest is stretched back over 1 - k; alpha is kept, and k = 0 changes nothing.
inline float clipValue(float v, float k, float range) { return v <= k ? 0.0f : (v - k) / range; }
inline Pixel clipBlack(Pixel const& f, float k) {
    if (k == 0.0f) return f;
    float const range = 1.0f - k;
    return Pixel{clipValue(f.r, k, range), clipValue(f.g, k, range), clipValue(f.b, k, range), f.a};
}

// The largest clip that keeps 1 - k above 0.
inline constexpr float kMaxBlackClip = 0.9999999f;

// A new image of the picture's kind over the box, set as the context's image.
inline ImagePtr createOutput(Engine& engine, Operator::EvalContext& ctx, Image const& model, Box const& box) {
    ctx.image = engine.create(kit::outputDescriptor(model, box), Image::kType_Engine);
    return ctx.image;
}

// The same for a picture read as straight colour: the output is straight.
inline ImagePtr createStraightOutput(Engine& engine, Operator::EvalContext& ctx, StraightLayer const& model,
                                     Box const& box) {
    Image::Descriptor d = kit::outputDescriptor(*model.image, box);
    if (model.inRows) d.alphaType = straightState(*model.image);
    ctx.image = engine.create(d, Image::kType_Engine);
    return ctx.image;
}

}  // namespace fxx::compositing
