// "makeEdge": an edge matte from a matte: the "blur" child softens the input by "size" (on both
// axes, in that block's units; 0 leaves it as it is), then each softened alpha a becomes
// 1 - 2 |0.5 - a|: 1 where the soft matte is half-way (its border), falling to 0 where it is fully
// in or out. "size" sets the width of the edge band. Alphas outside [0, 1] give 0 (the edge is
// clamped to [0, 1] on both engines). A picture with more channels gives its alpha.
//
// Regions: what the blur reads; the output, one channel, covers the request within the softened
// matte. Engines: the CPU rows and the kernel "matte.makeEdge" compute the same values (1e-6).
#include <cmath>

#include "framework/Composite.h"
#include "framework/PixelMap.h"
#include "ops/filter/blur.h"
#include "ops/matte/makeEdge.h"

namespace fxx::op_makeEdge {
namespace {

using kit::ImagePtr;

using Params = ops::MakeEdge::Params;

class MakeEdgeOperator : public kit::Composite<MakeEdgeOperator, Params> {
public:
    static constexpr auto& kName = ops::MakeEdge::kName;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // the blur takes it as it does
    static constexpr bool kNoInputResult = true;                         // no picture, and no failure
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", PortDef::rgba()),
        kit::output("output", PortDef::alpha()),
        kit::param("size", ParamDef(5.0, 0.0, 100.0).setLabel("Size"), &Params::size),
    };

    bool init(InitContext& ctx) override {
        blur_.init(ctx);
        return Composite::init(ctx);
    }

    Box reads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blur(in, p).reads(out, roi);
    }

    // The edge is one channel and spreads as the blur does.
    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        out.roi = reads(p, in, out.roi, out);
        in.prepare(kit::kInputId, out);
        OutputContext spread = out;
        blur(in, p).prepareOp(kit::kOutputId, spread);
        out.dod = spread.dod;
        out.channelMask = Image::kChannelMask_A;
        return !out.dod.isEmpty();
    }

    void render(kit::Scene<Params> const& s) const {
        ImagePtr soft = s.src;
        if (s.p.size != 0.0f) {
            blur(s.in, s.p).input(s.src).run(s.ctx);
            if (!s.ctx.image) return;
            soft = s.engine.ready(s.ctx.image);
        }
        Box const box = s.request().roi.intersect(soft->dod);
        ImagePtr const out = s.engine.create(
            Image::Descriptor{soft->size, soft->format, Image::kChannelMask_A, Image::ALPHA_OPAQUE, box}, Image::kType_Engine);
        s.ctx.image = out;
        if (box.isEmpty()) return;
        kit::mapPixels(kName, s.engine, *soft, *out, box, "matte.makeEdge", [](Pixel const& v) {
            float const e = std::min(std::max(0.0f, 1.0f - 2.0f * std::fabs(0.5f - v.a)), 1.0f);
            return Pixel{e, e, e, e};
        });
    }

private:
    // The blur softens both axes alike.
    kit::Pass blur(InputContext const& in, Params const& p) const { return blur_(in, {.size = {p.size, p.size}}); }

    kit::Child<ops::Blur> blur_;
};

kit::Registration<MakeEdgeOperator> const registration("Make Edge", caps::kEngines);

}  // namespace
}  // namespace fxx::op_makeEdge
