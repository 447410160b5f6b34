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
#include <cstdint>
#include <vector>

#include "effects/flare/FlareElement.h"
#include "effects/flare/Lanes.h"
#include "image/OclKernel.h"
#include "imaging/SrgbPowers.h"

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

// Where a distance falls: the hole, a soft rise or fall (a ramp), the flat band, or beyond.
enum class Zone { Hole, Ramp, Flat, Beyond };

// The zone at distance d and, on a ramp, the base its factor is the gamma power of.
inline Zone zoneAt(Disc const& s, float d, float& base) {
    Point4D const& r = s.radii;
    if (d < r.x) return Zone::Hole;
    if (d < r.y) {
        base = smoothUnit((d - r.x) / (r.y - r.x));
        return Zone::Ramp;
    }
    if (d < r.z) return Zone::Flat;
    if (d < r.w) {
        base = 1.0f - smoothUnit((d - r.z) / (r.w - r.z));
        return Zone::Ramp;
    }
    return Zone::Beyond;
}

inline float distanceAt(Disc const& s, int x, int y) {
    float const qx = (s.centre.x - float(x)) / s.unit.x;
    float const qy = (s.centre.y - float(y)) / s.unit.y;
    return std::sqrt(qx * qx + qy * qy);
}

// The smooth step of u clamped to [0, 1], eight at a time, flagging in odd the lanes whose clamp
// the library must decide (a function of its own: a lambda would not take the lanes' target).
FXX_LANES inline __m256 smoothLanes(__m256 u, __m256& odd) {
    __m256 const v = flare::minOfLanes(flare::maxOfLanes(u, _mm256_setzero_ps(), odd), _mm256_set1_ps(1.0f), odd);
    return _mm256_mul_ps(_mm256_mul_ps(v, v), _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(_mm256_set1_ps(2.0f), v)));
}

// The row's bases and zones eight pixels at a time, with the one-pixel path's operations in its
// order: distance, zone, smooth step. The base is 1 where no ramp is (the power of 1 is 1), the
// zone code as Zone. Gives how many pixels it made (whole eights, an eight with a pick maxOf leaves
// to the library made by zoneAt).
FXX_LANES int zoneLanes(Disc const& s, int y, int x0, int n, float* bases, std::uint8_t* zones) {
    __m256 const cx = _mm256_set1_ps(s.centre.x), ux = _mm256_set1_ps(s.unit.x);
    float const qy = (s.centre.y - float(y)) / s.unit.y;
    __m256 const qy2 = _mm256_set1_ps(qy * qy);
    Point4D const& r = s.radii;
    __m256 const r0 = _mm256_set1_ps(r.x), r1 = _mm256_set1_ps(r.y), r2 = _mm256_set1_ps(r.z), r3 = _mm256_set1_ps(r.w);
    __m256 const rise = _mm256_set1_ps(r.y - r.x), fall = _mm256_set1_ps(r.w - r.z);
    __m256 const zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 const X = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x0 + i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
        __m256 const qx = _mm256_div_ps(_mm256_sub_ps(cx, X), ux);
        __m256 const d = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(qx, qx), qy2));
        __m256 const hole = _mm256_cmp_ps(d, r0, _CMP_LT_OQ);
        __m256 const inRise = _mm256_andnot_ps(hole, _mm256_cmp_ps(d, r1, _CMP_LT_OQ));
        __m256 const below2 = _mm256_cmp_ps(d, r2, _CMP_LT_OQ), below3 = _mm256_cmp_ps(d, r3, _CMP_LT_OQ);
        __m256 const flat = _mm256_andnot_ps(_mm256_or_ps(hole, inRise), below2);
        __m256 const inFall = _mm256_andnot_ps(_mm256_or_ps(_mm256_or_ps(hole, inRise), flat), below3);
        __m256 oddRise = zero, oddFall = zero;
        __m256 const up = smoothLanes(_mm256_div_ps(_mm256_sub_ps(d, r0), rise), oddRise);
        __m256 const down = _mm256_sub_ps(one, smoothLanes(_mm256_div_ps(_mm256_sub_ps(d, r2), fall), oddFall));
        if (_mm256_movemask_ps(_mm256_or_ps(_mm256_and_ps(oddRise, inRise), _mm256_and_ps(oddFall, inFall)))) {
            for (int k = i; k < i + 8; ++k) {
                float base = 1.0f;
                Zone const zone = zoneAt(s, distanceAt(s, x0 + k, y), base);
                bases[k] = zone == Zone::Ramp ? base : 1.0f;
                zones[k] = std::uint8_t(zone);
            }
            continue;
        }
        _mm256_storeu_ps(bases + i, _mm256_blendv_ps(_mm256_blendv_ps(one, down, inFall), up, inRise));
        int const h = _mm256_movemask_ps(hole), ramp = _mm256_movemask_ps(_mm256_or_ps(inRise, inFall)),
                  f = _mm256_movemask_ps(flat);
        for (int l = 0; l < 8; ++l)
            zones[i + l] = std::uint8_t(h >> l & 1 ? Zone::Hole : ramp >> l & 1 ? Zone::Ramp : f >> l & 1 ? Zone::Flat : Zone::Beyond);
    }
    return i;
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
    static bool readsBackgroundByRows(Params const&) { return true; }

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
        bool const lanes = flare::lanesOn();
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
            // The row's zones first, the ramps' powers eight at a time with the library's bits (the
            // power was most of a disc's cost), then the lay.
            int const n = x1 - x0;
            RowScratch& row = rowScratch(std::size_t(n));
            int const done = lanes ? zoneLanes(s, y, x0, n, row.bases.data(), row.zones.data()) : 0;
            for (int i = done; i < n; ++i) {
                float base = 1.0f;
                Zone const zone = zoneAt(s, distanceAt(s, x0 + i, y), base);
                row.bases[std::size_t(i)] = zone == Zone::Ramp ? base : 1.0f;
                row.zones[std::size_t(i)] = std::uint8_t(zone);
            }
            // Only the ramps' pixels take their powers (a flat middle or hole is most of a large
            // disc's rows), by runs: ramps closer than kGap join, so that a run stays long enough
            // for the lanes. Each power is the library's whatever the run, so the same bits.
            constexpr int kGap = 32;
            for (int i = 0; i < n;) {
                if (Zone(row.zones[std::size_t(i)]) != Zone::Ramp) {
                    ++i;
                    continue;
                }
                int end = i + 1, last = i;  // last: the run's last ramp pixel
                while (end < n && end - last <= kGap) {
                    if (Zone(row.zones[std::size_t(end)]) == Zone::Ramp) last = end;
                    ++end;
                }
                srgb::powersOf(s.gamma, row.bases.data() + i, row.powered.data() + i, last + 1 - i);
                i = last + 1;
            }
            bool holes = false;
            for (int i = 0; i < n; ++i) {
                std::size_t const at = std::size_t(i);
                Zone const zone = Zone(row.zones[at]);
                float const k = zone == Zone::Ramp ? row.powered[at] : zone == Zone::Flat ? 1.0f : 0.0f;
                holes = holes || zone == Zone::Hole;
                float* const e = &row.element[4 * at];
                e[0] = s.colour.r * k, e[1] = s.colour.g * k, e[2] = s.colour.b * k, e[3] = s.colour.a * k;
            }
            if (!b) {
                for (int i = 0; i < n; ++i, o += 4) {
                    float const* const e = &row.element[4 * std::size_t(i)];
                    o[0] = e[0], o[1] = e[1], o[2] = e[2], o[3] = flare::minOf(flare::maxOf(e[3], 0.0f), 1.0f);
                }
                return;
            }
            float const* const under = b + std::ptrdiff_t(x0 - box.x0) * 4;
            // Where every pixel is drawn, flare::layPixel's lay (the same operations as below), two
            // pixels a vector.
            int const laid = lanes && !holes ? flare::layLanes(under, row.element.data(), screen, o, n) : 0;
            for (int i = laid; i < n; ++i) {
                std::size_t const at = std::size_t(i);
                float const* const u = under + 4 * at;
                float* const out = o + 4 * at;
                if (Zone(row.zones[at]) == Zone::Hole) {
                    for (int c = 0; c < 4; ++c) out[c] = u[c];
                    continue;
                }
                float const* const e = &row.element[4 * at];
                float const d[4] = {e[0], e[1], e[2], flare::minOf(flare::maxOf(e[3], 0.0f), 1.0f)};
                for (int c = 0; c < 3; ++c)
                    out[c] = screen ? flare::maxOf(flare::maxOf(d[c], u[c]), d[c] + u[c] - d[c] * u[c]) : d[c] + u[c];
                out[3] = d[3] + u[3] * (1.0f - d[3]);
            }
        }, f.straightens);
    }

private:
    // A row's ramp bases, their powers, zones and element pixels, kept by each thread between rows.
    struct RowScratch {
        std::vector<float> bases, powered, element;
        std::vector<std::uint8_t> zones;
    };
    static RowScratch& rowScratch(std::size_t width) {
        thread_local RowScratch row;
        if (row.bases.size() < width) {
            row.bases.resize(width), row.powered.resize(width), row.zones.resize(width);
            row.element.resize(4 * width);
        }
        return row;
    }
};

kit::Registration<FlareDiscOperator> const registration("Disc", caps::kBlock);

}  // namespace
}  // namespace fxx::op_flare_disc
