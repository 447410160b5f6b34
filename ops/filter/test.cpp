// "test": the smallest composite block. Its input blurred by the child "blur" at size "softness"
// (the blur's own unit). Its input and parameter are read under its instance identifier
// ("t1.input" and "t1.softness" for an instance "t1"; a child's identifier is empty, which leaves
// them as they are), the blur's through the context it was given.
//
// Regions and engines are the blur's.
#include "framework/Child.h"
#include "framework/Filter.h"
#include "ops/filter/blur.h"

namespace fxx::op_test {
namespace {

struct Params {
    float softness = 40;
};

class TestOperator : public kit::Op<TestOperator, Params> {
public:
    static constexpr char kName[] = "test";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", ""),
        kit::output("output", ""),
        kit::param("softness", ParamDef(40.0, 0.0, 100.0), &Params::softness),
    };

    bool init(InitContext& ctx) override {
        blur_.init(ctx);
        return Op::init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return blur(in, ScopedInputContextDelegate(id, in)).computeROI(kit::kInputId, out);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        ScopedInputContextDelegate const scoped(id, in);
        OutputContext grown = out;
        blur(in, scoped).prepareOp(kit::kOutputId, grown);
        out.roi = grown.roi;
        scoped.prepare(kit::kInputId, out);
        out.dod = grown.dod;
        return !out.dod.isEmpty();
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        ScopedInputContextDelegate const scoped(id, in);
        scoped.eval(kit::kInputId, ctx);
        kit::Pass child = blur(in, scoped);
        child.input(ctx.image);
        ctx.image = nullptr;
        child.run(ctx);
        return true;
    }

private:
    // The blur at this operator's softness (read under the instance identifier).
    kit::Pass blur(InputContext const& in, InputContext const& scoped) const {
        float const s = kDecl.read(scoped, kName).softness;
        return blur_(in, {.size = {s, s}});
    }

    kit::Child<ops::Blur> blur_;
};

kit::Registration<TestOperator> const registration("Test", caps::kEngines);

}  // namespace
}  // namespace fxx::op_test
