// "radialExposure", the Radial Exposure: the exposure changed by "center" stops inside an elliptical
// spot and by "edges" stops outside it, as a lens brighter or darker towards its edges. The spot is
// the matte m of "spotGrad" (its settings and on-screen control shown under "spot.", its radius
// 100 by default, never inverted). Per pixel of straight colour, in linear light (the sRGB curve):
//
//     c' = c 2^(m K) 2^((1 - m) E)
//
// then back through the curve; alpha kept, nothing clamped. Both stops 0 hand the input itself on.
// Where both ends lie on the curve's power segment, the two powers cancel: c' = (c + 0.055)
// 2^((m K + (1 - m) E) / 2.4) - 0.055, one exp2 a pixel for the six powers of the steps, within
// 1e-6 of max(1, |c'|) of the formula in double precision as the steps are (near the segments'
// joint, and for values beyond half floats' range, the steps are taken).
// The output "spot" is the matte alone, whatever the stops.
//
// Regions: the output covers the request; source pixels outside the input's data box read (and
// give) transparent black. Engines: the kernel "lensTones.radialExposure" and the CPU rows take
// the same steps; the OpenCL device's pow and exp2 differ from the host's in the last bits (1e-5).
#include <cmath>

#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/PixelMap.h"
#include "ops/geometry/spotGrad.h"
#include "ui/ScopedUiDefinition.h"

namespace fxx::op_radialExposure {
namespace {

using kit::ImagePtr;

struct Params {
    float edges = 0, center = 0;  // stops
};

ID const kSpot("spot");

inline float toLinear(float v) { return v < 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }
inline float toSrgb(float v) { return v < 0.003130805f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f; }

// The exposure of one pixel: g = 2^((m K + (1 - m) E) / 2.4) for the power segments' shortcut,
// fK = 2^(m K) and fE = 2^((1 - m) E) for the steps.
struct Exposure {
    float E, K;
    // The factors where the spot is 0 (beyond its falloff) and 1 (inside its radius), most of a
    // frame: the same exp2 of the same arguments (0 K + 1 E is E, 1 K + 0 E is K), taken once.
    struct Ends {
        float g, fK, fE;
    } edge, centre;

    Exposure(float edges, float center)
        : E(edges), K(center), edge{ends(0.0f)}, centre{ends(1.0f)} {}

    Ends ends(float m) const {
        return {std::exp2((m * K + (1.0f - m) * E) / 2.4f), std::exp2(m * K), std::exp2((1.0f - m) * E)};
    }

    // One channel by the steps: into linear light, each stop's factor, back through the curve.
    static float steps(float c, float fK, float fE, bool k, bool e) {
        float v = toLinear(c);
        if (k) v *= fK;
        if (e) v *= fE;
        return toSrgb(v);
    }

    Pixel operator()(Pixel const& s, float m) const {
        Ends const* const known = m == 0.0f ? &edge : m == 1.0f ? &centre : nullptr;
        float const g = known ? known->g : std::exp2((m * K + (1.0f - m) * E) / 2.4f);
        float const in[3] = {s.r, s.g, s.b};
        float out[3];
        bool power[3], all = true;
        for (int i = 0; i < 3; ++i) {
            // Both ends on the power segment, the result clear of the joint at 0.04045.
            out[i] = (in[i] + 0.055f) * g - 0.055f;
            power[i] = in[i] >= 0.04045f && in[i] <= 65504.0f && out[i] > 0.0405f;
            all = all && power[i];
        }
        if (!all) {
            float const fK = known ? known->fK : std::exp2(m * K), fE = known ? known->fE : std::exp2((1.0f - m) * E);
            for (int i = 0; i < 3; ++i)
                if (!power[i]) out[i] = steps(in[i], fK, fE, K != 0.0f, E != 0.0f);
        }
        return Pixel{out[0], out[1], out[2], s.a};
    }
};

class RadialExposureOperator : public kit::Op<RadialExposureOperator, Params> {
public:
    static constexpr char kName[] = "radialExposure";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("spot", PortDef::alpha(String("Spot"))),
        kit::param("edges", ParamDef(0.0, -5.0, 5.0).setLabel("Edges"), &Params::edges),
        kit::param("center", ParamDef(0.0, -5.0, 5.0).setLabel("Center"), &Params::center),
        kit::group("spot", "Spot"),
        kit::children(),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static ScopedUiDefinition const ui(kSpot, ID("spotGrad"), false);
        return &ui;
    }

    void initChildren(InitContext& ctx) {
        spot_.adapter().ignore(spot_.ids(&ops::SpotGrad::Params::invert));
        ops::SpotGrad::Params shown;
        shown.radius = 100;
        spot_.forward(ctx, shown);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        Params const p = params(in);
        if (output == kSpot || p.edges != 0.0f || p.center != 0.0f) spot_(in).prepareCopyOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        Params const p = params(in);
        if (output != kSpot && p.edges == 0.0f && p.center == 0.0f) return true;
        ImagePtr const input = ctx.image;
        if (!input && output != kSpot) return true;
        Engine* engine = &engineOf(ctx);
        spot_(in).run(ctx);
        if (output == kSpot) return true;
        if (!ctx.image) fail("the spot gave no matte");
        ImagePtr const spot = engine->ready(ctx.image);
        // On the CPU a stored premultiplied float picture is straightened as the rows read it (a
        // view of its pixels: the engine's division, without a pass and a picture of its own).
        ImagePtr const ready = engine->ready(input);
        bool const view = engine->type() == Engine::kType_CPU && kit::hostFloatRGBA(*ready) && !ready->dod.isEmpty() &&
                          (ready->alphaType == Image::ALPHA_PREMULT || ready->alphaType == Image::ALPHA_UNKNOWN);
        ImagePtr const source = view ? ImagePtr(new kit::StraightView(ready)) : engine->straighten(ready);
        Box box = ctx.output.roi;
        if (box.isInfinite()) box = source->dod;
        Image::Descriptor d = source->descriptor();
        d.alphaType = Image::alphaFor(d.channelMask, source->alphaType);
        d.dod = box;
        ImagePtr const out = engine->create(d, Image::kType_Engine);
        ctx.image = out;
        if (box.isEmpty()) return true;
        float const E = p.edges, K = p.center;
        if (engine->type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, *engine, "lensTones.radialExposure"))
                .args(*source, *spot, *out, E, K)
                .execute(box);
            return true;
        }
        kit::mapLayers(kName, *out, box, Exposure{E, K},
                       kit::pixelsOf(*source), kit::alphaOf(*spot));
        return true;
    }

private:
    kit::Child<ops::SpotGrad> spot_{"spot"};  // the user's under "spot.", but never inverted
};

kit::Registration<RadialExposureOperator> const registration("Radial Exposure", caps::kBlockOverlay);

}  // namespace
}  // namespace fxx::op_radialExposure
