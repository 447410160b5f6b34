// "deflicker": steadies a clip's brightness by matching every frame's lightness to one reference
// through a "match" child (ops/colour/match.cpp). The reference is the clip itself: statistics of
// a frame stored with the button "Set Reference Image" (the child's "match", forwarded with "data"
// and the lightness amount "brightness", shown as "Amount"), or frame 0 measured on every render
// ("mode" "First Frame", hidden, for parents). Only L* moves: the child's colour amount is 0 on
// every render. Until the button is pressed the frames pass unchanged.
//
// Regions: what the child reads of the input (all of it while it changes anything).
#include "framework/Child.h"
#include "framework/Filter.h"
#include "ops/colour/match.h"
#include "ops/colour/deflicker.h"

namespace fxx::op_deflicker {
namespace {

using kit::ImagePtr;
using Mode = ops::Deflicker::Mode;

using Params = ops::Deflicker::Params;

ID const kSource("source");

// The button measures the frame being shown.
class UiDef : public match::UiDef {
public:
    ImagePtr referenceImage(ChangeContext const& ctx) const override {
        return ImagePtr(dynamic_cast<Image*>(ctx.getInput(kit::kInputId).object().get()));
    }
};

class DeflickerOperator : public kit::Op<DeflickerOperator, Params> {
public:
    static constexpr auto& kName = ops::Deflicker::kName;
    static inline kit::Decl<Params> const kDecl{
        kit::input("input", "Input"),
        kit::output(),
        kit::param("mode",
                   kit::menu(Mode::ReferenceImage, {"Reference Image", "First Frame"},
                             ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden)
                       .setLabel("Mode"),
                   &Params::mode),
        kit::children(),  // "brightness" (as "Amount"), "match", "data"
    };

    void initChildren(InitContext& ctx) {
        using Match = ops::Match::Params;
        match_.adapter()
            .params(kit::joined({match_.ids(&Match::brightness), StringList{String(ops::Match::kSetReference)}, match_.ids(&Match::data)}))
            .labels({{match_.id(&Match::brightness), String("Amount")}});
        match_.init(ctx);
    }

    UiDefinition const* uiDef() const override {
        static UiDef const ui;
        return &ui;
    }

    Box computeROI(ID const&, InputContext const& in, OutputContext const& out) const override {
        return reads(params(in), in, out);
    }

    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override {
        Params const p = params(in);
        OutputContext request = out;
        request.roi = reads(p, in, out);
        in.prepare(kit::kInputId, request);
        out.dod = request.dod;
        if (p.mode == Mode::FirstFrame) {
            request.time = 0;
            in.prepareCopy(kit::kInputId, request);
        }
        pass(p, in).prepareOp(kit::kOutputId, out);
        return Operator::prepare(output, in, out);
    }

    bool eval(ID const&, InputContext const& in, EvalContext& ctx) const override {
        Params const p = params(in);
        EvalContext frame = ctx;
        frame.output.roi = reads(p, in, ctx.output);
        in.eval(kit::kInputId, frame);
        ImagePtr first;
        if (p.mode == Mode::FirstFrame) {
            EvalContext zero = frame;
            zero.image = nullptr;
            zero.output.time = 0;
            in.eval(kit::kInputId, zero);
            first = zero.image;
        }
        pass(p, in).input(frame.image).input(kSource, first).run(ctx);
        return true;
    }

private:
    // The child for this mode, lightness only (its amount, button and data are the user's).
    kit::Pass pass(Params const& p, InputContext const& in) const {
        ops::Match::Params m;
        m.mode = p.mode == Mode::FirstFrame ? ops::Match::Mode::FirstFrame : ops::Match::Mode::ReferenceImage;
        m.color = 0.0f;
        return match_(in, m);
    }

    // What the child reads of the input for the request.
    Box reads(Params const& p, InputContext const& in, OutputContext const& out) const {
        return pass(p, in).reads(out, out.roi);
    }

    kit::Child<ops::Match> match_;
};

kit::Registration<DeflickerOperator> const registration("Deflicker", caps::kBlock | Cap::OtherFrames);

}  // namespace
}  // namespace fxx::op_deflicker
