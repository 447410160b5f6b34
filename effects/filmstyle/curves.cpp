// "curves", the Cross Processing: the frame through a master tone curve and one curve per colour
// channel, each bent by its response, mixed with the frame by "amount" (A = amount / 100).
//
// Curves ("curves": a Curves value or its text, points in percent) j = master, red, green, blue
// with responses R_j ("response.rgb", "response.r", "response.g", "response.b"), k_j = 1 + R_j / 100:
//   with points: (x, y) -> (x / 100, (y / 100) k_j + (x / 100)(1 - k_j)) (the spline through them),
//                exponent e_j = 1;
//   without:     the identity, e_j = 1 - R_j / 200.
// Tables of 64 entries, t = i / 63: T_c[i] = A curve_c(master(t^e_a))^e_c + (1 - A) t.
// Lookup of x: below 0 T[0] - (T[0] - T[1]) x; above 1 T[62] + (T[63] - T[62]) x (one table step
// per unit of x); else linear between the entries about 63 x; NaN stays NaN. Alpha is kept.
// Amount 0, no curve set, or nothing to do (no points, every response 0) hands the input on.
// Curve text is outside bytes: a point that is not a number or does not rise in x refuses the text
// ("Curves: ..."), as the set's own parser refuses malformed text.
//
// The input is taken as it comes and straightened in the same pass (effects/color/StraightPixels.h);
// the output is marked straight. A band of 8-bit rows that the host hands is rendered from them
// through the same rows (kit::RowFilter, framework/ByteRows.h): the same bytes as the band widened,
// rendered and narrowed.
//
// Regions: per pixel, the request within the input. Engines: the kernel "color.curves" reads the
// three tables from one buffer, the CPU rows the same tables (equal to float rounding).
#include <array>
#include <cmath>
#include <cstring>

#include "core/Curves.h"
#include "core/Exception.h"
#include "effects/color/StraightPixels.h"
#include "framework/ByteRows.h"
#include "framework/Filter.h"
#include "framework/PixelLanes.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"

namespace fxx::op_curves {
namespace {

constexpr int kLength = 64;
using Table = std::array<float, kLength>;

struct Params {
    float amount = 100;
    Value curves{};
    float rgb = 0, r = 0, g = 0, b = 0;
};

// The curve set a value holds: parsed from text, taken from a custom value, or none. Its points
// must be numbers rising in x (a spline through others has no meaning and divides by zero).
boost::intrusive_ptr<Curves> curvesOf(Value const& v) {
    boost::intrusive_ptr<Curves> c;
    if (v.type() == Value::kType_String) {
        c.reset(new Curves);
        c->fromString(v.toString());
    } else if (v.type() == Value::kType_Custom) {
        c.reset(dynamic_cast<Curves*>(v.custom().get()));
    }
    if (!c) return nullptr;
    for (int j = 0; j < 4; ++j) {
        float last = -INFINITY;
        for (Point2D const& p : c->curve(Curves::Curve(j)).points()) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) throw Exception("Curves: a point is not a number");
            if (!(p.x > last)) throw Exception("Curves: points do not rise in x");
            last = p.x;
        }
    }
    return c;
}

float lookup(Table const& t, float x) {
    if (x < 0.0f) return t[0] - (t[0] - t[1]) * x;
    if (x > 1.0f) return t[62] + (t[63] - t[62]) * x;
    if (!(x >= 0.0f)) return x;  // NaN has no entry: it stays NaN (its index would lie outside the table)
    float const u = 63.0f * x;
    int const i = int(u);
    if (i >= 63) return t[63];
    float const f = u - float(i);
    return t[i] + (t[i + 1] - t[i]) * f;
}

// The three tables, or none when there is nothing to do.
bool tables(Params const& p, std::array<Table, 3>& out) {
    float const amount = p.amount / 100.0f;
    if (amount == 0.0f) return false;
    boost::intrusive_ptr<Curves> const set = curvesOf(p.curves);
    if (!set) return false;
    float const responses[4] = {p.rgb, p.r, p.g, p.b};
    std::array<FCurve, 4> bent;
    float e[4];
    bool work = false;
    for (int j = 0; j < 4; ++j) {
        FCurve const& c = set->curve(Curves::Curve(j));
        float const k = 1.0f + responses[j] / 100.0f;
        bent[j] = c;
        if (!c.points().empty()) {
            std::vector<Point2D> points;
            for (Point2D const& q : c.points()) {
                float const x = q.x / 100.0f;
                points.push_back(Point2D{x, (q.y / 100.0f) * k + x * (1.0f - k)});
            }
            bent[j].init(points.data(), int(points.size()));
            e[j] = 1.0f;
            work = true;
        } else {
            e[j] = (k - 1.0f) * -0.5f + 1.0f;
            if (e[j] != 1.0f) work = true;
        }
    }
    if (!work) return false;
    for (int i = 0; i < kLength; ++i) {
        float const t = float(i) / 63.0f;
        float const m = bent[0](std::pow(t, e[0]));
        for (int c = 0; c < 3; ++c) out[c][i] = std::pow(bent[c + 1](m), e[c + 1]) * amount + t * (1.0f - amount);
    }
    return true;
}

// lookup for eight values: the same operations, each case chosen per lane.
[[gnu::always_inline]] inline void lookup(Table const& t, kit::lanes::Floats const& x, kit::lanes::Floats& out) {
    using kit::lanes::Floats;
    using Ints = decltype(x < x);
    Floats const zero{};
    Floats const below = t[0] - (t[0] - t[1]) * x, above = t[62] + (t[63] - t[62]) * x;
    Floats const u = 63.0f * x;
    Ints const i = __builtin_convertvector(u, Ints);
    Ints const at = (i >= 0) & (i < 63) ? i : Ints{};  // lanes whose entry is not read look at entry 0
    Floats a, b;
    for (int k = 0; k < kit::lanes::kLanes; ++k) a[k] = t[at[k]], b[k] = t[at[k] + 1];
    Floats const f = u - __builtin_convertvector(i, Floats);
    Floats const inside = i >= 63 ? zero + t[63] : a + (b - a) * f;
    out = x < zero ? below : (x > zero + 1.0f ? above : (x >= zero ? inside : x));
}

// The CPU rows: the input straightened as they read it where it is premultiplied, then the three
// lookups eight pixels at a time, the rest of a row one by one (the same bits).
struct Rows {
    std::array<Table, 3> t;
    bool premultiplied;

    Pixel one(Pixel q) const {
        if (premultiplied) q = kit::straightened(q);
        return Pixel{lookup(t[0], q.r), lookup(t[1], q.g), lookup(t[2], q.b), q.a};
    }
    [[gnu::always_inline]] void eight(kit::lanes::Quad const& in, kit::lanes::Quad& o) const {
        kit::lanes::Quad q = in;
        if (premultiplied) kit::lanes::straighten(q);
        lookup(t[0], q.r, o.r);
        lookup(t[1], q.g, o.g);
        lookup(t[2], q.b, o.b);
        o.a = q.a;
    }
};

class CurvesOperator : public kit::RowFilter<CurvesOperator, Params> {
public:
    static constexpr char kName[] = "curves";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // straightened in the pass
    static constexpr bool kAlphaAsItReads = true;  // a straightened view straightened as the rows read it
    static constexpr bool kClipsToInput = true;
    static constexpr bool kPixelLocal = true;  // each pixel by its own rule
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Amount")
                       .setHint("percent of the curves mixed over the picture; 0 gives it back"),
                   &Params::amount),
        kit::param("curves", ParamDef::custom(new Curves).setLabel("Curves"), &Params::curves),
        kit::param("response.rgb",
                   ParamDef(0.0, -100.0, 100.0)
                       .setLabel("RGB")
                       .setHint("percent: scales the master curve's bend from the straight line by 1 + value / 100; "
                                "with no curve, the exponent 1 - value / 200 (above 0 brightens)"),
                   &Params::rgb),
        kit::param("response.r",
                   ParamDef(0.0, -100.0, 100.0, 0x10).setLabel("Red").setHint("percent: as RGB, for the red curve"),
                   &Params::r),
        kit::param("response.g",
                   ParamDef(0.0, -100.0, 100.0, 0x20).setLabel("Green").setHint("percent: as RGB, for the green curve"),
                   &Params::g),
        kit::param("response.b",
                   ParamDef(0.0, -100.0, 100.0, 0x40).setLabel("Blue").setHint("percent: as RGB, for the blue curve"),
                   &Params::b),
    };

    bool identity(Params const& p, OutputContext const&) const {
        std::array<Table, 3> t;
        return !tables(p, t);
    }
    Image::Descriptor describe(Params const&, Image const& src, Box const& box) const { return color::straightOutput(src, box); }

    // The CPU rule over runs of a row (framework/ByteRows.h), for whole renders and 8-bit bands.
    Rows rowRule(Params const& p, Image const& src, OutputContext const&) const {
        Rows rows{{}, color::premultiplied(src)};
        tables(p, rows.t);
        return rows;
    }

    void render(kit::Frame<Params> const& f) const {
        Rows const rows = rowRule(f.p, *f.src, f.output());
        if (f.box.isEmpty()) return;
        if (f.engine.type() == Engine::kType_OpenCL) {
            // The kernel takes straight colour: the engine's pass first.
            kit::ImagePtr const straight = f.engine.straighten(f.src);
            auto& ocl = dynamic_cast<OclEngine&>(f.engine);
            std::size_t const bytes = sizeof(rows.t);
            boost::intrusive_ptr<Buffer> const buffer = ocl.createBuffer(bytes, CL_MEM_READ_ONLY);
            cl_int const status =
                clEnqueueWriteBuffer(ocl.queue(), buffer->clMem, CL_TRUE, 0, bytes, rows.t.data(), 0, nullptr, nullptr);
            if (status != CL_SUCCESS) throw ocl::Exception(status, "curves: clEnqueueWriteBuffer");
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "color.curves")).args(*straight, *f.out, buffer, kLength).execute(f.box);
        } else {
            kit::mapRows(kName, *f.src, *f.out, f.box, rows, f.read);
        }
    }
};

kit::Registration<CurvesOperator> const registration("Curves", caps::kEngines | Cap::Tag26);

}  // namespace
}  // namespace fxx::op_curves
