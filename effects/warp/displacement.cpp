// "displacement" (Displacement Map): one channel of the map pushes each pixel horizontally and
// another vertically, each against its reference level. With the map pixel m premultiplied
// (alpha a) and v = channel(m) x a, the shift is ((refX - vX) dX a, (refY - vY) dY a) with
// dX = "amountX" x "amount" x 1e-5 x W and dY = "amountY" x "amount" x 1e-5 x W x k (W the frame
// width, k the vertical over the horizontal render scale); a map value above the reference moves
// the content the other way. A one-channel map's value is its alpha and the value of "Alpha",
// "Luminance" and "Lightness" (the other channels read 0), not weighted by alpha again. The map
// is premultiplied before the map stage and after it. "amount" 0 or both axes 0 hand the input
// on without reading the map. The pipeline, regions and engines: effects/warp/DisplacementFamily.h
// (field kernel "displace.getDisplace").
#include "effects/warp/DisplacementFamily.h"

namespace fxx::op_displacement {
namespace {

using displacement::limited;

struct Params {
    bool viewmap = false;
    float amount = 100;
    std::int32_t channelX = 4;
    float amountX = 10;
    float refLevelX = 50;
    std::int32_t channelY = 4;
    float amountY = 10;
    float refLevelY = 50;
    std::int32_t mapBehavior = 0;
    Pinning pin;
    std::int32_t edgeMode = 1;
};

// The two scales in pixels per unit of level difference.
struct Scales {
    float fx, fy;  // the factors before the frame width
    float dX, dY;
};
Scales scalesOf(Params const& p, Operator::OutputContext const& out) {
    float const W = float(out.size.width), H = float(out.size.height);
    float const k = out.downsample.y / out.downsample.x;
    float const A = p.amount * 0.00001f;
    Scales s;
    s.fx = p.amountX * A;
    s.fy = ((W / H) * k) * (A * p.amountY);
    s.dX = s.fx * W;
    s.dY = s.fy * H;
    return s;
}

// The shift of eight pixels: the four-pixel rule's operations lane by lane (one channel read once
// where both axes read it).
struct Shift8 {
    int channelX, channelY;
    float refX, refY, dX, dY;
    bool applies() const { return displacement::hasChannel8(channelX) && displacement::hasChannel8(channelY); }
    [[gnu::always_inline]] void operator()(displacement::Quad8 const& q, kit::lanes::Floats& sx, kit::lanes::Floats& sy) const {
        kit::lanes::Floats vX, vY;
        displacement::channel8(channelX, q.c, vX);
        if (channelY == channelX)
            vY = vX;
        else
            displacement::channel8(channelY, q.c, vY);
        vX = vX * q.c.a, vY = vY * q.c.a;
        sx = (refX - vX) * dX * q.c.a;
        sy = (refY - vY) * dY * q.c.a;
    }
};

class DisplacementOperator : public displacement::Effect<DisplacementOperator, Params> {
public:
    static constexpr char kName[] = "displacement";
    static constexpr bool kPremultipliesMap = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("source", "Source"),
        kit::output(),
        displacement::mapRows<Params>(15.0f, 26.0f, 73.0f),
        limited<Params>(kit::param("amount", ParamDef(100.0f, -200.0f, 200.0f).setLabel("Master Displacement")
            .setHint("percent: scales both axes' displacement"), &Params::amount),
                        -1000.0f, 1000.0f),
        displacement::intParam<Params>("channelX", ParamDef(4u, displacement::channelMenu()).setLabel("Horiz. Channel"),
                                       &Params::channelX),
        limited<Params>(kit::param("amountX", ParamDef(10.0f, -100.0f, 100.0f).setLabel("Horiz. Displacement")
            .setHint("shift = (reference - map level) x value x master / 100000 frame widths"), &Params::amountX),
                        -250.0f, 250.0f),
        kit::param("refLevelX", ParamDef(50.0f, 0.0f, 100.0f).setLabel("Horiz. Reference Level")
            .setHint("the map level, percent, that moves nothing; above it content moves the other way"),
            &Params::refLevelX),
        displacement::intParam<Params>("channelY", ParamDef(4u, displacement::channelMenu()).setLabel("Vert. Channel"),
                                       &Params::channelY),
        limited<Params>(kit::param("amountY", ParamDef(10.0f, -100.0f, 100.0f).setLabel("Vert. Displacement")
            .setHint("shift = (reference - map level) x value x master / 100000 frame widths"), &Params::amountY),
                        -250.0f, 250.0f),
        kit::param("refLevelY", ParamDef(50.0f, 0.0f, 100.0f).setLabel("Vert. Reference Level")
            .setHint("the map level, percent, that moves nothing; above it content moves the other way"),
            &Params::refLevelY),
        displacement::closingRows<Params>(),
    };

    // Both products of an axis with the master amount zero: nothing moves (NaN counts as moving).
    bool active(Params const& p) const { return !(p.amountX * p.amount == 0.0f && p.amountY * p.amount == 0.0f); }

    void cpuField(Params const& p, displacement::FieldJob const& job) const {
        Scales const sc = scalesOf(p, job.out);
        float const refX = p.refLevelX * 0.01f, refY = p.refLevelY * 0.01f;
        int const channelX = p.channelX, channelY = p.channelY;
        float const dX = sc.dX, dY = sc.dY;
        displacement::fieldRows(job, p.pin.mode, p.pin.width * 0.01f, false,
                                [=](float const m[4], bool single, Point2D, Point2D& s) {
                                    float const a = m[3];
                                    float const vX = single ? singleChannelValue(channelX, a) : getChannelValue(channelX, m) * a;
                                    float const vY = single ? singleChannelValue(channelY, a) : getChannelValue(channelY, m) * a;
                                    s = Point2D{(refX - vX) * dX * a, (refY - vY) * dY * a};
                                    return true;
                                },
                                [=](displacement::Quad const& q, displacement::V4& sx, displacement::V4& sy) {
                                    displacement::V4 vX, vY;
                                    if (!displacement::channel4(channelX, q, vX) || !displacement::channel4(channelY, q, vY))
                                        return false;
                                    vX = vX * q.a, vY = vY * q.a;
                                    sx = (refX - vX) * dX * q.a;
                                    sy = (refY - vY) * dY * q.a;
                                    return true;
                                },
                                Shift8{channelX, channelY, refX, refY, dX, dY});
    }

    void oclField(Params const& p, displacement::FieldJob const& job, Engine& engine) const {
        Scales const sc = scalesOf(p, job.out);
        geometry::launch(kName, engine, "displace.getDisplace", job.box, job.mapImage, job.fieldImage,
                         Point2D{sc.dX, sc.dY}, int(p.channelX), int(p.channelY), 0, int(p.pin.mode),
                         p.pin.width * 0.01f, displacement::pinArg(job.pins[0]), job.pins[0].pos,
                         displacement::pinArg(job.pins[1]), job.pins[1].pos, Point2D{p.refLevelX * 0.01f, p.refLevelY * 0.01f},
                         job.whole);
    }
};

kit::Registration<DisplacementOperator> const registration("Displacement Map", caps::kEngines);

}  // namespace
}  // namespace fxx::op_displacement
