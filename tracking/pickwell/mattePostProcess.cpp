// "mattePostProcess": turns a picture into a refined selection matte in a fixed chain of child
// steps, each taking the image the one before left in the evaluation context:
//   1. "mode" 0 ("Off") hands the input on untouched and nothing else runs;
//   2. pre-smoothing from "preSmoothing" 0.001 on: "guidedFilter" (radius "preSmoothing", guide
//      strength "preserveContrast", the picture guiding itself);
//   3. the matte source by "channel": "extract" (linear) of luma, red, green, blue or alpha, the key
//      matte of "lchKeyer" between "colorA" and "colorB" for "Key"; "None" leaves no image and
//      stops; any other value goes on with the picture;
//   4. shaping by "type": "levels" (black, white, gamma, clamped), "threshold" (level, softness,
//      clipped), "range" (from, to, softness) or a slice (a range of "sliceWidth" about
//      "sliceCenter", both ends held to -50 ... 150); any other value shapes nothing;
//   5. "choke", then "dilateErode" (each passes the matte through at 0);
//   6. "blur" from 0.001 on, "invert" when set;
//   7. the fade by opacity K = "opacity" / 100 through clamped levels, unless K is exactly 1:
//      m -> min(1, max(0, 1 - K (1 - m))) for K >= 0, min(1, max(0, 1 + K m)) below.
// Every step has an execution context of its own, so no setting carries from one to the next.
//
// The UI definition enables the parameters the chosen source and shaping type use.
//
// Regions: what the steps read is composed backwards (blur, dilation, choke, pre-smoothing: the
// children are asked, never restated), and each step computes the region the steps after it read,
// so a tile equals the whole frame wherever the children do (the guided filter at a reduced working
// resolution comes close). Engines: the children's, within their tolerances.
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "framework/Composite.h"
#include "framework/Kit.h"
#include "framework/UiDefinition.h"
#include "image/Engine.h"
#include "ops/colour/invert.h"
#include "ops/colour/levels.h"
#include "ops/colour/range.h"
#include "ops/colour/threshold.h"
#include "ops/filter/blur.h"
#include "ops/filter/choke.h"
#include "ops/filter/dilateErode.h"
#include "ops/filter/guidedFilter.h"
#include "ops/matte/extract.h"
#include "ops/matte/lchKeyer.h"
#include "tracking/pickwell/PickwellLists.h"
#include "tracking/pickwell/PickwellUi.h"
#include "tracking/pickwell/mattePostProcess.h"

namespace fxx::op_mattePostProcess {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;

using Params = ops::MattePostProcess::Params;
using Mode = ops::MattePostProcess::Mode;
using Channel = ops::MattePostProcess::Channel;
using MatteType = ops::MattePostProcess::MatteType;
using Measure = ops::Extract::Measure;

constexpr float kMinStep = 0.001f;  // pre-smoothing and blur below it are skipped

// The "extract" measure of each single-channel source.
Measure extractSelection(Channel c) {
    switch (c) {
    case Channel::Red: return Measure::Red;
    case Channel::Green: return Measure::Green;
    case Channel::Blue: return Measure::Blue;
    case Channel::Alpha: return Measure::Alpha;
    default: return Measure::Luminance;
    }
}

ID const kMatte("matte"), kForeground("foreground"), kBackground("background");

// Which of the matte's parameters are enabled: none but "mode" while the mode is "Off" (no mode
// value counts as on); "channel" otherwise; the rest by the matte source and the shaping type
// ("None" disables them all). Any change updates every parameter.
class UiDef : public UiDefinition {
public:
    void changed(ID const&, ChangeContext const& ctx) const override { ctx.update(ID("*")); }

    void update(ID const& id, UpdateContext const& ctx) const override {
        static ID const mode("mode"), channel("channel");
        if (id == mode) return ctx.setEnabled(id, true);
        Value const m = ctx.getValue(mode);
        if (!m.empty() && m.toInt() == 0) return ctx.setEnabled(id, false);
        if (id == channel) return ctx.setEnabled(id, true);
        updateMatteUi(id, ctx);
    }
};

class MattePostProcessOperator : public kit::Op<MattePostProcessOperator, Params> {
public:
    static constexpr auto& kName = ops::MattePostProcess::kName;
    static constexpr std::uint32_t kFixed = ParamDef::kFlag_NotAnimatable;
    static constexpr std::uint32_t kDrives = ParamDef::kFlag_ReportChanges;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba(String("Input"))),
        kit::output("output", PortDef::rgba(String("Output"))),
        kit::param("mode", kit::menu(Mode::Off, pickwell::modeItems(), kFixed | ParamDef::kFlag_Hidden | kDrives).setLabel("Mode"),
                   &Params::mode),
        kit::param("channel", kit::menu(Channel::None, pickwell::matteChannelItems(), kFixed | kDrives).setLabel("Channel"),
                   &Params::channel),
        kit::param("opacity",
                   ParamDef(100.0f, 0.0f, 100.0f)
                       .setLabel("Opacity")
                       .setHint("percent of the matte applied: below 100 the matte is lifted toward 1 (less selected) "
                                "as m becomes 1 - k (1 - m), k = value / 100"),
                   &Params::opacity),
        kit::param("matteLayer", ParamDef::input(ID("matteLayer")).setLabel(String("Matte Layer"))),
        kit::param("type", kit::menu(MatteType::Levels, pickwell::matteTypeItems(), kFixed | kDrives).setLabel("Matte Type"),
                   &Params::type),
        kit::param("preSmoothing",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Pre Smoothing Amount")
                       .setHint("the edge-preserving guided filter's radius before the matte is made, in pixels of a "
                                "1080-line frame (it follows the frame); 0 off"),
                   &Params::preSmoothing),
        kit::param("preserveContrast",
                   ParamDef(90.0, 0.0, 100.0)
                       .setLabel("Preserve Contrast")
                       .setHint("percent: how strongly the guided filter keeps edges (regularisation (1 - value / 100) "
                                "x 0.1 + 0.0001)"),
                   &Params::preserveContrast),
        kit::param("blackLevel",
                   ParamDef(0.0, -50.0, 150.0)
                       .setLabel("Black Level")
                       .setHint("percent of the source level that becomes 0 in the matte (Levels)"),
                   &Params::blackLevel),
        kit::param("whiteLevel",
                   ParamDef(100.0, -50.0, 150.0)
                       .setLabel("White Level")
                       .setHint("percent of the source level that becomes 1 in the matte (Levels)"),
                   &Params::whiteLevel),
        kit::param("threshold",
                   ParamDef(50.0, -50.0, 150.0)
                       .setLabel("Threshold")
                       .setHint("percent of the source level where the matte switches from 0 to 1 (Threshold)"),
                   &Params::threshold),
        kit::param("rangeFrom",
                   ParamDef(0.0, -50.0, 150.0)
                       .setLabel("Range From")
                       .setHint("percent of the source level where the kept band starts (Range)"),
                   &Params::rangeFrom),
        kit::param("rangeTo",
                   ParamDef(100.0, -50.0, 150.0)
                       .setLabel("Range To")
                       .setHint("percent of the source level where the kept band ends (Range)"),
                   &Params::rangeTo),
        kit::param("sliceCenter",
                   ParamDef(50.0, -50.0, 150.0)
                       .setLabel("Slice Center")
                       .setHint("percent of the source level at the middle of the kept band (Slice)"),
                   &Params::sliceCenter),
        kit::param("sliceWidth",
                   ParamDef(50.0, 0.0, 200.0)
                       .setLabel("Slice Width")
                       .setHint("percent of the source level the kept band spans (Slice)"),
                   &Params::sliceWidth),
        kit::param("softness",
                   ParamDef(8.0, 0.0, 100.0)
                       .setLabel("Softness")
                       .setHint("percent of the source level the matte ramps over: centred on the threshold, or inside "
                                "each edge of a range or slice"),
                   &Params::softness),
        kit::param("colorA", ParamDef::color(Pixel{0.6667f, 0.549f, 0.5098f, 1}).setLabel("Key Color A"), &Params::colorA),
        kit::param("colorB", ParamDef::color(Pixel{0.8235f, 0.5882f, 0.549f, 1}).setLabel("Key Color B"), &Params::colorB),
        kit::param(
            "hueSoftness",
            ParamDef(25.0, 0.0, 100.0)
                .setLabel("Hue Softness")
                .setHint("percent: the key's margin beyond the key colours' hue band, value / 100 of a full turn"),
            &Params::hueSoftness),
        kit::param("satSoftness",
                   ParamDef(25.0, 0.0, 100.0)
                       .setLabel("Saturation Softness")
                       .setHint("percent: the key's margin beyond the key colours' chroma band, value of the 0 .. 100 "
                                "chroma scale"),
                   &Params::satSoftness),
        kit::param("lumaSoftness",
                   ParamDef(30.0, 0.0, 100.0)
                       .setLabel("Luma Softness")
                       .setHint("percent: the key's margin beyond the key colours' lightness band, value of the 0 .. "
                                "100 lightness scale"),
                   &Params::lumaSoftness),
        kit::param("clipBlack",
                   ParamDef(0.0, 0.0, 100.0).setLabel("Clip Black").setHint("percent of the key that becomes 0"),
                   &Params::clipBlack),
        kit::param("clipWhite",
                   ParamDef(100.0, 0.0, 100.0).setLabel("Clip White").setHint("percent of the key that becomes 1"),
                   &Params::clipWhite),
        kit::param("gamma",
                   ParamDef(1.0, 0.0, 10.0)
                       .setLabel("Gamma")
                       .setHint("an exponent: the matte (or key) becomes m^(1 / value), so above 1 it brightens"),
                   &Params::gamma),
        kit::param(
            "choke",
            ParamDef(0.0, -20.0, 20.0)
                .setLabel("Choke")
                .setHint("above 0 shrinks the matte, below 0 spreads it (thousandths of the frame height, x 1.25)"),
            &Params::choke),
        kit::param("dilateQuality",
                   kit::menu(ops::MattePostProcess::DilateQuality::Fast, pickwell::dilateQualityItems(), kFixed)
                       .setLabel("Dilation Quality"),
                   &Params::dilateQuality),
        kit::param("dilation",
                   ParamDef(0.0f, -50.0f, 50.0f)
                       .setLabel("Dilation")
                       .setHint("pixels the matte grows (above 0) or shrinks (below 0), at full render scale"),
                   &Params::dilation),
        kit::param("blur",
                   ParamDef(0.0, 0.0, 200.0)
                       .setLabel("Blur")
                       .setHint("a Gaussian blur of the matte, sigma 0.625 x value thousandths of the frame height"),
                   &Params::blur),
        kit::param("invert", ParamDef::boolean(false).setLabel("Invert Matte"), &Params::invert),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

    bool init(InitContext& ctx) override {
        // Nothing forwarded: every step sets what it needs per render.
        kit::create(ctx, extract_, levels_, threshold_, blur_, invert_, lchKeyer_, range_, guidedFilter_, choke_,
                    dilateErode_);
        return Op::init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        Params const p = params(in);
        return p.mode == Mode::Off ? out.roi : regions(p, in, out).source;
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        return Operator::prepare(kit::kOutputId, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        if (p.mode == Mode::Off) return true;  // the input itself
        ImagePtr source = ctx.image;
        Box const request = ctx.output.roi;
        // The steps move the region; the caller gets its own back on every path.
        struct KeepRegion {
            EvalContext& ctx;
            Box roi;
            ~KeepRegion() { ctx.output.roi = roi; }
        } const keep{ctx, request};
        // The matte exists where its source does: no step computes beyond the source's box.
        Regions r = regions(p, in, ctx.output);
        if (source)
            for (Box* b : {&r.dilated, &r.choked, &r.shaped}) *b = b->intersect(source->dod);

        if (!(p.preSmoothing < kMinStep)) {
            ctx.output.roi = r.shaped;
            smoothingPass(p, in).input(source).run(ctx);
            source = ctx.image;
        }

        Channel const channel = p.channel;
        switch (channel) {
        case Channel::None:
            ctx.image = nullptr;
            return true;
        case Channel::Luma:
        case Channel::Red:
        case Channel::Green:
        case Channel::Blue:
        case Channel::Alpha:
            ctx.output.roi = r.shaped;
            extract_(in, {.selection = extractSelection(channel), .linear = true}).input(source).run(ctx);
            break;
        case Channel::Key:
            ctx.output.roi = r.shaped;
            lchKeyer_(in, {.color1 = p.colorA,
                           .color2 = p.colorB,
                           .hSoftness = p.hueSoftness,
                           .cSoftness = p.satSoftness,
                           .lSoftness = p.lumaSoftness,
                           .clipBlack = p.clipBlack,
                           .clipWhite = p.clipWhite,
                           .gamma = p.gamma})
                .input(kForeground, source)
                .input(kBackground, source)
                .run(kMatte, ctx);
            break;
        default: break;  // the picture goes on as it is
        }

        ImagePtr matte = ctx.image;
        switch (p.type) {
        case MatteType::Levels:
            ctx.output.roi = r.shaped;
            levels_(in, {.inputBlack = p.blackLevel, .inputGamma = p.gamma, .inputWhite = p.whiteLevel, .clamp = true})
                .input(matte)
                .run(ctx);
            break;
        case MatteType::Threshold:
            ctx.output.roi = r.shaped;
            threshold_(in, {.level = p.threshold, .softness = p.softness, .clip = true}).input(matte).run(ctx);
            break;
        case MatteType::Range:
        case MatteType::Slice: {
            float from = p.rangeFrom, to = p.rangeTo;
            if (p.type == MatteType::Slice) {
                float const h = p.sliceWidth * 0.5f;
                from = std::clamp(p.sliceCenter - h, -50.0f, 150.0f);
                to = std::clamp(p.sliceCenter + h, -50.0f, 150.0f);
            }
            ctx.output.roi = r.shaped;
            range_(in, {.from = from, .to = to, .softness = p.softness}).input(matte).run(ctx);
            break;
        }
        default: break;
        }

        matte = ctx.image;
        ctx.output.roi = r.choked;
        chokePass(p, in).input(matte).run(ctx);
        matte = ctx.image;
        ctx.output.roi = r.dilated;
        dilationPass(p, in).input(matte).run(ctx);
        if (!(p.blur < kMinStep)) {
            matte = ctx.image;
            ctx.output.roi = request;
            blurPass(p, in).input(matte).run(ctx);
        }
        if (p.invert) {
            matte = ctx.image;
            ctx.output.roi = request;
            invert_(in).input(matte).run(ctx);
        }
        float const k = p.opacity * 0.01f;
        if (k != 1.0f) {
            matte = ctx.image;
            Fade const f = fadeOf(k);
            ctx.output.roi = request;
            levels_(in, {.inputBlack = f.inBlack * 100.0f, .inputWhite = f.inWhite * 100.0f, .outputBlack = f.outBlack * 100.0f,
                         .outputWhite = f.outWhite * 100.0f, .clamp = true})
                .input(matte)
                .run(ctx);
        }
        return true;
    }

private:
    // The regions the steps compute, from the last back: the blur writes the request, the
    // dilation what the blur reads, the choke what the dilation reads, the source and shaping
    // steps what the choke reads; the input is read over what the pre-smoothing reads of that.
    struct Regions {
        Box dilated, choked, shaped, source;
    };

    // The levels window of the fade (fractions).
    struct Fade {
        float inBlack, inWhite, outBlack, outWhite;
    };
    static Fade fadeOf(float k) {
        if (k > 1) return {1 - 1 / k, 1, 0, 1};
        if (k >= 0) return {0, 1, 1 - k, 1};
        if (k >= -1) return {0, 1, 1, 1 + k};
        return {0, -1 / k, 1, 0};
    }

    // The steps whose settings the regions are asked with as well as the renders: one pass each,
    // so both see the same values. The guide is the picture itself at the user's radius.
    kit::Pass smoothingPass(Params const& p, InputContext const& in) const {
        return guidedFilter_(in, {.radius = Point2D{p.preSmoothing, p.preSmoothing},
                                  .guideStrength = p.preserveContrast,
                                  .maxDownsampling = {}});
    }
    kit::Pass chokePass(Params const& p, InputContext const& in) const { return choke_(in, {.choke = p.choke}); }
    // Our quality menu lists the block's items in its order.
    kit::Pass dilationPass(Params const& p, InputContext const& in) const {
        return dilateErode_(in, {.quality = ops::DilateErode::Quality(p.dilateQuality), .dilation = p.dilation});
    }
    kit::Pass blurPass(Params const& p, InputContext const& in) const { return blur_(in, {.size = Point2D{p.blur, p.blur}}); }

    Regions regions(Params const& p, InputContext const& in, OutputContext const& out) const {
        Regions r;
        r.dilated = p.blur < kMinStep ? out.roi : blurPass(p, in).reads(out, out.roi);
        r.choked = dilationPass(p, in).reads(out, r.dilated);
        r.shaped = chokePass(p, in).reads(out, r.choked);
        r.source = p.preSmoothing < kMinStep ? r.shaped : smoothingPass(p, in).reads(out, r.shaped);
        return r;
    }

    kit::Child<ops::Extract> extract_;
    kit::Child<ops::Levels> levels_;
    kit::Child<ops::Threshold> threshold_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Invert> invert_;
    kit::Child<ops::LchKeyer> lchKeyer_;
    kit::Child<ops::Range> range_;
    kit::Child<ops::GuidedFilter> guidedFilter_;
    kit::Child<ops::Choke> choke_;
    kit::Child<ops::DilateErode> dilateErode_;
};

kit::Registration<MattePostProcessOperator> const registration("Matte Post Process", caps::kEngines);

}  // namespace
}  // namespace fxx::op_mattePostProcess
