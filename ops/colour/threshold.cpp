// "threshold": a soft threshold of the input's luminance (a one-channel input's own value) between
// lo = (level - softness / 2) % and hi = (level + softness / 2) %:
//
//   L <= lo        (0, 0, 0, 0), colour and alpha
//   L >= hi        (1, 1, 1, 1) with "clip", else the pixel unchanged
//   in between     the pixel x s (L - lo) / (hi - lo), all four channels, s = 1 with "clip", else hi
//
// (a one-channel input: 0, 1 or its value, s (v - lo) / (hi - lo)). Without clip the ramp rises
// to hi x p, not p. Softness 0 makes lo = hi and no pixel takes the ramp.
//
// The output covers the request within the input's data box, in the input's layout; the input is
// taken as it comes. The CPU rows and programs "threshold" compute the same values.
#include "framework/Filter.h"
#include "framework/PixelRows.h"
#include "image/OclKernel.h"
#include "ops/colour/threshold.h"

namespace fxx::op_threshold {
namespace {

using Params = ops::Threshold::Params;

using Levels = ops::Threshold::Levels;

// Channel masks of the four-channel rule; every other mask is one channel, thresholded by itself.
bool fourChannels(Image::ChannelMask mask) {
    return mask == 0 || mask == Image::kChannelMask_RGB || mask == Image::kChannelMask_RGBA ||
           mask == Image::kChannelMask_Dual;
}

class ThresholdOperator : public kit::Filter<ThresholdOperator, Params> {
public:
    static constexpr auto& kName = ops::Threshold::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba()),
        kit::output("output", PortDef::rgba()),
        kit::param("level", ParamDef(50.0, 0.0, 100.0).setLabel("Level"), &Params::level),
        kit::param("softness", ParamDef(0.0, 0.0, 100.0).setLabel("Softness"), &Params::softness),
        kit::param("clip", ParamDef(false, ParamDef::kFlag_Hidden).setLabel("Clip"), &Params::clip),
    };

    void cpu(kit::Frame<Params> const& f) const {
        Levels const t = Levels::of(f.p);
        bool const clip = f.p.clip;
        if (!fourChannels(f.src->channelMask)) {
            kit::mapPixels(kName, *f.src, *f.out, f.box, [t, clip](Pixel const& p) {
                float const v = p.r;
                float const o = v <= t.lo ? 0.0f : v >= t.hi ? (clip ? 1.0f : v) : t.scale * (v - t.lo) / (t.hi - t.lo);
                return Pixel{o, o, o, o};
            });
            return;
        }
        kit::mapPixels(kName, *f.src, *f.out, f.box, [t](Pixel const& p) { return t(p); });
    }

    void ocl(kit::Frame<Params> const& f) const {
        Levels const t = Levels::of(f.p);
        char const* name = fourChannels(f.src->channelMask) ? "threshold.threshold4" : "threshold.threshold1";
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, name)).args(f.src, f.out, t.lo, t.hi, f.p.clip).executePadded(f.box);
    }
};

kit::Registration<ThresholdOperator> const registration("Threshold", caps::kBlock);

}  // namespace
}  // namespace fxx::op_threshold
