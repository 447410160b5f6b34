// "flare_ellipse": a soft halo around the element's position, drawn and laid over its background in
// one pass. At the radius r (in units of S, below) the halo is
//
//   r < ri        K s(r / ri)^g                 rising to full strength at the inside radius
//   [ri, ro)      K (1 - s((r - ri) / (ro - ri)))^g   dying away over the outside width
//   beyond        0
//
// with ri = inside / 200, ro = ri + outside / 200, s the smoothstep, g = gamma / 100 and K = color x
// brightness / 100 on all four channels; then times the edge fade e = 1 - |p - m| / D clamped to
// [0, 1] (m the frame centre, D = |m| / (edgeFade / 100): no fade at 0). One unit of S is scale /
// 100 x H pixels vertically and aspect x stretch times that horizontally. With "warp" on and the
// element off the frame centre the halo is squashed along the line from the centre through it
// (flare::Warp). Laid over the background as flare::layPixel says (the kernel: blendPixel on all
// four channels, alpha clamped, so Add's alpha differs).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "effects/flare/FlareElement.h"
#include "effects/flare/Lanes.h"
#include "image/OclKernel.h"

namespace fxx::op_flare_ellipse {
namespace {

using BlendMode = FlareElement::BlendMode;

struct Params {
    Point2D pos;
    float brightness = 120;
    Pixel color;
    float scale = 100;
    float aspect = 1;
    float inside = 20;
    float outside = 5;
    float gamma = 600;
    float edgeFade = 0;
    bool warp = true;
};

struct Halo {
    Point2D centre, frameCentre, unit;
    flare::Warp warp;
    float maxD = 0;
    Pixel colour;
    Point4D info;  // ri, rm, ro, 1
    float gamma = 1;
};

template <class F>
Halo haloOf(F const& f) {
    Params const& p = f.p;
    float const h = f.height(), s = p.scale / 100.0f;
    Halo o;
    o.centre = f.pixelOf(p.pos);
    o.frameCentre = Point2D{f.width() * 0.5f, h * 0.5f};
    o.unit = Point2D{p.aspect * f.stretch() * s * h, s * h};
    o.warp = flare::Warp(p.warp, p.pos, o.centre, o.frameCentre);
    float const ri = p.inside / 200.0f;
    o.info = Point4D{ri, ri, ri + p.outside / 200.0f, 1.0f};
    o.gamma = p.gamma / 100.0f;
    o.maxD = std::sqrt(o.frameCentre.x * o.frameCentre.x + o.frameCentre.y * o.frameCentre.y) / (p.edgeFade / 100.0f);
    float const k = p.brightness / 100.0f;
    o.colour = Pixel{p.color.r * k, p.color.g * k, p.color.b * k, p.color.a * k};
    return o;
}

inline float smoothUnit(float u) {
    float const v = flare::minOf(flare::maxOf(u, 0.0f), 1.0f);
    return v * v * (3.0f - 2.0f * v);
}

class FlareEllipseOperator : public flare::Element<FlareEllipseOperator, Params> {
public:
    static constexpr char kName[] = "flare_ellipse";
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::pos),
        kit::param("brightness", ParamDef(120.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("color", ParamDef::color(Pixel32{128, 194, 255, 255}).setLabel("Color"), &Params::color),
        kit::param("scale", ParamDef(100.0, 0.0, 500.0).setLabel("Scale"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 5.0).setLabel("Aspect"), &Params::aspect),
        kit::param("inside", ParamDef(20.0, 0.0, 500.0).setLabel("Inside Width"), &Params::inside),
        kit::param("outside", ParamDef(5.0, 0.0, 50.0).setLabel("Outside Width"), &Params::outside),
        kit::param("gamma", ParamDef(600.0, 10.0, 1000.0).setLabel("Ramp Gamma"), &Params::gamma),
        kit::param("edgeFade", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Edge Fade"), &Params::edgeFade),
        kit::param("warp", ParamDef::boolean(true).setLabel("Warp"), &Params::warp),
    };

    // Each pixel from its radius and the background's pixel alone.
    static Banding bandingOf(Params const&) { return Banding::PerPixel; }
    static bool readsBackgroundByRows(Params const&) { return true; }

    void ocl(flare::Frame<Params> const& f) const {
        Halo const h = haloOf(f);
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "flare.ellipse"))
            .args(f.background ? f.background : f.out, f.out, std::int32_t(f.code()), h.centre, h.frameCentre, h.unit,
                  h.warp.x, h.warp.y, h.warp.k, h.maxD, h.colour, h.info, h.gamma)
            .execute(f.box);
    }

    void cpu(flare::Frame<Params> const& f) const {
        Halo const h = haloOf(f);
        Box const box = f.box;
        bool const screen = f.mode == BlendMode::Screen;
        // Past the halo (k +0) a finite colour gives colour x +0 whatever the edge fade: the fade lies
        // in [+0, 1] (neither -0 nor NaN), which keeps a zero and its sign.
        bool const finite = std::isfinite(h.colour.r) && std::isfinite(h.colour.g) && std::isfinite(h.colour.b) &&
                            std::isfinite(h.colour.a);
        float const outside[4] = {h.colour.r * 0.0f, h.colour.g * 0.0f, h.colour.b * 0.0f, h.colour.a * 0.0f};
        // Without a warp r = |(dx, dy)|: the rows and columns past both radii are laid without it (eight
        // floats at a time where the lanes run).
        bool const straight = finite && h.warp.x.x == 1.0f && h.warp.x.y == 0.0f && h.warp.y.x == 0.0f &&
                              h.warp.y.y == 1.0f && h.warp.k == 1.0f;
        flare::PastLay const pastLay(flare::Beyond(straight ? std::fmax(double(h.info.x), double(h.info.z)) : NAN, h.centre.x,
                                                   h.unit.x, box.x0, box.x1),
                                     outside, screen, box.x0, box.x1);
        flare::rows(kName, f.background.get(), *f.out, box, [&](int y, float const* b, float* o) {
            int x0 = box.x0, x1 = box.x1;
            if (pastLay.row((h.centre.y - float(y)) / h.unit.y, b, o, x0, x1)) return;
            for (int x = x0; x < x1; ++x, o += 4) {
                float const r = h.warp.radius((h.centre.x - float(x)) / h.unit.x, (h.centre.y - float(y)) / h.unit.y);
                float k = 0.0f;
                if (r < h.info.x)
                    k = std::pow(smoothUnit(r / h.info.x), h.gamma);
                else if (r < h.info.z)
                    k = std::pow(1.0f - smoothUnit((r - h.info.y) / (h.info.z - h.info.y)), h.gamma);
                if (finite && std::bit_cast<std::uint32_t>(k) == 0u) {
                    flare::layPixel(b ? b + std::ptrdiff_t(x - box.x0) * 4 : nullptr, outside, screen, o);
                    continue;
                }
                float const mx = float(x) - h.frameCentre.x, my = float(y) - h.frameCentre.y;
                float const e = flare::minOf(flare::maxOf(1.0f - std::sqrt(mx * mx + my * my) / h.maxD, 0.0f), 1.0f);
                float const v[4] = {h.colour.r * k * e, h.colour.g * k * e, h.colour.b * k * e, h.colour.a * k * e};
                flare::layPixel(b ? b + std::ptrdiff_t(x - box.x0) * 4 : nullptr, v, screen, o);
            }
        }, f.straightens);
    }
};

kit::Registration<FlareEllipseOperator> const registration("Ellipse", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_ellipse
