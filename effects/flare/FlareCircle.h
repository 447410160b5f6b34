#pragma once
// The circle elements ("flare_circle", "flare_circles") draw nothing themselves: each holds a
// polygon element as a typed child, offers every parameter of that child as its own with "sides"
// hidden at 360 (which makes the polygon a circle to within 0.004 % of its radius), and renders as
// the child does with its input handed through. Child is the polygon element's header (its name
// and Params); Self gives kName, kAngleZero (the angle starts at the integer 0) and kPivot (the
// element places itself by "pos" and "pivot").
#include <string>

#include "effects/flare/FlareElement.h"

namespace fxx::flare {

struct NoParams {};

template <class Self, class Child>
class Circle : public FlareElement {
public:
    bool init(InitContext& ctx) override {
        static kit::Decl<NoParams> const ports{kit::input("input", "Input"), kit::output("output", "Output")};
        ports.declare(ctx);
        child_.adapter()
            .params()
            .param(child_.id(&Child::Params::sides),
                   ParamDef(std::int32_t(360), std::int32_t(0), std::int32_t(360), ParamDef::kFlag_Hidden))
            .defaults(shown());
        child_.init(ctx);
        return true;
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        OpAdapter::ExecContext(child(), in).prepareOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        ImagePtr const image = ctx.image;
        OpAdapter::ExecContext ec(child(), in);
        ec.setInput(kit::kInputId, image);
        ec.evalOp(kit::kOutputId, ctx);
        return true;
    }

    bool hasPivot() const override { return Self::kPivot; }

    Banding banding(InputContext const& in) const override {
        OpAdapter::ExecContext const ec(child(), in);
        return element().banding(ec);
    }
    void evalLaid(InputContext const& in, ImagePtr const& alone, EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        ImagePtr const image = ctx.image;
        OpAdapter::ExecContext ec(child(), in);
        ec.setInput(kit::kInputId, image);
        element().evalLaid(ec, alone, ctx);
    }
    char const* identifier() const override { return Self::kName; }
    void render(InputContext const&, EvalContext&) const override { kit::fail(Self::kName, "draws through its child"); }

private:
    // The child's defaults where they differ: the row's angle starts at 0, kept as the integer that
    // stored descriptions of a fresh row hold.
    static ValueMap shown() {
        if constexpr (!Self::kAngleZero) {
            return {};
        } else {
            ValueMap values = kit::Typed<Child>::defaults({.angle = 0});
            for (auto& [id, value] : values) value = Value(std::int32_t(value.toInt()));
            return values;
        }
    }

    OpAdapter const& child() const {
        if (!child_.exists()) kit::fail(Self::kName, (std::string("the element \"") + Child::kName + "\" is not available").c_str());
        return child_.adapter();
    }
    FlareElement const& element() const {
        auto const* op = dynamic_cast<FlareElement const*>(child().op().get());
        if (!op) kit::fail(Self::kName, "its child is not a flare element");
        return *op;
    }
    kit::Child<Child> child_;
};

}  // namespace fxx::flare
