// "pickwell": restricts an effect to chosen pixels. It answers two outputs:
//
// "matte", the selection matte. With "pcMode" "Off" there is none (no image). Otherwise the stage
// mattes that exist are multiplied ("matteBlend" Multiply), in this order (the post-process gets
// the mode too, and under "View Matte Source" shows its source matte):
//   mask   "mask.shape" "Quire Spline" takes the planar tracker's matte ("mask.quireMatte"), "AE
//          Host Mask" the host's ("mask.aeMatte"); inverted by "mask.invert" ("invert"), faded by
//          "mask.opacity"; the generated shapes are not built yet and give no mask;
//   post   the "mattePostProcess" child over the source, its parameters forwarded under "matte."
//          and the mode handed through ("matte.channel" "None" gives no matte);
//   depth  with "depth.enable", the "mlDepthEstimation" child's matte (its parameters under
//          "depth.");
// the gradient is not built yet and gives none. Without any stage matte every pixel is chosen:
// ones over the request within the source. Then "intensity" reshapes the matte ("levels"): 100
// keeps it, 0 chooses everything, -100 inverts it, beyond 100 hardens it (clamped).
//
// "output" (and "depthMap"), from "background" (the untouched source), "foreground" (the effect's
// result) and "matte" (a selection matte made above): "Off" gives the foreground, else the
// background; "View Matte Source" the matte; "Mask Unchosen Pixels" the background with the pixels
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
// blur) is what the source is read over, so a tile equals the whole frame. Engines: the children's.
#include <algorithm>

#include "core/Parallel.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "framework/UiDefinition.h"
#include "image/Engine.h"
#include "image/OclKernel.h"
#include "ops/colour/compositeColor.h"
#include "ops/colour/fill.h"
#include "ops/colour/invert.h"
#include "ops/colour/levels.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/lerp.h"
#include "ops/composite/matteBlend.h"
#include "ops/matte/setAlpha.h"
#include "tracking/pickwell/PickwellLists.h"
#include "tracking/pickwell/PickwellUi.h"
#include "tracking/pickwell/pickwell.h"

namespace fxx::op_pickwell {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

using Params = ops::Pickwell::Params;
using ops::Pickwell;

ID const kBackground("background"), kForeground("foreground"), kMatte("matte"), kInput("input"), kOutput("output");
ID const kQuireMatte("mask.quireMatte"), kHostMatte("mask.aeMatte");
ID const kMatteScope("matte"), kDepthScope("depth");

constexpr std::uint32_t kFixed = ParamDef::kFlag_NotAnimatable;
constexpr std::uint32_t kDrives = ParamDef::kFlag_ReportChanges;
constexpr std::uint32_t kHidden = ParamDef::kFlag_Hidden;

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
        kit::param("intensity", ParamDef(100.0f, -300.0f, 300.0f).setLabel("Intensity"), &Params::intensity),
        kit::param("savePreset", ParamDef::button(String("Save Preset"), kHidden | ParamDef::kFlag_Button)),
        kit::param("loadPreset", ParamDef::button(String("Load Preset"), kHidden | ParamDef::kFlag_Button)),

        kit::group("mask", "Mask", Operator::InitContext::kGroup_Collapsed),
        kit::perHost(kit::param("mask.shape",
                                ParamDef(std::uint32_t(0), pickwell::shapeItems(true), kFixed | kDrives).setLabel("Shape"),
                                &Params::shape),
                     shapesFor),
        kit::param("mask.opacity", ParamDef(100.0f, 0.0f, 100.0f).setLabel("Opacity"), &Params::maskOpacity),
        kit::param("mask.dilateQuality",
                   ParamDef(std::uint32_t(0), pickwell::dilateQualityItems(), kFixed).setLabel("Dilation Quality")),
        kit::param("mask.dilation", ParamDef(0.0f, -50.0f, 50.0f).setLabel("Dilation")),
        kit::param("mask.invert", ParamDef::boolean(false, kFixed).setLabel("Invert Mask"), &Params::maskInvert),
        kit::param("mask.feather", number(0, 0, 400, "Mask Feather")),
        kit::param("mask.bias", number(0, -100, 100, "Feather Bias", kHidden)),
        kit::param("mask.roundness", number(100, 0, 100, "Roundness")),
        kit::param("mask.roughness", number(0, 0, 100, "Edge Roughness", kHidden)),
        kit::param("mask.roughnessScale", number(50, 0, 100, "Roughness Scale", kHidden)),
        kit::param("mask.roughnessSeed", ParamDef(std::int32_t(0), 0, 10000, kFixed | kHidden).setLabel("Roughness Seed")),
        kit::perHost(kit::param("mask.hostMode", ParamDef(std::uint32_t(0), pickwell::hostMaskModeItems(), kFixed | kDrives)
                                                     .setLabel("Use AE Host Mask")),
                     hiddenUnlessHostMasks),
        kit::perHost(kit::param("mask.selectMask", number(0, 0, 100, "Select Mask", kDrives)), hiddenUnlessHostMasks),
        kit::perHost(kit::param("mask.name", ParamDef(std::uint32_t(0), pickwell::maskNameItems(), kFixed)
                                                 .setLabel("Mask Name Starts With")),
                     hiddenUnlessHostMasks),
        kit::param("mask.center", ParamDef::point(Point2D{0, 0}).setLabel("Mask Center")),
        kit::param("mask.rotation", ParamDef::angle(0.0f).setLabel("Mask Rotation")),
        kit::param("mask.scale", number(90, 0, 800, "Scale Mask")),
        kit::param("mask.scaleX", number(100, 0, 800, "Scale Mask X")),
        kit::param("mask.scaleY", number(100, 0, 800, "Scale Mask Y")),
        kit::param("mask.centerOnShape", ParamDef::boolean(false, kFixed | kHidden).setLabel("Center on Shape")),
        kit::endGroup(),

        kit::group("gradient", "Gradient", Operator::InitContext::kGroup_Collapsed),
        kit::param("gradient.type",
                   ParamDef(std::uint32_t(0), pickwell::gradientTypeItems(), kFixed | kDrives).setLabel("Gradient Type")),
        kit::param("gradient.direction",
                   ParamDef(std::uint32_t(0), pickwell::gradientDirectionItems(), kFixed).setLabel("Gradient Direction")),
        kit::param("gradient.opacity", ParamDef(100.0f, 0.0f, 100.0f).setLabel("Opacity")),
        kit::param("gradient.center", ParamDef::point(Point2D{0, 0}).setLabel("Center")),
        kit::param("gradient.aspect", number(100, 20, 300, "Aspect")),
        kit::param("gradient.radius", number(35, 0, 200, "Central Radius")),
        kit::param("gradient.falloffRadius", number(100, 1, 500, "Falloff Radius")),
        kit::param("gradient.falloff", number(50, 0, 100, "Falloff")),
        kit::param("gradient.size", number(100, 1, 199, "Size")),
        kit::param("gradient.angle", ParamDef::angle(0.0f).setLabel("Angle")),
        kit::param("gradient.invert", ParamDef::boolean(false, kFixed).setLabel("Invert Gradient")),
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
        kit::create(ctx, invert_, lerp_, alphaComposite_, matteBlend_, fill_, setAlpha_, levels_, compositeColor_);
        return Op::init(ctx);
    }
    // The post-process's parameters and groups under "matte.", the depth's under "depth." (all but
    // its output choice).
    void initChildren(InitContext& ctx, ID const& group) {
        if (group == kMatteScope) {
            ScopedInitContextDelegate scoped(kMatteScope, ctx, true);
            matte_.params().init(ID("mattePostProcess"), scoped);
        } else {
            ScopedInitContextDelegate scoped(kDepthScope, ctx, true);
            depth_.ignore(StringList{String("outputMode")}).params().init(ID("mlDepthEstimation"), scoped);
        }
    }

    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        Params const p = params(in);
        if (p.mode == Pickwell::kOff || !matte_.op() || (input != kBackground && input != kMatte)) return out.roi;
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
        OutputContext quire = out;
        in.prepare(kQuireMatte, quire);
        Box const b = source.dod, f = foreground.dod;
        out.dod = b.isEmpty() ? (f.isEmpty() ? b : f) : (f.isEmpty() ? b : b.unite(f));
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* engine = ctx.output.engine;
        if (!engine) fail("the evaluation context has no engine");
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
        if (output == kMatte) return selection(in, ctx, p, matte ? matte : background);
        ctx.image = composed(in, ctx, p, background, foreground, matte);
        return true;
    }

private:
    // The selection matte of the source.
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
        multiply(mask(in, ctx, p));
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

    // The mask stage: the planar tracker's or the host's matte, inverted and faded; none for the
    // shapes that are generated (not built yet) and for "Off".
    ImagePtr mask(InputContext const& in, EvalContext& ctx, Params const& p) const {
        if (p.shape != Pickwell::kQuireSpline && p.shape != Pickwell::kHostMask) return nullptr;
        Engine& engine = *ctx.output.engine;
        ImagePtr m = kit::evalInput(in, ctx, p.shape == Pickwell::kQuireSpline ? kQuireMatte : kHostMatte);
        if (!m) return nullptr;
        if (m->channelMask != Image::kChannelMask_A) {
            m = engine.premultiply(m);
            m = engine.convert(m, m->format, Image::kChannelMask_A);
        }
        m = asFloat(engine, m);
        if (p.maskInvert) {
            EvalContext c = kit::childEval(ctx, ctx.output.roi);
            invert_(in).input(m).run(c);
            m = c.image;
        }
        return strength(in, ctx, m, p.maskOpacity * 0.01f);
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

    // Everything chosen: ones over the request within the source.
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

    static ImagePtr asFloat(Engine& engine, ImagePtr const& image) {
        if (!image || image->format == Image::kFormat_Float || image->format == Image::kFormat_Half) return image;
        return engine.convert(image, Image::kFormat_Float, image->channelMask);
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
    kit::Child<ops::Invert> invert_;
    kit::Child<ops::Lerp> lerp_;
    kit::Child<ops::AlphaComposite> alphaComposite_;
    kit::Child<ops::MatteBlend> matteBlend_;
    kit::Child<ops::Fill> fill_;
    kit::Child<ops::SetAlpha> setAlpha_;
    kit::Child<ops::Levels> levels_;
    kit::Child<ops::CompositeColor> compositeColor_;
};

kit::Registration<PickwellOperator> const registration("Pickwell", caps::kEngines);

// Each group's controls follow its switch: the mask's its shape, the gradient's its type, the
// depth's "depth.enable"; the post-process's controls follow the post-process's own rules.
class PickwellUi final : public UiDefinition {
public:
    PickwellUi() : UiDefinition(kType_Default) {}
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == ID("mask.shape")) ctx.update(ID("mask.*"));
        else if (id == ID("gradient.type")) ctx.update(ID("gradient.*"));
        else if (id == ID("depth.enable")) ctx.update(ID("depth.*"));
        else if (id.base() == kMatteScope && matteUi()) matteUi()->scopedChanged(id, ctx);
        UiDefinition::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        ID const group = id.base(), rest = id.suffix();
        if (group == ID("mask") && rest != ID("shape")) ctx.setEnabled(id, ctx.getValue(ID("mask.shape")).toInt() != 0);
        else if (group == ID("gradient") && rest != ID("type"))
            ctx.setEnabled(id, ctx.getValue(ID("gradient.type")).toInt() != 0);
        else if (group == kDepthScope && rest != ID("enable")) ctx.setEnabled(id, ctx.getValue(ID("depth.enable")).toBool());
        else if (group == kMatteScope && matteUi()) matteUi()->scopedUpdate(id, ctx);
        UiDefinition::update(id, ctx);
    }

private:
    static UiDefinition const* matteUi() {
        static boost::intrusive_ptr<Operator> const probe(Operator::create("mattePostProcess"));
        return probe ? probe->uiDef() : nullptr;
    }
};

}  // namespace

}  // namespace fxx::op_pickwell

namespace fxx {

UiDefinition const& getPickwellUiDef() {
    static op_pickwell::PickwellUi const ui;
    return ui;
}

}  // namespace fxx
