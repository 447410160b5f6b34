#pragma once
// The matte a glow-like effect lights through ("glowDarks", "vyxGlow", "streaks"): the
// "selection" child, its parameters the user's under "matte.". They are the names of its own
// child ("extract"), which no typed Params can name, so it stays an OpAdapter. The effect makes the
// matte over what its light reads for the request (the request alone for its "matte" output) and
// reads the source over what the selection reads for that, so tiles equal the whole frame.
#include <optional>

#include "framework/Filter.h"
#include "framework/OpAdapter.h"

namespace fxx::lights {

class Highlights {
public:
    static inline ID const kScope{"matte"};

    // The effect's ports: "input", "output" and the matte alone as "matte".
    template <class P>
    static kit::Bundle<P> ports() {
        return {kit::input("input", "Input"), kit::output(), kit::output("matte", PortDef::alpha(String("Matte")))};
    }
    // The "matte" group, where init declares the selection's parameters (the effect's initChildren
    // calls it at the row named "matte").
    template <class P>
    static kit::Bundle<P> group() {
        return {kit::group("matte", "Matte"), kit::children("matte"), kit::endGroup()};
    }

    // Declares the selection's parameters under "matte.", shown with `defaults` where given.
    void init(Operator::InitContext& ctx, ValueMap const& defaults = {}) {
        Operator::ScopedInitContextDelegate scoped(kScope, ctx);
        selection_.params();
        if (!defaults.empty()) selection_.defaults(defaults);
        selection_.init(ID("selection"), scoped);
    }

    // What the selection reads of the source for a matte over `box`.
    Box reads(Operator::InputContext const& in, Box const& box, Operator::OutputContext const& out) const {
        Operator::ScopedInputContextDelegate const scoped(kScope, in);
        return OpAdapter::ExecContext(selection_, scoped).computeROI(kit::kInputId, kit::childRequest(out, box));
    }

    // The matte of `source` into `ctx` (over its region).
    void make(Operator::InputContext const& in, kit::ImagePtr const& source, Operator::EvalContext& ctx) const {
        Operator::ScopedInputContextDelegate const scoped(kScope, in);
        OpAdapter::ExecContext(selection_, scoped).setInput(kit::kInputId, source).evalOp(kit::kOutputId, ctx);
    }

    // The matte of `source` for the effect's evaluation of `output` into ctx: over `lit` (what the
    // effect's light reads for the request) as a child evaluation of ctx; for the "matte" output
    // over the request alone as the output itself (ctx.image), and then nothing is returned.
    std::optional<Operator::EvalContext> matte(ID const& output, Operator::InputContext const& in, kit::ImagePtr const& source,
                                               Operator::EvalContext& ctx, Box const& lit) const {
        bool const alone = output == kScope;
        Operator::EvalContext m = kit::childEval(ctx, alone ? ctx.output.roi : lit);
        make(in, source, m);
        if (!alone) return m;
        ctx.image = m.image;
        return std::nullopt;
    }

private:
    OpAdapter selection_;
};

}  // namespace fxx::lights
