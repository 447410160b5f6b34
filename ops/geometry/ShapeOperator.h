#pragma once
// The family of shape operators ("dot", "flag"): the input darkened towards black inside one
// solid shape, placed by the dve operator's transform ("dve.cp1".."dve.cp4", "dve.position",
// "dve.scale", "dve.rotate", declared by a "dve" child during init only, so they are exactly the
// dve operator's) and softened by "blur" (thousandths of the frame height). The members differ only
// in their group and in the outline their generator draws (`Self::outline`, in shape space where a
// unit is a third of the frame height at scale 100).
//
// Outputs: "output" the input darkened inside the shape by "brightness" per cent through the
// "compositeColor" child (the input object itself at brightness 0, nothing rendered); "shape" the
// 8-bit matte over the request (the frame when unbounded), blurred when the blur has a size.
// Regions: the input is asked for the request. The matte is computed in host memory; the blend
// runs on the evaluation's engine.
#include "framework/Child.h"
#include "framework/Filter.h"
#include "framework/OpAdapter.h"
#include "ops/colour/compositeColor.h"
#include "ui/ShapeGenerator.h"
#include "ops/geometry/dve.h"

namespace fxx::geometry {

struct ShapeParams {
    float brightness = 50;  // percent
    Point2D blur;           // thousandths of the frame height
};

// A point parameter; a plain number gives both coordinates.
inline Point2D pointValue(Value const& v) {
    if (v.type() == Value::kType_Point) return v.toPoint();
    float const f = v.toFloat();
    return Point2D{f, f};
}

template <class Self>
class ShapeOperator : public kit::Op<Self, ShapeParams> {
    using Base = kit::Op<Self, ShapeParams>;

public:
    bool init(Operator::InitContext& ctx) override {
        composite_.init(ctx);
        return Base::init(ctx);
    }

    // At the "dve" group's children row: a passing dve operator declares its seven transform
    // parameters under "dve."; it is released at once (an adapter: only its declarations are wanted).
    void initChildren(Operator::InitContext& ctx) {
        Operator::ScopedInitContextDelegate scoped(ID("dve"), ctx);
        static char const* const kForwarded[] = {"cp1", "cp2", "cp3", "cp4", "position", "scale", "rotate"};
        OpAdapter dve;
        dve.params(kForwarded, 7).init(ID(ops::Dve::kName), scoped);
    }

    bool prepare(ID const& output, Operator::InputContext const& in, Operator::OutputContext& out) const override {
        in.prepare(kit::kInputId, out);
        if (output == kit::kOutputId) composite_(in).prepareOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const& output, Operator::InputContext const& in, Operator::EvalContext& ctx) const override {
        in.eval(kit::kInputId, ctx);
        kit::ImagePtr const input = ctx.image;
        ShapeParams const p = this->params(in);
        bool const shapeOnly = output == ID("shape");
        if (p.brightness == 0.0f && !shapeOnly) return true;  // the input object itself

        Generator generator;
        generator.setSize(ctx.output.size);
        generator.setPixelAspect(ctx.output.pixelAspect);
        generator.setPosition(pointValue(in.getParam(ID("dve.position"))));
        Point2D pins[4] = {};
        static char const* const kPins[4] = {"dve.cp1", "dve.cp2", "dve.cp3", "dve.cp4"};
        for (int k = 0; k < 4; ++k) pins[k] = pointValue(in.getParam(ID(kPins[k])));
        generator.setCornerPin(pins);
        Point2D const scale = pointValue(in.getParam(ID("dve.scale")));
        generator.setScale(Point2D{scale.x / 300.0f, scale.y / 300.0f});
        generator.setRotate(in.getParam(ID("dve.rotate")).toFloat());
        generator.setBlur(p.blur);
        ctx.image = nullptr;
        generator.eval(ctx);
        if (shapeOnly) return true;

        kit::ImagePtr const matte = ctx.image;
        composite_(in, {.opacity = p.brightness, .color = {0, 0, 0, 1}}).input(input).input(ID("matte"), matte).run(ctx);
        return true;
    }

private:
    class Generator : public ShapeGenerator {
    public:
        void generate() override {
            Path path;
            Self::outline(path, [this](Point2D q) { return transform(q); });
            render(path, Pixel{1, 1, 1, 1});
        }
    };

    kit::Child<ops::CompositeColor> composite_;
};

// The table rows every member shares, under its own group.
inline kit::Bundle<ShapeParams> shapeRows(char const* group, char const* label) {
    return kit::Bundle<ShapeParams>{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("shape", PortDef::alpha(String("Shape"))),
        kit::group(group, label),
        kit::param("brightness", ParamDef(50.0, 0.0, 100.0).setLabel("Brightness"), &ShapeParams::brightness),
        kit::param("blur", ParamDef::gangedBlur(0.0f, 0.0f, 300.0f).setLabel("Blur"), &ShapeParams::blur),
        kit::endGroup(),
        kit::group("dve", "Transform"),
        kit::children(),
        kit::endGroup(),
    };
}

}  // namespace fxx::geometry
