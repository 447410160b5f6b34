// "polarDisplace" (Polar Displacement): about the centre ctr, a radial shift by one channel of the
// map and an angular one by another, plus a swirl growing with the square of the distance. For a
// pixel centred at d with p = d - ctr (p.y divided by k, the vertical over the horizontal render
// scale): p1 = p + (refR - vr) Sr p / |p| (the centre stays), q = p1 turned by (refA - va) Sa,
// then, with "swirling" s != 0, turned again by (|p1| / N)^2 s (refA - va), reversed when Sa < 0;
// q.y times k; the shift is (q + ctr - d) x map alpha. Sr = "rDis" x "amount" x 1e-5 x W,
// Sa = "amount" x "aDis" x 0.02 degrees, N the whole frame's work region width. Channel values are
// the map's as it arrives, not weighted by its alpha; a one-channel map's value is its alpha and
// the value of "Alpha", "Luminance" and "Lightness". "amount" 0, or "rDis" and "aDis" both 0, hand
// the input on without reading the map. The pipeline, regions and engines:
// effects/warp/DisplacementFamily.h (field kernel "displace.getPolarDisplace").
#include <xmmintrin.h>

#include <cmath>

#include "effects/warp/DisplacementFamily.h"

namespace fxx::op_polarDisplace {
namespace {

using displacement::limited;

struct Params {
    bool viewmap = false;
    float amount = 100;
    Point2D center{0.1f, -0.1f};
    std::int32_t rchannel = 0;
    float rDis = 10;
    float rRefLevel = 50;
    std::int32_t achannel = 4;
    float aDis = 0;
    float aRefLevel = 50;
    float swirling = 0;
    std::int32_t mapBehavior = 0;
    Pinning pin;
    std::int32_t edgeMode = 1;
};

struct Derived {
    float k, Sr, Sa;
    Point2D ctr;
    float refR, refA;
};
Derived derive(Params const& p, Operator::OutputContext const& out) {
    float const W = float(out.size.width), H = float(out.size.height);
    Derived d;
    d.k = out.downsample.y / out.downsample.x;
    d.Sr = W * (p.rDis * p.amount * 0.00001f);
    d.Sa = float(double(p.amount * p.aDis) * 0.02) * 3.1415927f / 180.0f;
    d.ctr = Point2D{(p.center.x + 0.5f) * W, (p.center.y + 0.5f) * H};
    d.refR = p.rRefLevel * 0.01f;
    d.refA = p.aRefLevel * 0.01f;
    return d;
}

inline Point2D turn(Point2D p, float t) {
    // No angle (no angular displacement, the defaults): cos and sin of +-0 are 1 and +-0 exactly.
    float const c = t == 0.0f ? 1.0f : std::cos(t), s = t == 0.0f ? t : std::sin(t);
    return Point2D{c * p.x - s * p.y, s * p.x + c * p.y};
}

class PolarDisplaceOp : public displacement::Effect<PolarDisplaceOp, Params> {
public:
    static constexpr char kName[] = "polarDisplace";
    static constexpr bool kPremultipliesMap = false;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("source", "Source"),
        kit::output(),
        displacement::mapRows<Params>(0.0f, 6.0f, 92.0f),
        limited<Params>(kit::param("amount",
                                   ParamDef(100.0f, -200.0f, 200.0f)
                                       .setLabel("Master Displacement")
                                       .setHint("percent: scales both displacements"),
                                   &Params::amount),
                        -1000.0f, 1000.0f),
        kit::param("center", ParamDef::point(Point2D{0.1f, -0.1f}).setLabel("Center Point"), &Params::center),
        displacement::intParam<Params>("rchannel", ParamDef(0u, displacement::channelMenu()).setLabel("Rad. Channel"),
                                       &Params::rchannel),
        limited<Params>(kit::param("rDis",
                                   ParamDef(10.0f, -100.0f, 100.0f)
                                       .setLabel("Radial Displacement")
                                       .setHint("the move along the radius for a channel value 1 from the reference: "
                                                "value x Master / 100 thousandths of the frame width"),
                                   &Params::rDis),
                        -250.0f, 250.0f),
        kit::param("rRefLevel",
                   ParamDef(50.0f, 0.0f, 100.0f)
                       .setLabel("Radial Reference Level")
                       .setHint("percent level of the radial channel that moves nothing"),
                   &Params::rRefLevel),
        displacement::intParam<Params>("achannel", ParamDef(4u, displacement::channelMenu()).setLabel("Ang. Channel"),
                                       &Params::achannel),
        limited<Params>(kit::param("aDis",
                                   ParamDef(0.0f, -100.0f, 100.0f)
                                       .setLabel("Ang. Displacement")
                                       .setHint("the turn about the centre for a channel value 1 from the reference: 2 "
                                                "x value x Master / 100 degrees"),
                                   &Params::aDis),
                        -250.0f, 250.0f),
        kit::param("aRefLevel",
                   ParamDef(50.0f, 0.0f, 100.0f)
                       .setLabel("Angular Reference Level")
                       .setHint("percent level of the angular channel that turns nothing"),
                   &Params::aRefLevel),
        kit::param("swirling",
                   ParamDef(0.0f, 0.0f, 100.0f)
                       .setLabel("Swirling")
                       .setHint("percent: a further turn that grows with the square of the distance from the centre"),
                   &Params::swirling),
        displacement::closingRows<Params>(),
    };

    // The radial or the angular factor is not zero (NaN counts as moving).
    bool active(Params const& p) const {
        return !(p.rDis * p.amount * 0.00001f == 0.0f && float(double(p.amount * p.aDis) * 0.02) == 0.0f);
    }

    void cpuField(Params const& p, displacement::FieldJob const& job) const {
        Derived const g = derive(p, job.out);
        float const N = float(job.whole.width());
        int const rchannel = p.rchannel, achannel = p.achannel;
        float const swirling = p.swirling;
        displacement::fieldRows(job, p.pin.mode, p.pin.width * 0.01f, false, [=](float const m[4], bool single, Point2D d, Point2D& s) {
            float const vr = single ? singleChannelValue(rchannel, m[3]) : getChannelValue(rchannel, m);
            float const va = single ? singleChannelValue(achannel, m[3]) : getChannelValue(achannel, m);
            Point2D q{d.x - g.ctr.x, d.y - g.ctr.y};
            q.y = q.y / g.k;
            float const L = std::sqrt(q.x * q.x + q.y * q.y);
            Point2D const dir = L != 0.0f ? Point2D{q.x / L, q.y / L} : q;
            float const radial = (g.refR - vr) * g.Sr;
            Point2D const p1{q.x + radial * dir.x, q.y + radial * dir.y};
            q = turn(p1, (g.refA - va) * g.Sa);
            if (swirling != 0.0f) {
                float const r = std::sqrt(p1.x * p1.x + p1.y * p1.y) / N;
                float f = r * r * swirling * (g.refA - va);
                if (g.Sa < 0.0f) f = -f;
                q = turn(q, f);
            }
            q.y = q.y * g.k;
            s = Point2D{(q.x + g.ctr.x - d.x) * m[3], (q.y + g.ctr.y - d.y) * m[3]};
            return true;
        }, [=](displacement::Quad const& m, displacement::V4& sx, displacement::V4& sy) {
            using displacement::V4;
            // Four at once where nothing turns (no swirl, no angle at any of them).
            V4 vr, va;
            if (swirling != 0.0f || !displacement::channel4(rchannel, m, vr) || !displacement::channel4(achannel, m, va)) return false;
            V4 const t = (g.refA - va) * g.Sa;
            for (int l = 0; l < 4; ++l)
                if (!(t[l] == 0.0f)) return false;
            V4 const qx = m.x - g.ctr.x;
            float const qy = (m.y - g.ctr.y) / g.k;
            V4 const L = V4(_mm_sqrt_ps(__m128(qx * qx + qy * qy)));
            V4 const zero = {};
            V4 const dirX = L != zero ? qx / L : qx, dirY = L != zero ? qy / L : V4{qy, qy, qy, qy};
            V4 const radial = (g.refR - vr) * g.Sr;
            V4 const p1x = qx + radial * dirX, p1y = qy + radial * dirY;
            // turn by t = +-0: cos 1 and sin t, as turn takes them.
            V4 const x = 1.0f * p1x - t * p1y, y = (t * p1x + 1.0f * p1y) * g.k;
            sx = (x + g.ctr.x - m.x) * m.a;
            sy = (y + g.ctr.y - m.y) * m.a;
            return true;
        });
    }

    void oclField(Params const& p, displacement::FieldJob const& job, Engine& engine) const {
        Derived const g = derive(p, job.out);
        geometry::launch(kName, engine, "displace.getPolarDisplace", job.box, job.mapImage, job.fieldImage,
                         Point2D{g.Sr, g.Sa}, int(p.rchannel), int(p.achannel), int(job.map.channelMask), g.ctr,
                         p.pin.width * 0.01f, Point2D{g.refR, g.refA}, p.swirling, int(p.pin.mode),
                         displacement::pinArg(job.pins[0]), job.pins[0].pos, displacement::pinArg(job.pins[1]), job.pins[1].pos,
                         g.k, job.whole);
    }
};

kit::Registration<PolarDisplaceOp> const registration("Polar Displacement", caps::kEngines);

}  // namespace
}  // namespace fxx::op_polarDisplace
