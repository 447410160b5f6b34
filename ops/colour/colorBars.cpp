// "colorBars": a generator without input that draws a high-definition colour-bar test pattern
// with a near-black level row, laid out on a 1920 x 1080 reference grid and scaled to the frame.
//
// Pixel (x, y) of a W x H frame reads the grid at column u = x 1920 / W and row v = r 1080 / H
// (integer divisions toward zero), r = H - 1 - y while the rows count from the top of the frame
// (the host's order: the main bars lie at the top), else y. The grid's bands, in percent:
//   v >= 450        the main bars: 40 grey, 75 white, yellow, cyan, green, magenta, red, blue, 40
//                   grey; "intensity" other than 75 scales them by intensity / 75
//   360 <= v < 450  cyan, 100 white, 75 grey, blue
//   270 <= v < 360  yellow, black, a grey ramp (u - 446) 100 / 1028, 100 white, red
//   v < 270         the black-level row: 15 grey, black, 100 white, black, -2, black, 2, black, 4,
//                   black, 15 grey
// A level p becomes p / 100, then the video range p / 100 x 219/256 + 16/256 unless "outputIRE".
// Nothing is clamped. Alpha is 1 for "channels" "RGBA", 0 for "RGB"; the output is marked opaque.
//
// Regions: the output covers the request (the frame when the request is unbounded), in 32-bit
// float on the CPU engine and the render's format on OpenCL. The CPU rows and the kernel
// "ostrel.colorBars" compute the same levels (the ramp's quotient in double on the CPU, in float
// on the device: within 1e-6).
#include <cstdint>

#include "core/Parallel.h"
#include "framework/Filter.h"
#include "image/OclKernel.h"
#include "ops/colour/colorBars.h"

namespace fxx::op_colorBars {
namespace {

using kit::ImagePtr;
using Channels = ops::ColorBars::Channels;

using Params = ops::ColorBars::Params;

struct Levels {
    float r, g, b;
};

// The levels in percent at reference column u and row v, bounds tested in the order written.
Levels barLevels(std::int64_t u, std::int64_t v, float intensity) {
    if (v >= 450) {
        Levels l = u < 240    ? Levels{40, 40, 40}
                   : u <= 445  ? Levels{75, 75, 75}
                   : u <= 651  ? Levels{75, 75, 0}
                   : u <= 857  ? Levels{0, 75, 75}
                   : u <= 1061 ? Levels{0, 75, 0}
                   : u <= 1267 ? Levels{75, 0, 75}
                   : u <= 1473 ? Levels{75, 0, 0}
                   : u <= 1679 ? Levels{0, 0, 75}
                               : Levels{40, 40, 40};
        if (intensity != 75.0f) {
            float const k = intensity / 75.0f;
            l = Levels{l.r * k, l.g * k, l.b * k};
        }
        return l;
    }
    if (v >= 360)
        return u < 240 ? Levels{0, 100, 100} : u <= 445 ? Levels{100, 100, 100} : u <= 1679 ? Levels{75, 75, 75}
                                                                                              : Levels{0, 0, 100};
    if (v >= 270) {
        if (u < 240) return Levels{100, 100, 0};
        if (u <= 445) return Levels{0, 0, 0};
        if (u <= 1473) {
            float const ramp = float(double(u - 446) * 100.0 / 1028.0);
            return Levels{ramp, ramp, ramp};
        }
        return u <= 1679 ? Levels{100, 100, 100} : Levels{100, 0, 0};
    }
    float const k = u < 240    ? 15.0f
                    : u <= 547  ? 0.0f
                    : u <= 959  ? 100.0f
                    : u <= 1129 ? 0.0f
                    : u <= 1197 ? -2.0f
                    : u <= 1267 ? 0.0f
                    : u <= 1335 ? 2.0f
                    : u <= 1405 ? 0.0f
                    : u <= 1473 ? 4.0f
                    : u <= 1679 ? 0.0f
                                : 15.0f;
    return Levels{k, k, k};
}

class ColorBarsOperator : public kit::Op<ColorBarsOperator, Params> {
public:
    static constexpr auto& kName = ops::ColorBars::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::output(),
        kit::param("intensity", ParamDef(75.0, 0.0, 100.0).setLabel("Bar Intensity"), &Params::intensity),
        kit::param("outputIRE", ParamDef::boolean(false).setLabel("Output IRE"), &Params::outputIRE),
        kit::param("channels", kit::menu(Channels::RGBA, {"RGB", "RGBA"}).setLabel("Channels"), &Params::channels),
    };

    bool prepare(ID const&, InputContext const&, OutputContext& out) const override {
        out.dod = Box(0, 0, out.size.width, out.size.height);
        out.channelMask = Image::kChannelMask_RGBA;
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* const engine = &engineOf(ctx);
        float const alpha = p.channels == Channels::RGBA ? 1.0f : 0.0f;
        Size const frame = ctx.output.size;
        Box const box = kit::regionOf(ctx.output.roi, Box(0, 0, frame.width, frame.height));
        bool const ocl = engine->type() == Engine::kType_OpenCL;
        Image::Descriptor const d{frame, ocl ? Image::Format(ctx.output.format) : Image::kFormat_Float,
                                  Image::kChannelMask_RGBA, Image::ALPHA_OPAQUE, box};
        ImagePtr const output = engine->create(d, Image::kType_Engine);
        ctx.image = output;
        ctx.output.dod = Box(0, 0, frame.width, frame.height);
        // The pattern needs a frame to scale to.
        if (box.isEmpty() || frame.width <= 0 || frame.height <= 0) return true;
        int const flip = ctx.output.rowOrder == 0 ? 1 : 0;
        if (ocl) {
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "ostrel.colorBars"))
                .args(output, frame, p.intensity, alpha, int(p.outputIRE), flip)
                .execute(box);
            return true;
        }
        Image& out = *output;
        std::int64_t const W = frame.width, H = frame.height;
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            std::int64_t const r = flip ? H - 1 - y : y;
            std::int64_t const v = r * 1080 / H;
            Pixel* o = out.row<Pixel>(y) + std::ptrdiff_t(box.x0 - out.dod.x0);
            for (int x = box.x0; x < box.x1; ++x) {
                Levels l = barLevels(std::int64_t(x) * 1920 / W, v, p.intensity);
                l = Levels{l.r / 100.0f, l.g / 100.0f, l.b / 100.0f};
                if (!p.outputIRE)
                    l = Levels{l.r * 0.85546875f + 0.0625f, l.g * 0.85546875f + 0.0625f, l.b * 0.85546875f + 0.0625f};
                *o++ = Pixel{l.r, l.g, l.b, alpha};
            }
        });
        return true;
    }
};

kit::Registration<ColorBarsOperator> const registration("Color Bars", caps::kBlock);

}  // namespace
}  // namespace fxx::op_colorBars
