// "filmStocks", the Film Stocks: footage given the look of a film stock. Eight groups of controls
// apply in turn: black and white, film response curves, colour correction and a gel filter (one
// pixel pass, FilmStocksStages.h, kernel "filmStocks.filmStocks"), then the children
//
//   "sharpen" (sAmount, sRadius, sThreshold)       while sAmount is not 0
//   "diffusion" (dBlend, dAmount, dBlur, dColor, dPos, dRange)   while dAmount is not 0
//   "vignette" matte (vSize ... vDistOffset, softness (vSoftnessX, vSoftnessY)), laid on through
//     "compositeColor" (vColor at vOpacity, the matte inverted, red, green and blue only)
//                                                  while vOpacity is not 0
//   "grain" (the red size and softness for every channel)         while grainEnable is on
//   "mix" of the result over the straightened source at "amount"  while amount is below 100
//
// each on the result of the one before. An amount of 0 hands the input on as it came. The outputs
// "selection" (the diffusion's matte, whatever dAmount) and "vignette" (the vignette's matte,
// whatever vOpacity) run only that child on the straightened source.
//
// Regions: every stage renders over what the next one reads (asked of the children) within the
// frame, the pixel pass over what the first child reads within the source, so tiles equal the
// whole frame; the domain is the input's united with the domains of the children that run.
// Engines: the pixel pass on each engine as FilmStocksStages.h says (the same within 1e-5 on
// pictures in 0..1); the children agree as each of them does.
#include <cstdint>

#include <CL/cl.h>

#include "effects/filmlook/FilmStocksStages.h"
#include "effects/filmlook/filmStocks.h"
#include "effects/filmlook/grain.h"
#include "framework/Composite.h"
#include "framework/UiDefinition.h"
#include "image/Buffer.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "imaging/Gels.h"
#include "ops/colour/compositeColor.h"
#include "ops/composite/mix.h"
#include "ops/filter/sharpen.h"
#include "ops/generator/diffusion.h"
#include "ops/geometry/vignette.h"

namespace fxx::op_filmStocks {
namespace {

using kit::ImagePtr;
using Params = ops::FilmStocks::Params;
using filmstocks::StageParams;

ID const kSelection("selection"), kVignette("vignette"), kMatte("matte");

constexpr std::uint32_t kDrives = ParamDef::kFlag_ReportChanges;

// A number control with what its value means (--describe's unit or meaning).
ParamDef number(char const* label, double value, double low, double high, char const* hint, std::uint32_t flags = 0) {
    return ParamDef(value, low, high, flags).setLabel(label).setHint(hint);
}

StringList const& blendItems() {
    static StringList const items{String("Add"), String("Screen"), String("Normal")};
    return items;
}

// The grain's own ids that follow grainEnable, and among them the green and blue ones.
char const* const kGrainChannelIds[] = {"grainSizeGrn",     "grainSizeBlu",     "grainAmountGrn",
                                        "grainAmountBlu",   "grainSoftnessGrn", "grainSoftnessBlu"};
char const* const kGrainIds[] = {"grainMono",        "grainSizeRed",       "grainAmountRed",   "grainSoftnessRed",
                                 "grainResponsePos", "grainResponseRange", "grainResponseMin", "grainSizeGrn",
                                 "grainSizeBlu",     "grainAmountGrn",     "grainAmountBlu",   "grainSoftnessGrn",
                                 "grainSoftnessBlu"};

bool isWhole(Value const& v) { return v.type() == Value::kType_Int || v.type() == Value::kType_UInt; }

// The reactions of the controls to each other; the children's own are not shown.
class UiDef : public UiDefinition {
public:
    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (id == ID("bwEnable")) {
            for (char const* p : {"bwRed", "bwGrn", "bwBlu"}) ctx.update(ID(p));
        } else if (id == ID("fPreset")) {
            Value const v = ctx.getValue(ID("fPreset"));
            Pixel color;
            // "Custom" and an index naming no gel leave the colour as it is.
            if (isWhole(v) && v.toInt() > 0 && lightGelColor(v.toInt(), color)) ctx.setValue(ID("fColor"), Value(color));
            ctx.update(ID("fColor"));
        } else if (id == ID("dBlend")) {
            for (char const* p : {"dColor", "dPos", "dRange"}) ctx.update(ID(p));
        } else if (id == ID("vSoftnessGang")) {
            ctx.update(ID("vSoftnessY"));
        } else if (id == ID("vSoftnessX")) {
            if (ctx.getValue(ID("vSoftnessGang")).toBool()) ctx.setValue(ID("vSoftnessY"), ctx.getValue(ID("vSoftnessX")));
        } else if (id == ID("grainEnable")) {
            for (char const* p : kGrainIds) ctx.update(ID(p));
        } else if (id == ID("grainMono")) {
            for (char const* p : kGrainChannelIds) ctx.update(ID(p));
        }
    }

    void update(ID const& id, UpdateContext const& ctx) const override {
        auto on = [&](char const* p) { return ctx.getValue(ID(p)).toBool(); };
        if (id == ID("bwRed") || id == ID("bwGrn") || id == ID("bwBlu")) {
            ctx.setEnabled(id, on("bwEnable"));
        } else if (id == ID("dColor") || id == ID("dPos") || id == ID("dRange")) {
            Value const blend = ctx.getValue(ID("dBlend"));
            ctx.setEnabled(id, !(isWhole(blend) && blend.toInt() == 2));  // "Normal" uses none of them
        } else if (id == ID("vSoftnessY")) {
            ctx.setEnabled(id, !on("vSoftnessGang"));
        } else if (listed(kGrainChannelIds, id)) {
            ctx.setEnabled(id, on("grainEnable") && !on("grainMono"));
        } else if (listed(kGrainIds, id)) {
            ctx.setEnabled(id, on("grainEnable"));
        }
    }

private:
    template <std::size_t N>
    static bool listed(char const* const (&ids)[N], ID const& id) {
        for (char const* p : ids)
            if (id == ID(p)) return true;
        return false;
    }
};

// Where each stage renders for a request: each covers what the next reads.
struct Regions {
    Box input;      // what the effect reads of its input
    Box pass;       // the pixel pass (within the source)
    Box sharpened;  // the sharpen child
    Box diffused;   // the diffusion child
    Box vignetted;  // the vignette matte and its composite
};

class FilmStocksOperator : public kit::Composite<FilmStocksOperator, Params> {
public:
    static constexpr auto& kName = ops::FilmStocks::kName;
    // Straightened in float by render itself (workingSource).
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("selection", PortDef::alpha(String("Diffusion Matte"))),
        kit::output("vignette", PortDef::alpha(String("Vignette"))),
        kit::param(
            "amount",
            number("Amount", 100, 0, 100, "percent of the look mixed over the picture; 0 gives the picture back"),
            &Params::amount),
        kit::group("bwGroup", "Black and White"),
        kit::param("bwEnable", ParamDef::boolean(false, kDrives).setLabel("Enable"), &Params::bwEnable),
        kit::param("bwRed", number("Red", 100, 0, 100, "red's weight in the grey, against the other two weights"),
                   &Params::bwRed),
        kit::param("bwGrn", number("Green", 100, 0, 100, "green's weight in the grey, against the other two weights"),
                   &Params::bwGrn),
        kit::param("bwBlu", number("Blue", 100, 0, 100, "blue's weight in the grey, against the other two weights"),
                   &Params::bwBlu),
        kit::endGroup(),
        kit::group("frGroup", "Film Response"),
        kit::param("frData", ParamDef::custom(new Curves).setLabel("Curves"), &Params::frData),
        kit::param("frRGB",
                   number("RGB", 0, -100, 100,
                          "percent: scales the master curve's bend from the straight line by 1 + value / 100; "
                          "with no curve, the exponent 1 - value / 200 (above 0 brightens)"),
                   &Params::frRGB),
        kit::param("frRed", number("Red", 0, -100, 100, "percent: as RGB, for the red curve"), &Params::frRed),
        kit::param("frGrn", number("Green", 0, -100, 100, "percent: as RGB, for the green curve"), &Params::frGrn),
        kit::param("frBlu", number("Blue", 0, -100, 100, "percent: as RGB, for the blue curve"), &Params::frBlu),
        kit::endGroup(),
        kit::group("ccGroup", "Color Correct"),
        kit::param(
            "ccTemp",
            number("Temperature", 0, -200, 200,
                   "percent: above 0 red falls and blue rises by 0.15 x value / 100 (cooler), below 0 the other way"),
            &Params::ccTemp),
        kit::param("ccCyanMagenta",
                   number("Cyan/Magenta", 0, -200, 200,
                          "percent: above 0 toward magenta by 0.15 x value / 100 (red up, green down), below 0 "
                          "toward cyan; blue rises either way"),
                   &Params::ccCyanMagenta),
        kit::param("ccRed", number("Red", 0, -100, 100, "percent gain of red: -100 takes it out, 100 doubles it"),
                   &Params::ccRed),
        kit::param("ccGrn", number("Green", 0, -100, 100, "percent gain of green: -100 takes it out, 100 doubles it"),
                   &Params::ccGrn),
        kit::param("ccBlu", number("Blue", 0, -100, 100, "percent gain of blue: -100 takes it out, 100 doubles it"),
                   &Params::ccBlu),
        kit::param("ccMasGam",
                   number("Master Gamma", 0, -100, 100,
                          "percent: every channel is raised to 2 - (1 + value / 100)(1 + its own gamma / 100); "
                          "above 0 brightens"),
                   &Params::ccMasGam),
        kit::param("ccRedGam",
                   number("Red Gamma", 0, -100, 100,
                          "percent: red is raised to 2 - (1 + master / 100)(1 + value / 100); above 0 brightens"),
                   &Params::ccRedGam),
        kit::param("ccGrnGam",
                   number("Green Gamma", 0, -100, 100,
                          "percent: green is raised to 2 - (1 + master / 100)(1 + value / 100); above 0 brightens"),
                   &Params::ccGrnGam),
        kit::param("ccBluGam",
                   number("Blue Gamma", 0, -100, 100,
                          "percent: blue is raised to 2 - (1 + master / 100)(1 + value / 100); above 0 brightens"),
                   &Params::ccBluGam),
        kit::param("ccMasSat",
                   number("Master Saturation", 0, -100, 100,
                          "percent: -100 greys the picture to its luma, 100 doubles its colour"),
                   &Params::ccMasSat),
        kit::param("ccRedSat",
                   number("Red Saturation", 0, -100, 100, "percent change of saturation where the hue is red"),
                   &Params::ccRedSat),
        kit::param("ccGrnSat",
                   number("Green Saturation", 0, -100, 100, "percent change of saturation where the hue is green"),
                   &Params::ccGrnSat),
        kit::param("ccBluSat",
                   number("Blue Saturation", 0, -100, 100, "percent change of saturation where the hue is blue"),
                   &Params::ccBluSat),
        kit::param("ccBri",
                   number("Brightness", 0, -100, 100, "percent gain of every channel: -100 black, 100 twice as bright"),
                   &Params::ccBri),
        kit::param("ccCon",
                   number("Contrast", 0, -100, 100,
                          "percent: an S curve through (0.25, 0.25 - d) and (0.75, 0.75 + d), d = 0.0625 x value "
                          "/ 100; below 0 flattens"),
                   &Params::ccCon),
        kit::param("ccShadows",
                   number("Shadows", 0, -100, 100,
                          "percent: lifts the tone curve near 0.25 by 0.0625 x value / 100 (below 0 lowers it)"),
                   &Params::ccShadows),
        kit::param("ccMidtones",
                   number("Midtones", 0, -100, 100,
                          "percent of the way to a curve that lifts (above 0) or lowers the middle tones"),
                   &Params::ccMidtones),
        kit::param("ccHighlights",
                   number("Highlights", 0, -100, 100,
                          "percent: lifts the tone curve near 0.75 by 0.0625 x value / 100 (below 0 lowers it)"),
                   &Params::ccHighlights),
        kit::endGroup(),
        kit::group("filterGroup", "Filter"),
        // Read only by the change reaction, which copies the gel's colour into fColor.
        kit::param("fPreset", ParamDef(std::uint32_t(0), lightGelMenu(), kDrives).setLabel("Presets")),
        kit::param("fColor", ParamDef::color(Pixel{1.0f, 203.0f / 255.0f, 121.0f / 255.0f, 1.0f}).setLabel("Color"),
                   &Params::fColor),
        kit::param("fOpacity", number("Opacity", 0, 0, 100, "percent of the filter colour multiplied into the picture"),
                   &Params::fOpacity),
        kit::param("fHighlights",
                   number("Highlights", 0, 0, 100, "percent of protection the bright parts get from the filter"),
                   &Params::fHighlights),
        kit::endGroup(),
        kit::group("sharpenGroup", "Sharpen"),
        kit::param("sAmount",
                   number("Amount", 0, 0, 200,
                          "percent: each channel moves by value / 100 of its difference from the blurred picture"),
                   &Params::sAmount),
        kit::param(
            "sRadius",
            number("Radius", 1, 0, 10, "the unsharp mask's blur: twice this, in thousandths of the frame height"),
            &Params::sRadius),
        kit::param(
            "sThreshold",
            number("Threshold", 1, 0, 100, "percent: differences d with |2 d| below value / 100 are left unsharpened"),
            &Params::sThreshold),
        kit::endGroup(),
        kit::group("diffusionGroup", "Diffusion"),
        kit::param("dBlend", ParamDef(std::uint32_t(2), blendItems(), kDrives).setLabel("Blend"), &Params::dBlend),
        kit::param("dAmount",
                   number("Amount", 0, 0, 300, "percent of the blurred bright parts laid back over the picture"),
                   &Params::dAmount),
        kit::param("dBlur", number("Blur", 30, 0, 300, "the diffusion's blur, thousandths of the frame height"),
                   &Params::dBlur),
        kit::param("dColor", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::dColor),
        kit::param("dPos", number("Position", 100, 0, 100, "the brightness the diffused band centres on, percent"),
                   &Params::dPos),
        kit::param("dRange", number("Range", 80, 0, 100, "the diffused band's width, percent of brightness"),
                   &Params::dRange),
        kit::endGroup(),
        kit::group("vignetteGroup", "Vignette"),
        kit::param("vColor", ParamDef::color(Pixel{0, 0, 0, 1}).setLabel("Color"), &Params::vColor),
        kit::param("vOpacity", number("Opacity", 0, 0, 100, "percent of the vignette colour laid outside the shape"),
                   &Params::vOpacity),
        kit::param("vRoundness", number("Roundness", 100, 0, 100, "0 a rectangle, 100 an ellipse"),
                   &Params::vRoundness),
        kit::param("vSize", number("Size", 90, 0, 250, "percent of the frame the shape spans"), &Params::vSize),
        kit::param("vAspect",
                   number("Aspect Ratio", 0, -50, 50,
                          "below 0 widens the shape by 1 - value / 100, above 0 makes it taller by 1 + value / 100"),
                   &Params::vAspect),
        kit::param("vRotation", number("Rotation", 0, -180, 180, "degrees the shape turns"), &Params::vRotation),
        kit::param("vDistortion", number("Distortion", 0, 0, 100, "percent: how far noise wobbles the shape's outline"),
                   &Params::vDistortion),
        kit::param("vDistSize", number("Distortion Size", 50, 1, 100, "the scale of that noise"), &Params::vDistSize),
        kit::param("vDistOffset", number("Randomize", 0, 0, 300, "picks another slice of that noise"),
                   &Params::vDistOffset),
        kit::param("vSoftnessX",
                   number("Softness X", 100, 0, 200,
                          "the edge's blur across, thousandths of the frame height (100 blurs over a tenth)", kDrives),
                   &Params::vSoftnessX),
        kit::param("vSoftnessY",
                   number("Softness Y", 100, 0, 200,
                          "the edge's blur down, thousandths of the frame height (100 blurs over a tenth)"),
                   &Params::vSoftnessY),
        kit::param("vSoftnessGang", ParamDef::boolean(true, kDrives).setLabel("Gang Softness")),
        kit::endGroup(),
        kit::group("grainGroup", "Grain"),
        kit::param("grainEnable", ParamDef::boolean(false, kDrives).setLabel("Enable"), &Params::grainEnable),
        kit::param("grainMono", ParamDef::boolean(false, kDrives).setLabel("Monochrome"), &Params::grainMono),
        kit::param("grainSizeRed",
                   number("Size", 1, 0.1, 10,
                          "a grain cell's side, in pixels at full size (below 1 the grain is fainter instead)"),
                   &Params::grainSizeRed),
        // The grain child takes one size and one softness: the green and blue ones are hidden.
        kit::param("grainSizeGrn", number("Green Size", 1, 0.1, 10, "a green grain cell's side, in pixels at full size",
                                          ParamDef::kFlag_Hidden)),
        kit::param("grainSizeBlu", number("Blue Size", 1, 0.1, 10, "a blue grain cell's side, in pixels at full size",
                                          ParamDef::kFlag_Hidden)),
        kit::param("grainAmountRed",
                   number("Red Amount", 25, 0, 100, "percent of grain in red (in every channel when monochrome)"),
                   &Params::grainAmountRed),
        kit::param("grainAmountGrn", number("Green Amount", 25, 0, 100, "percent of grain in green"),
                   &Params::grainAmountGrn),
        kit::param("grainAmountBlu", number("Blue Amount", 25, 0, 100, "percent of grain in blue"),
                   &Params::grainAmountBlu),
        kit::param("grainSoftnessRed", number("Softness", 0, 0, 10, "the grain's blur"), &Params::grainSoftnessRed),
        kit::param("grainSoftnessGrn",
                   number("Green Softness", 0, 0, 10, "the green grain's blur", ParamDef::kFlag_Hidden)),
        kit::param("grainSoftnessBlu",
                   number("Blue Softness", 0, 0, 10, "the blue grain's blur", ParamDef::kFlag_Hidden)),
        kit::param("grainResponsePos",
                   number("Response Position", 50, 0, 100, "the brightness where grain is strongest, percent"),
                   &Params::grainResponsePos),
        kit::param("grainResponseRange",
                   number("Response Range", 80, 0, 100, "the width of that band, percent of brightness"),
                   &Params::grainResponseRange),
        kit::param("grainResponseMin", number("Response Minimum", 20, 0, 100, "percent of grain left outside the band"),
                   &Params::grainResponseMin),
        kit::endGroup(),
    };

    UiDefinition const* uiDef() const override {
        static UiDef const definition;
        return &definition;
    }

    bool init(InitContext& ctx) override {
        // Nothing of the children is shown: every value they get comes from this operator.
        kit::create(ctx, sharpen_, diffusion_, vignette_, compositeColor_, grain_, mix_);
        return Composite::init(ctx);
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        return regions(params(in), output, in, out.roi, out).input;
    }

    // The input's domain united with the domains of the children that take part in the output.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        Box const request = out.roi;
        out.roi = regions(p, output, in, request, out).input;
        in.prepare(kit::kInputId, out);
        if (output == kit::kOutputId && p.amount == 0.0f) return false;
        Box const inputDomain = out.dod;
        Box domain = inputDomain;
        auto merge = [&](auto const& pass, ID const& childOutput) {
            OutputContext c = out;
            c.roi = request;
            c.dod = inputDomain;
            pass.prepareOp(childOutput, c);
            domain = domain.unite(c.dod);
        };
        bool const whole = output != kSelection && output != kVignette;
        if (whole && p.sAmount != 0.0f) merge(sharpen(in, p), kit::kOutputId);
        if ((whole && p.dAmount != 0.0f) || output == kSelection)
            merge(diffusion(in, p), output == kSelection ? kMatte : kit::kOutputId);
        if (p.vOpacity != 0.0f || output == kVignette) merge(vignette_(in, vignetteOf(p)), kit::kOutputId);
        if (whole && p.grainEnable) merge(grain_(in, grainOf(p)), kit::kOutputId);
        out.dod = domain;
        return Operator::prepare(output, in, out);
    }

    bool handOn(Params const& p, ID const& output) const { return output == kit::kOutputId && p.amount == 0.0f; }

    void render(kit::Scene<Params> const& s) const {
        Params const& p = s.p;
        // Float working pictures on both engines: an 8-bit source straightened and passed in bytes
        // would lose on the OpenCL engine what the CPU engine keeps.
        ImagePtr const src = s.engine.straighten(s.engine.convert(s.src, Image::kFormat_Float, Image::kChannelMask_RGBA));
        if (s.output == kSelection) {
            diffusion(s.in, p).setInput(kit::kInputId, src).evalOp(kMatte, s.ctx);
            return;
        }
        if (s.output == kVignette) {
            vignette_(s.in, vignetteOf(p)).input(src).run(s.ctx);
            return;
        }
        Regions const r = regions(p, s.output, s.in, s.box, s.request());
        ImagePtr current = pixelPass(s, *src, r.pass.intersect(src->dod));
        if (p.sAmount != 0.0f) current = stage(s, r.sharpened, [&](EvalContext& c) {
            sharpen(s.in, p).setInput(kit::kInputId, current).evalOp(kit::kOutputId, c);
        });
        if (p.dAmount != 0.0f) current = stage(s, r.diffused, [&](EvalContext& c) {
            diffusion(s.in, p).setInput(kit::kInputId, current).evalOp(kit::kOutputId, c);
        });
        if (p.vOpacity != 0.0f) {
            ImagePtr const matte = stage(s, r.vignetted, [&](EvalContext& c) { vignette_(s.in, vignetteOf(p)).input(current).run(c); });
            current = stage(s, r.vignetted, [&](EvalContext& c) {
                compositeColor_(s.in, {.opacity = p.vOpacity, .color = p.vColor, .invert = true, .channelMask = 14})
                    .input(current)
                    .input(kMatte, matte)
                    .run(c);
            });
        }
        if (p.grainEnable) current = stage(s, s.box, [&](EvalContext& c) { grain_(s.in, grainOf(p)).input(current).run(c); });
        if (p.amount < 100.0f) {
            mix_(s.in, {.amount = p.amount})
                .input(ID("foreground"), current)
                .input(ID("background"), src)
                .run(s.ctx);
            return;
        }
        s.ctx.image = current;
    }

private:
    // Each stage covers what the next reads: grain, then the vignette's composite (per pixel),
    // diffusion, sharpen, walking back from the request. Stages before the last stop at the frame,
    // as a whole frame's would, so that what a child reads beyond it is transparent in every tile.
    Regions regions(Params const& p, ID const& output, InputContext const& in, Box const& roi, OutputContext const& out) const {
        Regions r;
        if (output == kSelection) {
            r.input = r.pass = diffusion(in, p).computeROI(kit::kInputId, kit::childRequest(out, roi));
            return r;
        }
        if (output == kVignette) {
            r.input = r.pass = roi;
            return r;
        }
        Box const frame = out.size.width > 0 && out.size.height > 0 ? Box(0, 0, out.size.width, out.size.height)
                                                                   : Box::infiniteBox();
        auto within = [&](Box const& b) { return b.intersect(frame).unite(roi); };
        r.vignetted = within(p.grainEnable ? grain_(in, grainOf(p)).reads(out, roi) : roi);
        r.diffused = r.vignetted;
        r.sharpened = within(p.dAmount != 0.0f ? diffusion(in, p).computeROI(kit::kInputId, kit::childRequest(out, r.diffused))
                                               : r.diffused);
        r.pass = within(p.sAmount != 0.0f ? sharpen(in, p).computeROI(kit::kInputId, kit::childRequest(out, r.sharpened))
                                          : r.sharpened);
        r.input = r.pass;
        return r;
    }

    // One child's run over `box`; its result.
    template <class Run>
    static ImagePtr stage(kit::Scene<Params> const& s, Box const& box, Run const& run) {
        EvalContext c = s.over(box);
        run(c);
        if (!c.image) kit::fail(kName, "a child gave no picture");
        return c.image;
    }

    ImagePtr pixelPass(kit::Scene<Params> const& s, Image const& src, Box const& box) const;

    kit::Pass sharpen(InputContext const& in, Params const& p) const {
        return sharpen_(in, {.amount = p.sAmount, .radius = p.sRadius, .threshold = p.sThreshold});
    }
    // The blend menu as the diffusion reads it: an entry it does not hold is Normal.
    kit::Pass diffusion(InputContext const& in, Params const& p) const {
        auto const blend =
            ops::Diffusion::Blend(kit::detail::menuIndexOr(p.dBlend, blendItems(), int(ops::Diffusion::Blend::Normal)));
        return diffusion_(
            in, {.blend = blend, .amount = p.dAmount, .color = p.dColor, .blur = {p.dBlur, p.dBlur}, .pos = p.dPos, .range = p.dRange});
    }

    static ops::Vignette::Params vignetteOf(Params const& p) {
        return {.pos = {},
                .roundness = p.vRoundness,
                .size = p.vSize,
                .aspect = p.vAspect,
                .rotation = p.vRotation,
                .distortion = p.vDistortion,
                .distSize = p.vDistSize,
                .distOffset = p.vDistOffset,
                .blur = {p.vSoftnessX, p.vSoftnessY}};
    }
    static ops::Grain::Params grainOf(Params const& p) {
        return {.mono = p.grainMono,
                .size = p.grainSizeRed,
                .red = p.grainAmountRed,
                .green = p.grainAmountGrn,
                .blue = p.grainAmountBlu,
                .softness = p.grainSoftnessRed,
                .pos = p.grainResponsePos,
                .range = p.grainResponseRange,
                .min = p.grainResponseMin};
    }

    // "sharpen" and "diffusion" publish no Params header: they are set by identifier.
    kit::Child<ops::Sharpen> sharpen_;
    kit::Child<ops::Diffusion> diffusion_;
    kit::Child<ops::Vignette> vignette_;
    kit::Child<ops::CompositeColor> compositeColor_;
    kit::Child<ops::Grain> grain_;
    kit::Child<ops::Mix> mix_;
};

// The stage record's three tables on the device; the upload's status is checked.
boost::intrusive_ptr<Buffer> uploadTables(Engine& engine, StageParams const& st) {
    std::size_t const bytes = st.luts.size() * sizeof(float);
    boost::intrusive_ptr<Buffer> const buffer = engine.createBuffer(bytes, CL_MEM_READ_ONLY);
    if ((st.stages & filmstocks::kResponse) == 0) return buffer;
    auto* ocl = dynamic_cast<OclEngine*>(&engine);
    if (!ocl) kit::fail(FilmStocksOperator::kName, "the response tables go to the OpenCL engine only");
    cl_int const status =
        clEnqueueWriteBuffer(ocl->queue(), buffer->clMem, CL_TRUE, 0, bytes, st.luts.data(), 0, nullptr, nullptr);
    if (status != CL_SUCCESS) throw ocl::Exception(status, std::string(FilmStocksOperator::kName) + ": clEnqueueWriteBuffer");
    return buffer;
}

ImagePtr FilmStocksOperator::pixelPass(kit::Scene<Params> const& s, Image const& src, Box const& box) const {
    StageParams const st = filmstocks::colourStages(s.p);
    ImagePtr const out = s.engine.create(kit::outputDescriptor(src, box), Image::kType_Engine);
    if (box.isEmpty()) return out;
    if (s.ocl()) {
        boost::intrusive_ptr<Buffer> const tables = uploadTables(s.engine, st);
        ocl::Kernel::Runner(kit::kernel(kName, s.engine, "filmStocks.filmStocks"))
            .args(src, *out, st.stages, st.bw, tables, st.lutSize, st.matrix, st.saturation, st.gamma, st.gelColor,
                  st.gelHighlights)
            .execute(box);
    } else {
        filmstocks::runCpu(kName, st, src, *out, box);
    }
    return out;
}

kit::Registration<FilmStocksOperator> const registration("Film Stocks", caps::kEngines | Cap::Tag25);

}  // namespace
}  // namespace fxx::op_filmStocks
