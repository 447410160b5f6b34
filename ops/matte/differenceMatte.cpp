// "differenceMatte": keys "foreground" against a clean plate "background". The output is the
// foreground's colour with alpha
//   clamp(gain d^2 + offset, 0, 1),   d^2 = (B.r - F.r)^2 + (B.g - F.g)^2 + (B.b - F.b)^2
// so pixels that match the plate become transparent; both inputs' own alpha plays no part. The
// output takes the foreground's size, format, channels and alpha state, over the request within
// both inputs' data boxes. Without a background the foreground passes through unchanged; without
// a foreground there is no output.
//
// Engines: the CPU rows and the kernel "ostrel.differenceMatte" take the same single-precision
// steps (within 1e-6: the device may fuse the multiply and subtract).
#include <algorithm>

#include "framework/Filter.h"
#include "framework/PixelMap.h"

namespace fxx::op_differenceMatte {
namespace {

using kit::ImagePtr;

struct Params {
    float gain = 1;
    float offset = 0;
};

ID const kForeground("foreground"), kBackground("background");

class DifferenceMatteOperator : public kit::Op<DifferenceMatteOperator, Params> {
public:
    static constexpr char kName[] = "differenceMatte";
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output(),
        kit::param("gain", ParamDef(1.0, 0.0, 10.0).setLabel("Gain"), &Params::gain),
        kit::param("offset", ParamDef(0.0, -1.0, 1.0).setLabel("Offset"), &Params::offset),
    };

    // The output lies where the foreground does (all of it when the plate is missing).
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepareCopy(kBackground, out);
        in.prepare(kForeground, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        ImagePtr fg = kit::evalInput(in, ctx, kForeground);
        ImagePtr bg = kit::evalInput(in, ctx, kBackground);
        ctx.image = fg;
        if (!fg || !bg) return true;
        Params const p = params(in);
        Engine* const engine = &engineOf(ctx);
        Box const box = ctx.output.roi.intersect(fg->dod).intersect(bg->dod);
        ImagePtr const out = engine->create(kit::outputDescriptor(*fg, box), Image::kType_Engine);
        ctx.image = out;
        float const gain = p.gain, negOffset = -p.offset;
        kit::mapPixels(kName, *engine, *fg, *bg, *out, box, "ostrel.differenceMatte",
                       [gain, negOffset](Pixel const& f, Pixel const& b) {
                           float const dr = b.r - f.r, dg = b.g - f.g, db = b.b - f.b;
                           float const d2 = dr * dr + dg * dg + db * db;
                           return Pixel{f.r, f.g, f.b, std::clamp(gain * d2 - negOffset, 0.0f, 1.0f)};
                       },
                       gain, negOffset);
        return true;
    }
};

kit::Registration<DifferenceMatteOperator> const registration("Difference Matte", caps::kEngines | Cap::Tag29);

}  // namespace
}  // namespace fxx::op_differenceMatte
