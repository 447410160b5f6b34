// "mix": cross-fades "background" (B) into "foreground" (F) by "amount" (a = amount / 100, not
// clamped), channel by channel:
//
//     out = F a + B (1 - a)
//
// Unless the host works in straight alpha, both pictures are premultiplied first, so a straight
// foreground (1, 1, 1, 0.5) over opaque black at 50 gives (0.25, 0.25, 0.25, 0.75). At exactly
// 0 and 100 the background or the foreground itself is handed on, untouched.
//
// "channelMask" (hidden, set only by parents) picks the output's channels: 15 (the default) the
// four-channel mix above; 1 the alpha mix, one channel F.alpha a + B.alpha (1 - a), where a
// one-channel picture's alpha is its value; any other channel mask the four-channel mix into that
// many channels (no hand-on at 0 and 100 for either). A value that names no channels is an error.
// A missing foreground or background gives no output (false).
//
// Regions: the output covers the requested region within both pictures' data boxes. Pictures of
// any layout read as a kernel reads them (one channel as four equal ones).
//
// Engines: "composite.composite_mix" / "composite.composite_mix_alpha" and the CPU rows compute the
// same sums (1e-6 of full scale apart for float pictures).
#include "framework/PixelRows.h"
#include "framework/Layers.h"
#include "image/OclKernel.h"
#include "ops/composite/mix.h"

namespace fxx::op_mix {
namespace {

using namespace kit::pixelmath;

using Params = ops::Mix::Params;

// The output's channel mask: an integer value as it is; an empty one (no value) is 15.
Image::ChannelMask channelsOf(Value const& v) {
    if (v.empty()) return Image::kChannelMask_RGBA;
    if (v.type() != Value::kType_Int && v.type() != Value::kType_UInt) return Image::ChannelMask(0);
    return Image::ChannelMask(v.toUInt());
}

bool isChannelMask(Image::ChannelMask m) {
    return (unsigned(m) >= 1 && unsigned(m) <= 15) || m == Image::kChannelMask_Dual;
}

class MixOperator : public kit::Layers<MixOperator, Params> {
public:
    static constexpr auto& kName = ops::Mix::kName;
    static constexpr kit::LayerForm kForm = kit::LayerForm::AsReady;
    static constexpr kit::MissingLayer kMissing = kit::MissingLayer::Fails;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output(),
        kit::param("amount", ParamDef(100.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
        kit::param("channelMask",
                   ParamDef(std::int32_t(15), 0, 0,
                            ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden | ParamDef::kFlag_Internal),
                   &Params::channelMask),
    };

    kit::Hand handOn(Params const& p) const {
        float const a = p.amount / 100.0f;
        if (channelsOf(p.channelMask) != Image::kChannelMask_RGBA) return kit::Hand::None;
        return a == 0.0f ? kit::Hand::Background : a == 1.0f ? kit::Hand::Foreground : kit::Hand::None;
    }

    // Where both pictures have pixels.
    Box region(Params const&, kit::LayerFrame<Params> const& f) const {
        return f.ctx.output.roi.intersect(f.fg->dod).intersect(f.bg->dod);
    }

    // The foreground's size and format with the channels asked for.
    Image::Descriptor output(Params const& p, kit::LayerFrame<Params> const& f) const {
        Image::ChannelMask const mask = channelsOf(p.channelMask);
        if (!isChannelMask(mask)) fail("\"channelMask\" " + p.channelMask.toString().str() + " names no channels");
        return Image::Descriptor{f.fg->size, f.fg->format, mask, Image::alphaFor(mask, f.fg->alphaType), f.box};
    }

    void render(kit::LayerFrame<Params> const& f) const {
        float const a = f.p.amount / 100.0f;
        bool const alphaMix = f.out->channelMask == Image::kChannelMask_A;
        if (f.ocl()) {
            ocl::Kernel::Runner(
                kit::kernel(kName, f.engine, alphaMix ? "composite.composite_mix_alpha" : "composite.composite_mix"))
                .args(f.fg, f.bg, f.out, a)
                .execute(f.box);
        } else if (alphaMix) {
            kit::mapLayers(kName, *f.out, f.box, [a](float fg, float bg) { return fg * a + bg * (1.0f - a); },
                           kit::alphaOf(f.fg), kit::alphaOf(f.bg));
        } else {
            kit::mapLayers(kName, *f.out, f.box, [a](Pixel const& fg, Pixel const& bg) { return fg * a + bg * (1.0f - a); },
                           kit::pixelsOf(f.fg), kit::pixelsOf(f.bg));
        }
    }
};

kit::Registration<MixOperator> const registration("Mix", caps::kBlock);

}  // namespace
}  // namespace fxx::op_mix
