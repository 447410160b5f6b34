#pragma once
// fxx::Transition: the family base of every transition (the dissolves, the wipes, the swish pans),
// the kit's transition prologue the way kit::Filter is the filters' (ops/README.md).
//
// A transition has two RGBA inputs, the outgoing clip "foreground" and the incoming clip
// "background", and one output. The base owns what every transition shares:
//   - the ports and the mode "transition.mode" ("Auto": the host's frame within the transition;
//     "Manual Pct Done": the leaf's percentage parameter);
//   - the easing (TransitionEasing.h), which turns that progress into completion values once per
//     frame (completionFactors): eased, peak (0 at both ends, 1 in the middle), mix (the dissolve
//     ramp), linear and the previous frame's peak;
//   - the two clips (loadInputs): both evaluated, made ready for the engine and padded to the
//     region rendered; a missing incoming clip becomes transparent black;
//   - the colour correction over the finished frame (postProcess), scaled by the peak, so it is
//     absent at both ends and full in the middle: the "cc" group, forwarded from "colorCorrect";
//   - the "tuning" group in its two styles: dissolve (the ease handles, "tuning.dissolve_duration",
//     completion from "amount") and composite (the ease handles, completion from "percentDone");
//   - fitToBox (an image brought to a box by "resize") and AutoAnimatedPoint (a point eased from a
//     start to an end parameter).
//
// How a leaf is written: it derives from the base of its family (DissolveTransition.h,
// transitions/wipes/WipeTransition.h) or from this one, names itself (kName, passed to the
// constructor so errors start with it), declares its own parameters as a kit::Decl table at the
// place its family gives (a wipe's initParameters, a dissolve's own rows), reads them once per
// render into its Params, and registers with kit::Registration and caps::kTransition:
//
//     class LinearWipe : public WipeTransition {
//     public:
//         static constexpr char kName[] = "linearWipe";
//         static inline kit::Decl<Params> const kDecl{BaseWipeParams<Params>(), ...};
//         LinearWipe() : WipeTransition(kName) {}
//         bool init(InitContext& ctx) override { return WipeTransition::init(ctx, new TransitionEasingInOut(30, 30), 100); }
//         void initParameters(InitContext& ctx) override { kDecl.declare(ctx); }
//         ...
//     };
//     kit::Registration<LinearWipe> const registration("LinearWipe", caps::kTransition);
//
// Order of declaration (the host's stable identifiers follow it): the ports, "transition.mode",
// the leaf's parameters and children, then the "cc" group (initOperators), then the "tuning" group
// (add...AnimationTuning).
//
// Regions: a transition renders the whole requested region (its domain is the request, an
// unbounded request meaning the frame) and reads its clips over exactly that region.
//
// Nothing changes after init: one object serves concurrent renders, each with its own contexts.
#include "core/Export.h"
#include <cstdint>
#include <functional>

#include "framework/Child.h"
#include "framework/Kit.h"
#include "framework/OpAdapter.h"
#include "image/Image.h"
#include "ops/colour/colorCorrect.h"
#include "ops/colour/fill.h"
#include "ops/geometry/resize.h"

namespace fxx {

class Engine;
class TransitionEasing;

class FXX_EXPORT Transition : public Operator {
public:
    using ImagePtr = boost::intrusive_ptr<Image>;
    using EasingPtr = boost::intrusive_ptr<TransitionEasing>;

    static constexpr char kName[] = "transition";

    // One record of completion values (TransitionEasing.h says how each is made).
    struct CompletionValues {
        float eased = 0;         // eased completion, 0 to 1
        float peak = 0;          // 0 at both ends of the transition, 1 at its middle
        float mix = 0;           // what the dissolve mix takes by default: the dissolve ramp
        float linear = 0;        // completion before easing (not clamped)
        float previousPeak = 0;  // the peak of the previous frame
        std::int32_t select = 3; // which of the floats a consumer takes: 1 eased ... 5 previousPeak

        // The float `select` names; 0 for any other value.
        float selected() const;
    };

    // The values of one frame: record 0 the main values, 1 the outgoing clip's, 2 the incoming
    // clip's (1 and 2 only from the cross easing).
    struct CompletionFactors {
        CompletionValues values[3];
    };

    // "transition.mode": 0 is Auto, any other value Manual.
    enum class Mode { Auto = 0, Manual = 1 };
    // "transition.mode" as `get` gives it (an input context's values, a UI definition's).
    static Mode modeOf(std::function<Value(ID const&)> const& get);

    // The direction a swish pan moves the picture: the index of its item in panDirectionList.
    enum PanDirection : std::int32_t { kPan_Left = 0, kPan_Top = 1, kPan_Right = 2, kPan_Bottom = 3 };

    // `name` is the leaf's identifier; errors start with it.
    explicit Transition(char const* name = kName);
    ~Transition() override;

    // The bare operator "transition": ports and mode only (in/mid/out easing 0, 0, 50; 60 %).
    bool init(InitContext& ctx) override;
    // Prepares both clips and the colour correction; the domain is the requested region.
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override;
    // Renders nothing: the leaves render.
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;

    // The common declarations: children "fill" and "resize", the easing and the dissolve
    // percentage (the default of "tuning.dissolve_duration"), the ports and "transition.mode".
    virtual bool init(InitContext& ctx, EasingPtr easing, float percent);
    // The colour-correct group, collapsed.
    virtual void initOperators(InitContext& ctx);
    // The colour-correct group "cc" opened in `mode`, with the child "colorCorrect" forwarding its
    // ten master values into it ("cc.hue" ... "cc.blue").
    virtual void initOperators(InitContext& ctx, InitContext::GroupMode mode);
    // The "tuning" group of the dissolves: the easing bound to "amount", the dissolve duration
    // (hidden for a percentage of 0 or less) and "osc_enabled" (hidden unless the host has feature 0).
    virtual void addDissolveAnimationTuning(InitContext& ctx);
    // The "tuning" group of the wipes and pans: the easing bound to "percentDone", "osc_enabled".
    virtual void addCompositeAnimationTuning(InitContext& ctx);
    // The colour correction of ctx.image, every master value times the peak of record 0.
    virtual void postProcess(ID const& output, InputContext const& in, EvalContext& ctx) const;
    // Whether postProcess leaves the picture as it is at this peak (no corrector, or one whose
    // values at the peak correct nothing).
    bool correctsNothing(InputContext const& in, OutputContext const& out, float peak) const;
    // Both clips, ready for the engine and padded to the rendered region; a present foreground
    // with a missing background gets transparent black of its own layout.
    virtual void loadInputs(InputContext const& in, EvalContext& ctx, ImagePtr& foreground, ImagePtr& background) const;
    // The point between the start and end parameters (a number v reads as (v, v)) at the eased
    // completion, eased again by the percentage parameter `ease` (one handle for both ends).
    virtual Point2D AutoAnimatedPoint(InputContext const& in, OutputContext const& out, ID const& start, ID const& end,
                                      ID const& ease) const;

    // The image brought into the box by "resize" (stretched to it), or the image itself when its
    // data box is the box (or both are empty). ctx is left exactly as it was.
    ImagePtr fitToBox(ImagePtr image, Box const& box, InputContext const& in, EvalContext& ctx) const;

    // The easing's values for this frame.
    CompletionFactors completionFactors(InputContext const& in, OutputContext const& out) const;

    // The clip a frame shows alone: the outgoing one at completion 0, the incoming one at 1.
    enum class End { None, Outgoing, Incoming };
    // The end these values stand at, for a transition that blends its clips by the selected value
    // x and fades every look of its own by the peak: an end only where x is exactly 0 or 1, the
    // peak exactly 0 and the raw completion at or past that end. Anywhere else None.
    static End endOf(CompletionValues const& values);
    // At an end (endOf), the clip of that end alone into ctx.image, as the blend would leave it:
    // ready for the engine, over exactly the rendered region and premultiplied (the clip object
    // itself when it already is all three); the other clip is not evaluated. False, with nothing
    // evaluated, away from the ends, where that end's clip is missing and at the incoming end
    // without an outgoing clip, so that the leaf renders as usual (its rules for missing clips hold). Only a leaf whose picture at its ends is exactly the clip may call it: a flash, an
    // overlay or a look that is not faded by the peak shows more than the clip there.
    bool handOnEnd(InputContext const& in, EvalContext& ctx, CompletionValues const& values) const;

    // "Auto", "Manual Pct Done".
    static StringList const& animationModeList();
    // The border clip menu of the wipes: "Off", "Inside", "Outside".
    static StringList const& borderClipList();
    // The pan directions: "Left", "Top", "Right", "Bottom".
    static StringList const& panDirectionList();
    // The border joins of the rectangular wipe: "Miter", "Bevel", "Round".
    static StringList const& strokeJoinList();
    // The ten master values of "colorCorrect" that the "cc" group forwards.
    static StringList const& colorCorrectParams();

protected:
    // The engine of the evaluation, or an error naming the transition.
    Engine& engineOf(EvalContext const& ctx) const;
    // The region a transition renders: the request, or the frame when the request is unbounded.
    static Box region(OutputContext const& out);
    [[noreturn]] void fail(std::string const& message) const { kit::fail(name_, message); }
    char const* name() const { return name_; }

    // The "cc" group's corrector, its ten master values the user's under "cc.".
    kit::Child<ops::ColorCorrect> colorCorrectChild{"cc", true};
    StringList centerAnimationItems;  // "Center", "Start -> End"
    StringList sourceAnimationItems;  // "Source", "Start -> End"
    kit::Child<ops::Fill> fillChild;
    kit::Child<ops::Resize> resizeChild;
    EasingPtr easing;
    float dissolvePercent = 0;

private:
    char const* name_;
};

}  // namespace fxx
