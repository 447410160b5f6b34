// "rotate": rotates its input about the centre of the input's data box by "angle" degrees
// (anticlockwise on screen for a positive angle, rows running downwards), clipped to the request
// ("clip") or over the request widened to hold the rotated request, which then becomes the
// context's request so the caller sees where the output lies. "edgeMode" (Transparent, Repeat,
// Reflect; any other value reads as Transparent) decides what lies beyond the input, "draft" takes
// the nearest pixel instead of the bilinear blend (fxx::transformModal, TransformModal.h).
//
// Within 0.001 degrees of a whole turn (and for an angle that is not a number) the input passes
// through untouched: the same image object, with its own data box. Otherwise the input is made
// ready for the engine and premultiplied (unless the host works in straight alpha), and source
// point q lands at c + Rot(-a)(q - c), c = ((S.x0 + S.x1) / 2, (S.y0 + S.y1) / 2) in integers,
// a = angle mod 360.
//
// Regions: the centre is the data box's, so the input is asked for everything it has (a tile
// then rotates about the frame's centre, as the whole frame does); a whole turn asks for the
// request only. Engines: as the sampler, agreeing within 1e-4.
#include <cmath>

#include "ops/geometry/GeometrySupport.h"
#include "ops/geometry/TransformModal.h"
#include "ops/geometry/rotate.h"

namespace fxx::op_rotate {
namespace {

using geometry::ImagePtr;

using Params = ops::Rotate::Params;

StringList const& edgeItems() {
    static StringList const items{String("Transparent"), String("Repeat"), String("Reflect")};
    return items;
}

// The rotation that the angle asks for, in degrees within (0, 360], or none for a whole turn.
bool turns(float angle, float& r) {
    float a = std::fmod(angle, 360.0f);
    if (a < 0) a += 360.0f;
    r = 360.0f - a;
    return r >= 0.001f && r <= 359.999f;
}

class RotateOperator : public kit::Op<RotateOperator, Params> {
public:
    static constexpr auto& kName = ops::Rotate::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::param("angle", ParamDef::angle(0.0f).setLabel("Angle"), &Params::angle),
        kit::menuOr("edgeMode", kit::menu(EdgeMode::Repeat, edgeItems()).setLabel("Edge Mode"), &Params::edgeMode,
                    EdgeMode::Transparent),
        kit::param("clip", ParamDef::boolean(false, ParamDef::kFlag_Hidden), &Params::clip),
        kit::param("draft", ParamDef::boolean(false, ParamDef::kFlag_Hidden).setLabel("Draft"), &Params::draft),
    };

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        float r;
        return turns(params(in).angle, r) ? geometry::everything() : out.roi;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        geometry::prepareInput(in, kit::kInputId, out, computeROI(output, in, out), true);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        float r;
        if (!turns(p.angle, r)) return true;
        Engine& engine = geometry::engineOf(kName, ctx);
        ImagePtr src = engine.ready(ctx.image);
        if (!ctx.output.straightAlpha()) src = engine.premultiply(src);
        Box const S = src->dod;
        float const cx = float((std::int64_t(S.x0) + S.x1) / 2), cy = float((std::int64_t(S.y0) + S.y1) / 2);
        Matrix M;
        M.translate(Point4D{cx, cy, 0, 0});
        M.rotate(r * 3.1415927f / 180.0f);
        M.translate(Point4D{-cx, -cy, 0, 0});
        Box R = kit::regionOf(ctx.output.roi, S);
        if (!p.clip && !R.isEmpty()) {
            R = M * R;
            ctx.output.roi = R;
        }
        ImagePtr const out = geometry::makeOutput(engine, ctx, *src, src->size, R);
        // Its menu has no Wrap: values beyond it read as Transparent.
        transformModal(engine, src, out, R, M.invert(), p.draft, int(p.edgeMode));
        return true;
    }
};

kit::Registration<RotateOperator> const registration("Rotate", caps::kEngines);

}  // namespace
}  // namespace fxx::op_rotate
