// "flare_radialStreaks": a burst of short thin streaks, each along a ray from the element's
// position and brightest in its middle. Two fxx::FlareRandom sequences owned by the render, the
// main one seeded by "randomize" and the other by "jitter", lay it out: per streak r1, r2 (main)
// give its middle L0 = r1 s and half length L1 = s (0.35 + 0.15 r2) / 2 (s = scale / 100, local
// units of H pixels, x widened by aspect x horizontal / vertical render scale / pixel aspect, turned
// by "angle"); a streak whose inner radius max(L0 - L1, 0) equals its outer one L0 + L1 is skipped
// (two draws used); otherwise r3 (main) and r4 (jitter) give its direction 2 pi r3 + 5 degrees x (r4
// - 1/2). It is a diamond from the inner tip A to the outer tip B, 4 x vertical render scale pixels
// wide to each side of its middle, four triangles whose u is 1 at the middle and 0 at the tips and
// sides; each screens k eieo(u) into the element's image, k = color x b x (1 - r1) b, b = brightness
// / 100 (the brightness enters squared). FlareElement::blend lays the image over the background.
//
// A stored count is capped at 2000; one not of an integer kind, or below 1, draws nothing. CPU:
// fxx::renderTriangle; OpenCL "flare.radialStreaks" with Triangle4 records (the fourth vertex's u
// carries the streak's (1 - r1) b): the engines differ on the triangles' shared edges only.
#include <cmath>
#include <vector>

#include "effects/flare/FlareElement.h"
#include "effects/flare/FlareRandom.h"
#include "effects/flare/MeshDraw.h"
#include "imaging/Triangle.h"

namespace fxx::op_flare_radialStreaks {
namespace {

constexpr int kMaxCount = 2000;

struct Params {
    Point2D pos;
    float brightness = 75;
    Pixel color;
    float scale = 75;
    float aspect = 1;
    float angle = 0;
    Value count;
    float randomize = 0;
    float jitter = 0;
};

using Vertex = Triangle::Vertex;
struct Record {
    Vertex p[4];
};
static_assert(sizeof(Record) == 64);

inline float eieo(float t) { return (3.0f - 2.0f * t) * t * t; }

class FlareRadialStreaksOperator : public flare::Element<FlareRadialStreaksOperator, Params> {
public:
    static constexpr char kName[] = "flare_radialStreaks";
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::pos),
        kit::param("brightness", ParamDef(75.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("scale", ParamDef(75.0, 0.0, 1000.0).setLabel("Scale"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 5.0).setLabel("Aspect"), &Params::aspect),
        kit::param("angle", ParamDef::angle(0).setLabel("Angle"), &Params::angle),
        kit::param("count", ParamDef(std::int32_t(150), std::int32_t(1), std::int32_t(kMaxCount)).setLabel("Element Count"),
                   &Params::count),
        kit::param("randomize", ParamDef(0.0, 0.0, 100.0).setLabel("Randomize"), &Params::randomize),
        kit::param("jitter", ParamDef(0.0, 0.0, 100.0).setLabel("Jitter"), &Params::jitter),
    };

    // The triangles of every streak in drawing order, the fourth vertex's u the streak's brightness.
    static std::vector<Record> mesh(flare::Frame<Params> const& f) {
        Params const& p = f.p;
        float const b = p.brightness / 100.0f, s = p.scale / 100.0f, h = f.height();
        float const sy = f.output().downsample.y;
        flare::Placement const m(f.pixelOf(p.pos), p.aspect * h * f.meshStretch(), h, p.angle);
        int const count = flare::countOf(p.count, kMaxCount);
        std::vector<Record> out;
        FlareRandom main(p.randomize), jitter(p.jitter);
        for (int i = 0; i < count; ++i) {
            float const r1 = main.next(), r2 = main.next();
            float const w = 0.35f + 0.15f * r2, l0 = r1 * s, l1 = 0.5f * s * w;
            float const a = std::fmax(l0 - l1, 0.0f), o = l0 + l1;
            if (a == o) continue;
            float const bi = (1.0f - r1) * b;
            float const r3 = main.next(), r4 = jitter.next();
            float const phi = 6.28318548f * r3 + 0.0872664675f * r4 - 0.0436332338f;
            Point2D const pa = m.map(a * std::cos(phi), a * std::sin(phi)), pb = m.map(o * std::cos(phi), o * std::sin(phi));
            float const dx = pb.x - pa.x, dy = pb.y - pa.y, len = std::sqrt(dx * dx + dy * dy);
            float const inv = len != 0.0f ? 1.0f / len : 1.0f;
            Point2D const mid{pa.x + dx / 2.0f, pa.y + dy / 2.0f};
            Point2D const n{dy * inv * 4.0f * sy, -dx * inv * 4.0f * sy};
            Vertex const A{pa.x, pa.y, 0, 0}, B{pb.x, pb.y, 0, 0}, M{mid.x, mid.y, 1, 0};
            Vertex const S1{mid.x + n.x, mid.y + n.y, 0, 0}, S2{mid.x - n.x, mid.y - n.y, 0, 0}, K{0, 0, bi, 0};
            out.push_back(Record{{A, S1, M, K}});
            out.push_back(Record{{B, M, S1, K}});
            out.push_back(Record{{A, M, S2, K}});
            out.push_back(Record{{B, S2, M, K}});
        }
        return out;
    }

    static Pixel colourOf(Params const& p) {
        float const b = p.brightness / 100.0f;
        return Pixel{p.color.r * b, p.color.g * b, p.color.b * b, p.color.a * b};
    }

    void ocl(flare::Frame<Params> const& f) const {
        flare::drawMesh(kName, f, "flare.radialStreaks", mesh(f), colourOf(f.p));
        blend(f.background, f.ctx, f.mode);
    }

    void cpu(flare::Frame<Params> const& f) const {
        f.engine.clear(*f.out);
        Pixel const c = colourOf(f.p);
        Image const& target = *f.out;
        for (Record const& t : mesh(f)) {
            float const bi = t.p[3].value;
            Pixel const k{c.r * bi, c.g * bi, c.b * bi, c.a * bi};
            Vertex const corners[3] = {t.p[0], t.p[1], t.p[2]};
            renderTriangle(target, f.box, corners, [&](int x, int y, float u, float) {
                float* d = flare::pixelOf(target, x, y);
                float const e = eieo(u);
                float const s[4] = {k.r * e, k.g * e, k.b * e, k.a * e};
                for (int i = 0; i < 4; ++i) d[i] = std::fmax(std::fmax(s[i], d[i]), s[i] + d[i] - s[i] * d[i]);
            });
        }
        blend(f.background, f.ctx, f.mode);
    }
};

kit::Registration<FlareRadialStreaksOperator> const registration("Radial Streaks", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_radialStreaks
