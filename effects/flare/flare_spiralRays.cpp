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
#include <cstring>
#include <limits>
#include <vector>

#include "effects/flare/FlareElement.h"
#include "effects/flare/Lanes.h"
#include "effects/flare/Layouts.h"
#include "effects/flare/MeshDraw.h"
#include "framework/PixelLanes.h"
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

// What every pixel of one triangle shares.
struct Blade {
    Point2D o, t, s;
    float length, width;
    bool core;
    Pixel colour;
    float bright;
    float flat;  // the core's term where its clamped factor is 0: sin(-pi/2 as a float) + 1
};

// One pixel of a triangle, screened over what the target holds there.
inline void bladePixel(Blade const& r, int x, int y, float* d) {
    float const px = float(x), py = float(y);
    float const de = segmentDistance(px, py, r.o, r.s) / r.width;
    float const dc = std::hypot(px - r.o.x, py - r.o.y);
    float const d0 = 2.0f * eieo(1.0f - dc / r.length);
    float add = 0.0f;
    if (r.core) {
        float const dl = segmentDistance(px, py, r.o, r.t);
        float k = (1.0f - flare::minOf(flare::maxOf(dl / (r.width / 20.0f), 0.0f), 1.0f)) * (1.0f - dc / (r.length / 2.0f));
        add = std::sin(flare::minOf(flare::maxOf(k, 0.0f), 1.0f) * 1.5707964f - 1.5707964f) + 1.0f;
    }
    Pixel const& c = r.colour;
    float const v[4] = {(c.r * de * d0 + add) * r.bright, (c.g * de * d0 + add) * r.bright,
                        (c.b * de * d0 + add) * r.bright, (c.a * de * d0 + add) * r.bright};
    for (int k = 0; k < 4; ++k) d[k] = flare::maxOf(flare::maxOf(v[k], d[k]), v[k] + d[k] - v[k] * d[k]);
}

// segmentDistance lane by lane.
FXX_LANES inline __m256 segmentLanes(__m256 px, float py, Point2D a, Point2D b) {
    float const abx = b.x - a.x, aby = b.y - a.y, len2 = abx * abx + aby * aby;
    __m256 s = _mm256_setzero_ps();
    if (len2 > 0.0f) {
        __m256 const u = _mm256_div_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(px, _mm256_set1_ps(a.x)), _mm256_set1_ps(abx)),
                                                     _mm256_set1_ps((py - a.y) * aby)),
                                       _mm256_set1_ps(len2));
        // max_ps gives +0 where maxOf keeps -0: s = -0 and +0 give the same distance (it is squared).
        s = _mm256_min_ps(_mm256_max_ps(u, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    }
    __m256 const qx = _mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(a.x), _mm256_mul_ps(s, _mm256_set1_ps(abx))), px);
    __m256 const qy = _mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(a.y), _mm256_mul_ps(s, _mm256_set1_ps(aby))), _mm256_set1_ps(py));
    return _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(qx, qx), _mm256_mul_ps(qy, qy)));
}

// Pixels x0 ... of row y eight at a time while eight remain; gives where it stopped.
FXX_LANES int bladeLanes(Blade const& r, int y, int x0, int x1, Image const& target) {
    __m256 const one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f), three = _mm256_set1_ps(3.0f),
                 zero = _mm256_setzero_ps();
    __m256 const step = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    float const py = float(y), dy = py - r.o.y;
    float const w20 = r.width / 20.0f, l2 = r.length / 2.0f;
    int x = x0;
    for (; x + 8 <= x1; x += 8) {
        __m256 const px = _mm256_add_ps(_mm256_set1_ps(float(x)), step);  // exact: |x| < 2^24
        __m256 const de = _mm256_div_ps(segmentLanes(px, py, r.o, r.s), _mm256_set1_ps(r.width));
        __m256 const dc = flare::hypotLanes(_mm256_sub_ps(px, _mm256_set1_ps(r.o.x)), dy, 0xff);
        __m256 const e = _mm256_sub_ps(one, _mm256_div_ps(dc, _mm256_set1_ps(r.length)));
        __m256 const d0 = _mm256_mul_ps(two, _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(three, _mm256_mul_ps(two, e)), e), e));
        __m256 add = zero;
        if (r.core) {
            __m256 const dl = segmentLanes(px, py, r.o, r.t);
            __m256 const near = _mm256_min_ps(_mm256_max_ps(_mm256_div_ps(dl, _mm256_set1_ps(w20)), zero), one);
            __m256 const k = _mm256_mul_ps(_mm256_sub_ps(one, near), _mm256_sub_ps(one, _mm256_div_ps(dc, _mm256_set1_ps(l2))));
            // Clamped to 0 (of either sign: the sine's argument is the same) the term is `flat`.
            __m256 const kc = _mm256_min_ps(_mm256_max_ps(k, zero), one);
            add = _mm256_set1_ps(r.flat);
            int const lit = _mm256_movemask_ps(_mm256_cmp_ps(kc, zero, _CMP_NEQ_UQ));
            if (lit) {
                alignas(32) float ks[8], as[8];
                _mm256_store_ps(ks, kc);
                _mm256_store_ps(as, add);
                for (int l = 0; l < 8; ++l)
                    if (lit >> l & 1) as[l] = std::sin(ks[l] * 1.5707964f - 1.5707964f) + 1.0f;
                add = _mm256_load_ps(as);
            }
        }
        __m256 const bright = _mm256_set1_ps(r.bright);
        float const* ch = &r.colour.r;
        float* d = flare::pixelOf(target, x, y);
        // Four channels of eight pixels: the interleaved row transposed into one vector a channel,
        // screened (plain values, flare::plainLanes, by the vector maxima), and transposed back; a
        // pixel with a pick maxOf leaves to the library takes the one-pixel path over what it held.
        kit::lanes::Quad quad;
        kit::lanes::load(d, quad);
        kit::lanes::Floats* const planes[4] = {&quad.r, &quad.g, &quad.b, &quad.a};
        __m256 odd = zero;
        for (int c = 0; c < 4; ++c) {
            // (c de) d0 as the pixel path multiplies: colour x de first, then d0.
            __m256 const cd = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(ch[c]), de), d0);
            __m256 const v = _mm256_mul_ps(_mm256_add_ps(cd, add), bright);
            __m256 const under = __m256(*planes[c]);
            __m256 const screened = _mm256_sub_ps(_mm256_add_ps(v, under), _mm256_mul_ps(v, under));
            *planes[c] = kit::lanes::Floats(flare::plainLanes(v, under)
                                                ? _mm256_max_ps(_mm256_max_ps(v, under), screened)
                                                : flare::maxOfLanes(flare::maxOfLanes(v, under, odd), screened, odd));
        }
        int const slow = _mm256_movemask_ps(odd);
        if (!slow) {
            kit::lanes::store(d, quad);
            continue;
        }
        float held[32];
        std::memcpy(held, d, sizeof held);
        kit::lanes::store(d, quad);
        for (int l = 0; l < 8; ++l)
            if (slow >> l & 1) {
                std::memcpy(d + l * 4, held + l * 4, 4 * sizeof(float));
                bladePixel(r, x + l, y, d + l * 4);
            }
    }
    return x;
}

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
        Image const& target = *f.out;
        bool const lanes = flare::lanesOn();
        float const flat = std::sin(0.0f * 1.5707964f - 1.5707964f) + 1.0f;
        std::vector<Blade> blades;
        std::vector<Record> const records = mesh(f);
        blades.reserve(records.size());
        for (Record const& rec : records) {
            Blade r{{rec.p[3].x, rec.p[3].y}, {rec.p[4].x, rec.p[4].y}, {rec.p[5].x, rec.p[5].y}, 0, 0, false,
                    f.p.color, f.p.brightness / 100.0f, flat};
            r.length = std::hypot(r.t.x - r.o.x, r.t.y - r.o.y), r.width = std::hypot(r.s.x - r.t.x, r.s.y - r.t.y);
            r.core = r.width / 20.0f > std::numeric_limits<float>::epsilon();
            blades.push_back(r);
        }
        flare::eachRowBand(f.box, [&](Box const& band) {
            for (std::size_t i = 0; i < records.size(); ++i) {
                Blade const& r = blades[i];
                Triangle::Vertex const corners[3] = {records[i].p[0], records[i].p[1], records[i].p[2]};
                renderTriangleSpans(target, band, corners, [&](int y, int x0, int x1) {
                    int x = lanes && x0 > -(1 << 24) && x1 < (1 << 24) ? bladeLanes(r, y, x0, x1, target) : x0;
                    for (; x < x1; ++x) bladePixel(r, x, y, flare::pixelOf(target, x, y));
                });
            }
        });
        softenAndBlend(f);
    }
};

kit::Registration<FlarePhotonSpikeOperator> const registration("Spiral Rays", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_spiralRays
