// The compare-mode group every effect but the transitions (and "mlUpRes", "stMap") carries: the
// hosted operator "compareModeHosted" wraps the building block "compareMode" under the prefix
// "_cm", so the block's parameters reach the host as "_cm.mode", "_cm.screen.wipe" ... under the
// owner's stable identifiers (base 4001), and routes the group's changes, updates and on-screen
// control to the block's own UI definition. The render road hands it the effect's result as
// "input" and the effect's source as "original" and "comparison".
#include <memory>

#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/UiDefinition.h"
#include "image/Image.h"
#include "ops/composite/compareMode.h"
#include "ui/ScopedOverlayProxy.h"

namespace fxx::op_compareModeHosted {
namespace {

ID const kScope("_cm", -1, true);

struct Params {};

// The block's own definition under the scope.
class UiDef : public UiDefinition {
public:
    explicit UiDef(UiDefinition const* child) : child_(child) {}

    void changed(ID const& id, ChangeContext const& ctx) const override {
        if (child_ && id.base() == kScope) child_->changed(id.suffix(), ScopedChangeContext(kScope, ctx));
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        if (child_ && id.base() == kScope) child_->update(id.suffix(), ScopedUpdateContext(kScope, ctx));
    }
    Overlay* overlay() const override {
        if (!child_) return nullptr;
        return new ScopedOverlayProxy(std::shared_ptr<Overlay>(child_->overlay()), kScope, false);
    }

private:
    UiDefinition const* child_;
};

class CompareModeHostedOperator : public kit::Op<CompareModeHostedOperator, Params> {
public:
    static constexpr char kName[] = "compareModeHosted";
    static inline kit::Decl<Params> const kDecl{
        kit::group("_cm", "Compare Mode", InitContext::kGroup_Collapsed),
        kit::children(),
        kit::endGroup(),
    };

    // Every parameter and group of the block is the user's, under "_cm.".
    void initChildren(InitContext& ctx) {
        child_.adapter().params();
        child_.init(ctx);
    }

    UiDefinition const* uiDef() const override {
        static UiDef const def(child_.exists() ? child_.adapter().op()->uiDef() : nullptr);
        return &def;
    }

    // What the block reads, asked of it.
    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override {
        if (!child_.exists()) return out.roi;
        return child_(in).reads(input, out, out.roi);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(ID("input"), out);
        in.prepare(ID("comparison"), out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (!child_.exists()) {
            in.eval(ID("input"), ctx);
            return true;
        }
        kit::Pass pass = child_(in);
        for (char const* input : {"input", "background", "original", "comparison"}) {
            ctx.image = nullptr;
            in.eval(ID(input), ctx);
            pass.input(ID(input), ctx.image);
        }
        pass.run(output, ctx);
        return true;
    }

private:
    kit::Child<ops::CompareMode> child_{"_cm", true};
};

kit::Registration<CompareModeHostedOperator> const registration("Compare Mode Hosted", caps::kEngines);

}  // namespace
}  // namespace fxx::op_compareModeHosted
