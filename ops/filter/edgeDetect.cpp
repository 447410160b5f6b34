// "edgeDetect" ("Edge Detect"): edges found and softened in one block. The child "sobel" turns the
// input into a one-channel edge strength at scale 2 x "brightness" (its clip left at 0), and the
// child "blur" softens that by "blur" (its own size: thousandths of the frame height, x 1.25). At
// the default brightness 10 a luminance step of 0.0708 or more saturates before the blur. The
// output is the blurred one-channel image, whatever the output port says.
//
// Regions and engines are the children's: the edge strength is taken over what the blur reads
// around the request, so tiles equal the whole frame. Without an input there is no output.
#include "framework/Filter.h"
#include "framework/OpAdapter.h"

namespace fxx::op_edgeDetect {
namespace {

using kit::ImagePtr;

struct Params {
    float brightness = 10;
    Value blur;  // handed to the blur as read
};

ID const kScale("scale", -1, true);
ID const kSize("size", -1, true);

class EdgeDetectOperator : public kit::Filter<EdgeDetectOperator, Params> {
public:
    static constexpr char kName[] = "edgeDetect";
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // the sobel straightens its own
    static constexpr bool kMakesOutput = false;
    static constexpr bool kNoInputResult = true;  // no picture, and no failure
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::param("brightness", ParamDef(10.0, 1.0, 20.0).setLabel("Brightness"), &Params::brightness),
        kit::param("blur", ParamDef(3.0, 0.0, 100.0).setLabel("Blur"), &Params::blur),
    };

    bool init(InitContext& ctx) override {
        sobel_.init(ID("sobel"), ctx);
        blur_.init(ID("blur"), ctx);
        return Filter::init(ctx);
    }

    // The sobel's reads around the blur's.
    Box reads(Params const& p, Box const& roi, OutputContext const& out) const {
        return OpAdapter::ExecContext(sobel_)
            .setParam(kScale, scaleOf(p))
            .computeROI(kit::kInputId, kit::childRequest(out, blurReads(p, roi, out)));
    }
    Box domain(Params const& p, Box const& dod, OutputContext const& out) const {
        OpAdapter::ExecContext blur(blur_);
        blur.setParam(kSize, p.blur);
        OutputContext grown = out;
        grown.dod = dod;
        blur.prepareOp(kit::kOutputId, grown);
        return grown.dod;
    }

    void render(kit::Frame<Params> const& f) const {
        Operator::EvalContext edges(f.ctx);
        edges.output.roi = blurReads(f.p, f.box, f.output());
        edges.image = nullptr;
        OpAdapter::ExecContext(sobel_)
            .setParam(kScale, scaleOf(f.p))
            .setInput(kit::kInputId, f.src)
            .evalOp(kit::kOutputId, edges);
        f.ctx.image = nullptr;
        OpAdapter::ExecContext(blur_)
            .setParam(kSize, f.p.blur)
            .setInput(kit::kInputId, edges.image)
            .evalOp(kit::kOutputId, f.ctx);
    }

private:
    static Value scaleOf(Params const& p) { return Value(2.0f * p.brightness); }
    Box blurReads(Params const& p, Box const& roi, OutputContext const& out) const {
        return OpAdapter::ExecContext(blur_)
            .setParam(kSize, p.blur)
            .computeROI(kit::kInputId, kit::childRequest(out, roi));
    }

    OpAdapter sobel_;
    OpAdapter blur_;
};

kit::Registration<EdgeDetectOperator> const registration("Edge Detect", caps::kEngines);

}  // namespace
}  // namespace fxx::op_edgeDetect
