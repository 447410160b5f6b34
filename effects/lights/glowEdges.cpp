// "glowEdges": the outlines of a frame shine. The "sobel" child turns the luminance gradient of the
// source into an edge matte (scale 2 x "edge.brightness", which the child multiplies by the
// vertical render scale), "blur" softens it by "edge.blur", and the "glow" child (its "blendMode",
// "brightness", "blur" and "color" shown as this effect's, Add and 50 by default) blurs the source
// weighted by that matte, tints it and adds or screens it onto the source; with "underSource" the
// "alphaPost" child lays the source back over its glow. "affectAlpha" is hidden and changes
// nothing: the glow acts on all four channels. No pixel arithmetic of its own, so the same
// sequence runs on both engines.
//
// Outputs: "output" the result; "edge" the blurred edge matte alone.
// Regions: the edge matte is made over what the glow reads for the request, within what the edge
// blur and the sobel reach of the source, and the source is read over what the edge blur and the
// sobel read for that (asked through the children).
#include <cmath>

#include "effects/lights/AlphaRows.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "image/Image.h"
#include "ops/filter/blur.h"
#include "ops/filter/sobel.h"
#include "ops/generator/glow.h"
#include "ops/matte/alphaPost.h"

namespace fxx::op_glowEdges {
namespace {

using kit::ImagePtr;

struct Params {
    float edgeBrightness = 10;
    Point2D edgeBlur{3, 3};  // both axes alike
    float fromAlpha = 0;  // read as the glow reads it
    float underSource = 0;
};

ID const kEdge("edge");

class GlowEdgesOperator : public kit::Op<GlowEdgesOperator, Params> {
public:
    static constexpr char kName[] = "glowEdges";
    static constexpr bool kPreparesInput = true;  // the source over what the glow, the blur and the sobel read
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::output("edge", "Edge"),
        kit::group("glow", "Glow"),
        kit::children(),
        kit::endGroup(),
        kit::group("edge", "Edge"),
        kit::param("edge.brightness",
                   ParamDef(10.0, 1.0, 20.0)
                       .setLabel("Brightness")
                       .setHint("the edge matte's gain: the luminance gradient times 2 x value"),
                   &Params::edgeBrightness),
        kit::param(
            "edge.blur",
            ParamDef(3.0, 0.0, 100.0)
                .setLabel("Blur")
                .setHint("softens the edge matte: a Gaussian of sigma 0.625 x value thousandths of the frame height"),
            &Params::edgeBlur),
        kit::endGroup(),
        lights::alphaRows<Params>(
            kit::param("affectAlpha", ParamDef(100.0, 0.0, 100.0, ParamDef::kFlag_Hidden)
                                          .setLabel("Affect Alpha")
                                          .setHint("hidden and read by nothing: the glow acts on all four channels")),
            "Glow", "the glow is", "percent of the glow's source taken from the picture's alpha instead of its edges"),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, sobel_, blur_);
        alphaPost_.init(static_cast<Host const*>(nullptr));  // nothing reaches the host
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx) {
        glow_.adapter()
            .params(glow_.ids(&ops::Glow::Params::blendMode, &ops::Glow::Params::brightness, &ops::Glow::Params::blur,
                              &ops::Glow::Params::color))
            .defaults(kit::Typed<ops::Glow>::defaults({.blendMode = ops::Glow::Blend::Add, .brightness = 50}));
        glow_.init(ctx);
    }

    Box computeROI(ID const& output, InputContext const& in, OutputContext const& out) const override {
        Params const p = params(in);
        return edgeReads(p, edgeBox(output, in, out.roi, out), out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        ImagePtr const S = ctx.image;

        // The edge matte, over what the glow reads for the request where the matte can be other
        // than 0: no farther from the source than the sobel and the edge blur reach. (The glow's
        // reach follows the frame's long side: on a tall strip it is a hundred times the strip's
        // width, and a matte over all of it as many frames of memory.)
        EvalContext edge = ctx;
        edge.output.roi = edgeBox(output, in, ctx.output.roi, ctx.output).intersect(edgeReads(p, S->dod, ctx.output));
        Box const sobelBox = edge.output.roi;
        edge.output.roi = blurReads(p, sobelBox, ctx.output);
        sobel(p).input(S).run(edge);
        edge.output.roi = sobelBox;
        blur_({.size = p.edgeBlur}).input(edge.image).run(edge);
        if (output == kEdge) {
            ctx.image = edge.image;
            return true;
        }

        glow_(in, {.fromAlpha = p.fromAlpha, .channelMask = Image::kChannelMask_RGBA})
            .input(S)
            .input(ID("matte"), edge.image)
            .run(ctx);
        if (p.underSource != 0.0f || std::isnan(p.underSource))
            alphaPost_(in, {.underSource = p.underSource}).input(ctx.image).input(ID("source"), S).run(ctx);
        return true;
    }

private:
    // The box the edge matte is made over: the request for the matte alone, else what the glow
    // reads.
    Box edgeBox(ID const& output, InputContext const& in, Box const& roi, OutputContext const& out) const {
        if (output == kEdge) return roi;
        return glow_(in).reads(out, roi);
    }
    // What the edge blur reads of the sobel result for a box.
    Box blurReads(Params const& p, Box const& box, OutputContext const& out) const {
        return blur_({.size = p.edgeBlur}).reads(out, box);
    }
    // What the sobel and the edge blur read of the source for an edge matte over the box.
    Box edgeReads(Params const& p, Box const& box, OutputContext const& out) const {
        return sobel(p).reads(out, blurReads(p, box, out));
    }
    // The edges at twice the edge brightness.
    kit::Pass sobel(Params const& p) const { return sobel_({.scale = 2.0f * p.edgeBrightness}); }

    kit::Child<ops::Sobel> sobel_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::Glow> glow_;  // its blend, brightness, blur and colour the user's
    kit::Child<ops::AlphaPost> alphaPost_;
};

kit::Registration<GlowEdgesOperator> const registration("Glow Edges", caps::kEngines);

}  // namespace
}  // namespace fxx::op_glowEdges
