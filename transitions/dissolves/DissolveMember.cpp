// fxx::DissolveMember (DissolveMember.h): the shared frame of the dissolve effects.
#include "transitions/dissolves/DissolveMember.h"

#include "effects/blur/prismBlur.h"
#include "framework/AlphaInPlace.h"
#include "image/Engine.h"
#include "transitions/framework/TransitionEasing.h"
#include "transitions/overlays/CompoundOverlays.h"

namespace fxx {

namespace {

ID const kForeground("foreground", -1, true);
ID const kBackground("background", -1, true);
ID const kOutput("output", -1, true);
ID const kInput("input", -1, true);
ID const kMode("transition.mode", -1, true);
ID const kAmount("amount", -1, true);
ID const kPointAnimation("pointAnimation", -1, true);
ID const kLockEase("tuning.lock_ease", -1, true);

}  // namespace

DissolveMember::~DissolveMember() = default;

Transition::EasingPtr DissolveMember::makeEasing() const {
    return EasingPtr(new TransitionEasingInMidOut(ease_.in, ease_.out, ease_.mid));
}

bool DissolveMember::init(InitContext& ctx) { return DissolveTransition::init(ctx, makeEasing(), percent_); }

UiDefinition const* DissolveMember::uiDef() const { return &DissolveUiDef::shared(); }

Box DissolveMember::clipBox(InputContext const&, OutputContext const& out) const { return region(out); }

Box DissolveMember::computeROI(ID const& input, InputContext const& in, OutputContext const& out) const {
    if (input == kForeground || input == kBackground) return clipBox(in, out);
    return region(out);
}

Box DissolveMember::boxFor(Box const& reads, OutputContext const& out) {
    Box const r = region(out);
    if (reads.isEmpty() || r.contains(reads)) return r;
    return Box(0, 0, out.size.width, out.size.height).unite(r);
}

bool DissolveMember::prepareMember(ID const& output, InputContext const& in, OutputContext& out, OpAdapter const* child,
                                   InputContext const* scope, Settings const& settings) const {
    DissolveTransition::prepare(output, in, out);
    Box const box = clipBox(in, out);
    if (box != region(out)) {
        OutputContext wide = out;
        wide.roi = box;
        in.prepareCopy(kBackground, wide);
        in.prepareCopy(kForeground, wide);
    }
    if (child && child->op()) {
        OpAdapter::ExecContext ec(*child, scope ? *scope : in);
        for (auto const& [id, value] : settings) ec.setParam(id, value);
        ec.prepareCopyOp(kOutput, out);
    }
    // The dissolve renders exactly the region, whatever its children would grow to.
    out.dod = region(out);
    return !out.dod.isEmpty();
}

Box DissolveMember::passReads(OpAdapter const& child, InputContext const& parent, Settings const& settings,
                              OutputContext const& out) const {
    if (!child.op()) return region(out);
    OpAdapter::ExecContext ec(child, parent);
    for (auto const& [id, value] : settings) ec.setParam(id, value);
    OutputContext request = out;
    request.roi = region(out);
    // The dissolve's own domain is only the region it renders, not its clips' box: the pass then
    // says all it reads, beyond the frame too, not folded into the region (a smear folds samples at
    // its picture's edges), and reads outside the region take the clips over the whole frame. A
    // caller that names the pictures' box (the rays: the frame) keeps it.
    if (request.dod == request.roi) request.dod = Box::infiniteBox();
    return ec.computeROI(kInput, request);
}

void DissolveMember::loadInputsOver(Box const& box, InputContext const& in, EvalContext& ctx, ImagePtr& foreground,
                                    ImagePtr& background) const {
    Box const saved = ctx.output.roi;
    ctx.output.roi = box;
    loadInputs(in, ctx, foreground, background);
    ctx.output.roi = saved;
}

void DissolveMember::mixOver(Box const& box, ID const& output, InputContext const& in, EvalContext& ctx,
                             CompletionValues const& values, bool straight) const {
    Box const saved = ctx.output.roi;
    ctx.output.roi = box;
    mix(output, in, ctx, values, straight);
    ctx.output.roi = saved;
}

void DissolveMember::mixFloatOver(Box const& box, ID const& output, InputContext const& in, EvalContext& ctx,
                                  CompletionValues const& values, bool straight) const {
    ImagePtr foreground, background;
    loadInputsOver(box, in, ctx, foreground, background);
    Engine& engine = engineOf(ctx);
    auto inFloat = [&](ImagePtr const& image) {
        return image ? engine.convert(image, Image::kFormat_Float, Image::kChannelMask_RGBA) : image;
    };
    Box const saved = ctx.output.roi;
    ctx.output.roi = box;
    mix(output, in, ctx, inFloat(foreground), inFloat(background), values, straight);
    ctx.output.roi = saved;
}

DissolveMember::ImagePtr DissolveMember::runPass(OpAdapter const& child, InputContext const& parent,
                                                 Settings const& settings, ImagePtr picture, EvalContext& ctx) const {
    return runPassOver(region(ctx.output), child, parent, settings, std::move(picture), ctx);
}

DissolveMember::ImagePtr DissolveMember::runPrismPass(OpAdapter const& prism, InputContext const& parent,
                                                      Settings const& settings, EvalContext& ctx) const {
    if (!ctx.image) return nullptr;
    Engine& engine = engineOf(ctx);
    // The picture is handed over: converted where it lies when nothing else holds it.
    runPass(prism, parent, settings, kit::premultipliedOwn(engine, std::move(ctx.image)), ctx);
    if (ctx.image) ctx.image = kit::straightenedOwn(engine, std::move(ctx.image));
    return ctx.image;
}

DissolveMember::ImagePtr DissolveMember::runPassOver(Box const& r, OpAdapter const& child, InputContext const& parent,
                                                     Settings const& settings, ImagePtr picture, EvalContext& ctx,
                                                     bool handOver) const {
    // Nothing to stylise (no outgoing clip): no picture, whatever a child would draw on nothing.
    if (!picture) {
        ctx.image = nullptr;
        return nullptr;
    }
    OpAdapter::ExecContext ec(child, parent);
    for (auto const& [id, value] : settings) ec.setParam(id, value);
    OutputContext const saved = ctx.output;
    ctx.output.roi = r;
    // The transition's output never grows beyond its clips: the child's domain is its picture's
    // box, so its edge handling holds there, the same in a tile as in the whole frame.
    ctx.output.dod = picture->dod;
    if (handOver && child.op())
        ec.handOver(kInput, std::move(picture));
    else
        ec.setInput(kInput, picture);
    if (child.op())
        ec.evalOp(kOutput, ctx);
    else
        ctx.image = picture;
    ctx.output.roi = saved.roi;
    ctx.output.dod = saved.dod;
    // A child that leaves its picture as it came (strength 0) hands on all of it: the dissolve
    // gives the box only.
    if (ctx.image && ctx.image->dod != r) ctx.image = engineOf(ctx).copyPadded(ctx.image, r);
    return ctx.image;
}

// ---- one pass over the mix ----

void MixPassMember::initOperators(InitContext& ctx) {
    if (!group_.child) return;
    ScopedInitContextDelegate scoped(scope_, ctx, true);
    ctx.beginGroup(scope_, String(group_.label), InitContext::kGroup_Open);
    declareOwn(scoped);
    configure(child_);
    child_.init(ID(group_.child), scoped);
    ctx.endGroup();
}

bool MixPassMember::prepare(ID const& output, InputContext const& in, OutputContext& out) const {
    ScopedInputContextDelegate scoped(scope_, in);
    return prepareMember(output, in, out, &child_, &scoped,
                         passSettings(in, scoped, out, completionFactors(in, out).values[0]));
}

bool MixPassMember::eval(ID const& output, InputContext const& in, EvalContext& ctx) const {
    CompletionValues const v = completionFactors(in, ctx.output).values[0];
    if (endsAreClips() && handOnEnd(in, ctx, v)) return true;
    ScopedInputContextDelegate scoped(scope_, in);
    Settings const s = passSettings(in, scoped, ctx.output, v);
    Box const box = boxFor(passReads(child_, scoped, s, ctx.output), ctx.output);
    if (mixesInFloat())
        mixFloatOver(box, output, in, ctx, v, passTakesStraight());
    else
        mixOver(box, output, in, ctx, v, passTakesStraight());
    if (ctx.image) ctx.image = passPicture(ctx.image, ctx);
    if (handsMixOver())
        runPassOver(region(ctx.output), child_, scoped, s, std::move(ctx.image), ctx, true);
    else
        runPass(child_, scoped, s, ctx.image, ctx);
    postProcess(output, in, ctx);
    return true;
}

Box MixPassMember::clipBox(InputContext const& in, OutputContext const& out) const {
    ScopedInputContextDelegate scoped(scope_, in);
    return boxFor(passReads(child_, scoped, passSettings(in, scoped, out, completionFactors(in, out).values[0]), out),
                  out);
}

bool ClipPassMember::prepare(ID const& output, InputContext const& in, OutputContext& out) const {
    ScopedInputContextDelegate scoped(scope_, in);
    return prepareMember(output, in, out, &child_, &scoped, passesOf(in, scoped, out).outgoing);
}

bool ClipPassMember::eval(ID const& output, InputContext const& in, EvalContext& ctx) const {
    ScopedInputContextDelegate scoped(scope_, in);
    Passes const passes = passesOf(in, scoped, ctx.output);
    // At its ends the passes have no strength and the mix is one clip: hand that clip on.
    if (handOnEnd(in, ctx, passes.main)) return true;
    ImagePtr foreground, background;
    loadInputsOver(readsBox(passes, scoped, ctx.output), in, ctx, foreground, background);
    if (!foreground && noOutgoingFails()) {
        ctx.image = nullptr;
        return false;
    }
    // Outside the dissolve the mix hands one clip on untouched: the other one's pass (a smear of
    // hundreds of samples a pixel) is not run, and the shown clip stands in for it.
    float const x = passes.main.selected();
    bool const both = foreground && background;
    if (!both || x != 1.0f) foreground = runPass(child_, scoped, passes.outgoing, foreground, ctx);
    if (background && (!both || x != 0.0f)) background = runPass(child_, scoped, passes.incoming, background, ctx);
    if (both && x == 0.0f) background = foreground;
    if (both && x == 1.0f) foreground = background;
    mix(output, in, ctx, std::move(foreground), std::move(background), passes.main);
    postProcess(output, in, ctx);
    return true;
}

Box ClipPassMember::clipBox(InputContext const& in, OutputContext const& out) const {
    ScopedInputContextDelegate scoped(scope_, in);
    return readsBox(passesOf(in, scoped, out), scoped, out);
}

Box ClipPassMember::readsBox(Passes const& passes, InputContext const& scoped, OutputContext const& out) const {
    return boxFor(passReads(child_, scoped, passes.outgoing, out).unite(passReads(child_, scoped, passes.incoming, out)),
                  out);
}

// ---- the point group ----

namespace {

// "pointAnimation": the main point, or the point travelling from "startPt" to "endPt".
enum class PointAnimation { Main, StartToEnd };

struct PointParams {
    PointAnimation animation = PointAnimation::Main;
    Point2D main{0, 0};
};

// The group's rows; the start and end points, with their ease, are read by AutoAnimatedPoint.
kit::Decl<PointParams> pointRows(PointGroup const& g) {
    return {
        kit::param("pointAnimation",
                   kit::menu(PointAnimation::Main, {g.source ? "Source" : "Center", "Start -> End"},
                             ParamDef::kFlag_ReportChanges)
                       .setLabel(String(g.menuLabel)),
                   &PointParams::animation),
        kit::param("mainPt", ParamDef::point(Point2D{0, 0}).setLabel(String(g.mainLabel)), &PointParams::main),
        kit::param("startPt", ParamDef::point(g.start).setLabel(String(g.startLabel))),
        kit::param("endPt", ParamDef::point(g.end).setLabel(String(g.endLabel))),
        kit::param("easePt", ParamDef(25.0f, -100.0f, 100.0f)
                                 .setLabel(String(g.easeLabel))
                                 .setHint("percent: above 0 the point starts and stops slowly, below 0 quickly")),
    };
}

}  // namespace

void declarePointGroup(Operator::InitContext& ctx, PointGroup const& g) {
    ctx.beginGroup(ID(g.group), String(g.label), Operator::InitContext::kGroup_Open);
    pointRows(g).declare(ctx);
    ctx.endGroup();
}

Point2D pointOfFrame(Transition const& transition, Operator::InputContext const& in, Operator::OutputContext const& out) {
    // What is read (the menu and the main point) is the same in every group.
    static kit::Decl<PointParams> const rows = pointRows(PointGroup{"", "", "", false, "", {}, "", {}, "", ""});
    PointParams const p = rows.read(in, "point group");
    if (p.animation == PointAnimation::StartToEnd)
        return transition.AutoAnimatedPoint(in, out, ID("startPt"), ID("endPt"), ID("easePt"));
    return p.main;
}

StringList const& prismPathParams() {
    static StringList const items = [] {
        StringList list;
        for (char const* id : {"applyMix", "applyMode", "falloff", "smoothMode", "smoothness", "transform.xformScale",
                               "transform.scaleStart", "transform.scaleStartXY", "transform.scaleEnd",
                               "transform.scaleEndXY", "transform.angleStart", "transform.angleEnd",
                               "transform.positionStart", "transform.positionEnd", "transform.lockCenter",
                               "transform.centerStart", "transform.centerEnd"})
            list.push_back(String(id, -1, true));
        return list;
    }();
    return items;
}

// ---- the prism group ----

namespace {

// The group's own rows, declared through its scope before the prism's.
struct PrismGroupParams {
    bool enable = false;
    float amount = 0;  // percent of the prism's "Global Transform"
};

kit::Decl<PrismGroupParams> prismGroupRows(bool enable, double amount) {
    return {
        kit::param("enable", ParamDef::boolean(enable, ParamDef::kFlag_ReportChanges).setLabel("Enable"),
                   &PrismGroupParams::enable),
        kit::param("amount",
                   ParamDef(amount, 0.0, 400.0)
                       .setLabel("Amount")
                       .setHint("percent of the prism smear's start and end transforms applied: its spread"),
                   &PrismGroupParams::amount),
    };
}

// The values are always there; the defaults only name what an empty value reads as.
kit::Decl<PrismGroupParams> const& prismGroupReader() {
    static kit::Decl<PrismGroupParams> const rows = prismGroupRows(false, 0.0);
    return rows;
}
PrismGroupParams prismGroup(Operator::InputContext const& scoped) {
    return prismGroupReader().read(scoped, "prism group");
}

}  // namespace

void declarePrismGroup(Operator::InitContext& ctx, OpAdapter& prism, bool enable, double amount) {
    static StringList const shown = [] {
        StringList list;
        for (char const* id : {"prism.weight", "prism.color1", "prism.color2", "prism.color3"})
            list.push_back(String(id, -1, true));
        return list;
    }();
    Operator::ScopedInitContextDelegate scoped(kPrismScope, ctx, true);
    ctx.beginGroup(kPrismScope, String("Prism"), Operator::InitContext::kGroup_Collapsed);
    prismGroupRows(enable, amount).declare(scoped);
    prism.params(shown).init(ID(ops::PrismBlur::kName), scoped);
    ctx.endGroup();
}

bool prismOn(Operator::InputContext const& scoped) { return prismGroup(scoped).enable; }

DissolveMember::Settings prismSettings(OpAdapter const& prism, Operator::InputContext const& scoped, float k) {
    ops::PrismBlur::Params const user = kit::Typed<ops::PrismBlur>::read(prism, scoped);
    ops::PrismBlur::Params p = user;
    p.xformScale = prismGroup(scoped).amount * k;
    return typedSettings<ops::PrismBlur>(prism, user, p);
}

// ---- UI definitions ----

namespace {
// "amount" is the user's in Manual mode ("transition.mode" as the base's table reads it).
bool manual(UiDefinition::UpdateContext const& ctx) {
    return Transition::modeOf([&ctx](ID const& id) { return ctx.getValue(id); }) == Transition::Mode::Manual;
}
}  // namespace

void DissolveUiDef::changed(ID const& id, ChangeContext const& ctx) const {
    if (id == kMode) ctx.update(kMode);
    UiDefinition::changed(id, ctx);
}

void DissolveUiDef::update(ID const& id, UpdateContext const& ctx) const {
    if (id == kMode) ctx.setEnabled(kAmount, manual(ctx));
    UiDefinition::update(id, ctx);
}

// The dissolve window, manual completion and easing-curve controls every dissolve shows.
Overlay* DissolveUiDef::overlay() const { return new DissolveOverlay; }

DissolveUiDef const& DissolveUiDef::shared() {
    static DissolveUiDef const definition;
    return definition;
}

void DissolveRules::changed(ID const& id, ChangeContext const& ctx) const {
    rules_.changed(id, ctx);
    DissolveUiDef::changed(id, ctx);
}

void DissolveRules::update(ID const& id, UpdateContext const& ctx) const {
    rules_.update(id, ctx);
    DissolveUiDef::update(id, ctx);
}

void PointDissolveUiDef::changed(ID const& id, ChangeContext const& ctx) const {
    if (id == kPointAnimation) {
        ctx.update(kPointAnimation);
        return;
    }
    DissolveUiDef::changed(id, ctx);
}

void PointDissolveUiDef::update(ID const& id, UpdateContext const& ctx) const {
    if (id != kPointAnimation) {
        DissolveUiDef::update(id, ctx);
        return;
    }
    Value const v = ctx.getValue(kPointAnimation);
    std::int32_t const mode = v.type() == Value::kType_Int || v.type() == Value::kType_UInt ? v.toInt() : 0;
    if (mode != 0 && mode != 1) return;
    ctx.setEnabled(ID("mainPt"), mode == 0);
    for (char const* other : {"startPt", "endPt", "easePt"}) ctx.setEnabled(ID(other), mode == 1);
}

PointDissolveUiDef const& PointDissolveUiDef::shared() {
    static PointDissolveUiDef const definition;
    return definition;
}

PrismGroupUiDef::PrismGroupUiDef() { addDisabler(ID("prism.enable")); }

void PrismGroupUiDef::update(ID const& id, UpdateContext const& ctx) const {
    ID const enable("prism.enable");
    if (id != enable && id.hasBase("prism")) {
        auto const get = [&ctx](ID const& name) { return ctx.getValue(ID(kPrismScope, name)); };
        ctx.setEnabled(id, prismGroupReader().readFrom(get, "prism group").enable);
        return;
    }
    DissolveUiDef::update(id, ctx);
}

PrismGroupUiDef const& PrismGroupUiDef::shared() {
    static PrismGroupUiDef const definition;
    return definition;
}

void DissolveCrossUiDef::changed(ID const& id, ChangeContext const& ctx) const {
    if (id == kMode || id == kLockEase || id == ID("smear.motionBlur.enabled")) ctx.update(id);
}

void DissolveCrossUiDef::update(ID const& id, UpdateContext const& ctx) const {
    if (id == kMode) ctx.setEnabled(kAmount, manual(ctx));
    Value const lock = ctx.getValue(kLockEase);
    if (lock.type() == Value::kType_Bool) {
        ctx.setEnabled(ID("tuning.ease_in_flip_h"), !lock.toBool());
        ctx.setEnabled(ID("tuning.ease_out_flip_h"), !lock.toBool());
    }
}

// The cross dissolves' controls: both easing curves and the zoom overlap.
Overlay* DissolveCrossUiDef::overlay() const { return new DissolveCrossOverlay; }

}  // namespace fxx
