// "flare_disc": a disc of one colour, round or stretched by "aspect", drawn and laid over its
// background in one pass. Its profile along the radius d (in units of the scale) has four zones
// with r0 = offset / 200, r1 = r0 + inside / 200, r2 = r1 + middle / 200, r3 = r2 + outside / 200:
//
//   d < r0        no disc: the background shows unchanged
//   [r0, r1)      k s((d - r0) / (r1 - r0))^g          a soft rise
//   [r1, r2)      k                                    the flat band
//   [r2, r3)      k (1 - s((d - r2) / (r3 - r2)))^g    a soft fall
//   beyond        0
//
// with s(u) = v^2 (3 - 2v), v = u clamped to [0, 1], g = gamma / 100 and k = color x brightness /
// 100 on all four channels, the disc's alpha clamped to [0, 1]. The centre is pos's pixel; one unit
// of the scale is scale / 100 x H pixels vertically and aspect x stretch times that horizontally
// (stretch: pixel aspect x horizontal / vertical render scale), d = |(centre - pixel) / unit|.
//
// Over a background B (zero outside its data box) the disc D is laid by "blend": screen
// max(max(D, B), D + B - D B), add D + B, on all four channels on OpenCL; the CPU rows compute the
// same colour and take the alpha as D.a + B.a (1 - D.a) in both modes, so for Add the engines
// differ in alpha (the kernel's sum may pass 1). Otherwise they agree within 1e-5.
#include <cmath>
#include <vector>

#include "effects/flare/FlareElement.h"
#include "effects/flare/Lanes.h"
#include "image/OclKernel.h"

namespace fxx::op_flare_disc {
namespace {

using BlendMode = FlareElement::BlendMode;

struct Params {
    Point2D pos;
    float brightness = 120;  // percent
    Pixel color;
    float scale = 100;  // percent of the frame height
    float aspect = 1;
    float offset = 0;  // the zones' widths, in hundredths of the scale's diameter
    float inside = 0;
    float middle = 0;
    float outside = 50;
    float gamma = 100;  // percent
};

// What a render derives from the parameters and the frame.
struct Disc {
    Point2D centre;  // pixels
    Point2D unit;    // pixels of one unit of the scale, per axis
    Pixel colour;
    Point4D radii;   // r0 ... r3
    float gamma = 1;
};

template <class F>
Disc discOf(F const& f) {
    Params const& p = f.p;
    float const h = f.height();
    Disc d;
    d.centre = f.pixelOf(p.pos);
    d.unit = Point2D{p.aspect * f.stretch() * p.scale / 100.0f * h, p.scale / 100.0f * h};
    float const k = p.brightness / 100.0f;
    d.colour = Pixel{p.color.r * k, p.color.g * k, p.color.b * k, p.color.a * k};
    float const r0 = p.offset / 200.0f;
    float const r1 = (p.offset + p.inside) / 200.0f;
    float const r2 = (p.offset + p.inside + p.middle) / 200.0f;
    float const r3 = (p.offset + p.inside + p.middle + p.outside) / 200.0f;
    d.radii = Point4D{r0, r1, r2, r3};
    d.gamma = p.gamma / 100.0f;
    return d;
}

inline float smoothUnit(float u) {
    float const v = flare::minOf(flare::maxOf(u, 0.0f), 1.0f);
    return v * v * (3.0f - 2.0f * v);
}

// The ramp factor at distance d; false inside the hole.
inline bool factorAt(Disc const& s, float d, float& f) {
    Point4D const& r = s.radii;
    f = 0.0f;
    if (d < r.x) return false;
    if (d < r.y)
        f = std::pow(smoothUnit((d - r.x) / (r.y - r.x)), s.gamma);
    else if (d < r.z)
        f = 1.0f;
    else if (d < r.w)
        f = std::pow(1.0f - smoothUnit((d - r.z) / (r.w - r.z)), s.gamma);
    return true;
}

inline float distanceAt(Disc const& s, int x, int y) {
    float const qx = (s.centre.x - float(x)) / s.unit.x;
    float const qy = (s.centre.y - float(y)) / s.unit.y;
    return std::sqrt(qx * qx + qy * qy);
}

class FlareDiscOperator : public flare::Element<FlareDiscOperator, Params> {
public:
    static constexpr char kName[] = "flare_disc";
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::pos),
        kit::param("brightness", ParamDef(120.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("color", ParamDef::color(Pixel32{128, 194, 255, 255}).setLabel("Color"), &Params::color),
        kit::param("scale", ParamDef(100.0, 0.0, 500.0).setLabel("Scale"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 5.0).setLabel("Aspect"), &Params::aspect),
        kit::param("offset", ParamDef(0.0, 0.0, 100.0).setLabel("Center Offset"), &Params::offset),
        kit::param("inside", ParamDef(0.0, 0.0, 500.0).setLabel("Inside Width"), &Params::inside),
        kit::param("middle", ParamDef(0.0, 0.0, 500.0).setLabel("Middle Width"), &Params::middle),
        kit::param("outside", ParamDef(50.0, 0.0, 500.0).setLabel("Outside Width"), &Params::outside),
        kit::param("gamma", ParamDef(100.0, 10.0, 500.0).setLabel("Ramp Gamma"), &Params::gamma),
    };

    bool supportsEdgeScale() const override { return true; }
    // Each pixel from its distance and the background's pixel alone.
    static Banding bandingOf(Params const&) { return Banding::PerPixel; }

    void ocl(flare::Frame<Params> const& f) const {
        Disc const s = discOf(f);
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "flare.disc"))
            .args(f.background ? f.background : f.out, f.out, std::int32_t(f.code()), s.centre, s.unit, s.colour,
                  s.radii, s.gamma)
            .execute(f.box);
    }

    void cpu(flare::Frame<Params> const& f) const {
        Disc const s = discOf(f);
        Box const box = f.box;
        bool const screen = f.mode == BlendMode::Screen;
        // Past the last radius the disc is the colour times +0, laid as flare::layPixel lays it when
        // the colour is finite and its alpha times +0 is +0 (the clamp keeps it); the rows and columns
        // there are laid without their distances, eight floats at a time where the lanes run.
        float const past[4] = {s.colour.r * 0.0f, s.colour.g * 0.0f, s.colour.b * 0.0f, s.colour.a * 0.0f};
        bool const plain = std::isfinite(s.colour.r) && std::isfinite(s.colour.g) && std::isfinite(s.colour.b) &&
                           std::isfinite(s.colour.a) && !std::signbit(past[3]);
        Point4D const& r = s.radii;
        flare::PastLay const pastLay(
            flare::Beyond(plain ? std::fmax(std::fmax(double(r.x), double(r.y)), std::fmax(double(r.z), double(r.w))) : NAN,
                          s.centre.x, s.unit.x, box.x0, box.x1),
            past, screen, box.x0, box.x1);
        flare::rows(kName, f.background.get(), *f.out, box, [&](int y, float const* b, float* o) {
            int x0 = box.x0, x1 = box.x1;
            if (pastLay.row((s.centre.y - float(y)) / s.unit.y, b, o, x0, x1)) return;
            for (int x = x0; x < x1; ++x, o += 4) {
                float k = 0.0f;
                bool const drawn = factorAt(s, distanceAt(s, x, y), k);
                float const d[4] = {s.colour.r * k, s.colour.g * k, s.colour.b * k,
                                    flare::minOf(flare::maxOf(s.colour.a * k, 0.0f), 1.0f)};
                if (!b) {
                    for (int c = 0; c < 4; ++c) o[c] = d[c];
                    continue;
                }
                float const* const under = b + std::ptrdiff_t(x - box.x0) * 4;
                if (!drawn) {
                    for (int c = 0; c < 4; ++c) o[c] = under[c];
                    continue;
                }
                for (int c = 0; c < 3; ++c)
                    o[c] = screen ? flare::maxOf(flare::maxOf(d[c], under[c]), d[c] + under[c] - d[c] * under[c])
                                  : d[c] + under[c];
                o[3] = d[3] + under[3] * (1.0f - d[3]);
            }
        });
    }
};

kit::Registration<FlareDiscOperator> const registration("Disc", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_disc
