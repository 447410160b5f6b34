// The compare-mode group every effect but the transitions (and "mlUpRes", "stMap") carries: the
// hosted operator "compareModeHosted" wraps the building block "compareMode" under the prefix
// "_cm", so the block's parameters reach the host as "_cm.mode", "_cm.screen.wipe" ... under the
// owner's stable identifiers (base 4001), and routes the group's changes, updates and on-screen
// control to the block's own UI definition.
#include <memory>
#include <utility>
#include <vector>

#include "framework/OpAdapter.h"
#include "framework/Operator.h"
#include "framework/UiDefinition.h"
#include "image/Image.h"
#include "ui/ScopedOverlayProxy.h"

namespace fxx {

namespace {

class UiDef : public UiDefinition {
public:
    explicit UiDef(std::vector<std::pair<ID, UiDefinition const*>> children) : children_(std::move(children)) {}

    void changed(ID const& id, ChangeContext const& ctx) const override {
        ID const prefix = id.base();
        for (auto const& [scope, def] : children_)
            if (def && scope == prefix) def->changed(id.suffix(), ScopedChangeContext(scope, ctx));
    }
    void update(ID const& id, UpdateContext const& ctx) const override {
        ID const prefix = id.base();
        for (auto const& [scope, def] : children_)
            if (def && scope == prefix) def->update(id.suffix(), ScopedUpdateContext(scope, ctx));
    }
    Overlay* overlay() const override {
        for (auto const& [scope, def] : children_) {
            if (scope != "_cm" || !def) continue;
            std::shared_ptr<Overlay> const target(def->overlay());
            return new ScopedOverlayProxy(target, scope, false);
        }
        return nullptr;
    }

private:
    std::vector<std::pair<ID, UiDefinition const*>> children_;
};

class CompareModeHostedOperator : public Operator {
public:
    static Operator* create() { return new CompareModeHostedOperator; }

    bool init(InitContext& ctx) override {
        ctx.beginGroup(ID("_cm"), String("Compare Mode"), InitContext::kGroup_Collapsed);
        ScopedInitContextDelegate scoped(ID("_cm"), ctx, true);
        child_.params();
        child_.init(ID("compareMode"), scoped);
        ctx.endGroup();
        return Operator::init(ctx);
    }

    UiDefinition const* uiDef() const override {
        static UiDef const def({{ID("_cm"), child_.op() ? child_.op()->uiDef() : nullptr}});
        return &def;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(ID("input"), out);
        in.prepare(ID("comparison"), out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        if (!child_.op()) {
            in.eval(ID("input"), ctx);
            return true;
        }
        boost::intrusive_ptr<Image> images[4];
        char const* const inputs[4] = {"input", "background", "original", "comparison"};
        for (int i = 0; i < 4; ++i) {
            ctx.image = nullptr;
            in.eval(ID(inputs[i]), ctx);
            images[i] = ctx.image;
        }
        ScopedInputContextDelegate const scoped(ID("_cm"), in);
        OpAdapter::ExecContext exec(child_, scoped);
        exec.setInput(ID("input"), images[0])
            .setInput(ID("original"), images[2])
            .setInput(ID("comparison"), images[3])
            .setInput(ID("background"), images[1]);
        exec.evalOp(output, ctx);
        return true;
    }

private:
    OpAdapter child_;
};

Operator::Definition const definition(ID("compareModeHosted"), String("Compare Mode Hosted"),
                                      &CompareModeHostedOperator::create, 3);

}  // namespace

}  // namespace fxx
