// "bicubicNoise": one-channel white noise that changes every half frame. Every value comes from the
// counter-based Philox generator (imaging/Philox.h), keyed by the seed, the half-frame count and
// the pixel's offset from the centre of the noise box, so both engines draw the same pattern:
//
//     value(x, y) = PhiloxRandFloat(key + (x - cx) + 16384 (y - cy))      (unsigned 32-bit sums)
//     key = m ^ (m << 5), m = xs(seed ^ 0xE4A01EF5) ^ xs(round(2 frame)), xs(a) = b ^ (b >> 17), b = a ^ (a << 13)
//
// "unfilteredNoise" is that noise over the requested box B (the frame when unbounded). "output"
// draws it on a grid "scale" times coarser, N = (0, 0, ceil(w / sx + 4), ceil(h / sy + 4)), and
// enlarges it over B with Catmull-Rom weights (taps clamped into N): destination pixel x reads the
// grid at (x + sx ncx - bcx) / sx - 0.5, so B's centre lands on N's centre. Positions are the
// destination's own pixel coordinates, so a tile away from the origin still reads inside the grid.
// "scale" is held within its range 1 ... 1000 (a zero scale would ask for an endless grid).
//
// Engines: "philoxRand.generateWhiteNoiseImage" and "image.scaleBicubic" on OpenCL, the host
// generator and fxx::Scaler::bicubic on the CPU; the noise agrees within 1e-6 (the kernel scales
// the words by 2^-32, the host by (1 - 2^-23) 2^-32), the enlargement within 1e-5. The noise is
// anchored at the box it is drawn over, so tiles do not repeat the whole frame.
#include <algorithm>
#include <cmath>

#include "framework/Kit.h"
#include "imaging/Philox.h"
#include "imaging/Scaler.h"
#include "ops/geometry/GeometrySupport.h"
#include "ops/generator/bicubicNoise.h"

namespace fxx::op_bicubicNoise {
namespace {

using kit::ImagePtr;

using Params = ops::BicubicNoise::Params;

std::uint32_t xorShift(std::uint32_t a) {
    a ^= a << 13;
    return a ^ (a >> 17);
}

// The generator key of a seed at a frame: the half-frame count rounded half away from zero.
std::uint32_t noiseKey(std::int32_t seed, double frame) {
    std::uint32_t const s = std::uint32_t(seed) ^ 0xE4A01EF5u;
    std::uint32_t const t = std::uint32_t(std::int64_t(std::llround(2.0 * frame)));
    std::uint32_t const m = xorShift(s) ^ xorShift(t);
    return m ^ (m << 5);
}

// The integer centre of a box, divided toward zero.
Point centreOf(Box const& b) { return Point{(b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2}; }

float heldScale(float s) { return s >= 1.0f ? std::min(s, 1000.0f) : 1.0f; }

class BicubicNoiseOperator : public kit::Op<BicubicNoiseOperator, Params> {
public:
    static constexpr auto& kName = ops::BicubicNoise::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::output("output", PortDef::rgba(String("Output"))),
        kit::output("unfilteredNoise", PortDef::rgba(String("Unfiltered Noise"))),
        kit::param("scale", ParamDef::gangedScale(1.0f, 1.0f, 1000.0f).setLabel("Scale"), &Params::scale),
        kit::param("seed", ParamDef(std::int32_t(0), 0, 100000).setLabel("Seed"), &Params::seed),
    };

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        float const sx = heldScale(p.scale.x), sy = heldScale(p.scale.y);
        Engine& engine = geometry::engineOf(kName, ctx);
        Size const frame = ctx.output.size;
        Box const b = ctx.output.roi.isInfinite() ? Box(0, 0, frame.width, frame.height) : ctx.output.roi;
        bool const unfiltered = output == ID("unfilteredNoise");
        Box const n = unfiltered || b.isEmpty()
                          ? b
                          : Box(0, 0, int(std::ceil(float(b.width()) / sx + 4.0f)), int(std::ceil(float(b.height()) / sy + 4.0f)));
        Image::Descriptor const d{frame, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, n};
        ImagePtr const noise = engine.create(d, Image::kType_Engine);
        std::uint32_t const key = noiseKey(p.seed, ctx.output.time);
        Point const nc = centreOf(n);
        bool const ocl = engine.type() == Engine::kType_OpenCL;
        if (ocl) kit::kernel(kName, engine, "philoxRand.generateWhiteNoiseImage");  // a missing kernel names this operator
        if (!n.isEmpty()) {
            if (ocl)
                oclPhiloxWhiteNoise(engine, *noise, n, key, nc);
            else
                philoxWhiteNoise(*noise, n, key, nc);
        }
        if (unfiltered) {
            ctx.image = noise;
            return true;
        }
        Image::Descriptor const od{frame, Image::kFormat_Float, Image::kChannelMask_A, Image::ALPHA_OPAQUE, b};
        ImagePtr const out = engine.create(od, Image::kType_Engine);
        ctx.image = out;
        if (b.isEmpty()) return true;
        Point const bc = centreOf(b);
        Point2D const scale{1.0f / sx, 1.0f / sy};
        Point2D const offset{sx * float(nc.x) - float(bc.x), sy * float(nc.y) - float(bc.y)};
        if (ocl)
            ocl::Kernel::Runner(kit::kernel(kName, engine, "image.scaleBicubic")).args(out, noise, scale, offset).executePadded(b);
        else
            Scaler::bicubic(*noise, *out, b, scale, offset);
        return true;
    }
};

kit::Registration<BicubicNoiseOperator> const registration("Bicubic Noise", caps::kEngines);

}  // namespace
}  // namespace fxx::op_bicubicNoise
