// The film glow: "filmGlowSub", one complete glow pass, and "filmGlow", the effect that runs one
// pass and, with the secondary glow on, a second one on the first one's result.
//
// "filmGlowSub", on the straightened input s (premultiplied processing P unless the host works in
// straight alpha), with h = 0.23148148 (25/108 in single precision):
//   t = thresholdColor + threshold/100 per channel; start = max(t, 0); end = min(1, t + h) + h;
//   k = intensity/100 x 1.5 / (desaturation/100 x 1.25 + 1); scale = k colour / (end - start),
//   and 0 where end - start <= 0 (a threshold of 1 + h or more leaves no ramp: no glow there,
//   rather than the division's infinity or a subtracting glow).
//   threshold: s.rgb x s.a under P; mixed towards s.a by fromAlpha; view "Threshold" keeps the
//   channels above start; otherwise m = s - start with the cross talk (q = m >= 0 ? 4.2 d m^2 :
//   10 d m, times f(s) = s - s^2/4; m.r += f(s.r)(q.g + q.b) and so on), out = max(m, 0) scale.
//   Over a picture's range the cross talk is that polynomial; beyond it, it grows no faster than
//   the colour: f is taken at s within [-2, 2] (2 is its peak; past it the polynomial turned
//   negative and, squared by the sums, made a bright sample quintic) and m^2 beyond m = 2 goes on
//   along its tangent, 4m - 4: colours of 0 to M give a threshold of at most (1 + 33.6 d) M scale.
//   alpha s.a, straightened again under P (0 below 1e-4 on OpenCL, 1e-5 on the CPU).
//   matte: the glow's colour times the matte's colour, luma or alpha (or one minus them).
//   blur: "pyramidBlur" at radius x 2.8 (thousandths of the frame height), or with "rgbScale.enable"
//   "channelBoxBlur" on the premultiplied threshold at each channel's scale; under P the glow is
//   rescaled so its brightest channel is 1 where it can be (the brightness moved into alpha).
//   composite: "alphaComposite" of the glow over s by "applyMode" at (1 - under) x 100 %, then the
//   glow under it by "glowUnderSource"; the output alpha is s.a + (a - s.a) x boostAlpha.
// Regions: the request, the input read as far as the blur reads (asked of the child); the domain
// grows by the radius. Engines: kernels of the program "filmGlow" and CPU rows doing the same
// arithmetic; they agree to 1e-5 but for the ε above and the children's own tolerances. On the CPU
// under premultiplied processing with nothing after the compositor, the rescale, the compositor's
// rows and the premultiplication run as one pass over the glow's own rows (the same bits).
//
// "filmGlow": the primary pass with the user's values, the secondary pass (its own colour, radius,
// desaturation, threshold and under-source, the intensity optionally linked to the primary one) on
// the primary result. Its margin is 3.36/1000 of the frame height per unit of radius (both radii
// with the secondary glow, times the largest channel scale with RGB independent glows); with
// output resizing enabled the secondary pass uses the edge mode "Transparent".
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Host.h"
#include "core/Parallel.h"
#include "effects/filmlook/filmGlow.h"
#include "framework/Child.h"
#include "framework/Composite.h"
#include "framework/Layers.h"
#include "framework/OpAdapter.h"
#include "framework/PixelLanes.h"
#include "framework/PixelMap.h"
#include "framework/UiRules.h"
#include "image/OclKernel.h"
#include "imaging/EdgeMode.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/compositeRows.h"
#include "ops/filter/channelBoxBlur.h"
#include "ops/filter/pyramidBlur.h"

namespace fxx::op_filmGlow {
namespace {

using kit::ImagePtr;
using View = ops::FilmGlow::View;
using MatteMode = ops::FilmGlow::MatteMode;
using namespace kit::pixelmath;

constexpr Operator::InitContext::GroupMode kCollapsed = Operator::InitContext::kGroup_Collapsed;
constexpr float kRadiusFactor = 2.8f;  // blur thousandths per unit of "glowRadius"
constexpr float kRamp = 0.23148148f;   // h
// The cross talk's range (see the top): f's argument within [-kBend, kBend], and m^2 along its
// tangent beyond m = kBend.
constexpr float kBend = 2.0f;
ID const kMatte("matte", -1, true);

// ---- the definitions both glows share ----

ParamDef intensity() { return ParamDef(62.0, 0.0, 200.0).setLimits(Value(0.0), Value(2000.0)).setLabel("Intensity")
    .setHint("percent of the glow's brightness"); }
ParamDef radius() { return ParamDef(30.0, 0.0, 300.0).setLabel("Radius")
    .setHint("the glow's blur: 2.8 thousandths of the frame height a unit"); }
ParamDef scaleXY(char const* label) { return ParamDef(Point2D{100, 100}, Point2D{0, 0}, Point2D{500, 500}).setLabel(label); }
ParamDef matteModes() {
    return kit::menu(MatteMode::Color, {"Color", "Color Inverted", "Luma", "Luma Inverted", "Alpha", "Alpha Inverted"})
        .setLabel("Glow Matte Type");
}
ParamDef applyModes() { return kit::menu(kit::BlendMode::Screen, kit::blendModeItems()).setLabel("Blend Mode"); }

// A number times its "XY" percentages per axis, times `scale`.
Point2D scaledXY(float v, Point2D xy, float scale) { return Point2D{v * scale * xy.x * 0.01f, v * scale * xy.y * 0.01f}; }
Point2D maxOf(Point2D a, Point2D b) { return Point2D{std::max(a.x, b.x), std::max(a.y, b.y)}; }
Point2D times(Point2D a, Point2D b) { return Point2D{a.x * b.x, a.y * b.y}; }

// ================================= filmGlowSub =================================

using SubParams = ops::FilmGlowSub::Params;

// The derived constants of one pass.
struct Ramp {
    Pixel start, scale;
};

Ramp rampOf(SubParams const& p) {
    float const k = p.intensity / 100.0f * 1.5f / (p.desaturation / 100.0f * 1.25f + 1.0f);
    Ramp r;
    float const th = p.threshold / 100.0f;
    for (int c = 0; c < 4; ++c) {
        float const t = (&p.thresholdColor.r)[c] + th;
        float const start = std::max(t, 0.0f);
        float const end = c < 3 ? std::min(1.0f, t + kRamp) + kRamp : t + 2 * kRamp;
        float const width = end - start;
        (&r.start.r)[c] = start;
        (&r.scale.r)[c] = width > 0.0f ? k * (&p.color.r)[c] / width : 0.0f;
    }
    return r;
}

Point2D blurRadius(SubParams const& p) {
    Point2D const r = scaledXY(p.radius, p.radiusXY, 1.0f);
    return Point2D{r.x * kRadiusFactor, r.y * kRadiusFactor};
}
bool blurs(Point2D r) { return !(r.x < 0.0001f && r.y < 0.0001f); }

Pixel straightened(Pixel p, float eps) { return p.a < eps ? Pixel{0, 0, 0, 0} : Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a}; }

class FilmGlowSubOperator : public kit::Composite<FilmGlowSubOperator, SubParams> {
public:
    static constexpr auto& kName = ops::FilmGlowSub::kName;
    // Straightened here, after the picture is made float (an 8-bit picture straightened as it is
    // would lose its dark colours).
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<SubParams> const kDecl{
        kit::input("input", "Input"),
        kit::input("matte", PortDef::rgba(String("Glow Matte")).setOptional(true)),
        kit::output(),
        kit::param("view", kit::menu(View::Output, {"Output", "Glow", "Threshold", "Threshold w Boost + Desat"}).setLabel("View"),
                   &SubParams::view),
        kit::param("glowIntensity", intensity(), &SubParams::intensity),
        kit::param("glowColor", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &SubParams::color),
        kit::param("glowRadius", radius(), &SubParams::radius),
        kit::param("glowRadiusXY", scaleXY("Radius"), &SubParams::radiusXY),
        kit::param("glowDesaturation", ParamDef(100.0, 0.0, 500.0).setLabel("Desaturation")
            .setHint("percent: cross talk between the channels, which whitens the glow, and a dimming by 1 / (1.25 "
                     "value / 100 + 1)"), &SubParams::desaturation),
        kit::param("glowThreshold", ParamDef(37.0, 0.0, 100.0).setLabel("Threshold")
            .setHint("percent brightness where the glow starts; it ramps in over about the next 23 %"),
            &SubParams::threshold),
        kit::param("glowFromAlpha", ParamDef(0.0, 0.0, 100.0).setLabel("Glow from Alpha")
            .setHint("percent: the glow taken from the alpha instead of the colour"), &SubParams::fromAlpha),
        kit::param("glowBoostAlpha", ParamDef(100.0, 0.0, 100.0).setLabel("Boost Alpha")
            .setHint("percent of the alpha the glow adds kept in the output"), &SubParams::boostAlpha),
        kit::param("glowUnderSource", ParamDef(0.0, 0.0, 100.0).setLabel("Glow Under Source")
            .setHint("percent of the glow laid under the picture instead of over it"), &SubParams::underSource),
        kit::param("edgeMode", kit::menu(EdgeMode::Reflect, edgeModeNames()).setLabel("Edge Mode"), &SubParams::edgeMode),
        kit::param("rgbScale.enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("RGB Independent Glows"),
                   &SubParams::rgb),
        kit::group("rgbScale.rgbIndependent", "RGB Independent", kCollapsed),
        kit::param("rgbScale.redScale",
                   ParamDef(85.0, 0.0, 1000.0)
                       .setLabel("Red Scale")
                       .setHint("percent of the glow's radius in red, with RGB Independent Glows"),
                   &SubParams::redScale),
        kit::param("rgbScale.redScaleXY", scaleXY("Red Scale"), &SubParams::redScaleXY),
        kit::param("rgbScale.greenScale",
                   ParamDef(100.0, 0.0, 1000.0)
                       .setLabel("Green Scale")
                       .setHint("percent of the glow's radius in green, with RGB Independent Glows"),
                   &SubParams::greenScale),
        kit::param("rgbScale.greenScaleXY", scaleXY("Green Scale"), &SubParams::greenScaleXY),
        kit::param("rgbScale.blueScale",
                   ParamDef(115.0, 0.0, 1000.0)
                       .setLabel("Blue Scale")
                       .setHint("percent of the glow's radius in blue, with RGB Independent Glows"),
                   &SubParams::blueScale),
        kit::param("rgbScale.blueScaleXY", scaleXY("Blue Scale"), &SubParams::blueScaleXY),
        kit::endGroup(),
        kit::param("matteMode", matteModes(), &SubParams::matteMode),
        kit::param("thresholdColor", ParamDef::color(Pixel{0, 0, 0, 1}).setLabel("Threshold Color"), &SubParams::thresholdColor),
        kit::param("applyMode", applyModes(), &SubParams::applyMode),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, channelBlur_, pyramidBlur_, composite_);
        return Composite::init(ctx);
    }

    // No glow: the input as it came.
    bool handOn(SubParams const& p) const { return p.intensity == 0.0f && p.view == View::Output; }

    // What the blur reads for the region, and at least the radius around it.
    Box reads(SubParams const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        Point2D const r = scaledXY(p.radius, p.radiusXY, 1.0f);
        Box box = roi.grown(int(std::ceil(std::max(r.x, 0.0f))), int(std::ceil(std::max(r.y, 0.0f))));
        if (roi.isEmpty() || roi.isInfinite() || !blurs(blurRadius(p))) return box;
        return box.unite(blurPass(p, in).reads(out, roi));
    }
    Box domain(SubParams const& p, InputContext const&, Box const& dod, OutputContext const&) const {
        Point2D const r = scaledXY(p.radius, p.radiusXY, 1.0f);
        return dod.grown(int(std::ceil(std::max(r.x, 0.0f))), int(std::ceil(std::max(r.y, 0.0f))));
    }
    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        SubParams const p = params(in);
        out.roi = reads(p, in, out.roi, out);
        in.prepareCopy(kMatte, out);
        in.prepare(kit::kInputId, out);
        out.dod = domain(p, in, out.dod, out);
        return !out.dod.isEmpty();
    }

    void render(kit::Scene<SubParams> const& s) const {
        Engine& e = s.engine;
        SubParams const& p = s.p;
        bool const premultiplied = !s.request().straightAlpha();
        ImagePtr matte = kit::evalInput(s.in, s.ctx, kMatte);
        // The matte only weighs the glow's rows (mattePass): on the CPU they read it straightened
        // pixel by pixel, no straightened copy of the frame first.
        if (matte) matte = kit::StraightSource(e, matte).forRows();
        ImagePtr src = s.src;
        if (src->format != Image::kFormat_Float) src = e.convert(src, Image::kFormat_Float, src->channelMask);
        bool const cpu = !s.ocl();
        bool const shown = p.view == View::Threshold || p.view == View::ThresholdBoosted;
        // With a matte the threshold's rows weigh it by the matte themselves (mattePass's arithmetic
        // before the premultiplication), so the fused passes take it too.
        bool const fused = cpu && premultiplied && !shown && blurs(blurRadius(p)) &&
                           (!matte || src->channelMask == Image::kChannelMask_RGBA);
        // The fused passes read a premultiplied host picture straightened as their rows read it (a
        // view of its pixels, the engine's straightening arithmetic) rather than from a straightened
        // copy of the frame; any other step takes the straightened picture, made when it is needed.
        src = e.ready(src);
        bool viewed = fused && kit::hostFloatRGBA(*src) && !src->dod.isEmpty() &&
                      (src->alphaType == Image::ALPHA_PREMULT || src->alphaType == Image::ALPHA_UNKNOWN);
        src = viewed ? ImagePtr(new kit::StraightView(src)) : e.straighten(src);

        // The threshold over what the blur reads for the region, within the input (the blur's edge
        // mode then acts at the input's edges, wherever the region lies).
        Box thresholdBox = s.box;
        if (!shown && blurs(blurRadius(p))) {
            Box const reach = blurPass(p, s.in).reads(s.request(), s.box).intersect(src->dod);
            thresholdBox = reach.unite(s.box);
        }
        // On the CPU under premultiplied processing the blur takes the threshold premultiplied and
        // hands the glow back so; the passes below take and give that state themselves (the same
        // multiplications and divisions as the pictures' conversions, in the same order) rather
        // than converting whole frames between them.
        Image::Descriptor thresholdDescriptor = kit::outputDescriptor(*src, thresholdBox);
        if (fused) thresholdDescriptor.alphaType = Image::alphaFor(thresholdDescriptor.channelMask, Image::ALPHA_PREMULT);
        ImagePtr const threshold = e.create(thresholdDescriptor, Image::kType_Engine);
        bool const multiplied = fused && threshold->channelMask == Image::kChannelMask_RGBA;
        Image const* const weighed = multiplied ? matte.get() : nullptr;  // the matte in the threshold's rows
        thresholdPass(s, *src, *threshold, thresholdBox, premultiplied, multiplied, weighed);
        if (shown) {
            s.ctx.image = handed(e, threshold, premultiplied);
            return;
        }
        if (matte && !weighed) mattePass(s, *threshold, thresholdBox, *matte);

        ImagePtr glow = threshold;
        if (blurs(blurRadius(p))) {
            Operator::EvalContext c = s.over(s.box);
            blurPass(p, s.in).input(p.rgb ? e.premultiply(threshold) : threshold).run(c);
            if (!c.image) fail("the blur gave no picture");
            glow = e.ready(c.image);
            if (fused && !kit::isStraight(*glow) && glow->channelMask == Image::kChannelMask_RGBA &&
                glow->format == Image::kFormat_Float && s.box.contains(glow->dod) && glow.get() != src.get()) {
                if (oneOver(p, *src, *glow, s.box)) {
                    overInPlace(s, *glow, *src);
                    s.ctx.image = glow;
                    return;
                }
                rescalePass(s, *glow, true);  // straightened as it is rescaled
                glow->alphaType = Image::ALPHA_STRAIGHT;
            } else {
                if (!kit::isStraight(*glow) && premultiplied) glow = e.straighten(glow);
                if (premultiplied) rescalePass(s, *glow, false);
            }
        } else if (premultiplied) {
            rescalePass(s, *glow, false);
        }
        if (viewed) src = kit::detail::materialized(e, src);  // the steps below take the picture
        viewed = false;
        if (p.view == View::Glow) {
            s.ctx.image = handed(e, glow, premultiplied);
            return;
        }

        float const under = p.underSource / 100.0f, over = 1.0f - under;
        ImagePtr result = src;
        bool composited = false;  // result is the compositor's own new picture
        if (over >= 0.0001f) {
            Operator::EvalContext c = s.over(s.box);
            composite_(s.in, {.mode = p.applyMode, .opacity = over * 100.0f})
                .input(ID("foreground"), glow)
                .input(ID("background"), src)
                .run(c);
            if (!c.image) fail("the compositor gave no picture");
            result = e.ready(c.image);
            composited = result.get() != src.get() && result.get() != s.src.get() && result.get() != glow.get();
            // Nothing after the compositor: its premultiplied picture is the output as it is.
            if (under < 0.0001f && p.boostAlpha / 100.0f >= 0.9999f && premultiplied &&
                result->alphaType == Image::ALPHA_PREMULT) {
                s.ctx.image = result;
                return;
            }
            result = e.straighten(result);
            composited = composited && result.get() == c.image.get();
        }
        if (under >= 0.0001f) {
            composited = false;
            underPass(s, *glow, *result, under, premultiplied);
            result = e.straighten(glow);
        }
        float const boost = p.boostAlpha / 100.0f;
        bool const rgbOnly = result->channelMask == Image::kChannelMask_RGB || src->channelMask == Image::kChannelMask_RGB;
        if (boost < 0.9999f && !(s.ocl() && rgbOnly)) {
            if (result == src) result = e.create(kit::outputDescriptor(*src, s.box), Image::kType_Engine);
            boostPass(s, *src, *result, boost);
        }
        // The compositor's picture is this pass's own: premultiplied where it lies.
        if (cpu && premultiplied && composited && result->alphaType == Image::ALPHA_STRAIGHT &&
            result->channelMask == Image::kChannelMask_RGBA && result->format == Image::kFormat_Float) {
            premultiplyInPlace(*result);
            s.ctx.image = result;
            return;
        }
        s.ctx.image = handed(e, result, premultiplied);
    }

private:
    // The passes work on straight colour; the picture leaves as the host works, premultiplied
    // unless it works in straight alpha.
    static ImagePtr handed(Engine& e, ImagePtr const& image, bool premultiplied) {
        return premultiplied ? e.premultiply(image) : image;
    }

    // The compositor's opacity: over the source by 1 - under, in percent.
    static float overOpacity(SubParams const& p) { return (1.0f - p.underSource / 100.0f) * 100.0f; }

    // Whether the rescale, the compositor and the premultiplication after it can run as one pass
    // over the glow's rows (overInPlace): the output view with nothing after the compositor, which
    // lays the glow over the source by a blend of its own (not "None", whose layers count alpha
    // states differently) and does not hand the source on; the glow covering exactly the region
    // and the source all of it, so the compositor's region is the region.
    static bool oneOver(SubParams const& p, Image const& src, Image const& glow, Box const& box) {
        float const under = p.underSource / 100.0f;
        return p.view == View::Output && under < 0.0001f && p.boostAlpha / 100.0f >= 0.9999f &&
               !(overOpacity(p) * 0.01f < 0.001f) && p.applyMode != kit::BlendMode::None && glow.dod == box &&
               src.dod.contains(box) && kit::hostFloatRGBA(src) && kit::hostFloatRGBA(glow);
    }

    // The premultiplied glow straightened and rescaled (rescalePass), laid over the source by the
    // compositor's rows ("alphaComposite" at applyMode and overOpacity) and premultiplied again, row
    // by row in the glow's own picture: the pixels of those three passes, without the compositor's
    // frame and two more passes over the whole picture.
    void overInPlace(kit::Scene<SubParams> const& s, Image& glow, Image const& src) const {
        ops::AlphaComposite::Params const over{.mode = s.p.applyMode, .opacity = overOpacity(s.p)};
        ops::NormalRow const how = ops::normalRowOf(over, s.request().straightAlpha(), true, kit::isStraight(src));
        Box const box = glow.dod;
        // The source's rows as the kit reads them: a straightened view's gathered straightened into
        // a band's scratch row, a picture's own read in place.
        kit::detail::LayerRows const rows(kName, kit::pixelsOf(src), box);
        Parallel::forEachBand(box.y0, box.y1, [&](int y0, int y1) {
            std::vector<float> scratch(rows.scratchSize());
            for (int y = y0; y < y1; ++y) overRow(glow, rows.row(y, scratch.data(), nullptr), box, over.mode, how, y);
        });
        glow.alphaType = Image::ALPHA_PREMULT;
    }
    // One row of overInPlace: the glow's row y over the box, `b` the source's straight row.
    static void overRow(Image& glow, float const* b, Box const& box, kit::BlendMode mode, ops::NormalRow const& how, int y) {
        float* const g = glow.row<float>(y);
        int const n = box.width();
        rescaleRow(g, n, true);
        ops::alphaCompositeRow(mode, g, b, g, n, how);
        for (int x = 0; x < n; ++x) {
            float* const q = g + 4 * x;
            float const a = q[3];
            q[0] *= a, q[1] *= a, q[2] *= a;
        }
    }

    kit::Pass blurPass(SubParams const& p, InputContext const& in) const {
        Point2D const r = blurRadius(p);
        if (p.rgb) {
            Point2D const red = times(r, scaledXY(p.redScale, p.redScaleXY, 0.01f));
            Point2D const green = times(r, scaledXY(p.greenScale, p.greenScaleXY, 0.01f));
            Point2D const blue = times(r, scaledXY(p.blueScale, p.blueScaleXY, 0.01f));
            return channelBlur_(in, {.red = red,
                                     .green = green,
                                     .blue = blue,
                                     .alpha = maxOf(maxOf(red, green), blue),
                                     .edgeMode = Value(std::int32_t(p.edgeMode)),
                                     .autoScale = true});
        }
        return pyramidBlur_(in, {.radius = r, .edgeMode = p.edgeMode, .autoScale = true});
    }

    // Colour times alpha in place, as the engine's premultiplication computes it.
    static void premultiplyInPlace(Image& image) {
        Box const b = image.dod;
        Parallel::forEachRow(b.y0, b.y1, [&](int y) {
            float* q = image.row<float>(y);
            for (int x = b.x0; x < b.x1; ++x, q += 4) {
                float const a = q[3];
                q[0] *= a, q[1] *= a, q[2] *= a;
            }
        });
        image.alphaType = Image::ALPHA_PREMULT;
    }

    // `multiplied`: the output premultiplied again (the blur's own first step, taken here), the
    // colour first weighed by `matte` where there is one (mattePass's rule; CPU only).
    void thresholdPass(kit::Scene<SubParams> const& s, Image const& src, Image& dst, Box const& box, bool premultiplied,
                       bool multiplied, Image const* matte = nullptr) const {
        SubParams const& p = s.p;
        Ramp const ramp = rampOf(p);
        float const fromAlpha = p.fromAlpha / 100.0f, desat = p.desaturation / 100.0f;
        bool const show = p.view == View::Threshold;
        if (s.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, s.engine, "filmGlow.scaleAndThresholdWithCrossTalk"))
                .args(dst, src, ramp.scale, ramp.start, fromAlpha, desat, int(show), int(premultiplied))
                .execute(box);
            return;
        }
        auto const one = [&](Pixel in) {
            Pixel v = in;
            if (premultiplied) v = Pixel{v.r * v.a, v.g * v.a, v.b * v.a, v.a};
            if (fromAlpha > 0.001f)
                for (int c = 0; c < 3; ++c) (&v.r)[c] = (&v.r)[c] * (1.0f - fromAlpha) + fromAlpha * v.a;
            Pixel o{0, 0, 0, v.a};
            if (show) {
                for (int c = 0; c < 3; ++c) (&o.r)[c] = (&v.r)[c] > (&ramp.start.r)[c] ? (&v.r)[c] : 0.0f;
            } else {
                float m[3], f[3], q[3];
                for (int c = 0; c < 3; ++c) m[c] = (&v.r)[c] - (&ramp.start.r)[c];
                if (desat > 0.0001f) {
                    for (int c = 0; c < 3; ++c) {
                        float const x = std::clamp((&v.r)[c], -kBend, kBend);
                        f[c] = x - 0.25f * x * x;
                        float const grown = m[c] > kBend ? 4.2f * desat * (4.0f * m[c] - 4.0f) : 4.2f * desat * m[c] * m[c];
                        q[c] = (m[c] >= 0.0f ? grown : 10.0f * desat * m[c]) * f[c];
                    }
                    m[0] += f[0] * (q[1] + q[2]);
                    m[1] += f[1] * (q[2] + q[0]);
                    m[2] += f[2] * (q[1] + q[0]);
                }
                for (int c = 0; c < 3; ++c) (&o.r)[c] = std::max(m[c], 0.0f) * (&ramp.scale.r)[c];
            }
            if (!premultiplied) return o;
            return straightened(o, 0.00001f);
        };
        auto const oneOut = [&](Pixel in) {
            Pixel const t = one(in);
            return multiplied ? Pixel{t.r * t.a, t.g * t.a, t.b * t.a, t.a} : t;
        };
        // The same steps eight pixels at a time (the products grouped as the one-pixel rule's).
        float const quadratic = 4.2f * desat, linear = 10.0f * desat, keep = 1.0f - fromAlpha;
        auto const four = [&](kit::lanes::Quad const& in, kit::lanes::Quad& o) LANES_INLINE {
            using kit::lanes::Floats;
            Floats const zero{};
            Floats v[4] = {in.r, in.g, in.b, in.a};
            if (premultiplied)
                for (int c = 0; c < 3; ++c) v[c] = v[c] * v[3];
            if (fromAlpha > 0.001f)
                for (int c = 0; c < 3; ++c) v[c] = v[c] * keep + fromAlpha * v[3];
            Floats out[3];
            if (show) {
                for (int c = 0; c < 3; ++c) out[c] = v[c] > (&ramp.start.r)[c] ? v[c] : zero;
            } else {
                Floats m[3], f[3], q[3];
                Floats const bend = zero + kBend, low = zero - kBend;
                for (int c = 0; c < 3; ++c) m[c] = v[c] - (&ramp.start.r)[c];
                if (desat > 0.0001f) {
                    for (int c = 0; c < 3; ++c) {
                        Floats const x = v[c] > bend ? bend : (v[c] < low ? low : v[c]);
                        f[c] = x - 0.25f * x * x;
                        Floats const grown = m[c] > bend ? quadratic * (4.0f * m[c] - 4.0f) : quadratic * m[c] * m[c];
                        q[c] = (m[c] >= zero ? grown : linear * m[c]) * f[c];
                    }
                    m[0] = m[0] + f[0] * (q[1] + q[2]);
                    m[1] = m[1] + f[1] * (q[2] + q[0]);
                    m[2] = m[2] + f[2] * (q[1] + q[0]);
                }
                for (int c = 0; c < 3; ++c) out[c] = (m[c] < zero ? zero : m[c]) * (&ramp.scale.r)[c];
            }
            Floats a = v[3];
            if (premultiplied) {
                auto const divides = !(a < zero + 0.00001f);
                for (int c = 0; c < 3; ++c) out[c] = divides ? out[c] / a : zero;
                a = divides ? a : zero;
            }
            o.r = out[0], o.g = out[1], o.b = out[2], o.a = a;
        };
        auto const fourOut = [&](kit::lanes::Quad const& in, kit::lanes::Quad& o) LANES_INLINE {
            four(in, o);
            if (multiplied) o.r = o.r * o.a, o.g = o.g * o.a, o.b = o.b * o.a;
        };
        if (!matte) {
            kit::lanes::mapLayerQuads(kName, dst, box, fourOut, oneOut, kit::pixelsOf(src));
            return;
        }
        // The threshold weighed by the matte (mattePass's rule), then premultiplied.
        MatteMode const mode = s.p.matteMode;
        auto const oneWeighed = [&](Pixel in, Pixel m) {
            Pixel const t = matteOne(mode, one(in), m);
            return multiplied ? Pixel{t.r * t.a, t.g * t.a, t.b * t.a, t.a} : t;
        };
        auto const fourWeighed = [&](kit::lanes::Quad const& in, kit::lanes::Quad const& m, kit::lanes::Quad& o) LANES_INLINE {
            kit::lanes::Quad t;
            four(in, t);
            matteFour(mode, t, m, o);
            if (multiplied) o.r = o.r * o.a, o.g = o.g * o.a, o.b = o.b * o.a;
        };
        kit::lanes::mapLayerQuads(kName, dst, box, fourWeighed, oneWeighed, kit::pixelsOf(src), kit::pixelsOf(*matte));
    }

    // The glow's colour times the matte's colour, luma or alpha (or one minus them), by one pixel
    // and by eight.
    static Pixel matteOne(MatteMode mode, Pixel g, Pixel m) {
        float const l = kit::luminance(m);
        Pixel k;
        switch (mode) {
        case MatteMode::Color: k = m; break;
        case MatteMode::ColorInverted: k = Pixel{1 - m.r, 1 - m.g, 1 - m.b, 0}; break;
        case MatteMode::Luma: k = Pixel{l, l, l, 0}; break;
        case MatteMode::LumaInverted: k = Pixel{1 - l, 1 - l, 1 - l, 0}; break;
        case MatteMode::Alpha: k = Pixel{m.a, m.a, m.a, 0}; break;
        case MatteMode::AlphaInverted: k = Pixel{1 - m.a, 1 - m.a, 1 - m.a, 0}; break;
        }
        return Pixel{g.r * k.r, g.g * k.g, g.b * k.b, g.a};
    }
    [[gnu::always_inline]] static inline void matteFour(MatteMode mode, kit::lanes::Quad const& g, kit::lanes::Quad const& m,
                                                        kit::lanes::Quad& o) {
        // A mode outside the menu weighs the glow by 0, as the one-pixel rule's Pixel k does.
        kit::lanes::Floats l, k[3] = {};
        kit::lanes::luminance(m, l);
        switch (mode) {
        case MatteMode::Color: k[0] = m.r, k[1] = m.g, k[2] = m.b; break;
        case MatteMode::ColorInverted: k[0] = 1 - m.r, k[1] = 1 - m.g, k[2] = 1 - m.b; break;
        case MatteMode::Luma: k[0] = k[1] = k[2] = l; break;
        case MatteMode::LumaInverted: k[0] = k[1] = k[2] = 1 - l; break;
        case MatteMode::Alpha: k[0] = k[1] = k[2] = m.a; break;
        case MatteMode::AlphaInverted: k[0] = k[1] = k[2] = 1 - m.a; break;
        }
        o.r = g.r * k[0], o.g = g.g * k[1], o.b = g.b * k[2], o.a = g.a;
    }

    void mattePass(kit::Scene<SubParams> const& s, Image& glow, Box const& box, Image const& matte) const {
        MatteMode const mode = s.p.matteMode;
        if (s.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, s.engine, "filmGlow.applyMatte"))
                .args(glow, glow, matte, int(mode))
                .execute(box);
            return;
        }
        auto const one = [mode](Pixel g, Pixel m) { return matteOne(mode, g, m); };
        auto const four = [mode](kit::lanes::Quad const& g, kit::lanes::Quad const& m, kit::lanes::Quad& o) LANES_INLINE {
            matteFour(mode, g, m, o);
        };
        kit::lanes::mapLayerQuads(kName, glow, box, four, one, kit::pixelsOf(glow), kit::pixelsOf(matte));
    }

    // `straighten`: the glow comes premultiplied and is straightened as the engine straightens a
    // picture (colour over alpha, nothing below 1e-4) before it is rescaled.
    void rescalePass(kit::Scene<SubParams> const& s, Image& glow, bool straighten) const {
        Box const box = s.box.intersect(glow.dod);
        if (box.isEmpty()) return;
        if (s.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, s.engine, "filmGlow.rescaleGlow")).args(glow, glow).execute(box);
            return;
        }
        rescaleRules(straighten, [&](auto const& four, auto const& one) {
            kit::lanes::mapLayerQuads(kName, glow, box, four, one, kit::pixelsOf(glow));
        });
    }
    // n pixels of a row rescaled in place, as rescalePass rescales them.
    static void rescaleRow(float* row, int n, bool straighten) {
        rescaleRules(straighten, [&](auto const& four, auto const& one) { kit::lanes::detail::quadRow(row, row, n, four, one); });
    }
    // The rescale's eight-pixel and one-pixel rules, handed to `use`.
    template <class Use>
    static void rescaleRules(bool straighten, Use const& use) {
        auto const one = [straighten](Pixel p) {
            if (!(p.a >= 0.0001f)) return Pixel{0, 0, 0, 0};
            if (straighten) p = Pixel{p.r / p.a, p.g / p.a, p.b / p.a, p.a};
            float const m = std::max(std::max(p.r, p.g), p.b);
            float const k = std::max(std::min(1.0f, m * p.a) / p.a, 0.0001f);
            return Pixel{p.r / k, p.g / k, p.b / k, p.a * k};
        };
        // The same eight pixels at a time: std::max(x, y) is y where x < y, std::min(1, x) is x
        // where x < 1.
        auto const four = [straighten](kit::lanes::Quad const& in, kit::lanes::Quad& o) LANES_INLINE {
            using kit::lanes::Floats;
            Floats const zero{};
            kit::lanes::Quad p = in;
            auto const lit = p.a >= zero + 0.0001f;
            if (straighten) p.r = p.r / p.a, p.g = p.g / p.a, p.b = p.b / p.a;
            Floats const rg = p.r < p.g ? p.g : p.r;
            Floats const m = rg < p.b ? p.b : rg;
            Floats const ma = m * p.a;
            Floats const d = (ma < 1.0f ? ma : zero + 1.0f) / p.a;
            Floats const k = d < 0.0001f ? zero + 0.0001f : d;
            o.r = lit ? p.r / k : zero;
            o.g = lit ? p.g / k : zero;
            o.b = lit ? p.b / k : zero;
            o.a = lit ? p.a * k : zero;
        };
        use(four, one);
    }

    void underPass(kit::Scene<SubParams> const& s, Image& glow, Image const& fg, float opacity, bool premultiplied) const {
        Box const box = s.box.intersect(glow.dod);
        if (box.isEmpty()) return;
        if (s.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, s.engine, "filmGlow.compositeGlowUnder"))
                .args(glow, fg, glow, opacity, int(premultiplied))
                .execute(box);
            return;
        }
        kit::mapLayers(
            kName, glow, box,
            [opacity, premultiplied](Pixel f, Pixel g) {
                if (!premultiplied) return g * opacity + (f - g * opacity) * f.a;
                float const w = g.a * opacity, a = f.a + w * (1.0f - f.a);
                if (a < 0.00001f) return Pixel{0, 0, 0, 0};
                Pixel const c = f * f.a + g * (w * (1.0f - f.a));
                return Pixel{c.r / a, c.g / a, c.b / a, a};
            },
            kit::pixelsOf(fg), kit::pixelsOf(glow));
    }

    void boostPass(kit::Scene<SubParams> const& s, Image const& src, Image& result, float boost) const {
        if (s.ocl()) {
            ocl::Kernel::Runner(kit::kernel(kName, s.engine, "filmGlow.blendSourceAlpha"))
                .args(result, src, result, boost)
                .execute(s.box);
            return;
        }
        kit::mapLayers(
            kName, result, s.box,
            [boost](Pixel src, Pixel r) {
                r.a = src.a + (r.a - src.a) * boost;
                return r;
            },
            kit::pixelsOf(src), kit::pixelsOf(result));
    }

    kit::Child<ops::ChannelBoxBlur> channelBlur_;
    kit::Child<ops::PyramidBlur> pyramidBlur_;
    kit::Child<ops::AlphaComposite> composite_;
};

// ================================= filmGlow =================================

using Params = ops::FilmGlow::Params;

// What the effect reads of its glows' forwarded values, and the margin they need.
struct Settings {
    ops::FilmGlowSub::Params primary, secondary;
    EdgeMode edgeMode;  // the secondary pass's
    Point2D margin;
};

// The primary glow's parameters the effect shows under their own names.
char const* const kForwarded[] = {"view",           "glowIntensity",       "glowColor",           "glowRadius",
                                  "glowRadiusXY",   "glowDesaturation",    "glowThreshold",       "glowFromAlpha",
                                  "glowBoostAlpha", "glowUnderSource",     "edgeMode",            "rgbScale.enable",
                                  "rgbScale.redScale", "rgbScale.redScaleXY", "rgbScale.greenScale", "rgbScale.greenScaleXY",
                                  "rgbScale.blueScale", "rgbScale.blueScaleXY"};
// The secondary glow's own, shown under "secondaryGlow."; the rest follow the primary glow.
char const* const kSecondaryOwn[] = {"glowIntensity",    "glowColor",     "glowRadius",     "glowRadiusXY",
                                     "glowDesaturation", "glowThreshold", "glowUnderSource"};

ParamDef hiddenWithoutMattes(ParamDef def, Host const* host) {
    if (host && !host->supports(1)) def.flags |= ParamDef::kFlag_Hidden;
    return def;
}

bool edgeModeEnabled(UiDefinition::UpdateContext const& c) { return !c.outputDodResizingEnabled(); }

class FilmGlowUi : public kit::UiRules {
public:
    FilmGlowUi() : UiRules{{ID("edgeMode"), {ID("allowResizing_")}, &edgeModeEnabled}} {
        addEnabler(ID("rgbScale.enable"));
        addEnabler(ID("secondaryGlow.enable"));
    }
};

class FilmGlowOperator : public kit::Op<FilmGlowOperator, Params> {
public:
    static constexpr auto& kName = ops::FilmGlow::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("matte", PortDef::rgba(String("Glow Matte")).setOptional(true)),
        kit::output(),
        kit::children("primary"),
        kit::param("secondaryGlow.enable",
                   ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Enable Secondary Glow"), &Params::secondary),
        kit::group("secondaryGlow", "Secondary Glow", kCollapsed),
        kit::param("secondaryGlow.linkGlows", ParamDef::boolean(false).setLabel("Link Glow Intensity"), &Params::link),
        kit::children("secondary"),
        kit::endGroup(),
        kit::perHost(kit::param("matteLayer", ParamDef::input(ID("matte")).setLabel("Glow Matte Layer"), &Params::matteLayer),
                     hiddenWithoutMattes),
        kit::perHost(kit::param("matteMode", matteModes(), &Params::matteMode), hiddenWithoutMattes),
        kit::group("extras", "Extras", kCollapsed),
        kit::param("thresholdColor", ParamDef::color(Pixel{0, 0, 0, 1}).setLabel("Threshold Color"), &Params::thresholdColor),
        kit::param("applyMode", applyModes(), &Params::applyMode),
        kit::endGroup(),
        kit::shown("glowIntensity", intensity(), &Params::intensity),
        kit::shown("secondaryGlow.glowIntensity", intensity(), &Params::secondaryIntensity),
    };

    UiDefinition const* uiDef() const override {
        static FilmGlowUi const ui;
        return &ui;
    }

    void initChildren(InitContext& ctx, ID const& name) {
        if (name == ID("primary")) {
            primary_.adapter().params(kForwarded, std::int32_t(std::size(kForwarded))).groups();
            primary_.init(ctx);
            return;
        }
        secondary_.adapter()
            .params(kSecondaryOwn, std::int32_t(std::size(kSecondaryOwn)))
            .defaults(kit::Typed<ops::FilmGlowSub>::defaults({.color = {0.023529f, 0.08235f, 0.91373f, 1}, .threshold = 20}))
            .groups();
        secondary_.init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return reads(params(in), in, out);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        Point2D const margin = settings(p, in, out).margin;
        out.roi = reads(p, in, out);
        in.prepareCopy(kMatte, out);
        in.prepare(kit::kInputId, out);
        out.dod = grow(out.dod, margin);
        return Operator::prepare(kit::kOutputId, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Engine* engine = evalSource(in, ctx);
        if (!engine) return false;  // no input, no output
        Params const p = params(in);
        Settings const st = settings(p, in, ctx.output);
        if (st.primary.view == View::Output && st.primary.intensity == 0.0f &&
            (!p.secondary || p.link || st.secondary.intensity == 0.0f))
            return true;  // no glow: the input as it came
        ImagePtr image = engine->ready(ctx.image);
        // RGBA in float: a picture of other channels counts as straight, and 8-bit colour would lose
        // its dark values when straightened.
        if (image->channelMask != Image::kChannelMask_RGBA) {
            image = engine->convert(image, Image::kFormat_Float, Image::kChannelMask_RGBA);
            image->alphaType = Image::ALPHA_STRAIGHT;
        } else if (image->format != Image::kFormat_Float) {
            image = engine->convert(image, Image::kFormat_Float, Image::kChannelMask_RGBA);
        }
        // The glows straighten what they take (the picture and the matte) themselves, the source
        // as their rows read it where they can.
        ImagePtr matte = kit::evalInput(in, ctx, kMatte);

        kit::Pass primary = primaryPass(p, st, in);
        primary.input(image).input(kMatte, matte);
        if (!p.secondary) {
            primary.run(ctx);
            return true;
        }
        // The primary glow over what the secondary pass reads of it, within the primary glow's own
        // reach around the input: beyond it the primary picture is empty, and a secondary radius
        // scaled far past the frame would otherwise ask for a region many frames wide.
        kit::Pass second = secondaryPass(p, st, in);
        Box const roi = ctx.output.roi;
        Box firstBox = roi;
        if (!roi.isEmpty() && !roi.isInfinite()) {
            firstBox = second.reads(ctx.output, roi);
            firstBox = firstBox.intersect(primary.reads(ctx.output, image->dod).unite(image->dod));
        }
        EvalContext first = kit::childEval(ctx, firstBox);
        primary.run(first);
        second.input(first.image).input(kMatte, matte).run(ctx);
        return true;
    }

private:
    static Box grow(Box const& b, Point2D m) { return b.grown(int(std::ceil(m.x)), int(std::ceil(m.y))); }

    // The margin around the request, and at least what the passes read for it (asked of them).
    Box reads(Params const& p, InputContext const& in, OutputContext const& out) const {
        Settings const st = settings(p, in, out);
        Box const grown = grow(out.roi, st.margin);
        if (out.roi.isEmpty() || out.roi.isInfinite()) return grown;
        Box need = out.roi;
        if (p.secondary) need = secondaryPass(p, st, in).reads(out, need);
        need = primaryPass(p, st, in).reads(out, need);
        return grown.unite(need);
    }

    // The primary glow with the effect's own values; with the secondary glow on, its output.
    kit::Pass primaryPass(Params const& p, Settings const& st, InputContext const& in) const {
        ops::FilmGlowSub::Params sub = st.primary;
        sub.view = p.secondary ? View::Output : st.primary.view;
        sub.matteMode = p.matteMode;
        sub.thresholdColor = p.thresholdColor;
        sub.applyMode = p.applyMode;
        return primary_.changed(in, sub);
    }

    // The secondary glow: its own colour, radius, desaturation, threshold and under-source, the
    // rest as the primary glow has them, the intensity linked to the primary one when asked.
    kit::Pass secondaryPass(Params const& p, Settings const& st, InputContext const& in) const {
        ops::FilmGlowSub::Params sub = st.secondary;
        ops::FilmGlowSub::Params const& first = st.primary;
        sub.view = first.view;
        sub.edgeMode = st.edgeMode;
        sub.intensity = (p.link ? first.intensity / 100.0f : 1.0f) * (st.secondary.intensity / 100.0f) * 100.0f;
        sub.fromAlpha = first.fromAlpha;
        sub.rgb = first.rgb;
        sub.redScale = first.redScale, sub.redScaleXY = first.redScaleXY;
        sub.greenScale = first.greenScale, sub.greenScaleXY = first.greenScaleXY;
        sub.blueScale = first.blueScale, sub.blueScaleXY = first.blueScaleXY;
        sub.matteMode = p.matteMode;
        sub.thresholdColor = p.thresholdColor;
        sub.applyMode = p.applyMode;
        return secondary_.changed(in, sub);
    }

    // What the user set of both glows, and the margin they need.
    Settings settings(Params const& p, InputContext const& in, OutputContext const& out) const {
        Settings s{.primary = primary_.read(in), .secondary = secondary_.read(in), .edgeMode = EdgeMode::Reflect, .margin = {}};
        ops::FilmGlowSub::Params const& g = s.primary;
        s.edgeMode = in.outputDodResizingEnabled() ? EdgeMode::Transparent : g.edgeMode;
        Point2D t = scaledXY(g.radius, g.radiusXY, 1.0f);
        if (p.secondary) {
            Point2D const r2 = scaledXY(s.secondary.radius, s.secondary.radiusXY, 1.0f);
            t = Point2D{t.x + r2.x, t.y + r2.y};
        }
        if (g.rgb) {
            Point2D const most = maxOf(maxOf(maxOf(Point2D{0, 0}, scaledXY(g.redScale, g.redScaleXY, 0.01f)),
                                             scaledXY(g.greenScale, g.greenScaleXY, 0.01f)),
                                       scaledXY(g.blueScale, g.blueScaleXY, 0.01f));
            t = Point2D{t.x * most.x, t.y * most.y};
        }
        float const h = float(out.size.height);
        float const my = t.y * 3.36f / 1000.0f * h;
        float const mx = t.x * 3.36f / 1000.0f * h / out.pixelAspect * out.downsample.x / out.downsample.y;
        s.margin = Point2D{std::isfinite(mx) ? std::clamp(mx, 0.0f, 1e6f) : 0.0f, std::isfinite(my) ? std::clamp(my, 0.0f, 1e6f) : 0.0f};
        return s;
    }

    kit::Child<ops::FilmGlowSub> primary_;                       // under the effect's own names
    kit::Child<ops::FilmGlowSub> secondary_{"secondaryGlow", true};  // under "secondaryGlow."
};

kit::Registration<FilmGlowSubOperator> const subRegistration("Film Glow Sub", caps::kEngines);
kit::Registration<FilmGlowOperator> const registration("Film Glow", caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_filmGlow
