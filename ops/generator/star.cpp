// "star": four-pointed glints on the bright parts of a picture. The "selection" child's matte M
// of the highlights (its "position", "range" and "blur" shown under "matte.", position 90 and
// range 15 by default) is smeared by the "blur" child into a horizontal streak (size (s, 0)) and
// a vertical one ((0, s)), s = "size"; the "matteBlend" child screens the vertical streak over the
// horizontal one into a cross and the cross over itself into the glints, which the "colorBlend"
// child lays onto the source with "brightness" as its amount and "color" (its other parameters at
// their defaults: screened). It computes no pixel itself.
//
// Outputs: "output" the result; "matte" M; "stars" the glints before they meet the source. Any
// other identifier renders "output". No input gives no output.
//
// Regions: the matte is made over what the streaks read for the request, and the source read over
// what the selection reads of that. "output" covers the request within the source (the blend's
// background); "matte" and "stars" spread as their blurs do.
#include "framework/Composite.h"
#include "ops/composite/colorBlend.h"
#include "ops/composite/matteBlend.h"
#include "ops/filter/blur.h"
#include "ops/matte/selection.h"

namespace fxx::op_star {
namespace {

using kit::ImagePtr;

enum class Output { Result, Matte, Stars };

ID const kMatte("matte");

struct Params {
    float brightness = 200;
    float size = 100;
    Pixel color{1, 1, 1, 1};
};

class StarOperator : public kit::Op<StarOperator, Params> {
public:
    static constexpr char kName[] = "star";
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output("output", "Output"),
        kit::output("matte", PortDef::alpha(String("Matte"))),
        kit::output("stars", PortDef::alpha(String("Stars"))),
        kit::group("star", "Star"),
        kit::param("brightness", ParamDef(200.0, 0.0, 800.0).setLabel("Brightness"), &Params::brightness),
        kit::param("size", ParamDef(100.0, 0.0, 500.0).setLabel("Size"), &Params::size),
        kit::param("color", ParamDef::color(Pixel{1, 1, 1, 1}).setLabel("Color"), &Params::color),
        kit::endGroup(),
        kit::group("matte", "Matte"),
        kit::children(),  // the selection child's "position", "range", "blur"
        kit::endGroup(),
    };

    bool init(InitContext& ctx) override {
        kit::create(ctx, blur_, colorBlend_, matteBlend_);  // nothing forwarded
        return Op::init(ctx);
    }

    void initChildren(InitContext& ctx) {
        selection_.adapter().params().defaults(kit::Typed<ops::Selection>::defaults({.position = 90, .range = 15}));
        selection_.init(ctx);
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return selectionReads(in, streakReads(params(in), in, out.roi, out), out);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        Output const which = outputOf(output);
        Box const matteBox = which == Output::Matte ? out.roi : streakReads(p, in, out.roi, out);
        out.roi = selectionReads(in, matteBox, out);
        in.prepare(kit::kInputId, out);
        if (which == Output::Result) return !out.dod.isEmpty();  // within the source
        selection_(in).prepareOp(kit::kOutputId, out);
        if (which == Output::Stars) blur_(in, {.size = {p.size, p.size}}).prepareOp(kit::kOutputId, out);
        return !out.dod.isEmpty();
    }

    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        Output const which = outputOf(output);
        in.eval(kit::kInputId, ctx);
        ImagePtr const source = ctx.image;
        if (!source) return false;
        Box const region = kit::regionOf(ctx.output.roi, source->dod);

        Box const matteBox = which == Output::Matte ? region : streakReads(p, in, region, ctx.output);
        EvalContext matte = kit::childEval(ctx, matteBox);
        selection_(in).input(source).run(matte);
        if (which == Output::Matte) {
            ctx.image = matte.image;
            return true;
        }

        EvalContext across = kit::childEval(ctx, region), down = kit::childEval(ctx, region);
        streak(in, Point2D{p.size, 0.0f}, matte.image, across);
        streak(in, Point2D{0.0f, p.size}, matte.image, down);
        EvalContext glints = kit::childEval(ctx, region);
        screen(in, down.image, across.image, glints);
        screen(in, glints.image, glints.image, glints);
        if (which == Output::Stars) {
            ctx.image = glints.image;
            return true;
        }
        colorBlend_(in, {.amount = p.brightness, .color = p.color})
            .input(ID("foreground"), glints.image)
            .input(ID("background"), source)
            .run(ctx);
        return true;
    }

private:
    static Output outputOf(ID const& id) {
        if (id == kMatte) return Output::Matte;
        if (id == ID("stars")) return Output::Stars;
        return Output::Result;
    }

    // What the streaks read of the matte for a region: the blur of "size" on both axes.
    Box streakReads(Params const& p, InputContext const& in, Box const& roi, OutputContext const& out) const {
        return blur_(in, {.size = {p.size, p.size}}).reads(out, roi);
    }

    // What the selection reads of the source for the matte over the box.
    Box selectionReads(InputContext const& in, Box const& box, OutputContext const& out) const {
        return selection_(in).reads(out, box);
    }

    void streak(InputContext const& in, Point2D const& size, ImagePtr const& matte, EvalContext& ctx) const {
        blur_(in, {.size = size}).input(matte).run(ctx);
    }

    void screen(InputContext const& in, ImagePtr const& fg, ImagePtr const& bg, EvalContext& ctx) const {
        matteBlend_(in, {.mode = Value(std::int32_t(ops::MatteBlend::Mode::Screen))})
            .input(ID("foreground"), fg)
            .input(ID("background"), bg)
            .run(ctx);
    }

    kit::Child<ops::Blur> blur_;
    kit::Child<ops::ColorBlend> colorBlend_;
    kit::Child<ops::MatteBlend> matteBlend_;
    kit::Child<ops::Selection> selection_{"matte"};  // every parameter forwarded under "matte."
};

kit::Registration<StarOperator> const registration("Star", caps::kEngines);

}  // namespace
}  // namespace fxx::op_star
