// "flare_fanRays": a burst of feathered wedges from the element's position. Each fan is a run of
// three to six spokes at increasing angles (the layout of flare::fanLayout: "randomize" seeds the
// spoke counts, start directions and lengths, "jitter" the angular steps); the triangles between
// neighbouring spokes carry k = color x brightness / 100 at the centre falling linearly to 0 at
// the spokes' tips, screened over one another with the alpha saturated after each. One local unit
// is scale / 200 x H pixels vertically and aspect x horizontal / vertical render scale / pixel
// aspect times that horizontally, after the
// turn by "angle". The fans are then softened by the child "blur" ("blur" = its size) and laid over
// the background by "blend".
//
// CPU: each triangle scan-converted (fxx::renderTriangleRuns, pixels covered by the ceiling rule, so
// a spoke shared by two triangles is drawn once), two pixels of a row at a time where
// flare::lanesOn. OpenCL: the triangles in one buffer, every pixel tested against all of them,
// edges included (a shared spoke is hit twice): the engines differ on those edge pixels only.
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "effects/flare/FlareElement.h"
#include "effects/flare/Lanes.h"
#include "effects/flare/Layouts.h"
#include "effects/flare/MeshDraw.h"
#include "imaging/Triangle.h"

namespace fxx::op_flare_fanRays {
namespace {

constexpr int kMaxCount = 50;

struct Params {
    Point2D pos;
    float brightness = 25;  // percent
    Pixel color;
    float scale = 100;  // percent
    float aspect = 1;
    float angle = 0;  // degrees
    Value count;      // fans; an integer (stored flares may hold anything)
    float blur = 4;
    float randomize = 0;
    float jitter = 0;
};

using Vertex = Triangle::Vertex;
struct Record {
    Vertex p[3];
};
static_assert(sizeof(Record) == 48);

// One pixel of a fan's triangle at value u, screened over what the target holds there, its alpha
// then held to [0, 1].
inline void fanPixel(Pixel const& k, float u, float* d) {
    float const s[4] = {k.r * u, k.g * u, k.b * u, k.a * u};
    for (int c = 0; c < 4; ++c) d[c] = flare::maxOf(flare::maxOf(s[c], d[c]), s[c] + d[c] - s[c] * d[c]);
    d[3] = flare::minOf(flare::maxOf(d[3], 0.0f), 1.0f);
}

// fanPixel over the first pixels of a run, two a vector (an even count), with its operations lane
// by lane (plain values, flare::plainLanes, by the vector maxima and minima); a pair with a pick
// maxOf or minOf leaves to the library takes fanPixel. Gives how many it drew.
FXX_LANES int fanLanes(Pixel const& k, float const* u, float* d, int n) {
    __m256 const colour = _mm256_setr_ps(k.r, k.g, k.b, k.a, k.r, k.g, k.b, k.a);
    __m256 const zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        float* const p = d + std::ptrdiff_t(i) * 4;
        __m256 const s = _mm256_mul_ps(colour, _mm256_setr_m128(_mm_set1_ps(u[i]), _mm_set1_ps(u[i + 1])));
        __m256 const under = _mm256_loadu_ps(p);
        __m256 const screened = _mm256_sub_ps(_mm256_add_ps(s, under), _mm256_mul_ps(s, under));
        if (flare::plainLanes(s, under)) {
            // The screen of plain values is sign-clear and not NaN: its alpha's picks are plain too.
            __m256 const r = _mm256_max_ps(_mm256_max_ps(s, under), screened);
            __m256 const a = _mm256_min_ps(_mm256_max_ps(r, zero), one);
            _mm256_storeu_ps(p, _mm256_blend_ps(r, a, 0x88));
            continue;
        }
        __m256 odd = zero;
        __m256 const r = flare::maxOfLanes(flare::maxOfLanes(s, under, odd), screened, odd);
        __m256 alphaOdd = zero;
        __m256 const a = flare::minOfLanes(flare::maxOfLanes(r, zero, alphaOdd), one, alphaOdd);
        odd = _mm256_blend_ps(odd, _mm256_or_ps(odd, alphaOdd), 0x88);
        if (_mm256_movemask_ps(odd)) {
            fanPixel(k, u[i], p);
            fanPixel(k, u[i + 1], p + 4);
            continue;
        }
        _mm256_storeu_ps(p, _mm256_blend_ps(r, a, 0x88));
    }
    return i;
}

class FlarePolySpikeOperator : public flare::SoftenedElement<FlarePolySpikeOperator, Params> {
public:
    static constexpr char kName[] = "flare_fanRays";
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::pos),
        kit::param("brightness", ParamDef(25.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("scale", ParamDef(100.0, 0.0, 500.0).setLabel("Scale"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 5.0).setLabel("Aspect"), &Params::aspect),
        kit::param("angle", ParamDef::angle(0).setLabel("Angle"), &Params::angle),
        kit::param("count", ParamDef(std::int32_t(24), std::int32_t(1), std::int32_t(kMaxCount)).setLabel("Element Count"),
                   &Params::count),
        kit::param("blur", ParamDef(4.0, 0.0, 50.0).setLabel("Softness"), &Params::blur),
        kit::param("randomize", ParamDef(0.0, 0.0, 100.0).setLabel("Randomize"), &Params::randomize),
        kit::param("jitter", ParamDef(0.0, 0.0, 100.0).setLabel("Jitter"), &Params::jitter),
    };

    // Drawn, softened and blended: what is drawn does not read the background.
    static Banding bandingOf(Params const&) { return Banding::Laid; }

    // The triangles of every fan, centre first, in drawing order.
    std::vector<Record> mesh(flare::Frame<Params> const& f) const {
        Params const& p = f.p;
        std::vector<Record> out;
        float const ky = p.scale / 200.0f * f.height();
        flare::Placement const m(f.pixelOf(p.pos), p.aspect * ky * f.meshStretch(), ky, p.angle);
        Point2D const o = m.map(0, 0);
        for (flare::Fan const& fan : flare::fanLayout(flare::countOf(p.count, kMaxCount), p.randomize, p.jitter))
            for (std::size_t k = 0; k + 1 < fan.angles.size(); ++k) {
                float const l0 = fan.lengths[k], l1 = fan.lengths[k + 1];
                Point2D const a = m.map(l0 * std::cos(fan.angles[k]), l0 * std::sin(fan.angles[k]));
                Point2D const b = m.map(l1 * std::cos(fan.angles[k + 1]), l1 * std::sin(fan.angles[k + 1]));
                out.push_back(Record{{{o.x, o.y, 1, 0}, {a.x, a.y, 0, 0}, {b.x, b.y, 0, 0}}});
            }
        return out;
    }

    void ocl(flare::Frame<Params> const& f) const {
        flare::drawMesh(kName, f, "flare.fanRays", mesh(f), f.p.color, f.p.brightness / 100.0f);
        softenAndBlend(f);
    }

    void cpu(flare::Frame<Params> const& f) const {
        f.engine.clear(*f.out);
        float const b = f.p.brightness / 100.0f;
        Pixel const k{f.p.color.r * b, f.p.color.g * b, f.p.color.b * b, f.p.color.a * b};
        Image const& target = *f.out;
        bool const lanes = flare::lanesOn();
        std::vector<Record> const triangles = mesh(f);
        flare::eachRowBand(f.box, [&](Box const& band) {
            for (Record const& t : triangles)
                renderTriangleRuns(target, band, t.p, [&](int y, int x0, int x1, float const* u) {
                    float* d = flare::pixelOf(target, x0, y);
                    int const n = x1 - x0;
                    int i = lanes ? fanLanes(k, u, d, n) : 0;
                    for (; i < n; ++i) fanPixel(k, u[i], d + std::ptrdiff_t(i) * 4);
                });
        });
        softenAndBlend(f);
    }
};

kit::Registration<FlarePolySpikeOperator> const registration("Fan Rays", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_fanRays
