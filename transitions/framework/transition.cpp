// fxx::Transition (Transition.h), and the bare operator "transition": the ports and the mode
// parameter only, rendering nothing. It is a building block no effect shows; its easing is the
// dissolves' (in/mid/out 0, 0, 50) with a dissolve percentage of 60.
#include "transitions/framework/Transition.h"

#include <vector>

#include "ops/geometry/resize.h"

#include "ops/colour/colorCorrect.h"
#include "image/Engine.h"
#include "transitions/framework/TransitionEasing.h"

namespace fxx {

namespace {

// These must spell the same ids as the ports declared in commonDecl, since preparing and
// evaluating look the clips up by them.
ID const kForeground("foreground", -1, true);
ID const kBackground("background", -1, true);
ID const kOutput("output", -1, true);

// What the base reads of its own rows.
struct Common {
    Transition::Mode mode = Transition::Mode::Auto;
};

// The declarations every transition starts with. A mode outside the menu is Manual.
kit::Decl<Common> const& commonDecl() {
    // Built once, on first use, and shared by all transitions. Both init, which declares the rows,
    // and modeOf, which reads them, go through it, so the menu and its fallback are stated in one
    // place.
    static kit::Decl<Common> const decl{
        kit::input("foreground", "Foreground"),
        kit::input("background", "Background"),
        kit::output(),
        kit::menuOr("transition.mode",
                    kit::menu(Transition::Mode::Auto, Transition::animationModeList(), ParamDef::kFlag_ReportChanges)
                        .setLabel(String("Animation"))
                            .setHint("Auto: the completion follows the clip's time; Manual: Percent Done sets it"),
                    &Common::mode, Transition::Mode::Manual),
    };
    return decl;
}

StringList listOf(std::initializer_list<char const*> items) {
    StringList list;
    for (char const* item : items) list.push_back(String(item, -1, true));
    return list;
}

}  // namespace

// Picks the value that drives the blend. An unknown selector gives 0, which endOf takes for the
// outgoing side.
float Transition::CompletionValues::selected() const {
    switch (select) {
    case 1: return eased;
    case 2: return peak;
    case 3: return mix;
    case 4: return linear;
    case 5: return previousPeak;
    default: return 0;
    }
}

Transition::Transition(char const* name)
    : centerAnimationItems(listOf({"Center", "Start -> End"})),
      sourceAnimationItems(listOf({"Source", "Start -> End"})),
      name_(name) {}

Transition::~Transition() = default;

Transition::Mode Transition::modeOf(std::function<Value(ID const&)> const& get) {
    return commonDecl().readFrom(get, kName).mode;
}

// The order matters: an item's position is the value the parameter holds, and 1 stands for the
// manual mode.
StringList const& Transition::animationModeList() {
    static StringList const items = listOf({"Auto", "Manual Pct Done"});
    return items;
}

StringList const& Transition::borderClipList() {
    static StringList const items = listOf({"Off", "Inside", "Outside"});
    return items;
}

StringList const& Transition::panDirectionList() {
    static StringList const items = listOf({"Left", "Top", "Right", "Bottom"});
    return items;
}

StringList const& Transition::strokeJoinList() {
    static StringList const items = listOf({"Miter", "Bevel", "Round"});
    return items;
}

StringList const& Transition::colorCorrectParams() { return colorcorrect::baseParams(); }

// ---- declarations ----

bool Transition::init(InitContext& ctx) { return init(ctx, EasingPtr(new TransitionEasingInMidOut(0, 0, 50)), 60); }

// Creates the fill and resize children that loadInputs and fitToBox run, and takes over the
// easing. The corrector is not among them: it is set up in initOperators, which is why later code
// asks whether it exists. Derived classes call this before adding their tuning rows, which need
// the easing and the percentage stored here.
bool Transition::init(InitContext& ctx, EasingPtr easingObject, float percent) {
    kit::create(ctx, fillChild, resizeChild);
    easing = std::move(easingObject);
    dissolvePercent = percent;
    commonDecl().declare(ctx);
    return Operator::init(ctx);
}

void Transition::initOperators(InitContext& ctx) { initOperators(ctx, InitContext::kGroup_Collapsed); }

// The corrector gets its parameter list before its init declares the rows. Those rows are read
// back under the prefix "cc." in correctsNothing, so the two must stay in step. A transition that
// skips this call has no colour correction.
void Transition::initOperators(InitContext& ctx, InitContext::GroupMode mode) {
    ctx.beginGroup(ID("cc"), String("Color Correct"), mode);
    colorCorrectChild.adapter().params(colorCorrectParams());
    colorCorrectChild.init(ctx);
    ctx.endGroup();
}

// Only the duration goes through the prefixing delegate, which makes it
// "tuning.dissolve_duration"; the OSC switch goes to ctx directly and keeps its bare id. Needs
// init to have run, for the easing.
void Transition::addDissolveAnimationTuning(InitContext& ctx) {
    ScopedInitContextDelegate tuning(ID("tuning"), ctx);
    ctx.beginGroup(ID("tuning"), String("Animation Tuning"), InitContext::kGroup_Collapsed);
    easing->init(ctx, ID("amount"));
    tuning.addParameter(ID("dissolve_duration"),
                        ParamDef(dissolvePercent, 0.0f, 100.0f, dissolvePercent > 0 ? 0 : ParamDef::kFlag_Hidden)
                            .setLabel(String("Dissolve Duration"))
                            .setHint(String("percent of the transition the cross-fade takes, centred on its middle")));
    // Without a host, or without its feature 0, the switch is hidden, yet still declared and true,
    // so reading it works everywhere.
    bool const controls = ctx.host() && ctx.host()->hasFeature(0);
    ctx.addParameter(ID("osc_enabled"),
                     ParamDef::boolean(true, controls ? 0 : ParamDef::kFlag_Hidden).setLabel(String("OSC Enabled")));
    ctx.endGroup();
}

// The counterpart for transitions driven by "percentDone" instead of "amount"; it declares no
// dissolve duration.
void Transition::addCompositeAnimationTuning(InitContext& ctx) {
    ctx.beginGroup(ID("tuning"), String("Animation Tuning"), InitContext::kGroup_Collapsed);
    easing->init(ctx, ID("percentDone"));
    bool const controls = ctx.host() && ctx.host()->hasFeature(0);
    ctx.addParameter(ID("osc_enabled"),
                     ParamDef::boolean(true, controls ? 0 : ParamDef::kFlag_Hidden).setLabel(String("OSC Enabled")));
    ctx.endGroup();
}

// ---- rendering ----

Engine& Transition::engineOf(EvalContext const& ctx) const {
    return kit::engineOf(name_, ctx);
}

// The box a transition fills: the request as it stands, even where it leaves the frame, or the
// whole frame when the request is infinite. prepare, handOnEnd and loadInputs all use it, so the
// announced domain and the pictures agree.
Box Transition::region(OutputContext const& out) {
    return out.roi.isInfinite() ? Box(0, 0, out.size.width, out.size.height) : out.roi;
}

Transition::CompletionFactors Transition::completionFactors(InputContext const& in, OutputContext const& out) const {
    return easing ? easing->completionFactors(in, out) : CompletionFactors{};
}

// The comparisons are exact, so that a trace of the other clip or of the look still gets rendered.
// The blend value alone is not enough: a dissolve lasting 60 % of the transition, centred, can
// still have a blend of 0 at completion 0.1, which is not an end. Completions outside 0 to 1 count
// as the nearer end.
Transition::End Transition::endOf(CompletionValues const& values) {
    if (values.peak != 0) return End::None;
    float const x = values.selected();
    if (x == 0 && values.linear <= 0) return End::Outgoing;
    if (x == 1 && values.linear >= 1) return End::Incoming;
    return End::None;
}

// On true, ctx.image holds the finished picture and the caller has nothing left to render. On
// false, ctx is untouched and the caller renders as usual.
bool Transition::handOnEnd(InputContext const& in, EvalContext& ctx, CompletionValues const& values) const {
    End const end = endOf(values);
    if (end == End::None) return false;
    // Evaluated into a copy of the context: a missing clip must leave ctx as the leaf expects it.
    EvalContext clip = ctx;
    if (end == End::Incoming) {
        // Without an outgoing clip a transition makes no picture, at its end as anywhere.
        in.eval(kForeground, clip);
        if (!clip.image) return false;
    }
    in.eval(end == End::Outgoing ? kForeground : kBackground, clip);
    // A missing incoming clip at its end goes back to the normal path, where loadInputs puts
    // transparent black in its place.
    if (!clip.image) return false;
    Engine& engine = engineOf(ctx);
    // Brought to the same form as a blended frame: the full region, premultiplied. A straight
    // pixel (1, 0.5, 0.25, 0.5) leaves as (0.5, 0.25, 0.125, 0.5), so there is no jump between an
    // end and the frame beside it.
    ctx.image = engine.premultiply(engine.copyPadded(engine.ready(clip.image), region(ctx.output)));
    return true;
}

bool Transition::prepare(ID const& output, InputContext const& in, OutputContext& out) const {
    in.prepareCopy(kBackground, out);
    in.prepareCopy(kForeground, out);
    // Set before the corrector is prepared, so that it sees the transition's own domain and not
    // one left by the caller.
    out.dod = region(out);
    if (colorCorrectChild.exists()) colorCorrectChild(in).prepareCopyOp(kOutput, out);
    return Operator::prepare(output, in, out);
}

// Success without a picture; derived transitions supply the rendering.
bool Transition::eval(ID const&, InputContext const&, EvalContext&) const { return true; }

namespace {
// The user's master values of the corrector, each times the peak.
ops::ColorCorrect::Params atPeak(ops::ColorCorrect::Params q, float peak) {
    // Works on its own copy, so the values read from the user stay as they are. A brightness of 40
    // at peak 0.5 becomes 20, and at peak 0 all ten are 0. Parameters outside this list pass
    // through unscaled.
    for (float* v : {&q.hue, &q.saturation, &q.brightness, &q.contrast, &q.gamma, &q.temperature, &q.cyanMagenta,
                     &q.red, &q.green, &q.blue})
        *v *= peak;
    return q;
}
}  // namespace

// Corrects the picture already in ctx.image and leaves the result there, so it has to run after
// the blend. The strength follows the peak of the first completion value.
void Transition::postProcess(ID const&, InputContext const& in, EvalContext& ctx) const {
    if (!colorCorrectChild.exists()) return;
    float const peak = completionFactors(in, ctx.output).values[0].peak;
    colorCorrectChild.changed(in, atPeak(colorCorrectChild.read(in), peak)).input(ctx.image).run(ctx);
}

// True when leaving the corrector out would not change the picture. A cheap look at the ten values
// comes first; only if one of them counts is the corrector itself asked.
bool Transition::correctsNothing(InputContext const& in, OutputContext const& out, float peak) const {
    if (!colorCorrectChild.exists()) return true;
    // The user's ten values all 0 at this peak leave the corrector at its defaults, which correct
    // nothing: asked of the values alone (a band of rows asks it, many a frame).
    static std::vector<ID> const forwarded = [] {
        std::vector<ID> ids;
        for (String const& id : colorCorrectParams()) ids.emplace_back(("cc." + id.str()).c_str());
        return ids;
    }();
    bool set = false;
    // The product is tested, not the value: a brightness of 40 at peak 0 changes nothing. Once one
    // product is non-zero, the remaining parameters are no longer read.
    for (ID const& id : forwarded) set = set || in.getParam(id).toFloat() * peak != 0.0f;
    if (!set) return true;
    kit::Pass const pass = colorCorrectChild.changed(in, atPeak(colorCorrectChild.read(in), peak));
    return colorCorrectChild.adapter().op()->handsInputOn(kOutput, pass, out);
}

// ctx.image serves as scratch space, so each clip is taken out of it before the next evaluation
// overwrites it. What it holds on return is not a result; callers use the two references.
void Transition::loadInputs(InputContext const& in, EvalContext& ctx, ImagePtr& foreground, ImagePtr& background) const {
    Engine& engine = engineOf(ctx);
    in.eval(kForeground, ctx);
    foreground = ctx.image;
    in.eval(kBackground, ctx);
    background = ctx.image;
    Box const box = region(ctx.output);
    if (foreground) foreground = engine.copyPadded(engine.ready(foreground), box);
    if (background) background = engine.copyPadded(engine.ready(background), box);
    if (!foreground || background) return;
    // Transparent black of the foreground's layout stands in for the missing incoming clip.
    Image const& f = *foreground;
    Image::Descriptor const d{f.size, f.format, f.channelMask, Image::alphaFor(f.channelMask, f.alphaType), f.dod};
    fillChild(in, {.color = Pixel{0, 0, 0, 0}}).input(engine.create(d, Image::kType_Engine)).run(ctx);
    background = ctx.image;
}

Point2D Transition::AutoAnimatedPoint(InputContext const& in, OutputContext const& out, ID const& start, ID const& end,
                                      ID const& ease) const {
    float const e = in.getParam(ease).toFloat() * 0.01f;
    // The sign picks the kind of curve. An ease of 40 puts the handles at (0.4, 0) and (0.6, 1),
    // slow at both ends; -40 puts them at (0, 0.4) and (1, 0.6), fast at the ends and slow in the
    // middle. 0 is a straight line.
    float const curve[8] = {0, 0, e >= 0 ? e : 0, e >= 0 ? 0 : -e, e >= 0 ? 1 - e : 1, e >= 0 ? 1 : 1 + e, 1, 1};
    // The raw completion, not the eased one; otherwise the transition's easing and this
    // parameter's would both act on the point.
    float const k = completionFactors(in, out).values[0].linear;
    float y = k;
    // If the curve gives no answer, the point moves linearly.
    if (!bezierYAtX(curve, y, 0, 1, true, k)) y = k;
    Point2D const a = kit::detail::readPoint(in.getParam(start)), b = kit::detail::readPoint(in.getParam(end));
    return Point2D{a.x + (b.x - a.x) * y, a.y + (b.y - a.y) * y};
}

// Runs the resize child in the caller's context and puts the context back afterwards. A null image
// passes through, and an image already on the box returns as the same object; two empty boxes
// count as equal whatever their coordinates.
Transition::ImagePtr Transition::fitToBox(ImagePtr image, Box const& box, InputContext const& in, EvalContext& ctx) const {
    if (!image) return image;
    Box const b = image->dod;
    if ((b.isEmpty() && box.isEmpty()) || b == box) return image;
    if (box.isEmpty()) return nullptr;  // nothing to bring it into
    EvalContext const saved = ctx;
    // The child sees the image as its whole frame: target box as region, the image's own box as
    // domain and size, square pixels. The two axes scale independently: 10 by 5 into 20 by 20 is
    // stretched 2 times across and 4 times down.
    ctx.output.roi = box;
    ctx.output.dod = b;
    ctx.output.size = Size{Image::boxWidth(b), Image::boxHeight(b)};
    ctx.output.pixelAspect = 1;
    // "Fit" over the box's corners: the image stretched to exactly the box.
    resizeChild(in, {.p1 = Point2D{float(box.x0), float(box.y0)},
                     .p2 = Point2D{float(box.x1), float(box.y1)},
                     .method = ops::Resize::Method::Fit})
        .input(image)
        .run(ctx);
    // Taken out before the restore, which overwrites ctx.image with the caller's picture.
    ImagePtr const result = ctx.image;
    ctx = saved;
    return result;
}

}  // namespace fxx

namespace fxx::op_transition {
namespace {
// The bare operator is registered by this object's constructor, during static initialisation, so
// no other code has to call anything.
kit::Registration<Transition> const registration("Transition", caps::kBlock);
}  // namespace
}  // namespace fxx::op_transition
