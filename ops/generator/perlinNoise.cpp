// "perlinNoise": a one-channel picture of fractal improved Perlin noise. Pixel (x, y) is carried
// into noise space by the matrix M, tx = x M00 + y M10 + M30, ty = x M01 + y M11 + M31, and
// sampled on the plane z = "zpos": detail / 100 x 3 + 1 octaves (a fractional last one weighted
// by its fraction), dropoff 0.8, spacing 2, each octave offset by (31.3819, 15.8913, 65.5837)
// (imaging/PerlinImprovedNoise.h, tables shuffled from "seed"). The value written is
// noise x amplitude / 100 + offset / 100.
//
// M is "transform" alone, or with "autoScale" the frame fitted to the lattice first: the pixel is
// measured from ((cx + 0.5) W, (cy + 0.5) H) ("center"), scaled so that the frame height spans 8
// cells (the width corrected for pixel aspect and render scale), turned by -"rotate", divided by
// "scale" / 100 per axis and then given to "transform".
//
// It has no input: the output covers the request (the frame when unbounded), an empty domain
// becomes the infinite box in prepare. Engines: the kernel "perlinNoise.fillImage" and the CPU
// renderer agree within 1e-5 of the amplitude.
#include <cmath>

#include "core/Matrix.h"
#include "framework/Kit.h"
#include "imaging/PerlinImprovedNoise.h"
#include "ops/geometry/GeometrySupport.h"
#include "ops/generator/perlinNoise.h"

namespace fxx::op_perlinNoise {
namespace {

using kit::ImagePtr;

using Params = ops::PerlinNoise::Params;

// The matrix from output pixels to noise coordinates.
Matrix noiseMatrix(Params const& p, Operator::OutputContext const& out) {
    Matrix m = p.transform;
    if (!p.autoScale) return m;
    float const w = float(out.size.width), h = float(out.size.height);
    float const aspect = out.pixelAspect, sx = out.downsample.x, sy = out.downsample.y;
    float const k = w * aspect * sy / (h * sx);
    m.scale(Point4D{100.0f / p.scale.x, 100.0f / p.scale.y, 1.0f, 1.0f})
        .rotate(-p.rotate * 2.0f * 3.1415927f / 360.0f)
        .translate(Point4D{-8.0f * (p.center.x + 0.5f) * k, -8.0f * (p.center.y + 0.5f), 0.0f, 0.0f})
        .scale(Point4D{8.0f / h * aspect * sy / sx, 8.0f / h, 1.0f, 1.0f});
    return m;
}

class PerlinNoiseOperator : public kit::Op<PerlinNoiseOperator, Params> {
public:
    static constexpr auto& kName = ops::PerlinNoise::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::output("output", PortDef::alpha(String("Output"))),
        kit::param("transform", ParamDef::matrix(ParamDef::kFlag_Hidden).setLabel("Transform"), &Params::transform),
        kit::param("detail", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Detail"), &Params::detail),
        kit::param("zpos", ParamDef(0.0f, -10000.0f, 10000.0f).setLabel("Z Position"), &Params::zpos),
        kit::param("amplitude", ParamDef(100.0f, 0.0f, 100.0f).setLabel("Amplitude"), &Params::amplitude),
        kit::param("offset", ParamDef(0.0f, -100.0f, 100.0f).setLabel("Offset"), &Params::offset),
        kit::param("seed", ParamDef(std::int32_t(0), 0, 100000).setLabel("Random Seed"), &Params::seed),
        kit::param("center", ParamDef::point(Point2D{0, 0}).setLabel("Center"), &Params::center),
        kit::param("rotate", ParamDef::angle(0.0f).setLabel("Rotate"), &Params::rotate),
        kit::param("scale", ParamDef::gangedScale(100.0f, 1.0f, 1000.0f).setLabel("Scale"), &Params::scale),
        kit::param("autoScale", ParamDef::boolean(false).setLabel("Autoscale"), &Params::autoScale),
    };

    bool prepare(ID const&, InputContext const&, OutputContext& out) const override { return geometry::prepareMatte(out); }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Matrix const m = noiseMatrix(p, ctx.output);
        Box box;
        ImagePtr const output = geometry::makeMatte(kName, ctx, box);
        if (box.isEmpty()) return true;
        float const detail = p.detail / 100.0f, amplitude = p.amplitude / 100.0f, offset = p.offset / 100.0f;
        Engine& engine = *ctx.output.engine;
        if (engine.type() == Engine::kType_OpenCL) {
            kit::kernel(kName, engine, "perlinNoise.fillImage");  // a missing kernel names this operator
            oclPerlinImprovedNoise(engine, *output, box, PerlinImprovedNoise(std::uint32_t(p.seed)), m, detail, p.zpos,
                                   amplitude, offset);
        } else {
            PerlinImprovedNoiseRenderer(box, output, p.seed).render(m, detail, p.zpos, amplitude, offset);
        }
        return true;
    }
};

kit::Registration<PerlinNoiseOperator> const registration("Perlin Noise", caps::kEngines);

}  // namespace
}  // namespace fxx::op_perlinNoise
