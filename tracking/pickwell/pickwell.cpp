// "pickwell": restricts an effect to chosen pixels. It answers two outputs:
//
// "matte", the selection matte. With "pcMode" "Off" there is none (no image); with "View Matte
// Source" it is the picture the matte is made from (the "matte" input, else the background), which
// "output" then shows. Otherwise the stage mattes that exist are multiplied ("matteBlend" Multiply), in this order:
//   mask      by "mask.shape": "Circle", "Ellipse", "Rectangle", "Rounded Rectangle" drawn by the
//             "vignette" child ("pos" the centre, "size" = scale x min(sx, sy), "aspect" = 100 (sy /
//             sx - 1) when sy > sx, else -100 (sx / sy - 1), sx, sy the axis scales as fractions,
//             "roundness", "rotation", roughness as its distortion, "dist_offset" = seed / 10,
//             the feather as its softness; the circle in frame-height units, the others in the
//             frame's); "Quire Spline" the planar tracker's matte ("mask.quireMatte"), "AE Host
//             Mask" the host's ("mask.aeMatte", reduced to one channel), each grown or shrunk by
//             "dilateErode" and, from a feather of 0.001 on, blurred by it; a generated or
//             feathered edge is then bent by "mask.bias" (the colour corrector's gamma on the matte
//             as grey, its red taken back); inverted by "mask.invert", faded by "mask.opacity";
//   gradient  by "gradient.type": "Circular" the "spotGrad" child, "Linear" the "gradient" child
//             in "gradient.direction", "Strip" its horizontal (top or bottom) or vertical strip,
//             corners pinned a unit square about the centre; the ramps bent by the falloff (g =
//             falloff / 50 - 1: levels of gamma 2|g| + 1, black and white exchanged below 50);
//             inverted by "gradient.invert", faded by "gradient.opacity";
//   post      the "mattePostProcess" child over the source, its parameters forwarded under
//             "matte." and the mode handed through ("matte.channel" "None" gives no matte);
//   depth     with "depth.enable", the "mlDepthEstimation" child's matte (its parameters under
//             "depth."): without a learning library it gives none, and so changes nothing.
// Without any stage matte every pixel is chosen: ones over the request within the source (none
// when the request misses the source). Then "intensity" reshapes the matte ("levels"): 100 keeps
// it, 0 chooses everything, -100 inverts it, beyond 100 hardens it (clamped). Fading by opacity or
// intensity k: m -> (1 - k) + k m for 0 <= k < 1, 1 + k m for -1 <= k < 0, k m - (k - 1) above 1
// and 1 + k m below -1, clamped.
//
// "output" (and "depthMap"), from "background" (the untouched source), "foreground" (the effect's
// result) and "matte" (a selection matte made above): "Off" gives the foreground, else the
// background; "View Matte Source" the "matte" input (that matte source); "Mask Unchosen Pixels" the background with the pixels
// outside the selection tinted red at half strength ("compositeColor"); "On" the foreground through
// the matte over the background ("lerp", "Post-Effect") and/or composited over it
// ("alphaComposite", "Pre-Effect"; "Both" does both), or with "viewMaskMatte" the matte itself
// (white without one). Without a foreground and with "Pre-Effect" the matte becomes the
// background's alpha ("setAlpha").
//
// Without a background there is nothing to choose from: no output (false). A layer that does not
// cover the target (the request within the output's domain) is padded to it. Stage mattes that
// come in another format than float or half become float.
//
// Regions: what the post-process child reads around the request (pre-smoothing, choke, dilation,
// blur) is what the source is read over, and the tracker's or host's mask is read over what its
// dilation and feather read, so a tile equals the whole frame. The generators cover the request
// themselves. Engines: the children's.
#include <algorithm>
#include <cmath>

#include "core/Parallel.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "framework/OperatorManager.h"
#include "framework/UiDefinition.h"
#include "image/Engine.h"
#include "image/OclKernel.h"
#include "ops/colour/colorCorrect.h"
#include "ops/colour/compositeColor.h"
#include "ops/colour/fill.h"
#include "ops/colour/invert.h"
#include "ops/colour/levels.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/lerp.h"
#include "ops/composite/matteBlend.h"
#include "ops/filter/blur.h"
#include "ops/filter/dilateErode.h"
#include "ops/geometry/gradient.h"
#include "ops/geometry/spotGrad.h"
#include "ops/geometry/vignette.h"
#include "ops/matte/extract.h"
#include "ops/matte/setAlpha.h"
#include "tracking/blocks/mlDepthEstimation.h"
#include "tracking/pickwell/PickwellLists.h"
#include "tracking/pickwell/PickwellUi.h"
#include "tracking/pickwell/pickwell.h"
#include "tracking/pickwell/mattePostProcess.h"

namespace fxx::op_pickwell {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

using Params = ops::Pickwell::Params;
using Mask = ops::Pickwell::Mask;
using GradientParams = ops::Pickwell::Gradient;
using ops::Pickwell;

ID const kBackground("background"), kForeground("foreground"), kMatte("matte"), kInput("input"), kOutput("output");
ID const kQuireMatte("mask.quireMatte"), kHostMatte("mask.aeMatte");
ID const kMatteScope("matte"), kDepthScope("depth");

constexpr std::uint32_t kFixed = ParamDef::kFlag_NotAnimatable;
constexpr std::uint32_t kDrives = ParamDef::kFlag_ReportChanges;
constexpr std::uint32_t kHidden = ParamDef::kFlag_Hidden;

constexpr float kMinFeather = 0.001f;  // a tracker or host mask's feather below it blurs nothing

// The host with host masks (named "ae") gets the host-mask shape and its three controls.
bool hostMasks(Host const* host) { return host && host->name() == ID("ae"); }
ParamDef shapesFor(ParamDef def, Host const* host) {
    def.items = pickwell::shapeItems(hostMasks(host));
    return def;
}
ParamDef hiddenUnlessHostMasks(ParamDef def, Host const* host) {
    if (!hostMasks(host)) def.addFlags(kHidden);
    return def;
}
ParamDef number(double value, double min, double max, char const* label, std::uint32_t flags = 0) {
    return ParamDef(value, min, max, flags).setLabel(label);
}

// A parameter read into a field of one of the Params' groups ("mask.", "gradient.").
template <class G, class T>
kit::Row<Params> in(G Params::*group, char const* id, ParamDef def, T G::*field) {
    kit::Row<Params> row(kit::param(id, std::move(def)));
    row.read = [group, field](Params& p, Value const& v, ParamDef const& d, char const* name) {
        (p.*group).*field = kit::detail::read<T>(v, d, name);
    };
    row.write = [group, field](Params const& p) { return kit::detail::write<T>((p.*group).*field); };
    return row;
}
template <class T>
kit::Row<Params> mask(char const* id, ParamDef def, T Mask::*field) {
    return in(&Params::mask, id, std::move(def), field);
}
template <class T>
kit::Row<Params> grad(char const* id, ParamDef def, T GradientParams::*field) {
    return in(&Params::gradient, id, std::move(def), field);
}

// What the "vignette" child is given for a generated shape: the size follows the smaller axis
// scale and the aspect stretches the larger one (positive: taller).
ops::Vignette::Params vignetteOf(Mask const& m, std::int32_t shape) {
    auto safe = [](float v) { return std::fabs(v) >= 0.001f ? v : std::copysign(0.001f, v); };
    float const sx = m.scaleX * 0.01f, sy = m.scaleY * 0.01f;
    float const aspect = sy > sx ? sy / safe(sx) - 1.0f : -(sx / safe(sy) - 1.0f);
    return {.pos = m.center,
            .roundness = m.roundness,
            .size = m.scale * std::min(sx, sy),
            .aspect = aspect * 100.0f,
            .rotation = m.rotation,
            .distortion = m.roughness,
            .distSize = m.roughnessScale,
            .distOffset = float(m.roughnessSeed) * 0.1f,
            .blur = Point2D{m.feather, m.feather},
            .useFrameAspect = shape != Pickwell::kCircle};
}

// The "gradient" child's ramp for "Linear" (the direction itself) and "Strip" (horizontal for the
// vertical directions, vertical for the horizontal ones).
ops::Gradient::Type rampOf(GradientParams const& g) {
    using Type = ops::Gradient::Type;
    if (g.type == Pickwell::kStrip)
        return g.direction == Pickwell::kTopToBottom || g.direction == Pickwell::kBottomToTop ? Type::HorizontalStrip
                                                                                              : Type::VerticalStrip;
    return g.direction >= Pickwell::kTopToBottom && g.direction <= Pickwell::kRightToLeft ? Type(g.direction)
                                                                                          : Type::TopToBottom;
}

class PickwellOperator : public kit::Op<PickwellOperator, Params> {
public:
    static constexpr auto& kName = ops::Pickwell::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("background", PortDef::rgba(String("Background"))),
        kit::input("foreground", PortDef::rgba(String("Foreground")).setOptional(true)),
        kit::input("matte", PortDef::alpha(String("Matte")).setOptional(true)),
        kit::input("mask.quireMatte", PortDef::alpha(String("Quire Matte")).setParentOnly()),
        kit::input("matteLayer", PortDef::rgba(String("Matte Layer"))),
        kit::output("output", PortDef::rgba(String("Output"))),
        kit::output("matte", PortDef::alpha(String("Matte Output"))),
        kit::output("depthMap", PortDef::alpha(String("Depth Map Output"))),
        kit::param("premultiplied", ParamDef::boolean(true, kFixed | kHidden).setLabel("Premultiplied")),
        kit::param("pcMode", ParamDef(std::uint32_t(Pickwell::kOff), pickwell::modeItems(), kFixed | kDrives).setLabel("Pickwell"),
                   &Params::mode),
        kit::param("applyPC", ParamDef(std::uint32_t(Pickwell::kPostEffect), pickwell::applyItems(), kFixed | kHidden)
                                  .setLabel("Apply Pickwell"),
                   &Params::apply),
        kit::param("viewMaskMatte", ParamDef::boolean(false, kFixed).setLabel("View Mask / Matte"), &Params::view),
        kit::param(
            "intensity",
            ParamDef(100.0f, -300.0f, 300.0f)
                .setLabel("Intensity")
                .setHint(
                    "percent: 100 keeps the selection, 0 selects everything, -100 inverts it, above 100 hardens it"),
            &Params::intensity),
        kit::param("savePreset", ParamDef::button(String("Save Preset"), kHidden | ParamDef::kFlag_Button)),
        kit::param("loadPreset", ParamDef::button(String("Load Preset"), kHidden | ParamDef::kFlag_Button)),

        kit::group("mask", "Mask", Operator::InitContext::kGroup_Collapsed),
        kit::perHost(kit::param("mask.shape",
                                ParamDef(std::uint32_t(0), pickwell::shapeItems(true), kFixed | kDrives).setLabel("Shape"),
                                &Params::shape),
                     shapesFor),
        kit::param("mask.opacity",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Opacity")
                       .setHint("percent of the mask applied; 0 selects everything"),
                   &Params::maskOpacity),
        mask("mask.dilateQuality", ParamDef(std::uint32_t(0), pickwell::dilateQualityItems(), kFixed).setLabel("Dilation Quality"),
             &Mask::dilateQuality),
        mask("mask.dilation",
             ParamDef(0.0f, -50.0f, 50.0f)
                 .setLabel("Dilation")
                 .setHint(
                     "pixels the tracker's or host's mask grows (above 0) or shrinks (below 0), at full render scale"),
             &Mask::dilation),
        kit::param("mask.invert", ParamDef::boolean(false, kFixed).setLabel("Invert Mask"), &Params::maskInvert),
        mask("mask.feather",
             number(0, 0, 400, "Mask Feather")
                 .setHint("the edge's softness, in thousandths of the frame height (it follows the frame)"),
             &Mask::feather),
        mask("mask.bias",
             number(0, -100, 100, "Feather Bias", kHidden)
                 .setHint("percent: bends the feathered edge as a gamma, 50 lifts its middle (0.5) to 0.74, -50 lowers "
                          "it to 0.26"),
             &Mask::bias),
        mask("mask.roundness", number(100, 0, 100, "Roundness").setHint("percent: 0 a rectangle, 100 an ellipse"),
             &Mask::roundness),
        mask("mask.roughness",
             number(0, 0, 100, "Edge Roughness", kHidden)
                 .setHint("percent of the edge's random wobble along its normal"),
             &Mask::roughness),
        mask("mask.roughnessScale",
             number(50, 0, 100, "Roughness Scale", kHidden).setHint("percent: the size of the wobble's noise"),
             &Mask::roughnessScale),
        mask("mask.roughnessSeed",
             ParamDef(std::int32_t(0), 0, 10000, kFixed | kHidden)
                 .setLabel("Roughness Seed")
                 .setHint("picks the wobble's noise pattern: each number another"),
             &Mask::roughnessSeed),
        kit::perHost(kit::param("mask.hostMode", ParamDef(std::uint32_t(0), pickwell::hostMaskModeItems(), kFixed | kDrives)
                                                     .setLabel("Use AE Host Mask")),
                     hiddenUnlessHostMasks),
        kit::perHost(
            kit::param("mask.selectMask", number(0, 0, 100, "Select Mask", kDrives)
                                              .setHint("the number of the host's mask used with Choose Single")),
            hiddenUnlessHostMasks),
        kit::perHost(kit::param("mask.name", ParamDef(std::uint32_t(0), pickwell::maskNameItems(), kFixed)
                                                 .setLabel("Mask Name Starts With")),
                     hiddenUnlessHostMasks),
        mask("mask.center", ParamDef::point(Point2D{0, 0}).setLabel("Mask Center"), &Mask::center),
        mask("mask.rotation", ParamDef::angle(0.0f).setLabel("Mask Rotation"), &Mask::rotation),
        mask("mask.scale",
             number(90, 0, 800, "Scale Mask")
                 .setHint("percent of the frame the shape spans (a circle: of the frame height)"),
             &Mask::scale),
        mask("mask.scaleX", number(100, 0, 800, "Scale Mask X").setHint("percent: the shape's horizontal scale"),
             &Mask::scaleX),
        mask("mask.scaleY", number(100, 0, 800, "Scale Mask Y").setHint("percent: the shape's vertical scale"),
             &Mask::scaleY),
        kit::param("mask.centerOnShape", ParamDef::boolean(false, kFixed | kHidden).setLabel("Center on Shape")),
        kit::endGroup(),

        kit::group("gradient", "Gradient", Operator::InitContext::kGroup_Collapsed),
        grad("gradient.type", ParamDef(std::uint32_t(0), pickwell::gradientTypeItems(), kFixed | kDrives).setLabel("Gradient Type"),
             &GradientParams::type),
        grad("gradient.direction",
             ParamDef(std::uint32_t(0), pickwell::gradientDirectionItems(), kFixed).setLabel("Gradient Direction"),
             &GradientParams::direction),
        grad("gradient.opacity",
             ParamDef(100.0f, 0.0f, 100.0f)
                 .setLabel("Opacity")
                 .setHint("percent of the gradient applied; 0 selects everything"),
             &GradientParams::opacity),
        grad("gradient.center", ParamDef::point(Point2D{0, 0}).setLabel("Center"), &GradientParams::center),
        grad("gradient.aspect",
             number(100, 20, 300, "Aspect").setHint("percent: the circular spot's width against its height"),
             &GradientParams::aspect),
        grad("gradient.radius",
             number(35, 0, 200, "Central Radius")
                 .setHint("the circular spot's fully selected radius, percent of half the frame's shorter side"),
             &GradientParams::radius),
        grad("gradient.falloffRadius",
             number(100, 1, 500, "Falloff Radius")
                 .setHint("the width of the circular spot's fade beyond its radius, percent of half the frame's "
                          "shorter side"),
             &GradientParams::falloffRadius),
        grad("gradient.falloff",
             number(50, 0, 100, "Falloff")
                 .setHint("the fade's curve: a circular spot falls off sooner toward 100, later toward 0; a ramp or "
                          "strip is straight at 50, bowed toward 1 above it and toward 0 below"),
             &GradientParams::falloff),
        grad("gradient.size",
             number(100, 1, 199, "Size").setHint("percent of the frame the linear ramp or strip runs over"),
             &GradientParams::size),
        grad("gradient.angle", ParamDef::angle(0.0f).setLabel("Angle"), &GradientParams::angle),
        grad("gradient.invert", ParamDef::boolean(false, kFixed).setLabel("Invert Gradient"), &GradientParams::invert),
        kit::endGroup(),

        kit::group("matte", "Matte", Operator::InitContext::kGroup_Collapsed),
        kit::children("matte"),
        kit::endGroup(),

        kit::group("depth", "Depth Map ML", Operator::InitContext::kGroup_Collapsed),
        kit::param("depth.enable", ParamDef::boolean(false, kFixed | kDrives).setLabel("Enable"), &Params::depth),
        kit::children("depth"),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override { return &getPickwellUiDef(); }

    bool init(InitContext& ctx) override {
        kit::create(ctx, vignette_, invert_, lerp_, alphaComposite_, matteBlend_, fill_, setAlpha_, extract_, levels_, blur_,
                    compositeColor_, gradient_, spotGrad_, colorCorrect_, dilateErode_);
        return Op::init(ctx);
    }
    // The post-process's parameters and groups under "matte.", the depth's under "depth." (all but
    // its output choice).
    void initChildren(InitContext& ctx, ID const& group) {
        if (group == kMatteScope) {
            ScopedInitContextDelegate scoped(kMatteScope, ctx, true);
            matte_.params().init(ID(ops::MattePostProcess::kName), scoped);
        } else {
            ScopedInitContextDelegate scoped(kDepthScope, ctx, true);
            // The learning operators may be absent (a host without them): then there is no depth
            // child, and nothing of it to keep inside.
            using Depth = ops::MLDepthEstimation;
            if (OperatorManager::get().operatorFactory(ID(Depth::kName)))
                depth_.ignore(kit::Typed<Depth>::ids(&Depth::Params::outputMode));
            depth_.params().init(ID(Depth::kName), scoped);
        }
    }

    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        Params const p = params(in);
        if (p.mode == Pickwell::kOff) return out.roi;
        if (input == kQuireMatte || input == kHostMatte) return maskReads(in, p, out);
        if (!matte_.op() || (input != kBackground && input != kMatte)) return out.roi;
        return postProcess(in, p).computeROI(kInput, out);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        if (p.mode == Pickwell::kOff) return Operator::prepare(output, in, out);
        OutputContext source = out;
        source.roi = computeROI(kBackground, in, out);
        in.prepare(kMatte, source);
        source = out;
        source.roi = computeROI(kBackground, in, out);
        in.prepare(kBackground, source);
        OutputContext foreground = out;
        in.prepare(kForeground, foreground);
        for (ID const& id : {kQuireMatte, kHostMatte}) {
            OutputContext m = out;
            m.roi = computeROI(id, in, out);
            in.prepare(id, m);
        }
        if (depth_.op()) {
            // Whatever it holds: the child's preparation is its own affair and moves no box here.
            OutputContext d = out;
            ScopedInputContextDelegate scoped(kDepthScope, in);
            OpAdapter::ExecContext(depth_, scoped).prepareOp(kMatte, d);
        }
        Box const b = source.dod, f = foreground.dod;
        out.dod = b.isEmpty() ? (f.isEmpty() ? b : f) : (f.isEmpty() ? b : b.unite(f));
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Box const target = targetOf(ctx.output);
        ImagePtr background = readyInput(in, ctx, kBackground, target);
        if (!background) {
            ctx.image = nullptr;
            return false;
        }
        ImagePtr const foreground = output == kMatte ? nullptr : readyInput(in, ctx, kForeground, target);
        if (p.mode == Pickwell::kOff) {
            ctx.image = output == kMatte || output == ID("depthMap") ? nullptr : (foreground ? foreground : background);
            return true;
        }
        ImagePtr const matte = kit::evalInput(in, ctx, kMatte);
        if (output == kMatte) {
            // "View Matte Source" shows the picture the matte is made from, not the matte.
            if (p.mode == Pickwell::kViewMatteSource) {
                ctx.image = matte ? matte : background;
                return true;
            }
            return selection(in, ctx, p, matte ? matte : background);
        }
        ctx.image = composed(in, ctx, p, background, foreground, matte);
        return true;
    }

private:
    // The selection matte of the source: the stage mattes multiplied, in the order mask,
    // gradient, post-process, depth.
    bool selection(InputContext const& in, EvalContext& ctx, Params const& p, ImagePtr const& source) const {
        Engine& engine = *ctx.output.engine;
        ImagePtr selected;
        auto multiply = [&](ImagePtr const& stage) {
            if (!stage) return;
            if (!selected) {
                selected = stage;
                return;
            }
            EvalContext c = kit::childEval(ctx, ctx.output.roi);
            matteBlend_(in, {.mode = Value(std::int32_t(ops::MatteBlend::Mode::Multiply))})
                .input(kForeground, selected)
                .input(kBackground, stage)
                .run(c);
            selected = c.image;
        };
        multiply(maskStage(in, ctx, p, source));
        if (ctx.aborted()) return true;
        multiply(gradientStage(in, ctx, p.gradient));
        if (ctx.aborted()) return true;
        {
            EvalContext c = kit::childEval(ctx, ctx.output.roi);
            postProcess(in, p).setInput(kInput, source).evalOp(kOutput, c);
            multiply(asFloat(engine, c.image));
        }
        if (ctx.aborted()) return true;
        if (p.depth && depth_.op()) {
            EvalContext c = kit::childEval(ctx, ctx.output.roi);
            ScopedInputContextDelegate scoped(kDepthScope, in);
            OpAdapter::ExecContext(depth_, scoped).setInput(kInput, source).evalOp(kMatte, c);
            multiply(asFloat(engine, c.image));
        }
        if (ctx.aborted()) return true;
        if (!selected) selected = blank(ctx, source);
        ctx.image = strength(in, ctx, selected, p.intensity * 0.01f);
        return true;
    }

    // The mask stage: a generated shape, or the planar tracker's or the host's matte dilated and
    // feathered; inverted and faded. None for "Off", for a shape past the list and for a missing
    // tracker or host matte.
    ImagePtr maskStage(InputContext const& in, EvalContext& ctx, Params const& p, ImagePtr const& source) const {
        Engine& engine = *ctx.output.engine;
        Mask const& k = p.mask;
        Box const request = ctx.output.roi;
        ImagePtr m;
        if (p.shape >= Pickwell::kCircle && p.shape <= Pickwell::kRoundedRectangle) {
            // A softened shape is drawn over the whole domain and cut to the request: the shape
            // child's softness differs at a tile's edges from the whole frame's (up to a hundredth
            // with a rotation), and a tile must equal the whole frame.
            Box const domain = ctx.output.dod;
            bool const whole = !(k.feather < kMinFeather) && !domain.isEmpty() && !domain.isInfinite() && !request.isEmpty();
            EvalContext c = kit::childEval(ctx, whole ? domain.unite(request) : request);
            vignette_(in, vignetteOf(k, p.shape)).input(source).run(c);
            m = oneChannelFloat(engine, c.image);
            if (m && whole && !(m->dod == request)) m = engine.copyPadded(m, request);
            m = featherBias(in, ctx, m, k.bias);
        } else if (p.shape == Pickwell::kQuireSpline || p.shape == Pickwell::kHostMask) {
            EvalContext c = kit::childEval(ctx, maskReads(in, p, ctx.output));
            m = oneChannelFloat(engine, kit::evalInput(in, c, p.shape == Pickwell::kQuireSpline ? kQuireMatte : kHostMatte));
            if (!m) return nullptr;
            bool const feathered = !(k.feather < kMinFeather);
            EvalContext d = kit::childEval(ctx, feathered ? featherReads(in, k, ctx.output) : request);
            if (dilateErode_.exists()) {
                dilationPass(in, k).input(m).run(d);
                m = asFloat(engine, d.image);
            }
            if (feathered) {
                EvalContext b = kit::childEval(ctx, request);
                featherPass(in, k).input(m).run(b);
                m = featherBias(in, ctx, asFloat(engine, b.image), k.bias);
            }
        }
        if (!m) return nullptr;
        if (p.maskInvert) {
            EvalContext c = kit::childEval(ctx, request);
            invert_(in).input(m).run(c);
            m = c.image;
        }
        return strength(in, ctx, m, p.maskOpacity * 0.01f);
    }

    // The gradient stage: the spot or the ramp, the ramp bent by its falloff; inverted and faded.
    // None for "Off" and a type past the list.
    ImagePtr gradientStage(InputContext const& in, EvalContext& ctx, GradientParams const& g) const {
        Engine& engine = *ctx.output.engine;
        EvalContext c = kit::childEval(ctx, ctx.output.roi);
        if (g.type == Pickwell::kCircular) {
            spotGrad_(in, {.position = g.center, .aspect = g.aspect, .radius = g.radius, .falloffRadius = g.falloffRadius,
                           .falloff = g.falloff})
                .run(c);
        } else if (g.type == Pickwell::kLinear || g.type == Pickwell::kStrip) {
            Point2D const o = g.center;
            gradient_(in, {.type = rampOf(g),
                           .size = g.size,
                           .angle = g.angle,
                           .ul = {o.x - 0.5f, o.y - 0.5f},
                           .ur = {o.x + 0.5f, o.y - 0.5f},
                           .lr = {o.x + 0.5f, o.y + 0.5f},
                           .ll = {o.x - 0.5f, o.y + 0.5f}})
                .run(c);
            float const bend = 2.0f * g.falloff * 0.01f - 1.0f;
            if (!(std::fabs(bend) < 0.001f) && c.image) {
                // Below 50 the same gamma works from the other end: black and white exchanged.
                float const black = bend < 0 ? 100.0f : 0.0f, white = 100.0f - black;
                ImagePtr const ramp = c.image;
                c = kit::childEval(ctx, ctx.output.roi);
                levels_(in, {.inputBlack = black, .inputGamma = 2.0f * std::fabs(bend) + 1.0f, .inputWhite = white,
                             .outputBlack = black, .outputWhite = white})
                    .input(ramp)
                    .run(c);
            }
        } else {
            return nullptr;
        }
        ImagePtr m = asFloat(engine, c.image);
        if (!m) return nullptr;
        if (g.invert) {
            EvalContext i = kit::childEval(ctx, ctx.output.roi);
            invert_(in).input(m).run(i);
            m = i.image;
        }
        return strength(in, ctx, m, g.opacity * 0.01f);
    }

    // The feathered edge bent by the bias: the colour corrector's gamma on the matte as grey, its
    // red taken back as the matte. Bias 0 changes nothing.
    ImagePtr featherBias(InputContext const& in, EvalContext& ctx, ImagePtr const& m, float bias) const {
        if (!m || bias == 0.0f) return m;
        Engine& engine = *ctx.output.engine;
        EvalContext c = kit::childEval(ctx, ctx.output.roi);
        colorCorrect_(in, {.gamma = bias}).input(engine.convert(m, m->format, Image::kChannelMask_RGBA)).run(c);
        ImagePtr const grey = c.image;
        c = kit::childEval(ctx, ctx.output.roi);
        extract_(in, {.selection = ops::Extract::Measure::Red, .linear = true}).input(grey).run(c);
        return asFloat(engine, c.image);
    }

    // The matte mapped through clamped levels by strength k: 1 keeps it, 0 makes it all ones,
    // -1 inverts it, beyond 1 hardens it, below -1 inverts and hardens it.
    ImagePtr strength(InputContext const& in, EvalContext& ctx, ImagePtr const& m, float k) const {
        if (k == 1.0f || !m) return m;
        ops::Levels::Params l{.clamp = true};
        if (k >= 1.0f) l.inputBlack = (1.0f - 1.0f / k) * 100.0f;
        else if (k >= 0.0f) l.outputBlack = (1.0f - k) * 100.0f;
        else if (k >= -1.0f) {
            l.outputBlack = 100.0f;
            l.outputWhite = (k + 1.0f) * 100.0f;
        } else {
            l.inputWhite = -1.0f / k * 100.0f;
            l.outputBlack = 100.0f;
            l.outputWhite = 0.0f;
        }
        EvalContext c = kit::childEval(ctx, ctx.output.roi);
        levels_(in, l).input(m).run(c);
        return c.image;
    }

    // Everything chosen: ones over the request within the source; an empty matte when the
    // request misses the source.
    ImagePtr blank(EvalContext& ctx, ImagePtr const& source) const {
        Engine& engine = *ctx.output.engine;
        Box const box = ctx.output.roi.intersect(source->dod);
        Image::Descriptor d = kit::outputDescriptor(*source, box);
        d.format = Image::kFormat_Float;
        d.channelMask = Image::kChannelMask_A;
        d.alphaType = Image::ALPHA_OPAQUE;
        ImagePtr const ones = engine.create(d, Image::kType_Engine);
        if (box.isEmpty()) return ones;
        if (engine.type() == Engine::kType_OpenCL) {
            ocl::Kernel::Runner(kit::kernel(kName, engine, "image.fill"))
                .args(ones, ones, Pixel{1, 1, 1, 1}, std::int32_t(Image::kChannelMask_RGBA))
                .execute(box);
            return ones;
        }
        Parallel::forEachRow(box.y0, box.y1, [&](int y) {
            float* row = reinterpret_cast<float*>(ones->pixel(box.x0, y));
            std::fill(row, row + box.width(), 1.0f);
        });
        return ones;
    }

    // The image "output" asks for.
    ImagePtr composed(InputContext const& in, EvalContext& ctx, Params const& p, ImagePtr const& background,
                      ImagePtr const& foreground, ImagePtr const& matte) const {
        Engine& engine = *ctx.output.engine;
        bool const pre = p.apply == Pickwell::kPreEffect || p.apply == Pickwell::kBoth;
        bool const post = p.apply == Pickwell::kPostEffect || p.apply == Pickwell::kBoth;
        EvalContext c = kit::childEval(ctx, ctx.output.roi);
        if (!foreground) {
            if (!(pre && matte && p.mode == Pickwell::kOn)) return background;
            setAlpha_(in, {.multiply = background->channelMask == Image::kChannelMask_RGBA})
                .input(background)
                .input(kMatte, matte)
                .run(c);
            return c.image;
        }
        if (p.mode == Pickwell::kViewMatteSource) return matte;
        if (p.mode == Pickwell::kMaskUnchosen) {
            compositeColor_(in, {.opacity = 50, .color = Pixel{1, 0, 0, 1}, .invert = true})
                .input(background)
                .input(kMatte, matte)
                .run(c);
            return c.image;
        }
        if (p.view) {
            if (!matte) {
                fill_(in, {.color = Pixel{1, 1, 1, 1}}).input(background).run(c);
                return c.image;
            }
            return engine.convert(matte, matte->format, Image::kChannelMask_RGBA);
        }
        if (!matte) return background;
        ImagePtr result = foreground;
        if (post) {
            lerp_(in).input(kForeground, result).input(kBackground, background).input(kMatte, matte).run(c);
            result = c.image;
        }
        if (pre) {
            EvalContext over = kit::childEval(ctx, ctx.output.roi);
            alphaComposite_(in).input(kForeground, result).input(kBackground, background).run(over);
            result = over.image;
        }
        return result;
    }

    // The post-process over the user's "matte." values, with the mode handed through: a typed pass
    // would leave the forwarded "mode" to the user, so this one stays by name.
    kit::Pass postProcess(InputContext const& in, Params const& p) const {
        return kit::Pass(matte_, kMatteScope, in, ValueMap{{ID("mode"), Value(p.mode)}});
    }

    // The tracker's or host's mask: its dilation, its feather, and what each reads around the
    // request (the dilation over what the feather reads, the matte over what the dilation reads).
    kit::Pass dilationPass(InputContext const& in, Mask const& k) const {
        return dilateErode_(in, {.quality = ops::DilateErode::Quality(k.dilateQuality), .dilation = k.dilation});
    }
    kit::Pass featherPass(InputContext const& in, Mask const& k) const {
        return blur_(in, {.size = Point2D{k.feather, k.feather}});
    }
    Box featherReads(InputContext const& in, Mask const& k, OutputContext const& out) const {
        return featherPass(in, k).reads(out, out.roi);
    }
    Box maskReads(InputContext const& in, Params const& p, OutputContext const& out) const {
        if (p.shape != Pickwell::kQuireSpline && p.shape != Pickwell::kHostMask) return out.roi;
        Box const dilated = p.mask.feather < kMinFeather ? out.roi : featherReads(in, p.mask, out);
        if (!dilateErode_.exists()) return dilated;
        return dilationPass(in, p.mask).reads(out, dilated);
    }

    static ImagePtr asFloat(Engine& engine, ImagePtr const& image) {
        if (!image || image->format == Image::kFormat_Float || image->format == Image::kFormat_Half) return image;
        return engine.convert(image, Image::kFormat_Float, image->channelMask);
    }
    // A mask as one float channel: a four-channel one premultiplied and reduced to its alpha.
    static ImagePtr oneChannelFloat(Engine& engine, ImagePtr m) {
        if (m && m->channelMask != Image::kChannelMask_A) {
            m = engine.premultiply(m);
            m = engine.convert(m, m->format, Image::kChannelMask_A);
        }
        return asFloat(engine, m);
    }

    // An input made ready for the engine and padded to the target; null without one.
    static ImagePtr readyInput(InputContext const& in, EvalContext const& ctx, ID const& id, Box const& target) {
        ImagePtr image = kit::evalInput(in, ctx, id);
        if (image && !covers(*image, target)) image = ctx.output.engine->copyPadded(image, target);
        return image;
    }

    // The request within the output's domain; the domain when nothing is requested.
    static Box targetOf(OutputContext const& out) {
        if (!out.roi.isEmpty() && !out.dod.isEmpty()) return out.roi.intersect(out.dod);
        if (out.roi.isEmpty() && !out.dod.isEmpty()) return out.dod;
        return out.roi;
    }
    static bool covers(Image const& image, Box const& box) {
        return !image.dod.isEmpty() && !box.isEmpty() && image.dod.contains(box);
    }

    OpAdapter matte_;
    OpAdapter depth_;
    kit::Child<ops::DilateErode> dilateErode_;
    kit::Child<ops::Vignette> vignette_;
    kit::Child<ops::Invert> invert_;
    kit::Child<ops::Lerp> lerp_;
    kit::Child<ops::AlphaComposite> alphaComposite_;
    kit::Child<ops::MatteBlend> matteBlend_;
    kit::Child<ops::Fill> fill_;
    kit::Child<ops::SetAlpha> setAlpha_;
    kit::Child<ops::Extract> extract_;
    kit::Child<ops::Levels> levels_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::CompositeColor> compositeColor_;
    kit::Child<ops::Gradient> gradient_;
    kit::Child<ops::SpotGrad> spotGrad_;
    kit::Child<ops::ColorCorrect> colorCorrect_;
};

kit::Registration<PickwellOperator> const registration("Pickwell", caps::kEngines);

}  // namespace
}  // namespace fxx::op_pickwell
