// "cartoon": a flat, outlined look. The input is smoothed by the edge-aware domain transform
// (imaging/DomainTransform.h, two iterations, spatial sigma S H / (70 - 60 (1 - d)), range sigma
// 0.4 + (1 - d), d = "detail" / 100, H the frame height, S the render scale in y); when "line" is not
// 0, "sobel" (scale line S / 3, clip 90) finds the smoothed image's edges and "compositeColor" paints
// them opaque black; "mix" then puts the result over the input at "amount" percent.
//
// Regions: the request within the input; the smoothing and the edges run over the request grown by
// max(ceil(e W / 100), 40) columns and max(ceil(e H / 100), 40) rows on each side, e =
// |10 (1 - d)| (W x H the frame), within the input. Engines: the filter and the children on
// whichever engine the evaluation carries, each within its own tolerance.
#include <cmath>

#include "framework/Composite.h"
#include "imaging/DomainTransform.h"
#include "ops/colour/compositeColor.h"
#include "ops/composite/mix.h"
#include "ops/filter/sobel.h"
#include "ops/generator/cartoon.h"

namespace fxx::op_cartoon {
namespace {

using kit::ImagePtr;

using Params = ops::Cartoon::Params;

class CartoonOperator : public kit::Composite<CartoonOperator, Params> {
public:
    static constexpr auto& kName = ops::Cartoon::kName;
    static constexpr bool kClipsToInput = true;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("amount", ParamDef(100.0, 0.0, 100.0).setLabel("Amount"), &Params::amount),
        kit::param("detail", ParamDef(100.0, 0.0, 100.0).setLabel("Detail"), &Params::detail),
        kit::param("line", ParamDef(50.0, 0.0, 100.0).setLabel("Line"), &Params::line),
    };

    bool init(InitContext& ctx) override {
        filter_.init();
        mix_.init(ctx);
        kit::create(ctx, sobel_, outline_);
        return Composite::init(ctx);
    }

    // The smoothing margin; an empty or unbounded request stays as it is.
    Box reads(Params const& p, InputContext const&, Box const& roi, OutputContext const& out) const {
        if (roi.isEmpty() || roi.isInfinite()) return roi;
        float const e = std::fabs(10.0f * (1.0f - p.detail / 100.0f));
        int const mx = std::max(int(std::ceil(e * float(out.size.width) / 100.0f)), 40);
        int const my = std::max(int(std::ceil(e * float(out.size.height) / 100.0f)), 40);
        return Box(roi.x0 - mx, roi.y0 - my, roi.x1 + mx, roi.y1 + my);
    }

    // The smoothed picture, outlined, mixed over the input by "mix", which makes the output.
    void render(kit::Scene<Params> const& f) const {
        Params const& p = f.p;
        float const d = p.detail / 100.0f;
        float const s = f.request().downsample.y, h = float(f.request().size.height);
        EvalContext wide = f.ctx;
        wide.output.roi = reads(p, f.in, f.box, f.request()).intersect(f.src->dod);
        ImagePtr smoothed = filter_.apply(&f.engine, f.src, wide.output.roi, 2, s * h / (70.0f - 60.0f * (1.0f - d)),
                                          0.4f + (1.0f - d));
        if (!smoothed) fail("the smoothing gave no image");
        ImagePtr result = smoothed;
        if (p.line != 0.0f) {
            wide.image = nullptr;
            sobel_(f.in, {.scale = p.line * s / 3.0f, .clip = 90.0f}).input(smoothed).run(wide);
            if (!wide.image) fail("the edges gave no image");
            outline_(f.in, {.color = Pixel{0, 0, 0, 1}}).input(smoothed).input(ID("matte"), wide.image).run(wide);
            if (!wide.image) fail("the outlines gave no image");
            result = wide.image;
        }
        // Only the region is handed on: "mix" passes a picture through whole at amount 100.
        result = f.engine.copyPadded(result, f.box);
        mix_(f.in, {.amount = p.amount}).input(ID("foreground"), result).input(ID("background"), f.src).run(f.ctx);
    }

private:
    DomainTransfer filter_;
    kit::Child<ops::Mix> mix_;
    kit::Child<ops::Sobel> sobel_;
    kit::Child<ops::CompositeColor> outline_;
};

kit::Registration<CartoonOperator> const registration("Cartoon", caps::kEngines);

}  // namespace
}  // namespace fxx::op_cartoon
