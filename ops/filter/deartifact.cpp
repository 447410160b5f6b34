// "deartifact" ("DeArtifact"): softens colour artefacts by blurring the picture's chroma. The
// picture goes to YUV ("convert"), its two chroma channels ("getChannel" 1 and 2) are blurred by
// "blur" pixels across and down (a ganged pair, (4, 0) by default), put back ("setChannel") and
// the picture goes back to RGB. Luma and alpha are not blurred; at (0, 0) the result is the YUV
// round trip of the input. The keyer creates it as a child and forwards "blur" under its
// "DeArtifact" group.
//
// The blur child measures its size in thousandths of the frame height, so "blur" (x, y) pixels is
// handed to it as (x, y) x 1000 / frame height, in its own radius convention.
//
// Regions: the chroma planes are taken over what the blur reads around the request (so a tile
// equals the whole frame), the output covers the request within the input's data box. Engines:
// those of the children, which agree within 1e-5.
#include "framework/Composite.h"
#include "imaging/blocks/convert.h"
#include "ops/colour/getChannel.h"
#include "ops/colour/setChannel.h"
#include "ops/filter/blur.h"
#include "ops/filter/deartifact.h"

namespace fxx::op_deartifact {
namespace {

using kit::ImagePtr;

using Params = ops::Deartifact::Params;

using channels::Channel;
ID const kMatte("matte", -1, true);

class DeartifactOperator : public kit::Composite<DeartifactOperator, Params> {
public:
    static constexpr auto& kName = ops::Deartifact::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::param("blur",
                   ParamDef(Point2D{4, 0}, Point2D{0, 0}, Point2D{50, 50}, ParamDef::kFlag_GangedBlur).setLabel("Blur"),
                   &Params::blur),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, convert_, blur_, getChannel_, setChannel_);
        return Composite::init(ctx);
    }

    // What the chroma blur reads and how far it spreads: asked of the blur, never restated.
    Box reads(Params const& p, InputContext const&, Box const& roi, OutputContext const& out) const {
        return blur_({.size = chromaSize(p, out)}).reads(out, roi);
    }
    Box domain(Params const& p, InputContext const&, Box const& dod, OutputContext const& out) const {
        OutputContext grown = out;
        grown.dod = dod;
        blur_({.size = chromaSize(p, out)}).prepareOp(kit::kOutputId, grown);
        return grown.dod;
    }

    void render(kit::Scene<Params> const& f) const {
        Point2D const size = chromaSize(f.p, f.request());
        // The YUV picture and its chroma over what the blur reads; the rest over the request.
        Operator::EvalContext wide(f.ctx);
        wide.output.roi = reads(f.p, f.in, f.box, f.request());
        ImagePtr const yuv = into(wide, convert_(f.in, {.mode = ColorConversion::RGB2YUV}).input(f.src));
        ImagePtr blurred[2];
        for (int c = 0; c < 2; ++c) {
            ImagePtr const chroma = into(wide, getChannel_(f.in, {.channel = Channel(c + 1)}).input(yuv));  // U, V
            Operator::EvalContext soft(f.ctx);
            soft.image = nullptr;
            blur_(f.in, {.size = size}).input(chroma).run(soft);
            blurred[c] = soft.image;
        }
        ImagePtr const u = into(f.ctx, setChannel_(f.in, {.channel = Channel::Green}).input(yuv).input(kMatte, blurred[0]));
        ImagePtr const uv = into(f.ctx, setChannel_(f.in, {.channel = Channel::Blue}).input(u).input(kMatte, blurred[1]));
        f.ctx.image = into(f.ctx, convert_(f.in, {.mode = ColorConversion::YUV2RGB}).input(uv));
    }

private:
    // "blur" in pixels as the blur child's thousandths of the frame height.
    static Point2D chromaSize(Params const& p, OutputContext const& out) {
        float const h = float(out.size.height);
        return Point2D{p.blur.x * 1000.0f / h, p.blur.y * 1000.0f / h};
    }

    // A pass's "output" evaluated in a copy of the context.
    static ImagePtr into(Operator::EvalContext const& where, kit::Pass const& pass) {
        Operator::EvalContext ctx(where);
        ctx.image = nullptr;
        pass.run(ctx);
        return ctx.image;
    }

    kit::Child<ops::Convert> convert_;
    kit::Child<ops::Blur> blur_;
    kit::Child<ops::GetChannel> getChannel_;
    kit::Child<ops::SetChannel> setChannel_;
};

kit::Registration<DeartifactOperator> const registration("DeArtifact", caps::kEngines);

}  // namespace
}  // namespace fxx::op_deartifact
