// "looks", the Looks: a film look built from a fixed chain of stages, each shown as a group of its
// own parameters. Every stage but the flash is a building block run on the picture the stage
// before it left:
//
//   black and white ("blackAndWhite", its "filter" = "cc.bw" - 1; skipped at "Off")
//   colour correction ("colorCorrect", its base controls as "cc.*")
//   diffusion ("diffusion.*"), graduated filter ("colorGrad.*", its gradient always on),
//   gel ("gel.*"), bleach bypass ("bleachBypass": amount, saturation, contrast as "bleach.*"),
//   cross processing ("crossProcessing": "mode" = "cp.mode", "amount" = "cp.amount"),
//   the flash (below; skipped at amount 0), overexposure ("overexpose.*"),
//   grain ("grain.*", while "grain.enable" is on), post colour correction (the same corrector
//   read as "pcc.*").
//
// The flash, with f = "flash.color" x "flash.amount" / 100 on all four channels and p the picture
// as the stage before left it (alpha kept, nothing clamped):
//   "Normal"  p.rgb (1 - f.a) + f.rgb     "Add"  p.rgb + f.rgb
//   "Screen"  max(max(f, p), f + p - f p) per channel
// Outputs: "diffusionMatte" is the diffusion's selection matte of the picture after the black and
// white and the colour correction; "grad" the graduated filter's gradient alone (no input read,
// no other stage run). No input gives no output (false); an abort seen after the colour
// correction, the diffusion, the gel or the overexposure ends the render with false.
//
// Regions: the diffusion, the overexposure and the grain read around a pixel, so each stage is
// asked what it reads for the region the stage after it must produce (the children say, nothing is
// restated here); the input is read over what the first stage needs, each stage renders over its
// own region within the input's data box, and the result is the request within the input: a tile
// equals the same part of the whole frame. Engines: the flash by the kernel "specialEffects.flash"
// or the same rule on CPU rows (equal to rounding); the children agree as each of them does.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Host.h"
#include "effects/color/blackAndWhite.h"
#include "effects/filmlook/grain.h"
#include "effects/filmstyle/bleachBypass.h"
#include "effects/gradient_tint/colorGrad.h"
#include "effects/lights/overexpose.h"
#include "framework/Composite.h"
#include "framework/PixelMap.h"
#include "imaging/Gels.h"
#include "ops/colour/colorCorrect.h"
#include "ops/colour/crossProcessing.h"
#include "ops/colour/gel.h"
#include "ops/generator/diffusion.h"
#include "ui/ScopedUiDefinition.h"

namespace fxx::op_looks {
namespace {

using kit::ImagePtr;

enum class Bw { Off, Normal, Red, Green, Blue, Yellow, Orange };
using CrossMode = ops::CrossProcessing::Mode;
enum class FlashBlend { Normal, Add, Screen };

struct Params {
    Bw bw = Bw::Off;
    float crossAmount = 0;
    CrossMode crossMode = CrossMode::SlideToPrint;
    float flashAmount = 0;
    FlashBlend flashBlend = FlashBlend::Normal;
    Pixel flashColor{1, 1, 1, 1};
    bool grain = false;
};

ID const kDiffusionMatte("diffusionMatte", -1, true);
ID const kGrad("grad", -1, true);
ID const kMatte("matte", -1, true);
ID const kGradEnable("grad.enable", -1, true);

bool ostrel(Host const* host) { return host && host->name() == ID("ostrel"); }
bool notOstrel(Host const* host) { return !ostrel(host); }
// The gel presets are hidden where the group is the host's tint.
ParamDef gelPresetFor(ParamDef def, Host const* host) {
    if (ostrel(host)) def.addFlags(ParamDef::kFlag_Hidden);
    return def;
}

// The stages in the order they run.
enum class Stage { Bw, Cc, Diffusion, ColorGrad, Gel, Bleach, Cross, Flash, Overexpose, Grain, Pcc };

// The flash rule on one pixel; a mode outside the menu copies it.
Pixel flashPixel(Pixel const& p, std::int32_t mode, Pixel const& f) {
    switch (mode) {
    case 0: {
        float const w = 1.0f - f.a;
        return Pixel{p.r * w + f.r, p.g * w + f.g, p.b * w + f.b, p.a};
    }
    case 1: return Pixel{p.r + f.r, p.g + f.g, p.b + f.b, p.a};
    case 2: {
        auto screen = [](float k, float s) { return std::max(std::max(k, s), k + s - k * s); };
        return Pixel{screen(f.r, p.r), screen(f.g, p.g), screen(f.b, p.b), p.a};
    }
    default: return p;
    }
}

// The children whose UI definitions answer for the parameters under a scope.
struct ScopedChild {
    char const* scope;
    char const* op;
};
constexpr ScopedChild kUiChildren[] = {{"cc", "colorCorrect"}, {"colorGrad", "colorGrad"}, {"gel", "gel"},
                                       {"overexpose", "overexpose"}, {"grain", "grain"}, {"pcc", "colorCorrect"}};

// The presets set their colours; the grain's switches update its group; every other parameter
// goes to the definition of the child shown under its first component. The gradient's on-screen
// control edits the graduated filter's corners, whatever its hidden switch says.
class UiDef : public ScopedUiDefinition {
public:
    UiDef() : ScopedUiDefinition(ID("colorGrad.grad"), ID("gradient"), false) {
        for (ScopedChild const& c : kUiChildren) {
            boost::intrusive_ptr<Operator> const op(Operator::create(c.op));
            // Definitions are kept per class for the life of the process.
            if (op && op->uiDef()) children_.push_back({ID(c.scope), op->uiDef()});
        }
    }

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == ID("colorGrad.preset")) {
            Pixel color;
            if (builtinGelColor(ParamHelper::getEnum(ctx.getValue(id), builtinGelMenu()), color))
                ctx.setValue(ID("colorGrad.color"), Value(color));
            return;
        }
        if (id == ID("gel.preset")) {
            Pixel color;
            if (lightGelColor(ParamHelper::getEnum(ctx.getValue(id), lightGelMenu()), color)) ctx.setValue(ID("gel.color"), Value(color));
            return;
        }
        if (id == ID("grain.enable") || id == ID("grain.mono")) {
            ctx.update(ID("grain.*"));
            return;
        }
        for (Child const& c : children_)
            if (id.hasBase(c.scope.c_str())) c.definition->scopedChanged(id, ctx);
        UiDefinition::changed(id, ctx);
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        ctx.setEnabled(id, true);
        for (Child const& c : children_)
            if (id.hasBase(c.scope.c_str())) c.definition->scopedUpdate(id, ctx);
        UiDefinition::update(id, ctx);
        // The group's switch has the last word over what the grain's own rules enabled.
        if (id.hasBase("grain") && id != ID("grain.enable")) {
            bool const on = ctx.getValue(ID("grain.enable")).toBool();
            bool const mono = ctx.getValue(ID("grain.mono")).toBool();
            bool const colour = id == ID("grain.amount.green") || id == ID("grain.amount.blue");
            ctx.setEnabled(id, on && !(colour && mono));
        }
    }

private:
    struct Child {
        ID scope;
        UiDefinition const* definition;
    };
    std::vector<Child> children_;
};

class LooksOperator : public kit::Composite<LooksOperator, Params> {
public:
    static constexpr char kName[] = "looks";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // each stage takes what it needs
    static constexpr bool kClipsToInput = true;

    static StringList bwItems() {
        static StringList const items{String("Off"),  String("Normal"), String("Red"),   String("Green"),
                                      String("Blue"), String("Yellow"), String("Orange")};
        return items;
    }
    static StringList const& gradColors() { return builtinGelMenu(); }
    static StringList const& gelColors() { return lightGelMenu(); }
    static StringList const& cpTypeList() {
        static StringList const items{String("Print to Slide"), String("Slide to Print")};
        return items;
    }
    static StringList const& flashItems() {
        static StringList const items{String("Normal"), String("Add"), String("Screen")};
        return items;
    }

    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("diffusionMatte", PortDef::alpha(String("Diffusion Matte"))),
        kit::output("grad", PortDef::alpha(String("Grad"))),
        kit::group("cc", "Color Correct"),
        kit::param("cc.bw", kit::menu(Bw::Off, bwItems()).setLabel("Black and White"), &Params::bw),
        kit::children("cc"),
        kit::endGroup(),
        kit::group("diffusion", "Diffusion"),
        kit::children("diffusion"),
        kit::endGroup(),
        kit::group("colorGrad", "Color Gradient"),
        kit::param("colorGrad.preset", ParamDef(std::uint32_t(0), gradColors(), ParamDef::kFlag_ReportChanges).setLabel("Presets")),
        kit::children("colorGrad"),
        kit::endGroup(),
        kit::forHosts(kit::group("gel", "Gels"), notOstrel),
        kit::forHosts(kit::group("gel", "Tint"), ostrel),
        kit::perHost(kit::param("gel.preset", ParamDef(std::uint32_t(0), gelColors(), ParamDef::kFlag_ReportChanges).setLabel("Presets")),
                     gelPresetFor),
        kit::children("gel"),
        kit::endGroup(),
        kit::group("lab", "Lab"),
        kit::children("bleach"),
        kit::param("cp.amount",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Cross Process Amount")
                       .setHint("percent of the cross processing mixed over the picture; 0 none"),
                   &Params::crossAmount),
        kit::param("cp.mode", kit::menu(CrossMode::SlideToPrint, cpTypeList()).setLabel("Cross Process Type"), &Params::crossMode),
        kit::param("flash.amount",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Flash Amount")
                       .setHint("percent of the flash colour laid over the picture in the flash blend"),
                   &Params::flashAmount),
        kit::param("flash.blend", kit::menu(FlashBlend::Normal, flashItems()).setLabel("Flash Blend"), &Params::flashBlend),
        kit::param("flash.color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Flash Color"), &Params::flashColor),
        kit::children("overexpose"),
        kit::endGroup(),
        kit::group("grain", "Grain"),
        kit::param("grain.enable", ParamDef::boolean(false, ParamDef::kFlag_ReportChanges).setLabel("Enable"), &Params::grain),
        kit::children("grain"),
        kit::endGroup(),
        kit::group("pcc", "Post Color Correct"),
        kit::children("pcc"),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

    bool init(InitContext& ctx) override {
        // Set at render time, nothing shown.
        blackAndWhite_.init(ctx);
        crossProcessing_.init(ctx);
        return Composite::init(ctx);
    }

    // Each child declares what it shows at its group's place, under its scope.
    void initChildren(InitContext& ctx, ID const& name) {
        if (name == ID("cc") || name == ID("pcc")) {
            // One corrector serves both passes; each reads its own scope.
            ScopedInitContextDelegate scoped(name, ctx, false);
            colorCorrect_.params(colorcorrect::baseParams()).init(ID(ops::ColorCorrect::kName), scoped);
        } else if (name == ID("diffusion")) {
            using Diffusion = kit::Typed<ops::Diffusion>;
            diffusion_.adapter().params().defaults(Diffusion::defaults({.blend = ops::Diffusion::Blend::Screen}));
            diffusion_.init(ctx);
        } else if (name == ID("colorGrad")) {
            ScopedInitContextDelegate scoped(name, ctx, false);
            colorGrad_.params()
                .param(kGradEnable,
                       ParamDef::boolean(true, ParamDef::kFlag_Hidden | ParamDef::kFlag_ReportChanges).setLabel("Enable"))
                .defaults(kit::Typed<ops::Gel>::defaults({.opacity = 0}))  // its gel's, shown as its own
                .label(ID("grad.nd"), String("ND"))
                .init(ID(ops::ColorGrad::kName), scoped);
        } else if (name == ID("gel")) {
            gel_.adapter().params().defaults(kit::Typed<ops::Gel>::defaults({.opacity = 0, .highlights = 0}));
            gel_.init(ctx);
        } else if (name == ID("bleach")) {
            bleach_.adapter().labels({{ID("amount"), String("Bleach Amount")},
                                      {ID("saturation"), String("Bleach Saturation")},
                                      {ID("contrast"), String("Bleach Contrast")}});
            bleach_.forwardOnly(ctx, {String("amount"), String("saturation"), String("contrast")}, {.amount = 0});
        } else if (name == ID("overexpose")) {
            overexpose_.adapter().params().labels({{ID("amount"), String("Overexpose Amount")},
                                                   {ID("intensity"), String("Overexpose Intensity")},
                                                   {ID("blur"), String("Overexpose Blur")}});
            overexpose_.init(ctx);
        } else if (name == ID("grain")) {
            grain_.adapter().params();
            grain_.init(ctx);
        }
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        if (output != kGrad) return Composite::prepare(output, in, out);
        in.prepare(kit::kInputId, out);
        gradPass(in).prepareOp(kGrad, out);
        return Operator::prepare(output, in, out);
    }

    // "grad" is the gradient alone: no input is read.
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (output == kGrad) return gradPass(in).run(kGrad, ctx);
        return Composite::eval(output, in, ctx);
    }

    // What the input must give for a request: each stage asked, from the last, what it reads for
    // what the stage after it must produce.
    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        Box box = roi;
        std::vector<Stage> const list = stages(p, kit::kOutputId);
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (*it != Stage::Flash) box = pass(*it, p, in).reads(out, box);
        return box;
    }

    bool render(kit::Scene<Params> const& s) const {
        std::vector<Stage> const list = stages(s.p, s.output);
        // The region each stage produces: the request for the last, within the input.
        Box const within = s.src->dod;
        std::vector<Box> regions(list.size());
        Box box = s.box;
        for (std::size_t i = list.size(); i-- > 0;) {
            regions[i] = box;
            if (list[i] != Stage::Flash) box = pass(list[i], s.p, s.in).reads(s.request(), box).intersect(within);
        }

        ImagePtr image = s.src;
        for (std::size_t i = 0; i < list.size(); ++i) {
            Stage const stage = list[i];
            if (stage == Stage::Flash) {
                image = flash(s, image, regions[i]);
            } else {
                EvalContext c = s.over(regions[i]);
                bool const matte = stage == Stage::Diffusion && s.output != kit::kOutputId;
                pass(stage, s.p, s.in).input(image).run(matte ? kMatte : kit::kOutputId, c);
                if (!c.image) fail(std::string("the ") + stageName(stage) + " gave no picture");
                image = c.image;
            }
            bool const checkpoint = stage == Stage::Cc || stage == Stage::Diffusion || stage == Stage::Gel || stage == Stage::Overexpose;
            if (checkpoint && s.ctx.aborted()) {
                s.ctx.image = image;
                return false;
            }
        }
        if (!s.box.contains(image->dod)) image = s.engine.copyPadded(s.engine.ready(image), image->dod.intersect(s.box));
        s.ctx.image = image;
        return !s.ctx.aborted();
    }

private:
    // The stages a request runs: "output" the whole chain, any other output up to the diffusion.
    static std::vector<Stage> stages(Params const& p, ID const& output) {
        std::vector<Stage> list;
        if (p.bw != Bw::Off) list.push_back(Stage::Bw);
        list.insert(list.end(), {Stage::Cc, Stage::Diffusion});
        if (output != kit::kOutputId) return list;
        list.insert(list.end(), {Stage::ColorGrad, Stage::Gel, Stage::Bleach, Stage::Cross});
        if (p.flashAmount / 100.0f != 0.0f) list.push_back(Stage::Flash);
        list.push_back(Stage::Overexpose);
        if (p.grain) list.push_back(Stage::Grain);
        list.push_back(Stage::Pcc);
        return list;
    }

    static char const* stageName(Stage stage) {
        switch (stage) {
        case Stage::Bw: return "black and white";
        case Stage::Cc: return "colour correction";
        case Stage::Diffusion: return "diffusion";
        case Stage::ColorGrad: return "graduated filter";
        case Stage::Gel: return "gel";
        case Stage::Bleach: return "bleach bypass";
        case Stage::Cross: return "cross processing";
        case Stage::Flash: return "flash";
        case Stage::Overexpose: return "overexposure";
        case Stage::Grain: return "grain";
        case Stage::Pcc: return "post colour correction";
        }
        return "stage";
    }

    // A pass of a stage's child over the effect's context (not the flash).
    kit::Pass pass(Stage stage, Params const& p, InputContext const& in) const {
        switch (stage) {
        case Stage::Bw: return blackAndWhite_(in, {.filter = ops::BlackAndWhite::Filter(int(p.bw) - 1)});
        case Stage::Cc: return kit::Pass(colorCorrect_, ID("cc"), in, {});
        case Stage::Diffusion: return diffusion_(in);
        case Stage::ColorGrad: return gradPass(in);
        case Stage::Gel: return gel_(in);
        case Stage::Bleach: return bleach_(in);
        case Stage::Cross:
            return crossProcessing_(in, {.amount = p.crossAmount, .mode = p.crossMode});
        case Stage::Overexpose: return overexpose_(in);
        case Stage::Grain: return grain_(in);
        case Stage::Pcc:
        case Stage::Flash: break;
        }
        return kit::Pass(colorCorrect_, ID("pcc"), in, {});
    }

    // The graduated filter with its gradient on.
    kit::Pass gradPass(InputContext const& in) const {
        return kit::Pass(colorGrad_, ID("colorGrad"), in, {{kGradEnable, Value(true)}});
    }

    // The flash over the region within the picture, each image addressed through its own box.
    ImagePtr flash(kit::Scene<Params> const& s, ImagePtr const& image, Box const& region) const {
        float const a = s.p.flashAmount / 100.0f;
        Pixel const& c = s.p.flashColor;
        Pixel const f{c.r * a, c.g * a, c.b * a, c.a * a};
        std::int32_t const mode = std::int32_t(s.p.flashBlend);
        ImagePtr const src = s.engine.ready(image);
        Box const box = region.intersect(src->dod);
        ImagePtr const out = s.engine.create(kit::outputDescriptor(*src, box), Image::kType_Engine);
        kit::mapPixels(kName, s.engine, *src, *out, box, "specialEffects.flash",
                       [mode, f](Pixel const& p) { return flashPixel(p, mode, f); }, mode, f);
        return out;
    }

    kit::Child<ops::BlackAndWhite> blackAndWhite_;
    // Shown twice, as "cc.*" and "pcc.*": read through either scope.
    OpAdapter colorCorrect_;
    // Shown under its scope with a gradient switch of the effect's own, on an adapter.
    OpAdapter colorGrad_;
    kit::Child<ops::Diffusion> diffusion_{"diffusion", true};
    kit::Child<ops::CrossProcessing> crossProcessing_;
    kit::Child<ops::Overexpose> overexpose_{"overexpose", true};
    kit::Child<ops::Gel> gel_{"gel"};
    kit::Child<ops::BleachBypass> bleach_{"bleach"};
    kit::Child<ops::Grain> grain_{"grain"};
};

kit::Registration<LooksOperator> const registration("Looks", caps::kEngines | Cap::Overlay | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_looks
