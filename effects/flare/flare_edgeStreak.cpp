// "flare_edgeStreak": the fan of noisy streaks an aperture throws into the frame when the light
// reaches its edge, rooted just outside the edge nearest to "pos". With P = pos:
//
//   |P.x| > |P.y|: R = (0.55 sign P.x, P.y), D = (-sign P.x, 1), phi0 = 0,  t = P.y, m = |P.x|
//   otherwise:     R = (P.x, 0.55 sign P.y), D = (1, sign P.y),  phi0 = pi, t = P.x, m = |P.y|
//   e = S((m - 0.45) / 0.05) below m = 0.5, 1 - S((m - 0.5) / 0.1) from it (nothing inside 0.45)
//
// (sign 0 counts +1). At pixel p, with F = (W x pixel aspect, H) and A = (aspect, 1) scale / 100:
// q = (p / F - 0.5 - R) / A, d = |q|, a = 2 atan2(D.y q.y, D.x q.x) + phi0, n = G(20 a k, 10 t k)
// with k = noise / 100, f = clamp(1 - |a| / spread, 0, 1), v = B(fract(10 density fmod(|a|, pi) /
// pi)) S(1 - d) n (spread and density in radians, B(w) = S(1 - 2 |w - 0.5|)), and the pixel is
// (C_o v + C_i S(1 - 1.3 d)) S(f) e with C_i, C_o = innerColor, outerColor x color x brightness / 100.
//
// It is laid over the background as it is drawn (flare::layPixel: alpha clamped, a + (1 - a) g.a);
// the kernel blends all four channels unclamped, and alone leaves the alpha unclamped too (the
// noise can make it negative), so the engines differ in alpha.
#include <cmath>

#include "effects/flare/FlareElement.h"
#include "imaging/Noise.h"
#include "image/OclKernel.h"

namespace fxx::op_flare_edgeStreak {
namespace {

struct Params {
    Point2D pos;
    float brightness = 100;
    Pixel color;
    Pixel innerColor;
    Pixel outerColor;
    float scale = 50;
    float aspect = 1;
    float density = 10;
    float spread = 25;
    float noise = 50;
};

struct Fan {
    Point2D root, frame, size, signs, noise;
    float phi0 = 0, spread = 0, density = 0, edge = 0;
    Pixel inner, outer;
};

inline float smooth(float u) {
    float const v = std::fmin(std::fmax(u, 0.0f), 1.0f);
    return v * v * (3.0f - 2.0f * v);
}

template <class F>
Fan fanOf(F const& f) {
    Params const& p = f.p;
    float const b = p.brightness / 100.0f;
    Fan o;
    o.inner = Pixel{p.innerColor.r * p.color.r * b, p.innerColor.g * p.color.g * b, p.innerColor.b * p.color.b * b,
                    p.innerColor.a * p.color.a * b};
    o.outer = Pixel{p.outerColor.r * p.color.r * b, p.outerColor.g * p.color.g * b, p.outerColor.b * p.color.b * b,
                    p.outerColor.a * p.color.a * b};
    o.frame = Point2D{f.width() * f.output().pixelAspect, f.height()};
    o.size = Point2D{p.aspect * p.scale / 100.0f, p.scale / 100.0f};
    o.spread = p.spread * 3.1415927f / 180.0f;
    o.density = p.density * 3.1415927f / 180.0f;
    float const k = p.noise / 100.0f;
    Point2D const q = p.pos;
    float t = 0, m = 0;
    if (std::fabs(q.x) > std::fabs(q.y)) {
        float const s = q.x >= 0.0f ? 1.0f : -1.0f;
        o.root = Point2D{0.55f * s, q.y}, o.signs = Point2D{-s, 1}, o.phi0 = 0, t = q.y, m = std::fabs(q.x);
    } else {
        float const s = q.y >= 0.0f ? 1.0f : -1.0f;
        o.root = Point2D{q.x, 0.55f * s}, o.signs = Point2D{1, s}, o.phi0 = 3.1415927f, t = q.x, m = std::fabs(q.y);
    }
    o.noise = Point2D{k, t};
    o.edge = m < 0.5f ? smooth((m - 0.45f) / (0.5f - 0.45f)) : 1.0f - smooth((m - 0.5f) / (0.6f - 0.5f));
    return o;
}

// The fan's pixel at (x, y), alpha as computed (unclamped).
inline void fanAt(Fan const& o, int x, int y, float (&out)[4]) {
    float const qx = (float(x) / o.frame.x - 0.5f - o.root.x) / o.size.x;
    float const qy = (float(y) / o.frame.y - 0.5f - o.root.y) / o.size.y;
    float const d = std::sqrt(qx * qx + qy * qy);
    float const a = 2.0f * std::atan2(o.signs.y * qy, o.signs.x * qx) + o.phi0;
    float const n = Noise::gradientNoise2D(Point2D{20.0f * a * o.noise.x, 10.0f * o.noise.y * o.noise.x});
    float const f = std::fmin(std::fmax(1.0f - std::fabs(a) / o.spread, 0.0f), 1.0f);
    float const w = 10.0f * o.density * std::fmod(std::fabs(a), 3.1415927f) / 3.1415927f;
    float const v = smooth(1.0f - std::fabs(w - std::floor(w) - 0.5f) * 2.0f) * smooth(1.0f - d) * n;
    float const glow = smooth(1.0f - 1.3f * d), k = smooth(f) * o.edge;
    out[0] = (o.outer.r * v + o.inner.r * glow) * k;
    out[1] = (o.outer.g * v + o.inner.g * glow) * k;
    out[2] = (o.outer.b * v + o.inner.b * glow) * k;
    out[3] = (o.outer.a * v + o.inner.a * glow) * k;
}

class FlareApertureReflectionOperator : public flare::Element<FlareApertureReflectionOperator, Params> {
public:
    static constexpr char kName[] = "flare_edgeStreak";
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0.55f, 0}).setLabel("Position"), &Params::pos),
        kit::param("brightness", ParamDef(100.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}, 2).setLabel("Color"), &Params::color),
        kit::param("innerColor", ParamDef::color(Value::parse(String("#D6AEAE")).toPixel()).setLabel("Inner Color"),
                   &Params::innerColor),
        kit::param("outerColor", ParamDef::color(Value::parse(String("#BFA69F")).toPixel()).setLabel("Outer Color"),
                   &Params::outerColor),
        kit::param("scale", ParamDef(50.0, 0.0, 500.0).setLabel("Scale"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 5.0).setLabel("Aspect"), &Params::aspect),
        kit::param("density", ParamDef(10.0f, 10.0f, 500.0f).setLabel("Density"), &Params::density),
        kit::param("spread", ParamDef(25.0, 1.0, 180.0).setLabel("Spread"), &Params::spread),
        kit::param("noise", ParamDef(50.0, 0.0, 100.0).setLabel("Noise"), &Params::noise),
    };

    void ocl(flare::Frame<Params> const& f) const {
        Fan const o = fanOf(f);
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "flare.apertureReflection"))
            .args(f.background ? f.background : f.out, f.out, std::int32_t(f.code()), o.root, o.frame, o.size, o.phi0,
                  o.signs, o.noise, o.spread, o.density, o.inner, o.outer, o.edge)
            .execute(f.box);
    }

    void cpu(flare::Frame<Params> const& f) const {
        Fan const o = fanOf(f);
        Box const box = f.box;
        bool const screen = f.mode == BlendMode::Screen;
        flare::rows(kName, f.background.get(), *f.out, box, [&](int y, float const* b, float* out) {
            for (int x = box.x0; x < box.x1; ++x, out += 4) {
                float v[4];
                fanAt(o, x, y, v);
                flare::layPixel(b ? b + std::ptrdiff_t(x - box.x0) * 4 : nullptr, v, screen, out);
            }
        });
    }
};

kit::Registration<FlareApertureReflectionOperator> const registration("Edge Streak", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_edgeStreak
