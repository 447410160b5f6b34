// "render": hands its input on, the same image, when its internal "channelMask" selects all four
// channels (unset, or the integer 15, also as an item index); any other value (another mask, or a
// number that is not an integer) leaves the context's image as it was without evaluating the input
// at all.
#include "framework/Filter.h"

namespace fxx::op_render {
namespace {

struct Params {};

ID const kChannelMask("channelMask", -1, true);

class RenderOperator : public kit::Op<RenderOperator, Params> {
public:
    static constexpr char kName[] = "render";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::param("channelMask", ParamDef(15, 0, 0, ParamDef::kFlag_Internal | ParamDef::kFlag_Hidden)),
    };

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Value const mask = in.getParam(kChannelMask);
        if (mask.empty() ||
            ((mask.type() == Value::kType_Int || mask.type() == Value::kType_UInt) && mask.toInt() == 15))
            in.eval(kit::kInputId, ctx);
        return true;
    }
};

kit::Registration<RenderOperator> const registration("Render", caps::kBlock);

}  // namespace
}  // namespace fxx::op_render
