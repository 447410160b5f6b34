// "swishFilmRoll", the Film Roll: the swish pan (SwishPan.h) dressed as a strip of film rolling
// vertically ("Roll Direction" Top or Bottom). After the motion blur the rolling frame gets a film
// glow ("filmGlow") and a film-grunge look ("grunge", effects/filmlook), in the order "Pre/Post"
// chooses, both faded by f = "masterIntensity" / 100 x the peak of the completion: the glow
// intensities (SwishFilm.h), the five blemish opacities, the flicker, the vignette opacity and the
// three grain amounts times f, the gate weave (x, y) as (100 f x, 100 f y) (the grunge divides its
// weave by 100); the motion blur is "blur.blur" x peak x masterIntensity / 100. So both ends of the
// transition, and a global intensity of 0, give the rolled clips untouched.
//
// Declarations: "masterIntensity" after the pan's own parameters, then the "Film Grunge" group
// (every parameter of "grunge" under "filmGrunge.", with a ganged (10, 0) weave, a softness of 100
// and the film roll's defaults), then the "Film Glow" group ("filmGlow.glowOrder", then the glow,
// intensity 75), then the pan's "blur" group; "Roll Speed" defaults to 3 and the blur, grunge and
// glow groups open collapsed. UI rules: the glow's switches (SwishFilm.h), and the grain controls
// follow "filmGrunge.grain.enable", green and blue also greyed while "filmGrunge.grain.mono" is on.
//
// Regions: the features read around each pixel, so while they are on the motion blur is computed
// over what the first of them reads where it is made for the second, and the second over the
// request. Engines: the children's.
#include "effects/filmlook/grain.h"
#include "effects/filmlook/grunge.h"
#include "framework/Kit.h"
#include "ops/geometry/vignette.h"
#include "transitions/pans/film/SwishFilm.h"

namespace fxx::op_swishFilmRoll {
namespace {

ID const kGrungeScope("filmGrunge", -1, true);
ID const kGlowScope("filmGlow", -1, true);

// The film roll's two directions, the swish pan's Top and Bottom.
enum class Roll { Top, Bottom };
enum class GlowOrder { PreGrunge, PostGrunge };

StringList const& filmRollDirectionList() {
    static StringList const items{String("Top", -1, true), String("Bottom", -1, true)};
    return items;
}

StringList const& glowOrderList() {
    static StringList const items{String("Pre Film Grunge", -1, true), String("Post Film Grunge", -1, true)};
    return items;
}

ParamDef masterDef() {
    return ParamDef(100.0f, 0.0f, 100.0f)
        .setLabel(String("Global Intensity"))
        .setHint(
            "percent of the film look at the transition's peak: glow, blemishes, flicker, vignette, weave and blur");
}
ParamDef glowOrderDef() { return kit::menu(GlowOrder::PreGrunge, glowOrderList()).setLabel(String("Pre/Post")); }

// The film roll's own values: declared where the swish pan's hooks place them (the intensity before
// the grunge group, the glow order inside the glow group), read together. A glow order outside its
// menu glows after the grunge.
struct Own {
    float master = 100;
    GlowOrder glowOrder = GlowOrder::PreGrunge;
};
kit::Decl<Own> const kOwn{
    kit::param("masterIntensity", masterDef(), &Own::master),
    kit::menuOr("filmGlow.glowOrder", glowOrderDef(), &Own::glowOrder, GlowOrder::PostGrunge),
};

// The grunge as the film roll shows it.
ValueMap grungeDefaults() {
    ValueMap d = kit::Typed<ops::Grunge>::defaults({.randomize = 8,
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
                                                    .flickerSpeed = 500});
    d.merge(kit::under("grain", kit::Typed<ops::Grain>::defaults({.amount = 42})));
    return d;
}

// The grunge's amounts the film look fades by f, and its gate weave as (100 f x, 100 f y).
ops::Grunge::Params faded(ops::Grunge::Params g, float f) {
    for (float* v : {&g.dirtOpacity, &g.hairOpacity, &g.scratchOpacity, &g.stainOpacity, &g.splotchOpacity,
                     &g.flickerAmount, &g.vignetteOpacity})
        *v *= f;
    g.weave = Point2D{g.weave.x * 100.0f * f, g.weave.y * 100.0f * f};
    return g;
}
// The grain's three amounts, faded by f.
ops::Grain::Params faded(ops::Grain::Params g, float f) {
    g.red *= f;
    g.blue *= f;
    g.green *= f;
    return g;
}

// The grain controls: greyed with the grain off, green and blue also while it is monochrome.
class FilmRollUiDef : public swishfilm::GlowUiDef {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        GlowUiDef::changed(id, ctx);
        if (id == ID("filmGrunge.grain.enable") || id == ID("filmGrunge.grain.mono")) ctx.update(ID("filmGrunge.grain.*"));
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        GlowUiDef::update(id, ctx);
        if (!id.hasBase("filmGrunge.grain") || id == ID("filmGrunge.grain.enable")) return;
        bool const enabled = ctx.getValue(ID("filmGrunge.grain.enable")).toBool();
        bool const mono = ctx.getValue(ID("filmGrunge.grain.mono")).toBool();
        ID const suffix = id.suffix();
        bool const colour = suffix == ID("grain.amount.green") || suffix == ID("grain.amount.blue");
        ctx.setEnabled(id, enabled && !(colour && mono));
    }
};

class SwishFilmRoll : public SwishPan {
public:
    static constexpr char kName[] = "swishFilmRoll";

    SwishFilmRoll() : SwishPan(kName) {}

    UiDefinition const* uiDef() const override {
        static FilmRollUiDef const definition;
        return &definition;
    }

    bool init(InitContext& ctx) override {
        panDefaults.rollSpeed = 3;
        blurShown = {.angle = 90};
        blurGroupMode = InitContext::kGroup_Collapsed;
        featureGroupMode = InitContext::kGroup_Collapsed;
        return SwishPan::init(ctx);
    }
    using SwishPan::init;

    bool initPanDirections(InitContext& ctx) override {
        ctx.addParameter(ID("panDirection"),
                         kit::menu(Roll::Top, filmRollDirectionList()).setLabel(String("Roll Direction")));
        return true;
    }

    // A position outside the two items is taken as the swish pan's direction of that position.
    PanDirection panDirection(InputContext const& in) const override {
        std::int32_t const d = in.getEnum(ID("panDirection"), filmRollDirectionList());
        return d == int(Roll::Top) ? kPan_Top : d == int(Roll::Bottom) ? kPan_Bottom : PanDirection(d);
    }

    bool initFeatureOperators(InitContext& ctx) override {
        ctx.addParameter(ID("masterIntensity"), masterDef());

        ctx.beginGroup(kGrungeScope, String("Film Grunge"), featureGroupMode);
        grunge_.adapter()
            .params()
            .defaults(grungeDefaults())
            .param(grunge_.id(&ops::Grunge::Params::weave),
                   ParamDef(Point2D{10, 0}, Point2D{0, 0}, Point2D{1000, 1000}, 0).setLabel(String("Amount")))
            .param(kit::under("vignette", kit::Typed<ops::Vignette>::id(&ops::Vignette::Params::blur)),
                   ParamDef(100.0, 0.0, 300.0)
                       .setLabel(String("Softness"))
                       .setHint("the vignette's edge softness, in thousandths of the frame height"));
        grunge_.init(ctx);
        ctx.endGroup();

        ScopedInitContextDelegate glow(kGlowScope, ctx, true);
        ctx.beginGroup(kGlowScope, String("Film Glow"), featureGroupMode);
        glow.addParameter(ID("glowOrder"), glowOrderDef());
        swishfilm::initGlow(glow_, ctx, 75.0f);
        ctx.endGroup();
        return true;
    }

    // The glow (and the roll's film) show at the ends too.
    bool endsAreClips() const override { return false; }
    // The film look after the blur may read the canvas as it comes (a blur of no strength hands it on).
    bool featurePremultiplies() const override { return false; }

    // The blur's reads over what the features read (blurBox).
    Box featureReads(InputContext const& in, OutputContext const& out, Box const& roi) const override {
        float const peak = completionFactors(in, out).values[0].peak;
        float const k = kOwn.read(in, kName).master * 0.01f;
        return motionBlurReads(in, out, blurBox(in, out, roi, k * peak), peak * k);
    }

    bool evalFeature(ID const&, InputContext const& in, EvalContext& ctx) const override {
        float const peak = completionFactors(in, ctx.output).values[0].peak;
        Own const own = kOwn.read(in, kName);
        float const k = own.master * 0.01f;
        bool const glowFirst = own.glowOrder == GlowOrder::PreGrunge;
        float const f = k * peak;
        Box const request = ctx.output.roi;
        ctx.output.roi = blurBox(in, ctx.output, request, f);
        motionBlur(in, ctx, peak * k);
        ctx.output.roi = request;
        ctx.output.roi = secondBox(in, ctx.output, request, f, glowFirst);
        if (glowFirst) {
            glowStep(in, ctx, f);
            ctx.output.roi = request;
            grungeStep(in, ctx, f);
        } else {
            grungeStep(in, ctx, f);
            ctx.output.roi = request;
            glowStep(in, ctx, f);
        }
        return true;
    }

private:
    // Where the first feature is made for a request over `request` (`out` the picture's context):
    // over what the second reads. The grunge's gate weave moves pixels from beyond the request, the
    // glow spreads light from beyond it, which a tile's first feature alone would leave empty.
    Box secondBox(InputContext const& in, OutputContext const& out, Box const& request, float f, bool glowFirst) const {
        if (f == 0.0f || out.dod.isInfinite()) return request;
        OutputContext o = out;
        o.roi = request;
        Box const reads = glowFirst ? grungeReads(in, o, f) : swishfilm::glowReads(glow_, in, o, f);
        return reads.unite(request).intersect(out.dod);
    }

    // Where the blur is made: over what the first feature reads where it is made.
    Box blurBox(InputContext const& in, OutputContext const& out, Box const& request, float f) const {
        if (f == 0.0f || out.dod.isInfinite()) return request;
        bool const glowFirst = kOwn.read(in, kName).glowOrder == GlowOrder::PreGrunge;
        OutputContext o = out;
        o.roi = secondBox(in, out, request, f, glowFirst);
        Box const reads = glowFirst ? swishfilm::glowReads(glow_, in, o, f) : grungeReads(in, o, f);
        return reads.unite(o.roi).intersect(out.dod);
    }

    void glowStep(InputContext const& in, EvalContext& ctx, float f) const { swishfilm::runGlow(glow_, in, ctx, f); }

    // The grunge with the user's values, its amounts, weave and grain faded by f.
    kit::Pass grunge(InputContext const& in, float f) const {
        ops::Grain::Params const grain = grunge_.readThrough<ops::Grain>(in, "grain");
        return grunge_.changed(in, faded(grunge_.read(in), f),
                               kit::under("grain", kit::Typed<ops::Grain>::changes(grain, faded(grain, f))));
    }

    Box grungeReads(InputContext const& in, OutputContext const& out, float f) const {
        return grunge(in, f).computeROI(kit::kInputId, out);
    }

    void grungeStep(InputContext const& in, EvalContext& ctx, float f) const {
        grunge(in, f).input(ctx.image).run(ctx);
    }

    kit::Child<ops::Grunge> grunge_{"filmGrunge", true};
    swishfilm::Glow glow_{"filmGlow", true};
};

kit::Registration<SwishFilmRoll> const registration("SwishFilmRoll", caps::kTransition);

}  // namespace
}  // namespace fxx::op_swishFilmRoll
