// "accumulate": adds the foreground weighted by w = "amount" / 100 onto the background, channel by
// channel, so that a parent sums several pictures by feeding each result back as the next
// background. Nothing is clamped, composited by alpha or premultiplied; alpha adds like colour.
//
// Layouts: the output has the background's size, format and channels (its alpha state when RGBA,
// opaque otherwise). Every picture reads as a kernel reads it (one channel as four equal ones, two
// as (r, g, 0, 1)): a four-channel output is b + f w in every channel; a one-channel output is
// b + f.a w, the foreground's alpha (a one-channel foreground's value).
//
// An amount of exactly 0 hands on the background as it came, and the foreground is neither
// prepared nor evaluated. A missing foreground hands on the background; a missing background gives
// no output (false).
//
// Regions: the output covers the union of both data boxes within the request; each picture reads
// as transparent black outside its data box, so the gap between disjoint pictures is 0.
//
// Engines: "image.accumulateScaled" (image/kernels/image.cl) and the CPU rows compute the same
// sums (1e-6 apart).
#include "framework/Layers.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/generator/accumulate.h"

namespace fxx::op_accumulate {
namespace {

using Params = ops::Accumulate::Params;

class AccumulateOperator : public kit::Layers<AccumulateOperator, Params> {
public:
    static constexpr auto& kName = ops::Accumulate::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // a plain weighted sum
    static constexpr kit::LayerForm kForm = kit::LayerForm::AsReady;
    static constexpr kit::MissingLayer kMissing = kit::MissingLayer::NeedsBackground;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output(),
        kit::param("amount", ParamDef(100.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
    };

    // A NaN amount is not 0: the foreground is evaluated.
    kit::Hand handOn(Params const& p) const { return p.amount == 0.0f ? kit::Hand::Background : kit::Hand::None; }

    Image::Descriptor output(Params const&, kit::LayerFrame<Params> const& f) const {
        return kit::outputDescriptor(*f.bg, f.box);
    }

    void render(kit::LayerFrame<Params> const& f) const {
        float const w = f.p.amount * 0.01f;
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "image.accumulateScaled"))
                .args(f.out, f.fg, f.bg, w)
                .executePadded(f.box);
        } else if (Image::channelCount(f.out->channelMask) == 1) {
            kit::mapLayers(kName, *f.out, f.box, [w](Pixel const& fg, float b) { return fg.a * w + b; },
                           kit::pixelsOf(f.fg), kit::channelOf(f.bg, 0));
        } else {
            kit::mapLayers(kName, *f.out, f.box,
                           [w](Pixel const& fg, Pixel const& b) {
                               return Pixel{fg.r * w + b.r, fg.g * w + b.g, fg.b * w + b.b, fg.a * w + b.a};
                           },
                           kit::pixelsOf(f.fg), kit::pixelsOf(f.bg));
        }
    }
};

kit::Registration<AccumulateOperator> const registration("Accumulate", caps::kBlock);

}  // namespace
}  // namespace fxx::op_accumulate
