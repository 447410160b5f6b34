// "keyLight": relights the picture in the gradient domain. The luminance gradients that face a key
// light are strengthened (KeyLight.h) and the luminance is rebuilt from them by the gradient-domain
// solver (imaging/GradientShop.h, one channel: the luma of YCbCr); colour and alpha stay as they
// were. "type" "Parallel" lights from the direction "angle" (degrees), "Point" from "center" (frame
// units from the centre; "invert" lights the gradients facing away). "strength" / 10 is the gain,
// times the render scale per axis. The UI enables "angle" for "Parallel" and "center" and "invert"
// for "Point".
//
// Regions: the solver's tiles overlap by max(W, H) / 100 pixels, kept within [64, 100], and lie on
// the frame's grid whatever the region, so a render reads the tiles that cover its region and a
// region equals that part of the whole frame exactly. Engines: the CPU gradients
// and the kernel "gradientShop.keyLight" compute the same, and the solves agree to 1e-4 on the
// same straight pixels. A gradient's angle is not wrapped, so where a vertical step is nearly zero
// the last bit of its sign would move the angle between 0 and 2 half turns: premultiplied pictures,
// straightened by each engine with its own rounding, differed by about 0.05 at such pixels until
// a step within a few last bits of its pixel counted as flat on both (keylight::direction).
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "effects/lights/KeyLight.h"
#include "framework/Kit.h"
#include "framework/UiFields.h"
#include "framework/UiRules.h"
#include "core/Parallel.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/OclKernel.h"
#include "imaging/GradientShop.h"

namespace fxx::keylight {

int overlap(Size frame) { return std::min(std::max(std::max(frame.width, frame.height) / 100, 64), 100); }

int margin(Size frame) { return std::min(std::max(frame.width, frame.height) / 100, 100); }

float reducedAngle(float degrees) {
    float a = std::fmod(degrees, 360.0f);
    if (a < 0.0f) a += 360.0f;
    return a;
}

namespace {
// atan2(y, x) in half turns, in [0, 2).
float halfTurns(float y, float x) {
    float const a = std::atan2(y, x) / 3.14159265358979323846f;
    return a < 0.0f ? a + 2.0f : a;
}
}  // namespace

float direction(float dx, float dy, float value) {
    // A step within the rounding of `value` has no direction: where a premultiplied picture was
    // straightened, equal neighbours come out a last bit apart, one way on the CPU and another on
    // the device, and a vertical step's sign alone moves the angle between 0 and 2 half turns.
    float const flat = kFlatStep * std::fabs(value);
    if (std::fabs(dx) <= flat) dx = 0.0f;
    if (std::fabs(dy) <= flat) return halfTurns(0.0f, dx);
    return halfTurns(-dy, dx);
}

namespace {

// Eight pixels of a row at a time with AVX2, through glibc's vector atan2f and expf (libmvec,
// within 4 units in the last place of the scalar functions): the scalar loop below with the same
// operations in the same order otherwise. Pixels [from, to) of the row, from >= 1.
#if defined(__clang__)  // the sanitizer build's compiler
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
extern "C" __m256 _ZGVdN8v_expf(__m256);
extern "C" __m256 _ZGVdN8vv_atan2f(__m256, __m256);

__m256 halfTurns8(__m256 y, __m256 x) {
    __m256 const a = _mm256_div_ps(_ZGVdN8vv_atan2f(y, x), _mm256_set1_ps(3.14159265358979323846f));
    return _mm256_blendv_ps(a, _mm256_add_ps(a, _mm256_set1_ps(2.0f)), _mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_LT_OQ));
}

__attribute__((noinline)) int gradientLanes(Light const& light, float const* p, float const* above, float* ox, float* oy,
                                            int from, int to, float x0, float yy) {
    __m256 const sign = _mm256_set1_ps(-0.0f);
    auto const fabs8 = [&](__m256 v) { return _mm256_andnot_ps(sign, v); };
    __m256 const flatStep = _mm256_set1_ps(kFlatStep), zero = _mm256_setzero_ps();
    __m256 const fifth = _mm256_set1_ps(0.2f), one = _mm256_set1_ps(1.0f), minusOne = _mm256_set1_ps(-1.0f);
    __m256 const sx = _mm256_set1_ps(float(light.strength.x)), sy = _mm256_set1_ps(float(light.strength.y));
    __m256 const angle = _mm256_set1_ps(light.angle);
    __m256 const px = _mm256_set1_ps(float(light.point.x)), py = _mm256_set1_ps(float(light.point.y));
    __m256 const ys = _mm256_set1_ps(yy), iota = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    int i = from;
    for (; i + 8 <= to; i += 8) {
        __m256 const v = _mm256_loadu_ps(p + i);
        __m256 const dx = _mm256_sub_ps(v, _mm256_loadu_ps(p + i - 1));
        __m256 const dy = _mm256_sub_ps(v, _mm256_loadu_ps(above + i));
        // direction(): a step within kFlatStep |value| counts as 0.
        __m256 const flat = _mm256_mul_ps(flatStep, fabs8(v));
        __m256 const fx = _mm256_blendv_ps(dx, zero, _mm256_cmp_ps(fabs8(dx), flat, _CMP_LE_OQ));
        __m256 const fy = _mm256_blendv_ps(_mm256_xor_ps(dy, sign), zero, _mm256_cmp_ps(fabs8(dy), flat, _CMP_LE_OQ));
        __m256 const g = halfTurns8(fy, fx);
        __m256 d;
        if (light.type == 0) {
            d = _mm256_sub_ps(g, angle);
        } else {
            __m256 const x = _mm256_add_ps(_mm256_set1_ps(x0 + float(i)), iota);
            __m256 const l = light.invert ? halfTurns8(_mm256_sub_ps(py, ys), _mm256_sub_ps(x, px))
                                          : halfTurns8(_mm256_sub_ps(ys, py), _mm256_sub_ps(px, x));
            d = _mm256_sub_ps(l, g);
        }
        __m256 const alpha = _ZGVdN8v_expf(_mm256_div_ps(_mm256_xor_ps(fabs8(d), sign), fifth));
        __m256 const wx = _mm256_mul_ps(dx, _mm256_add_ps(one, _mm256_mul_ps(alpha, sx)));
        __m256 const wy = _mm256_mul_ps(dy, _mm256_add_ps(one, _mm256_mul_ps(alpha, sy)));
        _mm256_storeu_ps(ox + i, _mm256_min_ps(_mm256_max_ps(wx, minusOne), one));
        _mm256_storeu_ps(oy + i, _mm256_min_ps(_mm256_max_ps(wy, minusOne), one));
    }
    return i;
}
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool lanesHere() {
    static bool const lanes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return lanes;
}

}  // namespace

void gradients(Light const& light, Image const& P, Image& gx, Image& gy, Box const& tile) {
    if (tile.isEmpty()) return;
    Parallel::forEachRow(tile.y0, tile.y1, [&](int y) {
        float const* p = P.row<float>(y) + (tile.x0 - P.dod.x0);
        float const* above = (y > tile.y0 ? P.row<float>(y - 1) : P.row<float>(y + 1)) + (tile.x0 - P.dod.x0);
        float* ox = gx.row<float>(y) + (tile.x0 - gx.dod.x0);
        float* oy = gy.row<float>(y) + (tile.x0 - gy.dod.x0);
        int const w = tile.width();
        // The first pixel (its step is the one to its right) and what the lanes leave.
        int const laned = lanesHere() && w > 1 ? gradientLanes(light, p, above, ox, oy, 1, w, float(tile.x0), float(y)) : 1;
        for (int i = 0; i < w; i = i == 0 ? std::max(laned, 1) : i + 1) {
            float const dx = i > 0 ? p[i] - p[i - 1] : p[0] - p[1];
            float const dy = p[i] - above[i];
            float const g = direction(dx, dy, p[i]);
            float alpha;
            if (light.type == 0) {
                alpha = std::exp(-std::fabs(g - light.angle) / 0.2f);
            } else {
                float const x = float(tile.x0 + i), yy = float(y);
                float const l = light.invert ? halfTurns(light.point.y - yy, x - light.point.x)
                                             : halfTurns(yy - light.point.y, light.point.x - x);
                alpha = std::exp(-std::fabs(l - g) / 0.2f);
            }
            ox[i] = std::clamp(dx * (1.0f + alpha * light.strength.x), -1.0f, 1.0f);
            oy[i] = std::clamp(dy * (1.0f + alpha * light.strength.y), -1.0f, 1.0f);
        }
    });
}

}  // namespace fxx::keylight

namespace fxx::op_keyLight {
namespace {

using Type = ops::KeyLight::Type;
using Params = ops::KeyLight::Params;


// The solver's settings and the light.
struct KeyLightData : GradientShop::EvalData {
    keylight::Light light;
};

// The solver with Key Light's gradients on both engines.
class KeyLightShop : public GradientShop {
public:
    void initGradients(Engine*, Image const& P, Image& gx, Image& gy, Box const& tile, EvalData const& data) const override {
        keylight::gradients(static_cast<KeyLightData const&>(data).light, P, gx, gy, tile);
    }
    void setupKernel(boost::intrusive_ptr<ocl::Kernel> const& kernel, EvalData const& data) const override {
        keylight::Light const& l = static_cast<KeyLightData const&>(data).light;
        int i = kFirstKernelArgument;
        kernel->setArgument(i++, l.type);
        kernel->setArgument(i++, cl_float2{{l.strength.x, l.strength.y}});
        kernel->setArgument(i++, l.angle);
        kernel->setArgument(i++, cl_float2{{l.point.x, l.point.y}});
        kernel->setArgument(i++, l.invert);
    }
};

StringList const& typeItems() {
    static StringList const items{String("Parallel"), String("Point")};
    return items;
}

class KeyLightOperator : public kit::Op<KeyLightOperator, Params> {
public:
    static constexpr auto& kName = ops::KeyLight::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("type", kit::menu(Type::Parallel, typeItems(), ParamDef::kFlag_ReportChanges).setLabel("Type"),
                   &Params::type),
        kit::param("strength",
                   ParamDef(50.0, 1.0, 200.0)
                       .setLabel("Strength")
                       .setHint("gradients facing the light are multiplied by up to 1 + value / 10"),
                   &Params::strength),
        kit::param("angle", ParamDef::angle(90.0f).setLabel("Angle"), &Params::angle),
        kit::param("center", ParamDef::point(Point2D{0, 0}).setLabel("Point"), &Params::center),
        kit::param("invert", ParamDef::boolean(false).setLabel("Invert"), &Params::invert),
    };

    UiDefinition const* uiDef() const override {
        // "type" enables the controls its light uses: the point's centre and inversion, the
        // parallel light's angle.
        using F = kit::Fields<KeyLightOperator>;
        static ID const type = F::id(&Params::type);
        static auto const point = [](UiDefinition::UpdateContext const& c) { return F::get(c, &Params::type) == Type::Point; };
        static kit::UiRules const def{{F::id(&Params::center), {type}, point},
                                      {F::id(&Params::invert), {type}, point},
                                      {F::id(&Params::angle), {type}, [](UiDefinition::UpdateContext const& c) { return !point(c); }}};
        return &def;
    }

    // The solver's tiles over the region: a tile's solve depends on every pixel of it.
    Box computeROI(ID const&, InputContext const&, OutputContext const& out) const override {
        return GradientShop::frameTiles(out.roi, keylight::overlap(out.size));
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Box const request = out.roi;
        out.roi = computeROI(output, in, out);
        in.prepare(kit::kInputId, out);
        out.roi = request;
        if (!out.roi.isEmpty()) shop_.prepare(in, out, keylight::margin(out.size));
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        float const k = p.strength / 10.0f;
        if (k == 0.0f) return true;
        Size const frame = ctx.output.size;
        KeyLightData data;
        data.channels = 1;
        data.overlap = keylight::overlap(frame);
        data.frameGrid = true;
        data.dataCost = p.type == Type::Point ? 0.05f : 0.01f;
        data.kernel = ID("gradientShop.keyLight");
        data.light.type = p.type == Type::Point ? 1 : 0;
        data.light.strength = Point2D{k * ctx.output.downsample.x, k * ctx.output.downsample.y};
        data.light.angle = keylight::reducedAngle(p.angle) / 180.0f;
        data.light.point = Point2D{(p.center.x + 0.5f) * float(frame.width), (p.center.y + 0.5f) * float(frame.height)};
        data.light.invert = p.invert;
        // Ready for the engine first: the solver straightens what it is given.
        ctx.image = ctx.output.engine ? ctx.output.engine->ready(ctx.image) : ctx.image;
        shop_.eval(in, ctx, data);
        return true;
    }

private:
    KeyLightShop shop_;
};

kit::Registration<KeyLightOperator> const registration("Key Light", caps::kEngines);

}  // namespace
}  // namespace fxx::op_keyLight
