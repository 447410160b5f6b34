// "atmosphericGlow", the Atmospheric Glow: a film glow ("filmGlow") wrapped in optional atmosphere,
// each stage a child created by identifier and shown as a group of its own parameters:
//
//   flicker ("flicker")  rays ("rays")  smoke and fog ("smoke")  prism ("prismBlur")  grain ("grain")
//   orbs ("orbs")  post colour correction ("colorCorrect")  vignette ("vyxVignette")
//
// The picture is straightened and taken as float RGBA; then, in "Output" view,
//   pre-glow:   flicker, rays (order "Pre Glow"), smoke composited by the smoke child ("Pre Glow")
//   glow:       the film glow (its "view" set from "glow.view"; other views stop here)
//   post-glow:  flicker, rays (order "Post Glow"), the smoke stage, prism, grain, orbs, colour
//               correction, vignette, each while its switch is on.
// Smoky rays (configuration 2 and up, smoke on): the rays layer's alpha is scaled by the smoke
// density, leveled between the black and white levels, d = max((smoke alpha - black) / range, 0)
// (range = white - black, 1 when it is below 0.001 in size), alpha' = clamp(alpha d, 0, 1); the
// modulated rays go over a backdrop (the input when the rays come before the glow or are off,
// else the glowed picture) with "alphaComposite", and the smoke layer is added on top at
// "Add Smoke/Fog". Three configurations show a layer alone, premultiplied over black and opaque:
// the leveled density ("View Smoke Matte", not limited above), the rays ("View Rays"), the
// modulated rays ("View Smoky Rays"). The result returns in the input's format and channels.
//
// Children that blur, smear or composite take premultiplied pictures, unless the host works in
// straight alpha; every child's result is straightened. Between two stages the picture is kept as
// the child gave it: straightened when a stage reads it straight, or straightened and premultiplied
// in one pass when the next stage takes it premultiplied (the bits of the two passes); the glow
// and the smoke composited by its own child, which straighten what they take themselves, are
// handed it as it came; a straight stage whose child straightens as it reads (the grain after the
// prism) gets a view of it, as do the rays, which premultiply it again as they read it; the prism
// and the vignette, after which nothing reads the picture they replace, premultiply it where it
// lies when nothing else holds it.
// A stage whose child is not registered, or gives no picture, leaves the picture as it was and
// says so once in the log (the vignette may not be registered where its library is not loaded).
//
// Regions: the rays reach back to their source and the glow and prism read around every pixel,
// so the whole frame's input is read and every stage runs over it; the region is cut out at the
// end, the same in a tile as in the whole frame. Engines: the two own steps run the kernels
// "atmosphericGlow.modulateRays" and "atmosphericGlow.preparePreview" or the same rule on CPU
// rows (equal to rounding); the children agree as each of them does.
#include <cmath>
#include <memory>
#include <mutex>

#include "core/Log.h"
#include "ops/colour/colorCorrect.h"
#include "ops/composite/alphaComposite.h"
#include "effects/blur/prismBlur.h"
#include "effects/filmlook/filmGlow.h"
#include "effects/filmlook/grain.h"
#include "effects/filmstyle/VignetteRows.h"
#include "effects/filmstyle/vyxVignette.h"
#include "effects/lights/rays.h"
#include "framework/AlphaInPlace.h"
#include "framework/ChildUi.h"
#include "framework/Composite.h"
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "framework/Layers.h"
#include "ops/colour/fill.h"
#include "ops/generator/flicker.h"
#include "ops/generator/orbs.h"
#include "ops/generator/smoke.h"
#include "ops/geometry/vignette.h"
#include "framework/PixelRows.h"
#include "framework/UiDefinition.h"
#include "image/Engine.h"
#include "image/OclKernel.h"
#include "effects/filmstyle/atmosphericGlow.h"

namespace fxx::op_atmosphericGlow {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

constexpr Operator::InitContext::GroupMode kCollapsed = Operator::InitContext::kGroup_Collapsed;
constexpr Operator::InitContext::GroupMode kOpen = Operator::InitContext::kGroup_Open;
constexpr std::uint32_t kSwitch = ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges;

ID const kInput("input", -1, true);
ID const kOutput("output", -1, true);

using enum ops::AtmosphericGlow::Configuration;

// Read as whole numbers whatever their kind (a stored value outside a menu is not an error here:
// it falls through the stages' tests like any other value).
using Params = ops::AtmosphericGlow::Params;

ParamDef enable(bool on) { return ParamDef::boolean(on, kSwitch).setLabel("Enable"); }
ParamDef order(std::uint32_t preset, char const* label) {
    return ParamDef(preset, StringList{String("Pre Glow"), String("Post Glow")}, ParamDef::kFlag_NotAnimatable)
        .setLabel(label);
}
// The grain's size as the host sees it: a whole number, which render time maps onto the grain's own
// range (0.1 + 0.09 x).
ParamDef grainSize() {
    return ParamDef(std::int32_t(20), 0, 100).setLabel("Size").setHint("a grain cell's size: 0.1 + 0.09 x value pixels");
}

// The composite mode of the smoke's blend ("None", "Normal", "Add", "Screen"); anything else
// counts as "Screen".
kit::BlendMode compositeMode(std::int32_t smokeBlend) {
    switch (smokeBlend) {
    case 0: return kit::BlendMode::None;
    case 1: return kit::BlendMode::Normal;
    case 2: return kit::BlendMode::Add;
    default: return kit::BlendMode::Screen;
    }
}

void logOnce(std::once_flag& flag, char const* what) {
    std::call_once(flag, [what] {
        if (Log* log = Log::instance()) *log << "atmosphericGlow: " << what << "\n";
    });
}

// Six groups switch their parameters off, the glow's independent RGB scales switch theirs on; the
// grain's own rule answers for "grain." identifiers; the view and the smoke configuration grey
// what they make meaningless.
class UiDef : public UiDefinition {
public:
    UiDef() {
        for (char const* id : {"flicker.enable", "rays.enable", "smoke.enable", "prism.enable", "postcc.enable",
                               "orbs.enable", "vignette.enable", "grain.enable"})
            addDisabler(ID(id));
        addEnabler(ID("glow.rgbScale.enable"));
    }

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == ID("glow.view")) {
            for (char const* group : {"glow", "flicker", "rays", "smoke", "prism", "grain", "postcc", "orbs", "vignette"})
                ctx.update(ID(ID(group), ID("*")));
        } else if (id == ID("smoke.configuration")) {
            for (char const* p : {"smoke.addSmoke", "smoke.blackLevel", "smoke.whiteLevel", "smoke.color", "smoke.fogColor"})
                ctx.update(ID(p));
        }
        if (UiDefinition const* grain = grainDefinition(); grain && id.hasBase("grain")) grain->scopedChanged(id, ctx);
        UiDefinition::changed(id, ctx);
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        ctx.setEnabled(id, true);
        if (UiDefinition const* grain = grainDefinition(); grain && id.hasBase("grain")) grain->scopedUpdate(id, ctx);
        std::int32_t const view = ctx.getValue(ID("glow.view")).toInt();
        std::int32_t const configuration = ctx.getValue(ID("smoke.configuration")).toInt();
        bool const tuning = id == ID("smoke.blackLevel") || id == ID("smoke.whiteLevel") || id == ID("smoke.addSmoke");
        if (tuning && (configuration == PreGlow || configuration == PostGlow)) ctx.setEnabled(id, false);
        if (view != 0 && id.base() != ID("glow")) ctx.setEnabled(id, false);
        if ((id == ID("smoke.color") || id == ID("smoke.fogColor")) && configuration >= SmokyRays) ctx.setEnabled(id, false);
        UiDefinition::update(id, ctx);
    }

private:
    // The grain's definition is the class's, found once; none when no grain is registered.
    static UiDefinition const* grainDefinition() {
        static UiDefinition const* const definition = kit::uiDefinitionOf(ops::Grain::kName);
        return definition;
    }
};

// The picture between two stages, straight. A child's result is kept as it came and straightened
// only when a stage reads it straight (the result is then let go, as a straightened result always
// was); a stage that takes it premultiplied before that gets it in one pass of the stored pixels
// (kit::StraightSource::premultiplied: the bits of the engine's straightening and premultiplying).
class Picture {
public:
    Picture() = default;
    // A picture that is straight already, or that the stages take as it is.
    explicit Picture(ImagePtr straight) : state_(std::make_shared<State>(State{nullptr, nullptr, std::move(straight)})) {}
    // A child's result (or the evaluated input), to be straightened.
    Picture(Engine& engine, ImagePtr given) : state_(std::make_shared<State>(State{&engine, std::move(given), nullptr})) {}

    ImagePtr const& straight() const {
        static ImagePtr const none;
        if (!state_) return none;
        State& s = *state_;
        if (s.given) {
            s.straight = s.engine->straighten(s.engine->ready(s.given));
            s.given = nullptr;
        }
        return s.straight;
    }
    // The picture as it came while nothing has straightened it yet, for a stage that straightens
    // what it takes itself (the film glow and the smoke, on the CPU as their rows read it); else
    // the straight one.
    ImagePtr taken() const {
        if (!state_) return nullptr;
        return state_->given ? state_->engine->ready(state_->given) : state_->straight;
    }
    // The picture for a child that reads it straight: while nothing has straightened it yet, a
    // child that straightens as it reads (kAlphaAsItReads) is handed a view of the stored pixels
    // (kit::StraightSource::forChild), with no pass and no picture made; any other the straight one.
    ImagePtr forChild(Operator const* child) const {
        if (!state_) return nullptr;
        auto const* reads = dynamic_cast<kit::ReadsAlpha const*>(child);
        if (state_->given && reads && reads->alphaAsItReads())
            return kit::StraightSource(*state_->engine, state_->given).forChild(child);
        return straight();
    }
    ImagePtr premultiplied(Engine& engine) const {
        if (!state_) return nullptr;
        if (state_->given) return kit::StraightSource(engine, state_->given).premultiplied();
        return engine.premultiply(state_->straight);
    }
    // The same for a stage that replaces the picture: a straight picture that nothing else holds
    // (no copy of this one, no other holder of its image) is handed over and premultiplied where it
    // lies (kit::premultipliedOwn: the engine's rows, no new frame), this picture left empty.
    ImagePtr handedPremultiplied(Engine& engine) {
        if (state_ && state_.use_count() == 1) {
            ImagePtr& image = state_->given ? state_->given : state_->straight;
            if (image && image->alphaType == Image::ALPHA_STRAIGHT && image->referenceCount() == 1) {
                ImagePtr handed = std::move(image);
                state_.reset();
                return kit::premultipliedOwn(engine, std::move(handed));
            }
        }
        return premultiplied(engine);
    }
    bool empty() const { return !state_; }

private:
    struct State {
        Engine* engine;
        ImagePtr given;     // the result as it came, until it is straightened
        ImagePtr straight;  // then
    };
    // Shared by the copies (a backdrop kept for later): the straight picture is made once.
    std::shared_ptr<State> state_;
};

class AtmosphericGlowOperator : public kit::Op<AtmosphericGlowOperator, Params> {
public:
    static constexpr auto& kName = ops::AtmosphericGlow::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::group("glow", "Glow", kCollapsed),
        kit::children("glow"),
        kit::endGroup(),
        kit::group("flicker", "Flicker", kCollapsed),
        kit::param("flicker.enable", enable(false), &Params::flickerOn),
        kit::param("flicker.order", order(1, "Pre/Post Flicker"), &Params::flickerOrder),
        kit::children("flicker"),
        kit::endGroup(),
        kit::group("rays", "Volumetric Rays", kCollapsed),
        kit::param("rays.enable", enable(true), &Params::raysOn),
        kit::param("rays.order", order(0, "Pre/Post"), &Params::raysOrder),
        kit::children("rays"),
        kit::endGroup(),
        kit::group("smoke", "Smoke/Fog", kCollapsed),
        kit::param("smoke.enable", enable(true), &Params::smokeOn),
        kit::param("smoke.configuration",
                   ParamDef(std::uint32_t(PostGlow),
                            StringList{String("Pre Glow"), String("Post Glow"), String("Smoky Rays"), String("View Smoke Matte"),
                                       String("View Rays"), String("View Smoky Rays")},
                            kSwitch)
                       .setLabel("Configuration"),
                   &Params::configuration),
        kit::group("tuning", "Smoky Rays Tuning", kCollapsed),
        kit::param("smoke.blackLevel",
                   ParamDef(20.0f, 0.0f, 100.0f)
                       .setLabel("Black Level")
                       .setHint("percent smoke density below which the smoky rays get nothing"),
                   &Params::blackLevel),
        kit::param("smoke.whiteLevel",
                   ParamDef(65.0f, 0.0f, 100.0f)
                       .setLabel("White Level")
                       .setHint("percent smoke density at which the smoky rays are at full strength"),
                   &Params::whiteLevel),
        kit::endGroup(),
        kit::param("smoke.addSmoke",
                   ParamDef(0.0f, 0.0f, 100.0f)
                       .setLabel("Add Smoke/Fog")
                       .setHint("percent of the smoke layer added over the smoky rays"),
                   &Params::addSmoke),
        kit::children("smoke"),
        kit::endGroup(),
        kit::group("prism", "Prism", kCollapsed),
        kit::param("prism.enable", enable(false), &Params::prismOn),
        kit::param("prism.amount",
                   ParamDef(100.0, 0.0, 400.0)
                       .setLabel("Amount")
                       .setHint("percent of the prism smear's start and end transforms applied: its spread"),
                   &Params::prismAmount),
        kit::children("prism"),
        kit::endGroup(),
        kit::group("grain", "Grain", kCollapsed),
        kit::param("grain.enable", enable(false), &Params::grainOn),
        kit::shown("grain.size", grainSize(), &Params::grainSize),
        kit::children("grain"),
        kit::endGroup(),
        kit::children("orbs"),
        kit::group("orbs", "Orbs", kCollapsed),
        kit::param("orbs.enable", enable(false), &Params::orbsOn),
        kit::children("orbsParams"),
        kit::endGroup(),
        kit::group("postcc", "Post Color Correct", kCollapsed),
        kit::param("postcc.enable", enable(false), &Params::postccOn),
        kit::children("postcc"),
        kit::endGroup(),
        kit::children("vignette"),
        filmstyle::vignetteRows<Params>(enable(false)),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

    bool init(InitContext& ctx) override {
        // The smoky-rays composites and the white of the smoke-matte view: nothing forwarded.
        kit::create(ctx, composite_, fill_);
        return Op::init(ctx);
    }

    // Each child is set up before it declares what it forwards, under its group's scope.
    void initChildren(InitContext& ctx, ID const& name) {
        if (name == ID("vignette")) {
            // Driven from the group's own parameters at render time: nothing forwarded.
            vignette_.init(ctx);
        } else if (name == ID("orbs")) {
            orbs_.adapter()
                .ignore(orbs_.ids(&ops::Orbs::Params::preserveAlpha, &ops::Orbs::Params::inputBlendMode))
                .label(orbs_.id(&ops::Orbs::Params::blendMode), String("Blend Mode"));
        } else if (name == ID("glow")) {
            // Its glow pass's rows, named by that pass's fields, and its blend mode.
            using Sub = kit::Typed<ops::FilmGlowSub>;
            using Pass = ops::FilmGlowSub::Params;
            StringList const shown =
                kit::joined({Sub::ids(&Pass::view, &Pass::intensity, &Pass::color, &Pass::radius, &Pass::threshold,
                                      &Pass::fromAlpha, &Pass::underSource, &Pass::edgeMode, &Pass::rgb, &Pass::redScale,
                                      &Pass::greenScale, &Pass::blueScale),
                             glow_.ids(&ops::FilmGlow::Params::applyMode)});
            // The glow's first three views (the boosted threshold is not offered).
            glow_.adapter()
                .param(Sub::id(&Pass::view),
                       kit::menu(ops::FilmGlow::View::Output, {"Output", "Glow", "Threshold"}, kSwitch).setLabel("View"))
                .params(shown);
            glow_.init(ctx);
        } else if (name == ID("flicker")) {
            flicker_.adapter().params().defaults(
                kit::Typed<ops::Flicker>::defaults({.amount = 25, .style = ops::Flicker::Style::BrightenOnly}));
            flicker_.init(ctx);
        } else if (name == ID("rays")) {
            StringList shown;
            for (char const* id : {"blendMode", "position", "length", "brightness", "color", "blur", "threshold", "fromAlpha",
                                   "underSource"})
                shown.push_back(String(id, -1, true));
            rays_.adapter().params(shown);
            rays_.init(ctx);
        } else if (name == ID("smoke")) {
            smoke_.adapter().params();
            smoke_.init(ctx);
        } else if (name == ID("prism")) {
            StringList shown;
            for (char const* id : {"prism.weight", "prism.color1", "prism.color2", "prism.color3"})
                shown.push_back(String(id, -1, true));
            prism_.adapter().params(shown);
            prism_.init(ctx);
        } else if (name == ID("grain")) {
            // The host sees a whole-number size; render time maps it onto the grain's own range.
            using Grain = ops::Grain::Params;
            grain_.adapter()
                .param(grain_.id(&Grain::animate), ParamDef::boolean(true, ParamDef::kFlag_NotAnimatable).setLabel("Animate"))
                .param(grain_.id(&Grain::seed),
                       ParamDef(std::int32_t(0), 0, 100, ParamDef::kFlag_NotAnimatable)
                           .setLabel("Random Seed")
                           .setHint("picks the grain's random pattern: each number another"))
                .param(grain_.id(&Grain::size), grainSize())
                .params();
            grain_.init(ctx);
        } else if (name == ID("orbsParams")) {
            orbs_.adapter().params().defaults(kit::Typed<ops::Orbs>::defaults({.flickerAmount = 0}));
            orbs_.init(ctx);
        } else if (name == ID("postcc")) {
            postcc_.adapter().params(colorcorrect::baseParams());
            postcc_.init(ctx);
        }
    }

    // Every stage may read the whole frame (rays reach back to their source): the input is read
    // there, the region is what is written.
    Box computeROI(ID const&, InputContext const&, OutputContext const& out) const override { return wholeOf(out); }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        OutputContext wide = out;
        wide.roi = wholeOf(out);
        in.prepareCopy(kInput, wide);
        in.prepare(kInput, out);
        return Operator::prepare(kOutput, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override;

private:
    struct Run;
    bool finish(Run& r, ImagePtr const& reference, Box const& region, Picture const& input) const;

    static Box wholeOf(OutputContext const& out) { return Box(0, 0, out.size.width, out.size.height).unite(out.roi); }

    Params read(InputContext const& in) const {
        Params p = params(in);
        // A value nobody gave (no host behind a test's context) is the child's default.
        auto whole = [&](char const* id, std::int32_t fallback) {
            Value const v = in.getParam(ID(id));
            return v.empty() ? fallback : v.toInt();
        };
        p.view = whole("glow.view", 0);
        p.smokeBlendMode = whole("smoke.blendMode", 3);
        p.orbsBlendMode = whole("orbs.blendMode", 0);
        Value const seed = in.getParam(ID("orbs.seed"));
        p.orbsSeed = seed.type() == Value::kType_Int || seed.type() == Value::kType_UInt ? seed.toInt() : 0;
        return p;
    }

    kit::Child<ops::AlphaComposite> composite_;
    kit::Child<ops::Fill> fill_;
    kit::Child<ops::VyxVignette> vignette_;
    // The stages shown under their groups: each pass takes the user's values, and changes some.
    kit::Child<ops::FilmGlow> glow_{"glow", true};
    kit::Child<ops::Flicker> flicker_{"flicker", true};
    kit::Child<ops::Rays> rays_{"rays", true};
    kit::Child<ops::Smoke> smoke_{"smoke", true};
    kit::Child<ops::PrismBlur> prism_{"prism", true};
    kit::Child<ops::Grain> grain_{"grain", true};
    kit::Child<ops::Orbs> orbs_{"orbs", true};
    kit::Child<ops::ColorCorrect> postcc_{"postcc", true};
};

// One evaluation: the stages over the working box, each replacing the current picture.
struct AtmosphericGlowOperator::Run {
    AtmosphericGlowOperator const& op;
    Params const& p;
    InputContext const& in;
    EvalContext& ctx;
    Engine& engine;
    Box work;               // where every stage renders: the input's data box
    Picture current;        // the picture so far
    bool premultiplies;     // children that composite take premultiplied pictures
    bool raysOnly = false;  // the rays stage gives the rays alone

    // The current picture as a child that composites takes it: premultiplied unless the host works
    // in straight alpha.
    ImagePtr layer(Picture const& picture) const {
        return premultiplies ? picture.premultiplied(engine) : picture.straight();
    }
    // The pass `make()` gives of `c` on `picture`: its output `output` as it came, or null when the
    // child is missing or gives nothing.
    template <class T, class Make>
    ImagePtr child(kit::Child<T> const& c, Make const& make, ImagePtr const& picture, std::once_flag& missing,
                   char const* stage, ID const& output = kOutput) const {
        if (!c.exists()) {
            logOnce(missing, stage);
            return nullptr;
        }
        kit::Pass pass = make();
        return run(pass, picture, missing, stage, output);
    }
    // A child's pass on `picture` over the working box: its output `output` as it came, or null.
    ImagePtr run(OpAdapter::ExecContext& pass, ImagePtr const& picture, std::once_flag& missing, char const* stage,
                 ID const& output = kOutput) const {
        pass.setInput(kInput, picture);
        EvalContext c = kit::childEval(ctx, work);
        c.output.dod = picture->dod;
        pass.evalOp(output, c);
        if (!c.image) {
            logOnce(missing, stage);
            return nullptr;
        }
        return engine.ready(c.image);
    }
    // A stage of `make()`'s pass of `c` on the current picture, straight (a view of it for a child
    // that straightens as it reads): its result, straightened as it is read; the picture stays when
    // the stage gives nothing.
    template <class T, class Make>
    void straightStage(kit::Child<T> const& c, Make const& make, std::once_flag& missing, char const* stage) {
        if (!c.exists()) {
            logOnce(missing, stage);
            return;
        }
        kit::Pass pass = make();
        if (ImagePtr const result = run(pass, current.forChild(pass.op().get()), missing, stage))
            current = Picture(engine, result);
    }
    // The same for a stage that straightens the picture itself: handed it as it came.
    template <class T, class Make>
    void selfStraighteningStage(kit::Child<T> const& c, Make const& make, std::once_flag& missing, char const* stage) {
        if (ImagePtr const result = child(c, make, current.taken(), missing, stage)) current = Picture(engine, result);
    }
    template <class T>
    void straightStage(kit::Child<T> const& c, std::once_flag& missing, char const* stage) {
        straightStage(c, [&] { return c(in); }, missing, stage);
    }
    // A stage that composites: `through(given)` runs it on the current picture as it takes it
    // (layer) and gives its result, straightened as it is read, or null. With `handsOver` (a stage
    // after which nothing reads the picture it replaces) the picture is handed to it
    // (Picture::handedPremultiplied); should the stage then give nothing, the picture stays
    // premultiplied, straightened again when read.
    template <class F>
    void layeredStage(F const& through, bool handsOver = false) {
        ImagePtr const given = handsOver && premultiplies ? current.handedPremultiplied(engine) : layer(current);
        if (ImagePtr const result = through(given))
            current = Picture(engine, result);
        else if (current.empty())
            current = Picture(engine, given);
    }
    template <class T>
    void layeredStage(kit::Child<T> const& c, std::once_flag& missing, char const* stage, ID const& output = kOutput) {
        layeredStage([&](ImagePtr const& given) { return child(c, [&] { return c(in); }, given, missing, stage, output); });
    }

    void flicker() {
        static std::once_flag once;
        if (p.flickerOn) straightStage(op.flicker_, once, "the flicker stage has no flicker");
    }
    // The rays premultiply what they take as they read it (a view of the picture as it came), so
    // they are handed that rather than a premultiplied frame made for them.
    void rays() {
        static std::once_flag once;
        if (!p.raysOn) return;
        ID const output = raysOnly ? ID("rays") : kOutput;
        if (!premultiplies || !op.rays_.exists()) {
            layeredStage(op.rays_, once, "the rays stage has no rays", output);
            return;
        }
        kit::Pass pass = op.rays_(in);
        if (ImagePtr const result = run(pass, current.forChild(pass.op().get()), once, "the rays stage has no rays", output))
            current = Picture(engine, result);
    }
    void smoke(Picture const& backdrop);
    ImagePtr modulate(ImagePtr const& background, ImagePtr const& foreground, bool viewSmoke) const;
    void preview();
    void remaining();
};

// The smoke stage: the smoke child's own composite, or (smoky rays) the rays modulated by the
// smoke's density over the backdrop.
void AtmosphericGlowOperator::Run::smoke(Picture const& backdrop) {
    static std::once_flag once, composite, white;
    if (!p.smokeOn) return;
    if (p.configuration == PreGlow || p.configuration == PostGlow) {
        // The smoke straightens what it takes itself (on the CPU as its rows read it).
        selfStraighteningStage(op.smoke_, [&] { return op.smoke_(in); }, once, "the smoke stage has no smoke");
        return;
    }
    ImagePtr const raysLayer = current.straight();
    // The smoke layer alone: the user's smoke with no blend.
    auto alone = [&] {
        ops::Smoke::Params q = op.smoke_.read(in);
        q.blendMode = ops::Smoke::Blend::None;
        return op.smoke_.changed(in, q);
    };
    ImagePtr const given = child(op.smoke_, alone, raysLayer, once, "the smoke stage has no smoke");
    ImagePtr const smokeLayer = given ? engine.straighten(given) : raysLayer;
    if (p.configuration == ViewSmokeMatte) {
        ImagePtr whiteImage = smokeLayer;
        if (!op.fill_.exists()) {
            logOnce(white, "the smoke matte has no fill");
        } else {
            kit::Pass pass = op.fill_(in, {.color = Pixel{1, 1, 1, 1}});
            if (ImagePtr const filled = run(pass, smokeLayer, white, "the smoke matte has no fill"))
                whiteImage = engine.straighten(filled);
        }
        current = Picture(modulate(whiteImage, smokeLayer, true));
        return;
    }
    current = Picture(modulate(raysLayer, smokeLayer, false));
    if (p.configuration == ViewSmokyRays) return;
    auto over = [&](Picture const& fg, Picture const& bg, ops::AlphaComposite::Params const& s) {
        if (!op.composite_.exists()) {
            logOnce(composite, "the smoky rays have no compositor");
            return bg;
        }
        EvalContext c = kit::childEval(ctx, work);
        c.output.dod = work;
        op.composite_(in, s).input(ID("foreground"), layer(fg)).input(ID("background"), layer(bg)).run(c);
        if (!c.image) return bg;
        return Picture(engine, engine.ready(c.image));
    };
    current = over(current, backdrop, {});
    float const add = p.addSmoke * 0.01f;
    if (add >= 0.001f)
        current = over(Picture(smokeLayer), current, {.mode = compositeMode(p.smokeBlendMode), .opacity = add * 100.0f});
}

// The rays B with their alpha scaled by the leveled density of the smoke F; or the density itself
// as opaque grey.
ImagePtr AtmosphericGlowOperator::Run::modulate(ImagePtr const& background, ImagePtr const& foreground,
                                                bool viewSmoke) const {
    ImagePtr const b = engine.straighten(background);
    Image::Descriptor d = kit::floatDescriptor(*foreground, work);
    d.alphaType = viewSmoke ? Image::ALPHA_OPAQUE : Image::ALPHA_STRAIGHT;
    ImagePtr const dst = engine.create(d, Image::kType_Engine);
    float const black = p.blackLevel * 0.01f, white = p.whiteLevel * 0.01f;
    if (engine.type() == Engine::kType_OpenCL) {
        ocl::Kernel::Runner(kit::kernel(kName, engine, "atmosphericGlow.modulateRays"))
            .args(*b, *foreground, *dst, black, white, std::int32_t(viewSmoke))
            .execute(work);
    } else {
        float range = white - black;
        if (std::fabs(range) < 0.001f) range = 1.0f;
        kit::mapLayers(
            kName, *dst, work,
            [=](Pixel ray, float density) {
                float const k = std::max((density - black) / range, 0.0f);
                if (viewSmoke) return Pixel{k, k, k, 1.0f};
                ray.a = std::clamp(ray.a * k, 0.0f, 1.0f);
                return ray;
            },
            kit::pixelsOf(b), kit::alphaOf(foreground));
    }
    return dst;
}

// The current layer premultiplied over black, opaque.
void AtmosphericGlowOperator::Run::preview() {
    ImagePtr const src = current.straight();
    Image::Descriptor d = kit::floatDescriptor(*src, work);
    d.alphaType = Image::ALPHA_OPAQUE;
    ImagePtr const dst = engine.create(d, Image::kType_Engine);
    if (engine.type() == Engine::kType_OpenCL)
        ocl::Kernel::Runner(kit::kernel(kName, engine, "atmosphericGlow.preparePreview")).args(*src, *dst).execute(work);
    else
        kit::mapLayers(
            kName, *dst, work, [](Pixel s) { return Pixel{s.r * s.a, s.g * s.a, s.b * s.a, 1.0f}; }, kit::pixelsOf(src));
    current = Picture(dst);
}

void AtmosphericGlowOperator::Run::remaining() {
    static std::once_flag prism, grain, orbs, postcc, vignette;
    if (p.prismOn && !op.prism_.exists()) logOnce(prism, "the prism stage has no prism");
    else if (p.prismOn)
        layeredStage(
            [&](ImagePtr const& given) {
                return child(
                    op.prism_, [&] { return op.prism_(in, {.xformScale = p.prismAmount}); }, given, prism,
                    "the prism stage has no prism");
            },
            true);
    if (p.grainOn) {
        auto sized = [&] {
            ops::Grain::Params q = op.grain_.read(in);
            q.size = 0.1f + 0.09f * float(p.grainSize);
            return op.grain_.changed(in, q);
        };
        straightStage(op.grain_, sized, grain, "the grain stage has no grain");
    }
    if (p.orbsOn) {
        auto seeded = [&] {
            ops::Orbs::Params q = op.orbs_.read(in);
            q.blendMode = ops::Orbs::InterOrb(p.orbsBlendMode);
            q.seed = p.orbsSeed;
            return op.orbs_.changed(in, q);
        };
        straightStage(op.orbs_, seeded, orbs, "the orbs stage has no orbs");
    }
    if (p.postccOn) straightStage(op.postcc_, postcc, "the colour correction stage has no corrector");
    if (p.vignetteOn) {
        Point2D const blur{p.vignetteBlur * p.vignetteBlurXY.x * 0.01f, p.vignetteBlur * p.vignetteBlurXY.y * 0.01f};
        Point2D const soft{p.vignetteSoftness * p.softnessXY.x * 0.01f + 10.0f, p.vignetteSoftness * p.softnessXY.y * 0.01f + 10.0f};
        char const* const missing = "the vignette stage is left out: no vignette (\"vyxVignette\") is registered";
        if (!op.vignette_.exists()) {
            logOnce(vignette, missing);
            return;
        }
        layeredStage([&](ImagePtr const& given) {
            // The shape is the vignette's "vignette" child, which it shows under "vignette.": set
            // whole through the shape's own table (the vignette's other values are the block's).
            kit::Pass pass = op.vignette_(in, {.color = p.vignetteColor, .opacity = p.vignetteOpacity, .blur = blur,
                                               .mode = p.vignetteMode});
            pass.params(kit::Typed<ops::Vignette>::under(
                "vignette", {.roundness = p.roundness, .size = p.vignetteSize, .aspect = p.aspect, .blur = soft}));
            return run(pass, given, vignette, missing);
        }, true);
    }
}

bool AtmosphericGlowOperator::eval(ID const&, InputContext const& in, EvalContext& ctx) const {
    Params const p = read(in);
    Engine* engine = &kit::engineOf(kName, ctx);
    Box const region = ctx.output.roi;
    {
        EvalContext wide = kit::childEval(ctx, wholeOf(ctx.output));
        in.eval(kInput, wide);
        ctx.image = wide.image ? engine->ready(wide.image) : nullptr;
    }
    if (!ctx.image) return false;
    bool const premultiplies = !ctx.output.straightAlpha();
    // A float RGBA input is straightened as the stages read it (the rays may take it premultiplied
    // first: both passes in one).
    if (ctx.image->channelMask == Image::kChannelMask_RGBA && ctx.image->format == Image::kFormat_Float) {
        ImagePtr const evaluated = ctx.image;
        Picture const input(*engine, evaluated);
        Run r{*this, p, in, ctx, *engine, evaluated->dod, input, premultiplies};
        return finish(r, evaluated, region, input);
    }
    ImagePtr const reference = engine->straighten(ctx.image);
    ImagePtr working = reference;
    if (working->channelMask != Image::kChannelMask_RGBA || working->format != Image::kFormat_Float)
        working = engine->convert(working, Image::kFormat_Float, Image::kChannelMask_RGBA);
    if (working->alphaType != Image::ALPHA_OPAQUE) working->alphaType = Image::ALPHA_STRAIGHT;

    Picture const input(working);
    Run r{*this, p, in, ctx, *engine, working->dod, input, premultiplies};
    return finish(r, reference, region, input);
}

// The stages on the run's picture, in the view and configuration asked for, and the result in
// the reference's format and channels over the region. `input` is the float input (the smoky rays'
// backdrop).
bool AtmosphericGlowOperator::finish(Run& r, ImagePtr const& reference, Box const& region, Picture const& input) const {
    Params const& p = r.p;
    InputContext const& in = r.in;
    EvalContext& ctx = r.ctx;
    Engine* const engine = &r.engine;
    bool const output = p.view == std::int32_t(ops::FilmGlow::View::Output);
    bool const smoky = p.smokeOn && output && p.configuration >= SmokyRays;
    r.raysOnly = smoky;
    if (output) {
        if (p.flickerOrder == 0) r.flicker();
        if (p.raysOrder == 0) r.rays();
        if (p.configuration == PreGlow) r.smoke(Picture());
    }
    static std::once_flag glowMissing;
    // The glow in the view asked for (its view is its glow pass's, which it shows as its own).
    auto glow = [&] {
        return glow_.changed(in, glow_.read(in),
                             kit::Typed<ops::FilmGlowSub>::changes({}, {.view = ops::FilmGlow::View(p.view)}));
    };
    r.selfStraighteningStage(glow_, glow, glowMissing, "the glow stage has no film glow");
    Picture const glowed = r.current;
    if (output) [&] {
        if (p.flickerOrder == 1) r.flicker();
        if (p.raysOrder == 1) r.rays();
        if (p.configuration == ViewRays && p.raysOn) {
            r.preview();
            return;
        }
        if (p.configuration != PreGlow) {
            bool const beforeGlow = (p.raysOn && p.raysOrder == 0) || (smoky && !p.raysOn);
            r.smoke(beforeGlow ? input : glowed);
            if ((p.configuration == ViewSmokeMatte || p.configuration == ViewSmokyRays) && p.smokeOn) {
                r.preview();
                return;
            }
        }
        r.remaining();
    }();
    ImagePtr result = engine->convertToMatch(r.current.straight(), reference);
    // The region, exactly: every stage ran over the whole input.
    Box const box = region.isInfinite() ? result->dod : region.intersect(reference->dod);
    if (result->dod != box) result = engine->copyPadded(result, box);
    ctx.image = result;
    return true;
}

kit::Registration<AtmosphericGlowOperator> const registration("Atmospheric Glow", caps::kEngines | Cap::Tag21 | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_atmosphericGlow
