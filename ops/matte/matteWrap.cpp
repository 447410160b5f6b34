// "matteWrap": the wrap of the "matteAdjust" child applied to a picture's matte by one amount,
// "wrap" (the child's only setting that moves; its other controls stay at their defaults and are
// not offered). The matte is taken from the chosen "source" (the picture's alpha through
// "getChannel", or its red, green, blue or luminance through "extract", linear; MatteSource.h) and
// the wrapped matte is put back as the picture's alpha by "setAlpha" (replacing it). A one-channel
// input is itself the matte: both outputs are then the wrapped input. Outputs: "output" the
// picture with its wrapped alpha, "matte" the wrapped matte alone. It computes no pixel itself;
// without an input there is no output. Its own input and parameters are read under its instance
// identifier (unchanged for an instance created by identifier, which has none).
//
// Regions: what the wrap reads for the request, taken out of the picture over exactly that; both
// outputs cover the request within the picture (a wrap only chokes a matte).
#include "framework/Filter.h"
#include "ops/matte/MatteSource.h"
#include "ops/matte/matteAdjust.h"
#include "ops/matte/setAlpha.h"

namespace fxx::op_matteWrap {
namespace {

using kit::ImagePtr;

struct Params {
    Value source;  // decoded by mattesource::indexOf
    float wrap = 50;
};

ID const kMatte("matte");

class MatteWrapOperator : public kit::Op<MatteWrapOperator, Params> {
public:
    static constexpr char kName[] = "matteWrap";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::param("source", mattesource::definition(), &Params::source),
        kit::param("wrap", ParamDef(50.0, 0.0, 300.0).setLabel("Wrap"), &Params::wrap),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, matteAdjust_, extract_, setAlpha_);  // nothing forwarded: "wrap" is set per render
        getChannel_.init(ctx);
        return Op::init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        ScopedInputContextDelegate const own(id, in);
        return reads(params(own), in, out);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        ScopedInputContextDelegate const own(id, in);
        Params const p = params(own);
        out.roi = reads(p, in, out);
        own.prepare(kit::kInputId, out);
        OutputContext wrapped = out;
        wrap(in, p).prepareOp(kit::kOutputId, wrapped);
        if (output == kMatte) out.dod = wrapped.dod;
        return !out.dod.isEmpty();
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        ScopedInputContextDelegate const own(id, in);
        Params const p = params(own);
        own.eval(kit::kInputId, ctx);
        ImagePtr const input = ctx.image;
        if (!input) return true;
        kit::Pass wrapping = wrap(in, p);
        bool const isMatte = input->channelMask == Image::kChannelMask_A;
        ImagePtr matte = input;
        if (!isMatte) {
            EvalContext source = ctx;  // over what the wrap reads
            source.output.roi = wrapping.computeROI(kit::kInputId, ctx.output);
            mattesource::take(mattesource::indexOf(p.source), getChannel_, extract_, in, input, source);
            matte = source.image;
        }
        wrapping.input(matte).run(ctx);
        if (output == kMatte || isMatte) return true;
        setAlpha_(in).input(input).input(kMatte, ctx.image).run(ctx);
        return true;
    }

private:
    // The request and what the wrap reads for it (the source step reads what it writes).
    Box reads(Params const& p, InputContext const& in, OutputContext const& out) const {
        return out.roi.unite(wrap(in, p).computeROI(kit::kInputId, out));
    }
    // The refinement at its defaults but the wrap.
    kit::Pass wrap(InputContext const& in, Params const& p) const { return matteAdjust_(in, {.wrap = p.wrap}); }

    kit::Child<ops::MatteAdjust> matteAdjust_;
    kit::Child<ops::Extract> extract_;
    kit::Child<ops::SetAlpha> setAlpha_;
    kit::Child<ops::GetChannel> getChannel_;
};

kit::Registration<MatteWrapOperator> const registration("Matte Wrap", caps::kEngines | Cap::Tag28 | Cap::Tag29);

}  // namespace
}  // namespace fxx::op_matteWrap
