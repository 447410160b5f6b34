// "vectorDisplace" (Vector Displacement): red, green and blue of the map each push along their
// own direction, by their own amount, against their own reference level, and the pushes add:
// s = (dir_r (refR - r) sR + dir_g (refG - g) sG + dir_b (refB - b) sB) x a, with
// dir = (cos t / k, sin t) for the channel's angle t, sR = "rDisp" x "mastDisp" x 1e-5 x W x k
// (W the frame width, k the vertical over the horizontal render scale), so horizontal shifts are
// fractions of the frame width and vertical ones the same times k. The map is used as it arrives
// (its colour not weighted by its alpha; only the sum is), and outside its data box it repeats
// over it. "mastDisp" 0 or every channel 0 hands the input on without reading the map. The
// pipeline, regions and engines: effects/warp/DisplacementFamily.h (field kernel
// "displace.getVectDisplace").
#include <cmath>

#include "effects/warp/DisplacementFamily.h"

namespace fxx::op_vectorDisplace {
namespace {

using displacement::limited;

struct Params {
    bool viewmap = false;
    float mastDisp = 100;
    float dir[3] = {90, 180, 135};
    float disp[3] = {10, 10, 15};
    float ref[3] = {50, 50, 50};
    std::int32_t mapBehavior = 0;
    Pinning pin;
    std::int32_t edgeMode = 1;
};

// A channel's three rows: direction, displacement, reference level.
kit::Bundle<Params> channelRows(int c, char const* name, char const* label, float direction, float amount) {
    std::string const n(name), l(label);
    auto row = [](std::string const& id, ParamDef def, auto store) {
        kit::Row<Params> r(kit::param(id.c_str(), std::move(def)));
        r.read = [store](Params& p, Value const& v, ParamDef const&, char const*) { store(p, kit::detail::readFloat(v)); };
        return r;
    };
    return {
        row(n + "Dir", ParamDef::angle(direction).setLabel((l + " Direction").c_str()),
            [c](Params& p, float v) { p.dir[c] = v; }),
        limited<Params>(row(n + "Disp",
                            ParamDef(amount, -100.0f, 100.0f)
                                .setLabel((l + " Displacement").c_str())
                                .setHint("the push along the channel's direction for a value 1 from the reference: "
                                         "value x Master / 100 thousandths of the frame width"),
                            [c](Params& p, float v) { p.disp[c] = v; }),
                        -250.0f, 250.0f),
        row(n + "RefLevel",
            ParamDef(50.0f, 0.0f, 100.0f)
                .setLabel((l + " Reference Level").c_str())
                .setHint("percent level of the channel that pushes nothing"),
            [c](Params& p, float v) { p.ref[c] = v; }),
    };
}

// What a render derives once: the directions, the channel scales in pixels, the reference levels.
struct Derived {
    Point2D dir[3];
    float scale[3];
    float ref[3];
};
Derived derive(Params const& p, Operator::OutputContext const& out) {
    float const W = float(out.size.width);
    float const r = out.downsample.x / out.downsample.y;
    float const M = p.mastDisp * 0.001f;
    Derived d;
    for (int c = 0; c < 3; ++c) {
        float const t = p.dir[c] * 3.1415927f / 180.0f;
        d.dir[c] = Point2D{std::cos(t) * r, std::sin(t)};
        d.scale[c] = ((p.disp[c] * M) * 0.01f) * (W / r);
        d.ref[c] = p.ref[c] * 0.01f;
    }
    return d;
}

// The shift of eight pixels: the four-pixel rule's operations lane by lane.
struct Shift8 {
    Derived d;
    bool applies() const { return true; }
    [[gnu::always_inline]] void operator()(displacement::Quad8 const& q, kit::lanes::Floats& sx, kit::lanes::Floats& sy) const {
        kit::lanes::Floats const* const c[3] = {&q.c.r, &q.c.g, &q.c.b};
        kit::lanes::Floats vx = {}, vy = {};
        for (int k = 0; k < 3; ++k) {
            kit::lanes::Floats const amount = (d.ref[k] - *c[k]) * d.scale[k];
            vx += d.dir[k].x * amount;
            vy += d.dir[k].y * amount;
        }
        sx = vx * q.c.a, sy = vy * q.c.a;
    }
};

class VectorDisplaceOperator : public displacement::Effect<VectorDisplaceOperator, Params> {
public:
    static constexpr char kName[] = "vectorDisplace";
    static constexpr bool kPremultipliesMap = false;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("source", "Source"),
        kit::output(),
        displacement::mapRows<Params>(15.0f, 26.0f, 73.0f),
        limited<Params>(kit::param("mastDisp",
                                   ParamDef(100.0f, -200.0f, 200.0f)
                                       .setLabel("Master Displacement")
                                       .setHint("percent: scales every channel's push"),
                                   &Params::mastDisp),
                        -1000.0f, 1000.0f),
        channelRows(0, "r", "Red", 90.0f, 10.0f),
        channelRows(1, "g", "Green", 180.0f, 10.0f),
        channelRows(2, "b", "Blue", 135.0f, 15.0f),
        displacement::closingRows<Params>(),
    };

    // Some channel moves (a product that is not a number counts as moving).
    bool active(Params const& p) const {
        for (float const d : p.disp)
            if (!(d * p.mastDisp == 0.0f)) return true;
        return false;
    }

    void cpuField(Params const& p, displacement::FieldJob const& job) const {
        Derived const d = derive(p, job.out);
        displacement::fieldRows(job, p.pin.mode, p.pin.width * 0.01f, true, [d](float const m[4], bool single, Point2D, Point2D& s) {
            // A one-channel map reads as the kernels read it: its value in every channel.
            float const c[3] = {single ? m[3] : m[0], single ? m[3] : m[1], single ? m[3] : m[2]};
            Point2D v{0, 0};
            for (int k = 0; k < 3; ++k) {
                float const amount = (d.ref[k] - c[k]) * d.scale[k];
                v.x += d.dir[k].x * amount;
                v.y += d.dir[k].y * amount;
            }
            s = Point2D{v.x * m[3], v.y * m[3]};
            return true;
        }, [d](displacement::Quad const& q, displacement::V4& sx, displacement::V4& sy) {
            displacement::V4 const c[3] = {q.r, q.g, q.b};
            displacement::V4 vx = {}, vy = {};
            for (int k = 0; k < 3; ++k) {
                displacement::V4 const amount = (d.ref[k] - c[k]) * d.scale[k];
                vx += d.dir[k].x * amount;
                vy += d.dir[k].y * amount;
            }
            sx = vx * q.a, sy = vy * q.a;
            return true;
        }, Shift8{d});
    }

    void oclField(Params const& p, displacement::FieldJob const& job, Engine& engine) const {
        Derived const d = derive(p, job.out);
        geometry::launch(kName, engine, "displace.getVectDisplace", job.box, job.mapImage, job.fieldImage,
                         d.dir[0], d.dir[1], d.dir[2], Point4D{d.scale[0], d.scale[1], d.scale[2], 0.0f},
                         Point4D{d.ref[0], d.ref[1], d.ref[2], 0.0f}, int(p.pin.mode), p.pin.width * 0.01f,
                         displacement::pinArg(job.pins[0]), job.pins[0].pos, displacement::pinArg(job.pins[1]), job.pins[1].pos,
                         job.whole);
    }
};

kit::Registration<VectorDisplaceOperator> const registration("Vector Displacement", caps::kEngines);

}  // namespace
}  // namespace fxx::op_vectorDisplace
