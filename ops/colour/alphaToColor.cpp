// "alphaToColor": a layer of one colour shaped by its input's alpha: every pixel is the colour with
// its alpha times the input's alpha there (a matte's value; 0 outside the input's data box). The
// colour channels are the colour's everywhere; nothing is clamped, premultiplied or straightened.
//
// The output is a straight RGBA image of the input's size and format over the request itself (the
// input's data box when the request is unbounded), so it reaches beyond the input where asked.
// Engines: the CPU rows and the kernel "image.alphaToColor" agree exactly.
#include "framework/Filter.h"
#include "framework/PixelMap.h"
#include "ops/colour/alphaToColor.h"

namespace fxx::op_alphaToColor {
namespace {

using Params = ops::AlphaToColor::Params;

class AlphaToColorOperator : public kit::Filter<AlphaToColorOperator, Params> {
public:
    static constexpr auto& kName = ops::AlphaToColor::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("color", ParamDef(Pixel{1.0f, 1.0f, 1.0f, 1.0f}).setLabel("Color"), &Params::color),
    };

    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const {
        return Image::Descriptor{src.size, src.format, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, box};
    }

    void cpu(kit::Frame<Params> const& f) const {
        Pixel const c = f.p.color;
        // Outside the input the alpha is 0; inside it the input's alpha weighs the colour's.
        fill(*f.out, f.box, Pixel{c.r, c.g, c.b, 0.0f});
        kit::mapPixels(kName, *f.src, *f.out, f.box.intersect(f.src->dod),
                       [c](Pixel p) { return Pixel{c.r, c.g, c.b, c.a * p.a}; });
    }

    void ocl(kit::Frame<Params> const& f) const {
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "image.alphaToColor")).args(*f.src, *f.out, f.p.color).execute(f.box);
    }
};

kit::Registration<AlphaToColorOperator> const registration("Alpha to Color", caps::kBlock);

}  // namespace
}  // namespace fxx::op_alphaToColor
