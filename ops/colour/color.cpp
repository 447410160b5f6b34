// "color": a generator without input that fills the requested region (the frame when the request
// is unbounded) with one colour. "channels" "RGB" writes the colour with alpha 0, "RGBA" (the
// default) with its own alpha. The output is straight RGBA: 32-bit float on the CPU engine, the
// render's format on OpenCL (whose formats clamp as they store).
//
// Engines: the CPU rows and the kernel "ostrel.color" write the same four floats.
#include "core/Parallel.h"
#include "framework/Filter.h"
#include "image/OclKernel.h"

namespace fxx::op_color {
namespace {

using kit::ImagePtr;

enum class Channels { RGB, RGBA };

struct Params {
    Pixel color{0.0f, 0.0f, 0.0f, 1.0f};
    Channels channels = Channels::RGBA;
};

class ColorOperator : public kit::Op<ColorOperator, Params> {
public:
    static constexpr char kName[] = "color";
    static inline kit::Decl<Params> const kDecl{
        kit::output(),
        kit::param("color", ParamDef::color(Pixel{0.0f, 0.0f, 0.0f, 1.0f}).setLabel("Color"), &Params::color),
        kit::param("channels", kit::menu(Channels::RGBA, {"RGB", "RGBA"}).setLabel("Channels"), &Params::channels),
    };

    // Wherever it is asked: an unknown domain becomes the whole plane.
    bool prepare(ID const&, InputContext const&, OutputContext& out) const override {
        if (out.dod.isEmpty()) out.dod = Box::infiniteBox();
        out.channelMask = Image::kChannelMask_RGBA;
        return true;
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* const engine = &engineOf(ctx);
        Pixel c = p.color;
        if (p.channels == Channels::RGB) c.a = 0.0f;
        Size const frame = ctx.output.size;
        Box const box = kit::regionOf(ctx.output.roi, Box(0, 0, frame.width, frame.height));
        bool const ocl = engine->type() == Engine::kType_OpenCL;
        Image::Descriptor const d{frame, ocl ? Image::Format(ctx.output.format) : Image::kFormat_Float,
                                  Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box};
        ImagePtr const output = engine->create(d, Image::kType_Engine);
        ctx.image = output;
        if (box.isEmpty()) return true;
        if (ocl) {
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "ostrel.color")).args(output, c).execute(box);
            return true;
        }
        Image& out = *output;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            Pixel* o = out.row<Pixel>(y) + std::ptrdiff_t(box.x0 - out.dod.x0);
            for (int x = box.x0; x < box.x1; ++x) *o++ = c;
        });
        return true;
    }
};

kit::Registration<ColorOperator> const registration("Color", caps::kBlock);

}  // namespace
}  // namespace fxx::op_color
