// "flutterCut", the Flutter Cut: no dissolve, but cuts back and forth between the outgoing clip,
// the incoming clip and up to two solid colours in short runs of frames, optionally flashing an
// effect on chosen frames and fading the outgoing clip out at the start and the incoming clip in
// at the end.
//
// The schedule, walked afresh from the first frame on every render: cycles of segments in the
// order the two colours' "order" menus make (outgoing and incoming, each colour nowhere, before
// the outgoing clip, after either clip, or after both). A clip's run is
// round(start + (end - start) min(1, acceleration / 100 x)) frames (x the completion of the frame
// rendered), a colour's run its frame count, each read where its segment starts; the frame shows
// the segment the running sum first passes. From x > 0.999 on (and for a transition without
// duration) the frame is the incoming clip. A clip run below 1 counts as 1 and a colour run below
// 0 as 0, so the walk always moves on; a frame before the transition shows the outgoing clip.
//
// Flashes: "Type" picks directional blur, film grunge, invert, monochrome (or inverted
// monochrome), video glitch or x-ray; "Target" the outgoing frames, the incoming ones, both (never
// the colour frames), or a custom pattern of plain, flashed and plain frames repeating from frame
// 0 (a pattern of no frames flashes nothing). The flashed frame is composited over the plain one
// at "Effect Amount". A child that is not available (film grunge until it exists) flashes
// nothing; that is reported once in the log.
//
// Fades: o and i (the fade-out and fade-in percentages, scaled down together when their sum is
// above 100) give the outgoing clip over the flutter at (o - x) / o and the incoming clip (the
// colour frame on colour frames) at (i - (1 - x)) / i.
//
// Regions: the clips, the frame chosen and a mix are made over the frame when the flash reads
// beyond the region (directional blur, video glitch), so a tile sees exactly what the whole frame
// sees; the output is the region. A missing outgoing clip gives no picture; a missing incoming
// clip is transparent black. Engines: every step is a child on the evaluation's engine; CPU and
// OpenCL agree as the children do.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "core/Log.h"
#include "effects/color/blackAndWhite.h"
#include "ops/colour/fill.h"
#include "ops/colour/invert.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/mix.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "framework/UiDefinition.h"
#include "image/Engine.h"
#include "transitions/dissolves/DissolveMember.h"
#include "transitions/framework/Transition.h"
#include "transitions/framework/TransitionEasing.h"

namespace fxx::op_flutterCut {
namespace {

ID const kForeground("foreground", -1, true);
ID const kBackground("background", -1, true);
ID const kInput("input", -1, true);
ID const kOutput("output", -1, true);
ID const kAmount("amount", -1, true);
ID const kColor("color", -1, true);
ID const kMode("transition.mode", -1, true);
ID const kType("flutter.effects.type", -1, true);

enum Kind : int { kNone = -1, kOutgoing = 0, kIncoming = 1, kColor1 = 2, kColor2 = 3 };
enum Effect : std::int32_t { kOff, kDirectionalBlur, kFilmGrunge, kInvert, kInvertMonochrome, kMonochrome, kVideoGlitch, kXray };
enum Target : std::int32_t { kTargetOutgoing, kTargetIncoming, kTargetBoth, kTargetPattern };

struct Clip {
    float start = 2, end = 2, acceleration = 100, fade = 0;
};

struct Params {
    float amount = 50;
    Clip outgoing, incoming;
    Pixel color1{1, 1, 1, 1}, color2{0, 0, 0, 1};
    float frames1 = 0, frames2 = 0;
    std::int32_t order1 = 4, order2 = 4;
    std::int32_t effect = kVideoGlitch, target = kTargetBoth;
    float effectAmount = 100;
    float before = 0, flashed = 2, after = 2;
};

StringList list(std::initializer_list<char const*> items) {
    StringList l;
    for (char const* item : items) l.push_back(String(item, -1, true));
    return l;
}
StringList const& orderItems() {
    static StringList const items = list({"Off", "Before Outgoing", "After Outgoing", "After Incoming", "After Both"});
    return items;
}
StringList const& effectItems() {
    static StringList const items = list(
        {"Off", "Directional Blur", "Film Grunge", "Invert", "Invert Monochrome", "Monochrome", "Video Glitch", "Xray"});
    return items;
}
StringList const& targetItems() {
    static StringList const items = list({"Outgoing", "Incoming", "Both", "Custom Pattern"});
    return items;
}

// A menu read as an integer: numbers truncated, other kinds 0.
template <class F>
kit::Row<Params> index(char const* id, ParamDef def, F ref) {
    kit::Row<Params> row(kit::param(id, std::move(def)));
    row.read = [ref](Params& p, Value const& v, ParamDef const&, char const*) { ref(p) = indexOf(v); };
    return row;
}

kit::Bundle<Params> clipRows(char const* scope, char const* label, char const* fadeLabel, Clip Params::*clip) {
    std::string const pre = std::string("flutter.") + scope + ".";
    std::string const title = std::string(label);
    auto number = [&](char const* id, ParamDef def, float Clip::*member) {
        kit::Row<Params> row(kit::param((pre + id).c_str(), std::move(def)));
        row.read = [clip, member](Params& p, Value const& v, ParamDef const&, char const*) {
            p.*clip.*member = kit::detail::readFloat(v);
        };
        return row;
    };
    return {kit::group((pre + scope + "Group").c_str(), (title + " Clip Settings").c_str()),
            number("start", ParamDef(std::int32_t(2), 1, 10).setLabel((title + " Start Frames").c_str()), &Clip::start),
            number("end", ParamDef(std::int32_t(2), 1, 10).setLabel((title + " End Frames").c_str()), &Clip::end),
            number("acceleration", ParamDef(100.0, 100.0, 1000.0).setLabel((title + " Acceleration").c_str()),
                   &Clip::acceleration),
            number("fade", ParamDef(0.0, 0.0, 100.0).setLabel(fadeLabel), &Clip::fade),
            kit::endGroup()};
}

#define FXX_AT(expr) [](Params& p) -> auto& { return p.expr; }

class UiDef : public UiDefinition {
public:
    // The effect groups and the type that enables each.
    static constexpr std::pair<char const*, std::int32_t> kGroups[] = {
        {"directionalBlur", kDirectionalBlur}, {"filmGrunge", kFilmGrunge}, {"videoGlitch", kVideoGlitch}, {"xray", kXray}};

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kMode) {
            ctx.update(kMode);
        } else if (id == kType) {
            for (auto const& [group, type] : kGroups) ctx.update(ID(group) + "*");
            ctx.update(ID("flutter.effects") + "*");
            ctx.update(ID("flutter.effectPattern") + "*");
        }
        UiDefinition::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        std::int32_t const type = indexOf(ctx.getValue(kType));
        if (id == kMode)
            ctx.setEnabled(kAmount, indexOf(ctx.getValue(kMode)) == 1);
        else if (id.lastBase() == ID("flutter.effects"))
            ctx.setEnabled(id, id.lastSuffix() == ID("type") || type != kOff);
        else if (id.lastBase() == ID("flutter.effectPattern"))
            ctx.setEnabled(id, type != kOff);
        for (auto const& [group, index] : kGroups)
            if (id.base() == ID(group)) ctx.setEnabled(id, type == index);
        UiDefinition::update(id, ctx);
    }
};

class FlutterCut : public Transition {
public:
    static constexpr char kName[] = "flutterCut";
    static inline kit::Decl<Params> const kDecl{
        kit::param("amount", ParamDef(50.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
        kit::children("blend"),
        clipRows("outgoing", "Outgoing", "Outgoing Fadeout", &Params::outgoing),
        clipRows("incoming", "Incoming", "Incoming Fadein", &Params::incoming),
        kit::group("flutter.colors.colorsGroup", "Colors"),
        kit::param("flutter.colors.color.1", ParamDef(Pixel{1, 1, 1, 1}).setLabel("Color 1"), &Params::color1),
        kit::param("flutter.colors.frames.1", ParamDef(std::int32_t(0), 0, 10).setLabel("Color 1 Frames"), &Params::frames1),
        index("flutter.colors.order.1", ParamDef(4u, orderItems(), ParamDef::kFlag_ReportChanges).setLabel("Color 1 Order"),
              FXX_AT(order1)),
        kit::param("flutter.colors.color.2", ParamDef(Pixel{0, 0, 0, 1}).setLabel("Color 2"), &Params::color2),
        kit::param("flutter.colors.frames.2", ParamDef(std::int32_t(0), 0, 10).setLabel("Color 2 Frames"), &Params::frames2),
        index("flutter.colors.order.2", ParamDef(4u, orderItems(), ParamDef::kFlag_ReportChanges).setLabel("Color 2 Order"),
              FXX_AT(order2)),
        kit::endGroup(),
        kit::group("flutter.effects.effectsGroup", "Effects"),
        index("flutter.effects.type", ParamDef(6u, effectItems(), ParamDef::kFlag_ReportChanges).setLabel("Type"),
              FXX_AT(effect)),
        index("flutter.effects.target", ParamDef(2u, targetItems(), ParamDef::kFlag_ReportChanges).setLabel("Target"),
              FXX_AT(target)),
        kit::param("flutter.effects.amount", ParamDef(100.0, 0.0, 100.0).setLabel("Effect Amount"), &Params::effectAmount),
        kit::group("flutter.effectPattern.effectPattern", "Effect Pattern"),
        kit::param("flutter.effectPattern.framesBefore", ParamDef(std::int32_t(0), 0, 10).setLabel("Normal Frames Before"),
                   &Params::before),
        kit::param("flutter.effectPattern.effectFrames", ParamDef(std::int32_t(2), 0, 10).setLabel("Effect Frames"),
                   &Params::flashed),
        kit::param("flutter.effectPattern.framesAfter", ParamDef(std::int32_t(2), 0, 10).setLabel("Normal Frames After"),
                   &Params::after),
        kit::endGroup(),
        kit::children("looks"),
        kit::group("directionalBlur", "Directional Blur"),
        kit::children("directionalBlur"),
        kit::endGroup(),
        kit::group("videoGlitch", "Video Glitch"),
        kit::children("videoGlitch"),
        kit::param("videoGlitch.globalSeed", ParamDef(std::int32_t(0), 0, 255).setLabel("Random Seed")),
        kit::param("videoGlitch.glitchIntensity", ParamDef(10.0f, 0.0f, 100.0f).setLabel("Intensity")),
        kit::endGroup(),
        kit::group("filmGrunge", "Film Grunge"),
        kit::children("grunge"),
        kit::param("filmGrunge.randomize", ParamDef(8.0, 0.0, 100.0).setLabel("Randomize")),
        kit::endGroup(),
        kit::group("xray", "Xray"),
        kit::children("xray"),
        kit::param("xray.opacity", ParamDef(100.0, 0.0, 100.0).setLabel("Opacity")),
        kit::param("xray.color", ParamDef(Pixel{21.0f / 255.0f, 106.0f / 255.0f, 172.0f / 255.0f, 1.0f}).setLabel("Color")),
        kit::endGroup(),
        kit::endGroup(),
    };

    FlutterCut() : Transition(kName) {}

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

    bool init(InitContext& ctx) override {
        Transition::init(ctx, EasingPtr(new TransitionEasing), 0);
        kDecl.declare(ctx, [this](InitContext& c, ID const& name) { initChildren(c, name); });
        return true;
    }

    void initChildren(InitContext& ctx, ID const& name);

    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        if (input == kForeground || input == kBackground) return clipBox(kDecl.read(in, kName), out);
        return region(out);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        OutputContext wide = out;
        wide.roi = clipBox(kDecl.read(in, kName), out);
        in.prepareCopy(kBackground, wide);
        in.prepareCopy(kForeground, wide);
        if (mix_.exists()) mix_(in).prepareCopyOp(kOutput, wide);
        if (fill_.exists()) fill_(in).prepareCopyOp(kOutput, wide);
        out.dod = region(out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;

private:
    // The box the clips and the frame are made over: the frame when the flash reads beyond the
    // region.
    static Box clipBox(Params const& p, OutputContext const& out) {
        Box const r = region(out);
        if (p.effect != kDirectionalBlur && p.effect != kVideoGlitch) return r;
        return Box(0, 0, out.size.width, out.size.height).unite(r);
    }

    // The kind of segment the frame at p shows.
    int schedule(InputContext const& in, float pos, double d) const;
    // Whether the frame of that kind at p is flashed.
    static bool flashes(Params const& p, int kind, float pos);
    // The flash of the frame in ctx.image, composited over it; the children on `in`.
    void flash(Params const& p, InputContext const& in, EvalContext& ctx) const;
    // ctx.image = foreground over background by amount (percent).
    void mix(InputContext const& in, EvalContext& ctx, ImagePtr const& foreground, ImagePtr const& background,
             float amount) const {
        mix_(in, {.amount = amount}).input(kForeground, foreground).input(kBackground, background).run(ctx);
    }

    kit::Child<ops::AlphaComposite> composite_;
    kit::Child<ops::Mix> mix_;
    kit::Child<ops::Fill> fill_;
    // The flash's children, chosen by the effect menu; the scoped ones keep the user's values.
    kit::Child<ops::Invert> invert_;
    kit::Child<ops::BlackAndWhite> monochrome_;
    OpAdapter directionalBlur_, videoGlitch_, grunge_, xray_;
};

void FlutterCut::initChildren(InitContext& ctx, ID const& name) {
    if (name == ID("blend")) {
        ctx.addParameter(kBackground, ParamDef::input(kBackground).setLabel("Layer to Reveal"));
        kit::create(ctx, fill_, mix_);
        composite_.init(ctx);
    } else if (name == ID("looks")) {
        kit::create(ctx, invert_, monochrome_);
    } else if (name == ID("directionalBlur")) {
        ScopedInitContextDelegate scoped(ID("directionalBlur"), ctx, true);
        directionalBlur_.params()
            .ignore(list({"quality", "scaleX", "scaleY", "scaleR", "scaleG", "scaleB", "scaleA", "edgeMode", "premultiply", "draft"}))
            .defaults({{ID("blur"), Value(300.0f)}})
            .init(ID("directionalBlur"), scoped);
    } else if (name == ID("videoGlitch")) {
        ScopedInitContextDelegate scoped(ID("videoGlitch"), ctx, true);
        // The glitch of a flash: fixed values, none shown but the seed and the intensity.
        ValueMap hidden;
        for (auto const& [id, v] : std::initializer_list<std::pair<char const*, float>>{
                 {"intensityRandomness", 0},        {"glitchInterval", 10},          {"intervalRandomness", 10},
                 {"glitchDuration", 95},            {"blockDamage.peakPosition", 50}, {"blockDamage.runLength", 80},
                 {"blockDamage.saturation", 125},   {"blockDamage.patternComplexity", 125},
                 {"blockDamage.patternOpacity", 30}, {"blockDamage.patternOpacityRandomness", 20},
                 {"blockDamage.colorRandomness", 65}, {"shift.intensity", 50},    {"shift.intensityRandomness", 80},
                 {"shift.amount", 800},             {"shift.density", 75},         {"shift.runLength", 50},
                 {"shift.skew", 25},                {"shift.jitter", 20},          {"shift.lineDrop", 0},
                 {"shake.intensity", 50},           {"shake.amount", 800},         {"shake.rgbSplit", 45},
                 {"shake.y", 50},                   {"flicker.intensity", 100},    {"flicker.intensityRandomness", 26},
                 {"flicker.brightness", 100},       {"flicker.brightnessRandomness", 12}, {"flicker.saturation", 43},
                 {"flicker.saturationOffset", -30}})
            hidden[ID(id)] = Value(v);
        hidden[ID("blockDamage.seed")] = Value(std::int32_t(8));
        // Nothing is forwarded: every other parameter keeps the child's own default.
        videoGlitch_.defaults(hidden).init(ID("videoGlitch"), scoped);
    } else if (name == ID("grunge")) {
        ScopedInitContextDelegate scoped(ID("filmGrunge"), ctx, true);
        ValueMap hidden;
        for (auto const& [id, v] : std::initializer_list<std::pair<char const*, float>>{
                 {"stains.amount", 73}, {"stains.opacity", 84}, {"stains.size", 50}, {"splotches.opacity", 17},
                 {"scratches.amount", 21}, {"scratches.opacity", 75}, {"hair.amount", 42}, {"hair.opacity", 80},
                 {"hair.size", 74}, {"flicker.amount", 100}, {"flicker.speed", 500}, {"dirt.amount", 68},
                 {"dirt.size", 86}, {"weave.speed", 500}})
            hidden[ID(id)] = Value(v);
        hidden[ID("weave.auto_zoom")] = Value(false);
        hidden[ID("weave.edgeMode")] = Value(std::int32_t(2));
        grunge_.defaults(hidden);
        // Nothing of the child is forwarded; its values stay inside the adapter.
        grunge_.init(ID("grunge"), scoped);
    } else if (name == ID("xray")) {
        ScopedInitContextDelegate scoped(ID("xray"), ctx, true);
        xray_.ignore(list({"filter", "brightness", "contrast", "gamma"})).init(ID("xray"), scoped);
    }
}

// A number read at time t (frames from the start): numbers as they are, anything else 0.
float numberAt(Operator::InputContext const& in, ID const& id, double t) { return floatOf(in.getParam(id, t)); }

int FlutterCut::schedule(InputContext const& in, float pos, double d) const {
    if (pos < 0 || d <= 0) return kNone;
    // Only the values a segment needs are read where it starts: the walk may pass many segments.
    static ID const kStart[2] = {ID("flutter.outgoing.start"), ID("flutter.incoming.start")};
    static ID const kEnd[2] = {ID("flutter.outgoing.end"), ID("flutter.incoming.end")};
    static ID const kAcceleration[2] = {ID("flutter.outgoing.acceleration"), ID("flutter.incoming.acceleration")};
    static ID const kFrames[2] = {ID("flutter.colors.frames.1"), ID("flutter.colors.frames.2")};
    static ID const kOrder[2] = {ID("flutter.colors.order.1"), ID("flutter.colors.order.2")};
    float sum = 0;
    float const x = float(pos / d);
    for (;;) {
        float const cycleStart = sum;
        // The segment order: the clips, then each colour inserted by its order.
        std::vector<int> order = {kOutgoing, kIncoming};
        auto after = [&order](int kind) {
            std::size_t i = std::size_t(std::find(order.begin(), order.end(), kind) - order.begin()) + 1;
            while (i < order.size() && (order[i] == kColor1 || order[i] == kColor2)) ++i;
            return i;
        };
        switch (indexOf(in.getParam(kOrder[0]))) {
        case 1: order.insert(order.begin(), kColor1); break;
        case 2: order.insert(order.begin() + 1, kColor1); break;
        case 3: order.push_back(kColor1); break;
        case 4: order = {kOutgoing, kColor1, kIncoming, kColor1}; break;
        default: break;
        }
        switch (indexOf(in.getParam(kOrder[1]))) {
        case 1: order.insert(std::find(order.begin(), order.end(), kOutgoing), kColor2); break;
        case 2: order.insert(order.begin() + long(after(kOutgoing)), kColor2); break;
        case 3: order.insert(order.begin() + long(after(kIncoming)), kColor2); break;
        case 4:
            order.insert(order.begin() + long(after(kOutgoing)), kColor2);
            order.insert(order.begin() + long(after(kIncoming)), kColor2);
            break;
        default: break;
        }
        std::uint32_t elapsed = 0;
        for (int kind : order) {
            double const t = double(float(elapsed) + cycleStart);
            std::int64_t length;
            if (kind == kColor1 || kind == kColor2) {
                length = std::max<std::int64_t>(0, std::lround(numberAt(in, kFrames[kind - kColor1], t)));
            } else {
                float const s = numberAt(in, kStart[kind], t), e = numberAt(in, kEnd[kind], t);
                float const f = std::min(1.0f, numberAt(in, kAcceleration[kind], t) * 0.01f * x);
                length = std::max<std::int64_t>(1, std::lround((e - s) * f + s));
            }
            sum += float(length);
            if (sum > pos) return kind;
            elapsed += std::uint32_t(length);
        }
    }
}

bool FlutterCut::flashes(Params const& p, int kind, float pos) {
    switch (p.target) {
    case kTargetOutgoing: return kind == kOutgoing;
    case kTargetIncoming: return kind == kIncoming;
    case kTargetBoth: return kind == kOutgoing || kind == kIncoming;
    case kTargetPattern: {
        auto frames = [](float v) { return std::uint32_t(std::max<long>(0, std::lround(v))); };
        std::uint32_t const b = frames(p.before), e = frames(p.flashed), a = frames(p.after);
        std::uint32_t const period = b + e + a;
        // A pattern of no frames flashes nothing.
        if (period == 0 || pos < 0) return false;
        std::uint32_t const k = std::uint32_t(pos) % period;
        return b <= k && k < b + e;
    }
    default: return false;
    }
}

void FlutterCut::flash(Params const& p, InputContext const& in, EvalContext& ctx) const {
    ImagePtr const plain = ctx.image;
    auto look = [&](kit::Pass&& pass) {
        ImagePtr const picture = ctx.image;
        pass.input(picture).run(ctx);
    };
    auto run = [&](OpAdapter const& child, InputContext const& parent, std::vector<std::pair<ID, Value>> const& values) {
        OpAdapter::ExecContext ec(child, parent);
        for (auto const& [id, v] : values) ec.setParam(id, v);
        ImagePtr const picture = ctx.image;
        ec.setInput(kInput, picture).evalOp(kOutput, ctx);
    };
    std::vector<OpAdapter const*> chain;
    switch (p.effect) {
    case kDirectionalBlur: chain = {&directionalBlur_}; break;
    case kFilmGrunge: chain = {&grunge_}; break;
    case kInvert: chain = {&invert_.adapter()}; break;
    case kInvertMonochrome: chain = {&monochrome_.adapter(), &invert_.adapter()}; break;
    case kMonochrome: chain = {&monochrome_.adapter()}; break;
    case kVideoGlitch: chain = {&videoGlitch_}; break;
    case kXray: chain = {&xray_}; break;
    default: break;
    }
    for (OpAdapter const* child : chain)
        if (!child->op()) {
            static std::once_flag once;
            std::call_once(once, [] {
                if (Log* log = Log::instance()) *log << "flutterCut: a flash whose effect is not available flashes nothing\n";
            });
            return;
        }
    ScopedInputContextDelegate const blurScope(ID("directionalBlur"), in), grungeScope(ID("filmGrunge"), in),
        glitchScope(ID("videoGlitch"), in), xrayScope(ID("xray"), in);
    switch (p.effect) {
    case kDirectionalBlur: run(directionalBlur_, blurScope, {}); break;
    case kFilmGrunge:
        run(grunge_, grungeScope, {{ID("randomize"), Value(floatOf(grungeScope.getParam(ID("randomize"))))}});
        break;
    case kInvert: look(invert_(in)); break;
    case kInvertMonochrome:
        look(monochrome_(in));
        look(invert_(in));
        break;
    case kMonochrome: look(monochrome_(in)); break;
    case kVideoGlitch: {
        Value const s = glitchScope.getParam(ID("globalSeed"));
        bool const whole = s.type() == Value::kType_Int || s.type() == Value::kType_UInt;
        run(videoGlitch_, glitchScope,
            {{ID("globalSeed"), Value(whole ? s.toInt() : std::int32_t(0))},
             {ID("glitchIntensity"), Value(floatOf(glitchScope.getParam(ID("glitchIntensity"))))}});
        break;
    }
    case kXray:
        run(xray_, xrayScope,
            {{ID("opacity"), Value(floatOf(xrayScope.getParam(ID("opacity"))))},
             {ID("color"), Value(xrayScope.getParam(kColor).toPixel())}});
        break;
    default: break;
    }
    ImagePtr const flashed = ctx.image;
    composite_(in, {.mode = kit::BlendMode::Normal, .opacity = p.effectAmount})
        .input(kForeground, flashed)
        .input(kBackground, plain)
        .run(ctx);
}

bool FlutterCut::eval(ID const&, InputContext const& in, EvalContext& ctx) const {
    Params const p = kDecl.read(in, kName);
    Engine& engine = engineOf(ctx);
    Box const saved = ctx.output.roi, r = region(ctx.output), box = clipBox(p, ctx.output);
    // The clips and the frame chosen over `box`; the flash and the fades over the region.
    ctx.output.roi = box;
    ImagePtr foreground, background;
    loadInputs(in, ctx, foreground, background);
    if (!foreground) {
        ctx.output.roi = saved;
        ctx.image = nullptr;  // no outgoing clip: no picture
        return false;
    }
    background = fitToBox(background, foreground->dod, in, ctx);

    double const d = ctx.output.duration;
    bool const manual = indexOf(in.getParam(kMode)) != 0;
    float const pos = manual ? float(p.amount * 0.01f * d) : float(ctx.output.time);
    int kind = schedule(in, pos, d);
    float const x = d > 0 ? float(pos / d) : 1.0f;
    if (d <= 0 || x > 0.999f) kind = kIncoming;
    if (kind == kNone) kind = kOutgoing;  // before the transition
    switch (kind) {
    case kOutgoing: mix(in, ctx, engine.ready(foreground), background, 100.0f); break;
    case kIncoming: mix(in, ctx, foreground, engine.ready(background), 0.0f); break;
    default: {
        // The colour frame, of the outgoing clip's layout.
        fill_(in, {.color = kind == kColor1 ? p.color1 : p.color2}).input(foreground).run(ctx);
        if (!ctx.image) {
            ctx.output.roi = saved;
            return false;
        }
        background = ctx.image;
    }
    }
    ctx.output.roi = r;
    if (p.effect != kOff && flashes(p, kind, pos)) flash(p, in, ctx);

    float o = p.outgoing.fade * 0.01f, i = p.incoming.fade * 0.01f;
    float const m = std::max(o + i, 1.0f);
    o /= m;
    i /= m;
    float const wo = o > x ? float((double(o) - x) / (double(o) + 1e-8)) : 0.0f;
    if (wo > 0) mix(in, ctx, foreground, ctx.image, wo * 100.0f);
    float const wi = i > 1 - x ? float((double(i) - (1.0 - x)) / (double(i) + 1e-8)) : 0.0f;
    if (wi > 0) mix(in, ctx, background, ctx.image, wi * 100.0f);
    if (ctx.image && ctx.image->dod != r) ctx.image = engine.copyPadded(ctx.image, r);
    ctx.output.roi = saved;
    return true;
}

#undef FXX_AT

kit::Registration<FlutterCut> const registration("FlutterCut", Cap::Cpu | Cap::OpenCL | Cap::Transition | Cap::Tag17);

}  // namespace
}  // namespace fxx::op_flutterCut
