// "flare_spiralRays": a burst of long, thin, blade-shaped rays from the element's position in the
// seeded directions of flare::rayLayout ("randomize" the seed, "count" the rays). A ray of length L
// (local units of scale / 100 x H pixels vertically, turned by "angle", widened by aspect x
// horizontal / vertical render scale / pixel aspect) runs from the centre O to its tip T with
// shoulders A and B at 0.95 L and +- its half spread; it is drawn as the triangles (O, A, T) and
// (O, T, B). Each pixel p of a triangle with shoulder S gets, with length = |T - O| and width =
// |S - T|,
//
//   v = colour x (distance from p to O-S / width) x 2 eieo(1 - |p - O| / length)
//     + the core sin(saturate(t) pi/2 - pi/2) + 1,  t = (1 - saturate(dist(p, O-T) / (width / 20)))
//                                                        x (1 - |p - O| / (length / 2))
//
// (the core only when width / 20 passes the float epsilon) times brightness / 100, screened over what
// the ray's other triangles and the earlier rays left. The rays are then softened by the child
// "blur" and laid over the background by "blend". CPU: the triangles scan-converted by the ceiling
// rule; OpenCL: every pixel tested against every triangle, edges included, so the two differ on the
// edge each ray's triangles share.
#include <cmath>
#include <limits>
#include <vector>

#include "effects/flare/FlareElement.h"
#include "effects/flare/Layouts.h"
#include "effects/flare/MeshDraw.h"
#include "imaging/Triangle.h"

namespace fxx::op_flare_spiralRays {
namespace {

constexpr int kMaxCount = 50;

struct Params {
    Point2D pos;
    float brightness = 75;
    Pixel color;
    float scale = 75;
    float aspect = 1;
    float angle = 0;
    Value count;
    float blur = 4;
    float randomize = 0;
};

using Vertex = Triangle::Vertex;
struct Record {
    Vertex p[6];  // the corners, then the ray's centre, tip and the triangle's shoulder
};
static_assert(sizeof(Record) == 96);

inline float segmentDistance(float px, float py, Point2D a, Point2D b) {
    float const abx = b.x - a.x, aby = b.y - a.y, len2 = abx * abx + aby * aby;
    float const s = len2 > 0.0f ? flare::minOf(flare::maxOf(((px - a.x) * abx + (py - a.y) * aby) / len2, 0.0f), 1.0f) : 0.0f;
    float const qx = a.x + s * abx - px, qy = a.y + s * aby - py;
    return std::sqrt(qx * qx + qy * qy);
}

inline float eieo(float t) { return (3.0f - 2.0f * t) * t * t; }

class FlarePhotonSpikeOperator : public flare::SoftenedElement<FlarePhotonSpikeOperator, Params> {
public:
    static constexpr char kName[] = "flare_spiralRays";
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::pos),
        kit::param("brightness", ParamDef(75.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("color", ParamDef::color(Pixel32{255, 191, 127, 255}).setLabel("Color"), &Params::color),
        kit::param("scale", ParamDef(75.0, 0.0, 500.0).setLabel("Scale"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 5.0).setLabel("Aspect"), &Params::aspect),
        kit::param("angle", ParamDef::angle(0).setLabel("Angle"), &Params::angle),
        kit::param("count", ParamDef(std::int32_t(6), std::int32_t(1), std::int32_t(kMaxCount)).setLabel("Element Count"),
                   &Params::count),
        kit::param("blur", ParamDef(4.0, 0.0, 50.0).setLabel("Softness"), &Params::blur),
        kit::param("randomize", ParamDef(0.0, 0.0, 100.0).setLabel("Randomize"), &Params::randomize),
    };

    // Drawn, softened and blended: what is drawn does not read the background.
    static Banding bandingOf(Params const&) { return Banding::Laid; }

    // Two triangles per ray, in drawing order.
    std::vector<Record> mesh(flare::Frame<Params> const& f) const {
        Params const& p = f.p;
        float const ky = p.scale / 100.0f * f.height();
        flare::Placement const m(f.pixelOf(p.pos), p.aspect * ky * f.meshStretch(), ky, p.angle);
        Point2D const o = m.map(0, 0);
        auto vertex = [](Point2D q, float u) { return Vertex{q.x, q.y, u, 0}; };
        std::vector<Record> out;
        for (flare::Ray const& r : flare::rayLayout(flare::countOf(p.count, kMaxCount), p.randomize)) {
            float const l = r.length, h = r.halfSpread;
            Point2D const t = m.map(l * std::cos(r.theta), l * std::sin(r.theta));
            Point2D const a = m.map(0.95f * l * std::cos(r.theta - h), 0.95f * l * std::sin(r.theta - h));
            Point2D const b = m.map(0.95f * l * std::cos(r.theta + h), 0.95f * l * std::sin(r.theta + h));
            out.push_back(Record{{vertex(o, 1), vertex(a, 0), vertex(t, 0), vertex(o, 0), vertex(t, 0), vertex(a, 0)}});
            out.push_back(Record{{vertex(o, 1), vertex(t, 0), vertex(b, 0), vertex(o, 0), vertex(t, 0), vertex(b, 0)}});
        }
        return out;
    }

    void ocl(flare::Frame<Params> const& f) const {
        flare::drawMesh(kName, f, "flare.spiralRays", mesh(f), f.p.color, f.p.brightness / 100.0f);
        softenAndBlend(f);
    }

    void cpu(flare::Frame<Params> const& f) const {
        f.engine.clear(*f.out);
        float const bright = f.p.brightness / 100.0f;
        Pixel const c = f.p.color;
        Image const& target = *f.out;
        for (Record const& rec : mesh(f)) {
            Point2D const o{rec.p[3].x, rec.p[3].y}, t{rec.p[4].x, rec.p[4].y}, s{rec.p[5].x, rec.p[5].y};
            float const length = std::hypot(t.x - o.x, t.y - o.y), width = std::hypot(s.x - t.x, s.y - t.y);
            bool const core = width / 20.0f > std::numeric_limits<float>::epsilon();
            Triangle::Vertex const corners[3] = {rec.p[0], rec.p[1], rec.p[2]};
            renderTriangle(target, f.box, corners, [&](int x, int y, float, float) {
                float const px = float(x), py = float(y);
                float const de = segmentDistance(px, py, o, s) / width;
                float const dc = std::hypot(px - o.x, py - o.y);
                float const d0 = 2.0f * eieo(1.0f - dc / length);
                float add = 0.0f;
                if (core) {
                    float const dl = segmentDistance(px, py, o, t);
                    float k = (1.0f - flare::minOf(flare::maxOf(dl / (width / 20.0f), 0.0f), 1.0f)) * (1.0f - dc / (length / 2.0f));
                    add = std::sin(flare::minOf(flare::maxOf(k, 0.0f), 1.0f) * 1.5707964f - 1.5707964f) + 1.0f;
                }
                float const v[4] = {(c.r * de * d0 + add) * bright, (c.g * de * d0 + add) * bright,
                                    (c.b * de * d0 + add) * bright, (c.a * de * d0 + add) * bright};
                float* d = flare::pixelOf(target, x, y);
                for (int k = 0; k < 4; ++k) d[k] = flare::maxOf(flare::maxOf(v[k], d[k]), v[k] + d[k] - v[k] * d[k]);
            });
        }
        softenAndBlend(f);
    }
};

kit::Registration<FlarePhotonSpikeOperator> const registration("Spiral Rays", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_spiralRays
