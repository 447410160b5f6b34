// "ripple" (Ripple): circular waves inside a ring about a centre bend the picture, travel out or
// in with time, can twist the bent area, and carry a lit band blended over the bent picture.
//
// Render values (W x H the frame, s the horizontal render scale): centre Pc = ((cx + 0.5) W,
// (cy + 0.5) H); R0 = "radius" x 0.001 W, R = R0 (1 + "falloff" x 0.004); Rin = "inradius" x
// 0.001 W; wave length l = "width" x s x 2.1; amplitude A = "height" x 0.00099 H; twist
// P = "perheight" / 2; phase = "phase" in radians - 2 pi S, S the integral of "speed" / 100 per
// thirtieth of a second (one unit of speed adds 0.3 waves a second at any frame rate).
//
// Ripple pass, pixel p at its integer position, d = p - Pc, r = |d|: outside Rin < r < R the pixel
// stays; inside it samples q = p + d / r sin(2 pi r / l + phase) A fo fi (fo = 1 -
// smoothstep(0.8 R, R, r), fi = smoothstep(Rin, 1.4 Rin, r)), then, P > 0, q turned about Pc by
// (|q - Pc| / Wbox)^2 P fo fi, Wbox the width of the whole frame's region (the frame within the
// input), so a tile twists as the whole frame does. Both engines read bilinearly at q (no
// half-pixel offset) with the input's edge pixels repeated ("ripple.ripple" on OpenCL).
//
// Pinning (the "Pinning" group, effects/warp/Pinning.h) holds the waves still where it pins: the
// wave's shift q - p is scaled per axis by the factors pinning gives the pixel centre p + 0.5 in
// the whole frame's region (the pin points' scale times the mode's fade), and the light map's
// intensity by the smaller of the two factors' sizes, so that a held area shows neither waves
// nor their highlight. Ripple's menu starts at "No Pin": its default picture is the one the
// formulas above give.
//
// Light map (Rin <= r < R): the band position x0 = frac((r + phase / 2 pi l) / l), b = 1 -
// (x0 - 0.5)^2 / (lwidth / 200), highlight h = (b / |(x0 - 0.5, b)|)^(1000 F) for b > 0, the
// angular factor g from the light direction, I = smoothstep(0, 1.5, (0.2 h + b) g fo fi lLevel %);
// the pixel is the light colour, each channel limited to 1, with alpha min(alpha I, 1). At the
// exact centre the direction is taken as (0, 0), so the map stays finite there.
//
// Then "ambient" < 100 darkens the bent picture ("colorCorrect" brightness ambient - 100), the
// light map is blended over it by "alphaComposite" in "applyMode", and the result premultiplied.
// "Process Alpha Only" keeps the input's colour and takes only the alpha of that result: the
// output is the input's straight colour (black where the input is transparent) under the
// result's alpha, premultiplied ("ripple.alphaOnly" on OpenCL, the same rule in CPU rows).
//
// On the CPU, in Normal without darkening (a float RGBA input, a host that premultiplies), the
// bend, the light map, the composite and the premultiplication run as one pass of row strips
// (fxx::fusedRows, ops/geometry/DisplacementMap.h): the pixels of those steps in turn, to the bit.
//
// Regions: the input is asked for everything it has (a displaced pixel may sample anywhere); the
// output is the request within the input's data box.
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/warp/DisplacementFamily.h"
#include "effects/warp/Pinning.h"
#include "effects/warp/kernels/rippleWave.cl"
#include "framework/Caps.h"
#include "framework/Child.h"
#include "framework/Layers.h"
#include "framework/PixelLanes.h"
#include "ops/colour/colorCorrect.h"
#include "ops/composite/alphaComposite.h"
#include "ops/geometry/DisplacementUi.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_ripple {
namespace {

using geometry::ImagePtr;

struct Params {
    bool alphaOnly = false;
    float radius = 200;
    Point2D center{0, 0};
    float height = 35;
    float perheight = 0;
    float width = 40;
    float speed = 1;
    float phase = 90;
    float inradius = 0;
    float falloff = 0;
    float lLevel = 50;
    Pixel color{1.0f, 1.0f, 0.753f, 1.0f};
    float lwidth = 40;
    float lfocus = 30;
    float langle = 90;
    float lelev = 75;
    float ambient = 100;
    kit::BlendMode applyMode = kit::BlendMode::Normal;
    Pinning pin{.mode = std::int32_t(PinMode::NoPin)};
};

template <class R>
R limited(R r, float lo, float hi) {
    r.def.setLimits(Value(lo), Value(hi));
    return r;
}

constexpr float kPi = 3.1415927f;

// The values a render computes once.
struct Wave {
    Point2D center;
    float R, Rin, lambda, A, P, phase, Wbox;
    // Light map.
    Pixel color;
    float intensity;
    Point2D dir;
    float lwidth, lelev, F;
    // Pinning, measured in the whole frame's region.
    bool pinned;
    std::int32_t pinMode;
    float pinWidth;
    Box region;
    std::array<PinPoint, 2> pins;
    PinPlan plan;
};

static_assert(sizeof(warp::RippleWave) == 38 * 4, "the program \"ripple\" takes the wave as 38 four-byte scalars");

// The wave as the kernels "ripple.ripple" and "ripple.lightMapGPU" take it.
warp::RippleWave kernelWave(Wave const& w) {
    auto pin = [](PinPoint const& p, float (&to)[4], float (&at)[2]) {
        to[0] = p.radius, to[1] = p.strength, to[2] = p.centerSm, to[3] = 0.0f;
        at[0] = p.pos.x, at[1] = p.pos.y;
    };
    warp::RippleWave k{};
    k.center[0] = w.center.x, k.center[1] = w.center.y;
    k.radius = w.R, k.inRadius = w.Rin;
    k.wavelength = w.lambda, k.height = w.A, k.twist = w.P, k.phase = w.phase, k.boxWidth = w.Wbox;
    k.lightColor[0] = w.color.r, k.lightColor[1] = w.color.g, k.lightColor[2] = w.color.b, k.lightColor[3] = w.color.a;
    k.lightIntensity = w.intensity;
    k.lightDirection[0] = w.dir.x, k.lightDirection[1] = w.dir.y;
    k.lightWidth = w.lwidth, k.lightElevation = w.lelev, k.lightFocus = w.F;
    k.pinned = w.pinned ? 1 : 0, k.pinType = w.pinMode, k.pinWidth = w.pinWidth;
    pin(w.pins[0], k.pin0, k.pinPos0);
    pin(w.pins[1], k.pin1, k.pinPos1);
    k.region[0] = w.region.x0, k.region[1] = w.region.y0, k.region[2] = w.region.x1, k.region[3] = w.region.y1;
    return k;
}

// Pinning's factors at the pixel centre of p, (1, 1) where nothing pins.
inline Point2D pinAt(Wave const& w, float px, float py) {
    if (!w.pinned) return Point2D{1.0f, 1.0f};
    return w.plan.factors(Point2D{px + 0.5f, py + 0.5f});
}

float smoothstep(float e0, float e1, float x) {
    float t = (x - e0) / (e1 - e0);
    if (!(t == t)) t = x > e0 ? 1.0f : 0.0f;  // an edge of no width is a step
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    return t * t * (3.0f - 2.0f * t);
}

// Where pixel p lies from the centre (d, r = |d|) and the ring's fades there (fo, fi), which the
// wave and the light map share.
struct Ring {
    float dx, dy, r, fo, fi;
};
[[gnu::always_inline]] inline Ring ringAt(Wave const& w, float px, float py) {
    Ring g;
    g.dx = px - w.center.x, g.dy = py - w.center.y;
    g.r = std::sqrt(g.dx * g.dx + g.dy * g.dy);
    g.fo = 1.0f - smoothstep(0.8f * w.R, w.R, g.r);
    g.fi = smoothstep(w.Rin, 1.4f * w.Rin, g.r);
    return g;
}

// The source position of pixel p at g (inside the ring: Rin < r < R).
[[gnu::always_inline]] inline void rippleAt(Wave const& w, float px, float py, Ring const& g, float& qx, float& qy) {
    float const dx = g.dx, dy = g.dy, r = g.r, fo = g.fo, fi = g.fi;
    float const amount = std::sin(2.0f * kPi * r / w.lambda + w.phase) * w.A * fo * fi;
    qx = px + dx / r * amount;
    qy = py + dy / r * amount;
    if (w.P > 0.0f) {
        float const ex = qx - w.center.x, ey = qy - w.center.y;
        float const m = std::sqrt(ex * ex + ey * ey) / w.Wbox;
        float const theta = m * m * w.P * fo * fi;
        float const c = std::cos(theta), s = std::sin(theta);
        qx = w.center.x + (ex * c - ey * s);
        qy = w.center.y + (ex * s + ey * c);
    }
    if (w.pinned) {
        Point2D const f = pinAt(w, px, py);
        qx = px + (qx - px) * f.x;
        qy = py + (qy - py) * f.y;
    }
}

// The source position of pixel p, or false where the pixel stays.
inline bool ripplePosition(Wave const& w, float px, float py, float& qx, float& qy) {
    float const dx = px - w.center.x, dy = py - w.center.y;
    float const r = std::sqrt(dx * dx + dy * dy);
    if (r <= w.Rin || r >= w.R) return false;
    rippleAt(w, px, py, ringAt(w, px, py), qx, qy);
    return true;
}

// The light map's value at p (four floats), colour not limited, at g (within the ring: Rin <= r < R).
[[gnu::always_inline]] inline void lightIn(Wave const& w, float px, float py, Ring const& g, float* o) {
    float const dx = g.dx, dy = g.dy, r = g.r;
    float const ux = r > 0.0f ? dx / r : 0.0f, uy = r > 0.0f ? dy / r : 0.0f;
    float const k = ux * w.dir.x + uy * w.dir.y;
    float a, e0;
    if (k >= 0.0f) {
        a = std::acos(k) / kPi;
        e0 = 1.0f - (0.43f * w.lelev + 0.18f);
    } else {
        a = std::acos(-k) / kPi;
        e0 = 1.0f - 0.43f * w.lelev;
    }
    float const gl = smoothstep(e0, 1.0f, 1.0f - a);
    float const t = (r + w.phase / 6.2831855f * w.lambda) / w.lambda;
    float x0 = t - std::floor(t);
    if (x0 >= 1.0f) x0 = 0.0f;
    float const c = x0 - 0.5f;
    float const b = 1.0f - c * c / (w.lwidth * 0.5f);
    float h = 0.0f;
    if (b > 0.0f) h = std::pow(b / std::sqrt(c * c + b * b), 1000.0f * w.F);
    float I = (0.2f * h + b) * gl * g.fo * g.fi * w.intensity;
    if (w.pinned) {
        Point2D const f = pinAt(w, px, py);
        I *= std::min(std::fabs(f.x), std::fabs(f.y));
    }
    I = smoothstep(0.0f, 1.5f, I);
    o[0] = w.color.r, o[1] = w.color.g, o[2] = w.color.b;
    o[3] = std::min(w.color.a * I, 1.0f);
}

// The light map's value at p (four floats), colour not limited.
inline void lightAt(Wave const& w, float px, float py, float* o) {
    float const dx = px - w.center.x, dy = py - w.center.y;
    float const r = std::sqrt(dx * dx + dy * dy);
    o[0] = o[1] = o[2] = o[3] = 0.0f;
    if (r < w.Rin || r >= w.R) return;
    lightIn(w, px, py, ringAt(w, px, py), o);
}

// The input pixel i (straight or premultiplied) under the result's alpha r.a, premultiplied.
inline void alphaOnlyRule(float const i[4], float const r[4], bool straight, float v[4]) {
    float const a = r[3];
    if (straight) {
        v[0] = i[0] * a, v[1] = i[1] * a, v[2] = i[2] * a;
    } else if (i[3] > 0.0f) {
        float const k = a / i[3];
        v[0] = i[0] * k, v[1] = i[1] * k, v[2] = i[2] * k;
    } else {
        v[0] = v[1] = v[2] = 0.0f;
    }
    v[3] = a;
}

namespace lanes = kit::lanes;

// Eight pixels of "alphaComposite" in Normal at full opacity and mix, the straight light map f over
// the bent picture bs (premultiplied unless `straightInput`), then premultiplied as the engine
// does: that block's operations in their order (alpha below 0.00001 straightens to nothing, and a
// premultiplied pixel below it enters as it is stored), so the same bits.
[[gnu::always_inline]] inline void lightOver(lanes::Quad const& f, lanes::Quad const& bs, bool straightInput, lanes::Quad& out) {
    using lanes::Floats;
    constexpr float kLeast = 0.00001f;
    Floats const zero{}, one = zero + 1.0f, full = zero + 100.0f * 0.01f;
    lanes::Quad b = bs, pb;
    if (!straightInput) {
        auto const none = bs.a < kLeast;
        b.r = none ? zero : bs.r / bs.a;
        b.g = none ? zero : bs.g / bs.a;
        b.b = none ? zero : bs.b / bs.a;
        b.a = none ? zero : bs.a;
    }
    lanes::Quad const pf{f.r * f.a, f.g * f.a, f.b * f.a, f.a};
    pb.r = b.r * b.a, pb.g = b.g * b.a, pb.b = b.b * b.a, pb.a = b.a;
    if (!straightInput) {
        auto const stored = bs.a < kLeast;
        pb.r = stored ? bs.r : pb.r;
        pb.g = stored ? bs.g : pb.g;
        pb.b = stored ? bs.b : pb.b;
        pb.a = stored ? bs.a : pb.a;
    }
    Floats const fb = f.a * b.a, notB = one - b.a, notF = one - f.a;
    lanes::Quad q;
    q.r = pf.r * notB + pb.r * notF + f.r * fb;
    q.g = pf.g * notB + pb.g * notF + f.g * fb;
    q.b = pf.b * notB + pb.b * notF + f.b * fb;
    q.a = f.a + b.a * notF;
    Floats const notPf = one - pf.a;
    lanes::Quad v;
    v.r = pf.r + pb.r * notPf;
    v.g = pf.g + pb.g * notPf;
    v.b = pf.b + pb.b * notPf;
    v.a = pf.a + pb.a * notPf;
    lanes::Quad inner, outer;
    inner.r = v.r + (q.r - v.r) * full;
    inner.g = v.g + (q.g - v.g) * full;
    inner.b = v.b + (q.b - v.b) * full;
    inner.a = v.a + (q.a - v.a) * full;
    outer.r = pb.r + (inner.r - pb.r) * full;
    outer.g = pb.g + (inner.g - pb.g) * full;
    outer.b = pb.b + (inner.b - pb.b) * full;
    outer.a = pb.a + (inner.a - pb.a) * full;
    auto const none = outer.a < kLeast;
    Floats const a = none ? zero : outer.a;
    out.r = (none ? zero : outer.r / outer.a) * a;
    out.g = (none ? zero : outer.g / outer.a) * a;
    out.b = (none ? zero : outer.b / outer.a) * a;
    out.a = a;
}

// n pixels: the light map's (four floats each) over the bent picture's row, in place.
FXX_CLONES void lightOverRow(float const* light, float* row, int n, bool straightInput) {
    int x = 0;
    for (; x + lanes::kLanes <= n; x += lanes::kLanes) {
        lanes::Quad f, b, o;
        lanes::load(light + 4 * x, f);
        lanes::load(row + 4 * x, b);
        lightOver(f, b, straightInput, o);
        lanes::store(row + 4 * x, o);
    }
    if (x == n) return;
    // The last pixels in lanes of their own (each lane on its own, so the same bits).
    float f8[4 * lanes::kLanes] = {}, b8[4 * lanes::kLanes] = {};
    std::size_t const bytes = std::size_t(n - x) * 4 * sizeof(float);
    std::memcpy(f8, light + 4 * x, bytes);
    std::memcpy(b8, row + 4 * x, bytes);
    lanes::Quad f, b, o;
    lanes::load(f8, f);
    lanes::load(b8, b);
    lightOver(f, b, straightInput, o);
    lanes::store(b8, o);
    std::memcpy(row + 4 * x, b8, bytes);
}

class RippleOp : public kit::Op<RippleOp, Params> {
public:
    static constexpr char kName[] = "ripple";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("alphaOnly", ParamDef(false, 0x4u).setLabel("Process Alpha Only"), &Params::alphaOnly),
        limited(kit::param("radius", ParamDef(200.0f, 0.0f, 2000.0f).setLabel("Radius")
            .setHint("the ring's outer radius, in thousandths of the frame width"), &Params::radius), 0.0f, 30000.0f),
        kit::param("center", ParamDef::point(Point2D{0, 0}).setLabel("Center Point"), &Params::center),
        limited(kit::param("height", ParamDef(35.0f, 0.0f, 100.0f).setLabel("Height")
            .setHint("the waves' amplitude, in thousandths of the frame height"), &Params::height), 0.0f, 300.0f),
        limited(kit::param("perheight", ParamDef(0.0f, 0.0f, 100.0f).setLabel("Perpedicular Height")
            .setHint("twist of the bent area: value / 2 radians at a frame width from the centre, growing with the "
                     "radius squared"), &Params::perheight), 0.0f,
                300.0f),
        limited(kit::param("width", ParamDef(40.0f, 2.0f, 200.0f).setLabel("Wave Width")
            .setHint("wave length: 2.1 pixels a unit at full size"), &Params::width), 2.0f, 10000.0f),
        kit::param("speed", ParamDef(1.0f, -15.0f, 15.0f).setLabel("Speed")
            .setHint("0.3 waves a second a unit; the sign sets the direction"), &Params::speed),
        kit::param("phase", ParamDef::angle(90.0f).setLabel("Phase"), &Params::phase),
        limited(kit::param("inradius", ParamDef(0.0f, 0.0f, 2000.0f).setLabel("Inside Radius")
            .setHint("the ring's inner radius, in thousandths of the frame width: no waves inside it"),
            &Params::inradius), 0.0f, 30000.0f),
        kit::param("falloff", ParamDef(0.0f, -100.0f, 100.0f).setLabel("Fall Off")
            .setHint("moves the ring's soft outer edge out by 0.4 % of the radius a unit (in, below 0)"),
            &Params::falloff),
        kit::param("lLevel", ParamDef(50.0f, 0.0f, 400.0f).setLabel("Light Level")
            .setHint("the lit band's strength, percent"), &Params::lLevel),
        kit::group("lightG", "Light", Operator::InitContext::kGroup_Collapsed),
        kit::param("color", ParamDef::color(Pixel{1.0f, 1.0f, 0.753f, 1.0f}).setLabel("Light Color"), &Params::color),
        kit::param("lwidth",
                   ParamDef(40.0f, 0.0f, 100.0f)
                       .setLabel("Light Width")
                       .setHint("percent: the lit band's width across each wave"),
                   &Params::lwidth),
        kit::param(
            "lfocus",
            ParamDef(30.0f, -100.0f, 100.0f)
                .setLabel("Light Focus")
                .setHint("percent: sharpens the band's highlight (its exponent 500 x (1 - value / 100), at least 10)"),
            &Params::lfocus),
        kit::param("langle", ParamDef::angle(90.0f).setLabel("Light Angle"), &Params::langle),
        kit::param(
            "lelev",
            ParamDef(75.0f, 0.0f, 100.0f)
                .setLabel("Light Elevation")
                .setHint(
                    "percent: the light's height: higher lights more of each ring away from the light's direction"),
            &Params::lelev),
        kit::param("ambient",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Ambient Light")
                       .setHint("percent brightness of the bent picture under the light; 100 unchanged"),
                   &Params::ambient),
        kit::param("applyMode", kit::menu(kit::BlendMode::Normal, kit::blendModeItems()).setLabel("Apply Mode"), &Params::applyMode),
        kit::endGroup(),
        pinningRows<Params>(&Params::pin, PinMode::NoPin),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const def;
        return &def;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, composite_, colorCorrect_);
        return Op::init(ctx);
    }

    Box computeROI(ID const&, InputContext const&, OutputContext const&) const override { return geometry::everything(); }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        geometry::prepareInput(in, kit::kInputId, out, geometry::everything(), true);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        geometry::evalInputOver(in, kit::kInputId, ctx, geometry::everything());
        if (!ctx.image) return true;
        Engine& engine = geometry::engineOf(kName, ctx);
        ImagePtr I = engine.ready(ctx.image);
        Box const box = ctx.output.roi.intersect(I->dod);
        int const W = ctx.output.size.width, H = ctx.output.size.height;
        Box const whole = (W > 0 && H > 0 ? Box(0, 0, W, H) : I->dod).intersect(I->dod);
        Wave w = wave(p, in, ctx.output, whole);
        w.pinned = pinsAnything(p.pin) && !whole.isEmpty();
        w.pinMode = p.pin.mode;
        w.pinWidth = p.pin.width * 0.01f;
        w.region = whole;
        w.pins = getPinPoints(p.pin, ctx.output);
        w.plan = PinPlan(w.pinMode, w.region, w.pinWidth, w.pins);

        // On the CPU the usual case (Normal, no darkening, a premultiplying host, a float RGBA
        // input) bends, lights, composites and premultiplies in one pass of rows: none of the
        // bent picture, the light map or the composite is held whole.
        if (engine.type() != Engine::kType_OpenCL && fusedRows() && p.applyMode == kit::BlendMode::Normal && !(p.ambient < 100.0f) &&
            !ctx.output.straightAlpha() && I->format == Image::kFormat_Float && I->channelMask == Image::kChannelMask_RGBA &&
            !box.isEmpty()) {
            Image::Descriptor const d{ctx.output.size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_PREMULT, box};
            ImagePtr const out = engine.create(d, Image::kType_Engine);
            rippleLitRows(*I, *out, box, w, kit::isStraight(*I));
            ctx.image = out;
            if (p.alphaOnly) alphaOnly(engine, ctx, I, box);
            return true;
        }

        ImagePtr const bent = geometry::makeOutput(engine, ctx, *I, I->size, box);
        if (!box.isEmpty()) {
            if (engine.type() == Engine::kType_OpenCL)
                geometry::launch(kName, engine, "ripple.ripple", box, bent, I, ocl::record(kernelWave(w)));
            else
                rippleCpu(*I, *bent, box, w);
        }
        ImagePtr const input = p.alphaOnly ? I : nullptr;
        I = nullptr;
        ImagePtr picture = engine.ready(bent);
        if (p.ambient < 100.0f) {
            colorCorrect_(in, {.brightness = p.ambient - 100.0f}).input(picture).run(ctx);
            if (ctx.image) picture = engine.ready(ctx.image);
        }
        // The light map holds straight colour: "alphaComposite" premultiplies it before the blend.
        Image::Descriptor ld = kit::outputDescriptor(*bent, box);
        ld.channelMask = Image::kChannelMask_RGBA;
        ld.alphaType = Image::ALPHA_STRAIGHT;
        ImagePtr const light = engine.create(ld, Image::kType_Engine);
        if (!box.isEmpty()) {
            if (engine.type() == Engine::kType_OpenCL)
                geometry::launch(kName, engine, "ripple.lightMapGPU", box, light, ocl::record(kernelWave(w)));
            else
                lightCpu(*light, box, w);
        }
        composite_(in, {.mode = p.applyMode, .mix = 100.0f})
            .input(ID("foreground"), engine.ready(light))
            .input(ID("background"), picture)
            .run(ctx);
        if (ctx.image) ctx.image = engine.premultiply(ctx.image);
        if (input && ctx.image) alphaOnly(engine, ctx, input, box);
        return true;
    }

private:
    static Wave wave(Params const& p, InputContext const& in, OutputContext const& out, Box const& whole) {
        float const W = float(out.size.width), H = float(out.size.height);
        Wave w;
        w.center = Point2D{(p.center.x + 0.5f) * W, (p.center.y + 0.5f) * H};
        float const R0 = p.radius * 0.01f * W * 0.1f;
        w.R = R0 + p.falloff * 0.004f * R0;
        w.Rin = p.inradius * 0.01f * W * 0.1f;
        w.lambda = p.width * out.downsample.x * 2.1f;
        w.A = p.height * 0.01f * H * 0.099f;
        w.P = p.perheight * 0.5f;
        double const S = in.integratePercentParam(ID("speed"), out, Operator::InputContext::kRate_PerThirtiethSecond);
        w.phase = p.phase * kPi / 180.0f - float(2.0 * S * double(kPi));
        w.Wbox = float(whole.width());
        // The light's colour limited to 1 (its opacity is not), on both engines.
        w.color = Pixel{std::min(p.color.r, 1.0f), std::min(p.color.g, 1.0f), std::min(p.color.b, 1.0f), p.color.a};
        w.intensity = p.lLevel * 0.01f;
        float const alpha = p.langle * kPi / 180.0f;
        w.dir = Point2D{std::sin(alpha), std::cos(alpha)};
        w.lwidth = p.lwidth * 0.01f;
        w.lelev = p.lelev * 0.01f;
        w.F = std::max((1.0f - p.lfocus * 0.01f) * 0.5f, 0.01f);
        return w;
    }

    // "Process Alpha Only": the input's straight colour under the result's alpha, premultiplied.
    static void alphaOnly(Engine& engine, Operator::EvalContext& ctx, ImagePtr const& input, Box const& box) {
        ImagePtr const result = engine.ready(ctx.image);
        Box const region = box.intersect(result->dod);
        Image::Descriptor d = result->descriptor();
        d.dod = region;
        ImagePtr const out = engine.create(d, Image::kType_Engine);
        int const straight = input->alphaType == Image::ALPHA_STRAIGHT ? 1 : 0;
        if (engine.type() == Engine::kType_OpenCL) {
            geometry::launch(kName, engine, "ripple.alphaOnly", region, out, input, result, straight);
        } else if (!region.isEmpty()) {
            geometry::byChannels(*out, [&]<int N>() {
                Parallel::forEachRow(region.y0, region.y1, [&](int y) {
                    float* o = reinterpret_cast<float*>(out->pixel(region.x0, y));
                    for (int x = region.x0; x < region.x1; ++x, o += N) {
                        float i[4], r[4];
                        geometry::readAsFour(*input, x, y, i);
                        geometry::readAsFour(*result, x, y, r);
                        float v[4];
                        alphaOnlyRule(i, r, straight != 0, v);
                        if constexpr (N == 1)
                            o[0] = v[3];
                        else
                            for (int c = 0; c < N; ++c) o[c] = v[c];
                    }
                });
            });
        }
        ctx.image = out;
    }

    // The columns [a, b) of row y that may lie inside the ring's outer radius: every pixel outside
    // them is a pixel (1 past) beyond it, whatever the rounding of its distance. All of the row
    // when the radius is not a finite number.
    static void ringSpan(Wave const& w, Box const& box, int y, int& a, int& b) {
        a = box.x0, b = box.x1;
        double const R = double(w.R) + 1.0, dy = double(y) - double(w.center.y);
        if (!std::isfinite(R) || !std::isfinite(double(w.center.x)) || !std::isfinite(dy)) return;
        if (std::fabs(dy) >= R) {
            a = b = box.x0;
            return;
        }
        double const half = std::sqrt(R * R - dy * dy) + 1.0;
        double const lo = std::floor(double(w.center.x) - half), hi = std::ceil(double(w.center.x) + half) + 1.0;
        a = int(std::clamp(lo, double(box.x0), double(box.x1)));
        b = int(std::clamp(hi, double(a), double(box.x1)));
    }

    // Columns s0 .. s1 - 1 of row y of the bent picture into row (the row's pixel box.x0), N
    // floats a pixel: beyond the ring the input itself, within it the bilinear read at the wave's
    // position.
    template <int N>
    static void bentSpan(Image const& src, float* const row, Box const& box, Wave const& w, int y, int s0, int s1) {
        Box const sd = src.dod;
        int a, b;
        ringSpan(w, box, y, a, b);
        a = std::clamp(a, s0, s1), b = std::clamp(b, a, s1);
        // Beyond the ring the input itself.
        auto copy = [&](int from, int to) {
            if (y >= sd.y0 && y < sd.y1 && from >= sd.x0 && to <= sd.x1) {
                if (to > from)
                    std::memcpy(row + std::ptrdiff_t(from - box.x0) * N, src.pixel(from, y), std::size_t(to - from) * N * sizeof(float));
                return;
            }
            for (int x = from; x < to; ++x) {
                float const* s = sd.contains(x, y) ? reinterpret_cast<float const*>(src.pixel(x, y)) : nullptr;
                float* q = row + std::ptrdiff_t(x - box.x0) * N;
                for (int c = 0; c < N; ++c) q[c] = s ? s[c] : 0.0f;
            }
        };
        copy(s0, a);
        copy(b, s1);
        float* o = row + std::ptrdiff_t(a - box.x0) * N;
        for (int x = a; x < b; ++x, o += N) {
            float qx, qy;
            bool const moves = ripplePosition(w, float(x), float(y), qx, qy);
            bendPixel<N>(src, x, y, moves, qx, qy, o);
        }
    }

    // Pixel (x, y) of the bent picture, N floats into o: the bilinear read at (qx, qy) with the
    // input's edge pixels repeated where it moves to a finite place, else the input pixel.
    template <int N>
    [[gnu::always_inline]] static void bendPixel(Image const& src, int x, int y, bool moves, float qx, float qy, float* o) {
        Box const sd = src.dod;
        if (!moves || !(std::fabs(qx) < 1e9f && std::fabs(qy) < 1e9f)) {
            float const* s = sd.contains(x, y) ? reinterpret_cast<float const*>(src.pixel(x, y)) : nullptr;
            for (int c = 0; c < N; ++c) o[c] = s ? s[c] : 0.0f;
            return;
        }
        float const fx0 = std::floor(qx), fy0 = std::floor(qy);
        float const fx = qx - fx0, fy = qy - fy0;
        auto clampX = [&](double v) { return int(v < sd.x0 ? sd.x0 : (v > sd.x1 - 1 ? sd.x1 - 1 : v)); };
        auto clampY = [&](double v) { return int(v < sd.y0 ? sd.y0 : (v > sd.y1 - 1 ? sd.y1 - 1 : v)); };
        int const x0 = clampX(fx0), x1 = clampX(double(fx0) + 1), y0 = clampY(fy0), y1 = clampY(double(fy0) + 1);
        float const* p00 = reinterpret_cast<float const*>(src.pixel(x0, y0));
        float const* p10 = reinterpret_cast<float const*>(src.pixel(x1, y0));
        float const* p01 = reinterpret_cast<float const*>(src.pixel(x0, y1));
        float const* p11 = reinterpret_cast<float const*>(src.pixel(x1, y1));
        if constexpr (N == 4) {
            // Four channels at once, each with the one-channel operations.
            __m128 const gx = _mm_set1_ps(1.0f - fx), hx = _mm_set1_ps(fx);
            __m128 const top = _mm_add_ps(_mm_mul_ps(gx, _mm_loadu_ps(p00)), _mm_mul_ps(hx, _mm_loadu_ps(p10)));
            __m128 const bottom = _mm_add_ps(_mm_mul_ps(gx, _mm_loadu_ps(p01)), _mm_mul_ps(hx, _mm_loadu_ps(p11)));
            _mm_storeu_ps(o, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.0f - fy), top), _mm_mul_ps(_mm_set1_ps(fy), bottom)));
        } else {
            for (int c = 0; c < N; ++c)
                o[c] = (1.0f - fy) * ((1.0f - fx) * p00[c] + fx * p10[c]) + fy * ((1.0f - fx) * p01[c] + fx * p11[c]);
        }
    }

    // Row bands walked in column strips (geometry::forEachSpan), so that the rows a strip's waves
    // read stay cached while it is worked; every pixel is computed on its own.
    static void rippleCpu(Image const& src, Image& dst, Box const& box, Wave const& w) {
        geometry::byChannels(dst, [&]<int N>() {
            geometry::forEachSpan(box, 256, [&](int y, int s0, int s1) {
                bentSpan<N>(src, reinterpret_cast<float*>(dst.pixel(box.x0, y)), box, w, y, s0, s1);
            });
        });
    }

    // The bent picture, its light map, "alphaComposite" (Normal, full opacity and mix) of the map
    // over it and the premultiplication of that result, row strip by row strip into dst (float
    // RGBA over box, premultiplied): the pixels of the pictures made in turn, to the bit. A pixel's
    // distance and fades serve both the wave and the light. The ring's rows cost far more than the
    // others, so the rows go in bands of a quarter of the usual height, which the threads share out.
    static void rippleLitRows(Image const& src, Image& dst, Box const& box, Wave const& w, bool straightInput) {
        constexpr int kSpan = 256;
        Parallel::forEachBand(
            box.y0, box.y1,
            [&](int bandY0, int bandY1) {
                alignas(32) float light[kSpan * 4];
                for (int s0 = box.x0; s0 < box.x1; s0 += kSpan) {
                    int const s1 = int(std::min<std::int64_t>(std::int64_t(s0) + kSpan, box.x1));
                    for (int y = bandY0; y < bandY1; ++y) {
                        float* const row = reinterpret_cast<float*>(dst.pixel(box.x0, y));
                        litSpan(src, row, light, box, w, y, s0, s1);
                        lightOverRow(light, row + std::ptrdiff_t(s0 - box.x0) * 4, s1 - s0, straightInput);
                    }
                }
            },
            4 * Parallel::hardwareThreads() - 1);
    }

    // Columns s0 .. s1 - 1 of row y: the bent picture into row (its pixel box.x0) and the light
    // map into light (its pixel s0), four floats a pixel.
    static void litSpan(Image const& src, float* row, float* light, Box const& box, Wave const& w, int y, int s0, int s1) {
        int a, b;
        ringSpan(w, box, y, a, b);
        a = std::clamp(a, s0, s1), b = std::clamp(b, a, s1);
        // Beyond the ring's columns the input itself and no light.
        bentSpan<4>(src, row, box, w, y, s0, a);
        bentSpan<4>(src, row, box, w, y, b, s1);
        std::fill(light, light + std::ptrdiff_t(a - s0) * 4, 0.0f);
        std::fill(light + std::ptrdiff_t(b - s0) * 4, light + std::ptrdiff_t(s1 - s0) * 4, 0.0f);
        float* o = row + std::ptrdiff_t(a - box.x0) * 4;
        float* l = light + std::ptrdiff_t(a - s0) * 4;
        float const py = float(y);
        for (int x = a; x < b; ++x, o += 4, l += 4) {
            float const px = float(x);
            Ring g;
            g.dx = px - w.center.x, g.dy = py - w.center.y;
            g.r = std::sqrt(g.dx * g.dx + g.dy * g.dy);
            bool const lit = !(g.r < w.Rin || g.r >= w.R);
            if (!lit) {
                l[0] = l[1] = l[2] = l[3] = 0.0f;
                bendPixel<4>(src, x, y, false, 0.0f, 0.0f, o);
                continue;
            }
            g.fo = 1.0f - smoothstep(0.8f * w.R, w.R, g.r);
            g.fi = smoothstep(w.Rin, 1.4f * w.Rin, g.r);
            float qx = 0.0f, qy = 0.0f;
            bool const moves = !(g.r <= w.Rin);  // and below R (a NaN distance moves, as in ripplePosition)
            if (moves) rippleAt(w, px, py, g, qx, qy);
            bendPixel<4>(src, x, y, moves, qx, qy, o);
            lightIn(w, px, py, g, l);
        }
    }

    static void lightCpu(Image& dst, Box const& box, Wave const& w) {
        geometry::byChannels(dst, [&]<int N>() {
            Parallel::forEachRow(box.y0, box.y1, [&](int y) {
                int a, b;
                ringSpan(w, box, y, a, b);
                float* row = reinterpret_cast<float*>(dst.pixel(box.x0, y));
                // Beyond the ring no light.
                std::fill(row, row + std::ptrdiff_t(a - box.x0) * N, 0.0f);
                std::fill(row + std::ptrdiff_t(b - box.x0) * N, row + std::ptrdiff_t(box.width()) * N, 0.0f);
                float* o = row + std::ptrdiff_t(a - box.x0) * N;
                for (int x = a; x < b; ++x, o += N) {
                    float v[4];
                    lightAt(w, float(x), float(y), v);
                    if constexpr (N == 1)
                        o[0] = v[3];
                    else
                        for (int c = 0; c < N; ++c) o[c] = v[c];
                }
            });
        });
    }

    kit::Child<ops::AlphaComposite> composite_;
    kit::Child<ops::ColorCorrect> colorCorrect_;
};

kit::Registration<RippleOp> const registration("Ripple", caps::kEngines);

}  // namespace
}  // namespace fxx::op_ripple
