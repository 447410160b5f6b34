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
// over the whole picture and the features over the request: tiles equal the whole frame. Engines:
// the children's.
#include "framework/Kit.h"
#include "transitions/pans/film/SwishFilm.h"

namespace fxx::op_swishFilmRoll {
namespace {

ID const kGrungeScope("filmGrunge", -1, true);
ID const kGlowScope("filmGlow", -1, true);
ID const kInput("input", -1, true);
ID const kOutput("output", -1, true);
ID const kWeave("weave.amount", -1, true);

// The film roll's two directions: the swish pan's Top and Bottom.
StringList const& filmRollDirectionList() {
    static StringList const items{String("Top", -1, true), String("Bottom", -1, true)};
    return items;
}

StringList const& glowOrderList() {
    static StringList const items{String("Pre Film Grunge", -1, true), String("Post Film Grunge", -1, true)};
    return items;
}

// "Pre/Post" as a number: 0 glows before the grunge; a value of another kind reads 0.
std::int32_t orderOf(Value const& v) {
    switch (v.type()) {
    case Value::kType_Int:
    case Value::kType_UInt:
    case Value::kType_Float:
    case Value::kType_Double:
    case Value::kType_Bool: return v.toInt();
    default: return 0;
    }
}

// The grunge amounts the film look fades, in the order they are read.
char const* const kFaded[] = {"dirt.opacity",    "hair.opacity",   "scratches.opacity", "stains.opacity",
                              "splotches.opacity", "flicker.amount", "vignette.opacity",  "grain.amount.red",
                              "grain.amount.blue", "grain.amount.green"};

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
        defaultOverrides = {{ID("rollSpeed"), Value(std::int32_t(3))}, {ID("angle"), Value(90.0f)}};
        blurGroupMode = InitContext::kGroup_Collapsed;
        featureGroupMode = InitContext::kGroup_Collapsed;
        return SwishPan::init(ctx);
    }
    using SwishPan::init;

    bool initPanDirections(InitContext& ctx) override {
        ctx.addParameter(ID("panDirection"), ParamDef(0u, filmRollDirectionList()).setLabel(String("Roll Direction")));
        return true;
    }

    PanDirection panDirection(InputContext const& in) const override {
        std::int32_t const d = in.getEnum(ID("panDirection"), filmRollDirectionList());
        return d == 0 ? kPan_Top : d == 1 ? kPan_Bottom : PanDirection(d);
    }

    bool initFeatureOperators(InitContext& ctx) override {
        ctx.addParameter(ID("masterIntensity"), ParamDef(100.0f, 0.0f, 100.0f).setLabel(String("Global Intensity")));

        ScopedInitContextDelegate grunge(kGrungeScope, ctx, true);
        ctx.beginGroup(kGrungeScope, String("Film Grunge"), featureGroupMode);
        grunge_.params()
            .defaults({{ID("stains.amount"), Value(73.0f)},     {ID("stains.opacity"), Value(84.0f)},
                       {ID("stains.size"), Value(50.0f)},       {ID("splotches.opacity"), Value(17.0f)},
                       {ID("scratches.amount"), Value(21.0f)},  {ID("scratches.opacity"), Value(75.0f)},
                       {ID("hair.amount"), Value(42.0f)},       {ID("hair.opacity"), Value(80.0f)},
                       {ID("hair.size"), Value(74.0f)},         {ID("grain.amount"), Value(42.0f)},
                       {ID("flicker.amount"), Value(100.0f)},   {ID("flicker.speed"), Value(500.0f)},
                       {ID("dirt.amount"), Value(68.0f)},       {ID("dirt.size"), Value(86.0f)},
                       {ID("weave.speed"), Value(500.0f)},      {ID("weave.auto_zoom"), Value(false)},
                       {ID("weave.edgeMode"), Value(std::int32_t(2))}, {ID("randomize"), Value(8.0f)}})
            .param(kWeave, ParamDef(Point2D{10, 0}, Point2D{0, 0}, Point2D{1000, 1000}, 0).setLabel(String("Amount")))
            .param(ID("vignette.blur"), ParamDef(100.0, 0.0, 300.0).setLabel(String("Softness")))
            .init(ID("grunge"), grunge);
        ctx.endGroup();

        ScopedInitContextDelegate glow(kGlowScope, ctx, true);
        ctx.beginGroup(kGlowScope, String("Film Glow"), featureGroupMode);
        glow.addParameter(ID("glowOrder"), ParamDef(0u, glowOrderList()).setLabel(String("Pre/Post")));
        swishfilm::initGlow(glow_, glow, 75.0f);
        ctx.endGroup();
        return true;
    }

    // The glow (and the roll's film) show at the ends too.
    bool endsAreClips() const override { return false; }

    bool evalFeature(ID const&, InputContext const& in, EvalContext& ctx) const override {
        float const peak = completionFactors(in, ctx.output).values[0].peak;
        float const k = kit::detail::readFloat(in.getParam(ID("masterIntensity"))) * 0.01f;
        bool const glowFirst = orderOf(in.getParam(ID("filmGlow.glowOrder"))) == 0;
        float const f = k * peak;
        // The features read around each pixel: the blur over the whole picture while they work.
        Box const request = ctx.output.roi;
        if (f != 0.0f && !ctx.output.dod.isInfinite()) ctx.output.roi = ctx.output.dod;
        motionBlur(in, ctx, peak * k);
        ctx.output.roi = request;
        if (glowFirst) {
            // The glow is made over what the grunge reads: its gate weave moves pixels from beyond
            // the request, which a tile's glow alone would leave empty.
            if (f != 0.0f && !ctx.output.dod.isInfinite())
                ctx.output.roi = grungeReads(in, ctx.output, f).unite(request).intersect(ctx.output.dod);
            glowStep(in, ctx, f);
            ctx.output.roi = request;
            grungeStep(in, ctx, f);
        } else {
            grungeStep(in, ctx, f);
            glowStep(in, ctx, f);
        }
        return true;
    }

private:
    void glowStep(InputContext const& in, EvalContext& ctx, float f) const {
        ScopedInputContextDelegate scoped(kGlowScope, in);
        swishfilm::runGlow(glow_, scoped, ctx, f);
    }

    // The grunge's amounts and weave faded by f.
    void fadeGrunge(ScopedInputContextDelegate const& scoped, OpAdapter::ExecContext& child, float f) const {
        for (char const* id : kFaded) child.setParam(ID(id), Value(kit::detail::readFloat(scoped.getParam(ID(id))) * f));
        Point2D const weave = kit::detail::readPoint(scoped.getParam(kWeave));
        child.setParam(kWeave, Value(Point2D{weave.x * 100.0f * f, weave.y * 100.0f * f}));
    }

    Box grungeReads(InputContext const& in, OutputContext const& out, float f) const {
        ScopedInputContextDelegate scoped(kGrungeScope, in);
        OpAdapter::ExecContext child(grunge_, scoped);
        fadeGrunge(scoped, child, f);
        return child.computeROI(kInput, out);
    }

    void grungeStep(InputContext const& in, EvalContext& ctx, float f) const {
        ScopedInputContextDelegate scoped(kGrungeScope, in);
        OpAdapter::ExecContext child(grunge_, scoped);
        fadeGrunge(scoped, child, f);
        child.setInput(kInput, ctx.image);
        child.evalOp(kOutput, ctx);
    }

    OpAdapter grunge_;
    OpAdapter glow_;
};

kit::Registration<SwishFilmRoll> const registration("SwishFilmRoll", caps::kTransition);

}  // namespace
}  // namespace fxx::op_swishFilmRoll
