// "vyxGlow": the Glow effect. The bright parts of the source radiate light: the "selection" child
// (its parameters under "matte.") makes a luminance matte of the highlights, the "glow" child
// (under "glow.", its blend Add, brightness 50 and blur 50 by default) blurs the source weighted by
// that matte, tints it and adds or screens it onto the source, the "colorCorrect" child (its ten
// basic parameters under "cc.") corrects the result, and with "underSource" the "alphaPost" child
// lays the source back over its glow (100 on an opaque source gives the source itself). The effect
// has no pixel arithmetic of its own, so it runs the same sequence on both engines. On the CPU, for a
// source of four floats a pixel stored premultiplied, a selection without blur is no pass of its
// own: the glow is handed the extract's window as rows (ops::Glow::MatteRows) and weighs each source
// row by them as its blur reads it, the same values as the selection's picture.
//
// Outputs: "output" the source with its glow; "matte" the highlight matte alone.
// Regions: the matte is made over what the glow reads for the request, and the source is read
// over what the selection reads for that (both asked through the children).
#include <cmath>

#include "ops/colour/colorCorrect.h"
#include "effects/lights/Highlights.h"
#include "image/Image.h"
#include "effects/lights/AlphaRows.h"
#include "framework/Child.h"
#include "framework/PixelRows.h"
#include "ops/generator/glow.h"
#include "ops/matte/extract.h"
#include "ops/matte/alphaPost.h"

namespace fxx::op_vyxGlow {
namespace {

using kit::ImagePtr;

struct Params {
    Value affectAlpha;
    double fromAlpha = 0;
    double underSource = 0;
};

ID const kGlow("glow");
ID const kCc("cc");
ID const kMatte("matte");

class VyxGlowOperator : public kit::Op<VyxGlowOperator, Params> {
public:
    static constexpr char kName[] = "vyxGlow";
    static constexpr bool kPreparesInput = true;  // the source over what the glow and the selection read
    static inline kit::Decl<Params> const kDecl{
        lights::Highlights::ports<Params>(),
        kit::group("glow", "Glow"),
        kit::children("glow"),
        kit::endGroup(),
        kit::group("color", "Color Correct"),
        kit::children("cc"),
        kit::endGroup(),
        lights::Highlights::group<Params>(),
        lights::alphaRows<Params>(lights::affectAlphaSwitch<Params>(), "Glow", "the glow is",
                                  "percent of the glow's source taken from the picture's alpha instead of its highlights"),
    };

    bool init(InitContext& ctx) override {
        alphaPost_.init(ctx);
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx, ID const& name) {
        if (name == kGlow) {
            glow_.adapter().params().defaults(
                kit::Typed<ops::Glow>::defaults({.blendMode = ops::Glow::Blend::Add, .brightness = 50, .blur = {50, 50}}));
            glow_.init(ctx);
        } else if (name == kCc) {
            cc_.forwardOnly(ctx, colorcorrect::baseParams());
        } else {
            highlights_.init(ctx);
        }
    }

    // The source over what the selection reads for the matte, made over what the glow reads.
    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return highlights_.reads(in, glow_(in).reads(out, out.roi), out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* engine = evalSource(in, ctx);
        if (!engine) return false;  // no input, no output
        ImagePtr const S = engine->ready(ctx.image);

        // The highlight matte (the output "matte" itself), over what the glow reads for the request:
        // the selection's window alone is made row by row where the glow reads it.
        Box const lit = glow_(in).reads(ctx.output, ctx.output.roi);
        ImagePtr matte;
        if (auto const window = highlights_.window(in); window && output != lights::Highlights::kScope &&
                                                       rowsOf(*engine, *S, ctx.output)) {
            matte = new ops::Glow::MatteRows(S->size, lit.intersect(S->dod), [S, w = *window](int x, int y, int n, float* to) {
                op_extract::matteRow(w, reinterpret_cast<float const*>(S->pixel(x, y)), to, n);
            });
        } else {
            auto const made = highlights_.matte(output, in, S, ctx, lit);
            if (!made) return true;
            matte = made->image;
        }

        std::int32_t mask = Image::kChannelMask_RGBA;
        if (ctx.output.straightAlpha()) {
            mask = Image::kChannelMask_RGB;
            if (lights::offersAffectAlpha(ctx.output.host) && p.affectAlpha.toBool()) mask = Image::kChannelMask_RGBA;
        }
        // The user's glow, but for where it is taken from and the channels it changes.
        ops::Glow::Params g = glow_.read(in);
        g.fromAlpha = float(p.fromAlpha);
        g.channelMask = std::uint32_t(mask);
        glow_.changed(in, g).input(S).input(kMatte, matte).run(ctx);

        cc_(in).input(ctx.image).run(ctx);
        if (p.underSource != 0.0 || std::isnan(p.underSource))
            alphaPost_(in, {.underSource = float(p.underSource)}).input(ctx.image).input(ID("source"), S).run(ctx);
        return true;
    }

private:
    // Whether the extract reads the source's rows as they are stored, four floats a pixel in host
    // memory: its matte rows can then be made from them.
    static bool rowsOf(Engine const& engine, Image const& source, OutputContext const& out) {
        return engine.type() == Engine::kType_CPU && source.type == Image::kType_Host && source.data &&
               source.format == Image::kFormat_Float && source.channelMask == Image::kChannelMask_RGBA &&
               source.pixelBytes == 16 && !out.straightAlpha() &&
               (source.alphaType == Image::ALPHA_PREMULT || source.alphaType == Image::ALPHA_OPAQUE) &&
               !dynamic_cast<kit::StraightView const*>(&source);
    }

    kit::Child<ops::Glow> glow_{"glow", true};  // its parameters the user's under "glow."
    kit::Child<ops::ColorCorrect> cc_{"cc"};  // its basic correction the user's, under "cc."
    lights::Highlights highlights_;
    kit::Child<ops::AlphaPost> alphaPost_;
};

kit::Registration<VyxGlowOperator> const registration("Glow", caps::kEngines);

}  // namespace
}  // namespace fxx::op_vyxGlow
