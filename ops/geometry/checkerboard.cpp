// "checkerboard": cells of the colour and black over the request (the frame when unbounded).
// Cells are (e / PA, e) whole pixels, e = H / "amount"; the cell starting at (0, 0) has the
// colour. The alpha is never scaled: 1 for "RGBA", 0 for "RGB". A cell without a whole pixel
// gives a half-intensity plane.
//
// Engines: the CPU rows and the kernel "ostrel.checkerboard" write the same four floats; the CPU
// output is float whatever the output format (OpenCL stores into the render's format).
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_checkerboard {
namespace {

enum class Channels { RGB, RGBA };

struct Params {
    float amount = 16;
    Pixel color{1, 1, 1, 1};
    Channels channels = Channels::RGBA;
};

// Whole pixels of a cell side; 0 for one below a pixel.
std::int32_t cellOf(float v) { return v >= 1.0f && v < 2147483520.0f ? std::int32_t(v) : 0; }

class CheckerboardOperator : public kit::Op<CheckerboardOperator, Params> {
public:
    static constexpr char kName[] = "checkerboard";
    static inline kit::Decl<Params> const kDecl{
        kit::output(),
        kit::param("amount", ParamDef(16.0, 2.0, 200.0).setLabel("Amount"), &Params::amount),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("channels", kit::menu(Channels::RGBA, {"RGB", "RGBA"}).setLabel("Channels"), &Params::channels),
    };

    bool prepare(ID const&, InputContext const&, OutputContext& out) const override {
        if (out.dod.isEmpty()) out.dod = Box::infiniteBox();
        out.channelMask = Image::kChannelMask_RGBA;
        return true;
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine& engine = geometry::engineOf(kName, ctx);
        OutputContext const& out = ctx.output;
        Box const box = kit::regionOf(out.roi, Box(0, 0, out.size.width, out.size.height));
        bool const ocl = engine.type() == Engine::kType_OpenCL;
        Image::Descriptor const d{out.size, ocl ? Image::Format(out.format) : Image::kFormat_Float,
                                  Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box};
        kit::ImagePtr const output = engine.create(d, Image::kType_Engine);
        ctx.image = output;
        float const e = float(out.size.height) / p.amount;
        Size const cell{cellOf(e / out.pixelAspect), cellOf(e)};
        Pixel const c{p.color.r, p.color.g, p.color.b, p.channels == Channels::RGBA ? 1.0f : 0.0f};
        if (ocl) {
            geometry::launch(kName, engine, "ostrel.checkerboard", box, output, cell, c);
            return true;
        }
        Image& o = *output;
        std::int64_t const cw = cell.width, ch = cell.height;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            Pixel* px = o.row<Pixel>(y) + std::ptrdiff_t(box.x0 - o.dod.x0);
            for (int x = box.x0; x < box.x1; ++x) {
                float v = 0.5f;
                if (cw > 0 && ch > 0) v = ((x + 100 * cw) / cw + (y + 100 * ch) / ch) % 2 == 0 ? 1.0f : 0.0f;
                *px++ = Pixel{c.r * v, c.g * v, c.b * v, c.a};
            }
        });
        return true;
    }
};

kit::Registration<CheckerboardOperator> const registration("Checkerboard", caps::kBlock);

}  // namespace
}  // namespace fxx::op_checkerboard
