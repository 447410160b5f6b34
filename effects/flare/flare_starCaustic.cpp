// "flare_starCaustic": a four-pointed diamond of four triangles fanning out from the element's
// position, brightest at the centre and gone at the tips, one axis pointing from the frame centre
// towards the element. With d = |pos|, theta = atan2(-pos.y, pos.x) and s = scale / 100, a model
// point (x, y) turned by -theta lies at (aspect^2 x s H x horizontal / vertical render scale / pixel
// aspect, 1.1 s H) times it from the centre (the aspect acts twice on the width); the centre O
// carries u = 1, the tips (1, 0), (0, 1), (-1, 0), (0, -1) u = 0, and the triangles (O, A, B), (O, B,
// C), (O, C, D), (O, D, A) screen k eieo(u) u into the element's image, k = color x min(1, 2 d) x
// brightness / 100 (nothing at the frame centre). FlareElement::blend then lays it over the
// background.
//
// CPU: fxx::renderTriangle (a pixel on an edge shared by two triangles drawn once); OpenCL
// "flare.starCaustic": every triangle holding the pixel, edges included, screens its part, so the
// centre, shared by all four, gets alpha 1 - (1 - k.a)^4 there: the engines differ on those edges.
#include <cmath>
#include <vector>

#include "effects/flare/FlareElement.h"
#include "image/OclKernel.h"
#include "imaging/Triangle.h"

namespace fxx::op_flare_starCaustic {
namespace {

struct Params {
    Point2D pos;
    float brightness = 80;
    Pixel color;
    float scale = 20;
    float aspect = 1;
};

using Vertex = Triangle::Vertex;
struct Record {
    Vertex p[3];
};
static_assert(sizeof(Record) == 48);

inline float eieo(float t) { return (3.0f - 2.0f * t) * t * t; }

class FlareStarCausticOperator : public flare::Element<FlareStarCausticOperator, Params> {
public:
    static constexpr char kName[] = "flare_starCaustic";
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0.4f, 0}).setLabel("Position"), &Params::pos),
        kit::param("brightness", ParamDef(80.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("color", ParamDef::color(Pixel32{100, 130, 20, 255}).setLabel("Color"), &Params::color),
        kit::param("scale", ParamDef(20.0, 0.0, 200.0).setLabel("Scale"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 5.0).setLabel("Aspect"), &Params::aspect),
    };

    static float strength(Params const& p) {
        return std::fmin(1.0f, 2.0f * std::sqrt(p.pos.x * p.pos.x + p.pos.y * p.pos.y)) * p.brightness / 100.0f;
    }

    static std::vector<Record> mesh(flare::Frame<Params> const& f) {
        Params const& p = f.p;
        float const s = p.scale / 100.0f, h = f.height();
        float const theta = std::atan2(-p.pos.y, p.pos.x), c = std::cos(theta), sn = std::sin(theta);
        float const kx = p.aspect * s * h * f.meshStretch() * p.aspect, ky = 1.1f * s * h;
        Point2D const centre = f.pixelOf(p.pos);
        auto at = [&](float x, float y, float u) {
            return Vertex{centre.x + kx * (x * c + y * sn), centre.y + ky * (-x * sn + y * c), u, 0};
        };
        Vertex const o = at(0, 0, 1), a = at(1, 0, 0), b = at(0, 1, 0), cc = at(-1, 0, 0), d = at(0, -1, 0);
        return {Record{{o, a, b}}, Record{{o, b, cc}}, Record{{o, cc, d}}, Record{{o, d, a}}};
    }

    void ocl(flare::Frame<Params> const& f) const {
        std::vector<Record> const tris = mesh(f);
        auto const buffer = flare::uploadRecords(kName, f.engine, tris.data(), tris.size() * sizeof(Record));
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "flare.starCaustic"))
            .args(f.out, f.out, buffer, std::int32_t(tris.size()), f.p.color, strength(f.p))
            .execute(f.box);
        blend(f.background, f.ctx, f.mode);
    }

    void cpu(flare::Frame<Params> const& f) const {
        f.engine.clear(*f.out);
        float const t = strength(f.p);
        Pixel const k{f.p.color.r * t, f.p.color.g * t, f.p.color.b * t, f.p.color.a * t};
        Image const& target = *f.out;
        for (Record const& tri : mesh(f))
            renderTriangle(target, f.box, tri.p, [&](int x, int y, float u, float) {
                float* d = flare::pixelOf(target, x, y);
                float const w = eieo(u) * u;
                float const s[4] = {k.r * w, k.g * w, k.b * w, k.a * w};
                for (int c = 0; c < 4; ++c) d[c] = std::fmax(std::fmax(s[c], d[c]), s[c] + d[c] - s[c] * d[c]);
            });
        blend(f.background, f.ctx, f.mode);
    }
};

kit::Registration<FlareStarCausticOperator> const registration("Star Caustic", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_starCaustic
