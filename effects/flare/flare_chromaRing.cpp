// "flare_chromaRing": a thin rainbow hoop through a contact point cp at the element's position
// (exactly at Scale 100 and Aspect 1 on square pixels), its circle's centre placed from the position
// and the pivot. With Wn, Hn the frame at full resolution, k = pixel aspect x Wn / Hn, A = aspect:
//
//   Q = (pos.x k, pos.y),  E = (pos - pivot) x center (x not multiplied by k)
//   cp = (Q.x, pos.y - (pos.y - E.y)(1 - A)),  D = ((Q.x - E.x) A, (pos.y - E.y) A),  R = |D|
//   beta = atan2(D.y, -D.x),  ascale = (Wn / (pa Hn) / s, A / s) with s = scale / 100
//
// At pixel (X, Y): st = ((X / W - 0.5) ascale.x - cp.x, (Y / H - 0.5) ascale.y - cp.y), alpha =
// atan2(st), e = 2 R cos(alpha + beta) the chord from cp to the circle (nothing where e < 0). The
// streaks: n = G(alpha pi 20, alpha pi 20), a = fmod(alpha + (n - 0.5) noise / 3000, pi), v =
// pulse(0.2, 0.3 / (|st| / (density / 10 pi)), (fract(a / 2 pi x density x 3) - 0.5) 2). Across the
// hoop t = (|st| / |e| - (1 - lambda)) / lambda, lambda = width / 200; the bands, b = chi / 2 with chi
// = 1 + chroma / 200, are bell(clamp of t / b, (t - (0.5 - b)) / b, (t - (1 - chi)) / b) for blue,
// green and red; the ends fade by taper = clamp(bell(fract((alpha + beta) / pi)) / (2 spread / 100),
// 0, 1). The colour is K x (red, green, blue) x v (1 - taper) with K = color x brightness / 100 x
// clamp(R - 0.25, 0, 1) x 1.75 (a circle of radius 0.25 or less is black), its alpha the clamped luma
// 0.299 r + 0.587 g + 0.114 b. At cp itself (|st| = 0 and, with R = 0, |e| = 0) the ratio across the
// hoop counts 0, which leaves every band dark.
//
// The ring is laid over the background as it is drawn (flare::layRows); the kernel blends all four
// channels by blendPixel and leaves the alpha unclamped, so the engines differ in blended alpha.
#include <cmath>

#include "effects/flare/FlareElement.h"
#include "imaging/Noise.h"
#include "image/OclKernel.h"

namespace fxx::op_flare_chromaRing {
namespace {

struct Params {
    Point2D pos;
    Point2D pivot;
    float center = 0;
    float brightness = 40;
    Pixel color;
    float chroma = 50;
    float scale = 100;
    float aspect = 1;
    float width = 50;
    float density = 300;
    float spread = 100;
    float noise = 30;
};

struct Hoop {
    Point2D cp, frame, ascale;
    float radius = 0, beta = 0, lambda = 0, noise = 0, density = 0, chroma = 1, spread = 1;
    Pixel colour;
};

template <class F>
Hoop hoopOf(F const& f) {
    Params const& p = f.p;
    Operator::OutputContext const& out = f.output();
    float const s = p.scale / 100.0f;
    float const wn = f.width() / out.downsample.x, hn = f.height() / out.downsample.y;
    float const pa = out.pixelAspect, a = p.aspect;
    float const k = pa * wn / hn;
    Point2D const q{p.pos.x * k, p.pos.y};
    Point2D const e{(p.pos.x - p.pivot.x) * p.center, (p.pos.y - p.pivot.y) * p.center};
    Hoop h;
    h.cp = Point2D{q.x, p.pos.y - (p.pos.y - e.y) * (1.0f - a)};
    Point2D const d{(q.x - e.x) * a, (p.pos.y - e.y) * a};
    h.radius = std::sqrt(d.x * d.x + d.y * d.y);
    h.beta = std::atan2(d.y, -d.x);
    h.frame = Point2D{f.width(), f.height()};
    h.ascale = Point2D{(1.0f / s) * wn / (pa * hn), a / s};
    h.lambda = p.width / 200.0f;
    h.chroma = 1.0f + p.chroma / 200.0f;
    h.spread = p.spread / 100.0f;
    h.noise = p.noise / 100.0f;
    h.density = p.density;
    float const kk = p.brightness / 100.0f * std::fmin(std::fmax(h.radius - 0.25f, 0.0f), 1.0f) * 1.75f;
    h.colour = Pixel{p.color.r * kk, p.color.g * kk, p.color.b * kk, p.color.a * kk};
    return h;
}

inline float pulse(float p0, float r, float x) {
    float const d = std::fabs(x - p0);
    if (d > r) return 0.0f;
    float const u = d / r;
    return 1.0f - u * u * (3.0f - 2.0f * u);
}

inline float fract(float x) { return x - std::floor(x); }

// The hoop's colour at (x, y); false on the far side of cp.
inline bool hoopAt(Hoop const& h, int x, int y, float (&o)[4]) {
    float const sx = (float(x) / h.frame.x - 0.5f) * h.ascale.x - h.cp.x;
    float const sy = (float(y) / h.frame.y - 0.5f) * h.ascale.y - h.cp.y;
    float const dist = std::sqrt(sx * sx + sy * sy);
    float const alpha = std::atan2(sy, sx);
    float const e = 2.0f * h.radius * std::cos(alpha + h.beta);
    if (e < 0.0f) return false;
    float const n = Noise::gradientNoise2D(Point2D{alpha * 3.1415927f * 20.0f, alpha * 3.1415927f * 20.0f});
    float const a = std::fmod(alpha + (n - 0.5f) * h.noise / 30.0f, 3.1415927f);
    float v = (fract(a / 6.2831855f * h.density * 3.0f) - 0.5f) * 2.0f;
    v = pulse(0.2f, 0.3f / (dist / (h.density / 31.415928f)), v);
    float const d = std::fabs(e);
    float const t = ((d > 0.0f ? dist / d : 0.0f) - (1.0f - h.lambda)) / h.lambda;
    float const b = h.chroma / 2.0f;
    float const blue = flare::bell(std::fmin(std::fmax(t / b, 0.0f), 1.0f));
    float const green = flare::bell(std::fmin(std::fmax((t - (0.5f - b)) / b, 0.0f), 1.0f));
    float const red = flare::bell(std::fmin(std::fmax((t - (1.0f - h.chroma)) / b, 0.0f), 1.0f));
    float const taper = std::fmin(std::fmax(flare::bell(fract((alpha + h.beta) / 3.1415927f)) / (2.0f * h.spread), 0.0f), 1.0f);
    float const m = v * (1.0f - taper);
    o[0] = h.colour.r * red * m, o[1] = h.colour.g * green * m, o[2] = h.colour.b * blue * m;
    o[3] = std::fmin(std::fmax(0.299f * o[0] + 0.587f * o[1] + 0.114f * o[2], 0.0f), 1.0f);
    return true;
}

class FlareChromaHoopOperator : public flare::Element<FlareChromaHoopOperator, Params> {
public:
    static constexpr char kName[] = "flare_chromaRing";
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{-0.4f, -0.4f}).setLabel("Position"), &Params::pos),
        kit::param("pivot", ParamDef::point(Point2D{0, 0}).setLabel("Pivot"), &Params::pivot),
        kit::param("center", ParamDef(0.0f, -2.0f, 2.0f).setLabel("Center"), &Params::center),
        kit::param("brightness", ParamDef(40.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("chroma", ParamDef(50.0, 0.0, 100.0).setLabel("Chroma"), &Params::chroma),
        kit::param("scale", ParamDef(100.0, 50.0, 500.0).setLabel("Scale"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 5.0).setLabel("Aspect"), &Params::aspect),
        kit::param("width", ParamDef(50.0f, 10.0f, 100.0f).setLabel("Width"), &Params::width),
        kit::param("density", ParamDef(300.0f, 10.0f, 500.0f).setLabel("Density"), &Params::density),
        kit::param("spread", ParamDef(100.0, 1.0, 100.0).setLabel("Spread"), &Params::spread),
        kit::param("noise", ParamDef(30.0, 0.0, 100.0).setLabel("Noise"), &Params::noise),
    };

    bool hasPivot() const override { return true; }

    void ocl(flare::Frame<Params> const& f) const {
        Hoop const h = hoopOf(f);
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "flare.chromaHoop"))
            .args(f.background ? f.background : f.out, f.out, std::int32_t(f.code()), h.cp, h.frame, h.ascale, h.radius,
                  h.beta, h.lambda, h.noise, h.density, h.chroma, h.spread, h.colour)
            .execute(f.box);
    }

    void cpu(flare::Frame<Params> const& f) const {
        Hoop const h = hoopOf(f);
        flare::layRows(kName, f.background.get(), *f.out, f.box, f.mode == BlendMode::Screen,
                       [&h](int x, int y, float (&e)[4]) { return hoopAt(h, x, y, e); });
    }
};

kit::Registration<FlareChromaHoopOperator> const registration("Chroma Ring", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_chromaRing
