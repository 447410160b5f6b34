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
#include "framework/OpAdapter.h"
#include "ops/filter/blur.h"
#include "ops/filter/deartifact.h"

namespace fxx::op_deartifact {
namespace {

using kit::ImagePtr;

using Params = ops::Deartifact::Params;

ID const kMode("mode", -1, true);
ID const kChannel("channel", -1, true);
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
        convert_.init(ID("convert"), ctx);
        blur_.init(ctx);
        getChannel_.init(ID("getChannel"), ctx);
        setChannel_.init(ID("setChannel"), ctx);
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
        ImagePtr const yuv = run(convert_, f, wide, {{kMode, Value(String("RGB2YUV"))}}, {{kit::kInputId, f.src}});
        ImagePtr blurred[2];
        for (int c = 0; c < 2; ++c) {
            ImagePtr const chroma =
                run(getChannel_, f, wide, {{kChannel, Value(std::int32_t(c + 1))}}, {{kit::kInputId, yuv}});
            Operator::EvalContext soft(f.ctx);
            soft.image = nullptr;
            blur_(f.in, {.size = size}).input(chroma).run(soft);
            blurred[c] = soft.image;
        }
        ImagePtr const u = run(setChannel_, f, f.ctx, {{kChannel, Value(std::int32_t(1))}},
                               {{kit::kInputId, yuv}, {kMatte, blurred[0]}});
        ImagePtr const uv = run(setChannel_, f, f.ctx, {{kChannel, Value(std::int32_t(2))}},
                                {{kit::kInputId, u}, {kMatte, blurred[1]}});
        f.ctx.image = run(convert_, f, f.ctx, {{kMode, Value(String("YUV2RGB"))}}, {{kit::kInputId, uv}});
    }

private:
    // "blur" in pixels as the blur child's thousandths of the frame height.
    static Point2D chromaSize(Params const& p, OutputContext const& out) {
        float const h = float(out.size.height);
        return Point2D{p.blur.x * 1000.0f / h, p.blur.y * 1000.0f / h};
    }

    // One child's "output" evaluated in a copy of the context ("convert", "getChannel" and
    // "setChannel" of ops/colour have no typed header yet).
    static ImagePtr run(OpAdapter const& child, kit::Scene<Params> const& f, Operator::EvalContext const& where,
                        std::initializer_list<std::pair<ID, Value>> params,
                        std::initializer_list<std::pair<ID, ImagePtr>> inputs) {
        OpAdapter::ExecContext ec(child, f.in);
        for (auto const& [id, v] : params) ec.setParam(id, v);
        for (auto const& [id, image] : inputs) ec.setInput(id, image);
        Operator::EvalContext ctx(where);
        ctx.image = nullptr;
        ec.evalOp(kit::kOutputId, ctx);
        return ctx.image;
    }

    OpAdapter convert_;
    kit::Child<ops::Blur> blur_;
    OpAdapter getChannel_;
    OpAdapter setChannel_;
};

kit::Registration<DeartifactOperator> const registration("DeArtifact", caps::kEngines);

}  // namespace
}  // namespace fxx::op_deartifact
