// "directionalBlur": the Directional Blur effect (the swish pans, a dissolve and the flutter cut
// create it too). It turns the input so that the chosen direction lies along x ("rotate"), blurs
// it with "channelMultiBlur" (by default horizontally only) and turns the result back. The
// channel blur's parameters are the effect's own, with other defaults: "blur" 50, "scaleY" 0,
// red, green and blue at 100 %, and an edge-mode menu without "Wrap". "Direction" 90 blurs
// horizontally without turning; 0 and 180 blur vertically.
//
// Regions: turning needs the whole input (what "rotate" asks for); without a turn (along x, or a
// blur of no reach, which is then not turned at all) it reads what the channel blur reads. The
// domain grows by the channel blur's growth turned back into the image's axes:
// ex = ceil(|dx cos a| + |dy sin a|), ey = ceil(|dx sin a| + |dy cos a|).
// The chosen edge mode (Repeat for the Gaussian) holds while the input covers the output's domain
// wherever it is read; otherwise the turned picture is blurred over its box grown by the blur, and
// outside the input reads as transparent.
#include <algorithm>
#include <cmath>

#include "core/Matrix.h"

#include "effects/blur/BlurRegions.h"
#include "effects/blur/ChannelBlurFamily.h"
#include "framework/Filter.h"
#include "framework/OpAdapter.h"
#include "imaging/EdgeMode.h"

namespace fxx::op_directionalBlur {
namespace {

using channelblur::Quality;
using kit::ImagePtr;

struct Params {
    float angle = 45;  // degrees, "Direction"
    bool draft = false;

    // The turn that brings the direction onto x, in [0, 360).
    float rotation() const {
        float r = std::fmod(angle - 90.0f, 360.0f);
        return r < 0 ? r + 360.0f : r;
    }
    bool turns() const { return std::abs(rotation()) >= 0.001f; }
};

class DirectionalBlurOperator : public kit::Op<DirectionalBlurOperator, Params> {
public:
    static constexpr char kName[] = "directionalBlur";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("angle", ParamDef::angle(45.0f).setLabel("Direction"), &Params::angle),
        kit::children(),  // the channel blur's parameters
        kit::param("draft", ParamDef::boolean(false, ParamDef::kFlag_Hidden).setLabel("Draft"), &Params::draft),
    };

    UiDefinition const* uiDef() const override { return &channelblur::uiRules(); }

    bool init(InitContext& ctx) override {
        rotate_.init(ID("rotate"), ctx);
        return Op::init(ctx);
    }
    void initChildren(InitContext& ctx) {
        blur_.param(ID("blur"), Value(50.0f))
            .param(ID("scaleY"), Value(0.0f))
            .param(ID("scaleR"), Value(100.0f))
            .param(ID("scaleG"), Value(100.0f))
            .param(ID("scaleB"), Value(100.0f))
            .param(channelblur::kEdgeMode,
                   kit::menu(EdgeMode::Reflect, {"Transparent", "Repeat", "Reflect"}).setLabel("Edge Mode"))
            .params()
            .init(ID("channelMultiBlur"), ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return reads(params(in), in, out, out.roi);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        out.roi = reads(p, in, out, out.roi);
        in.prepare(kit::kInputId, out);
        Box const d0 = out.dod;
        if (!d0.isEmpty() && !d0.isInfinite()) {
            // The channel blur's growth of the domain, turned back into the image's axes.
            OutputContext grown = out;
            blur_.prepareOp(kit::kOutputId, in, grown);
            float const dx = float(grown.dod.x1 - d0.x1), dy = float(grown.dod.y1 - d0.y1);
            float const a = p.rotation() * 3.1415927f / 180.0f;
            float const c = std::cos(a), s = std::sin(a);
            int const ex = int(std::ceil(std::abs(dx * c) + std::abs(dy * s)));
            int const ey = int(std::ceil(std::abs(dx * s) + std::abs(dy * c)));
            out.dod = d0.grown(ex, ey);
        }
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        in.eval(kit::kInputId, ctx);
        if (!ctx.image) return false;
        Engine* engine = ctx.output.engine;
        if (!engine) fail("no engine to render with");
        ImagePtr image = engine->ready(ctx.image);
        // The channel blur's own parameters, forwarded to this operator.
        Value const q = in.getParam(channelblur::kQuality), e = in.getParam(channelblur::kEdgeMode);
        Quality const quality = q.empty() ? Quality::Pyramid : Quality(q.toInt());
        EdgeMode const chosen = quality == Quality::Gaussian ? EdgeMode::Repeat
                                : e.empty()                ? EdgeMode::Reflect
                                                             : EdgeMode(e.toInt());

        Box const domain = ctx.output.dod;
        Box const request = ctx.output.roi;
        Box const target = domain.isEmpty() ? request : (request.isEmpty() ? domain : domain.intersect(request));
        Box const read = reads(p, in, ctx.output, request);
        bool const holds = blurregions::edgeModeHolds(image->dod, domain, domain.isEmpty() ? read : read.intersect(domain));
        EdgeMode const edgeMode = holds ? chosen : EdgeMode::Transparent;
        float const rotation = p.rotation();

        if (!p.turns() || !reaches(in, ctx.output, request)) {
            // Straight along x, or no blur to turn for (a turn there and back would only resample
            // the picture): the channel blur over the request.
            ctx.output.roi = target;
            blurOnce(in, ctx, image, edgeMode);
            return true;
        }

        // "rotate" turns about its input's data box centre in whole pixels. The turned picture is
        // made over a box centred on the same point (the turned input with a pixel more on each
        // side, read by the edge mode, so no edge row is lost to rounding), so that the turn back
        // is about the same centre.
        Box const input = image->dod;
        ctx.output.roi = ctx.output.dod =
            centredOn(input, turnedBox(input.isEmpty() ? input : input.grown(1, 1), rotation, input));
        turn(in, ctx, image, rotation, edgeMode, p.draft, true);
        if (ctx.aborted()) return false;
        image = ctx.image;

        // The turned picture blurred over its box, grown by the blur unless the edge mode holds.
        OutputContext region = ctx.output;
        region.roi = region.dod = image->dod;
        if (!holds) blur_.prepareOp(kit::kOutputId, in, region);
        ctx.output.roi = ctx.output.dod = region.dod;
        blurOnce(in, ctx, image, edgeMode);

        ctx.output.roi = ctx.output.dod = target;
        turn(in, ctx, ctx.image, -rotation, edgeMode, p.draft, true);
        return true;
    }

private:
    // The integer centre "rotate" turns about.
    static std::int64_t centre(int a, int b) { return (std::int64_t(a) + b) / 2; }

    // The box `b` turned by `degrees` about the centre of `around`.
    static Box turnedBox(Box const& b, float degrees, Box const& around) {
        if (b.isEmpty()) return b;
        float const cx = float(centre(around.x0, around.x1)), cy = float(centre(around.y0, around.y1));
        Matrix m;
        m.translate(Point4D{cx, cy, 0, 0});
        m.rotate((360.0f - degrees) * 3.1415927f / 180.0f);
        m.translate(Point4D{-cx, -cy, 0, 0});
        return m * b;
    }

    // The smallest box holding `b` whose integer centre is that of `around`.
    static Box centredOn(Box const& around, Box const& b) {
        if (b.isEmpty() || around.isEmpty()) return b;
        std::int64_t const cx = centre(around.x0, around.x1), cy = centre(around.y0, around.y1);
        std::int64_t const hx = std::max(cx - b.x0, b.x1 - cx), hy = std::max(cy - b.y0, b.y1 - cy);
        return Box(int(cx - hx), int(cy - hy), int(cx + hx), int(cy + hy));
    }

    // What it reads for a region: everything when it turns for a blur, else what the channel blur
    // reads.
    Box reads(Params const& p, InputContext const& in, OutputContext const& out, Box const& roi) const {
        if (p.turns() && !roi.isEmpty() && reaches(in, out, roi)) return Box::infiniteBox();
        return blurReads(in, out, roi);
    }

    Box blurReads(InputContext const& in, OutputContext const& out, Box const& roi) const {
        OpAdapter::ExecContext child(blur_, in);
        return child.computeROI(kit::kInputId, kit::childRequest(out, roi));
    }

    // Whether the channel blur reads beyond the region: a blur of no reach needs no turn.
    bool reaches(InputContext const& in, OutputContext const& out, Box const& roi) const {
        return roi.isEmpty() || blurReads(in, out, roi) != roi;
    }

    void blurOnce(InputContext const& in, EvalContext& ctx, ImagePtr const& image, EdgeMode edgeMode) const {
        OpAdapter::ExecContext child(blur_, in);
        child.setInput(kit::kInputId, image).setParam(channelblur::kEdgeMode, Value(std::int32_t(edgeMode)));
        child.evalOp(kit::kOutputId, ctx);
    }

    void turn(InputContext const& in, EvalContext& ctx, ImagePtr const& image, float angle, EdgeMode edgeMode,
              bool draft, bool clip) const {
        OpAdapter::ExecContext child(rotate_, in);
        child.setInput(kit::kInputId, image)
            .setParam(ID("angle"), Value(angle))
            .setParam(channelblur::kEdgeMode, Value(std::int32_t(edgeMode)))
            .setParam(ID("draft"), Value(draft))
            .setParam(ID("clip"), Value(clip));
        child.evalOp(kit::kOutputId, ctx);
    }

    OpAdapter blur_;
    OpAdapter rotate_;
};

kit::Registration<DirectionalBlurOperator> const registration("Directional Blur",
                                                              caps::kEngines | Cap::Tag17 | Cap::Tag19);

}  // namespace
}  // namespace fxx::op_directionalBlur
