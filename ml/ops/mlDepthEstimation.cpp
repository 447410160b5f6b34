// "mlDepthEstimation" (Depth Map ML): the learned depth of a frame as a grey map, a heat map or a
// matte applied to the source. The learning library estimates raw depth (target 9; any sign and
// scale); the estimate is kept in the process-wide depth cache (ml/ops/DepthHost.h) under the
// model, the frame, the frame size and a fingerprint of the frame's pixels, so re-rendering a frame
// with other settings asks the library nothing. Then, in this order:
//   1. the mapping range: "Min/Max" the smallest and largest raw depth (from 1,000,000 and 0),
//      "Guided" the raw depth at "guide.far" (start) and "guide.near" (end), "Scaled" none;
//   2. normalisation to the grey map (ml/ops/DepthPasses.h): "Scaled" d x "scale.absolute" / 1000,
//      unclamped; otherwise d clamped to the range and mapped from start (0) to end (1);
//   3. the grading child "mlDepthGradeLevels" (its five parameters shown as these), then, with
//      "cc.enable", "colorCorrect" under "cc" (the tonal ranges' position, range, brightness,
//      contrast and gamma, shown as "Far", "Mid" and "Near"), then "invert" when "invert" is on;
//   4. "Heat Map": the map coloured by ColorBrewer's Spectral scheme, and done;
//   5. with "rm.enable", "mattePostProcess" under "rm" (its channel "Luma" and mode "On" fixed);
//      its first channel is the matte;
//   6. "output": the source (straight) and the matte composed by "outputMode" ("B-W Matte" (m, m,
//      m, 1), "Alpha Channel", "Multiply Alpha", "Screen Alpha", "Stencil Alpha"; a value outside
//      the menu gives transparent black); "matte" answers the matte itself, "source" the input.
// Fields are de-interlaced before the library sees the frame and re-interlaced after step 2.
//
// Regions: the estimate is of the whole frame, so the input is asked for the whole frame (tiles
// equal the whole frame); the refinement runs over what the matte tools read of the request; the
// output covers the request, written within the input's data box. Engines: the passes run the
// programs "depth" and "pickwell" on OpenCL and row bands on the CPU (1e-6 apart); the raw depth
// lives in host memory on both.
#include <cmath>
#include <string>

#include "framework/Caps.h"
#include "framework/Composite.h"
#include "framework/UiFields.h"
#include "framework/UiRules.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "imaging/DeInterlace.h"
#include "ml/host/MLOperator.h"
#include "ml/ops/DepthHost.h"
#include "ml/ops/DepthPasses.h"
#include "ml/ops/DepthUi.h"
#include "tracking/blocks/mlDepthEstimation.h"
#include "ml/ops/mlDepthGradeLevels.h"
#include "ops/colour/colorCorrect.h"
#include "ops/colour/invert.h"
#include "tracking/pickwell/mattePostProcess.h"

namespace fxx::op_mlDepthEstimation {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using Params = ops::MLDepthEstimation::Params;
using DeInterlace = ops::MLDepthEstimation::DeInterlace;
using OutputMode = ops::MLDepthEstimation::OutputMode;
using MappingMode = ops::MLDepthEstimation::MappingMode;

ID const kSource("source"), kMatte("matte");
ID const kRefineScope("cc"), kMatteScope("rm");

constexpr std::uint32_t kFixed = ParamDef::kFlag_NotAnimatable;
constexpr std::uint32_t kHidden = ParamDef::kFlag_Hidden;
constexpr std::uint32_t kDrives = ParamDef::kFlag_ReportChanges;

// The identifiers of "colorCorrect" that stay inside: all but the tonal ranges' position, range,
// brightness, contrast and gamma.
StringList refineIgnored() {
    StringList ids;
    for (char const* id : {"hue", "saturation", "temperature", "brightness", "contrast", "gamma", "cyanMagenta", "red",
                           "green", "blue", "tintAmount", "tintColor"})
        ids.push_back(String(id));
    for (char range : {'s', 'm', 'h'})
        for (char const* control : {"Hue", "Saturation", "Temperature", "CyanMagenta", "Red", "Green", "Blue"})
            ids.push_back(String(std::string(1, range) + control));
    return ids;
}

// ---- the UI rules -------------------------------------------------------------------------------

// The matte tools' own definition, when "mattePostProcess" is loaded.
UiDefinition const* matteToolsUi() {
    static boost::intrusive_ptr<Operator> const probe(Operator::create(ops::MattePostProcess::kName));
    return probe ? probe->uiDef() : nullptr;
}

// ---- the operator -------------------------------------------------------------------------------

class MLDepthMapOperator : public kit::Composite<MLDepthMapOperator, Params> {
public:
    static constexpr auto& kName = ops::MLDepthEstimation::kName;
    // Premultiplied unless the host works straight; the composition straightens again.
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Depth Map"),
        kit::output("source", "Source"),
        // "modelNum": the library's models, known only when the host has asked it (initChildren).
        kit::children("model"),
        kit::shown("modelNum", ParamDef(std::uint32_t(0), StringList{String("Not Supported")}), &Params::modelNum),
        kit::param("deInterlace",
                   kit::menu(DeInterlace::Interpolate, {"Off", "Field Double", "Interpolate"}, kFixed | kHidden)
                       .setLabel("DeInterlaceMode"),
                   &Params::deInterlace),
        kit::menuOr(
            "outputMode",
            kit::menu(OutputMode::BwMatte,
                      {"B-W Matte", "Heat Map", "Alpha Channel", "Multiply Alpha", "Screen Alpha", "Stencil Alpha"},
                      kFixed | kDrives)
                .setLabel("Output Mode"),
            &Params::outputMode, OutputMode::Unlisted),
        kit::param(
            "mappingMode",
            kit::menu(MappingMode::MinMax, {"Scaled", "Min/Max", "Guided"}, kFixed | kDrives).setLabel("Mapping Mode"),
            &Params::mappingMode),
        kit::param("scale.absolute",
                   ParamDef(100.0f, 0.0f, 500.0f)
                       .setLabel("Scale")
                       .setHint("with the Scaled mapping, the grey map is the raw depth x value / 1000"),
                   &Params::scaleAbsolute),
        kit::param("guide.far", ParamDef::point(Point2D{0.0f, -0.48f}).setLabel("Guide Far"), &Params::guideFar),
        kit::param("guide.near", ParamDef::point(Point2D{0.0f, 0.48f}).setLabel("Guide Near"), &Params::guideNear),
        kit::children("grade"),
        kit::param("invert", ParamDef::boolean(false).setLabel("Invert"), &Params::invert),
        kit::group("cc", "Refine Depth", InitContext::kGroup_Collapsed),
        kit::param("cc.enable", ParamDef::boolean(true, kDrives).setLabel("Enable"), &Params::refine),
        kit::children("cc"),
        kit::endGroup(),
        kit::group("rm", "Matte Tools", InitContext::kGroup_Collapsed),
        kit::param("rm.enable", ParamDef::boolean(true, kDrives).setLabel("Enable"), &Params::matteTools),
        kit::children("rm"),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override { return &getDepthUiDef(); }

    bool init(InitContext& ctx) override {
        kit::create(ctx, invert_);
        minimumVersion_.init(ctx);
        return Composite::init(ctx);
    }

    void initChildren(InitContext& ctx, ID const& place) {
        if (place == ID("model")) {
            MLOperator::addModelMenu(ctx, depthMapHost);
        } else if (place == ID("grade")) {
            grade_.forward(ctx);
        } else if (place == kRefineScope) {
            refine_.adapter()
                .params()
                .ignore(refineIgnored())
                .ignoreGroup(ID("master"))
                .groupLabels({{ID("shadows"), String("Far")},
                              {ID("midtones"), String("Mid")},
                              {ID("highlights"), String("Near")}});
            refine_.init(ctx);
        } else if (place == kMatteScope) {
            StringList shown;
            for (char const* id : {"mode", "opacity", "type", "threshold", "rangeFrom", "rangeTo", "sliceCenter",
                                   "sliceWidth", "softness", "choke", "blur", "invert"})
                shown.push_back(String(id));
            // The source channel and the mode are fixed ("Luma", "On") and hidden, the mode driven
            // by the output mode; the opacity is hidden.
            using Tools = ops::MattePostProcess::Params;
            matteTools_.adapter()
                .params(shown)
                .param(matteTools_.id(&Tools::mode),
                       ParamDef(std::uint32_t(1), StringList{String("Off"), String("On")}, kFixed | kHidden | kDrives)
                           .setLabel("Mode"))
                .param(matteTools_.id(&Tools::channel), ParamDef(std::uint32_t(1), StringList{String("None"), String("Luma")},
                                               kFixed | kHidden | kDrives)
                                          .setLabel("Channel"))
                .param(matteTools_.id(&Tools::opacity),
                       ParamDef(100.0f, 0.0f, 100.0f, kHidden).setLabel("Opacity").setHint("percent of the matte applied"))
                .value(matteTools_.id(&Tools::invert), Value(false));
            matteTools_.init(ctx);
        }
    }

    // The estimate is of the whole frame: every region reads all of it.
    Box reads(Params const&, InputContext const&, Box const&, OutputContext const& out) const {
        return wholeFrame(out);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        if (!mlRenderAllowed()) return false;
        OutputContext request = out;
        request.roi = wholeFrame(out);
        in.prepare(kit::kInputId, request);
        out.dod = request.dod;
        if (refine_.exists()) {
            OutputContext refine = out;
            refine_(in).prepareOp(kit::kOutputId, refine);
        }
        if (out.roi.isEmpty()) return false;

        OutputContext copy = out;
        MLPluginHost::RenderState state = learning::stateFor(ML::Plugin::kPrepare, ML::Plugin::kTarget_Depth, in, copy);
        state.channelFormat = ML::Image::kAlpha;
        state.frameIndexMode = 1;
        if (state.domain.isEmpty()) state.domain = Box(0, 0, 100, 100);
        if (!learning::call(depthMapHost(nullptr), state, "MLDepthMapOperator", "prepare")) return false;
        return Operator::prepare(output, in, out);
    }

    // "source" is the input itself (the library is not asked).
    bool handOn(Params const&, ID const& output) const { return output == kSource && mlRenderAllowed(); }

    bool render(kit::Scene<Params> const& s) const;

private:
    static Box wholeFrame(OutputContext const& out) {
        if (!out.dod.isEmpty() && !out.dod.isInfinite()) return out.dod;
        return Box(0, 0, out.size.width, out.size.height);
    }

    ImagePtr estimate(kit::Scene<Params> const& s, ImagePtr const& frame) const;
    static depth::Normalization mapping(Params const& p, Image const& raw, Operator::OutputContext const& out);

    kit::Child<ops::Invert> invert_;
    kit::Child<ops::MLDepthGradeLevels> grade_;
    kit::Child<ops::ColorCorrect> refine_{"cc", true};
    kit::Child<ops::MattePostProcess> matteTools_{"rm"};
    learning::MinimumVersion minimumVersion_;
};

// The raw depth of the de-interlaced frame: from the cache, else from the library (and then
// cached). Null when the library gives none, or gives a picture that is not one float channel over
// the frame's data box.
ImagePtr MLDepthMapOperator::estimate(kit::Scene<Params> const& s, ImagePtr const& frame) const {
    Engine& engine = s.engine;
    Operator::OutputContext const& out = s.ctx.output;
    ImagePtr const host = convertToCpu(frame, engine);
    bool const fields = (out.field == kField_Even || out.field == kField_Odd) && (out.flags & 0x2) == 0;
    std::string const key = std::to_string(s.p.modelNum) + "_" +
                            std::to_string(std::lround(out.time * (fields ? 2 : 1))) + "_" +
                            std::to_string(out.size.width) + "_" + std::to_string(out.size.height) + "_" +
                            getImageHash(*host, int(std::lround(out.duration)));
    auto const fits = [&](ImagePtr const& d) {
        return d && d->type == Image::kType_Host && d->data && d->format == Image::kFormat_Float &&
               d->channelMask == Image::kChannelMask_A && d->dod == frame->dod;
    };
    if (ImagePtr cached = depthCache().get(key)) return fits(cached) ? cached : nullptr;

    Image::Descriptor d = frame->descriptor();
    d.format = Image::kFormat_Float;
    d.channelMask = Image::kChannelMask_A;
    d.alphaType = Image::ALPHA_OPAQUE;
    ImagePtr const raw = engine.create(d, Image::kType_Host);
    // A library that writes nothing leaves no stale memory behind.
    engine.clear(*raw);

    Operator::EvalContext copy = s.ctx;
    MLPluginHost::RenderState state =
        learning::stateFor(ML::Plugin::kRender, ML::Plugin::kTarget_Depth, s.in, copy.output, host, raw);
    state.eval = &copy;
    state.frameIndexMode = 1;
    state.channelFormat = ML::Image::kAlpha;
    if (!learning::call(depthMapHost(nullptr), state, "MLDepthMapOperator", "estimateDepth") || s.ctx.aborted() ||
        !fits(state.output))
        return nullptr;
    depthCache().put(key, state.output);
    return state.output;
}

// The normalisation by the mapping mode (a guide point samples the nearest pixel of the frame).
depth::Normalization MLDepthMapOperator::mapping(Params const& p, Image const& raw,
                                                 Operator::OutputContext const& out) {
    depth::Normalization n;
    n.absolute = p.scaleAbsolute * 0.001f;
    n.useAbsolute = p.mappingMode == MappingMode::Scaled;
    if (p.mappingMode == MappingMode::MinMax) {
        depth::Extremes const e = depth::rowExtremes(raw);
        n.start = e.smallest;
        n.end = e.largest;
    } else if (p.mappingMode == MappingMode::Guided) {
        int const w = raw.dodWidth(), h = raw.dodHeight();
        double const W = out.size.width, H = out.size.height;
        auto const at = [&](Point2D g) {
            int const col = std::clamp(int(std::trunc((g.x * W / w + 0.5) * w)), 0, w - 1);
            int const row = std::clamp(int(std::trunc((g.y * H / h + 0.5) * h)), 0, h - 1);
            return *reinterpret_cast<float const*>(raw.pixel(raw.dod.x0 + col, raw.dod.y0 + row));
        };
        n.start = at(p.guideFar);
        n.end = at(p.guideNear);
    }
    return n;
}

bool MLDepthMapOperator::render(kit::Scene<Params> const& s) const {
    if (!mlRenderAllowed()) return minimumVersion_.render(s.in, s.ctx);
    // A step that fails leaves no picture: parents take a missing depth for no depth.
    auto const none = [&] {
        s.ctx.image.reset();
        return false;
    };
    if (s.ctx.aborted() || s.box.isEmpty()) return none();
    Engine& engine = s.engine;
    Params const& p = s.p;
    Box const roi = s.box;
    ImagePtr const converted = engine.convert(s.src, Image::kFormat_Float, Image::kChannelMask_RGBA);

    auto const mode = DeInterlaceMode(p.deInterlace);
    double const t = s.ctx.output.time;
    bool const first = t - std::trunc(t) < 0.25;
    ImagePtr const frame = deInterlace(converted, mode, first, s.ctx.output);
    if (!frame) return none();
    ImagePtr const raw = estimate(s, frame);
    if (!raw || raw->dodWidth() == 0 || raw->dodHeight() == 0) return none();

    // The grey map over the frame's data box, in the frame's field geometry again.
    Image::Descriptor md = frame->descriptor();
    md.format = Image::kFormat_Float;
    md.channelMask = Image::kChannelMask_RGBA;
    ImagePtr map = engine.create(md, Image::kType_Engine);
    depth::normalizeDepth(engine, raw, *map, mapping(p, *raw, s.ctx.output));
    map = reInterlace(map, mode, first, s.ctx.output);

    // The refinement covers what the matte tools read of the request.
    bool const tools = p.matteTools && matteTools_.exists();
    Box work = roi;
    if (tools && p.outputMode != OutputMode::HeatMap) work = matteTools_(s.in).reads(s.ctx.output, roi);
    work = work.intersect(map->dod);
    Operator::EvalContext step = s.over(work);
    grade_(s.in).input(map).run(step);
    if (p.refine && refine_.exists() && step.image) refine_(s.in).input(ImagePtr(step.image)).run(step);
    if (p.invert && invert_.exists() && step.image) invert_(s.in).input(ImagePtr(step.image)).run(step);
    if (!step.image || s.ctx.aborted()) return none();
    map = engine.ready(step.image);

    if (p.outputMode == OutputMode::HeatMap) {
        s.ctx.image = depth::heatMap(engine, engine.convert(map, Image::kFormat_Float, Image::kChannelMask_RGBA));
        return true;
    }

    ImagePtr matte = map;
    if (tools) {
        Operator::EvalContext shaped = s.over(roi);
        matteTools_(s.in).input(map).input(kMatte, map).run(shaped);
        if (!shaped.image || s.ctx.aborted()) return none();
        matte = engine.ready(shaped.image);
    }
    if (Image::channelCount(matte->channelMask) == 4) {
        Image::Descriptor d = matte->descriptor();
        d.channelMask = Image::kChannelMask_A;
        d.alphaType = Image::ALPHA_OPAQUE;
        d.dod = roi;
        ImagePtr const single = engine.create(d, Image::kType_Engine);
        if (!(matte->dod.intersect(roi) == roi)) engine.clear(*single);  // what the map does not cover: 0
        depth::extractMatte(engine, *engine.convert(matte, Image::kFormat_Float, Image::kChannelMask_RGBA), *single,
                            roi);
        matte = single;
    }
    if (s.output == kMatte) {
        s.ctx.image = matte;
        return true;
    }

    // "B-W Matte" reads no source: it is straightened only for the modes that show it.
    ImagePtr const source = p.outputMode == OutputMode::BwMatte ? converted : engine.straighten(converted);
    Image::Descriptor od = source->descriptor();
    od.alphaType = Image::alphaFor(od.channelMask, Image::ALPHA_STRAIGHT);
    Box const region = s.ctx.output.roi;
    od.dod = region.isInfinite() ? roi : region;
    ImagePtr const out = engine.create(od, Image::kType_Engine);
    if (!(od.dod == roi)) engine.clear(*out);  // the part of the request beyond the input: transparent
    if (matte->format != Image::kFormat_Float && matte->format != Image::kFormat_UInt8)
        matte = engine.convert(matte, Image::kFormat_Float, Image::kChannelMask_A);
    depth::composeOutput(engine, p.outputMode, *source, *matte, *out, roi);
    s.ctx.image = out;
    return true;
}

// The mapping's own controls follow "mappingMode"; the heat map turns the matte tools' mode off
// (their picture would hide it), any other output on; the two groups follow their switches.
class DepthUi : public kit::UiRules {
    using F = kit::Fields<MLDepthMapOperator>;
    using Tools = ops::MattePostProcess;

public:
    DepthUi()
        : UiRules({{F::id(&Params::scaleAbsolute), {F::id(&Params::mappingMode)},
                    [](UpdateContext const& c) { return F::get(c, &Params::mappingMode) == MappingMode::Scaled; }},
                   {F::id(&Params::guideNear), {F::id(&Params::mappingMode)},
                    [](UpdateContext const& c) { return F::get(c, &Params::mappingMode) == MappingMode::Guided; }},
                   {F::id(&Params::guideFar), {F::id(&Params::mappingMode)},
                    [](UpdateContext const& c) { return F::get(c, &Params::mappingMode) == MappingMode::Guided; }}},
                  {{F::id(&Params::outputMode), [](ChangeContext const& c) {
                        bool const heat = F::get(c, &Params::outputMode) == OutputMode::HeatMap;
                        static ID const toolsMode(kMatteScope, kit::Typed<Tools>::id(&Tools::Params::mode));
                        c.setValue(toolsMode, Value(std::int32_t(heat ? Tools::Mode::Off : Tools::Mode::On)));
                    }}}) {
        addDisabler(F::id(&Params::refine));
        addDisabler(F::id(&Params::matteTools));
    }

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (UiDefinition const* matte = matteToolsUi(); matte && id.base() == kMatteScope)
            matte->scopedChanged(id, ctx);
        UiRules::changed(id, ctx);
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        ctx.setEnabled(id, true);
        if (UiDefinition const* matte = matteToolsUi(); matte && id.base() == kMatteScope) matte->scopedUpdate(id, ctx);
        // The rules, then the group switches: an off switch wins.
        UiRules::update(id, ctx);
    }
};

kit::Registration<MLDepthMapOperator> const registration("Depth Map ML", caps::kEngines);

}  // namespace
}  // namespace fxx::op_mlDepthEstimation

namespace fxx {

UiDefinition const& getDepthUiDef() {
    static op_mlDepthEstimation::DepthUi const ui;
    return ui;
}

}  // namespace fxx
