// The flow pictures and the warp on either engine: the "flow" program's kernels on OpenCL, the
// host rows of FlowRender.cpp on the CPU.
#include "effects/blur/motion/FlowRender.h"
#include "framework/Filter.h"
#include "image/Engine.h"
#include "core/Parallel.h"
#include "image/OclKernel.h"

namespace fxx::motionblur {
namespace {

constexpr char kName[] = "mlMotionBlur";

// Copies the size, data box and remaining fields of `like` and changes only the pixel layout, so
// an image created from the result covers the same box. Callers that need another alpha type or a
// smaller box change the returned copy.
Image::Descriptor floatRgba(Image const& like) {
    Image::Descriptor d = like.descriptor();
    d.format = Image::kFormat_Float;
    d.channelMask = Image::kChannelMask_RGBA;
    return d;
}

// A flow picture: on OpenCL a new image from `kernel` over the flow's box, on the CPU the flow
// itself rewritten by `host`.
template <class Host, class... Scalars>
ImagePtr picture(Engine& engine, ImagePtr const& flow, char const* kernel, Host&& host, Scalars... scalars) {
    // `clMem` on the image that `ready` returns picks the route, here and in the functions below.
    // `scalars` go to the kernel alone, by position; `host` gets just the image and must capture
    // its own parameters.
    ImagePtr ready = engine.ready(flow);
    if (ready->clMem) {
        ImagePtr out = engine.create(floatRgba(*ready), Image::kType_Engine);
        ocl::runKernel(kit::kernel(kName, engine, kernel), ready->dod, out, ready, scalars...);
        return out;
    }
    // When the flow already is float RGBA on the host, `host` writes over the caller's pixels, so
    // the motion is gone afterwards. The OpenCL route leaves the flow intact.
    ImagePtr const rows = engine.convert(ready, Image::kFormat_Float, Image::kChannelMask_RGBA);
    host(*rows);
    return rows;
}

}  // namespace

ImagePtr uvMapOn(Engine& engine, ImagePtr const& flow, float maxDisplace, bool clamp) {
    // Only the kernel takes this scale; the host row function is given `maxDisplace` and the
    // image. A flow 3840 wide with `maxDisplace` 50 gives s = 100, so a motion of 100 pixels in x
    // maps to red 1.
    float const s = float(flow->size.width) / 1920.0f * maxDisplace;
    return picture(engine, flow, clamp ? "flow.render_uvmap_clamp" : "flow.render_uvmap",
                   [&](Image& f) { renderUvMap(f, maxDisplace, clamp); }, s);
}

ImagePtr speedMapOn(Engine& engine, ImagePtr const& flow, float speedScale, float suppressLowMotion) {
    // With `speedScale` 100 and a height of 1000, s is 0.1 and a suppressed speed of 5 pixels
    // gives grey 0.5.
    float const s = speedScale / float(flow->size.height);
    return picture(engine, flow, "flow.render_speed_map",
                   [&](Image& f) { renderSpeedMap(f, speedScale, suppressLowMotion); }, s, suppressLowMotion);
}

ImagePtr colorizedFlowOn(Engine& engine, ImagePtr const& flow) {
    float const s = 100.0f / float(flow->size.height);
    return picture(engine, flow, "flow.render_flow", [&](Image& f) { renderColorizedFlow(f); }, s);
}

ImagePtr uvExtractOn(Engine& engine, ImagePtr const& source, float maxDisplace, bool invertY) {
    ImagePtr ready = engine.ready(source);
    ImagePtr out = engine.create(floatRgba(*ready), Image::kType_Engine);
    if (ready->clMem) {
        // Red 0.75 in a layer 3840 wide with `maxDisplace` 10 gives s = 20 and a motion of (2 x
        // 0.75 - 1) x 20 = 10 pixels.
        float const s = float(ready->size.width) / 1920.0f * maxDisplace;
        ocl::runKernel(kit::kernel(kName, engine, invertY ? "flow.uv_extract_invertY" : "flow.uv_extract"), ready->dod,
                       out, ready, s);
    } else {
        uvExtract(*engine.convert(ready, Image::kFormat_Float, Image::kChannelMask_RGBA), *out, maxDisplace, invertY);
    }
    return out;
}

ImagePtr premixOn(Engine& engine, ImagePtr const& forward, ImagePtr const& reverse) {
    ImagePtr f = engine.ready(forward), r = engine.ready(reverse);
    ImagePtr out = engine.create(floatRgba(*f), Image::kType_Engine);
    // The forward flow alone decides the route and the output's box; the reverse flow is expected
    // on the same side, as both come from the same engine's `ready`.
    if (f->clMem) {
        ocl::runKernel(kit::kernel(kName, engine, "flow.premix"), f->dod, out, f, r);
    } else {
        premixFlows(*engine.convert(f, Image::kFormat_Float, Image::kChannelMask_RGBA),
                    *engine.convert(r, Image::kFormat_Float, Image::kChannelMask_RGBA), *out);
    }
    return out;
}

ImagePtr vectorShapesOn(Engine& engine, ImagePtr const& flow, float speedScale, float suppressLowMotion,
                        Pixel const& color, float density) {
    ImagePtr f = engine.ready(flow);
    Image::Descriptor d = floatRgba(*f);
    d.alphaType = Image::ALPHA_PREMULT;
    ImagePtr out = engine.create(d, Image::kType_Engine);
    if (f->clMem) {
        // The kernel takes the scale already divided by 10, whereas the host function below takes
        // `speedScale` undivided. Dividing in both places would shrink the arrows tenfold.
        ocl::runKernel(kit::kernel(kName, engine, "flow.render_vector_shapes"), f->dod, out, f, speedScale / 10.0f,
                       suppressLowMotion, color, density);
    } else {
        renderVectorShapes(*engine.convert(f, Image::kFormat_Float, Image::kChannelMask_RGBA), *out, speedScale,
                           suppressLowMotion, color, density);
    }
    return out;
}

ImagePtr fourChannelFlowOn(Engine& engine, ImagePtr const& raw) {
    ImagePtr ready = engine.ready(raw);
    Image::Descriptor d = floatRgba(*ready);
    d.alphaType = Image::ALPHA_PREMULT;
    ImagePtr out = engine.create(d, Image::kType_Engine);
    if (ready->clMem) {
        ocl::runKernel(kit::kernel(kName, engine, "flow.uv_four_channel"), ready->dod, out, ready, 1.0f);
        return out;
    }
    // The mask of 0 names no layout, so the channel count is read back from the result instead of
    // being assumed.
    ImagePtr const rows = engine.convert(ready, Image::kFormat_Float, Image::ChannelMask(0));
    // At least 1, so that the input pointer advances with every pixel.
    int const channels = std::max(1, Image::channelCount(Image::ChannelMask(rows->channelMask)));
    Box const box = rows->dod;
    Parallel::forEachRow(box.y0, box.y1, [&](int y) {
        float const* in = reinterpret_cast<float const*>(rows->pixel(box.x0, y));
        float* o = reinterpret_cast<float*>(out->pixel(box.x0, y));
        for (int x = box.x0; x < box.x1; ++x, in += channels, o += 4) {
            o[0] = in[0];
            // With a single channel, `in[1]` would be the next pixel's value, or lie beyond the
            // last one, so the vertical motion is 0.
            o[1] = channels > 1 ? in[1] : 0.0f;
            o[2] = 0.0f;
            o[3] = 1.0f;
        }
    });
    return out;
}

ImagePtr warpOn(Engine& engine, ImagePtr const& input, ImagePtr const& flow, WarpSettings const& s, Box const* region,
                bool overFlow) {
    ImagePtr in = engine.ready(input), f = engine.ready(flow);
    Image::Descriptor d = floatRgba(*f);
    // Narrows the output to the tile: a flow box spanning x 0 to 1920 and a region spanning 512 to
    // 1024 leave 512 to 1024. A region that misses the box is ignored and the whole box is warped.
    // The OpenCL kernel runs over the flow's full box, so its output must keep that box.
    if (region && !f->clMem && !d.dod.intersect(*region).isEmpty()) d.dod = d.dod.intersect(*region);
    // A pixel's samples read its own motion alone, before its output is written: the warp can
    // overwrite a float RGBA flow that no one else reads, rather than fill a fresh frame. Where
    // nothing moves (a still shot) the warp is the input over the same box: the input itself.
    if (overFlow && !f->clMem && d.dod == f->dod && f.get() != in.get() && f->format == Image::kFormat_Float &&
        f->channelMask == Image::kChannelMask_RGBA) {
        ImagePtr const rows = engine.convert(in, Image::kFormat_Float, Image::kChannelMask_RGBA);
        // Equal pointers mean no conversion took place, so returning `rows` hands back the
        // caller's own input. The boxes must match too, since the result has to cover exactly the
        // flow's box.
        if (rows.get() == in.get() && rows->dod == f->dod && stillEverywhere(*rows, *f, s)) return rows;
        // The flow is both source and destination here. That works only while the input is a
        // different image, because samples read neighbouring input pixels that may already have
        // been overwritten; hence the `f.get() != in.get()` test above.
        warp(*rows, *f, *f, s);
        return f;
    }
    ImagePtr out = engine.create(d, Image::kType_Engine);
    if (f->clMem) {
        // The input goes to the kernel in its own layout, so its channel mask is passed along,
        // while the host route converts it to float RGBA. `maxMotion` is passed to either kernel;
        // `limitMotion` acts through the choice of kernel. A sample count of 0 or less becomes 1.
        ocl::runKernel(kit::kernel(kName, engine, s.limitMotion ? "flow.mix_warp_limit" : "flow.mix_warp"), f->dod, out,
                       in, f, int(s.edgeMode), int(in->channelMask), s.shutter, std::max(1, s.samples), s.maxMotion,
                       s.suppressLowMotion, s.phase, s.bias, s.sign);
    } else {
        warp(*engine.convert(in, Image::kFormat_Float, Image::kChannelMask_RGBA),
             *engine.convert(f, Image::kFormat_Float, Image::kChannelMask_RGBA), *out, s);
    }
    return out;
}

}  // namespace fxx::motionblur
