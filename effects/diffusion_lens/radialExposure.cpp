// "radialExposure", the Radial Exposure: the exposure changed by "center" stops inside an elliptical
// spot and by "edges" stops outside it, as a lens brighter or darker towards its edges. The spot is
// the matte m of "spotGrad" (its settings and on-screen control shown under "spot.", its radius
// 100 by default, never inverted). Per pixel of straight colour, in linear light (the sRGB curve):
//
//     c' = c 2^(m K) 2^((1 - m) E)
//
// then back through the curve; alpha kept, nothing clamped. Both stops 0 hand the input itself on.
// Where both ends lie on the curve's power segment, the two powers cancel: c' = (c + 0.055)
// 2^((m K + (1 - m) E) / 2.4) - 0.055, one exp2 a pixel for the six powers of the steps (on the
// CPU eight pixels at a time by a polynomial, 2e-7 relative), within 1e-6 of max(1, |c'|) of the
// formula in double precision as the steps are (near the segments' joint, and for values beyond
// half floats' range, the steps are taken).
// The output "spot" is the matte alone, whatever the stops.
//
// Regions: the output covers the request; source pixels outside the input's data box read (and
// give) transparent black. Engines: the kernel "lensTones.radialExposure" and the CPU rows take
// the same steps; the OpenCL device's pow and exp2 differ from the host's in the last bits (1e-5).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "framework/Child.h"
#include "core/Clones.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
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
// fK = 2^(m K) and fE = 2^((1 - m) E) for the steps, all three given (exposureRow).
struct Exposure {
    float E, K;

    // One channel by the steps: into linear light, each stop's factor, back through the curve.
    static float steps(float c, float fK, float fE, bool k, bool e) {
        float v = toLinear(c);
        if (k) v *= fK;
        if (e) v *= fE;
        return toSrgb(v);
    }

    // The shortcut where it holds, the steps for the other channels.
    Pixel operator()(Pixel const& s, float g, float fK, float fE) const {
        float const in[3] = {s.r, s.g, s.b};
        float out[3];
        for (int i = 0; i < 3; ++i) {
            // Both ends on the power segment, the result clear of the joint at 0.04045.
            out[i] = (in[i] + 0.055f) * g - 0.055f;
            bool const power = in[i] >= 0.04045f && in[i] <= 65504.0f && out[i] > 0.0405f;
            if (!power) out[i] = steps(in[i], fK, fE, K != 0.0f, E != 0.0f);
        }
        return Pixel{out[0], out[1], out[2], s.a};
    }
};

namespace lanes = kit::lanes;
using Ints = lanes::Width<lanes::kLanes>::Ints;

// 2^x for |x| < 64 (the exposure's exponents stay within 5 / 2.4): x = n + f with |f| <= 1/2, 2^f
// by a degree-6 polynomial (the classic minimax fit, 2e-7 relative), 2^n laid into the exponent.
[[gnu::always_inline]] inline void exp2Lanes(lanes::Floats const& x, lanes::Floats& out) {
    lanes::Floats const zero{};
    Ints const n = __builtin_convertvector(x + (x >= zero ? zero + 0.5f : zero - 0.5f), Ints);
    lanes::Floats const f = x - __builtin_convertvector(n, lanes::Floats);
    lanes::Floats p = zero + 1.535336188319500e-4f;
    p = p * f + 1.339887440266574e-3f;
    p = p * f + 9.618437357674640e-3f;
    p = p * f + 5.550332471162809e-2f;
    p = p * f + 2.402264791363012e-1f;
    p = p * f + 6.931472028550421e-1f;
    Ints const bits = (n + 127) << 23;
    lanes::Floats scale;
    std::memcpy(&scale, &bits, sizeof scale);
    out = (1.0f + p * f) * scale;
}

// 2^x in lanes, with the lanes beyond exp2Lanes' range by std::exp2.
[[gnu::always_inline]] inline void exp2Of(lanes::Floats const& x, lanes::Floats& out) {
    exp2Lanes(x, out);
    Ints const inRange = (x < 64.0f) & (x > -64.0f);
    for (int k = 0; k < lanes::kLanes; ++k)
        if (!inRange[k]) out[k] = std::exp2(x[k]);
}

// One channel of eight pixels where it takes no power: on the power segment's shortcut (set
// `done`), or on the linear segments at both ends, c / 12.92 times the factors times 12.92, the
// steps' operations; o the shortcut's value, the channel's result where it is done.
[[gnu::always_inline]] inline void channelLanes(Exposure const& e, lanes::Floats const& c, lanes::Floats& o,
                                                lanes::Floats const& fK, lanes::Floats const& fE, Ints& done) {
    Ints const power = (c >= 0.04045f) & (c <= 65504.0f) & (o > 0.0405f);
    lanes::Floats v = c / 12.92f;
    if (e.K != 0.0f) v = v * fK;
    if (e.E != 0.0f) v = v * fE;
    Ints const linear = (c < 0.04045f) & (v < 0.003130805f);
    o = power ? o : 12.92f * v;
    done = done & (power | linear);
}

// One row of n straight pixels and their spot values, eight at a time: g, fK and fE in lanes,
// each channel by channelLanes, a pixel with a channel left finished by the one-pixel rule with its
// lane's factors. The row's last pixels go through the same lanes (padded), so a pixel's value
// does not depend on where a row or a tile starts.
FXX_CLONES void exposureRow(Exposure const& e, float const* in, float const* m, float* out, int n) {
    for (int x = 0; x < n; x += lanes::kLanes) {
        int const count = std::min(lanes::kLanes, n - x);
        float paddedIn[4 * lanes::kLanes] = {}, paddedM[lanes::kLanes] = {}, paddedOut[4 * lanes::kLanes];
        float const* pi = in + std::ptrdiff_t(x) * 4;
        float const* pm = m + x;
        float* po = out + std::ptrdiff_t(x) * 4;
        if (count < lanes::kLanes) {
            std::memcpy(paddedIn, pi, sizeof(float) * 4 * std::size_t(count));
            std::memcpy(paddedM, pm, sizeof(float) * std::size_t(count));
            pi = paddedIn, pm = paddedM, po = paddedOut;
        }
        lanes::Quad s;
        lanes::load(pi, s);
        lanes::Floats mm;
        std::memcpy(&mm, pm, sizeof mm);
        lanes::Floats g, fK, fE;
        exp2Of((mm * e.K + (1.0f - mm) * e.E) / 2.4f, g);
        exp2Of(mm * e.K, fK);
        exp2Of((1.0f - mm) * e.E, fE);
        lanes::Quad o{(s.r + 0.055f) * g - 0.055f, (s.g + 0.055f) * g - 0.055f, (s.b + 0.055f) * g - 0.055f, s.a};
        Ints done = Ints{} - 1;
        channelLanes(e, s.r, o.r, fK, fE, done);
        channelLanes(e, s.g, o.g, fK, fE, done);
        channelLanes(e, s.b, o.b, fK, fE, done);
        lanes::store(po, o);
        for (int k = 0; k < count; ++k)
            if (!done[k]) kit::pixels::store<4>(po + 4 * k, e(kit::pixels::load<4>(pi + 4 * k), g[k], fK[k], fE[k]));
        if (count < lanes::kLanes) std::memcpy(out + std::ptrdiff_t(x) * 4, paddedOut, sizeof(float) * 4 * std::size_t(count));
    }
}

class RadialExposureOperator : public kit::Op<RadialExposureOperator, Params> {
public:
    static constexpr char kName[] = "radialExposure";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("spot", PortDef::alpha(String("Spot"))),
        kit::param("edges",
                   ParamDef(0.0, -5.0, 5.0)
                       .setLabel("Edges")
                       .setHint("stops of exposure outside the spot: the colour times 2^value in linear light"),
                   &Params::edges),
        kit::param("center",
                   ParamDef(0.0, -5.0, 5.0)
                       .setLabel("Center")
                       .setHint("stops of exposure inside the spot: the colour times 2^value in linear light"),
                   &Params::center),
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
        // The source and the spot read as kit::mapLayers reads them (transparent black outside).
        Exposure const exposure{E, K};
        std::array<kit::detail::LayerRows, 2> const rows{kit::detail::LayerRows(kName, kit::pixelsOf(*source), box),
                                                         kit::detail::LayerRows(kName, kit::alphaOf(*spot), box)};
        kit::detail::mapLayerRows(
            *out, kit::pixels::channelsOf(kName, *out, box), box, -1, rows.data(), rows.size(),
            [](void const* rule, float const* const* rows, float* o, int n) {
                exposureRow(*static_cast<Exposure const*>(rule), rows[0], rows[1], o, n);
            },
            &exposure);
        return true;
    }

private:
    kit::Child<ops::SpotGrad> spot_{"spot"};  // the user's under "spot.", but never inverted
};

kit::Registration<RadialExposureOperator> const registration("Radial Exposure", caps::kBlockOverlay);

}  // namespace
}  // namespace fxx::op_radialExposure
