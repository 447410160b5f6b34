// "streaks": long horizontal and vertical light streaks out of the bright parts of a frame. The
// "selection" child (its parameters under "matte.") picks the highlights and the "glow" child
// (its "blendMode" and "brightness" shown as this effect's, brightness 150 by default) blurs the
// source weighted by them with the blur ("horizontal", "vertical") and blends the result back
// over the source. No pixel arithmetic of its own, so the same sequence runs on both engines.
//
// Outputs: "output" the source with its streaks; "matte" the highlight matte alone.
// Regions: the matte is made over what the glow reads for the request, and the source is read
// over what the selection reads for that (asked through the children).
// On the CPU, with float RGBA premultiplied (or opaque) pictures, the glow takes the source as it
// is stored, which it would otherwise premultiply again after the straightening, and the
// selection's window alone (no matte blur) is made row by row where the glow reads it: the same
// pixels without the straightened picture, its premultiplied copy and the matte's picture.
#include "effects/lights/Highlights.h"
#include "framework/Child.h"
#include "framework/PixelRows.h"
#include "image/Image.h"
#include "ops/generator/glow.h"
#include "ops/matte/extract.h"

namespace fxx::op_streaks {
namespace {

using kit::ImagePtr;

struct Params {
    float horizontal = 0;
    float vertical = 400;
    Pixel color{1, 1, 1, 1};
    bool affectAlpha = false;

    Point2D blur() const { return Point2D{horizontal, vertical}; }
};

ID const kGlow("glow");
ID const kMatte("matte");

// The hosts that offer the "Alpha" group.
bool alphaChoice(Host const* host) { return hostHas(host, HostCap::Bit25); }

class StreaksOperator : public kit::Op<StreaksOperator, Params> {
public:
    static constexpr char kName[] = "streaks";
    static constexpr bool kPreparesInput = true;  // the source over what the glow and the selection read
    static inline kit::Decl<Params> const kDecl{
        lights::Highlights::ports<Params>(),
        kit::group("streaks", "Streaks"),
        kit::children("glow"),
        kit::param("horizontal",
                   ParamDef(0.0, 0.0, 500.0)
                       .setLabel("Horizontal Streaks")
                       .setHint("the streaks' reach across: the glow's blur, a Gaussian of sigma 0.625 x value "
                                "thousandths of the frame height"),
                   &Params::horizontal),
        kit::param("vertical",
                   ParamDef(400.0, 0.0, 500.0)
                       .setLabel("Vertical Streaks")
                       .setHint("the streaks' reach down: the glow's blur, a Gaussian of sigma 0.625 x value "
                                "thousandths of the frame height"),
                   &Params::vertical),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::endGroup(),
        lights::Highlights::group<Params>(),
        kit::forHosts(kit::group("alpha", "Alpha"), alphaChoice),
        kit::forHosts(kit::param("affectAlpha", ParamDef::boolean(false).setLabel("Affect Alpha"), &Params::affectAlpha), alphaChoice),
        kit::forHosts(kit::endGroup(), alphaChoice),
    };

    void initChildren(InitContext& ctx, ID const& name) {
        if (name == kGlow) {
            glow_.adapter()
                .params(glow_.ids(&ops::Glow::Params::blendMode, &ops::Glow::Params::brightness))
                .defaults(kit::Typed<ops::Glow>::defaults({.brightness = 150}));
            glow_.init(ctx);
        } else {
            highlights_.init(ctx);
        }
    }

    // The source over what the selection reads for the matte, made over what the glow reads.
    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return highlights_.reads(in, glowReads(params(in), in, out.roi, out), out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* engine = evalSource(in, ctx);
        if (!engine) return false;  // no input, no output
        ImagePtr const input = engine->ready(ctx.image);
        bool const stored = rowsOf(*engine, *input, ctx.output);
        ImagePtr const S = stored ? input : engine->straighten(input);

        // The highlight matte (the output "matte" itself), over what the glow reads for the request.
        Box const lit = glowReads(p, in, ctx.output.roi, ctx.output);
        ImagePtr matte;
        if (auto const window = highlights_.window(in); window && stored && output != lights::Highlights::kScope) {
            matte = new ops::Glow::MatteRows(input->size, lit.intersect(input->dod), [input, w = *window](int x, int y, int n, float* to) {
                op_extract::matteRow(w, reinterpret_cast<float const*>(input->pixel(x, y)), to, n);
            });
        } else {
            auto const made = highlights_.matte(output, in, input, ctx, lit);
            if (!made) return true;
            matte = made->image;
        }

        std::int32_t mask = std::int32_t(S->channelMask);
        if (ctx.output.straightAlpha() && !p.affectAlpha) mask = Image::kChannelMask_RGB;
        glow_(in, {.blur = p.blur(), .color = p.color, .channelMask = std::uint32_t(mask)})
            .input(S)
            .input(kMatte, matte)
            .run(ctx);
        return true;
    }

private:
    // Whether the source's rows are float RGBA as stored in host memory, premultiplied or opaque,
    // for a host in premultiplied alpha: the glow then takes them as they are and the extract's
    // matte rows can be made from them.
    static bool rowsOf(Engine const& engine, Image const& source, OutputContext const& out) {
        return engine.type() == Engine::kType_CPU && kit::hostFloatRGBA(source) && !out.straightAlpha() &&
               (source.alphaType == Image::ALPHA_PREMULT || source.alphaType == Image::ALPHA_OPAQUE) &&
               !dynamic_cast<kit::StraightView const*>(&source);
    }

    // What the glow reads for `roi`.
    Box glowReads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return glow_(in, {.blur = p.blur(), .color = p.color}).reads(out, roi);
    }

    kit::Child<ops::Glow> glow_;  // its blend and brightness the user's
    lights::Highlights highlights_;
};

kit::Registration<StreaksOperator> const registration("Streaks", caps::kEngines);

}  // namespace
}  // namespace fxx::op_streaks
