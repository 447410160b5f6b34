// "multiStar": many-pointed star glints on the highlights of a frame. The "extract" child's matte
// of the highlights (its "position" and "range" shown under "matte.", 90 and 15 by default) is laid
// onto the source as its alpha by the "setAlpha" child (multiplying the colour for an RGBA source),
// premultiplied unless the host works in straight alpha, and convolved by the "fft" child with a
// star drawn by the path renderer (ops/generator/variStar.h: "spokes" needles, turned by "angle",
// half sizes ry = H size / 100 and rx = ry / pixel aspect x sx / sy). With k = ry / 10 for stars
// smaller than 10 pixels (else 1) and F = brightness / 100 k, the convolution is normalised to
// strength F (the child's "scale" 1 / F), and the "colorBlend" child adds or screens ("blend") the
// stars onto the source with "color", "underSource" and the amount 100 F. "affectAlpha" is
// declared for the host only.
//
// A star of no strength (size 0, brightness 0, or a kernel that covers no pixel) gives
// transparent stars: the convolution would divide by nothing.
//
// Outputs: "output" the result (a "size" of exactly 0 hands the input on); "matte" the highlight
// matte; "stars" the stars alone. No input gives no output.
//
// Regions: the source is read around the request by the star's reach (ceil(rx), ceil(ry)).
// Engines: those of the children (1e-4), but for the alpha that the colour blend's "Add" gives.
#include <algorithm>
#include <cmath>
#include <string>

#include "effects/lights/multiStar.h"
#include "framework/Child.h"
#include "framework/Filter.h"
#include "ops/composite/colorBlend.h"
#include "ops/filter/fft.h"
#include "ops/generator/variStar.h"
#include "ops/matte/extract.h"
#include "ops/matte/setAlpha.h"
#include "ui/KernelShape.h"

namespace fxx::op_multiStar {
namespace {

using kit::ImagePtr;

enum class Output { Result, Matte, Stars };

ID const kMatte("matte");

using Params = ops::MultiStar::Params;

class MultiStarOperator : public kit::Op<MultiStarOperator, Params> {
public:
    static constexpr auto& kName = ops::MultiStar::kName;
    static constexpr bool kPreparesInput = true;  // the source over what the stars read
    static inline kit::Decl<Params> const kDecl{
        op_variStar::starRows<Params>(),
        kit::group("alpha", "Alpha"),
        kit::param("affectAlpha", ParamDef(100.0, 0.0, 100.0, ParamDef::kFlag_Hidden)
                                      .setLabel("Affect Alpha")
                                      .setHint("hidden and read by nothing")),
        kit::param("underSource",
                   ParamDef(0.0, 0.0, 100.0)
                       .setLabel("Star Under Source")
                       .setHint("percent by which the stars are hidden under the source's alpha"),
                   &Params::underSource),
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, colorBlend_, fft_, setAlpha_);  // nothing forwarded
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx) {
        extract_.forwardOnly(ctx, {String("position"), String("range")}, {.position = 90, .range = 15});
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return reads(params(in), out.roi, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Output const which = outputOf(output);
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        if (p.size == 0.0f && which == Output::Result) return true;  // the input as it came
        Engine* engine = &engineOf(ctx);
        ImagePtr const source = engine->ready(ctx.image);
        Box const region = kit::regionOf(ctx.output.roi, source->dod);

        // The highlights, as the source's alpha.
        EvalContext matte = kit::childEval(ctx, which == Output::Matte ? region : reads(p, region, ctx.output));
        extract_(in).input(source).run(matte);
        if (which == Output::Matte || !matte.image) {
            ctx.image = matte.image;
            return true;
        }
        EvalContext lit = matte;
        lit.image = nullptr;
        setAlpha_(in, {.multiply = source->channelMask == Image::kChannelMask_RGBA}).input(source).input(kMatte, matte.image).run(lit);
        if (!lit.image) return true;
        ImagePtr highlights = engine->ready(lit.image);
        if (!ctx.output.straightAlpha()) highlights = engine->premultiply(highlights);

        Point2D const half = op_variStar::halfSizes(p.size, ctx.output);
        float const strength = op_variStar::starStrength(kName, half, p.brightness);
        ImagePtr const star = op_variStar::starKernel(half.x, half.y, p.spokeCount(), p.angle);

        EvalContext stars = kit::childEval(ctx, region);
        if (strength > 0.0f && coversAny(*star)) {
            fft_(in, {.scale = 1.0f / strength, .channelMask = Value(std::int32_t(Image::kChannelMask_RGBA))})
                .input(highlights)
                .input(ID("kernel"), star)
                .run(stars);
        }
        if (!stars.image) {
            // No star: transparent stars rather than a division by nothing.
            stars.image = engine->create(kit::floatDescriptor(*highlights, region.intersect(highlights->dod)), Image::kType_Engine);
            engine->clear(*stars.image);
        }
        if (which == Output::Stars) {
            ctx.image = stars.image;
            return true;
        }
        ImagePtr background = source, foreground = stars.image;
        auto const straight = [](Image const& i) { return i.alphaType != Image::ALPHA_OPAQUE && i.alphaType != Image::ALPHA_PREMULT; };
        if (!(ctx.output.straightAlpha() && straight(*foreground) && straight(*background))) {
            foreground = engine->premultiply(engine->ready(foreground));
            background = engine->premultiply(background);
        }
        colorBlend_(in, {.mode = Value(std::int32_t(p.blend)),
                         .amount = strength * 100.0f,
                         .color = p.color,
                         .channelMask = Value(std::int32_t(Image::kChannelMask_RGBA)),
                         .underSource = p.underSource})
            .input(ID("background"), background)
            .input(ID("foreground"), foreground)
            .run(ctx);
        return true;
    }

private:
    static Output outputOf(ID const& id) {
        if (id == kMatte) return Output::Matte;
        if (id == ID("stars")) return Output::Stars;
        return Output::Result;
    }

    // The request grown by the star's reach (an empty or unbounded request as it is).
    static Box reads(Params const& p, Box const& roi, OutputContext const& out) {
        return op_variStar::starReach(roi, op_variStar::halfSizes(p.size, out));
    }

    // Their headers' Params default "mode" and "channelMask" to nothing while they declare values,
    // which a typed child refuses.
    kit::Child<ops::ColorBlend> colorBlend_;
    kit::Child<ops::Fft> fft_;
    kit::Child<ops::SetAlpha> setAlpha_;
    kit::Child<ops::Extract> extract_{"matte"};  // its "position" and "range" the user's
};

kit::Registration<MultiStarOperator> const registration("Multi-Star", caps::kEngines);

}  // namespace
}  // namespace fxx::op_multiStar
