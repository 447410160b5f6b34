// "flare_polygons": a row of soft regular polygons strung along the flare's axis, the line from
// "pivot" (p = 0) through "pos" (p = 1). One record per polygon comes from a fxx::FlareRandom seeded
// by "randomize", four draws u1 ... u4 each: with t = i / (count - 1) (1 for a single polygon),
//
//   p      = ((u3 - 0.5) posVariance + t - 0.5) 2 spread + offset / 50      along the axis
//   centre = pivot + p (pos - pivot) in pixels, + (u4 - 0.5) vertVariance / 200 x the axis normal
//   size   = S max(0.1, 1 - sizeVariance u1 + weight p),  S the polygon's inscribed diameter
//   soft   = softness / 200 + 0.51 + softnessVariance u1
//   q      = V (1 + 2 (u1 - 0.5) brightnessVariance),  V = max(r, g, b) 2 (|pos - pivot| + 0.25)
//            x brightness / 100, the hue pushed by (u2 - 0.5) colorVariance x 360 degrees
//
// (variances and weight as fractions of 100). Each pixel sums every polygon's colour times its
// coverage (the polygon's, without turning the offset: "angle" turns the polygon within its own
// units), times an edge fade falling linearly from the frame centre at "edgeFade" > 0, and is laid
// over the background as flare::layPixel says, or, with "blur", drawn alone, softened and blended.
// The kernel sums only inside the union of the polygons' boxes (centre +- size); the CPU rows sum
// wherever a polygon's soft edge reaches, so the two differ where a very soft edge leaves that box.
// A stored count is capped at 100; below 1, or "sides" below 1, nothing is drawn.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "effects/flare/FlareElement.h"
#include "effects/flare/FlareRandom.h"
#include "effects/flare/Lanes.h"
#include "effects/flare/PolygonRow.h"
#include "effects/flare/flare_polygons.h"
#include "image/OclKernel.h"

namespace fxx::op_flare_polygons {
namespace {

using BlendMode = FlareElement::BlendMode;
constexpr int kMaxCount = 100;

using Params = ops::FlarePolygons::Params;

using flare::PolyInfo;
using Row = flare::PolygonRow;

// The hue, saturation and value of a colour (hue in degrees, -1 for greys).
void toHsv(float r, float g, float b, float& h, float& s, float& v) {
    v = std::max(r, std::max(g, b));
    float const mn = std::min(r, std::min(g, b)), delta = v - mn;
    s = v != 0.0f ? delta / v : 0.0f;
    h = -1.0f;
    if (s == 0.0f) return;
    float const rc = (v - r) / delta, gc = (v - g) / delta, bc = (v - b) / delta;
    if (v == r)
        h = bc - gc;
    else if (v == g)
        h = 2.0f + rc - bc;
    else
        h = 4.0f + gc - rc;
    h *= 60.0f;
    if (h < 0.0f) h += 360.0f;
}

template <class F>
Row rowOf(F const& f) {
    Params const& p = f.p;
    float const W = f.width(), H = f.height();
    Row row;
    row.centre = Point2D{W * 0.5f, H * 0.5f};
    row.angle = p.angle * 3.1415927f / 180.0f;
    row.edgeFade = p.edgeFade / 200.0f;
    int const sides = flare::countOf(p.sides, 1 << 20);
    row.b = sides > 0 ? 6.28319f / float(sides) : 0.0f;
    int const count = flare::countOf(p.count, kMaxCount);
    if (count < 1 || sides < 1) return row;

    float hue, sat, val;
    toHsv(p.color.r, p.color.g, p.color.b, hue, sat, val);
    Point2D const d{p.pos.x - p.pivot.x, p.pos.y - p.pivot.y};
    float const D = std::hypot(d.x, d.y);
    float const nd = D != 0.0f ? D : 1.0f;
    Point2D const N{-d.y / nd * W, d.x / nd * H};
    Point2D const base{p.aspect * f.stretch() * (p.scale / 200.0f) * H, (p.scale / 200.0f) * H};
    float const V = val * 2.0f * (D + 0.25f) * p.brightness / 100.0f;
    float const sigma = p.softness / 200.0f + 0.51f;
    float const w = p.weight / 100.0f, o = p.offset / 50.0f, r2 = 2.0f * (p.spread / 100.0f);
    float const bv = p.brightnessVariance / 100.0f, pv = p.posVariance / 100.0f, vv = p.vertVariance / 200.0f;
    float const sv = p.sizeVariance / 100.0f, fv = p.softnessVariance / 100.0f, cv = p.colorVariance / 100.0f;
    FlareRandom rnd(p.randomize / 100.0f * 100.0f);
    row.polys.assign(std::size_t(count), PolyInfo{});
    bool any = false;
    for (int i = 0; i < count; ++i) {
        float const t = count > 1 ? float(i) / float(count - 1) : 1.0f;
        float const u1 = rnd.next(), u2 = rnd.next(), u3 = rnd.next(), u4 = rnd.next();
        float const at = ((u3 - 0.5f) * pv + t - 0.5f) * r2 + o;
        float const fsize = std::max(0.1f, 1.0f - sv * u1 + w * at);
        PolyInfo& poly = row.polys[std::size_t(i)];
        poly.pos[0] = (p.pivot.x + at * d.x + 0.5f) * W + (u4 - 0.5f) * vv * N.x;
        poly.pos[1] = (p.pivot.y + at * d.y + 0.5f) * H + (u4 - 0.5f) * vv * N.y;
        poly.size[0] = base.x * fsize;
        poly.size[1] = base.y * fsize;
        poly.softness = sigma + fv * u1;
        float const q = V * (1.0f + 2.0f * (u1 - 0.5f) * bv);
        float rgb[3] = {q, q, q};
        if (sat != 0.0f) {
            float const hp = std::fabs(std::fmod((u2 - 0.5f) * cv * 360.0f + hue, 360.0f));
            float h6 = hp / 60.0f;
            if (hp == 360.0f) h6 = 0.0f;
            float const i6 = std::max(0.0f, std::floor(h6)), f6 = h6 - i6;
            float const P = q * (1.0f - sat), Q = q * (1.0f - sat * f6), T = q * (1.0f - sat * (1.0f - f6));
            switch (int(i6)) {
            case 1: rgb[0] = Q, rgb[1] = q, rgb[2] = P; break;
            case 2: rgb[0] = P, rgb[1] = q, rgb[2] = T; break;
            case 3: rgb[0] = P, rgb[1] = Q, rgb[2] = q; break;
            case 4: rgb[0] = T, rgb[1] = P, rgb[2] = q; break;
            case 5: rgb[0] = q, rgb[1] = P, rgb[2] = Q; break;
            default: rgb[0] = q, rgb[1] = T, rgb[2] = P; break;
            }
        }
        poly.color[0] = rgb[0], poly.color[1] = rgb[1], poly.color[2] = rgb[2], poly.color[3] = V;
        row.reach.push_back(flare::reachOf(poly, row.b));
        // The union of the polygons' boxes, where the kernel sums.
        float const lox = std::trunc(poly.pos[0] - poly.size[0]), loy = std::trunc(poly.pos[1] - poly.size[1]);
        float const dx = std::trunc(2.0f * poly.size[0]), dy = std::trunc(2.0f * poly.size[1]);
        if (dx > 0.0f && dy > 0.0f && std::isfinite(lox) && std::isfinite(loy)) {
            if (!any) {
                row.bounds[0] = lox, row.bounds[1] = lox + dx, row.bounds[2] = loy, row.bounds[3] = loy + dy;
                any = true;
            } else {
                row.bounds[0] = std::min(row.bounds[0], lox), row.bounds[1] = std::max(row.bounds[1], lox + dx);
                row.bounds[2] = std::min(row.bounds[2], loy), row.bounds[3] = std::max(row.bounds[3], loy + dy);
            }
        }
    }
    return row;
}

class FlarePolygonSpreadOperator : public flare::SoftenedElement<FlarePolygonSpreadOperator, Params> {
public:
    static constexpr auto& kName = ops::FlarePolygons::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::param("pos", ParamDef::point(Point2D{0.2f, -0.3f}).setLabel("Position"), &Params::pos),
        kit::param("pivot", ParamDef::point(Point2D{0, 0}).setLabel("Pivot"), &Params::pivot),
        kit::param("color", ParamDef::color(Pixel32{255, 136, 111, 255}).setLabel("Color"), &Params::color),
        kit::param("brightness", ParamDef(30.0, 0.0, 500.0).setLabel("Brightness"), &Params::brightness),
        kit::param("scale", ParamDef(15.0, 0.0, 300.0).setLabel("Scale"), &Params::scale),
        kit::param("aspect", ParamDef(1.0, 0.01, 10.0).setLabel("Aspect"), &Params::aspect),
        kit::param("softness", ParamDef(10.0, 0.0, 100.0).setLabel("Softness"), &Params::softness),
        kit::param("angle", ParamDef::angle(20).setLabel("Angle"), &Params::angle),
        kit::param("sides", ParamDef(std::int32_t(5), std::int32_t(3), std::int32_t(25)).setLabel("Sides"), &Params::sides),
        kit::param("count", ParamDef(std::int32_t(15), std::int32_t(1), std::int32_t(kMaxCount)).setLabel("Element Count"),
                   &Params::count),
        kit::param("weight", ParamDef(0.0f, -100.0f, 100.0f).setLabel("Weight"), &Params::weight),
        kit::param("offset", ParamDef(0.0f, -100.0f, 100.0f).setLabel("Offset"), &Params::offset),
        kit::param("spread", ParamDef(150.0f, 0.0f, 500.0f).setLabel("Spread"), &Params::spread),
        kit::param("edgeFade", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Edge Fade"), &Params::edgeFade),
        kit::param("brightnessVariance", ParamDef(25.0f, 0.0f, 100.0f).setLabel("Brightness Variance"), &Params::brightnessVariance),
        kit::param("colorVariance", ParamDef(30.0f, 0.0f, 100.0f).setLabel("Color Variance"), &Params::colorVariance),
        kit::param("posVariance", ParamDef(25.0f, 0.0f, 100.0f).setLabel("Position Variance"), &Params::posVariance),
        kit::param("vertVariance", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Vertical Variance"), &Params::vertVariance),
        kit::param("sizeVariance", ParamDef(100.0f, 0.0f, 125.0f).setLabel("Size Variance"), &Params::sizeVariance),
        kit::param("softnessVariance", ParamDef(20.0f, 0.0f, 100.0f).setLabel("Softness Variance"), &Params::softnessVariance),
        kit::param("blur", ParamDef(0.0, 0.0, 50.0).setLabel("Blur"), &Params::blur),
        kit::param("randomize", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Randomize"), &Params::randomize),
    };

    bool hasPivot() const override { return true; }
    // Unsoftened, each pixel sums the polygons its row reaches over the background's pixel; softened,
    // the row is drawn alone, blurred and blended.
    static Banding bandingOf(Params const& p) { return isSoft(p) ? Banding::Laid : Banding::PerPixel; }
    // Softened, the background is laid by blend after the blur.
    static bool readsBackgroundByRows(Params const& p) { return !isSoft(p); }

    void ocl(flare::Frame<Params> const& f) const {
        Row const row = rowOf(f);
        bool const soft = isSoft(f.p);
        ImagePtr const under = soft ? nullptr : f.background;
        // No polygon: nothing to upload, and a zero sum everywhere; the kernel still lays the
        // (empty) row over the background, with one record of nothing bound in place of the buffer.
        std::vector<PolyInfo> records = row.polys;
        if (records.empty()) records.push_back(PolyInfo{});
        auto const buffer = flare::uploadRecords(kName, f.engine, records.data(), records.size() * sizeof(PolyInfo));
        ocl::Kernel::Runner(kit::kernel(kName, f.engine, "flare.polygonSpread"))
            .args(under ? under : f.out, f.out, std::int32_t(flare::blendCode(under != nullptr, f.mode)), buffer,
                  std::int32_t(row.polys.size()), row.b, row.angle, row.centre, row.edgeFade,
                  Point4D{row.bounds[0], row.bounds[1], row.bounds[2], row.bounds[3]})
            .execute(f.box);
        if (soft) softenAndBlend(f);
    }

    void cpu(flare::Frame<Params> const& f) const {
        Row const row = rowOf(f);
        bool const soft = isSoft(f.p);
        Image const* under = soft ? nullptr : f.background.get();
        Box const box = f.box;
        bool const screen = f.mode == BlendMode::Screen;
        // Each row takes the polygons its y reaches once, then sums them pixel by pixel in their order.
        flare::rows(kName, under, *f.out, box, [&](int y, float const* b, float* o) {
            thread_local std::vector<flare::ActivePolygon> active;
            thread_local std::vector<float> values;
            values.resize(std::size_t(box.width()) * 4);
            flare::rowValues(row, y, box.x0, box.x1, values.data(), active);
            float const* v = values.data();
            int x = box.x0;
            if (b && flare::lanesOn()) {
                int const laid = flare::layLanes(b, v, screen, o, box.width());
                x += laid, o += std::ptrdiff_t(laid) * 4, v += std::ptrdiff_t(laid) * 4;
            }
            for (; x < box.x1; ++x, o += 4, v += 4) {
                float const e[4] = {v[0], v[1], v[2], v[3]};
                flare::layPixel(b ? b + std::ptrdiff_t(x - box.x0) * 4 : nullptr, e, screen, o);
            }
        }, f.straightens);
        if (soft) softenAndBlend(f);
    }
};

kit::Registration<FlarePolygonSpreadOperator> const registration("Polygons", caps::kEngines);

}  // namespace
}  // namespace fxx::op_flare_polygons
