// "spotGrad": a radial matte in one channel: 1 within "radius" of "position", falling to 0 across
// a band "falloffRadius" wide outside it, eased by "falloff", widened horizontally by "aspect",
// optionally inverted. Radii are percent of the spot unit, half the shorter side of the frame at
// full resolution, so a render at a lower scale covers the same part of the frame.
//
// Per pixel (x, y), no half-pixel offset, with q = (position + 0.5) x frame (render pixels),
// u = min(W / sx, H / sy) / 2 (sx, sy the render scale), l = (u sx, u sy) and k = pixel aspect /
// (aspect / 100): the offset ((q.x - x) k / l.x, (q.y - y) / l.y) has length d; the value is 1 for
// d < r = radius / 100, 0 for d >= r + falloffRadius / 100, and between them 1 - B(t), clamped,
// with t the position across the band and B(t) = t^3 - 3f t^2 + 3f t (f = falloff / 100): 1 - t^3
// at falloff 0, (1 - t)^3 at 100. An empty band jumps from 1 to 0; an offset that is not a number
// (aspect 0 on the centre column) counts as outside.
//
// It has no input: the matte covers the requested region (the frame when the request is
// unbounded), 32-bit float on both engines; the CPU rows and the kernel "gradient.spot" use the
// same formula and agree within 1e-5.
//
// On-screen control: the centre handle on "position" and two rings, the inner one on "radius"
// (0 to 200 percent) and the outer one at radius + falloffRadius, which stores the band width and
// never moves inside the inner ring.
#include <cmath>
#include <memory>

#include <immintrin.h>

#include "core/Parallel.h"
#include "ops/geometry/GeometrySupport.h"
#include "ui/PointController.h"
#include "ui/RadiusController.h"
#include "ops/geometry/spotGrad.h"

namespace fxx::op_spotGrad {
namespace {

using kit::ImagePtr;

using Params = ops::SpotGrad::Params;

// What a render derives from the parameters and the frame (step 3 of the contract).
struct Spot {
    Point2D centre;  // render pixels
    Point2D length;  // the spot unit per axis, render pixels
    float inner = 0, outer = 0, falloff = 0, aspect = 1;
    int invert = 0;
};

Spot spotOf(Params const& p, Operator::OutputContext const& out) {
    float const W = float(out.size.width), H = float(out.size.height);
    float const sx = out.downsample.x, sy = out.downsample.y;
    float const u = 0.5f * std::fmin(W / sx, H / sy);
    Spot s;
    s.centre = Point2D{(p.position.x + 0.5f) * W, (p.position.y + 0.5f) * H};
    s.length = Point2D{u * sx, u * sy};
    s.aspect = out.pixelAspect / (p.aspect / 100.0f);
    s.inner = p.radius / 100.0f;
    s.outer = s.inner + p.falloffRadius / 100.0f;
    s.falloff = p.falloff / 100.0f;
    s.invert = p.invert ? 1 : 0;
    return s;
}

// Step 4 of the contract, as the kernel computes it.
inline float spotValue(Spot const& s, float x, float y) {
    float const ox = (s.centre.x - x) / (s.length.x / s.aspect);
    float const oy = (s.centre.y - y) / s.length.y;
    float const d = std::sqrt(ox * ox + oy * oy);
    float v;
    if (d < s.inner) {
        v = 1.0f;
    } else if (!(d < s.outer)) {
        v = 0.0f;
    } else {
        float const t = (d - s.inner) / (s.outer - s.inner);
        float const b = t * t * t - 3.0f * s.falloff * t * t + 3.0f * s.falloff * t;
        v = std::fmin(std::fmax(1.0f - b, 0.0f), 1.0f);
    }
    return s.invert ? 1.0f - v : v;
}

// spotValue of eight pixels of a row at once where the processor has AVX2: each lane takes the
// same correctly rounded steps in the same order (no multiply-add is fused), so the same bits.
__attribute__((target("avx2"))) void spotRowAvx2(Spot const& s, int x0, int x1, float fy, float* o) {
    float const lx = s.length.x / s.aspect;
    float const oy = (s.centre.y - fy) / s.length.y;
    float const f3 = 3.0f * s.falloff;
    __m256 const cx = _mm256_set1_ps(s.centre.x), vlx = _mm256_set1_ps(lx);
    __m256 const oy2 = _mm256_set1_ps(oy * oy);
    __m256 const inner = _mm256_set1_ps(s.inner), outer = _mm256_set1_ps(s.outer);
    __m256 const band = _mm256_set1_ps(s.outer - s.inner), vf3 = _mm256_set1_ps(f3);
    __m256 const one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    __m256i const steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int x = x0;
    for (; x + 8 <= x1; x += 8, o += 8) {
        __m256 const fx = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), steps));
        __m256 const ox = _mm256_div_ps(_mm256_sub_ps(cx, fx), vlx);
        __m256 const d = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(ox, ox), oy2));
        __m256 const t = _mm256_div_ps(_mm256_sub_ps(d, inner), band);
        __m256 const ft = _mm256_mul_ps(vf3, t);
        __m256 const b = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(t, t), t), _mm256_mul_ps(ft, t)), ft);
        // fmax(1 - b, 0) then fmin(.., 1): max and min return their second operand for a NaN.
        __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(one, b), zero), one);
        v = _mm256_and_ps(v, _mm256_cmp_ps(d, outer, _CMP_LT_OQ));
        v = _mm256_blendv_ps(v, one, _mm256_cmp_ps(d, inner, _CMP_LT_OQ));
        if (s.invert) v = _mm256_sub_ps(one, v);
        _mm256_storeu_ps(o, v);
    }
    for (; x < x1; ++x, ++o) *o = spotValue(s, float(x), fy);
}

class SpotGradientOperator : public kit::Op<SpotGradientOperator, Params> {
public:
    static constexpr auto& kName = ops::SpotGrad::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::output("output", PortDef::alpha(String("Output"))),
        kit::param("position", ParamDef::point(Point2D{0, 0}, ParamDef::kFlag_Placement).setLabel("Position"), &Params::position),
        kit::param(
            "aspect",
            ParamDef(100.0, 20.0, 300.0).setLabel("Aspect").setHint("percent: the spot's width against its height"),
            &Params::aspect),
        kit::param("radius",
                   ParamDef(35.0, 0.0, 200.0)
                       .setLabel("Radius")
                       .setHint("the spot's fully set radius, percent of half the frame's shorter side"),
                   &Params::radius),
        kit::param(
            "falloffRadius",
            ParamDef(100.0, 1.0, 500.0)
                .setLabel("Falloff Radius")
                .setHint("the width of the spot's fade beyond its radius, percent of half the frame's shorter side"),
            &Params::falloffRadius),
        kit::param(
            "falloff",
            ParamDef(0.0, 0.0, 100.0)
                .setLabel("Falloff")
                .setHint(
                    "percent: the fade's curve, from 1 - t^3 at 0 (holding late) to (1 - t)^3 at 100 (falling early)"),
            &Params::falloff),
        kit::param("invert", ParamDef::boolean(false).setLabel("Invert"), &Params::invert),
    };

    UiDefinition const* uiDef() const override;

    bool prepare(ID const&, InputContext const&, OutputContext& out) const override { return geometry::prepareMatte(out); }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Box box;
        ImagePtr const output = geometry::makeMatte(kName, ctx, box);
        if (box.isEmpty()) return true;
        Spot const s = spotOf(p, ctx.output);
        if (ctx.output.engine->type() == Engine::kType_OpenCL) {
            geometry::launch(kName, *ctx.output.engine, "gradient.spot", box, output, s.centre, s.length, s.inner,
                             s.outer, s.falloff, s.aspect, s.invert);
            return true;
        }
        Image& out = *output;
        static bool const avx2 = __builtin_cpu_supports("avx2");
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* o = out.row<float>(y) + (box.x0 - out.dod.x0);
            float const fy = float(y);
            if (avx2) return spotRowAvx2(s, box.x0, box.x1, fy, o);
            for (int x = box.x0; x < box.x1; ++x, ++o) *o = spotValue(s, float(x), fy);
        });
        return true;
    }
};

// ---- the on-screen control ----

// The outer ring: the radius machinery reads, limits and writes the outer radius radius +
// falloffRadius, while the parameter keeps the band's width.
class FalloffRadiusController : public RadiusController {
public:
    FalloffRadiusController() : RadiusController(ID("falloffRadius"), ID()) {}

    Value get(UiDefinition::UpdateContext const& values, ID const& param) const override {
        Value const v = RadiusController::get(values, param);
        if (param != id) return v;
        return Value(v.toDouble() + radius(values));
    }
    void set(UiDefinition::ChangeContext const& values, ID const& param, Value const& value) const override {
        if (param != id) return RadiusController::set(values, param, value);
        RadiusController::set(values, param, Value(value.toDouble() - radius(values)));
    }
    // The ring's range moved out by the inner radius: from the inner ring to 5 units beyond it.
    void getRange(UiDefinition::UpdateContext const& values, float& minimum, float& maximum) const override {
        RadiusController::getRange(values, minimum, maximum);
        float const r = float(radius(values)) / 100.0f;
        minimum += r;
        maximum += r;
    }

private:
    double radius(UiDefinition::UpdateContext const& values) const {
        return RadiusController::get(values, ID("radius")).toDouble();
    }
};

class SpotOverlay : public ControllerOverlay {
public:
    SpotOverlay() : ControllerOverlay(ID()) {
        addController(PointController::create(ID("position")));
        auto inner = RadiusController::create(ID("radius"), ID());
        inner->setAspectID(ID("aspect")).setCenterID(ID("position")).setRange(0, 2);
        addController(inner);
        auto outer = std::make_shared<FalloffRadiusController>();
        outer->setAspectID(ID("aspect")).setCenterID(ID("position")).setRange(0, 5);
        addController(outer);
    }
};

class UiDef : public UiDefinition {
public:
    Overlay* overlay() const override { return new SpotOverlay; }
};

UiDefinition const* SpotGradientOperator::uiDef() const {
    static UiDef const def;
    return &def;
}

kit::Registration<SpotGradientOperator> const registration("Spot Gradient", caps::kBlockOverlay);

}  // namespace
}  // namespace fxx::op_spotGrad
