// "brComposite" (the effect "Composite", which the host creates as "csComposite"): turns its input
// into a keyed, finished layer. Ten children do the pixel work, in this order:
//
//   matte   "extract" (the luminance) or "getChannel" (alpha, red, green, blue) of the matte source:
//           the layer "matte" when one is chosen, otherwise the input itself; then "matteAdjust"
//           with the opacity (clamped to 0..100), clips, inversion, shrink/grow and blur of the
//           "matte." group: the shaped matte M                                     output "matte"
//   keyed   "setAlpha" of the straight input with M
//   look    "colorCorrect" ("cc."), "blur" ("blur"), "dve" ("dve."), "edgeComposite" ("edge.":
//           its band is the output "edge")
//   finish  "dropShadow" ("shadow.") when "shadow.enable", "grain" ("grain.") when "grain.enable";
//           neither for the outputs "matte" and "edge".
//
// Stages at rest are not made. With the matte an alpha at full opacity and unshaped, the input's
// own alpha keys nothing: the keyed picture is the straightened input itself, and a layer's alpha is
// set by "setAlpha" reading the input and the layer as they are stored, straightening each pixel as
// it reads it (both the same bits the stages they stand for give). An edge at opacity 0 with a
// neutral correction and no blur hands its picture on: its band would lay that picture over itself,
// which changes only the colour's last bits, and clear the colour where the alpha is under 0.0001.
// So at the defaults the picture is the input straightened, premultiplied again as it is written.
//
// Without an input there is no output (eval answers false).
//
// Regions: the stages are composed backwards from the request, each over what the stage after it
// reads (asked of the children: the grain's softness, the shadow's blur and offset, the edge's
// band and blur, the transform, the blur, the matte's shrink/grow and blur), so a tile equals the
// whole frame. The domain grows as the transform, the edge and the shadow grow it. Engines: the
// children's.
#include "ops/colour/colorCorrect.h"
#include "ops/composite/edgeComposite.h"
#include "effects/filmlook/grain.h"
#include "framework/Composite.h"
#include "framework/UiDefinition.h"
#include "image/WithinView.h"
#include "ops/colour/getChannel.h"
#include "ops/filter/blur.h"
#include "ops/geometry/dve.h"
#include "ops/matte/extract.h"
#include "ops/matte/matteAdjust.h"
#include "ops/matte/setAlpha.h"
#include "ops/composite/dropShadow.h"

namespace fxx::op_brComposite {
namespace {

using kit::ImagePtr;
using Channel = ops::GetChannel::Channel;

// The matte sources, in the order of "matte.use".
enum class Source { Alpha, Red, Green, Blue, Luminance };

struct Params {
    float opacity = 100;
    Point2D blur{0, 0};
    bool grain = false;
    Source use = Source::Alpha;
    bool invert = false;
    float adjust = 0;
    Point2D matteBlur{0, 0};
    float clipBlack = 0, clipWhite = 0;
    bool shadow = false;
};

ID const kMatte("matte", -1, true), kEdge("edge", -1, true);
ID const kGrain("grain"), kShadow("shadow"), kCc("cc"), kDve("dve");
ID const kEdgeGroup("edge");
ID const kGrainEnable("grain.enable"), kGrainMono("grain.mono"), kShadowEnable("shadow.enable");

// The host offers the matte input only when its capability word says it can hand one over.
bool takesMattes(Host const* host) { return hostHas(host, HostCap::Bit0); }

// Every parameter of the grain and the shadow follows its group's switch; under mono the grain's
// green and blue amounts have nothing to set.
class UiDef final : public UiDefinition {
public:
    UiDef() : UiDefinition(kType_Default) {}
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == kGrainEnable || id == kGrainMono) ctx.update(ID("grain.*"));
        else if (id == kShadowEnable) ctx.update(ID("shadow.*"));
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        ID const group = id.base(), rest = id.suffix();
        if (rest.empty() || rest == "enable") return;
        if (group == kGrain) {
            bool const on = ctx.getValue(kGrainEnable).toBool();
            bool const mono = ctx.getValue(kGrainMono).toBool();
            ctx.setEnabled(id, on && !(mono && (rest == "amount.green" || rest == "amount.blue")));
        } else if (group == kShadow) {
            ctx.setEnabled(id, ctx.getValue(kShadowEnable).toBool());
        }
    }
};

class BRCompositeOperator : public kit::Composite<BRCompositeOperator, Params> {
public:
    static constexpr char kName[] = "brComposite";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::Straight;
    // The keyed picture's rows straighten the input as they read it; every other stage takes the
    // straightened picture, made once.
    static constexpr bool kAlphaAsItReads = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::forHosts(kit::input("matte", PortDef::alpha(String("Matte"))), takesMattes),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::output("edge", PortDef::alpha(String("Edge Matte"))),
        kit::param("opacity",
                   ParamDef(100.0, 0.0, 100.0)
                       .setLabel("Opacity")
                       .setHint("percent opacity of the keyed layer (its matte times value / 100)"),
                   &Params::opacity),
        kit::group("cc", "Color Correct", InitContext::kGroup_Collapsed),
        kit::children("cc"),
        kit::endGroup(),
        kit::group("blur", "Blur", InitContext::kGroup_Collapsed),
        kit::param("blur", ParamDef::gangedBlur(0.0f, 0.0f, 200.0f).setLabel("Blur"), &Params::blur),
        kit::endGroup(),
        kit::group("dve", "Transform", InitContext::kGroup_Collapsed),
        kit::children("dve"),
        kit::endGroup(),
        kit::group("grain", "Grain", InitContext::kGroup_Collapsed),
        kit::param("grain.enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Enable"),
                   &Params::grain),
        kit::children("grain"),
        kit::endGroup(),
        kit::group("matte", "Matte", InitContext::kGroup_Collapsed),
        kit::param("matte.input", ParamDef::input(kMatte).setLabel("Input")),
        kit::param("matte.use",
                   kit::menu(Source::Alpha, {"Alpha Channel", "Red Channel", "Green Channel", "Blue Channel", "Luminance"})
                       .setLabel("Use"),
                   &Params::use),
        kit::param("matte.invert", ParamDef::boolean(false).setLabel("Invert"), &Params::invert),
        kit::param("matte.adjust",
                   ParamDef(0.0, -50.0, 50.0)
                       .setLabel("Shrink/Grow")
                       .setHint("pixels the matte shrinks (below 0) or grows (above 0), at full resolution"),
                   &Params::adjust),
        kit::param("matte.blur", ParamDef::gangedBlur(0.0f, 0.0f, 200.0f).setLabel("Blur"), &Params::matteBlur),
        kit::param("matte.clipBlack",
                   ParamDef(0.0, 0.0, 100.0).setLabel("Black Clip").setHint("percent of the matte that becomes 0"),
                   &Params::clipBlack),
        kit::param(
            "matte.clipWhite",
            ParamDef(0.0, 0.0, 100.0).setLabel("White Clip").setHint("percent below 1 from which the matte becomes 1"),
            &Params::clipWhite),
        kit::endGroup(),
        kit::group("shadow", "Drop Shadow", InitContext::kGroup_Collapsed),
        kit::param("shadow.enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Enable"),
                   &Params::shadow),
        kit::children("shadow"),
        kit::endGroup(),
        kit::group("edge", "Edge", InitContext::kGroup_Collapsed),
        kit::children("edge"),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const ui;
        return &ui;
    }

    bool init(InitContext& ctx) override {
        kit::create(ctx, getChannel_, setAlpha_, extract_, blur_, matteAdjust_);
        return Composite::init(ctx);
    }
    void initChildren(InitContext& ctx, ID const& name) {
        if (name == kCc) {
            cc_.adapter().params(colorcorrect::masterParams());
            cc_.init(ctx);
        } else if (name == kDve) {
            dve_.forward(ctx);
        } else if (name == kGrain) {
            grain_.forward(ctx);
        } else if (name == kShadow) {
            Operator::ScopedInitContextDelegate scoped(kShadow, ctx, true);
            shadow_.params().init(ID(ops::DropShadow::kName), scoped);
        } else {
            edge_.forward(ctx);
        }
    }

    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        Stages const st = stages(params(in), in, out.roi, out, kit::kOutputId);
        return input == kMatte ? st.matte : st.matte.unite(st.keyed);
    }
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        Stages const st = stages(p, in, roi, out, kit::kOutputId);
        return st.matte.unite(st.keyed);
    }
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        OutputContext layer = out;
        layer.roi = stages(params(in), in, out.roi, out, output).matte;
        if (takesMattes(out.host)) in.prepare(kMatte, layer);
        return Composite::prepare(output, in, out);
    }
    Box domain(Params const& p, InputContext const& in, Box const& dod, OutputContext const& out) const {
        if (dod.isEmpty()) return dod;
        OutputContext o = out;
        o.dod = dod;
        blur_(in, {.size = p.blur}).prepareOp(kit::kOutputId, o);
        dve_(in).prepareOp(kit::kOutputId, o);
        edge_(in).prepareOp(kit::kOutputId, o);
        if (p.shadow) shadow(in).prepareOp(kit::kOutputId, o);
        if (p.grain) grain_(in).prepareOp(kit::kOutputId, o);
        return o.dod;
    }

    bool render(kit::Scene<Params> const& s) const {
        Stages const st = stages(s.p, s.in, s.box, s.request(), s.output);
        bool const matteOnly = s.output == kMatte, edgeOnly = s.output == kEdge;

        // The matte source: the chosen layer, straightened, or the input itself.
        EvalContext m = s.over(st.matte);
        ImagePtr const layer = takesMattes(s.request().host) ? kit::evalInput(s.in, m, kMatte) : nullptr;
        bool const alphaAsItIs = !matteOnly && s.p.use == Source::Alpha && matteRests(s.p);
        EvalContext c = s.over(st.keyed);
        // The straightened input as each child takes it: a view whose pixels the child's rows
        // straighten as they read them where it can ("setAlpha"), else the straightened picture,
        // made once.
        kit::StraightSource input(s.engine, s.read == kit::AlphaRead::AsStored ? s.src : s.stored);
        if (alphaAsItIs && !layer && inPlace(*input.picture())) {
            // The input's own alpha, unshaped, set back into it: the straightened input is the keyed
            // picture, to the bit, over the region "setAlpha" would have written.
            ImagePtr const& src = input.picture();
            Box const region = kit::regionOf(st.keyed, src->dod).intersect(src->dod);
            c.image = region.isEmpty() ? src : within(src, region);
        } else if (alphaAsItIs && layer) {
            // The layer's alpha, unshaped: "setAlpha" reads it from the layer itself, straightened as
            // it is read (the alpha the straightened layer would hold), without the straightened
            // layer or the matte's copy.
            kit::StraightSource straight(s.engine, layer);
            kit::Pass keyed = setAlpha_(s.in);
            keyed.input(input.forChild(keyed.op().get())).input(kMatte, straight.forChild(keyed.op().get())).run(c);
        } else {
            ImagePtr const source = layer ? s.engine.straighten(layer) : input.picture();
            if (s.p.use == Source::Luminance)
                extract_(s.in).input(source).run(m);
            else
                getChannel_(s.in, {.channel = channelOf(s.p.use)}).input(source).run(m);
            if (matteOnly) return matteAdjust_(s.in, matteOf(s.p)).input(m.image).run(s.ctx);
            EvalContext shaped = s.over(st.keyed);
            matteAdjust_(s.in, matteOf(s.p)).input(m.image).run(shaped);
            kit::Pass keyed = setAlpha_(s.in);
            keyed.input(input.forChild(keyed.op().get())).input(kMatte, shaped.image).run(c);
        }
        cc_(s.in).input(c.image).run(c);
        EvalContext b = s.over(st.blur);
        blur_(s.in, {.size = s.p.blur}).input(c.image).run(b);
        EvalContext d = s.over(st.dve);
        dve_(s.in).input(b.image).run(d);
        if (edgeOnly) return edge_(s.in).input(d.image).run(kEdge, s.ctx);
        EvalContext e = s.over(st.edge);
        // An edge at rest lays the picture over itself through its band: only rounding would change.
        Box const edged = d.image ? kit::regionOf(st.edge, d.image->dod).intersect(d.image->dod) : Box();
        if (!edged.isEmpty() && inPlace(*d.image) && edgeRests(s.in))
            e.image = within(d.image, edged);
        else
            edge_(s.in).input(d.image).run(e);
        EvalContext f = s.over(st.shadow);
        if (s.p.shadow) shadow(s.in).input(e.image).run(f);
        else f.image = e.image;
        if (s.p.grain) return grain_(s.in).input(f.image).run(s.ctx);
        s.ctx.image = f.image;
        return true;
    }

private:
    // The region each stage's result is made over, from the request backwards: each the region the
    // stage after it reads.
    struct Stages {
        Box shadow, edge, dve, blur, keyed, matte;
    };
    Stages stages(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out,
                  ID const& output) const {
        Stages st;
        if (output == kMatte) {
            st.keyed = roi;
            st.matte = matteAdjust_(in, matteOf(p)).reads(out, roi);
            return st;
        }
        bool const finished = output != kEdge;
        st.shadow = finished && p.grain ? grain_(in).reads(out, roi) : roi;
        st.edge = finished && p.shadow ? shadow(in).reads(out, st.shadow) : st.shadow;
        st.dve = edge_(in).reads(out, st.edge);
        st.blur = dve_(in).reads(out, st.dve);
        st.keyed = blur_(in, {.size = p.blur}).reads(out, st.blur);
        st.matte = matteAdjust_(in, matteOf(p)).reads(out, st.keyed);
        return st;
    }

    // A matte of full opacity, neither clipped, inverted, shrunk, grown nor blurred: the source's
    // channel as it is.
    static bool matteRests(Params const& p) {
        return std::clamp(p.opacity, 0.0f, 100.0f) == 100.0f && p.clipBlack == 0.0f && p.clipWhite == 0.0f &&
               p.adjust == 0.0f && p.matteBlur.x == 0.0f && p.matteBlur.y == 0.0f && !p.invert;
    }
    // A float RGBA picture in host memory, whose rows a part of it can borrow.
    static bool inPlace(Image const& image) {
        return image.type == Image::kType_Host && image.data && image.format == Image::kFormat_Float &&
               image.channelMask == Image::kChannelMask_RGBA;
    }
    // The edge at opacity 0 with its correction neutral and no blur: the picture it lays inside its
    // band is the picture under it, and its alpha the picture's own.
    bool edgeRests(InputContext const& in) const {
        ops::EdgeComposite::Params const e = edge_.read(in);
        if (e.edgeOpacity != 0.0f || e.blur.x != 0.0f || e.blur.y != 0.0f) return false;
        for (String const& id : colorcorrect::baseParams())
            if (in.getParam(ID(kEdgeGroup, ID(id))).toDouble() != 0.0) return false;
        return true;
    }

    static Channel channelOf(Source use) {
        switch (use) {
            case Source::Alpha: return Channel::Alpha;
            case Source::Red: return Channel::Red;
            case Source::Green: return Channel::Green;
            default: return Channel::Blue;
        }
    }
    static ops::MatteAdjust::Params matteOf(Params const& p) {
        return {.opacity = std::clamp(p.opacity, 0.0f, 100.0f),
                .clipBlack = p.clipBlack,
                .clipWhite = p.clipWhite,
                .adjust = p.adjust,
                .blur = p.matteBlur,
                .invert = p.invert};
    }
    // The shadow has no typed header: a pass over its adapter under "shadow".
    kit::Pass shadow(InputContext const& in) const { return kit::Pass(shadow_, kShadow, in, ValueMap{}); }

    kit::Child<ops::GetChannel> getChannel_;
    kit::Child<ops::SetAlpha> setAlpha_;
    kit::Child<ops::Extract> extract_;
    kit::Child<ops::MatteAdjust> matteAdjust_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Dve> dve_{"dve", true};
    OpAdapter shadow_;
    kit::Child<ops::ColorCorrect> cc_{"cc"};
    kit::Child<ops::Grain> grain_{"grain", true};
    kit::Child<ops::EdgeComposite> edge_{"edge"};
};

Cap const kCaps = caps::kEngines | Cap::Tag25 | Cap::Tag28 | Cap::Tag29;
kit::Registration<BRCompositeOperator> const registration("BR Composite", kCaps);
// The identifier the host creates the effect by.
Operator::Definition const hosted(ID("csComposite"), String("BR Composite"),
                                  []() -> Operator* { return new BRCompositeOperator; }, kCaps);

}  // namespace
}  // namespace fxx::op_brComposite
