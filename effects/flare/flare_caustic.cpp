// "flare_caustic": a soft elliptical glow with a caustic band laid over it. With d = |pos|, theta =
// atan2(-pos.y, pos.x), F = brightness / 100 (1 + 2 d), k = scale / 200 and the unit (sx, sy) =
// (aspect x stretch x H, H):
//
//  1. The band: three closed eight-knot Bezier curves (outer u = 0, middle u = 1, inner u = 0) made
//     from a circle whose handles shrink with d, the outer bulging by 2.5 d towards the element and
//     1.5 d across, the middle (x 0.6) and inner (x 0.15) flattened by (1 - d / 2); 64 steps of four
//     triangles each between them, mapped by rotating -theta, scaling by 0.3 k (sx, sy) and moving
//     to the centre pulled back towards the frame centre by d / 20 of the offset. The triangles
//     draw eieo(u) into a one-channel 8-bit mask (CPU: fxx::renderTriangle, the later triangle
//     replacing; OpenCL: "flare.flareCaustic", the last triangle holding the pixel).
//  2. Every pixel: dist = the offset (in units) warped as the ring's (flare::Warp: squashed by 1 +
//     0.8 d / sqrt 2 along the line from the frame centre), the glow g = dist / r0 / 2 inside r0 = k,
//     rising to 1 at r1 = 1.075 k and falling to 0 at r2 = 1.15 k; R = (base g + caustic e) x color x
//     F with e the mask, base = (33, 31, 55) / 255 with alpha F and caustic = (40, 21, 40) / 255 L
//     with alpha F L, L = 2 (d + 0.1). Alone R with its alpha clamped; over the background laid by
//     flare::layPixel (the kernel blendPixel then the alpha clamped, so Add's alpha differs).
//
// The triangles wind clockwise while d stays below about 1.4; beyond, folds come out the other way
// round and are skipped by the scan conversion and drawn by the kernel: the engines differ there,
// and on the mesh's edge pixels (the kernel's hit test includes edges).
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "effects/flare/FlareElement.h"
#include "image/OclKernel.h"
#include "imaging/Triangle.h"

namespace fxx::op_flare_caustic {
namespace {

struct Params {
    Point2D pos;
    float brightness = 50;
    Pixel color;
    float scale = 25;
    float aspect = 1;
};

using Vertex = Triangle::Vertex;
struct Record {
    Vertex p[3];
};
static_assert(sizeof(Record) == 48);

struct Knot {
    Point2D pos, in, out;
};
using Curve = std::array<Knot, 8>;

// The base circle: four quarter arcs with handles h, each split at its middle.
Curve baseCircle(float h) {
    float const m = 0.5f + 0.375f * h, a = 0.75f + 0.25f * h, b = 0.25f + 0.5f * h;
    return Curve{Knot{{1, 0}, {1, -h / 2}, {1, h / 2}},   Knot{{m, m}, {a, b}, {b, a}},
                 Knot{{0, 1}, {h / 2, 1}, {-h / 2, 1}},   Knot{{-m, m}, {-b, a}, {-a, b}},
                 Knot{{-1, 0}, {-1, h / 2}, {-1, -h / 2}}, Knot{{-m, -m}, {-a, -b}, {-b, -a}},
                 Knot{{0, -1}, {-h / 2, -1}, {h / 2, -1}}, Knot{{m, -m}, {b, -a}, {a, -b}}};
}

void move(Knot& k, float dx, float dy) {
    for (Point2D* p : {&k.pos, &k.in, &k.out}) p->x += dx, p->y += dy;
}

// The middle and inner curves: scaled, then flattened vertically by (1 - d / 2).
Curve shrunk(Curve c, float s, float d) {
    for (Knot& k : c) {
        for (Point2D* p : {&k.pos, &k.in, &k.out}) p->x *= s, p->y *= s;
        float const y = k.pos.y;
        move(k, 0, y * (1.0f - 0.5f * d) - y);
    }
    return c;
}

Point2D pointOf(Curve const& c, float t) {
    int const s = std::min(int(std::floor(8.0f * t)), 7);
    float const tau = 8.0f * t - float(s);
    Point2D const p0 = c[s].pos, p1 = c[s].out, p2 = c[(s + 1) % 8].in, p3 = c[(s + 1) % 8].pos;
    auto at = [&](float a, float b, float cc, float dd) {
        return a + 3.0f * (b - a) * tau + 3.0f * (a - 2.0f * b + cc) * tau * tau + (3.0f * b - a - 3.0f * cc + dd) * tau * tau * tau;
    };
    return Point2D{at(p0.x, p1.x, p2.x, p3.x), at(p0.y, p1.y, p2.y, p3.y)};
}

struct Caustic {
    Point2D centre, unit;
    flare::Warp warp;
    float r0 = 0, r1 = 0, r2 = 0;
    Pixel colour, base, caustic;
    std::vector<Record> mesh;
};

template <class F>
Caustic causticOf(F const& f) {
    Params const& p = f.p;
    float const w = f.width(), h = f.height();
    float const d = std::sqrt(p.pos.x * p.pos.x + p.pos.y * p.pos.y);
    float const theta = std::atan2(-p.pos.y, p.pos.x);
    float const bright = p.brightness / 100.0f * (1.0f + 2.0f * d);
    float const k = p.scale / 200.0f;
    Caustic c;
    c.centre = f.pixelOf(p.pos);
    c.unit = Point2D{p.aspect * f.stretch() * h, h};
    c.warp = flare::Warp(true, p.pos, Point2D{w / 2.0f, h / 2.0f}, c.centre);
    c.r0 = k, c.r1 = k + 0.5f * 0.15f * k, c.r2 = k + 0.15f * k;
    c.colour = Pixel{p.color.r * bright, p.color.g * bright, p.color.b * bright, p.color.a * bright};
    c.base = Pixel{33.0f / 255.0f, 31.0f / 255.0f, 55.0f / 255.0f, bright};
    float const l = 2.0f * (d + 0.1f);
    c.caustic = Pixel{40.0f / 255.0f * l, 21.0f / 255.0f * l, 40.0f / 255.0f * l, bright * l};

    Curve const circle = baseCircle(0.5522f * (1.0f - 0.5f * d));
    Curve outer = circle;
    move(outer[0], 2.5f * d, 0);
    move(outer[2], 0, 1.5f * d);
    move(outer[6], 0, -1.5f * d);
    Curve const middle = shrunk(circle, 0.6f, d), inner = shrunk(circle, 0.15f, d);
    float const cs = std::cos(theta), sn = std::sin(theta);
    Point2D const shift{(w / 2.0f - c.centre.x) * d / 20.0f, (h / 2.0f - c.centre.y) * d / 20.0f};
    auto vertex = [&](Curve const& curve, float t, float u) {
        Point2D const m = pointOf(curve, t);
        float const x = m.x * cs + m.y * sn, y = -m.x * sn + m.y * cs;
        return Vertex{c.centre.x + shift.x + 0.3f * k * c.unit.x * x, c.centre.y + shift.y + 0.3f * k * c.unit.y * y, u, 0};
    };
    for (int i = 0; i < 64; ++i) {
        float const t = float(i) / 64.0f, t1 = float((i + 1) % 64) / 64.0f;
        Vertex const o0 = vertex(outer, t, 0), o1 = vertex(outer, t1, 0);
        Vertex const m0 = vertex(middle, t, 1), m1 = vertex(middle, t1, 1);
        Vertex const i0 = vertex(inner, t, 0), i1 = vertex(inner, t1, 0);
        c.mesh.push_back(Record{{m1, m0, o0}});
        c.mesh.push_back(Record{{o0, o1, m1}});
        c.mesh.push_back(Record{{m0, m1, i1}});
        c.mesh.push_back(Record{{i1, i0, m0}});
    }
    return c;
}

inline float eieo(float t) { return (3.0f - 2.0f * t) * t * t; }

inline float smoothstep(float e0, float e1, float z) {
    float const q = std::fmin(std::fmax((z - e0) / (e1 - e0), 0.0f), 1.0f);
    return q * q * (3.0f - 2.0f * q);
}

inline float glowAt(Caustic const& c, float dist) {
    if (dist < c.r0) return dist / c.r0 * 0.5f;
    if (dist < c.r1) return 0.5f + 0.5f * smoothstep(c.r0, c.r1, dist);
    if (dist < c.r2) return 1.0f - smoothstep(c.r1, c.r2, dist);
    return 0.0f;
}

class FlareEllipticalCausticOperator : public flare::Element<FlareEllipticalCausticOperator, Params> {
public:
    static constexpr char kName[] = "flare_caustic";
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0, 0}).setLabel("Position"), &Params::pos),
        kit::param("brightness", ParamDef(50.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::param("scale", ParamDef(25.0, 0.0, 500.0).setLabel("Scale"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 5.0).setLabel("Aspect"), &Params::aspect),
    };

    void ocl(flare::Frame<Params> const& f) const {
        Caustic const c = causticOf(f);
        Image::Descriptor const d{f.output().size, Image::kFormat_UInt8, Image::kChannelMask_A, Image::ALPHA_OPAQUE, f.box};
        ImagePtr const mask = f.engine.create(d, Image::kType_Engine);
        auto const buffer = flare::uploadRecords(kName, f.engine, c.mesh.data(), c.mesh.size() * sizeof(Record));
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "flare.flareCaustic"))
            .args(mask, mask, buffer, std::int32_t(c.mesh.size()), c.colour)
            .execute(f.box);
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "flare.ellipticalCaustic"))
            .args(f.background ? f.background : mask, mask, f.out, std::int32_t(f.code()), c.centre, c.unit, c.warp.x,
                  c.warp.y, c.warp.k, 0.5f, c.r0, c.r1, c.r2, c.colour, c.base, c.caustic)
            .execute(f.box);
    }

    void cpu(flare::Frame<Params> const& f) const {
        Caustic const c = causticOf(f);
        Image::Descriptor const d{f.output().size, Image::kFormat_UInt8, Image::kChannelMask_A, Image::ALPHA_OPAQUE, f.box};
        ImagePtr const mask = f.engine.create(d, Image::kType_Host);
        clear(*mask, f.box, Image::kChannelMask_RGBA);
        Image& m = *mask;
        for (Record const& t : c.mesh)
            renderTriangle(m, f.box, t.p, [&m](int x, int y, float u, float) {
                float const e = eieo(u);
                *(m.row<std::uint8_t>(y) + (x - m.dod.x0)) = e < 0.0f ? 0 : e > 1.0f ? 255 : std::uint8_t(e * 255.0f + 0.5f);
            });
        Box const box = f.box;
        bool const screen = f.mode == BlendMode::Screen;
        flare::rows(kName, f.background.get(), *f.out, box, [&](int y, float const* b, float* o) {
            std::uint8_t const* row = m.row<std::uint8_t>(y) + (box.x0 - m.dod.x0);
            for (int x = box.x0; x < box.x1; ++x, o += 4) {
                float const g = glowAt(c, c.warp.radius((c.centre.x - float(x)) / c.unit.x, (c.centre.y - float(y)) / c.unit.y));
                float const e = float(row[x - box.x0]) / 255.0f;
                float const v[4] = {(c.base.r * g + c.caustic.r * e) * c.colour.r, (c.base.g * g + c.caustic.g * e) * c.colour.g,
                                    (c.base.b * g + c.caustic.b * e) * c.colour.b, (c.base.a * g + c.caustic.a * e) * c.colour.a};
                flare::layPixel(b ? b + std::ptrdiff_t(x - box.x0) * 4 : nullptr, v, screen, o);
            }
        });
    }
};

kit::Registration<FlareEllipticalCausticOperator> const registration("Caustic", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_caustic
