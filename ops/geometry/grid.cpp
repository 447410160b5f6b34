// "grid": a rectangular grid of lines in a colour and opacity over the input, or on its own
// without one. The lines are a one-channel matte; "compositeColor" lays the colour through it
// onto the input, "alphaToColor" turns it into the colour when there is no input.
//
// Spacing (H / (ax × PA), H / ay) whole pixels, H the frame height and (ax, ay) "amount"; line
// widths (ceil(sx × s / PA / 2), ceil(sy × s / 2)), s "size", (sx, sy) the render scale. A sample
// is 1 where |x| mod spacing.x < width.x or |y| mod spacing.y < width.y. A spacing that does not
// fit a pixel count (0 at an "amount" of 0, or a frame smaller than one cell) leaves only the line
// through 0 in that direction.
//
// Regions: the matte covers the request (the frame when unbounded), in the input's size, or the
// frame's without input (whose domain is then unbounded). Engines: the CPU rows and the kernel
// "ostrel.grid" give the same samples; the CPU matte is float whatever the output format.
#include <cmath>
#include <cstdlib>

#include "framework/Child.h"
#include "ops/colour/alphaToColor.h"
#include "ops/colour/compositeColor.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_grid {
namespace {

struct Params {
    Point2D amount{16, 16};
    float size = 1;
    Pixel color{1, 1, 1, 1};
    float opacity = 100;
};

// Whole pixels of a spacing; 0 for one that is not a positive count (infinite, NaN, below 1).
std::int32_t spacingOf(float v) { return v >= 1.0f && v < 2147483520.0f ? std::int32_t(v) : 0; }

// On a line of spacing `sp` and width `w` at coordinate c.
bool onLine(std::int64_t c, std::int32_t sp, std::int32_t w) {
    std::int64_t const a = c < 0 ? -c : c;
    return (sp > 0 ? a % sp : a) < w;
}

class GridOperator : public kit::Op<GridOperator, Params> {
public:
    static constexpr char kName[] = "grid";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba(String("Input")).setOptional(true)),
        kit::output(),
        kit::children(),  // compositeColor, alphaToColor: nothing forwarded
        kit::param("amount", ParamDef::gangedSize(16.0f, 0.0f, 100.0f).setLabel("Amount"), &Params::amount),
        kit::param("size", ParamDef(1.0f, 0.25f, 10.0f).setLabel("Size"), &Params::size),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("opacity", ParamDef(100.0f, 0.0f, 100.0f).setLabel("Opacity"), &Params::opacity),
    };

    void initChildren(InitContext& ctx) {
        composite_.init(ctx);
        toColor_.init(ctx);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        if (!out.dod.isEmpty()) {
            composite_(in).prepareOp(kit::kOutputId, out);
        } else {
            out.dod = Box::infiniteBox();
            out.channelMask = Image::kChannelMask_RGBA;
            toColor_(in).prepareOp(kit::kOutputId, out);
        }
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        Params const p = params(in);
        Engine& engine = geometry::engineOf(kName, ctx);
        OutputContext const& out = ctx.output;
        Box const box = kit::regionOf(out.roi, Box(0, 0, out.size.width, out.size.height));
        kit::ImagePtr const input = ctx.image ? engine.ready(ctx.image) : nullptr;
        bool const ocl = engine.type() == Engine::kType_OpenCL;
        if (box.isEmpty()) {  // nothing to draw or to blend: an empty picture of the output's kind
            Image::Descriptor const none = input ? kit::outputDescriptor(*input, box)
                                                 : Image::Descriptor{out.size, Image::kFormat_Float, Image::kChannelMask_RGBA,
                                                                     Image::ALPHA_STRAIGHT, box};
            ctx.image = engine.create(none, Image::kType_Engine);
            return true;
        }

        Image::Format const format = input ? input->format : Image::Format(out.format);
        Image::Descriptor const d{input ? input->size : out.size, ocl ? format : Image::kFormat_Float,
                                  Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
        kit::ImagePtr const matte = engine.create(d, Image::kType_Engine);
        float const h = float(out.size.height), pa = out.pixelAspect;
        Size const spacing{spacingOf(h / (p.amount.x * pa)), spacingOf(h / p.amount.y)};
        Point const width{geometry::ceilToInt(out.downsample.x * p.size / pa * 0.5f),
                          geometry::ceilToInt(p.size * out.downsample.y * 0.5f)};
        if (ocl) {
            geometry::launch(kName, engine, "ostrel.grid", box, matte, spacing, width);
        } else {
            Image& m = *matte;
            Parallel::forEachRow(box.y0, box.y1, [&](int y) {
                float* o = m.row<float>(y) + std::ptrdiff_t(box.x0 - m.dod.x0);
                bool const row = onLine(y, spacing.height, width.y);
                for (int x = box.x0; x < box.x1; ++x) *o++ = row || onLine(x, spacing.width, width.x) ? 1.0f : 0.0f;
            });
        }

        float const o = p.opacity / 100.0f;
        if (input) {
            composite_(in, {.opacity = o * 100.0f, .color = p.color}).input(ID("matte"), matte).input(input).run(ctx);
        } else {
            toColor_(in, {.color = {p.color.r, p.color.g, p.color.b, p.color.a * o}}).input(matte).run(ctx);
        }
        return true;
    }

private:
    kit::Child<ops::CompositeColor> composite_;
    kit::Child<ops::AlphaToColor> toColor_;
};

kit::Registration<GridOperator> const registration("Grid", caps::kBlock);

}  // namespace
}  // namespace fxx::op_grid
