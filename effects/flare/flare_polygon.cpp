// "flare_polygon": one soft regular polygon of 3 to 25 sides. With S = (aspect x stretch x scale /
// 200 x H, scale / 200 x H) its inscribed diameter in pixels, the offset d from the pixel to the
// centre turned by theta (-angle, or with "matchFlare" atan2(pos.x - pivot.x, pos.y - pivot.y) -
// angle) and divided by S gives q; with phi = atan2(q.x, q.y), b = 6.28319 / sides and
//
//   e = cos(floor(phi / b + 0.5) b - phi) |q|      (0.5 on the sides)
//   m = 1 - smoothstep((e - 0.5) / (sigma - 0.5)),  sigma = softness / 200 + 0.51
//
// the pixel is color x brightness / 100 x m on all four channels. Without "blur" it is laid over the
// background as it is drawn (flare::layPixel; the kernel blendPixel with the alpha clamped); with
// "blur" the polygon is drawn alone over the request grown by the blur's reach, softened by the
// child "blur" and laid over the background by FlareElement::blend. "sides" below 1 (a stored value
// of another kind, or 0) draws nothing, as does a scale of 0.
#include <cmath>

#include "effects/flare/FlareElement.h"
#include "effects/flare/flare_polygon.h"
#include "image/OclKernel.h"

namespace fxx::op_flare_polygon {
namespace {

using BlendMode = FlareElement::BlendMode;

using Params = ops::FlarePolygon::Params;

struct Shape {
    Point2D centre, size, turn;
    Pixel colour;
    float b = 0, sigma = 0.51f;
    bool drawn = false;
};

template <class F>
Shape shapeOf(F const& f) {
    Params const& p = f.p;
    float const h = f.height();
    Shape s;
    s.size = Point2D{p.aspect * f.stretch() * (p.scale / 200.0f) * h, (p.scale / 200.0f) * h};
    float const k = p.brightness / 100.0f;
    s.colour = Pixel{p.color.r * k, p.color.g * k, p.color.b * k, p.color.a * k};
    float const a = p.angle * 3.1415927f / 180.0f;
    float const theta = p.matchFlare ? std::atan2(p.pos.x - p.pivot.x, p.pos.y - p.pivot.y) - a : -a;
    s.turn = Point2D{std::cos(theta), std::sin(theta)};
    s.centre = f.pixelOf(p.pos);
    s.sigma = p.softness / 200.0f + 0.51f;
    int const sides = flare::countOf(p.sides, 1 << 20);
    s.b = sides > 0 ? 6.28319f / float(sides) : 0.0f;
    s.drawn = sides > 0 && s.size.x > 0.0f && s.size.y > 0.0f;
    return s;
}

inline float coverage(Shape const& s, int x, int y) {
    if (!s.drawn) return 0.0f;
    float const dx = s.centre.x - float(x), dy = s.centre.y - float(y);
    float const qx = (dx * s.turn.x - dy * s.turn.y) / s.size.x, qy = (dy * s.turn.x + dx * s.turn.y) / s.size.y;
    float const phi = std::atan2(qx, qy);
    float const e = std::cos(std::floor(phi / s.b + 0.5f) * s.b - phi) * std::hypot(qx, qy);
    float const t = std::fmin(std::fmax((e - 0.5f) / (s.sigma - 0.5f), 0.0f), 1.0f);
    return 1.0f - t * t * (3.0f - 2.0f * t);
}

class FlarePolygonOperator : public flare::SoftenedElement<FlarePolygonOperator, Params> {
public:
    static constexpr auto& kName = ops::FlarePolygon::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::pos),
        kit::param("pivot", ParamDef::point(Point2D{0, 0}).setLabel("Pivot"), &Params::pivot),
        kit::param("brightness", ParamDef(25.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("color", ParamDef::color(Pixel32{150, 200, 255, 255}).setLabel("Color"), &Params::color),
        kit::param("scale", ParamDef(25.0, 0.0, 500.0).setLabel("Scale"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 5.0).setLabel("Aspect"), &Params::aspect),
        kit::param("softness", ParamDef(20.0, 0.0, 50.0).setLabel("Softness"), &Params::softness),
        kit::param("angle", ParamDef::angle(0).setLabel("Angle"), &Params::angle),
        kit::param("matchFlare", ParamDef::boolean(false).setLabel("Match Flare Angle"), &Params::matchFlare),
        kit::param("sides", ParamDef(std::int32_t(5), std::int32_t(3), std::int32_t(25)).setLabel("Sides"), &Params::sides),
        kit::param("blur", ParamDef(0.0, 0.0, 50.0).setLabel("Blur"), &Params::blur),
    };

    void ocl(flare::Frame<Params> const& f) const {
        Shape const s = shapeOf(f);
        bool const soft = isSoft(f.p);
        ImagePtr const under = soft ? nullptr : f.background;
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "flare.polygon"))
            .args(under ? under : f.out, f.out, std::int32_t(flare::blendCode(under != nullptr, f.mode)), s.centre, s.size,
                  s.drawn ? s.b : 0.0f, s.sigma, s.turn, s.colour)
            .execute(f.box);
        if (soft) softenAndBlend(f);
    }

    void cpu(flare::Frame<Params> const& f) const {
        Shape const s = shapeOf(f);
        bool const soft = isSoft(f.p);
        Image const* under = soft ? nullptr : f.background.get();
        Box const box = f.box;
        bool const screen = f.mode == BlendMode::Screen;
        flare::rows(kName, under, *f.out, box, [&](int y, float const* b, float* o) {
            for (int x = box.x0; x < box.x1; ++x, o += 4) {
                float const m = coverage(s, x, y);
                float const v[4] = {s.colour.r * m, s.colour.g * m, s.colour.b * m, s.colour.a * m};
                flare::layPixel(b ? b + std::ptrdiff_t(x - box.x0) * 4 : nullptr, v, screen, o);
            }
        });
        if (soft) softenAndBlend(f);
    }
};

kit::Registration<FlarePolygonOperator> const registration("Polygon", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_polygon
