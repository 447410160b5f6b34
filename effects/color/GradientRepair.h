#pragma once
// The family of the gradient-domain repairs ("deband", "deblock"): a gradient-domain solver of the
// leaf's own (imaging/GradientShop.h) rebuilds red, green and blue from the leaf's changed
// gradients with a weak pull (the leaf's data cost) towards the input; alpha is copied. Colour is
// solved un-premultiplied (the solver straightens its input).
//
// Regions: the solver's 512-pixel tiles overlap by 64 and lie on the frame's grid whatever the
// region, so a render reads the tiles that cover its region and equals that part of the whole
// frame exactly (a tile's solve depends on every pixel of it). Engines: the leaf's CPU gradients and
// its kernel of program "gradientShop" compute the same; the solves agree to 1e-4.
//
// A leaf states its table, its solver (shop_) and data(p, ctx): the solver's settings, or nothing
// to hand the input on untouched.
#include <optional>

#include "framework/Kit.h"
#include "image/Engine.h"
#include "imaging/GradientShop.h"

namespace fxx::color {

inline constexpr int kRepairOverlap = 64;

template <class Self, class P, class Shop, class Data>
class GradientRepair : public kit::Op<Self, P> {
public:
    Box computeROI(ID const&, Operator::InputContext const&, Operator::OutputContext const& out) const override {
        return GradientShop::frameTiles(out.roi, kRepairOverlap);
    }

    bool prepare(ID const& output, Operator::InputContext const& in, Operator::OutputContext& out) const override {
        Box const request = out.roi;
        out.roi = computeROI(output, in, out);
        in.prepare(kit::kInputId, out);
        out.roi = request;
        if (!out.dod.isEmpty()) shop_.prepare(in, out, kRepairOverlap);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, Operator::InputContext const& in, Operator::EvalContext& ctx) const override {
        P const p = this->params(in);
        if (!this->evalSource(in, ctx)) return false;  // the input into ctx.image, and an engine
        std::optional<Data> data = static_cast<Self const&>(*this).data(p);
        if (!data) return true;
        data->channels = 3;
        data->overlap = kRepairOverlap;
        data->frameGrid = true;
        // Ready for the engine first: the solver straightens what it is given.
        ctx.image = ctx.output.engine->ready(ctx.image);
        shop_.eval(in, ctx, *data);
        return true;
    }

protected:
    Shop shop_;
};

}  // namespace fxx::color
