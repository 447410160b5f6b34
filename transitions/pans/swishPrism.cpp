// "swishPrism", the Swish Prism: the swish pan (SwishPan.h) with a prism smear
// ("prismBlurTransition", effects/blur) laid over the rolling frame after the motion blur. The
// smear runs from the identity to an end offset along the pan axis and an end scale from the depth,
// both in proportion to the peak of the completion, so both ends of the transition are the clips:
//
//     s = "prism.prismShift" / 100; the end offset is (-s, 0), (0, -s), (s, 0), (0, s) for Left,
//     Top, Right, Bottom, times the peak (no offset for any other direction index);
//     z = -"prism.depthDelta" x peak; the end scale is 100 (1 + z) for z > 0, 100 / (1 - z) else;
//     the child's falloff is "prism.falloff" x peak.
//
// The directional blur defaults to 150 here. The "Prism" group lies between the pan's own
// parameters and its "blur" group: "depthDelta", "prismShift", then the child's parameters under
// "prism." but its blend and transform path, which the transition drives or holds (the start and
// end scales at 100, the centre unlocked), with "smoothness" 50.
//
// Regions: the smear reads along its path beyond the request, folded at the edges of the picture
// (the canvas with "Expand Edge", else the frame: the domain it is given); the motion blur is
// computed over what it reads (or the whole domain where that is little more), so a tile smears
// exactly what the whole frame does.
// Engines: the children's.
#include <cstdint>

#include "effects/blur/prismBlurTransition.h"
#include "framework/Kit.h"
#include "transitions/framework/TransitionEasing.h"
#include "transitions/pans/SwishPan.h"

namespace fxx::op_swishPrism {
namespace {

ID const kScope("prism", -1, true);

struct Params {
    float depthDelta = 0;
    float prismShift = -50;
};

// The child's transform path and blend: driven or held by the transition, never shown.
StringList const& heldParams() {
    static StringList const ids = [] {
        StringList list;
        for (char const* id : {"applyMix", "applyMode", "transform.xformScale", "transform.scaleStart",
                               "transform.scaleStartXY", "transform.scaleEnd", "transform.scaleEndXY",
                               "transform.angleStart", "transform.angleEnd", "transform.positionStart",
                               "transform.positionEnd", "transform.lockCenter", "transform.centerStart",
                               "transform.centerEnd"})
            list.push_back(String(id, -1, true));
        return list;
    }();
    return ids;
}

class SwishPrism : public SwishPan {
public:
    static constexpr char kName[] = "swishPrism";
    // Declared through the "prism" scope, before the child's own.
    static inline kit::Decl<Params> const kDecl{
        kit::param("depthDelta",
                   ParamDef(0.0f, -10.0f, 10.0f)
                       .setLabel("Depth Delta")
                       .setHint("the smear's depth at the peak: its end scale is 100 (1 + z) percent for z = -value "
                                "above 0, 100 / (1 - z) below"),
                   &Params::depthDelta),
        kit::param("prismShift",
                   ParamDef(-50.0f, -100.0f, 100.0f)
                       .setLabel("Prism Shift")
                       .setHint("percent of the frame the smear's end moves along the pan, at the peak"),
                   &Params::prismShift),
    };

    SwishPrism() : SwishPan(kName) {}

    bool init(InitContext& ctx) override {
        blurShown = {.angle = 90, .blur = 150};
        return SwishPan::init(ctx);
    }
    using SwishPan::init;

    bool initFeatureOperators(InitContext& ctx) override {
        ScopedInitContextDelegate scoped(kScope, ctx, true);
        ctx.beginGroup(kScope, String("Prism"), InitContext::kGroup_Open);
        kDecl.declare(scoped);
        prism_.adapter()
            .params()
            .ignore(heldParams())
            .defaults(kit::Typed<ops::PrismBlurTransition>::defaults(
                {.smoothness = 50, .lockCenter = false, .scaleStart = 100, .scaleEnd = 100}));
        prism_.init(ctx);
        ctx.endGroup();
        return true;
    }

    // The blur's reads over what the smear reads.
    Box featureReads(InputContext const& in, OutputContext const& out, Box const& roi) const override {
        Box const smeared = prismPass(in, out).reads(out, roi);
        return SwishPan::featureReads(in, out, out.dod.isInfinite() ? smeared : smeared.intersect(out.dod));
    }

    bool evalFeature(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        kit::Pass prism = prismPass(in, ctx.output);
        // The blur over what the smear reads of the picture; over the whole picture (the domain the
        // smear folds its samples in) where that is little more, as with "Expand Edge", whose
        // canvas is laid about as far as the blur reads beyond the smear's reads: the smear then
        // reads the blurred picture in place instead of a copy of it padded to the picture's box.
        Box const request = ctx.output.roi, domain = ctx.output.dod;
        if (!domain.isInfinite()) {
            Box const reads = prism.reads(ctx.output, ctx.output.roi).intersect(domain);
            ctx.output.roi = 5 * area(reads) >= 4 * area(domain) ? domain : reads;
        }
        SwishPan::evalFeature(output, in, ctx);
        ctx.output.roi = request;
        prism.input(ctx.image).run(ctx);
        return true;
    }

private:
    static std::int64_t area(Box const& b) { return b.isEmpty() ? 0 : std::int64_t(b.width()) * b.height(); }

    // The smear along the pan at this frame's peak.
    kit::Pass prismPass(InputContext const& in, OutputContext const& out) const {
        float const peak = completionFactors(in, out).values[0].peak;
        ScopedInputContextDelegate scoped(kScope, in);
        Params const p = kDecl.read(scoped, kName);
        return prism_.changed(in, path(prism_.read(in), p, in.getEnum(ID("panDirection"), panDirectionList()), peak));
    }

    // The smear's path for this frame: from the identity to the shifted, scaled end, times the peak.
    static ops::PrismBlurTransition::Params path(ops::PrismBlurTransition::Params q, Params const& p, std::int32_t direction,
                                                 float peak) {
        float const s = p.prismShift * 0.01f;
        Point2D shift{0, 0};
        switch (direction) {
        case kPan_Left: shift = Point2D{-s, 0}; break;
        case kPan_Top: shift = Point2D{0, -s}; break;
        case kPan_Right: shift = Point2D{s, 0}; break;
        case kPan_Bottom: shift = Point2D{0, s}; break;
        default: break;
        }
        float const z = -p.depthDelta * peak;
        float const g = z > 0 ? 1 + z : 1 / (1 - z);
        q.positionStart = Point2D{0, 0};
        q.positionEnd = Point2D{shift.x * peak, shift.y * peak};
        q.scaleStart = 100;
        q.scaleEnd = g * 100.0f;
        q.falloff *= peak;  // the user's
        return q;
    }

    kit::Child<ops::PrismBlurTransition> prism_{"prism", true};
};

kit::Registration<SwishPrism> const registration("SwishPrism", caps::kEngines | Cap::Overlay | Cap::Transition);

}  // namespace
}  // namespace fxx::op_swishPrism
