// "flare_noise": modulates its input by a fractal of 2-D gradient noise (fxx::Noise), each pixel p
// becoming p + p v a on all four channels, a = amount / 100, so bright pixels brighten and darken
// in proportion to themselves and black stays black. The lens flare runs it on its running image
// and shows its parameters in its "noise" group.
//
// At pixel (x, y) of a W x H frame (absolute pixels, no half-pixel offset) the sample point is
// s = (x / W, y / H) + bias and v the fractal sum: n = whole octaves O, for k = 0 ... n - 1
// v += noise(s F) L^(-k I), F = F L after each; then the fraction O - n of one more octave weighted
// as the last. F = "scale", L = lacunarity / 100 x 5, I = increment / 100 x 5,
// O = octaves / 100 / 1.01 + 2 (between 2 and 2.99).
//
// The input is premultiplied; the output covers the request (zero where the input has no pixels),
// float RGBA premultiplied, its alpha clamped to [0, 1] (a brightened alpha would cover more than
// the whole pixel). Engines: the kernel "flare.noise" and the CPU rows agree within 1e-5.
#include <algorithm>
#include <cmath>

#include "effects/flare/FlareElement.h"
#include "imaging/Noise.h"
#include "effects/flare/flare_noise.h"
#include "image/OclKernel.h"

namespace fxx::op_flare_noise {
namespace {

using Params = ops::FlareNoise::Params;

// More whole octaves than this add nothing a float can hold; parents that pass a larger "octaves"
// than the slider allows get this many.
constexpr int kMaxOctaves = 32;

// The fractal's constants for one render, with each octave's weight L^(-k I) worked out once.
struct Fractal {
    float amount = 0, frequency = 0, lacunarity = 0, increment = 0, octaves = 0;
    Point2D bias;
    int whole = 0;              // n
    float rest = 0;             // O - n
    float weights[kMaxOctaves] = {};  // L^(-k I)
    float lastWeight = 1;       // the weight of the last whole octave (k = 0 without one)

    static Fractal of(Params const& p) {
        Fractal f;
        f.amount = p.amount / 100.0f;
        f.frequency = p.scale;
        f.lacunarity = p.lacunarity / 100.0f * 5.0f;
        f.increment = p.increment / 100.0f * 5.0f;
        f.octaves = std::fmin(p.octaves / 100.0f / 1.01f + 2.0f, float(kMaxOctaves));
        f.bias = Point2D{p.biasX, p.biasY};
        f.whole = std::max(int(f.octaves), 0);
        f.rest = f.octaves - float(int(f.octaves));
        int last = 0;
        for (int k = 0; k < f.whole; ++k) {
            f.weights[k] = std::pow(f.lacunarity, -float(k) * f.increment);
            last = k;
        }
        f.lastWeight = std::pow(f.lacunarity, -float(last) * f.increment);
        return f;
    }

    float at(Point2D const& s) const {
        float freq = frequency, value = 0.0f;
        for (int k = 0; k < whole; ++k) {
            value += Noise::gradientNoise2D(Point2D{s.x * freq, s.y * freq}) * weights[k];
            freq *= lacunarity;
        }
        if (rest > 0.0f) value += rest * Noise::gradientNoise2D(Point2D{s.x * freq, s.y * freq}) * lastWeight;
        return value;
    }
};

class FlareNoiseOperator : public kit::Filter<FlareNoiseOperator, Params> {
public:
    static constexpr auto& kName = ops::FlareNoise::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Always;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount",
                   ParamDef(25.0f, 0.0f, 100.0f)
                       .setLabel("Amount")
                       .setHint("percent: each pixel p becomes p + p x noise x value / 100"),
                   &Params::amount),
        kit::param("scale",
                   ParamDef(20.0, 0.1, 100.0).setLabel("Scale").setHint("noise cells across the frame, per axis"),
                   &Params::scale),
        kit::param(
            "bias.x",
            ParamDef(0.0, -100.0, 100.0).setLabel("X Offset").setHint("moves the noise across by value frame widths"),
            &Params::biasX),
        kit::param(
            "bias.y",
            ParamDef(0.0, -100.0, 100.0).setLabel("Y Offset").setHint("moves the noise down by value frame heights"),
            &Params::biasY),
        kit::param("octaves",
                   ParamDef(80.0, 0.0, 100.0).setLabel("Detail").setHint("the noise's detail: 2 + value / 101 octaves"),
                   &Params::octaves),
        kit::param("lacunarity",
                   ParamDef(50.0, 1.0, 100.0)
                       .setLabel("Texture")
                       .setHint("the step in scale from one octave to the next: value / 20"),
                   &Params::lacunarity),
        kit::param(
            "increment",
            ParamDef(20.0, 1.0, 100.0)
                .setLabel("Softness")
                .setHint("the fall in weight from one octave to the next, as the exponent value / 20 of that step"),
            &Params::increment),
    };

    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const {
        return Image::Descriptor{src.size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, box};
    }

    void ocl(kit::Frame<Params> const& f) const {
        Fractal const n = Fractal::of(f.p);
        Operator::OutputContext const& out = f.output();
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "flare.noise"))
            .args(f.src, f.out, n.amount, n.bias, Point2D{n.frequency, n.frequency}, n.lacunarity, n.increment,
                  n.octaves, Point2D{float(out.size.width), float(out.size.height)})
            .execute(f.box);
    }

    void cpu(kit::Frame<Params> const& f) const {
        Fractal const n = Fractal::of(f.p);
        float const w = float(f.output().size.width), h = float(f.output().size.height);
        Box const box = f.box;
        flare::rows(kName, f.src.get(), *f.out, box, [&](int y, float const* in, float* o) {
            float const sy = float(y) / h + n.bias.y;
            for (int x = box.x0; x < box.x1; ++x, in += 4, o += 4) {
                float const v = n.at(Point2D{float(x) / w + n.bias.x, sy});
                for (int c = 0; c < 4; ++c) o[c] = in[c] + in[c] * v * n.amount;
                o[3] = std::clamp(o[3], 0.0f, 1.0f);  // as the kernel's clampAlpha: coverage ends at 1
            }
        });
    }
};

kit::Registration<FlareNoiseOperator> const registration("Flare Noise", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_noise
