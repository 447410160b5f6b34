// "colorLink", Color Link: colour read off a second clip, the sample layer, blended onto the input.
//
// The colour layer, from the sample S (the sample layer at the current frame, or with
// "Static" at frame "sample.frame" of the effect; without a sample layer the input at that frame,
// else the current input):
//   "Diffuse Color"  S blurred by "blur" at "sample.blur" and mirrored by
//                    "textureDve" per "sample.flip" (scale -100 % on the axis, moved back by one
//                    pixel: -1/W or -1/H of the frame);
//   a statistic      one colour over S's "Full Frame" or its "Point Radius" box
//                    (ColorLinkSampling.h), laid over S's extent by "fill". A full-frame median
//                    first shrinks S by "resize" to about 129600 pixels.
// The chain, each stage on the last one's picture:
//   blend    "alphaComposite" of the layer (as straight colour) over the input in "applyMode" at
//            "opacity", keeping the input's alpha, on colour alone;
//   shadow   "dropShadow" ("shadow.*") before or after the glow, when "shadow.enable";
//   glow     "filmGlow" (the user's "filmGlow.*", independent RGB glows always on), when
//            "filmGlow.enable";
//   colour   "colorCorrect" ("cc.hue" ... "cc.blue"), when "cc.enable";
//   "overSample" then lays the result over S in "Normal"; "sampleOutput" is S straightened.
//
// The pictures go from child to child with their alpha marked as it is, premultiplied as the
// blocks work on them: the blend and the diffuse colour's blur would premultiply straight
// pictures first, so straightening the input, the sample and the blurred sample for them (three
// frame-sized copies, and the premultiplied ones again) changes nothing but the rounding; only the
// statistics' buffer and "sampleOutput" are straightened.
//
// Regions: the sample's picture and the full-frame statistics see the whole frame whatever the
// tile, so the input is read over the whole frame (it serves as the sample when no layer is bound);
// each stage writes what the next one reads (asked of the children), the last one the request. The
// domain grows as the glow and the shadow grow it. Engines: the statistics run on host pixels on
// either engine; everything else is the children's: the engines agree within 1e-5 for the
// statistics, within twice the blur's 1e-5 for the diffuse colour (a blend's slope reaches 2),
// 1e-4 for a full-frame median (the resize's sampler) and with the film glow on (its own).
#include <cstdint>

#include "effects/color/ColorLinkSampling.h"
#include "effects/color/colorLink.h"
#include "effects/filmlook/filmGlow.h"
#include "framework/Child.h"
#include "framework/Composite.h"
#include "framework/OpAdapter.h"
#include "framework/UiDefinition.h"
#include "ops/colour/colorCorrect.h"
#include "ops/colour/fill.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/dropShadow.h"
#include "ops/filter/blur.h"
#include "ops/geometry/resize.h"
#include "ops/geometry/textureDve.h"

namespace fxx::op_colorLink {
namespace {

using kit::ImagePtr;
using Params = ops::ColorLink::Params;
using Method = ops::ColorLink::Method;
using SampleType = ops::ColorLink::Type;
using Region = ops::ColorLink::Region;
using Flip = ops::ColorLink::Flip;
using ShadowOrder = ops::ColorLink::ShadowOrder;
using Blend = ops::ColorLink::Blend;

constexpr std::uint32_t kFixed = ParamDef::kFlag_NotAnimatable;
constexpr std::uint32_t kSwitch = ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_ReportChanges;
constexpr Operator::InitContext::GroupMode kCollapsed = Operator::InitContext::kGroup_Collapsed;

ID const kSample("sampleInput");
ID const kSampleOutput("sampleOutput"), kOverSample("overSample");
ID const kForeground("foreground"), kBackground("background");

ParamDef number(float value, float min, float max, char const* label) { return ParamDef(value, min, max).setLabel(label); }
ParamDef dnumber(double value, double min, double max, char const* label) { return ParamDef(value, min, max).setLabel(label); }

// The composite's mode of the same name: the list skips the composite's "None" and "Under".
kit::BlendMode compositeMode(Blend b) {
    return b == Blend::Stencil ? kit::BlendMode::Stencil : kit::BlendMode(std::uint32_t(b) + 1);
}

// The mirror of the diffuse colour: the axis scaled by -100 %, moved back by one pixel.
struct Mirror {
    Point2D scale{100, 100}, position{0, 0};
};
Mirror mirrorOf(Flip f, Size size) {
    bool const x = f == Flip::FlipX || f == Flip::FlipXY, y = f == Flip::FlipY || f == Flip::FlipXY;
    bool const sized = size.width != 0 && size.height != 0;
    Mirror m;
    m.scale = Point2D{x ? -100.0f : 100.0f, y ? -100.0f : 100.0f};
    if (sized) m.position = Point2D{x ? -1.0f / float(size.width) : 0.0f, y ? -1.0f / float(size.height) : 0.0f};
    return m;
}

// Switching the sampling method or region enables the controls it uses; each group's switch
// disables the rest of its group. The film glow's own rules run under its scope, but for its RGB
// scales: their switch is always on here (the glow stage sets it), so they stay editable.
class UiDef : public UiDefinition {
public:
    UiDef() {
        boost::intrusive_ptr<Operator> const glow(Operator::create(ops::FilmGlow::kName));
        if (glow) glow_ = glow->uiDef();  // one static instance per class: it outlives the probe
        addDisabler(ID("filmGlow.enable"));
        addDisabler(ID("cc.enable"));
        addDisabler(ID("shadow.enable"));
        addEnabler(ID("filmGlow.secondaryGlow.enable"));
    }

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == "sample.region") {
            ctx.update(ID("sample.point.*"));
        } else if (id == "sample.type") {
            ctx.update(ID("sample.frame"));
        } else if (id == "sample.method") {
            for (char const* target : {"sample.blur", "sample.region", "sample.point.*", "sample.flip"}) ctx.update(ID(target));
        }
        if (toGlow(id)) glow_->scopedChanged(id, ctx);
        UiDefinition::changed(id, ctx);
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        ctx.setEnabled(id, true);
        auto whole = [&](char const* p) {
            Value const v = ctx.getValue(ID(p));
            return v.empty() ? -1 : v.toInt();
        };
        int const m = whole("sample.method"), r = whole("sample.region"), t = whole("sample.type");
        bool const statistic = m >= 0 && m < int(Method::DiffuseColor);
        if (id.lastBase() == "sample.point") ctx.setEnabled(id, statistic && r == int(Region::PointRadius));
        else if (id == "sample.frame") ctx.setEnabled(id, t == int(SampleType::Static));
        else if (id == "sample.blur" || id == "sample.flip") ctx.setEnabled(id, m == int(Method::DiffuseColor));
        else if (id == "sample.region") ctx.setEnabled(id, statistic);
        if (toGlow(id)) glow_->scopedUpdate(id, ctx);
        UiDefinition::update(id, ctx);
    }

private:
    bool toGlow(ID const& id) const {
        return glow_ && id.base() == "filmGlow" && !(id.suffix().base() == "rgbScale");
    }
    UiDefinition const* glow_ = nullptr;
};

StringList const& blendItems() {
    static StringList const items = [] {
        StringList list;
        for (char const* item : {"Normal", "Lighten", "Darken", "Multiply", "Screen", "Difference", "Lighter", "Darker",
                                 "ScaleMultiply", "ScaleScreen", "DifferenceX2", "DifferenceX4", "Add", "Subtract",
                                 "Overlay", "SoftLight", "HardLight", "Hue", "Saturation", "Color", "Lightness", "Stencil"})
            list.push_back(String(item));
        return list;
    }();
    return items;
}

class ColorLinkOperator : public kit::Composite<ColorLinkOperator, Params> {
public:
    static constexpr auto& kName = ops::ColorLink::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        // Optional: a host hands an unbound required input as the current frame of the effect's
        // input, which a static sample would take for the input at its own frame.
        kit::input("sampleInput", PortDef::rgba(String("Sample Layer")).setOptional(true)),
        kit::output(),
        kit::output("sampleOutput", PortDef::rgba(String("Sample Layer")).setOptional(true)),
        kit::output("overSample", PortDef::rgba(String("Over Sample")).setOptional(true)),
        kit::group("sample", "Sample"),
        kit::param("sample.sampleLayer", ParamDef::input(kSample, 0x10).setLabel("Sample Layer")),
        kit::param("sample.method",
                   kit::menu(Method::DiffuseColor,
                             {"Average", "Median", "Brightest", "Darkest", "Max RGB", "Min RGB", "Diffuse Color"}, kSwitch)
                       .setLabel("Sample Method"),
                   &Params::method),
        kit::param("sample.type", kit::menu(SampleType::Dynamic, {"Static", "Dynamic"}, kSwitch).setLabel("Sample Type"), &Params::type),
        kit::param("sample.frame",
                   ParamDef(std::int32_t(1), 1, 5000, kFixed)
                       .setLabel("Sample Frame")
                       .setHint("with Static, the effect's frame the colour is sampled at"),
                   &Params::frame),
        kit::param("sample.region", kit::menu(Region::FullFrame, {"Full Frame", "Point Radius"}, kSwitch).setLabel("Sample Region"),
                   &Params::region),
        kit::param("sample.point.center", ParamDef::point(Point2D{0, 0}).setLabel("Center"), &Params::center),
        kit::param("sample.point.radius",
                   number(20, 1, 200, "Radius")
                       .setHint("the sampled box's size: value percent of the frame height, as wide in square pixels"),
                   &Params::radius),
        kit::param("sample.blur",
                   number(300, 0, 1000, "Blur")
                       .setHint("blurs the sample for Diffuse Color: a Gaussian of sigma 0.625 x value thousandths of "
                                "the frame height"),
                   &Params::blur),
        kit::param("sample.flip", kit::menu(Flip::Off, {"Off", "Flip X", "Flip Y", "Flip X+Y"}, kFixed).setLabel("Flip Sample"),
                   &Params::flip),
        kit::endGroup(),
        kit::param("opacity",
                   dnumber(100, 0, 100, "Opacity").setHint("percent of the colour layer blended over the input"),
                   &Params::opacity),
        kit::param("applyMode", kit::menu(Blend::SoftLight, blendItems()).setLabel("Blend Mode"), &Params::applyMode),
        kit::group("filmGlow", "Film Glow", kCollapsed),
        kit::param("filmGlow.enable", ParamDef::boolean(false, kSwitch).setLabel("Enable"), &Params::glow),
        kit::children("filmGlow"),
        kit::endGroup(),
        kit::group("cc", "Color Correct", kCollapsed),
        kit::param("cc.enable", ParamDef::boolean(false, kSwitch).setLabel("Enable"), &Params::cc),
        kit::children("cc"),
        kit::endGroup(),
        kit::group("shadow", "Drop Shadow", kCollapsed),
        kit::param("shadow.enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Enable"), &Params::shadow),
        kit::param("shadow.order", kit::menu(ShadowOrder::PreGlow, {"Pre Glow", "Post Glow"}, kFixed).setLabel("Pre/Post Glow"),
                   &Params::shadowOrder),
        kit::param("shadow.color", ParamDef(Pixel{0, 0, 0, 0}).setLabel("Color"), &Params::shadowColor),
        kit::param("shadow.opacity", dnumber(50, 0, 100, "Opacity").setHint("percent opacity of the drop shadow"),
                   &Params::shadowOpacity),
        kit::param("shadow.blur",
                   number(15, 0, 100, "Blur")
                       .setHint("blurs the shadow: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
                   &Params::shadowBlur),
        kit::param("shadow.position", ParamDef::point(Point2D{0.005f, 0.005f}).setLabel("Position"), &Params::shadowPosition),
        kit::children("shadow"),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const def;
        return &def;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, fill_, composite_, resize_, blur_, textureDve_);
        return Composite::init(ctx);
    }

    void initChildren(InitContext& ctx, ID const& name) {
        if (name == "filmGlow") {
            // Everything but its matte, view, threshold colour, blend mode and RGB switch and axes;
            // a broad, low-threshold glow with equal channel scales.
            using Glow = ops::FilmGlow::Params;
            using Pass = ops::FilmGlowSub::Params;
            glow_.adapter()
                .params()
                .ignore(kit::joined({glow_.ids(&Glow::matteMode, &Glow::matteLayer),
                                     kit::Typed<ops::FilmGlowSub>::ids(&Pass::view),
                                     glow_.ids(&Glow::thresholdColor, &Glow::applyMode),
                                     kit::Typed<ops::FilmGlowSub>::ids(&Pass::rgb, &Pass::redScaleXY, &Pass::greenScaleXY,
                                                                       &Pass::blueScaleXY)}))
                .defaults(kit::Typed<ops::FilmGlowSub>::defaults(glowShown()));
            glow_.init(ctx);
        } else if (name == "cc") {
            cc_.adapter().params(colorcorrect::baseParams());
            cc_.init(ctx);
        } else if (name == "shadow") {
            shadow_.init(ctx);  // its values come from "shadow.*" per render
        }
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return reads(params(in), in, out.roi, out);
    }

    // The input (and a static sample's frame of it) over what the stages read; the domain grows as
    // the glow and the shadow grow it.
    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        OutputContext request = out;
        request.roi = reads(p, in, out.roi, out);
        in.prepare(kit::kInputId, request);
        OutputContext at = request;
        if (p.type == SampleType::Static) {
            at.time = double(p.frame);
            in.prepareCopy(kit::kInputId, at);
        }
        in.prepareCopy(kSample, at);
        out.roi = request.roi;
        out.dod = request.dod;
        if (p.glow) {
            OutputContext g = out;
            glow_(in).prepareOp(kit::kOutputId, g);
            out.dod = out.dod.unite(g.dod);
        }
        if (p.shadow) {
            OutputContext s = out;
            shadowPass(p, in).prepareOp(kit::kOutputId, s);
            out.dod = out.dod.unite(s.dod);
        }
        return !out.dod.isEmpty();
    }

    // The whole frame (the sample and the statistics see it all) and what the stages read.
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        Box const frame = out.size.width > 0 && out.size.height > 0 ? Box(0, 0, out.size.width, out.size.height) : Box();
        return stages(p, in, roi, out).blend.unite(frame);
    }

    void render(kit::Scene<Params> const& s) const {
        ImagePtr const sample = sampleOf(s);
        if (s.output == kSampleOutput) {
            s.ctx.image = s.engine.straighten(sample);
            return;
        }
        Boxes const b = stages(s.p, s.in, s.box, s.request());
        ImagePtr const layer = colorLayer(s, sample, b.blend);

        EvalContext e = s.over(b.blend);
        composite_(s.in, {.mode = compositeMode(s.p.applyMode), .opacity = s.p.opacity, .useBackgroundAlpha = true,
                          .rgbCompositing = true})
            .input(kForeground, layer)
            .input(kBackground, s.src)
            .run(e);
        bool const pre = s.p.shadowOrder == ShadowOrder::PreGlow;
        if (s.p.shadow && pre) e = stage(s, e.image, b.preShadow, shadowPass(s.p, s.in));
        if (s.p.glow) {
            kit::Pass glow = glow_(s.in);
            glow.params(kit::Typed<ops::FilmGlowSub>::changes({}, {.rgb = true}));
            e = stage(s, e.image, b.glow, glow);
        }
        if (s.p.shadow && !pre) e = stage(s, e.image, b.postShadow, shadowPass(s.p, s.in));
        if (s.p.cc) e = stage(s, e.image, s.box, cc_(s.in));
        s.ctx.image = e.image;
        if (s.output == kOverSample)
            composite_(s.in, {.mode = kit::BlendMode::Normal}).input(kForeground, e.image).input(kBackground, sample).run(s.ctx);
    }

private:
    // The film glow as shown: broad, from a threshold of 0, its channels scaled alike.
    static ops::FilmGlowSub::Params glowShown() {
        return {.intensity = 50, .radius = 25, .threshold = 0, .rgb = true, .redScale = 100, .greenScale = 100, .blueScale = 100};
    }

    // The boxes the stages write: each what the next one reads, the last the request.
    struct Boxes {
        Box blend, preShadow, glow, postShadow;
    };
    Boxes stages(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        Boxes b;
        bool const bounded = !roi.isEmpty() && !roi.isInfinite();
        // A stage that reads everything (the glow with Wrap edges, which folds the frame onto
        // itself) reads no more than the frame: its input is made there, never over an unbounded
        // box.
        Box const frame = out.size.width > 0 && out.size.height > 0 ? Box(0, 0, out.size.width, out.size.height) : Box();
        auto widen = [&](Box const& box, kit::Pass const& pass) {
            if (!bounded) return box;
            Box const r = pass.reads(out, box);
            return box.unite(r.isInfinite() && !frame.isEmpty() ? frame : r);
        };
        b.postShadow = roi;
        b.glow = p.shadow && p.shadowOrder == ShadowOrder::PostGlow ? widen(roi, shadowPass(p, in)) : roi;
        b.preShadow = p.glow ? widen(b.glow, glow_(in)) : b.glow;
        b.blend = p.shadow && p.shadowOrder == ShadowOrder::PreGlow ? widen(b.preShadow, shadowPass(p, in)) : b.preShadow;
        return b;
    }

    // One stage on `image` over `box`: its result, or the image as it was when it gives none.
    static EvalContext stage(kit::Scene<Params> const& s, ImagePtr const& image, Box const& box, kit::Pass& pass) {
        EvalContext e = s.over(box);
        pass.input(image).run(e);
        if (!e.image) e.image = image;
        return e;
    }
    static EvalContext stage(kit::Scene<Params> const& s, ImagePtr const& image, Box const& box, kit::Pass&& pass) {
        return stage(s, image, box, pass);
    }

    // The drop shadow with the group's values.
    kit::Pass shadowPass(Params const& p, InputContext const& in) const {
        return shadow_(in, {.color = p.shadowColor,
                            .opacity = p.shadowOpacity,
                            .blur = {p.shadowBlur, p.shadowBlur},
                            .position = p.shadowPosition});
    }

    // The sample: the layer at its frame, else the input at that frame, else the input; ready for
    // the engine and premultiplied unless the host works in straight alpha, as the input is.
    ImagePtr sampleOf(kit::Scene<Params> const& s) const {
        EvalContext at = s.ctx;
        at.image = nullptr;
        if (s.p.type == SampleType::Static) at.output.time = double(s.p.frame);
        s.in.eval(kSample, at);
        if (!at.image && s.p.type == SampleType::Static) s.in.eval(kit::kInputId, at);
        if (!at.image) return s.src;
        ImagePtr const ready = s.engine.ready(at.image);
        return s.request().straightAlpha() ? ready : s.engine.premultiply(ready);
    }

    // The colour layer over `box` (a statistic) or the sample's extent (the diffuse colour).
    ImagePtr colorLayer(kit::Scene<Params> const& s, ImagePtr const& sample, Box const& box) const {
        // The sample's own description: the diffuse colour covers all of it.
        EvalContext whole = s.over(sample->dod);
        whole.output.dod = sample->dod;
        whole.output.size = sample->size;
        if (s.p.method == Method::DiffuseColor) {
            blur_(s.in, {.size = Point2D{s.p.blur, s.p.blur}}).input(sample).run(whole);
            ImagePtr blurred = whole.image ? s.engine.ready(whole.image) : sample;
            if (s.p.flip == Flip::Off) return blurred;
            Mirror const m = mirrorOf(s.p.flip, blurred->size);
            EvalContext flipped = s.over(sample->dod);
            flipped.output = whole.output;
            textureDve_(s.in, {.position = m.position, .scale = m.scale}).input(blurred).run(flipped);
            return flipped.image ? flipped.image : blurred;
        }
        ImagePtr buffer = sample;
        if (s.p.region == Region::FullFrame && s.p.method == Method::Median) {
            int const k = colorlink::medianFactor(sample->size);
            Size const to{sample->size.width / k, sample->size.height / k};
            EvalContext small = s.over(Box(0, 0, to.width, to.height));
            resize_(s.in, {.p2 = Point2D{float(to.width), float(to.height)}, .method = ops::Resize::Method::Fit}).input(sample).run(small);
            if (small.image) buffer = small.image;
        }
        buffer = s.engine.download(s.engine.straighten(s.engine.convert(s.engine.ready(buffer), Image::kFormat_Float,
                                                                         Image::kChannelMask_RGBA)));
        Box const region = s.p.region == Region::PointRadius
                               ? colorlink::pointRegion(buffer->dod, s.p.center, s.p.radius, s.request().pixelAspect)
                               : buffer->dod;
        Pixel const c = colorlink::statistic(*buffer, region, s.p.method);
        EvalContext e = s.over(box);
        fill_(s.in, {.color = c}).input(sample).run(e);
        return e.image;
    }

    kit::Child<ops::Fill> fill_;
    kit::Child<ops::AlphaComposite> composite_;
    kit::Child<ops::Resize> resize_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::TextureDve> textureDve_;
    kit::Child<ops::FilmGlow> glow_{"filmGlow", true};  // the user's "filmGlow.*"
    kit::Child<ops::ColorCorrect> cc_{"cc"};             // the user's "cc.hue" ... "cc.blue"
    kit::Child<ops::DropShadow> shadow_{"shadow"};       // set from "shadow.*" per render
};

kit::Registration<ColorLinkOperator> const registration("Color Link",
                                                        caps::kEngines | Cap::OtherFrames | Cap::Tag17 | Cap::Tag19 | Cap::Tag27);

}  // namespace
}  // namespace fxx::op_colorLink
