// "fractalNoise": a one-channel picture of fractal 2-D gradient noise (fxx::Noise, the reference
// permutation: no seed). Pixel (x, y) samples the noise plane at p = (x / W + "bias.x",
// y / H + "bias.y"), W x H the frame, so the frame spans one unit per axis before "scale":
//
//     sum = sum over i < n of noise(p x scale x lacunarity^i) x lacunarity^(-i x increment)
//         + (octaves - n) x noise(p x scale x lacunarity^n) x lacunarity^(-max(n - 1, 0) x increment)
//
// with n the whole octaves: the fractional octave takes the weight of the last whole one. The
// value written is sum x "amplitude" + "lift". An octave at frequency 0 samples the lattice origin,
// where the noise is 0, and is skipped: a lacunarity of 0 gives no infinite weight times 0.
// "octaves" is held within 0 ... 64, so a wild value cannot stall a render.
//
// It has no input: the output covers the request (the frame when unbounded), an empty domain
// becomes the infinite box in prepare. Engines: the kernel "noise.MonoFractalImage2d" and the CPU
// rows agree within 1e-5 of the amplitude (both take x / W as x times 1 / W).
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Parallel.h"
#include "imaging/Noise.h"
#include "framework/Kit.h"
#include "ops/geometry/GeometrySupport.h"
#include "ops/generator/fractalNoise.h"

namespace fxx::op_fractalNoise {
namespace {

using kit::ImagePtr;

using Params = ops::FractalNoise::Params;

float heldOctaves(float octaves) { return octaves >= 0.0f ? std::min(octaves, 64.0f) : 0.0f; }

class FractalNoiseOperator : public kit::Op<FractalNoiseOperator, Params> {
public:
    static constexpr auto& kName = ops::FractalNoise::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::output("output", PortDef::rgba(String("Output"))),
        kit::param("scale", ParamDef(20.0, 0.0, 200.0).setLabel("Scale"), &Params::scale),
        kit::param("bias.x", ParamDef(0.0, -100.0, 100.0).setLabel("X Bias"), &Params::biasX),
        kit::param("bias.y", ParamDef(0.0, -100.0, 100.0).setLabel("Y Bias"), &Params::biasY),
        kit::param("lacunarity", ParamDef(2.02, 0.0, 18.0).setLabel("Lacunarity"), &Params::lacunarity),
        kit::param("increment", ParamDef(1.0, 0.05, 5.0).setLabel("Increment"), &Params::increment),
        kit::param("octaves", ParamDef(3.3, 1.0, 5.0).setLabel("Octaves"), &Params::octaves),
        kit::param("amplitude", ParamDef(1.0, 0.0, 10.0).setLabel("Amplitude"), &Params::amplitude),
        kit::param("lift", ParamDef(0.0, -10.0, 10.0).setLabel("Lift"), &Params::lift),
    };

    bool prepare(ID const&, InputContext const&, OutputContext& out) const override { return geometry::prepareMatte(out); }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        float const octaves = heldOctaves(p.octaves);
        // x / W as x times 1 / W on both engines: a device's division need not be rounded correctly.
        float const iw = 1.0f / float(ctx.output.size.width), ih = 1.0f / float(ctx.output.size.height);
        Box box;
        ImagePtr const output = geometry::makeMatte(kName, ctx, box);
        Engine& engine = *ctx.output.engine;
        if (engine.type() == Engine::kType_OpenCL) {
            geometry::launch(kName, engine, "noise.MonoFractalImage2d", box, output, Point2D{p.biasX, p.biasY},
                             Point2D{p.scale, p.scale}, p.lacunarity, p.increment, octaves, p.amplitude, p.lift,
                             Point2D{iw, ih});
            return true;
        }
        if (box.isEmpty()) return true;
        Image& image = *output;
        ops::FractalNoiseRows const rows(p, ctx.output.size, box.x0, box.width());
        Parallel::forEachRow(box.y0, box.y1, [&](int y) { rows.row(y, reinterpret_cast<float*>(image.pixel(box.x0, y))); });
        return true;
    }
};

kit::Registration<FractalNoiseOperator> const registration("Fractal Noise", caps::kBlock);

}  // namespace
}  // namespace fxx::op_fractalNoise

namespace fxx::ops {

// The octave weights lacunarity^(-i x increment), each the same power the kernel takes, made once
// rather than at every pixel; x / W as x times 1 / W on both engines (a device's division need not
// be rounded correctly).
FractalNoiseRows::FractalNoiseRows(FractalNoise::Params const& p, Size frame, int x0, int width)
    : p_(p), ih_(1.0f / float(frame.height)), ax_(std::size_t(std::max(width, 0))) {
    float const octaves = op_fractalNoise::heldOctaves(p.octaves);
    n_ = int(octaves);
    for (int i = 0; i < n_; ++i) w_[i] = std::pow(p.lacunarity, -float(i) * p.increment);
    rho_ = octaves - float(n_);
    w_[n_] = std::pow(p.lacunarity, -float(n_ > 0 ? n_ - 1 : 0) * p.increment);
    float const iw = 1.0f / float(frame.width);
    for (std::size_t l = 0; l < ax_.size(); ++l) ax_[l] = float(x0 + int(l)) * iw + p.biasX;
}

// The octave sums of the row's pixels octave by octave over the whole row, each pixel the same
// operations as the kernel in the same order (the whole octaves' sum + noise x w as sum + (1 x
// noise) x w, the same floats), then x amplitude + lift.
void FractalNoiseRows::row(int y, float* out) const {
    int const n = int(ax_.size());
    float const ay = float(y) * ih_ + p_.biasY;
    float const* ax = ax_.data();
    for (int l = 0; l < n; ++l) out[l] = 0.0f;
    float f = p_.scale;
    for (int i = 0; i < n_; ++i) {
        if (f != 0.0f) Noise::gradientNoise2DRowAdd(ax, f, ay * f, 1.0f, w_[i], out, n);
        f *= p_.lacunarity;
    }
    if (rho_ > 0.0f && f != 0.0f) Noise::gradientNoise2DRowAdd(ax, f, ay * f, rho_, w_[n_], out, n);
    for (int l = 0; l < n; ++l) out[l] = out[l] * p_.amplitude + p_.lift;
}

}  // namespace fxx::ops
