// "flare_star": a burst of count bell-shaped rays spaced evenly around the element's position,
// limited to a sector of "spread" degrees, faded in from an inner radius and out towards the ray
// length, with a soft hot spot in the middle and optional angular noise. With S = (aspect x
// horizontal / vertical render scale / pixel aspect x H, H) pixels per unit, st = (P - pixel) / S,
// rho = (angle + 360) pi / -180 and s(x) = smoothUnit(x):
//
//   theta = fmod(|atan2(st.y, st.x) + rho pi|, 2 pi)     nothing where theta > spread (radians)
//   t = theta / 2 pi,  n = G(t 20 density / 100, phase / 36) noise / 100
//   v = clamp(bell(clamp(fract(t count) w, 0, 1)) + 2 n, 0, 1),  w = 5 - 4 width / 100
//   v = v s(d / ri) s(1 - d / L),  d = |st|, ri = inner / 100, L = scale / 50
//   q = s(1 - d / h), h = hotspot / 100:  v = q + (1 - q) v
//
// (rho pi, not rho: one degree of Angle turns the star by pi degrees, and the absolute value
// mirrors the directions on one side of the turned zero direction.) A radius of 0 counts as
// infinitely far (flare::fadeRatio), so at the centre Offset 0 fades nothing in, Scale 0 leaves no
// rays and Hotspot 0 no hot spot. The pixel is color x brightness / 100 x v on all four channels,
// alpha clamped. At Softness 0 it is laid over the background as it is drawn (flare::layRows; the
// kernel blendPixel with the alpha clamped after, so Add's alpha differs); otherwise drawn alone
// over the request grown by the blur's reach, softened by the child "blur" and laid over by
// FlareElement::blend.
#include <cmath>

#include "effects/flare/FlareElement.h"
#include "imaging/Noise.h"
#include "image/OclKernel.h"

namespace fxx::op_flare_star {
namespace {

constexpr int kMaxCount = 100;

struct Params {
    Point2D pos;
    float brightness = 75;
    Pixel color;
    Value count;
    float hotspot = 5;
    float inner = 0;
    float scale = 20;
    float aspect = 1;
    float width = 50;
    float angle = 0;
    float spread = 360;
    float noise = 0;
    float density = 25;
    float phase = 0;
    float blur = 0;
};

// What a render derives from the parameters and the frame.
struct Star {
    Point2D centre, unit;
    float rotation = 0, spread = 0, density = 0, noise = 0, phase = 0, count = 0, width = 1, inner = 0, length = 0,
          hotspot = 0;
    Pixel colour;
};

template <class F>
Star starOf(F const& f) {
    Params const& p = f.p;
    Star s;
    s.centre = f.pixelOf(p.pos);
    s.unit = Point2D{p.aspect * f.meshStretch() * f.height(), f.height()};
    s.rotation = (p.angle + 360.0f) * 3.1415927f / -180.0f;
    s.spread = p.spread * 3.1415927f / 180.0f;
    s.count = float(flare::countOf(p.count, kMaxCount));
    s.width = 5.0f - 4.0f * p.width / 100.0f;
    s.inner = p.inner / 100.0f;
    s.length = 2.0f * p.scale / 100.0f;
    s.hotspot = p.hotspot / 100.0f;
    s.noise = p.noise / 100.0f;
    s.density = p.density / 100.0f;
    s.phase = p.phase / 360.0f;
    float const k = p.brightness / 100.0f;
    s.colour = Pixel{p.color.r * k, p.color.g * k, p.color.b * k, p.color.a * k};
    return s;
}

// The star's value at (x, y); false where its direction is outside the spread.
inline bool starAt(Star const& s, int x, int y, float& v) {
    float const sx = (s.centre.x - float(x)) / s.unit.x, sy = (s.centre.y - float(y)) / s.unit.y;
    float const theta = std::fmod(std::fabs(std::atan2(sy, sx) + s.rotation * 3.1415927f), 6.2831855f);
    if (!(theta <= s.spread)) return false;
    float const t = theta / 6.2831855f;
    float const n = Noise::gradientNoise2D(Point2D{t * 20.0f * s.density, s.phase * 10.0f}) * s.noise;
    float const ft = t * s.count;
    v = std::fmin(std::fmax((ft - std::floor(ft)) * s.width, 0.0f), 1.0f);
    v = std::fmin(std::fmax(flare::bell(v) + 2.0f * n, 0.0f), 1.0f);
    float const d = std::sqrt(sx * sx + sy * sy);
    v = v * flare::smoothUnit(flare::fadeRatio(d, s.inner)) * flare::smoothUnit(1.0f - flare::fadeRatio(d, s.length));
    float const q = flare::smoothUnit(1.0f - flare::fadeRatio(d, s.hotspot));
    v = q + (1.0f - q) * v;
    return true;
}

class FlareStarOperator : public flare::SoftenedElement<FlareStarOperator, Params> {
public:
    static constexpr char kName[] = "flare_star";
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::pos),
        kit::param("brightness", ParamDef(75.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("count", ParamDef(std::int32_t(10), std::int32_t(1), std::int32_t(kMaxCount)).setLabel("Element Count"),
                   &Params::count),
        kit::param("hotspot", ParamDef(5.0f, 0.0f, 100.0f).setLabel("Hotspot"), &Params::hotspot),
        kit::param("inner", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Offset"), &Params::inner),
        kit::param("scale", ParamDef(20.0f, 0.0f, 100.0f).setLabel("Scale"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 5.0).setLabel("Aspect"), &Params::aspect),
        kit::param("width", ParamDef(50.0f, 0.0f, 100.0f).setLabel("Width"), &Params::width),
        kit::param("angle", ParamDef::angle(0).setLabel("Angle"), &Params::angle),
        kit::param("spread", ParamDef(360.0, 1.0, 360.0).setLabel("Spread"), &Params::spread),
        kit::param("noise", ParamDef(0.0, 0.0, 100.0).setLabel("Noise"), &Params::noise),
        kit::param("density", ParamDef(25.0, 0.0, 200.0).setLabel("Noise Density"), &Params::density),
        kit::param("phase", ParamDef::angle(0).setLabel("Randomize"), &Params::phase),
        kit::param("blur", ParamDef(0.0, 0.0, 50.0).setLabel("Softness"), &Params::blur),
    };

    void ocl(flare::Frame<Params> const& f) const {
        Star const s = starOf(f);
        ImagePtr const under = isSoft(f.p) ? nullptr : f.background;
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "flare.star"))
            .args(under ? under : f.out, f.out, std::int32_t(flare::blendCode(under != nullptr, f.mode)), s.centre, s.unit,
                  s.rotation, s.spread, s.density, s.noise, s.phase, s.count, s.width, s.inner, s.length, s.hotspot,
                  s.colour)
            .execute(f.box);
        if (isSoft(f.p)) softenAndBlend(f);
    }

    void cpu(flare::Frame<Params> const& f) const {
        Star const s = starOf(f);
        Image const* under = isSoft(f.p) ? nullptr : f.background.get();
        flare::layRows(kName, under, *f.out, f.box, f.mode == BlendMode::Screen, [&s](int x, int y, float (&e)[4]) {
            float v = 0.0f;
            if (!starAt(s, x, y, v)) return false;
            e[0] = s.colour.r * v, e[1] = s.colour.g * v, e[2] = s.colour.b * v, e[3] = s.colour.a * v;
            return true;
        });
        if (isSoft(f.p)) softenAndBlend(f);
    }
};

kit::Registration<FlareStarOperator> const registration("Star", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_star
