// "flare_ring": a thin two-coloured ring around the element's position, drawn and laid over its
// background in one pass. With s = scale / 200 and S = (aspect x stretch x s H, s H) pixels per
// unit, the ring lies at the radius rho = s (units of S, so its radius in pixels grows with the
// square of "scale") with the half thickness tau = s / 10. At the offset o = r - rho inside the band
// (|o| < tau), with t = o / tau and the edge fade e = 1 - |p - m| / D (m the frame centre, D = |m| /
// (edgeFade / 100); not clamped):
//
//   E = K0 (1 - |min(t + 0.2, 1)|)^2 e + K1 (1 - |max(t - 0.2, -1)|)^2 e
//
// K0 = (0, 0, color.b, color.a) x brightness / 100 peaking just inside the middle, K1 = (color.r,
// 0.4 color.g, 0, color.a) x brightness / 100 just outside it. "warp" squashes the ring along the
// line from the frame centre through the element (flare::Warp). Laid over the background as
// flare::layPixel says (the kernel: blendPixel on all four channels, alpha clamped).
#include <cmath>

#include "effects/flare/FlareElement.h"
#include "image/OclKernel.h"

namespace fxx::op_flare_ring {
namespace {

using BlendMode = FlareElement::BlendMode;

struct Params {
    Point2D pos;
    float brightness = 30;
    Pixel color;
    float scale = 100;
    float aspect = 1;
    float edgeFade = 100;
    bool warp = true;
};

struct Ring {
    Point2D centre, frameCentre, unit;
    float radius = 0, thickness = 0, maxD = 0;
    flare::Warp warp;
    Pixel inner, outer;
};

template <class F>
Ring ringOf(F const& f) {
    Params const& p = f.p;
    float const h = f.height(), s = p.scale / 200.0f, b = p.brightness / 100.0f;
    Ring o;
    o.centre = f.pixelOf(p.pos);
    o.frameCentre = Point2D{f.width() * 0.5f, h * 0.5f};
    o.unit = Point2D{p.aspect * f.stretch() * s * h, s * h};
    o.radius = s;
    o.thickness = s / 10.0f;
    o.maxD = std::sqrt(o.frameCentre.x * o.frameCentre.x + o.frameCentre.y * o.frameCentre.y) / (p.edgeFade / 100.0f);
    o.warp = flare::Warp(p.warp, p.pos, o.centre, o.frameCentre);
    o.inner = Pixel{0.0f, 0.0f, p.color.b * b, p.color.a * b};
    o.outer = Pixel{p.color.r * b, 0.4f * p.color.g * b, 0.0f, p.color.a * b};
    return o;
}

class FlareFadedRingOperator : public flare::Element<FlareFadedRingOperator, Params> {
public:
    static constexpr char kName[] = "flare_ring";
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::pos),
        kit::param("brightness", ParamDef(30.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}, 2).setLabel("Color"), &Params::color),
        kit::param("scale", ParamDef(100.0, 0.0, 500.0).setLabel("Scale"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 5.0).setLabel("Aspect"), &Params::aspect),
        kit::param("edgeFade", ParamDef(100.0f, 0.0f, 100.0f).setLabel("Edge Fade"), &Params::edgeFade),
        kit::param("warp", ParamDef::boolean(true).setLabel("Warp"), &Params::warp),
    };

    void ocl(flare::Frame<Params> const& f) const {
        Ring const r = ringOf(f);
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "flare.fadedRing"))
            .args(f.background ? f.background : f.out, f.out, std::int32_t(f.code()), r.centre, r.frameCentre, r.unit,
                  r.radius, r.warp.x, r.warp.y, r.warp.k, r.thickness, r.maxD, r.inner, r.outer)
            .execute(f.box);
    }

    void cpu(flare::Frame<Params> const& f) const {
        Ring const r = ringOf(f);
        Box const box = f.box;
        bool const screen = f.mode == BlendMode::Screen;
        flare::rows(kName, f.background.get(), *f.out, box, [&](int y, float const* b, float* o) {
            for (int x = box.x0; x < box.x1; ++x, o += 4) {
                float const off = r.warp.radius((r.centre.x - float(x)) / r.unit.x, (r.centre.y - float(y)) / r.unit.y) - r.radius;
                float v[4] = {0, 0, 0, 0};
                if (std::fabs(off) < r.thickness) {
                    float const mx = float(x) - r.frameCentre.x, my = float(y) - r.frameCentre.y;
                    float const e = 1.0f - std::sqrt(mx * mx + my * my) / r.maxD;
                    float const t = off / r.thickness;
                    float const a0 = 1.0f - std::fabs(std::fmin(t + 0.2f, 1.0f)), a1 = 1.0f - std::fabs(std::fmax(t - 0.2f, -1.0f));
                    float const f0 = a0 * a0 * e, f1 = a1 * a1 * e;
                    v[0] = r.inner.r * f0 + r.outer.r * f1;
                    v[1] = r.inner.g * f0 + r.outer.g * f1;
                    v[2] = r.inner.b * f0 + r.outer.b * f1;
                    v[3] = r.inner.a * f0 + r.outer.a * f1;
                }
                flare::layPixel(b ? b + std::ptrdiff_t(x - box.x0) * 4 : nullptr, v, screen, o);
            }
        });
    }
};

kit::Registration<FlareFadedRingOperator> const registration("Ring", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_ring
