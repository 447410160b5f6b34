// "keyer": keys a foreground against a blue or green screen, or against a measure of its colour,
// and finishes it. Stages, each a child but the screen key, in order:
//   1. "deartifact" cleans the input ("deartifact.enable");
//   2. the primary selection ("primary.*") makes a matte: a screen key (below) for "Blue Screen"
//      and "Green Screen", else the "extract" child's window on the measure (selection - 2, its
//      "position" and "range"); the "matteAdjust" child refines it ("primary.clipBlack" ...);
//   3. the secondary selection ("secondary.enable"), made the same way under "secondary.*", is
//      blended over it by the secondary "matteBlend" child ("secondary.mode", "secondary.amount");
//   4. hosts with holdout mattes (HostCap::Bit25): the chosen channel of "holdoutMatte"
//      and of "garbageMatte" (extract, linear; "Alpha" is extract's eleventh measure) blended over
//      the matte by their own matteBlend children, the garbage one subtracting by default;
//   5. "setAlpha" puts the combined matte into the input's alpha (multiplying it, unless the host
//      composites: capability bit 0x2);
//   6. "colorSuppress" takes the screen's spill off ("suppress.*"; a screen key only, amount not 0);
//   7. "colorCorrect" ("cc.*": its master parameters; found by identifier, the stage is skipped in a
//      service without it), then, for "output" and "composite", the "dve" transform ("dve.*");
//   8. "lightWrap" wraps the background's light into the edges ("wrap.*", with a background or when
//      its own output is asked), "edgeComposite" treats the edge ("edge.*");
//   9. hosts that composite: "output" premultiplied ("premultiply", offered unless bit 0x4 says the
//      host premultiplies), "composite" over the background ("composite" child; over transparent
//      black from the "fill" child without one).
// Each output stops where its result is ready: "background" (the input as it came), "foreground"
// (after stage 1, never keyed), "primary", "secondary" (nothing while it is off), "holdoutMatte",
// "garbageMatte" (nothing without that input), "matte" (after 4), "lightWrap", "edge", "output",
// "composite". The children see the host with capability bit 0x1 (colorSuppress's edge lift).
//
// Screen key, with d = blue - green ("Blue Screen") or green - red ("Green Screen") of the input as
// made ready, fg = "foreground" / 200 and bg = "background" / 100: 1 where d <= fg, 0 where d > bg,
// else 1 - (fg + (d - fg) / (bg - fg)) clamped to [0, 1] (fg enters twice: just above fg the matte
// is 1 - fg). Every layout is read as a kernel reads it (one channel as its value four times).
// Engines: the CPU rows and the kernel "taveno.key" agree within 1e-5; the children as they state.
//
// Regions are composed backwards from the request: the edge stage's reads, the light wrap's reads
// of them, the region the transform needs of those (DVE::calcROI), the selections' refinement reads
// of that; the input is read over all of it and the result is cut to the request.
#include <array>

#include "ops/colour/colorCorrect.h"
#include "ops/geometry/DVE.h"
#include "framework/Composite.h"
#include "framework/PixelMap.h"
#include "framework/UiDefinition.h"
#include "ops/colour/fill.h"
#include "ops/composite/composite.h"
#include "ops/composite/edgeComposite.h"
#include "ops/composite/matteBlend.h"
#include "ops/filter/deartifact.h"
#include "ops/geometry/dve.h"
#include "ops/matte/HostWord.h"
#include "ops/matte/colorSuppress.h"
#include "ops/matte/extract.h"
#include "ops/matte/keyer.h"
#include "ops/matte/lightWrap.h"
#include "ops/matte/matteAdjust.h"
#include "ops/matte/premultiply.h"
#include "ops/matte/setAlpha.h"
#include "ui/ScopedOverlayProxy.h"

namespace fxx::op_keyer {
namespace {

using kit::ImagePtr;

using namespace hostword;

// The host the children see: the keyer's own with HostCap::Bit0 set (no host has none of the bits).
class HostProxy : public Host {
public:
    explicit HostProxy(Host const* host) : host_(host) {}
    ID name() const override { return host_ ? host_->name() : ID(); }
    std::uint32_t flags() const override { return (host_ ? host_->flags() : 0u) | std::uint32_t(HostCap::Bit0); }
    bool supports(std::int32_t feature) const override { return host_ && host_->supports(feature); }
    std::int32_t integerInfo() const override { return host_ ? host_->integerInfo() : 0; }

private:
    Host const* host_;
};

// For one prepare or eval: the output context's host replaced by its proxy, and the request kept;
// both are put back on every exit.
class CallScope {
public:
    explicit CallScope(Operator::OutputContext& out) : out_(out), host_(out.host), request_(out.roi), proxy_(out.host) {
        out.host = &proxy_;
    }
    ~CallScope() {
        out_.host = host_;
        out_.roi = request_;
    }
    CallScope(CallScope const&) = delete;
    CallScope& operator=(CallScope const&) = delete;

    Host const* host() const { return host_; }  // the keyer's own

private:
    Operator::OutputContext& out_;
    Host const* host_;
    Box request_;
    HostProxy proxy_;
};

// The selections: the two screen keys, then the measures of the extract child from "Luminance" on.
using Screen = ops::Keyer::Screen;
constexpr std::int32_t kMeasures = ops::Keyer::kMeasures;

StringList const& screenItems() {
    static StringList const items{String("Blue Screen"), String("Green Screen"), String("Luminance"), String("Hue"),
                                  String("Saturation"),  String("Average"),      String("Red"),       String("Green"),
                                  String("Blue"),        String("Cyan"),         String("Magenta"),   String("Yellow")};
    return items;
}

// The holdout and garbage channels, and the extract child's measure of each.
using Channel = ops::Keyer::Channel;
StringList const& channelItems() {
    static StringList const items{String("Red"), String("Green"), String("Blue"), String("Alpha"), String("Luminance")};
    return items;
}
constexpr ops::Extract::Measure kChannelMeasure[] = {ops::Extract::Measure::Red, ops::Extract::Measure::Green,
                                                     ops::Extract::Measure::Blue, ops::Extract::Measure::Alpha,
                                                     ops::Extract::Measure::Luminance};

char const* const kAdjustIds[] = {"clipBlack", "clipWhite", "adjust", "blur", "wrap", "invert"};
char const* const kSuppressIds[] = {"color", "amount", "range", "edge"};

ID const kInput("input"), kBackground("background"), kForeground("foreground"), kMatte("matte");
ID const kComposite("composite"), kPrimary("primary"), kSecondary("secondary"), kLightWrap("lightWrap"), kEdge("edge");

// One selection's settings, under its scope ("primary.selection" ...).
struct Selection {
    Screen index = Screen::Blue;  // a position in screenItems
    float background = 50;        // percent
    float foreground = 0;         // percent
    float position = 100;         // percent, the extract child's
    float range = 80;             // percent, the extract child's
};

// The rows of a selection, declared and read under its scope; the secondary's blend sits between
// its choice and its thresholds.
kit::Decl<Selection> const kSelection{
    kit::param("selection", kit::menu(Screen::Blue, screenItems(), ParamDef::kFlag_ReportChanges).setLabel("Extract On"),
               &Selection::index),
    kit::children("blend"),
    kit::param("background", ParamDef(50.0, 0.0, 100.0).setLabel("Background"), &Selection::background),
    kit::param("foreground", ParamDef(0.0, 0.0, 100.0).setLabel("Foreground"), &Selection::foreground),
    kit::param("position", ParamDef(100.0, 0.0, 100.0).setLabel("Position"), &Selection::position),
    kit::param("range", ParamDef(80.0, 0.0, 100.0).setLabel("Range"), &Selection::range),
};

using Params = ops::Keyer::Params;

// Where each stage of one render works, composed backwards from the request.
struct Plan {
    Box request;     // what is asked
    Box edge;        // what the edge stage reads of the light-wrapped foreground
    Box wrap;        // what the light wrap reads of the transformed foreground
    Box keyed;       // where the foreground is keyed and corrected
    Box input;       // what is read of the input
    Box background;  // what is read of the background
};

class KeyerOperator : public kit::Op<KeyerOperator, Params> {
public:
    static constexpr auto& kName = ops::Keyer::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::input("background", "Background"),
        kit::forHosts(kit::input("holdoutMatte", PortDef::rgba(String("Holdout Matte")).setOptional(true)), holdouts),
        kit::forHosts(kit::input("garbageMatte", PortDef::rgba(String("Garbage Matte")).setOptional(true)), holdouts),
        kit::output("output", "Output"),
        kit::forHosts(kit::output("composite", PortDef::rgba(String("Composite")).setOptional(true)), composites),
        kit::output("foreground", "Foreground"),
        kit::output("background", "Background"),
        kit::output("matte", PortDef::alpha(String("Combined Matte"))),
        kit::output("primary", PortDef::alpha(String("Primary Matte"))),
        kit::output("secondary", PortDef::alpha(String("Secondary Matte"))),
        kit::forHosts(kit::output("holdoutMatte", PortDef::alpha(String("Holdout Matte"))), holdouts),
        kit::forHosts(kit::output("garbageMatte", PortDef::alpha(String("Garbage Matte"))), holdouts),
        kit::output("lightWrap", PortDef::alpha(String("Light Wrap"))),
        kit::output("edge", PortDef::alpha(String("Edge"))),
        kit::forHosts(kit::param("premultiply", ParamDef::boolean(true).setLabel("Premultiply Result"), &Params::premultiply),
                      offersPremultiply),
        kit::group("deartifact", "DeArtifact", InitContext::kGroup_Collapsed),
        kit::param("deartifact.enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Enable"),
                   &Params::deartifact),
        kit::children("deartifact"),
        kit::endGroup(),
        kit::group("primary", "Primary Matte", InitContext::kGroup_Open),
        kit::children("primary"),
        kit::shown("primary.selection", kit::menu(Screen::Blue, screenItems()), &Params::selection),
        kit::shown("primary.background", ParamDef(50.0, 0.0, 100.0), &Params::background),
        kit::shown("primary.foreground", ParamDef(0.0, 0.0, 100.0), &Params::foreground),
        kit::shown("primary.blur", ParamDef::gangedBlur(0.0f, 0.0f, 200.0f), &Params::blur),
        kit::endGroup(),
        kit::group("secondary", "Secondary Matte", InitContext::kGroup_Collapsed),
        kit::param("secondary.enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Enable"),
                   &Params::secondary),
        kit::children("secondary"),
        kit::endGroup(),
        kit::forHosts(kit::group("holdout", "Holdout Matte", InitContext::kGroup_Collapsed), holdouts),
        kit::forHosts(kit::param("holdout.channel", kit::menu(Channel::Alpha, channelItems()).setLabel("Channel"), &Params::holdout),
                      holdouts),
        kit::forHosts(kit::children("holdout"), holdouts),
        kit::forHosts(kit::endGroup(), holdouts),
        kit::forHosts(kit::group("garbage", "Garbage Matte", InitContext::kGroup_Collapsed), holdouts),
        kit::forHosts(kit::param("garbage.channel", kit::menu(Channel::Alpha, channelItems()).setLabel("Channel"), &Params::garbage),
                      holdouts),
        kit::forHosts(kit::children("garbage"), holdouts),
        kit::forHosts(kit::endGroup(), holdouts),
        kit::group("suppress", "Color Suppress", InitContext::kGroup_Collapsed),
        kit::children("suppress"),
        kit::endGroup(),
        kit::group("cc", "Color Correct", InitContext::kGroup_Collapsed),
        kit::children("cc"),
        kit::endGroup(),
        kit::group("wrap", "Light Wrap", InitContext::kGroup_Collapsed),
        kit::children("wrap"),
        kit::endGroup(),
        kit::group("edge", "Edge", InitContext::kGroup_Collapsed),
        kit::children("edge"),
        kit::endGroup(),
        kit::group("dve", "Transform", InitContext::kGroup_Collapsed),
        kit::children("dve"),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override;

    bool init(InitContext& ctx) override {
        kit::create(ctx, setAlpha_, extract_, premultiply_, composite_, fill_);  // nothing forwarded
        return Op::init(ctx);
    }

    // Each group's children, forwarded under the group's identifier.
    void initChildren(InitContext& ctx, ID const& group) {
        ScopedInitContextDelegate scoped(group, ctx, true);
        if (group == "deartifact") {
            deartifact_.params().init(ID(ops::Deartifact::kName), scoped);
        } else if (group == "primary" || group == "secondary") {
            bool const secondary = group == "secondary";
            kSelection.declare(scoped, [&](InitContext& c, ID const&) {
                if (secondary) secondaryBlend_.params().init(ID(ops::MatteBlend::kName), c);
            });
            matteAdjust_.params(kAdjustIds, 6).init(ID(ops::MatteAdjust::kName), scoped);  // one child serves both
        } else if (group == "holdout") {
            holdoutBlend_.params().init(ID(ops::MatteBlend::kName), scoped);
        } else if (group == "garbage") {
            // The garbage matte takes away from the key.
            garbageBlend_.params()
                .defaults(kit::Typed<ops::MatteBlend>::defaults({.mode = Value(std::int32_t(ops::MatteBlend::Mode::Subtract))}))
                .init(ID(ops::MatteBlend::kName), scoped);
        } else if (group == "suppress") {
            HostProxy const proxy(ctx.host());  // so that it declares its edge lift under any host
            suppress_.adapter().params(kSuppressIds, 4).defaults(ValueMap()).host(&proxy);
            suppress_.init(ctx);
            suppress_.adapter().host(nullptr);
        } else if (group == "cc") {
            cc_.params(colorcorrect::masterParams()).init(ID(ops::ColorCorrect::kName), scoped);
        } else if (group == "wrap") {
            wrap_.params()
                .defaults(kit::Typed<ops::LightWrap>::defaults({.range = 0, .wrap = {}}))
                .init(ID(ops::LightWrap::kName), scoped);
        } else if (group == "edge") {
            edge_.params().init(ID(ops::EdgeComposite::kName), scoped);
        } else if (group == "dve") {
            dve_.params().init(ID(ops::Dve::kName), scoped);
        }
    }

    // What the longest chain reads: the composite's.
    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        Plan const r = plan(params(in), in, out, kComposite);
        if (input == kBackground) return r.background;
        return input == kInput ? r.input : r.keyed;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override;
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;

private:
    Plan plan(Params const& p, InputContext const& in, OutputContext const& out, ID const& output) const;
    Screen evalSelection(ImagePtr const& input, InputContext const& scoped, EvalContext& ctx) const;
    static void screenKey(Engine& engine, Image const& input, Image& out, Box const& box, Screen screen, Selection const& s);

    kit::Child<ops::Extract> extract_;
    kit::Child<ops::SetAlpha> setAlpha_;
    kit::Child<ops::Fill> fill_;
    kit::Child<ops::Composite> composite_;
    kit::Child<ops::Premultiply> premultiply_;
    // Its colour, amount, range and edge the user's under "suppress." (declared under the proxy
    // host); the screen set per render.
    kit::Child<ops::ColorSuppress> suppress_{"suppress", true};
    // The user's, forwarded under the groups' scopes and read through them per call (one refinement
    // serves both selections' scopes; the others hand on parameters their Params cannot name, or
    // have no header of their own yet).
    OpAdapter deartifact_;
    OpAdapter matteAdjust_;
    OpAdapter secondaryBlend_;
    OpAdapter wrap_;
    OpAdapter edge_;
    OpAdapter cc_;
    OpAdapter dve_;
    OpAdapter holdoutBlend_;
    OpAdapter garbageBlend_;
};

// Whether the output is the finished foreground (transformed, finished by the host's stage).
bool transformed(ID const& output) { return output == kit::kOutputId || output == kComposite; }

Plan KeyerOperator::plan(Params const& p, InputContext const& in, OutputContext const& out, ID const& output) const {
    Plan r;
    r.request = r.edge = r.wrap = r.keyed = r.background = out.roi;
    if (output == kForeground || output == kBackground) {
        r.input = r.request;
        return r;
    }
    OutputContext o = out;
    if (transformed(output) || output == kEdge || output == kLightWrap) {
        if (output != kLightWrap)
            r.edge = OpAdapter::ExecContext(edge_, ScopedInputContextDelegate(ID("edge"), in)).computeROI(kInput, o);
        ScopedInputContextDelegate const wrap(ID("wrap"), in);
        o.roi = r.edge;
        r.wrap = OpAdapter::ExecContext(wrap_, wrap).computeROI(kForeground, o);
        r.background = r.request.unite(OpAdapter::ExecContext(wrap_, wrap).computeROI(kBackground, o));
        r.keyed = r.wrap;
    }
    if (transformed(output)) {
        o.roi = r.wrap;
        r.keyed = DVE::calcROI(ScopedInputContextDelegate(ID("dve"), in), o, 1);
    }
    // The selections' raw mattes: what their refinement reads.
    r.input = r.keyed;
    o.roi = r.keyed;
    for (ID const& scope : {kPrimary, kSecondary}) {
        if (scope == kSecondary ? !p.secondary : output == kSecondary) continue;
        r.input = r.input.unite(OpAdapter::ExecContext(matteAdjust_, ScopedInputContextDelegate(scope, in)).computeROI(kInput, o));
    }
    if (p.deartifact) {
        o.roi = r.input;
        r.input = OpAdapter::ExecContext(deartifact_, ScopedInputContextDelegate(ID("deartifact"), in)).computeROI(kInput, o);
    }
    return r;
}

bool KeyerOperator::prepare(ID const& output, InputContext const& in, OutputContext& out) const {
    Params const p = params(in);
    Plan const r = plan(p, in, out, output);
    CallScope const call(out);
    Host const* const host = call.host();
    if (holdouts(host)) {
        OutputContext mattes = out;
        mattes.roi = r.keyed;
        in.prepareCopy(ID("holdoutMatte"), mattes);
        in.prepareCopy(ID("garbageMatte"), mattes);
    }
    OutputContext background = out;
    background.roi = r.background;
    in.prepare(kBackground, background);
    if (output == kBackground) {
        out.dod = background.dod;
        return true;
    }
    out.roi = r.input;
    in.prepare(kInput, out);
    auto const run = [&](OpAdapter const& child, InputContext const& ctx, ID const& result = kit::kOutputId) {
        OpAdapter::ExecContext(child, ctx).prepareOp(result, out);
    };
    auto const scoped = [&](char const* scope) { return ScopedInputContextDelegate(ID(scope), in); };
    if (composites(host)) {
        if (output == kit::kOutputId && !premultiplies(host) && p.premultiply) {
            premultiply_(in).prepareOp(kit::kOutputId, out);
        } else if (output == kComposite) {
            fill_(in, {.channelMask = Image::kChannelMask_RGBA}).prepareOp(kit::kOutputId, out);
            composite_(in).prepareOp(kit::kOutputId, out);
        }
    }
    if (holdouts(host)) {
        run(holdoutBlend_, scoped("holdout"));
        run(garbageBlend_, scoped("garbage"));
    }
    if (p.deartifact) run(deartifact_, scoped("deartifact"));
    extract_(in).prepareOp(kit::kOutputId, out);
    run(matteAdjust_, scoped("primary"));
    run(matteAdjust_, scoped("secondary"));
    run(secondaryBlend_, in);
    setAlpha_(in).prepareOp(kit::kOutputId, out);
    suppress_(in).prepareOp(kit::kOutputId, out);
    if (cc_.op()) run(cc_, scoped("cc"));
    run(wrap_, scoped("wrap"), output == kLightWrap ? kLightWrap : kit::kOutputId);
    run(edge_, scoped("edge"), output == kEdge ? kEdge : kit::kOutputId);
    if (transformed(output)) {
        run(dve_, scoped("dve"));
        out.channelMask = Image::kChannelMask_RGBA;
    }
    if (output == kComposite) out.dod = out.dod.unite(background.dod);
    return !out.dod.isEmpty();
}

bool KeyerOperator::eval(ID const& output, InputContext const& in, EvalContext& ctx) const {
    Params const p = params(in);
    if (output == kBackground) {
        in.eval(kBackground, ctx);
        return true;
    }
    Plan const r = plan(p, in, ctx.output, output);
    CallScope const call(ctx.output);
    Host const* const host = call.host();
    auto const scoped = [&](char const* scope) { return ScopedInputContextDelegate(ID(scope), in); };
    EvalContext b = ctx;  // the background's

    ctx.output.roi = r.input;
    in.eval(kInput, ctx);
    if (p.deartifact)
        OpAdapter::ExecContext(deartifact_, scoped("deartifact")).setInput(kInput, ctx.image).evalOp(kit::kOutputId, ctx);
    if (output == kForeground || !ctx.image) return true;
    Engine& engine = engineOf(ctx);
    ImagePtr input = engine.ready(ctx.image);

    // The selections' mattes, combined.
    ctx.output.roi = r.keyed;
    Screen screen = Screen::Blue;
    ImagePtr primary;
    if (output != kSecondary) {
        screen = evalSelection(input, scoped("primary"), ctx);
        if (output == kPrimary) return true;
        primary = ctx.image;
    }
    if (p.secondary) {
        evalSelection(input, scoped("secondary"), ctx);
        if (output == kSecondary) return true;
        OpAdapter::ExecContext(secondaryBlend_, scoped("secondary"))
            .setInput(kForeground, ctx.image)
            .setInput(kBackground, primary)
            .evalOp(kit::kOutputId, ctx);
    } else {
        ctx.image = output == kSecondary ? nullptr : primary;
        if (output == kSecondary) return true;
    }
    if (holdouts(host)) {
        EvalContext l = ctx;
        struct Stage {
            ID input;
            char const* scope;
            Channel channel;
            OpAdapter const& blend;
        };
        for (Stage const& stage : {Stage{ID("holdoutMatte"), "holdout", p.holdout, holdoutBlend_},
                                   Stage{ID("garbageMatte"), "garbage", p.garbage, garbageBlend_}}) {
            in.eval(stage.input, l);
            if (!l.image) {
                if (output != stage.input) continue;
                ctx.image = nullptr;
                return true;
            }
            extract_(in, {.selection = kChannelMeasure[int(stage.channel)], .linear = true}).input(l.image).run(l);
            if (output == stage.input) {
                ctx.image = l.image;
                return true;
            }
            OpAdapter::ExecContext(stage.blend, scoped(stage.scope))
                .setInput(kForeground, l.image)
                .setInput(kBackground, ctx.image)
                .evalOp(kit::kOutputId, l);
            ctx.image = l.image;
        }
    }
    if (output == kMatte) return true;

    // The keyed foreground.
    setAlpha_(in, {.multiply = !composites(host)}).input(input).input(kMatte, ctx.image).run(ctx);
    input.reset();
    ScopedInputContextDelegate const suppress = scoped("suppress");
    if (int(screen) < kMeasures && kit::detail::readFloat(suppress.getParam(ID("amount"))) != 0.0f)
        suppress_(in, {.suppress = ops::ColorSuppress::Screen(screen)}).input(ctx.image).run(ctx);
    if (cc_.op())  // a service without the corrector skips the stage
        OpAdapter::ExecContext(cc_, scoped("cc")).setInput(kInput, ctx.image).evalOp(kit::kOutputId, ctx);
    if (transformed(output)) {
        ctx.output.roi = r.wrap;
        OpAdapter::ExecContext(dve_, scoped("dve")).setInput(kInput, ctx.image).evalOp(kit::kOutputId, ctx);
    }

    // Finished by the background.
    b.output.roi = r.background;
    b.image = nullptr;
    in.eval(kBackground, b);
    if (b.image || output == kLightWrap) {
        ctx.output.roi = r.edge;
        OpAdapter::ExecContext(wrap_, scoped("wrap"))
            .setInput(kForeground, ctx.image)
            .setInput(kBackground, b.image)
            .evalOp(output == kLightWrap ? kLightWrap : kit::kOutputId, ctx);
    }
    ctx.output.roi = r.request;
    if (output != kLightWrap)
        OpAdapter::ExecContext(edge_, scoped("edge")).setInput(kInput, ctx.image).evalOp(output == kEdge ? kEdge : kit::kOutputId, ctx);
    if (composites(host)) {
        if (output == kit::kOutputId && !premultiplies(host) && p.premultiply) {
            premultiply_(in).input(ctx.image).run(ctx);
        } else if (output == kComposite) {
            if (!b.image)  // over transparent black
                fill_(in, {.color = {0, 0, 0, 0}, .channelMask = Image::kChannelMask_RGBA}).input(ctx.image).run(b);
            // A foreground the transform premultiplied is laid over as such, not multiplied again.
            bool const premultiplied = ctx.image && ctx.image->alphaType == Image::ALPHA_PREMULT;
            composite_(in, {.premultiplied = premultiplied})
                .input(kForeground, ctx.image)
                .input(kBackground, b.image)
                .run(ctx);
        }
    }
    // The stages read around the request; what they hand on beyond it is cut off.
    if (ctx.image && !r.request.contains(ctx.image->dod)) {
        ImagePtr const whole = ctx.image;
        Box const box = whole->dod.intersect(r.request);
        ctx.image = engine.create(kit::outputDescriptor(*whole, box), Image::kType_Engine);
        if (!box.isEmpty()) engine.copy(*whole, *ctx.image, box);
    }
    return true;
}

// One selection's refined matte over the context's region: the screen key or the extract child's
// measure over what the refinement reads, then the refinement.
Screen KeyerOperator::evalSelection(ImagePtr const& input, InputContext const& scoped, EvalContext& ctx) const {
    Selection const s = kSelection.read(scoped, kName);
    EvalContext raw = ctx;
    raw.output.roi = OpAdapter::ExecContext(matteAdjust_, scoped).computeROI(kInput, ctx.output);
    if (std::int32_t(s.index) >= kMeasures) {
        ops::Extract::Measure const measure{std::int32_t(s.index) - kMeasures};
        extract_(scoped, {.selection = measure, .position = s.position, .range = s.range}).input(input).run(raw);
    } else {
        Engine& engine = *ctx.output.engine;
        Box const box = raw.output.roi.intersect(input->dod);
        Image::Descriptor const d{input->size, input->format, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box};
        raw.image = engine.create(d, Image::kType_Engine);
        screenKey(engine, *input, *raw.image, box, s.index, s);
    }
    OpAdapter::ExecContext(matteAdjust_, scoped).setInput(kInput, raw.image).evalOp(kit::kOutputId, ctx);
    return s.index;
}

void KeyerOperator::screenKey(Engine& engine, Image const& input, Image& out, Box const& box, Screen screen,
                              Selection const& s) {
    float const fg = s.foreground / 100.0f * 0.5f, bg = s.background / 100.0f;
    std::int32_t const mode = std::int32_t(screen);
    kit::mapPixels(
        kName, engine, input, out, box, "taveno.key",
        [fg, bg, mode](Pixel const& px) {
            float const d = mode == 0 ? px.b - px.g : px.g - px.r;
            float a = 1.0f;
            if (d > fg) a = d > bg ? 0.0f : std::min(std::max(1.0f - (fg + (d - fg) / (bg - fg)), 0.0f), 1.0f);
            return Pixel{a, a, a, a};
        },
        fg, bg, mode);
}

// The selections' controls follow their choice and switch; a screen choice sets the suppression's
// colour and the secondary choice to match.
class UiDef : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == "deartifact.enable") {
            ctx.update(ID("deartifact.blur"));
        } else if (id == "primary.selection") {
            std::int32_t const s = ParamHelper::getEnum(ctx.getValue(id), screenItems());
            if (s == 0 || s == 1) {
                ctx.setValue(ID("suppress.color"), Value(s == 0 ? Pixel{0, 0, 1, 1} : Pixel{0, 1, 0, 1}));
                ctx.setValue(ID("secondary.selection"), Value(s));
            }
            for (char const* p : {"primary.foreground", "primary.background", "primary.position", "primary.range"})
                ctx.update(ID(p));
        } else if (id == "secondary.selection") {
            for (char const* p : {"secondary.foreground", "secondary.background", "secondary.position", "secondary.range"})
                ctx.update(ID(p));
        } else if (id == "secondary.enable") {
            ctx.update(secondaryParams(), ID());
        }
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        if (id == "deartifact.blur") return ctx.setEnabled(id, ctx.getValue(ID("deartifact.enable")).toBool());
        if (id == "primary.foreground" || id == "primary.background" || id == "primary.position" || id == "primary.range") {
            bool const screen = ParamHelper::getEnum(ctx.getValue(ID("primary.selection")), screenItems()) < kMeasures;
            ctx.setEnabled(ID("primary.foreground"), screen);
            ctx.setEnabled(ID("primary.background"), screen);
            ctx.setEnabled(ID("primary.position"), !screen);
            ctx.setEnabled(ID("primary.range"), !screen);
            return;
        }
        StringList const& secondary = secondaryParams();
        if (std::find(secondary.begin(), secondary.end(), id.str()) == secondary.end()) return;
        bool const on = ctx.getValue(ID("secondary.enable")).toBool();
        bool const screen = ParamHelper::getEnum(ctx.getValue(ID("secondary.selection")), screenItems()) < kMeasures;
        bool enabled = on;
        if (id == "secondary.foreground" || id == "secondary.background") enabled = on && screen;
        if (id == "secondary.position" || id == "secondary.range") enabled = on && !screen;
        ctx.setEnabled(id, enabled);
    }

    // The transform's on-screen control, on the keyer's "dve.*" parameters, always live.
    Overlay* overlay() const override { return new ScopedOverlayProxy(ID("textureDve"), ID("dve"), false); }

private:
    static StringList const& secondaryParams() {
        static StringList const ids = ParamHelper::scopedList(
            ID("secondary"), StringList{String("selection"), String("mode"), String("amount"), String("background"),
                                        String("foreground"), String("position"), String("range"), String("clipBlack"),
                                        String("clipWhite"), String("adjust"), String("blur"), String("wrap"), String("invert")});
        return ids;
    }
};

UiDefinition const* KeyerOperator::uiDef() const {
    static UiDef const def;
    return &def;
}

kit::Registration<KeyerOperator> const registration("Keyer", caps::kEngines | Cap::Overlay | Cap::Tag27 | Cap::Tag29);

}  // namespace
}  // namespace fxx::op_keyer
