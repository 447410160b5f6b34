// "stencil": cuts its input with a second picture: the output keeps the input's straight colour
// and multiplies its alpha by a stencil value m of the matte picture (straightened too): the
// matte's alpha for "Alpha", or its luminance (0.299, 0.587, 0.114) times its alpha for "Luma";
// 1 - m with "invert"; the new alpha is clamped to [0, 1]. "mode" is read as a number: a fraction
// is cut to its whole part, and every value but 0 is the alpha stencil. Without a matte the
// straightened input is handed on.
//
// Regions: the output covers the request (the input's data box when the request is unbounded); a
// picture reads as (0, 0, 0, 0) outside its data box on both engines, so the output is transparent
// outside the input's, and the stencil value there is 0 (1 inverted).
// Engines: the CPU rows and the kernel "image.stencil" compute the same values (1e-6).
#include <cmath>

#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"

namespace fxx::op_stencil {
namespace {

using kit::ImagePtr;

StringList const& modeItems() {
    static StringList const items{String("Luma"), String("Alpha")};
    return items;
}

struct Params {
    Value mode;
    bool invert = false;
};

ID const kMatte("matte");

// The mode as a whole number: fractions cut toward zero, any value that is no number 0.
std::int32_t wholeOf(Value const& v) {
    switch (v.type()) {
    case Value::kType_Float:
    case Value::kType_Double: {
        double const d = v.toDouble();
        return std::isfinite(d) && std::fabs(d) < 2147483647.0 ? std::int32_t(std::trunc(d)) : 1;
    }
    case Value::kType_Int:
    case Value::kType_UInt:
    case Value::kType_Bool: return v.toInt();
    default: return 0;
    }
}

class StencilOperator : public kit::Filter<StencilOperator, Params> {
public:
    static constexpr char kName[] = "stencil";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kMakesOutput = false;  // without a matte the input is handed on
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba().setLabel(String("input"))),
        kit::input("matte", PortDef::rgba().setLabel(String("matte"))),
        kit::output("output", PortDef::rgba().setLabel(String("Output"))),
        kit::param("mode", ParamDef(std::uint32_t(0), modeItems(), ParamDef::kFlag_NotAnimatable).setLabel("Stencil Mode"),
                   &Params::mode),
        kit::param("invert", ParamDef(false, ParamDef::kFlag_NotAnimatable).setLabel("Invert Matte"), &Params::invert),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        bool const result = Filter::prepare(output, in, out);
        in.prepareCopy(kMatte, out);
        return result;
    }

    void render(kit::Frame<Params> const& f) const {
        ImagePtr matte = kit::evalInput(f, kMatte);
        f.ctx.image = f.src;
        if (!matte) return;
        matte = f.engine.straighten(matte);
        ImagePtr const out = f.ctx.image = f.engine.create(kit::outputDescriptor(*f.src, f.box), Image::kType_Engine);
        if (f.box.isEmpty()) return;
        bool const luma = wholeOf(f.p.mode) == 0;
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "image.stencil"))
                .args(out, f.src, matte, luma, f.p.invert)
                .executePadded(f.box);
            return;
        }
        bool const invert = f.p.invert;
        kit::mapLayers(kName, *out, f.box, [luma, invert](Pixel const& v, Pixel const& s) {
            float m = luma ? kit::luminance(s) * s.a : s.a;
            if (invert) m = 1.0f - m;
            return Pixel{v.r, v.g, v.b, std::min(std::max(0.0f, v.a * m), 1.0f)};
        }, kit::pixelsOf(f.src), kit::pixelsOf(matte));
    }
};

kit::Registration<StencilOperator> const registration("Stencil", caps::kEngines);

}  // namespace
}  // namespace fxx::op_stencil
