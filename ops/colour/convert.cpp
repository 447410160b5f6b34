// "convert": the colour-space conversions of image/ColorConvert.h as a building block. Effects
// create it as a child by identifier; code that holds images calls convertColor itself.
//
// The input is taken as given (no premultiplication) and converted over the requested region
// within its data box into a new image of the output context's format; the alpha type is kept.
// CPU: the host loops; OpenCL: the kernel "color.convert", with the same formulas in single
// precision (results agree within 1e-5 of their magnitude, 1e-4 for L*a*b*'s cube roots). What
// the host loops cannot convert (other channel layouts) comes out transparent.
#include "framework/Filter.h"
#include "imaging/blocks/convert.h"

namespace fxx::op_convert {
namespace {

using Params = ops::Convert::Params;

class ConvertOperator : public kit::Filter<ConvertOperator, Params> {
public:
    static constexpr auto& kName = ops::Convert::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kMakesOutput = false;  // in the output context's format
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", ""),
        kit::output("output", ""),
        kit::param("mode", kit::menu(ColorConversion::RGB2YUV, colorConversionNames()).setLabel("Mode"), &Params::mode),
    };

    void render(kit::Frame<Params> const& f) const {
        Box const box = f.box.intersect(f.src->dod);
        kit::ImagePtr const out =
            f.engine.create(kit::outputDescriptor(*f.src, box), Image::Format(f.output().format), Image::kType_Engine);
        f.ctx.image = out;
        // Not whatever a recycled image's memory held.
        if (!f.ocl() && out && !convertsColorOnHost(*f.src, *out)) return f.engine.clear(*out);
        convertColor(&f.engine, f.src, out, box, f.p.mode);
    }
};

kit::Registration<ConvertOperator> const registration("Convert", caps::kBlock);

}  // namespace
}  // namespace fxx::op_convert
