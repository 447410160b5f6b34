// "edgeDetect" ("Edge Detect"): edges found and softened in one block. The child "sobel" turns the
// input into a one-channel edge strength at scale 2 x "brightness" (its clip left at 0), and the
// child "blur" softens that by "blur" (its own size: thousandths of the frame height, x 1.25). At
// the default brightness 10 a luminance step of 0.0708 or more saturates before the blur. The
// output is the blurred one-channel image, whatever the output port says.
//
// Regions and engines are the children's: the edge strength is taken over what the blur reads
// around the request, so tiles equal the whole frame. Without an input there is no output.
#include "framework/Composite.h"
#include "ops/filter/blur.h"
#include "ops/filter/sobel.h"

namespace fxx::op_edgeDetect {
namespace {

using kit::ImagePtr;

struct Params {
    float brightness = 10;
    Point2D blur;  // the blur's size: one number for both axes
};

class EdgeDetectOperator : public kit::Composite<EdgeDetectOperator, Params> {
public:
    static constexpr char kName[] = "edgeDetect";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // the sobel straightens its own
    static constexpr bool kNoInputResult = true;  // no picture, and no failure
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::param("brightness", ParamDef(10.0, 1.0, 20.0).setLabel("Brightness"), &Params::brightness),
        kit::param("blur", ParamDef(3.0, 0.0, 100.0).setLabel("Blur"), &Params::blur),
    };

    bool init(InitContext& ctx) override {
        sobel_.init(ctx);
        blur_.init(ctx);
        return Composite::init(ctx);
    }

    // The sobel's reads around the blur's.
    Box reads(Params const& p, InputContext const&, Box const& roi, OutputContext const& out) const {
        return sobel_(sobelOf(p)).reads(out, blurReads(p, roi, out));
    }
    Box domain(Params const& p, InputContext const&, Box const& dod, OutputContext const& out) const {
        OutputContext grown = out;
        grown.dod = dod;
        blur_({.size = p.blur}).prepareOp(kit::kOutputId, grown);
        return grown.dod;
    }

    void render(kit::Scene<Params> const& f) const {
        Operator::EvalContext edges(f.ctx);
        edges.output.roi = blurReads(f.p, f.box, f.request());
        edges.image = nullptr;
        sobel_(sobelOf(f.p)).input(f.src).run(edges);
        f.ctx.image = nullptr;
        blur_({.size = f.p.blur}).input(edges.image).run(f.ctx);
    }

private:
    static ops::Sobel::Params sobelOf(Params const& p) { return {.scale = 2.0f * p.brightness}; }
    Box blurReads(Params const& p, Box const& roi, OutputContext const& out) const {
        return blur_({.size = p.blur}).reads(out, roi);
    }

    kit::Child<ops::Sobel> sobel_;
    kit::Child<ops::Blur> blur_;
};

kit::Registration<EdgeDetectOperator> const registration("Edge Detect", caps::kEngines);

}  // namespace
}  // namespace fxx::op_edgeDetect
