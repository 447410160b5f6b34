#pragma once
// The soft matte of "selection" and "lightMatte": the "extract" child's window on the picture's
// luminance, softened by the "blur" child. Neither computes a pixel itself; they differ only in
// how their children are set, which the leaf states:
//   ops::Extract::Params extractOf(P const&) const   the extract pass (forwarded fields aside)
//   Point2D blurOf(P const&) const                   the blur's size
// and in creating them (before the table is declared, or at its children row when the user sets
// the extract child's parameters).
//
// Regions: what the blur reads of the matte, the matte reads of the picture (extract reads what it
// writes); the output, one channel, covers the request and spreads as the blur does. Without an
// input there is no picture, and no failure.
#include "framework/Composite.h"
#include "ops/filter/blur.h"
#include "ops/matte/extract.h"

namespace fxx::softmatte {

template <class Self, class P>
class SoftMatte : public kit::Composite<Self, P> {
public:
    using InputContext = Operator::InputContext;
    using OutputContext = Operator::OutputContext;
    using EvalContext = Operator::EvalContext;
    static constexpr kit::AlphaRule kAlpha = kit::AlphaRule::AsGiven;  // extract takes it as it does
    static constexpr bool kNoInputResult = true;

    Box reads(P const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blur(in, p).reads(out, roi);
    }

    bool prepare(ID const&, InputContext const& in, OutputContext& out) const override {
        P const p = this->params(in);
        out.roi = reads(p, in, out.roi, out);
        in.prepare(kit::kInputId, out);
        extract_(in).prepareOp(kit::kOutputId, out);  // one channel
        OutputContext spread = out;
        blur(in, p).prepareOp(kit::kOutputId, spread);
        out.dod = spread.dod;
        return !out.dod.isEmpty();
    }

    // The matte over what the blur reads, then the blur over the request.
    void render(kit::Scene<P> const& s) const {
        EvalContext matte = s.over(reads(s.p, s.in, s.request().roi, s.request()));
        extract_(s.in, self().extractOf(s.p)).input(s.src).run(matte);
        blur(s.in, s.p).input(matte.image).run(s.ctx);
    }

protected:
    kit::Child<ops::Extract> extract_;
    kit::Child<ops::Blur> blur_;

private:
    Self const& self() const { return static_cast<Self const&>(*this); }
    kit::Pass blur(InputContext const& in, P const& p) const { return blur_(in, {.size = self().blurOf(p)}); }
};

}  // namespace fxx::softmatte
