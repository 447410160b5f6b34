// "resize": maps its input into the box spanned by the corners "p1" and "p2" (pixels, in either
// order: B = (floor of the minima, ceil of the maxima)) by "method", and resamples it bilinearly
// with transparent edges (fxx::transformModal, TransformModal.h). The output covers exactly B,
// whatever region was asked for. With I the input's data box, sx = (B.w + 1) / I.w and
// sy = (B.h + 1) / I.h (the box's extent plus one), cB and cI the integer centres of B and I:
//
//   "Fit"                  source point q lands at B.xy + (sx, sy)(q - I.xy): stretched per axis
//   "Fill"                 cB + s (q - cI), s = max(sx, sy): covers the box, centred
//   "Fill Width" / "Height" the same with s = sx / s = sy
//   "Center"               q + (cB - cI): moved, not scaled
//   "Align" and any other  q: left in place, the box only cuts it
//
// The input is made ready and premultiplied (unless the host works in straight alpha); an RGB
// input reads alpha 1 wherever it is read. An input without data gives a transparent box.
//
// Regions: where a pixel reads depends on the input's data box, so the input is asked for
// everything it has. Engines: as the sampler, agreeing within 1e-4.
#include <algorithm>
#include <cmath>

#include "ops/geometry/GeometrySupport.h"
#include "ops/geometry/TransformModal.h"
#include "ops/geometry/resize.h"

namespace fxx::op_resize {
namespace {

using geometry::ImagePtr;

using Method = ops::Resize::Method;
using enum ops::Resize::Method;

using Params = ops::Resize::Params;

StringList const& methodItems() {
    static StringList const items{String("Fit"), String("Fill"), String("Fill Width"), String("Fill Height"),
                                  String("Center"), String("Align")};
    return items;
}

// The forward map of the method: source pixels into the box.
Matrix forward(Method method, Box const& B, Box const& I) {
    Matrix M;
    if (I.isEmpty()) return M;
    float const sx = float(std::int64_t(B.x1) - B.x0 + 1) / float(std::int64_t(I.x1) - I.x0);
    float const sy = float(std::int64_t(B.y1) - B.y0 + 1) / float(std::int64_t(I.y1) - I.y0);
    float const cBx = float((std::int64_t(B.x0) + B.x1) / 2), cBy = float((std::int64_t(B.y0) + B.y1) / 2);
    float const cIx = float((std::int64_t(I.x0) + I.x1) / 2), cIy = float((std::int64_t(I.y0) + I.y1) / 2);
    auto centred = [&](float s) {
        M.translate(Point4D{cBx, cBy, 0, 0});
        M.scale(Point4D{s, s, 1, 0});
        M.translate(Point4D{-cIx, -cIy, 0, 0});
    };
    switch (method) {
    case Fit:
        M.translate(Point4D{float(B.x0), float(B.y0), 0, 0});
        M.scale(Point4D{sx, sy, 1, 0});
        M.translate(Point4D{-float(I.x0), -float(I.y0), 0, 0});
        break;
    case Fill: centred(std::max(sx, sy)); break;
    case FillWidth: centred(sx); break;
    case FillHeight: centred(sy); break;
    case Center: M.translate(Point4D{cBx - cIx, cBy - cIy, 0, 0}); break;
    case Align: break;
    }
    return M;
}

class ResizeOperator : public kit::Op<ResizeOperator, Params> {
public:
    static constexpr auto& kName = ops::Resize::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::param("p1", ParamDef::point(Point2D{0, 0}).setLabel("Corner 1"), &Params::p1),
        kit::param("p2", ParamDef::point(Point2D{100, 100}).setLabel("Corner 2"), &Params::p2),
        kit::menuOr("method", kit::menu(Fit, methodItems()).setLabel("Fit Method"), &Params::method, Align),
    };

    Box computeROI(ID const&, InputContext const&, OutputContext const&) const override { return geometry::everything(); }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        geometry::prepareInput(in, kit::kInputId, out, geometry::everything(), false);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Engine* const ready = evalSource(in, ctx);
        if (!ready) return false;  // no input, no output
        Engine& engine = *ready;
        ImagePtr src = engine.ready(ctx.image);
        if (!ctx.output.straightAlpha()) src = engine.premultiply(src);
        Box const B(geometry::floorToInt(std::min(p.p1.x, p.p2.x)), geometry::floorToInt(std::min(p.p1.y, p.p2.y)),
                    geometry::ceilToInt(std::max(p.p1.x, p.p2.x)), geometry::ceilToInt(std::max(p.p1.y, p.p2.y)));
        ImagePtr const out = geometry::makeOutput(engine, ctx, *src, Size{Image::boxWidth(B), Image::boxHeight(B)}, B);
        transformModal(engine, src, out, B, forward(p.method, B, src->dod).invert(), false, 0, true);
        return true;
    }
};

kit::Registration<ResizeOperator> const registration("Resize", caps::kEngines);

}  // namespace
}  // namespace fxx::op_resize
