#pragma once
// The matte a glow-like effect lights through ("glowDarks", "vyxGlow", "streaks"): the
// "selection" child, its parameters the user's under "matte.". The effect makes the
// matte over what its light reads for the request (the request alone for its "matte" output) and
// reads the source over what the selection reads for that, so tiles equal the whole frame.
#include <optional>

#include "framework/Child.h"
#include "framework/Filter.h"
#include "ops/matte/extract.h"
#include "ops/matte/selection.h"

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

    // Declares the selection's parameters under "matte.", shown with `shown`'s defaults.
    void init(Operator::InitContext& ctx, ops::Selection::Params const& shown = {}) {
        selection_.adapter().params().defaults(kit::Typed<ops::Selection>::defaults(shown));
        selection_.init(ctx);
    }

    // What the selection reads of the source for a matte over `box`.
    Box reads(Operator::InputContext const& in, Box const& box, Operator::OutputContext const& out) const {
        return selection_(in).reads(out, box);
    }

    // The matte of `source` into `ctx` (over its region).
    void make(Operator::InputContext const& in, kit::ImagePtr const& source, Operator::EvalContext& ctx) const {
        selection_(in).input(source).run(ctx);
    }

    // The matte of `source` for the effect's evaluation of `output` into ctx: over `lit` (what the
    // effect's light reads for the request) within the frame as a child evaluation of ctx; for the
    // "matte" output over the request alone as the output itself (ctx.image), and then nothing is
    // returned. Beyond the frame there is no picture to light, and a matte made only within it is
    // softened there as the "matte" output is, whatever part of the frame a tile asks for.
    std::optional<Operator::EvalContext> matte(ID const& output, Operator::InputContext const& in, kit::ImagePtr const& source,
                                               Operator::EvalContext& ctx, Box const& lit) const {
        bool const alone = output == kScope;
        Box const& frame = ctx.output.dod;
        Box const within = frame.isEmpty() || frame.isInfinite() ? lit : lit.intersect(frame);
        Operator::EvalContext m = kit::childEval(ctx, alone ? ctx.output.roi : within);
        make(in, source, m);
        if (!alone) return m;
        ctx.image = m.image;
        return std::nullopt;
    }

    // The extract's window when the matte is that window alone (the selection's blur 0 on both
    // axes), for a parent that makes the matte's rows itself (op_extract::matteRow); else none.
    std::optional<ops::Extract::Params> window(Operator::InputContext const& in) const {
        ops::Selection::Params const p = selection_.read(in);
        Point2D const blur = kit::detail::readPoint(p.blur);
        if (blur.x != 0.0f || blur.y != 0.0f) return std::nullopt;
        return ops::Extract::Params{.position = p.position, .range = p.range};
    }

private:
    kit::Child<ops::Selection> selection_{"matte"};
};

}  // namespace fxx::lights
