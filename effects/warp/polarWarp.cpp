// "polarWarp" (Polar Warp): wraps the frame around a centre. The frame's rows become rings between
// an inner and an outer radius, its columns angles; the frame can repeat around the circle, tile or
// mirror on both axes, swirl with the radius, and turn and scroll over time.
//
// Render values (W x H the frame, sx, sy the render scale, par the pixel aspect, R = sy / sx,
// U = 1.01 H / R the length a radius of 100 stands for): a = -"angle" in radians + 2 pi A1, A1 the
// integral of "angleSpeed" / 100 per second; centre offset ("centerXY".x W, "centerXY".y H) from
// the frame centre; stretch divisor ("stretch".x / 100 / par, "stretch".y / 100 R); radii
// "innerR", "outerR" x U / 100, the smaller as Ri, the larger as Ro, both moved out by
// ("offsetR" + 360 A2) / 360 ring widths (A2 the integral of "offsetSpeedR" / 100 per second); an
// inner radius above the outer one reverses the rows; swirl angle "swirling" in radians at the
// swirl radius "swirlingR" x U / 100, growing with (r / Rs)^2.
//
// Per output pixel (x, y) at its integer position: p = rotate(a) of ((x, y) - frame centre -
// centre offset) / stretch, r = |p|; the row is the place of r in its ring (the inner radius on
// the last row), the column the angle from +y through -x, over 2 pi / "angleRepeats" per copy of
// the frame; the sample is a separable filter normalised by its weights, its footprint growing
// with the local minification (at most 30 pixels a side), the source's borders continued by the
// wrap settings. The steps are written out below (pixelMapping) once for the CPU; the kernel
// "polarWarp.polarWarp" is their twin. Where the engines differ: the CPU weighs taps with the
// filter table's own functions in double ("Bilinear" is then the 1-wide box, on OpenCL the 2-wide
// one), the Gaussian's scale (it cancels), what a tap set of weight 0 gives, and the alpha of an
// RGB source read beyond the frame; 2 pi is 6.283184 on the CPU and 6.2831855 on OpenCL.
//
// Soundness: a zero ring width, a zero stretch component and a zero swirl radius would divide by
// zero; they are taken as the smallest widths that keep every pixel finite (0.01 pixel, 0.0001,
// 0.0001 pixel), and fewer than 0.001 repeats as 0.001. The footprint of the angular gap (which
// the limit of 30 does not cover) is held at 256 pixels so that no pixel walks an unbounded filter.
//
// Regions: the source rectangle is the whole frame whatever tile is asked, so the input is asked
// for everything it has and a tile equals the same part of the whole frame's render; the output
// is the request (the effect can produce a pixel anywhere).
#include <cmath>

#include "effects/warp/EdgeTaps.h"
#include "framework/Caps.h"
#include "framework/Kit.h"
#include "imaging/EdgeSampling.h"
#include "imaging/ResampleFilter.h"
#include "ops/geometry/GeometrySupport.h"

namespace fxx::op_polarWarp {
namespace {

using geometry::ImagePtr;

enum class Wrap { No = 0, Tile = 1, Reflect = 2 };
enum class Filter { Bilinear = 0, Triangle, Quadratic, Cubic, Catrom, Gaussian, Mitchell, Sinc };

char const* const kFilterRecords[] = {"box", "triangle", "quadratic", "cubic", "catrom", "gaussian", "mitchell", "sinc"};

struct Params {
    float angle = 0;
    float angleRepeats = 1;
    float angleSpeed = 0;
    Point2D centerXY{0, 0};
    Point2D stretch{100, 100};
    float innerR = 0;
    float outerR = 100;
    float offsetR = 0;
    float offsetSpeedR = 0;
    Wrap wrapX = Wrap::Tile;
    Wrap wrapY = Wrap::Tile;
    Filter filter = Filter::Catrom;
    float swirling = 0;
    float swirlingR = 100;
};

constexpr float kTwoPi = 6.283184f;       // the CPU's 2 pi
constexpr float kTwoPiOpenCL = 6.2831855f;  // what the kernel gets
constexpr float kMaxFootprint = 256.0f;

// Everything a pixel of one render needs.
struct Setup {
    Box crop;  // the source rectangle
    int wrapX, wrapY, filter, mask;
    Point2D center, stretch, offset;
    float Ri, Ro, sinA, cosA, D, n, swirl, swirlR, S;
    int reverse;
    filt_record const* record;
};

// Where a pixel samples and with what footprint, or nothing (a transparent pixel).
struct Mapped {
    float tpx, tpy;
    float fscaleX, fscaleY;
    int fsizeX, fsizeY;
    EdgeMode mode;
};

inline int tapsFor(float S, float size) { return std::max(1, int(std::ceil(S * size))) + 2; }

inline bool pixelMapping(Setup const& s, int x, int y, Mapped& m) {
    float const x0 = float(s.crop.x0), y0 = float(s.crop.y0), x1 = float(s.crop.x1), y1 = float(s.crop.y1);
    float const w = x1 - x0, h = y1 - y0, ringW = s.Ro - s.Ri;
    float const dx = (float(x) - s.offset.x - s.center.x) / s.stretch.x;
    float const dy = (float(y) - s.offset.y - s.center.y) / s.stretch.y;
    float const px = s.cosA * dx - s.sinA * dy, py = s.sinA * dx + s.cosA * dy;
    float const r = std::sqrt(px * px + py * py);
    float const rs = r / s.swirlR;
    float const theta = rs * rs * s.swirl;

    float const rtex = std::max(r, 1.0f);
    float const circleLen = kTwoPi * rtex / s.n;
    float const size0x = std::min(std::ceil(w / circleLen) * 0.5f, kMaxFootprint);
    float const size0y = std::min(std::ceil(h / std::fabs(ringW)) * 2.0f, kMaxFootprint);
    float const sizeX = std::min(std::max(size0x, 1.0f), 30.0f), sizeY = std::min(std::max(size0y, 1.0f), 30.0f);
    m.fscaleX = sizeX, m.fscaleY = sizeY;
    m.fsizeX = tapsFor(s.S, sizeX), m.fsizeY = tapsFor(s.S, sizeY);
    float const filterR = std::sqrt(float(m.fsizeX) * float(m.fsizeX) + float(m.fsizeY) * float(m.fsizeY));

    if (s.wrapY == 0 && !(r >= s.Ri && r <= s.Ro + filterR)) return false;
    if (!(r > 0.0f)) {
        m.tpx = 0.0f, m.tpy = y1 - 1.0f;
        m.mode = s.wrapX != 0 && s.wrapY != 0 ? EdgeMode::Reflect : EdgeMode::Transparent;
        return true;
    }
    float ux = px / r, uy = py / r;
    float rho;
    bool flip = false;
    if (s.wrapY == 0) {
        rho = r - s.Ri;
    } else if (r >= s.Ri) {
        rho = std::fmod(r - s.Ri, ringW);
        flip = s.wrapY == 2 && (std::int64_t(std::trunc((r - s.Ri) / ringW)) & 1) != 0;
    } else {
        float const startR = s.Ri - std::ceil(s.Ri / ringW) * ringW;
        rho = std::fmod(r - startR, ringW);
        flip = s.wrapY == 2 && (std::int64_t(std::trunc((s.Ri - r) / ringW)) & 1) == 0;
    }
    if (theta != 0.0f) {
        float const c = std::cos(theta), sn = std::sin(theta);
        float const nx = c * ux - sn * uy, ny = sn * ux + c * uy;
        ux = nx, uy = ny;
    }

    // The texture coordinate.
    uy = std::min(std::max(uy, -1.0f), 1.0f);
    float const t = rho / ringW;
    m.tpy = (s.reverse || flip) ? y0 + h * t : y0 + h * (1.0f - t);
    if (m.tpy >= y1) m.tpy = y1 - 1.0f;
    float const phi = ux < 0.0f ? std::acos(uy) : kTwoPi - std::acos(uy);
    if (s.wrapX != 0) {
        std::int64_t const k = std::int64_t(std::trunc(phi / s.D));
        float const f = std::fmod(phi, s.D) / s.D;
        m.tpx = s.wrapX == 2 && (k & 1) ? x1 - f * w : x0 + f * w;
        if (ux >= 0.0f && m.tpx >= x1) m.tpx = x1 - 1.0f;
    } else if (phi < s.D) {
        m.tpx = x0 + w * phi / s.D;
    } else {
        if (sizeX == 30.0f) m.fscaleX = size0x, m.fsizeX = tapsFor(s.S, size0x);
        if (sizeY == 30.0f) m.fscaleY = size0y, m.fsizeY = tapsFor(s.S, size0y);
        float const refx = -s.sinA, refy = s.cosA;
        float const side = ux < 0.0f ? refx * uy - refy * ux : ux * refy - uy * refx;
        if (side > 0.0f) {
            float const e = phi - s.D;
            if (e >= s.D) return false;
            m.tpx = x0 + w * (e / s.D + 1.0f);
            if (m.tpx > x1 + float(m.fsizeX)) return false;
        } else {
            m.tpx = x0 - w * std::acos(uy) / s.D;
            if (m.tpx < x0 - float(m.fsizeX)) return false;
        }
    }

    // The edge mode.
    float const fx = float(m.fsizeX), fy = float(m.fsizeY);
    bool const nearX = m.tpx <= x0 + fx || m.tpx >= x1 - fx;
    if (s.wrapX == 0 && s.n == 1.0f && nearX && m.tpy >= y0 && m.tpy < y1) m.mode = EdgeMode::Wrap;
    else if (s.wrapX == 0 && nearX) m.mode = EdgeMode::Transparent;
    else if (s.wrapY == 0) m.mode = EdgeMode::Transparent;
    else if (s.wrapY == 2) m.mode = EdgeMode::Reflect;
    else m.mode = std::fabs(px) <= fx && std::fabs(py) <= fy ? EdgeMode::Repeat : EdgeMode::Wrap;
    return true;
}

// The filtered sample of N floats per pixel at the mapped place, the CPU's way.
template <int N>
inline void sample(Setup const& s, EdgeSampler const& es, Mapped const& m, float* out) {
    int const px = int(std::trunc(m.tpx)), py = int(std::trunc(m.tpy));
    int const left = px - m.fsizeX / 2, top = py - m.fsizeY / 2;
    float sum[N] = {};
    float wsum = 0.0f;
    float wx[2 * int(kMaxFootprint) * 4 + 8];
    std::ptrdiff_t columns[std::size(wx)];
    int const nx = std::min<int>(m.fsizeX, int(std::size(wx)));
    for (int i = 0; i < nx; ++i) {
        wx[i] = float(s.record->kernel(double((float(left + i) - m.tpx) / m.fscaleX), s.record->data));
        columns[i] = edgetaps::column(es, left + i, m.mode);
    }
    for (int j = top; j < top + m.fsizeY; ++j) {
        float const wy = float(s.record->kernel(double((float(j) - m.tpy) / m.fscaleY), s.record->data));
        if (wy == 0.0f) continue;
        std::uint8_t const* const row = edgetaps::row(es, j, m.mode);
        for (int i = 0; i < nx; ++i) {
            if (wx[i] == 0.0f) continue;
            float v[N];
            edgetaps::fetch<N>(es, row, columns[i], v);
            float const k = wx[i] * wy;
            for (int c = 0; c < N; ++c) sum[c] += v[c] * k;
            wsum += k;
        }
    }
    if (wsum != 0.0f) {
        for (int c = 0; c < N; ++c) out[c] = sum[c] / wsum;
    } else {
        edgesampling::fetch<N>(es, px, py, m.mode, out);
    }
}

class PolarWarpOperator : public kit::Op<PolarWarpOperator, Params> {
public:
    static constexpr char kName[] = "polarWarp";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("angle", ParamDef::angle(0.0f).setLabel("Angle"), &Params::angle),
        kit::param("angleRepeats", ParamDef(1.0f, 0.1f, 100.0f).setLabel("Angle Repeats"), &Params::angleRepeats),
        kit::param("angleSpeed", ParamDef(0.0f, -500.0f, 500.0f).setLabel("Angle Speed"), &Params::angleSpeed),
        kit::param("centerXY", ParamDef::point(Point2D{0, 0}).setLabel("CenterXY"), &Params::centerXY),
        kit::param("stretch", ParamDef::gangedScale(100.0f, 0.0f, 500.0f).setLabel("Stretch"), &Params::stretch),
        kit::param("innerR", ParamDef(0.0f, -400.0f, 400.0f).setLabel("Inner Radius"), &Params::innerR),
        kit::param("outerR", ParamDef(100.0f, -400.0f, 400.0f).setLabel("Outer Radius"), &Params::outerR),
        kit::param("offsetR", ParamDef::angle(0.0f).setLabel("Radius Offset"), &Params::offsetR),
        kit::param("offsetSpeedR", ParamDef(0.0f, -500.0f, 500.0f).setLabel("Radius Offset Speed"), &Params::offsetSpeedR),
        kit::param("wrapX", kit::menu(Wrap::Tile, {"No", "Tile", "Reflect"}).setLabel("Wrap X"), &Params::wrapX),
        kit::param("wrapY", kit::menu(Wrap::Tile, {"No", "Tile", "Reflect"}).setLabel("Wrap Y"), &Params::wrapY),
        kit::param("filter",
                   kit::menu(Filter::Catrom, {"Bilinear", "Triangle", "Quadratic", "Cubic", "Catmull-Rom", "Gaussian", "Mitchell", "Sinc"})
                       .setLabel("Filter"),
                   &Params::filter),
        kit::param("swirling", ParamDef::angle(0.0f).setLabel("Swirling Angle"), &Params::swirling),
        kit::param("swirlingR", ParamDef(100.0f, 0.0f, 400.0f).setLabel("Swirling Radius"), &Params::swirlingR),
    };

    UiDefinition const* uiDef() const override {
        static UiDefinition const def(UiDefinition::kType_Default);
        return &def;
    }

    Box computeROI(ID const&, InputContext const&, OutputContext const&) const override { return geometry::everything(); }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        geometry::prepareInput(in, kit::kInputId, out, geometry::everything(), false);
        out.dod = out.roi;
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        geometry::evalInputOver(in, kit::kInputId, ctx, geometry::everything());
        if (!ctx.image) return false;
        Engine& engine = geometry::engineOf(kName, ctx);
        ImagePtr I = engine.ready(ctx.image);
        if (!ctx.output.straightAlpha()) I = engine.premultiply(I);
        int const W = ctx.output.size.width, H = ctx.output.size.height;
        Box const frame = W > 0 && H > 0 ? Box(0, 0, W, H) : I->dod;
        Box const box = ctx.output.roi.isInfinite() ? frame : ctx.output.roi;

        Image::Descriptor d = kit::outputDescriptor(*I, box);
        d.size = I->size;
        if (I->channelMask == Image::kChannelMask_A) {
            d.alphaType = Image::ALPHA_OPAQUE;
        } else {
            d.channelMask = Image::kChannelMask_RGBA;
            d.alphaType = I->alphaType;
        }
        ImagePtr const out = engine.create(d, Image::kType_Engine);
        ctx.image = out;
        if (box.isEmpty() || frame.isEmpty()) return true;

        Setup s = setup(p, in, ctx.output, frame, *I);
        if (engine.type() == Engine::kType_OpenCL) {
            cl_int2 const wrap{{s.wrapX, s.wrapY}};
            geometry::launch(kName, engine, "polarWarp.polarWarp", box, out, I, s.crop, wrap, s.filter, int(I->channelMask), s.center,
                             s.Ri, s.Ro, s.stretch, Point2D{s.sinA, s.cosA}, kTwoPiOpenCL / s.n, s.n, s.offset, s.swirl, s.swirlR,
                             s.reverse, s.S);
        } else {
            s.D = kTwoPi / s.n;
            if (Image::channelCount(I->channelMask) == 2) I = asFour(engine, *I);
            render(s, *I, *out, box);
        }
        return true;
    }

private:
    static Setup setup(Params const& p, InputContext const& in, OutputContext const& o, Box const& frame, Image const& I) {
        float const W = float(frame.x1 - frame.x0), H = float(frame.y1 - frame.y0);
        float const sx = o.downsample.x > 0.0f ? o.downsample.x : 1.0f, sy = o.downsample.y > 0.0f ? o.downsample.y : 1.0f;
        float const par = o.pixelAspect > 0.0f ? o.pixelAspect : 1.0f;
        float const R = sy / sx;
        float const U = H / R * 1.01f;
        double const A1 = in.integratePercentParam(ID("angleSpeed"), o, Operator::InputContext::kRate_PerSecond);
        double const A2 = in.integratePercentParam(ID("offsetSpeedR"), o, Operator::InputContext::kRate_PerSecond);
        float const angle = -0.0174533f * p.angle + float(A1 * 6.283188);
        float const offsetR = p.offsetR + float(A2 * 360.0);

        Setup s;
        s.crop = frame;
        s.wrapX = int(p.wrapX), s.wrapY = int(p.wrapY), s.filter = int(p.filter);
        s.mask = int(I.channelMask);
        s.center = Point2D{p.centerXY.x * W, p.centerXY.y * H};
        auto atLeast = [](float v, float least) { return std::fabs(v) >= least ? v : (v < 0.0f ? -least : least); };
        s.stretch = Point2D{atLeast(p.stretch.x * 0.01f / par, 1e-4f), atLeast(p.stretch.y * 0.01f * R, 1e-4f)};
        s.offset = Point2D{W * 0.5f + float(frame.x0), H * 0.5f + float(frame.y0)};
        float const inner = p.innerR * 0.01f * U, outer = p.outerR * 0.01f * U;
        float const lo = std::min(inner, outer), hi = std::max(inner, outer);
        float const e = offsetR / 360.0f * (hi - lo);
        s.Ri = lo + e;
        s.Ro = hi + e;
        if (!(s.Ro - s.Ri >= 0.01f)) s.Ro = s.Ri + std::max(0.01f, std::fabs(s.Ri) * 1e-5f);
        s.reverse = inner > outer ? 1 : 0;
        s.sinA = std::sin(angle), s.cosA = std::cos(angle);
        s.n = std::max(p.angleRepeats, 0.001f);
        s.D = kTwoPiOpenCL / s.n;
        s.swirl = p.swirling * 0.0174533f;
        s.swirlR = std::max(U * (p.swirlingR * 0.01f), 1e-4f);
        s.record = filt_find(kFilterRecords[s.filter]);
        s.S = float(s.record->support);
        return s;
    }

    // A two-channel picture read the way the kernel reads it, (r, g, 0, 1), as four floats a pixel.
    static ImagePtr asFour(Engine& engine, Image const& I) {
        Image::Descriptor d = kit::outputDescriptor(I, I.dod);
        d.size = I.size;
        d.channelMask = Image::kChannelMask_RGBA;
        ImagePtr const four = engine.create(d, Image::kType_Engine);
        Box const b = I.dod;
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x) geometry::readAsFour(I, x, y, reinterpret_cast<float*>(four->pixel(x, y)));
        return four;
    }

    static void render(Setup const& s, Image const& src, Image& dst, Box const& box) {
        EdgeSampler const es = edgeSampler(src, s.crop, EdgeMode::Transparent);
        auto rows = [&]<int N>() {
            Parallel::forEachRow(box.y0, box.y1, [&](int y) {
                float* o = reinterpret_cast<float*>(dst.pixel(box.x0, y));
                for (int x = box.x0; x < box.x1; ++x, o += N) {
                    Mapped m;
                    if (!pixelMapping(s, x, y, m)) {
                        for (int c = 0; c < N; ++c) o[c] = 0.0f;
                        continue;
                    }
                    sample<N>(s, es, m, o);
                }
            });
        };
        if (dst.channelMask == Image::kChannelMask_A)
            rows.template operator()<1>();
        else
            rows.template operator()<4>();
    }
};

kit::Registration<PolarWarpOperator> const registration("Polar Warp", caps::kEngines | Cap::Tag21 | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_polarWarp
