// "unpremultiply": its input with the colour divided by alpha (Engine::swizzle with the
// un-premultiply flag), over the request within the input's data box: where alpha is at least
// 0.0001 the colour becomes (r / a, g / a, b / a), elsewhere the pixel becomes 0; 8-bit pixels on
// the host divide in integers (v x 255 / a, truncated). The input's alpha state is not looked at,
// so a straight input is divided again; the result is marked straight (opaque unless RGBA).
//
// The input is not made ready first: on the CPU engine the swizzle works in the input's own format.
#include "framework/Filter.h"
#include "framework/Kit.h"
#include "ops/matte/unpremultiply.h"

namespace fxx::op_unpremultiply {
namespace {

using Params = ops::Unpremultiply::Params;

class UnpremultiplyOperator : public kit::Op<UnpremultiplyOperator, Params> {
public:
    static constexpr auto& kName = ops::Unpremultiply::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Engine* engine = evalSource(in, ctx);
        if (!engine) return false;  // no input, no output
        Box const box = ctx.output.roi.intersect(ctx.image->dod);
        ctx.image = engine->swizzle(ctx.image, box, Engine::SWIZZLE_NONE, Engine::SWIZZLE_FLAGS_UNPREMUL);
        return true;
    }
};

kit::Registration<UnpremultiplyOperator> const registration("Unpremultiply",
                                                            caps::kBlock | Cap::Tag28 | Cap::Tag29);

}  // namespace
}  // namespace fxx::op_unpremultiply
