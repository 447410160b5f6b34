#pragma once
// fxx::DissolveTransition: the cross-dissolve (the Dissolve effect, "dissolveTransition") and the
// base of the dissolve family. It blends the outgoing clip into the incoming one through a "mix"
// child by the selected completion value x (by default the dissolve ramp), on premultiplied
// pictures:
//
//     out = (1 - x) F + x B,   then the colour correction of fxx::Transition (postProcess)
//
// A missing foreground gives no picture; a missing background hands the foreground on as it came.
// At its ends (Transition::endOf) the clip of that end is handed on, premultiplied, unmixed.
//
// What a derived dissolve relies on: init with its easing and percentage declares the ports, the
// mode, "background", "amount" ("Percent Done", the completion in Manual mode) and the mix child,
// then the derived class's own children (its initOperators override), then the "cc" and "tuning"
// groups; prepare prepares the clips and the mix child (a derived prepare calls it first); the
// first mix loads, premultiplies and mixes the clips into ctx.image, the second mixes two pictures
// the derived class has made; neither runs postProcess, which a derived eval calls after mixing.
#include "core/Export.h"
#include "framework/RowRuns.h"
#include "ops/composite/mix.h"
#include "transitions/framework/Transition.h"

namespace fxx {

class FXX_EXPORT DissolveTransition : public Transition, public kit::LocalLayers {
public:
    static constexpr char kName[] = "dissolveTransition";

    explicit DissolveTransition(char const* name = kName) : Transition(name) {}
    ~DissolveTransition() override;

    // The dissolves' controls and rules (DissolveOverlay::UiDef), one object for the process,
    // shared by every dissolve that keeps it.
    UiDefinition const* uiDef() const override;
    // The Dissolve effect: in/mid/out easing 0, 0, 50, the ramp over the whole transition (100 %),
    // the colour-correct group open.
    bool init(InitContext& ctx) override;
    // For derived dissolves: the colour-correct group collapsed, their children between.
    bool init(InitContext& ctx, EasingPtr easing, float percent) override;
    using Transition::initOperators;
    // A derived dissolve creates its own children here, after the mix child; none here.
    void initOperators(InitContext& ctx) override;
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override;
    // The eased mix of the two clips, then the colour correction.
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;
    // The Dissolve itself (not a dissolve built on it) mixes each pixel of the clips at its place
    // and corrects it alone: a host may render it in bands of rows, each band's clips those rows
    // of each.
    bool pixelLocal(ID const& output, InputContext const& in, OutputContext const& out) const override;
    bool layersLocal(ID const& output, InputContext const& in, OutputContext const& out) const override;
    // The same with two pictures the caller has made instead of the clips.
    virtual bool eval(ID const& output, InputContext const& in, EvalContext& ctx, ImagePtr foreground,
                      ImagePtr background) const;

    // The clips loaded and mixed by the completion values; with `straight` the mix straightened
    // (Engine::straighten) for a child that takes straight pictures, on the CPU in the mix's pass.
    void mix(ID const& output, InputContext const& in, EvalContext& ctx, CompletionValues const& values,
             bool straight = false) const;
    // Two pictures mixed by the completion values.
    void mix(ID const& output, InputContext const& in, EvalContext& ctx, ImagePtr foreground, ImagePtr background,
             CompletionValues const& values, bool straight = false) const;

protected:
    kit::Child<ops::Mix> mixChild;

private:
    // "background", "amount" and the mix child.
    void initMix(InitContext& ctx);
    // Whether this is the Dissolve itself.
    bool plain() const;
    // In a band whose 8-bit rows of both clips the host hands, the mix from them: true when it
    // wrote the band's rows.
    bool mixBytes(InputContext const& in, EvalContext& ctx, CompletionValues const& values) const;
    // On the CPU engine, two float RGBA clips premultiplied as they are mixed by a (not 0 or 1),
    // the result straightened with `straight`: true when it did so. The result may take the pixels
    // of a clip whose only holder is the caller's pointer.
    static bool mixOnHost(Engine& engine, EvalContext& ctx, ImagePtr& foreground, ImagePtr& background, float a,
                          bool straight);
};

}  // namespace fxx
