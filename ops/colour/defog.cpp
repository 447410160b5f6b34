// "defog": takes a coloured haze off the picture, then colour-corrects the result through a
// "colorCorrect" child (its master parameters "hue" ... "blue" shown in the group "cc").
//
// The haze thickens with the distance from a vanishing point v (frame fractions from the centre:
// p = ((v.x + 0.5) W, (v.y + 0.5) H) in pixels). With R the distance from p to the farthest frame
// corner, lo and hi "minDepth" and "maxDepth" in order and density = "density" / 100, a pixel s
// at distance r from p becomes
//   depth = (1 - r / R)(hi - lo) + lo,   E = exp(density depth / 20),   a = 1 - 1 / E
//   out   = (s - color a) E  on red, green and blue; alpha kept
// so the haze colour ("color", its alpha unused) comes off by its opacity a and the rest is scaled
// back up by the transmission. Nothing is clamped; pixels beyond R extrapolate the ramp (a frame
// whose vanishing point is its only pixel takes depth hi). A vanishing point far off gives every
// pixel depth lo, as its limit does.
//
// A premultiplied input is straightened first; the output is straight over the request within the
// input's data box. Engines: the CPU rows and the kernel "brannel.defog" take the same steps
// (within 1e-5 relative: the exponential differs in its last bits).
#include <algorithm>
#include <cmath>
#include <vector>

#include "ops/colour/colorCorrect.h"
#include "framework/Filter.h"
#include "framework/Child.h"
#include "framework/PixelMap.h"
#include "framework/RowBands.h"
#include "imaging/MirrorFold.h"
#include "ops/colour/defog.h"

namespace fxx::op_defog {
namespace {

using kit::ImagePtr;

using Params = ops::Defog::Params;

// A far point's distances overflow a float when squared (from about 1e19 pixels), and a point
// beyond the float range has none: distances are scaled by 1 / R before they are squared, and a
// coordinate is held within kFar pixels, where every pixel of any frame is already at the far
// point's depth lo to float precision.
constexpr float kFar = 1e30f;
float farAsItGoes(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -kFar, kFar); }

// The haze of a frame.
struct Haze {
    Pixel color;    // a: the density
    Point2D point;  // the vanishing point in pixels
    float reach = 0, invReach = 0, lo = 0, span = 0;

    Haze(Params const& p, Size frame) {
        float const w = float(frame.width), h = float(frame.height);
        color = Pixel{p.color.r, p.color.g, p.color.b, p.density / 100.0f};
        point = Point2D{farAsItGoes((p.vanishingPoint.x + 0.5f) * w), farAsItGoes((p.vanishingPoint.y + 0.5f) * h)};
        float const cx = point.x < 0.5f * w ? w - 1.0f : 0.0f, cy = point.y < 0.5f * h ? h - 1.0f : 0.0f;
        reach = std::hypot(point.x - cx, point.y - cy);
        invReach = reach > 0.0f ? 1.0f / reach : 0.0f;
        lo = std::min(p.minDepth, p.maxDepth);
        span = std::max(p.minDepth, p.maxDepth) - lo;
    }

    // The transmission's inverse E at pixel (x, y).
    float scale(float x, float y) const {
        float const qx = (x - point.x) * invReach, qy = (y - point.y) * invReach;  // in units of R
        float const d = 1.0f - std::sqrt(qx * qx + qy * qy);
        return std::exp(color.a * (d * span + lo) / 20.0f);
    }
    Pixel apply(Pixel const& s, float e) const {
        float const a = 1.0f - 1.0f / e;
        return Pixel{(s.r - color.r * a) * e, (s.g - color.g * a) * e, (s.b - color.b * a) * e, s.a};
    }
};

// E depends on the pixel's distance to the point alone, through |x - p.x| and |y - p.y|: when 2 p.x
// is a whole number, pixel x and its mirror 2 p.x - x give the same square to the bit (rows
// likewise), so one side of each axis holds every E of the box, a quarter of the square roots and
// exponentials a pixel where the point is the frame's centre (MirrorFold maps a
// coordinate to its side).

// The defog over the box, src to out (float RGBA pictures covering it), each source pixel converted
// as `read` says as it is read (the engine's straightening, without its pass): with the point's axes
// folded, E is made once for each folded pixel and both mirrored rows are written from it.
void defogRows(Haze const& h, Image const& src, Image& out, Box const& box, kit::AlphaRead read) {
    auto const row = [&](int y, auto const& scaleAt) {
        Pixel const* s = reinterpret_cast<Pixel const*>(kit::pixels::at(src, 4, box.x0, y));
        Pixel* o = reinterpret_cast<Pixel*>(kit::pixels::at(out, 4, box.x0, y));
        for (int x = box.x0; x < box.x1; ++x) *o++ = h.apply(kit::readAs(*s++, read), scaleAt(x));
    };
    MirrorFold const fx = MirrorFold::of(h.point.x, box.x0, box.x1), fy = MirrorFold::of(h.point.y, box.y0, box.y1);
    if (!fx.ok || !fy.ok) {
        Parallel::forEachRow(box.y0, box.y1, [&](int y) { row(y, [&](int x) { return h.scale(float(x), float(y)); }); });
        return;
    }
    Parallel::forEachRow(fy.lo, fy.lo + fy.n, [&](int v) {
        thread_local std::vector<float> scales;
        scales.resize(std::size_t(fx.n));
        for (int i = 0; i < fx.n; ++i) scales[std::size_t(i)] = h.scale(float(fx.lo + i), float(v));
        auto const at = [&](int x) { return scales[std::size_t(fx.side(x) - fx.lo)]; };
        int const mirror = fy.twice - v;
        if (v >= box.y0 && v < box.y1) row(v, at);
        if (mirror != v && mirror >= box.y0 && mirror < box.y1) row(mirror, at);
    });
}

class DefogOperator : public kit::Filter<DefogOperator, Params> {
public:
    static constexpr auto& kName = ops::Defog::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    static constexpr bool kClipsToInput = true;
    static constexpr bool kAlphaAsItReads = true;  // the rows straighten the source as they read it
    static constexpr bool kMakesOutput = false;  // the colour correction makes it
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::group("defog", "DeFog"),
        kit::param("color", ParamDef(Pixel{0.9f, 0.9f, 0.9f, 1.0f}).setLabel("Color"), &Params::color),
        kit::param("vanishingPoint", ParamDef::point(Point2D{0.0f, 0.0f}).setLabel("Vanishing Point"),
                   &Params::vanishingPoint),
        kit::param("density",
                   ParamDef(10.0, 0.0, 100.0)
                       .setLabel("DeFog")
                       .setHint("percent: the haze's thickness; at depth d the haze comes off by 1 - 1 / E and the "
                                "rest is scaled by E = exp(value / 100 x d / 20)"),
                   &Params::density),
        kit::param("minDepth",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Min Depth")
                       .setHint("the haze's depth at the frame corner farthest from the vanishing point"),
                   &Params::minDepth),
        kit::param("maxDepth",
                   ParamDef(100.0, 0.0, 100.0).setLabel("Max Depth").setHint("the haze's depth at the vanishing point"),
                   &Params::maxDepth),
        kit::endGroup(),
        kit::group("cc", "Color Correct"),
        kit::children(),  // the colour correction's master parameters
        kit::shown("temperature", ParamDef(0.0, -100.0, 100.0), &Params::temperature),
        kit::shown("cyanMagenta", ParamDef(0.0, -100.0, 100.0), &Params::cyanMagenta),
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        kDecl.declare(ctx, [this](InitContext& c) {
            cc_.adapter().params(colorcorrect::baseParams());
            cc_.init(c);
        });
        return Operator::init(ctx);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Filter::prepare(output, in, out);
        return cc_(in).prepareOp(kit::kOutputId, out);
    }

    void render(kit::Frame<Params> const& f) const {
        Haze const h(f.p, f.output().size);
        // On the CPU the haze and the correction, both rules of each pixel alone, a band of rows at
        // a time (kit::inRowBands): the hazeless picture never reaches memory.
        if (!f.ocl() && kit::hostFloatRGBA(*f.src))
            if (ImagePtr const banded = kit::inRowBands(f.engine, f.ctx, f.box, [&](EvalContext& band) {
                    return corrected(f, h, band.output.roi, band);
                })) {
                f.ctx.image = banded;
                return;
            }
        corrected(f, h, f.box, f.ctx);
    }

private:
    // The haze taken off over `box` and the result corrected into ctx.image.
    bool corrected(kit::Frame<Params> const& f, Haze const& h, Box const& box, EvalContext& ctx) const {
        ImagePtr const out = f.engine.create(kit::outputDescriptor(*f.src, box), Image::kType_Engine);
        if (f.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, f.engine, "brannel.defog"))
                .args(f.converted(), out, h.point, h.invReach, h.lo, h.span, h.color)
                .execute(box);
        } else if (!box.isEmpty()) {
            defogRows(h, *f.src, *out, box, f.read);
        }
        cc_(f.in).input(out).run(ctx);
        return ctx.image != nullptr;
    }


    kit::Child<ops::ColorCorrect> cc_;  // its master parameters forwarded as this operator's
};

kit::Registration<DefogOperator> const registration("Defog", caps::kBlock);

}  // namespace
}  // namespace fxx::op_defog
