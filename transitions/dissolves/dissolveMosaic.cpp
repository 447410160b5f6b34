// "dissolveMosaic", the Mosaic Dissolve: the mixed picture run through a channel blur
// ("channelYUVMultiBlur"), a mosaic ("mosaic") and, when "prism.enable" is on, a prism smear
// ("prismBlurTransition"). "style" says how the chain follows the peak p of the transition:
//
//   style      blur amount   mosaic size   scramble   prism                          final blend
//   Blend      as set        as set        x p        the user's path                plain (1 - p) + chain p
//   Animate    x p           x p           x p        depth, angle, falloff x p       none
//   Hybrid     as set        x p           x p        the user's path                plain (1 - p) + chain p
//
// Animate drives the prism's path from scale 100 to 100 g(-depthDelta p / 100) and angle 0 to
// angleDelta p (g the depth-to-scale map), so its ends (p = 0) send every child its zeros and an
// identity path: the clips themselves. The mosaic's shift drifts by "mosaic.shiftDriftXY" times
// the raw completion in every style.
//
// Parameters: "style", then the groups "channelBlur" (the blur's own, "blur" 50 and "scaleLuma"
// 21 by default, its "premultiply" always on), "mosaic" (the dissolve's own, passed on every
// frame) and "prism" ("prism.enable", the two "prism.animate." deltas, then the smear's own with
// "transform.lockCenter" on and scales 150 to 175). The UI greys the prism's path while Animate
// drives it and the deltas otherwise, routes the smear's own rules to it, and greys every prism
// parameter while the prism is off.
//
// Regions: the mosaic's grid is laid on the frame and the blur reads around every pixel, so the
// clips, the mix and the chain are made over the frame and the region is cut out of the result:
// a tile is exactly the whole frame's. Engines: every step is a child on the evaluation's engine.
#include "transitions/dissolves/DissolveMember.h"

#include "effects/blur/channelYUVMultiBlur.h"
#include "effects/blur/prismBlurTransition.h"
#include "effects/stylize/mosaic/mosaic.h"
#include "framework/Child.h"
#include "framework/Layers.h"
#include "image/Engine.h"

namespace fxx::op_dissolveMosaic {
namespace {

constexpr char kName[] = "dissolveMosaic";
ID const kStyle("style", -1, true);

// "style"; a value outside the menu follows the peak as Hybrid does.
enum class Style { Blend, Animate, Hybrid };
struct StyleParams {
    Style style = Style::Blend;
};
kit::Decl<StyleParams> const kStyleRow{
    kit::menuOr(
        "style",
        kit::menu(Style::Blend, {"Blend", "Animate", "Hybrid"}, ParamDef::kFlag_ReportChanges).setLabel("Style"),
        &StyleParams::style, Style::Hybrid),
};

// The dissolve's own mosaic values, read through the "mosaic" scope.
struct MosaicParams {
    float colorSmoothness = 0, size = 20, scramble = 100, applyMix = 100;
    Point2D sizeXY{100, 100}, shift{0, 0}, drift{0, 0};
    Value seed;
    kit::BlendMode applyMode = kit::BlendMode::None;
};

// The prism's own values, read through the "prism" scope.
struct PrismParams {
    bool enable = true;
    float depthDelta = -40, angleDelta = 0;
};

StringList list(std::initializer_list<char const*> items) {
    StringList l;
    for (char const* item : items) l.push_back(String(item, -1, true));
    return l;
}

ParamDef pair(Point2D value, float low, float high, char const* label) {
    return ParamDef(value, Point2D{low, low}, Point2D{high, high}, ParamDef::kFlag_GangedScale).setLabel(label);
}

ParamDef seedDef() {
    ParamDef d(std::int32_t(0), 0, 10000);
    d.flags &= ~ParamDef::kFlag_NotAnimatable;
    return d.setLabel("Scramble Seed");
}

// The identifiers the style rule leaves alone.
bool kept(ID const& id) {
    for (char const* k : {"prism.enable", "prism.falloff", "prism.smoothMode", "prism.smoothness", "prism.prism.weight",
                          "prism.prism.color1", "prism.prism.color2", "prism.prism.color3"})
        if (id == ID(k)) return true;
    return false;
}

class UiDef : public DissolveUiDef {
public:
    // `prism`: the smear's own definition, or none when the smear is not available.
    explicit UiDef(UiDefinition const* prism) : prism_(prism) { addDisabler(ID("prism.enable")); }

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kStyle) ctx.update(ID("prism") + "*");
        if (prism_ && id.base() == ID("prism")) prism_->scopedChanged(id, ctx);
        DissolveUiDef::changed(id, ctx);
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        ctx.setEnabled(id, true);
        Style const style = kStyleRow.readFrom([&](ID const& p) { return ctx.getValue(p); }, kName).style;
        if (id.lastBase() == ID("prism.animate"))
            ctx.setEnabled(id, style == Style::Animate);
        else if (id.base() == ID("prism") && !kept(id))
            ctx.setEnabled(id, style != Style::Animate);
        if (prism_ && id.base() == ID("prism")) prism_->scopedUpdate(id, ctx);
        DissolveUiDef::update(id, ctx);
    }

private:
    UiDefinition const* prism_;
};

class DissolveMosaic : public DissolveMember {
public:
    static constexpr auto& kName = op_dissolveMosaic::kName;
    static inline kit::Decl<MosaicParams> const kMosaic{
        kit::param("colorSmoothness", ParamDef(0.0, 0.0, 500.0).setLabel("Color Smoothness"), &MosaicParams::colorSmoothness),
        kit::param("size", ParamDef(20.0f, 0.0f, 200.0f).setLabel("Size"), &MosaicParams::size),
        kit::param("sizeXY", pair(Point2D{100, 100}, 1, 300, "Size"), &MosaicParams::sizeXY),
        kit::param("shiftXY", pair(Point2D{0, 0}, -2000, 2000, "Shift"), &MosaicParams::shift),
        kit::param("shiftDriftXY", pair(Point2D{0, 0}, -2000, 2000, "Shift Drift"), &MosaicParams::drift),
        kit::param("scramble", ParamDef(100.0f, 0.0f, 100.0f).setLabel("Scramble"), &MosaicParams::scramble),
        kit::param("scrambleSeed", seedDef(), &MosaicParams::seed),
        kit::param("applyMode", kit::menu(kit::BlendMode::None, kit::blendModeItems()).setLabel("Blend Mode"),
                   &MosaicParams::applyMode),
        kit::param("applyMix", ParamDef(100.0f, 0.0f, 100.0f).setLabel("Blend Mix"), &MosaicParams::applyMix),
    };
    static inline kit::Decl<PrismParams> const kPrism{
        kit::param("enable", ParamDef::boolean(true, ParamDef::kFlag_ReportChanges).setLabel("Enable"), &PrismParams::enable),
        kit::param("animate.depthDelta", ParamDef(-40.0f, -100.0f, 100.0f).setLabel("Depth Delta"), &PrismParams::depthDelta),
        kit::param("animate.angleDelta", ParamDef::angle(0.0f).setLabel("Angle Delta"), &PrismParams::angleDelta),
    };

    DissolveMosaic() : DissolveMember(kName, {0, 0, 0}, 60) {}

    // One definition for the class, routing to the smear's own (found through a smear made for
    // the purpose: definitions live as long as the process); none when there is no smear.
    UiDefinition const* uiDef() const override {
        static UiDef const definition([] {
            boost::intrusive_ptr<Operator> probe(Operator::create("prismBlurTransition"));
            return probe ? probe->uiDef() : nullptr;
        }());
        return &definition;
    }

    void initOperators(InitContext& ctx) override {
        kStyleRow.declare(ctx);
        ctx.beginGroup(ID("channelBlur"), String("Channel YUV Blur"), InitContext::kGroup_Collapsed);
        blur_.adapter().params().ignore(ID("premultiply")).defaults(kit::Typed<ops::ChannelYUVMultiBlur>::defaults({.blur = 50, .scaleLuma = 21}));
        blur_.init(ctx);
        ctx.endGroup();
        {
            ScopedInitContextDelegate scoped(ID("mosaic"), ctx, true);
            ctx.beginGroup(ID("mosaic"), String("Mosaic"), InitContext::kGroup_Open);
            mosaic_.init(scoped);
            kMosaic.declare(scoped);
            ctx.endGroup();
        }
        {
            ScopedInitContextDelegate scoped(ID("prism"), ctx, true);
            ctx.beginGroup(ID("prism"), String("Prism"), InitContext::kGroup_Collapsed);
            kPrism.declare(scoped);
            prism_.adapter()
                .params()
                .ignore(list({"applyMix", "applyMode", "transform.xformScale", "transform.positionStart",
                              "transform.positionEnd"}))
                .defaults(kit::Typed<ops::PrismBlurTransition>::defaults(shownPrism()));
            prism_.init(ctx);
            ctx.endGroup();
        }
    }

    // The smear as the group shows it: centred, scaling from 150 to 175 percent.
    static ops::PrismBlurTransition::Params shownPrism() {
        ops::PrismBlurTransition::Params p{};
        p.lockCenter = true;
        p.scaleStart = 150;
        p.scaleEnd = 175;
        return p;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        return prepareMember(output, in, out, nullptr, nullptr, {});
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;

protected:
    // The mosaic's grid is the frame's.
    Box clipBox(InputContext const&, OutputContext const& out) const override {
        return Box(0, 0, out.size.width, out.size.height).unite(region(out));
    }

private:
    kit::Child<ops::ChannelYUVMultiBlur> blur_{"channelBlur", true};
    kit::Child<ops::PrismBlurTransition> prism_{"prism", true};
    kit::Child<ops::Mosaic> mosaic_;
};

bool DissolveMosaic::eval(ID const& output, InputContext const& in, EvalContext& ctx) const {
    CompletionValues v = completionFactors(in, ctx.output).values[0];
    // At its ends the blur, the tiles and the prism have no strength and the picture is one clip,
    // in every style: hand that clip on rather than tile the frame for nothing.
    if (handOnEnd(in, ctx, v)) return true;
    Box const r = region(ctx.output), frame = clipBox(in, ctx.output);
    mixOver(frame, output, in, ctx, v);
    ImagePtr const plain = ctx.image;
    if (!plain) return true;  // no outgoing clip: no picture
    Style const style = kStyleRow.read(in, kName).style;
    float const peak = v.peak;
    ScopedInputContextDelegate const mosaicScope(ID("mosaic"), in), prismScope(ID("prism"), in);
    MosaicParams const m = kMosaic.read(mosaicScope, kName);
    PrismParams const pr = kPrism.read(prismScope, kName);

    Box const saved = ctx.output.roi;
    ctx.output.roi = frame;
    // A blur of nothing is not run: the YUV round trip alone would move the colours.
    if (blur_.exists() && ctx.image) {
        ops::ChannelYUVMultiBlur::Params b = blur_.read(in);
        b.blur *= style == Style::Animate ? peak : 1.0f;
        b.premultiply = true;
        ImagePtr const picture = ctx.image;
        if (b.blur != 0) blur_.changed(in, b).input(picture).run(ctx);
    }
    float const sizeFactor = style != Style::Blend ? peak : 1.0f;
    std::int32_t const seed =
        m.seed.type() == Value::kType_Int || m.seed.type() == Value::kType_UInt ? m.seed.toInt() : 0;
    if (mosaic_.exists() && ctx.image) {
        ImagePtr const picture = ctx.image;
        mosaic_(mosaicScope, {.colorSmoothness = m.colorSmoothness,
                              .size = sizeFactor * m.size,
                              .scramble = m.scramble * peak,
                              .applyMix = m.applyMix,
                              .sizeXY = m.sizeXY,
                              .shiftXY = {m.shift.x + m.drift.x * v.linear, m.shift.y + m.drift.y * v.linear},
                              .scrambleSeed = seed,
                              .applyMode = m.applyMode})
            .input(picture)
            .run(ctx);
    }
    if (pr.enable && prism_.exists() && ctx.image) {
        ops::PrismBlurTransition::Params path = prism_.read(in);
        if (style == Style::Animate) {
            float const d = pr.depthDelta * -0.01f * peak;
            path.angleStart = 0;
            path.angleEnd = pr.angleDelta * peak;
            path.scaleStart = 100;
            path.scaleEnd = 100.0f * depthScale(d);
            path.falloff *= peak;
        }
        ImagePtr const picture = ctx.image;
        prism_.changed(in, path).input(picture).run(ctx);
    }
    ctx.output.roi = saved;
    if (style != Style::Animate) {
        v.select = 2;
        mix(output, in, ctx, plain, ctx.image, v);
    }
    if (ctx.image && ctx.image->dod != r) ctx.image = engineOf(ctx).copyPadded(ctx.image, r);
    postProcess(output, in, ctx);
    return true;
}

kit::Registration<DissolveMosaic> const registration("DissolveMosaic", caps::kTransition);

}  // namespace
}  // namespace fxx::op_dissolveMosaic
