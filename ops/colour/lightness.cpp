// "lightness": darkens the colour of its input towards black or lightens it towards white by one
// signed amount s, leaving alpha alone. With k = 1 - |s| / 2, a negative s scales r, g and b by k,
// a positive s takes each value v to 1 - (1 - v) k: -1 halves the colour, 1 moves it halfway to
// white, -2 and 2 reach black and white. The amount is used as given, a fraction (callers divide
// their percentages); nothing is clamped.
//
// The output covers the request within the input's data box; the input is taken as it comes
// (no change of its alpha state). The CPU rows and program "lightness" compute the same values.
#include <cmath>

#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/colour/lightness.h"

namespace fxx::op_lightness {
namespace {

using Params = ops::Lightness::Params;

class LightnessOperator : public kit::Filter<LightnessOperator, Params> {
public:
    static constexpr auto& kName = ops::Lightness::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("lightness", ParamDef(0.0, -100.0, 100.0).setLabel("Lightness"), &Params::lightness),
    };

    void cpu(kit::Frame<Params> const& f) const {
        float const s = f.p.lightness;
        float const k = 1.0f + std::fabs(s) * -0.5f;
        if (s < 0.0f)
            kit::mapPixels(kName, *f.src, *f.out, f.box, [k](Pixel p) { return Pixel{p.r * k, p.g * k, p.b * k, p.a}; });
        else
            kit::mapPixels(kName, *f.src, *f.out, f.box, [k](Pixel p) {
                return Pixel{1.0f - (1.0f - p.r) * k, 1.0f - (1.0f - p.g) * k, 1.0f - (1.0f - p.b) * k, p.a};
            });
    }

    void ocl(kit::Frame<Params> const& f) const {
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "lightness.lightness"))
            .args(f.out, f.src, f.p.lightness)
            .executePadded(f.box);
    }
};

kit::Registration<LightnessOperator> const registration("Lightness", caps::kBlock);

}  // namespace
}  // namespace fxx::op_lightness
