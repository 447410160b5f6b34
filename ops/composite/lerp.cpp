// "lerp": moves "background" (B) toward "foreground" (F) by s = amount / 100 x m, m the first
// channel of "matte" at the pixel (1 without a matte); nothing is clamped. How the pictures mix
// follows their alpha states, the first rule that applies:
//   - the host works in straight alpha: all three are straightened and mixed channel by channel;
//   - the foreground is premultiplied (or of unknown state): the background and the matte are
//     premultiplied, then channel by channel;
//   - the background is: the foreground and the matte are premultiplied, then channel by channel;
//   - both are straight or opaque: the matte is straightened and the pictures mix weighted by
//     their alphas, a = B.a (1 - s) + F.a s, rgb = (B.rgb B.a (1 - s) + F.rgb F.a s) / a, and
//     (0, 0, 0, 0) where a < 0.00001.
// Channel by channel means out = B (1 - s) + F s. Two one-channel pictures always mix channel by
// channel, on both engines. An amount of exactly 0 hands on the background itself; a missing
// foreground hands on the background, a missing background the foreground, untouched.
//
// Regions: the output covers the union of the pictures' data boxes within the requested region
// (and within the matte's data box); every picture reads as transparent black outside its data
// box, and pictures of any layout read as a kernel reads them (one channel as four equal ones). The
// output takes the foreground's size, format, channels and alpha state, or the background's when
// that has more channels.
//
// Engines: program "lerp" and the CPU rows compute the same formulas (1e-6 of full scale apart for
// float pictures).
#include "framework/PixelRows.h"
#include "framework/Layers.h"
#include "image/OclKernel.h"
#include "ops/composite/lerp.h"

namespace fxx::op_lerp {
namespace {

using namespace kit::pixelmath;

using Params = ops::Lerp::Params;

constexpr float kStraightThreshold = 0.00001f;

inline Pixel channelMix(Pixel const& b, Pixel const& f, float s) { return b * (1.0f - s) + f * s; }

// The mix of two straight pictures weighted by their alphas.
inline Pixel straightMix(Pixel const& b, Pixel const& f, float s) {
    float const wb = b.a * (1.0f - s), wf = f.a * s;
    float const a = wb + wf;
    if (a < kStraightThreshold) return Pixel{};
    float const k = 1.0f / a;
    return Pixel{(b.r * wb + f.r * wf) * k, (b.g * wb + f.g * wf) * k, (b.b * wb + f.b * wf) * k, a};
}

bool oneChannel(Image const& image) { return Image::channelCount(image.channelMask) == 1; }

class LerpOperator : public kit::Layers<LerpOperator, Params> {
public:
    static constexpr auto& kName = ops::Lerp::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // adapt follows the pictures' states
    static constexpr kit::LayerForm kForm = kit::LayerForm::AsReady;
    static constexpr kit::MissingLayer kMissing = kit::MissingLayer::HandsOnTheOther;
    static constexpr bool kMatte = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::input("matte", PortDef::alpha(String("Matte"))),
        kit::output(),
        kit::param("amount", ParamDef(100.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
    };

    kit::Hand handOn(Params const& p) const { return p.amount * 0.01f == 0.0f ? kit::Hand::Background : kit::Hand::None; }

    // The alpha forms the pictures mix in (the rules at the top of the file).
    void adapt(Params const&, kit::LayerFrame<Params>& f) const {
        Engine& e = f.engine;
        if (f.output().straightAlpha()) {
            f.fg = e.straighten(f.fg);
            f.bg = e.straighten(f.bg);
            if (f.matte) f.matte = e.straighten(f.matte);
        } else if (!kit::isStraight(*f.fg)) {
            f.bg = e.premultiply(f.bg);
            if (f.matte) f.matte = e.premultiply(f.matte);
        } else if (!kit::isStraight(*f.bg)) {
            f.fg = e.premultiply(f.fg);
            if (f.matte) f.matte = e.premultiply(f.matte);
        } else if (f.matte) {
            f.matte = e.straighten(f.matte);
        }
    }

    // The foreground's picture, or the background's when that has more channels.
    Image::Descriptor output(Params const&, kit::LayerFrame<Params> const& f) const {
        bool const fromBackground = Image::channelCount(f.fg->channelMask) < Image::channelCount(f.bg->channelMask);
        return kit::outputDescriptor(fromBackground ? *f.bg : *f.fg, f.box);
    }

    void render(kit::LayerFrame<Params> const& f) const {
        float const amount = f.p.amount * 0.01f;
        // Mixed weighted by the alphas: two straight pictures, unless both are one-channel mattes.
        bool const weighted = !f.output().straightAlpha() && kit::isStraight(*f.fg) && kit::isStraight(*f.bg) &&
                              !(oneChannel(*f.fg) && oneChannel(*f.bg));
        if (f.ocl()) {
            static char const* const names[2][2] = {{"lerp.lerp_premul", "lerp.lerp_straight"},
                                                    {"lerp.lerp_premul_matte", "lerp.lerp_straight_matte"}};
            auto const kernel = kit::kernel(kName, f.engine, names[f.matte ? 1 : 0][weighted ? 1 : 0]);
            if (f.matte)
                ocl::runKernel(kernel, f.box, f.out, f.fg, f.bg, f.matte, amount);
            else
                ocl::runKernel(kernel, f.box, f.out, f.fg, f.bg, amount);
            return;
        }
        // One row body a variant: rule(B, F, s).
        auto rows = [&](auto rule) {
            auto const fg = kit::pixelsOf(f.fg), bg = kit::pixelsOf(f.bg);
            auto const byMatte = [&](Pixel const& F, Pixel const& B, float M) { return rule(B, F, amount * M); };
            auto const byAmount = [&](Pixel const& F, Pixel const& B) { return rule(B, F, amount); };
            if (f.matte)
                kit::mapLayers(kName, *f.out, f.box, byMatte, fg, bg, kit::channelOf(f.matte, 0));
            else
                kit::mapLayers(kName, *f.out, f.box, byAmount, fg, bg);
        };
        if (weighted)
            rows([](Pixel const& b, Pixel const& fg, float s) { return straightMix(b, fg, s); });
        else
            rows([](Pixel const& b, Pixel const& fg, float s) { return channelMix(b, fg, s); });
    }
};

kit::Registration<LerpOperator> const registration("Lerp", caps::kBlock);

}  // namespace
}  // namespace fxx::op_lerp
