// "flutterCut", the Flutter Cut: no dissolve, but cuts back and forth between the outgoing clip,
// the incoming clip and up to two solid colours in short runs of frames, optionally flashing an
// effect on chosen frames and fading the outgoing clip out at the start and the incoming clip in
// at the end.
//
// The schedule, walked afresh from the first frame on every render: cycles of segments in the
// order the two colours' "order" menus make (outgoing and incoming, each colour nowhere, before
// the outgoing clip, after either clip, or after both). A clip's run is
// round(start + (end - start) min(1, acceleration / 100 x)) frames, a colour's run its frame
// count, each read where its segment starts; the frame shows the segment the running sum first
// passes. x, the completion of the frame rendered, is its frame over the last frame's (frame /
// (duration - 1); "Amount" / 100 in "Manual Pct Done", at the frame that far between the first and
// the last), 0 on the first frame and 1 on the last, as every transition's is: so the last frame,
// from x > 0.999 on (and a transition of one frame or none), is the incoming clip. A clip run
// below 1 counts as 1 and a colour run below 0 as 0, so the walk always moves on; a frame before
// the transition shows the outgoing clip. The first frame shows the first segment: the outgoing
// clip, or a colour ordered before it.
//
// Flashes: "Type" picks directional blur, film grunge, invert, monochrome (or inverted
// monochrome), video glitch or x-ray; "Target" the outgoing frames, the incoming ones, both (never
// the colour frames), or a custom pattern of plain, flashed and plain frames repeating from frame
// 0 (a pattern of no frames flashes nothing). The first and the last frame are never flashed: a
// transition starts on its outgoing clip and ends on its incoming one. The flashed frame is
// composited over the plain one at "Effect Amount". A child that is not available (film grunge
// until it exists) flashes nothing; that is reported once in the log.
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
#include "effects/blur/directionalBlur.h"
#include "effects/color/blackAndWhite.h"
#include "effects/filmlook/grunge.h"
#include "effects/gradient_tint/xray.h"
#include "effects/stylize/videoGlitch.h"
#include "ops/colour/fill.h"
#include "ops/colour/invert.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/mix.h"
#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/UiDefinition.h"
#include "image/Engine.h"
#include "transitions/dissolves/DissolveMember.h"
#include "transitions/framework/Transition.h"
#include "transitions/framework/TransitionEasing.h"

namespace fxx::op_flutterCut {
namespace {

constexpr char kName[] = "flutterCut";
ID const kForeground("foreground", -1, true);
ID const kBackground("background", -1, true);
ID const kOutput("output", -1, true);
ID const kAmount("amount", -1, true);
ID const kMode("transition.mode", -1, true);
ID const kType("flutter.effects.type", -1, true);

enum Kind : int { kNone = -1, kOutgoing = 0, kIncoming = 1, kColor1 = 2, kColor2 = 3 };
// Where a colour's run goes into the cycle; outside the menu: nowhere.
enum class Order { Off, BeforeOutgoing, AfterOutgoing, AfterIncoming, AfterBoth };
// The flash. Outside the menu (Other) nothing is run on the frame, which is laid over itself.
enum class Effect { Off, DirectionalBlur, FilmGrunge, Invert, InvertMonochrome, Monochrome, VideoGlitch, Xray, Other };
// The frames flashed. Outside the menu (Other): none.
enum class Target { Outgoing, Incoming, Both, Pattern, Other };

struct Clip {
    float start = 2, end = 2, acceleration = 100, fade = 0;
};

struct Params {
    float amount = 50;
    Clip outgoing, incoming;
    Pixel color1{1, 1, 1, 1}, color2{0, 0, 0, 1};
    float frames1 = 0, frames2 = 0;
    Order order1 = Order::AfterBoth, order2 = Order::AfterBoth;
    Effect effect = Effect::VideoGlitch;
    Target target = Target::Both;
    float effectAmount = 100;
    float before = 0, flashed = 2, after = 2;
    // The flashes' own values, passed to their children.
    Value glitchSeed{std::int32_t(0)};  // whole numbers only: another kind seeds 0
    float glitchIntensity = 10;
    float grungeRandomize = 8;
    float xrayOpacity = 100;
    Pixel xrayColor{21.0f / 255.0f, 106.0f / 255.0f, 172.0f / 255.0f, 1.0f};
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
ParamDef orderMenu(char const* label) {
    return kit::menu(Order::AfterBoth, orderItems(), ParamDef::kFlag_ReportChanges).setLabel(label);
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
            number("start",
                   ParamDef(std::int32_t(2), 1, 10)
                       .setLabel((title + " Start Frames").c_str())
                       .setHint("frames in each of the clip's runs at the start of the transition"),
                   &Clip::start),
            number("end",
                   ParamDef(std::int32_t(2), 1, 10)
                       .setLabel((title + " End Frames").c_str())
                       .setHint("frames in each of the clip's runs once the acceleration has taken them there"),
                   &Clip::end),
            number(
                "acceleration",
                ParamDef(100.0, 100.0, 1000.0)
                    .setLabel((title + " Acceleration").c_str())
                    .setHint("percent: the runs go from Start to End Frames by the completion 100 / value, then stay"),
                &Clip::acceleration),
            number("fade",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel(fadeLabel)
                       .setHint("percent of the transition over which the clip fades (the outgoing out at the start, "
                                "the incoming in at the end)"),
                   &Clip::fade),
            kit::endGroup()};
}

class UiDef : public UiDefinition {
public:
    // The effect groups and the type that enables each.
    static constexpr std::pair<char const*, Effect> kGroups[] = {{"directionalBlur", Effect::DirectionalBlur},
                                                                 {"filmGrunge", Effect::FilmGrunge},
                                                                 {"videoGlitch", Effect::VideoGlitch},
                                                                 {"xray", Effect::Xray}};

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
    void update(ID const& id, UpdateContext const& ctx) const override;
};

class FlutterCut : public Transition {
public:
    static constexpr auto& kName = op_flutterCut::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::param("amount",
                   ParamDef(50.0, 0.0, 100.0)
                       .setLabel("Amount")
                       .setHint("the completion, percent, in the Manual Pct Done animation mode"),
                   &Params::amount),
        kit::children("blend"),
        clipRows("outgoing", "Outgoing", "Outgoing Fadeout", &Params::outgoing),
        clipRows("incoming", "Incoming", "Incoming Fadein", &Params::incoming),
        kit::group("flutter.colors.colorsGroup", "Colors"),
        kit::param("flutter.colors.color.1", ParamDef(Pixel{1, 1, 1, 1}).setLabel("Color 1"), &Params::color1),
        kit::param(
            "flutter.colors.frames.1",
            ParamDef(std::int32_t(0), 0, 10).setLabel("Color 1 Frames").setHint("frames in each run of colour 1"),
            &Params::frames1),
        kit::menuOr("flutter.colors.order.1", orderMenu("Color 1 Order"), &Params::order1, Order::Off),
        kit::param("flutter.colors.color.2", ParamDef(Pixel{0, 0, 0, 1}).setLabel("Color 2"), &Params::color2),
        kit::param(
            "flutter.colors.frames.2",
            ParamDef(std::int32_t(0), 0, 10).setLabel("Color 2 Frames").setHint("frames in each run of colour 2"),
            &Params::frames2),
        kit::menuOr("flutter.colors.order.2", orderMenu("Color 2 Order"), &Params::order2, Order::Off),
        kit::endGroup(),
        kit::group("flutter.effects.effectsGroup", "Effects"),
        kit::menuOr("flutter.effects.type",
                    kit::menu(Effect::VideoGlitch, effectItems(), ParamDef::kFlag_ReportChanges).setLabel("Type"),
                    &Params::effect, Effect::Other),
        kit::menuOr("flutter.effects.target",
                    kit::menu(Target::Both, targetItems(), ParamDef::kFlag_ReportChanges).setLabel("Target"),
                    &Params::target, Target::Other),
        kit::param("flutter.effects.amount",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Effect Amount")
                       .setHint("percent of the flashed frame laid over the plain one"),
                   &Params::effectAmount),
        kit::group("flutter.effectPattern.effectPattern", "Effect Pattern"),
        kit::param("flutter.effectPattern.framesBefore",
                   ParamDef(std::int32_t(0), 0, 10)
                       .setLabel("Normal Frames Before")
                       .setHint("plain frames before the flashed ones in the repeating pattern"),
                   &Params::before),
        kit::param("flutter.effectPattern.effectFrames",
                   ParamDef(std::int32_t(2), 0, 10)
                       .setLabel("Effect Frames")
                       .setHint("flashed frames in the repeating pattern"),
                   &Params::flashed),
        kit::param("flutter.effectPattern.framesAfter",
                   ParamDef(std::int32_t(2), 0, 10)
                       .setLabel("Normal Frames After")
                       .setHint("plain frames after the flashed ones in the repeating pattern"),
                   &Params::after),
        kit::endGroup(),
        kit::children("looks"),
        kit::group("directionalBlur", "Directional Blur"),
        kit::children("directionalBlur"),
        kit::endGroup(),
        kit::group("videoGlitch", "Video Glitch"),
        kit::param("videoGlitch.globalSeed",
                   ParamDef(std::int32_t(0), 0, 255)
                       .setLabel("Random Seed")
                       .setHint("changes every random draw of the glitch: each number another pattern"),
                   &Params::glitchSeed),
        kit::param("videoGlitch.glitchIntensity",
                   ParamDef(10.0f, 0.0f, 100.0f)
                       .setLabel("Intensity")
                       .setHint("percent strength of the glitch on the flashed frames"),
                   &Params::glitchIntensity),
        kit::endGroup(),
        kit::group("filmGrunge", "Film Grunge"),
        kit::param("filmGrunge.randomize",
                   ParamDef(8.0, 0.0, 100.0)
                       .setLabel("Randomize")
                       .setHint("moves the grunge's random pattern on: each step 2 frames' worth"),
                   &Params::grungeRandomize),
        kit::endGroup(),
        kit::group("xray", "Xray"),
        kit::param("xray.opacity",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Opacity")
                       .setHint("percent opacity of the x-ray look on the flashed frames"),
                   &Params::xrayOpacity),
        kit::param("xray.color", ParamDef(Pixel{21.0f / 255.0f, 106.0f / 255.0f, 172.0f / 255.0f, 1.0f}).setLabel("Color"),
                   &Params::xrayColor),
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
        if (p.effect != Effect::DirectionalBlur && p.effect != Effect::VideoGlitch) return r;
        return Box(0, 0, out.size.width, out.size.height).unite(r);
    }

    // The kind of segment the frame at pos shows, at completion x (the colour orders are those of
    // `p`).
    int schedule(Params const& p, InputContext const& in, float pos, float x) const;
    // A segment's run in frames under these settings.
    static std::int64_t runOf(Params const& at, int kind, float x) {
        if (kind == kColor1 || kind == kColor2)
            return std::max<std::int64_t>(0, std::lround(kind == kColor1 ? at.frames1 : at.frames2));
        Clip const& c = kind == kOutgoing ? at.outgoing : at.incoming;
        float const f = std::min(1.0f, c.acceleration * 0.01f * x);
        return std::max<std::int64_t>(1, std::lround((c.end - c.start) * f + c.start));
    }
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
    // The flash's children, chosen by the effect menu; the directional blur keeps the user's values.
    kit::Child<ops::Invert> invert_;
    kit::Child<ops::BlackAndWhite> monochrome_;
    kit::Child<ops::DirectionalBlur> directionalBlur_{"directionalBlur", true};
    kit::Child<ops::VideoGlitch> videoGlitch_;
    kit::Child<ops::Grunge> grunge_;
    kit::Child<ops::Xray> xray_;
};

void FlutterCut::initChildren(InitContext& ctx, ID const& name) {
    if (name == ID("blend")) {
        ctx.addParameter(kBackground, ParamDef::input(kBackground).setLabel("Layer to Reveal"));
        kit::create(ctx, fill_, mix_);
        composite_.init(ctx);
    } else if (name == ID("looks")) {
        // The flashes that show nothing of their children: each pass sets them whole.
        kit::create(ctx, invert_, monochrome_, videoGlitch_, grunge_, xray_);
    } else if (name == ID("directionalBlur")) {
        using Blur = ops::DirectionalBlur::Params;
        directionalBlur_.adapter()
            .params()
            .ignore(directionalBlur_.ids(&Blur::quality, &Blur::scaleX, &Blur::scaleY, &Blur::scaleR, &Blur::scaleG,
                                         &Blur::scaleB, &Blur::scaleA, &Blur::edgeMode, &Blur::premultiply, &Blur::draft))
            .defaults(kit::Typed<ops::DirectionalBlur>::defaults({.blur = 300}));
        directionalBlur_.init(ctx);
    }
}

// The film grunge of a flash.
ops::Grunge::Params flashGrunge(float randomize) {
    return {.randomize = randomize,
            .dirtAmount = 68,
            .dirtSize = 86,
            .hairOpacity = 80,
            .hairAmount = 42,
            .hairSize = 74,
            .scratchOpacity = 75,
            .scratchAmount = 21,
            .stainOpacity = 84,
            .stainAmount = 73,
            .stainSize = 50,
            .splotchOpacity = 17,
            .weaveSpeed = 500,
            .autoZoom = false,
            .weaveEdge = EdgeMode::Reflect,
            .flickerAmount = 100,
            .flickerSpeed = 500};
}

void UiDef::update(ID const& id, UpdateContext const& ctx) const {
    Effect const type = FlutterCut::kDecl.readFrom([&](ID const& p) { return ctx.getValue(p); }, kName).effect;
    if (id == kMode)
        ctx.setEnabled(kAmount, Transition::modeOf([&](ID const& p) { return ctx.getValue(p); }) == Transition::Mode::Manual);
    else if (id.lastBase() == ID("flutter.effects"))
        ctx.setEnabled(id, id.lastSuffix() == ID("type") || type != Effect::Off);
    else if (id.lastBase() == ID("flutter.effectPattern"))
        ctx.setEnabled(id, type != Effect::Off);
    for (auto const& [group, effect] : kGroups)
        if (id.base() == ID(group)) ctx.setEnabled(id, type == effect);
    UiDefinition::update(id, ctx);
}

int FlutterCut::schedule(Params const& p, InputContext const& in, float pos, float x) const {
    if (pos < 0) return kNone;
    // Settings that are the same at every time make every cycle the same: the walk starts at the
    // cycle the frame lies in, so a far frame costs what the first does. (Runs are whole frames:
    // the sums are exact, and the same as those of the walk from frame 0.)
    bool const steady = std::none_of(kDecl.rows().begin(), kDecl.rows().end(), [&](auto const& r) {
        return r.kind == kit::RowKind::Param && in.paramVaries(r.id);
    });
    double sum = 0;
    bool skipped = !steady;
    for (;;) {
        double const cycleStart = sum;
        // The segment order: the clips, then each colour inserted by its order.
        std::vector<int> order = {kOutgoing, kIncoming};
        auto after = [&order](int kind) {
            std::size_t i = std::size_t(std::find(order.begin(), order.end(), kind) - order.begin()) + 1;
            while (i < order.size() && (order[i] == kColor1 || order[i] == kColor2)) ++i;
            return i;
        };
        switch (p.order1) {
        case Order::BeforeOutgoing: order.insert(order.begin(), kColor1); break;
        case Order::AfterOutgoing: order.insert(order.begin() + 1, kColor1); break;
        case Order::AfterIncoming: order.push_back(kColor1); break;
        case Order::AfterBoth: order = {kOutgoing, kColor1, kIncoming, kColor1}; break;
        default: break;
        }
        switch (p.order2) {
        case Order::BeforeOutgoing: order.insert(std::find(order.begin(), order.end(), kOutgoing), kColor2); break;
        case Order::AfterOutgoing: order.insert(order.begin() + long(after(kOutgoing)), kColor2); break;
        case Order::AfterIncoming: order.insert(order.begin() + long(after(kIncoming)), kColor2); break;
        case Order::AfterBoth:
            order.insert(order.begin() + long(after(kOutgoing)), kColor2);
            order.insert(order.begin() + long(after(kIncoming)), kColor2);
            break;
        default: break;
        }
        std::uint32_t elapsed = 0;
        if (!skipped) {
            skipped = true;
            double cycle = 0;
            for (int kind : order) cycle += double(runOf(p, kind, x));
            if (cycle > 0 && pos >= cycle) {
                sum = std::floor(double(pos) / cycle) * cycle;
                continue;
            }
        }
        for (int kind : order) {
            // A segment's run is read where it starts: the walk may pass many segments.
            Params const at = kDecl.read(in, kName, double(float(elapsed)) + cycleStart);
            std::int64_t const length = runOf(at, kind, x);
            sum += double(length);
            if (sum > pos) return kind;
            elapsed += std::uint32_t(length);
        }
    }
}

bool FlutterCut::flashes(Params const& p, int kind, float pos) {
    switch (p.target) {
    case Target::Outgoing: return kind == kOutgoing;
    case Target::Incoming: return kind == kIncoming;
    case Target::Both: return kind == kOutgoing || kind == kIncoming;
    case Target::Pattern: {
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
    bool present = true;
    switch (p.effect) {
    case Effect::DirectionalBlur: present = directionalBlur_.exists(); break;
    case Effect::FilmGrunge: present = grunge_.exists(); break;
    case Effect::Invert: present = invert_.exists(); break;
    case Effect::InvertMonochrome: present = monochrome_.exists() && invert_.exists(); break;
    case Effect::Monochrome: present = monochrome_.exists(); break;
    case Effect::VideoGlitch: present = videoGlitch_.exists(); break;
    case Effect::Xray: present = xray_.exists(); break;
    default: break;
    }
    if (!present) {
        static std::once_flag once;
        std::call_once(once, [] {
            if (Log* log = Log::instance()) *log << "flutterCut: a flash whose effect is not available flashes nothing\n";
        });
        return;
    }
    switch (p.effect) {
    case Effect::DirectionalBlur: look(directionalBlur_(in)); break;
    case Effect::FilmGrunge: look(grunge_(in, flashGrunge(p.grungeRandomize))); break;
    case Effect::Invert: look(invert_(in)); break;
    case Effect::InvertMonochrome:
        look(monochrome_(in));
        look(invert_(in));
        break;
    case Effect::Monochrome: look(monochrome_(in)); break;
    case Effect::VideoGlitch: {
        bool const whole = p.glitchSeed.type() == Value::kType_Int || p.glitchSeed.type() == Value::kType_UInt;
        ops::VideoGlitch::Params g = ops::VideoGlitch::hard(p.glitchIntensity);
        g.globalSeed = whole ? p.glitchSeed.toInt() : 0;
        look(videoGlitch_(in, g));
        break;
    }
    case Effect::Xray: look(xray_(in, {.opacity = p.xrayOpacity, .color = p.xrayColor})); break;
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
    bool const manual = modeOf([&](ID const& id) { return in.getParam(id); }) == Mode::Manual;
    // The completion runs from 0 on the first frame to 1 on the last, as every transition's does.
    double const last = d - 1;
    float const pos = manual ? float(p.amount * 0.01f * last) : float(ctx.output.time);
    float const x = last > 0 ? float(pos / last) : 1.0f;
    int kind = schedule(p, in, pos, x);
    if (last <= 0 || x > 0.999f) kind = kIncoming;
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
    // The first frame and the last are the clips themselves: never flashed.
    bool const end = !(x > 0.0f) || x > 0.999f;
    if (p.effect != Effect::Off && !end && flashes(p, kind, pos)) flash(p, in, ctx);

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
