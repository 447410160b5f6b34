// "scale": brings an image of any size to the frame, centred, with bilinear interpolation: "Fill"
// stretches it over the full-resolution frame T = frame size / render scale (rounded), "FitInside"
// keeps its aspect inside T (transparent bars: taps outside the image read zero), "FitOutside"
// keeps its aspect covering T (taps clamp to the image's edge, as with "Fill").
//
// With N the size the image is scaled to, output pixel (x, y) reads the image at ((x, y) + O) F,
// F = (w / N.w / kx, h / N.h / ky) and O = (trunc(N.w / 2) - T.w / 2, trunc(N.h / 2) - T.h / 2)
// (kx, ky), (w, h) the image's size and (kx, ky) the render scale. An image already of the
// frame's size at full resolution with "Fill" (N = size = frame) is handed back as it is. An image
// without area, or a frame that gives N no area, scales to transparent black.
//
// Engines: the CPU through fxx::Scaler (imaging/), OpenCL through "image.scale_bilinear" and
// "image.scale_bilinear_pad" with the same taps and weights; they agree to float rounding (tests:
// 1e-5). Regions: the output covers the request (the frame when unbounded); where a pixel reads
// depends on the image's size and data box, so the image is asked for everything it has.
#include <cmath>

#include "imaging/Scaler.h"
#include "ops/geometry/GeometrySupport.h"
#include "ops/geometry/scale.h"

namespace fxx::op_scale {
namespace {

using geometry::ImagePtr;
using Mode = ops::Scale::Mode;

using Params = ops::Scale::Params;

StringList const& modeItems() {
    static StringList const items{String("Fill"), String("FitInside"), String("FitOutside")};
    return items;
}

class ScaleOperator : public kit::Op<ScaleOperator, Params> {
public:
    static constexpr auto& kName = ops::Scale::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", ""),
        kit::output("output", ""),
        kit::param("mode", kit::menu(Mode::Fill, modeItems()).setLabel("Mode"), &Params::mode),
    };

    Box computeROI(ID const&, InputContext const&, OutputContext const&) const override { return geometry::everything(); }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        geometry::prepareInput(in, kit::kInputId, out, geometry::everything(), true);
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        if (!evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        OutputContext const& out = ctx.output;
        Size const frame = out.size;
        float const kx = out.downsample.x, ky = out.downsample.y;
        Size const T{geometry::saturate(frame.width / kx + 0.5f), geometry::saturate(frame.height / ky + 0.5f)};
        Size const in_ = ctx.image->size;
        Size const N = in_.scale(T, p.mode == Mode::Fill ? Size::kIgnoreAspectRatio
                                    : p.mode == Mode::FitInside ? Size::kKeepAspectRatio
                                                                : Size::kKeepAspectRatioByExpanding);
        if (N == in_ && in_ == frame) return true;

        Engine& engine = geometry::engineOf(kName, ctx);
        ImagePtr const src = engine.ready(ctx.image);
        Box const region = kit::regionOf(out.roi, Box(0, 0, frame.width, frame.height));
        ImagePtr const dst = geometry::makeOutput(engine, ctx, *src, frame, region);
        Point2D const F{float(in_.width) / float(N.width) / kx, float(in_.height) / float(N.height) / ky};
        Point2D const O{(float(N.width / 2) - float(T.width) * 0.5f) * kx, (float(N.height / 2) - float(T.height) * 0.5f) * ky};
        bool const nothing = in_.width <= 0 || in_.height <= 0 || N.width <= 0 || N.height <= 0 ||
                             !std::isfinite(F.x) || !std::isfinite(F.y) || !std::isfinite(O.x) || !std::isfinite(O.y) ||
                             src->dod.isEmpty();
        if (nothing) {
            engine.clear(*dst);
        } else if (engine.type() == Engine::kType_OpenCL) {
            geometry::launch(kName, engine, p.mode == Mode::FitInside ? "image.scale_bilinear_pad" : "image.scale_bilinear",
                             region, src, dst, F, O);
        } else if (p.mode == Mode::FitInside) {
            Scaler::bilinear_pad(*src, *dst, region, F, O);
        } else {
            Scaler::bilinear(*src, *dst, region, F, O);
        }
        return true;
    }
};

kit::Registration<ScaleOperator> const registration("Scale", caps::kEngines);

}  // namespace
}  // namespace fxx::op_scale
