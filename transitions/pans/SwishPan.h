#pragma once
// fxx::SwishPan: the swish pan ("swishPan", the Swish Pan) and the base of the swish family. The
// outgoing clip rolls out of the frame and the incoming clip into it along one of four directions,
// as a strip in which both clips may repeat ("rollSpeed") with gaps between them ("separation"),
// optionally over a coloured background; then a feature pass runs, by default a directional motion
// blur whose strength is the peak of the completion (0 at both ends, full in the middle).
//
// Per frame (eval, the same for every swish transition):
//   1. t, the eased completion (the in/out easing's mix), and the peak;
//   2. both clips loaded over the whole frame, premultiplied (the strip shifts whole frames, so a
//      tile needs clip pixels far outside itself);
//   3. the roll (SwishRoll.h); on a canvas (2 + separation) frames long, each drawn element is
//      placed by "dve" at its pre-composite shift and laid under the canvas so far ("composite");
//      on the CPU, when every drawn element moves by whole pixels (the roll at speed 1 without a
//      gap), in one pass of rows: the compositor's rows over the clips' rows, the same bits;
//   4. "useColoredBackground": the canvas over "backgroundColor";
//   5. "expandEdge" on: the feature on the canvas (the strip's neighbouring content beyond the
//      frame's edges blurs in), then the canvas shifted by the post-composite shift onto the frame;
//      off: shifted onto the frame first, the feature on the frame alone;
//   6. the colour correction (fxx::Transition::postProcess).
//
// A subclass (swish warp, film roll, glow, prism) keeps eval and changes the feature through the
// hooks initFeatureOperators, initPanDirections, evalFeature, composite and panDirection; it may
// set panDefaults, blurShown and the group modes before calling SwishPan::init.
//
// Regions: the result covers the requested region; it depends on whole clips, so tiles equal the
// whole frame. With "expandEdge" the canvas is laid only where the feature reads it for the final
// shift's request (featureReads), the feature and the final shift only over what the request needs
// of them.
#include "core/Export.h"

#include "effects/blur/directionalBlur.h"
#include "ops/composite/alphaComposite.h"
#include "ops/geometry/dve.h"
#include "transitions/framework/Transition.h"

namespace fxx {

class SwishRoll;

class FXX_EXPORT SwishPan : public Transition {
public:
    static constexpr char kName[] = "swishPan";

    // The pan's own parameters, read once per render.
    struct PanValues {
        std::int32_t rollSpeed = 1;
        float separation = 0;  // percent of the frame
        bool useColoredBackground = false;
        Pixel backgroundColor{0, 0, 0, 1};
        bool expandEdge = true;
    };

    explicit SwishPan(char const* name = kName);
    ~SwishPan() override;

    // The swish pans' controls and rules (PanInOutOverlay::UiDef), one object for the process.
    UiDefinition const* uiDef() const override;
    // In/out easing 30, 30 with dissolve percentage 100, the pan's parameters and children, the
    // colour-correct group collapsed, the composite tuning.
    bool init(InitContext& ctx) override;
    using Transition::init;
    using Transition::initOperators;
    // "background", "percentDone", the directions, the strip parameters, the children, the
    // feature's children and the "blur" group.
    void initOperators(InitContext& ctx) override;
    // Both clips are read over the whole frame, whatever the request.
    Box computeROI(ID const& input, InputContext const& in, OutputContext const& out) const override;
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override;
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;

    // ---- the hooks of the swish family ----

    // The feature's children and groups; none here.
    virtual bool initFeatureOperators(InitContext& ctx);
    // Declares "panDirection".
    virtual bool initPanDirections(InitContext& ctx);
    // Replaces ctx.image by the featured picture: here the motion blur.
    virtual bool evalFeature(ID const& output, InputContext const& in, EvalContext& ctx) const;
    // What evalFeature reads of the canvas (ctx.output `out`, its domain the canvas's) for a
    // request over `roi`: here the motion blur's reads. The canvas is laid only there: beyond it
    // nothing of the frame depends on it. A subclass with a feature of its own says what it reads.
    virtual Box featureReads(InputContext const& in, OutputContext const& out, Box const& roi) const;
    // Lays `foreground` over `background` ("alphaComposite", Normal) into ctx.image; a missing
    // foreground gives none, a missing background the foreground.
    virtual bool composite(ID const& output, InputContext const& in, EvalContext& ctx, ImagePtr const& foreground,
                           ImagePtr const& background, CompletionValues const& values) const;
    // Whether composite is this class's (the Normal composite of "alphaComposite"): on the CPU, a
    // canvas whose elements all move by whole pixels is then laid in one pass of the compositor's
    // rows, the same bits; a subclass that overrides composite says no.
    virtual bool composesNormally() const { return true; }
    // Whether the feature reads the canvas only through a premultiplied copy of it (the motion blur
    // premultiplies what it blurs, the final shift what it moves), so that the canvas laid in rows
    // may come premultiplied, the same pixels; a feature that may read it as it comes says no.
    virtual bool featurePremultiplies() const { return true; }
    // The index of "panDirection" in panDirectionList (Left for anything else).
    virtual PanDirection panDirection(InputContext const& in) const;
    // Whether the picture at the ends is exactly that end's clip (the strip at rest, the feature
    // without strength), so that the clip is handed on there; a feature with a look of its own at
    // the ends says no.
    virtual bool endsAreClips() const { return true; }

    // The pass of rows above (on by default); off, the children lay every canvas, so that tests
    // render frames both ways.
    static bool canvasRows();
    static void setCanvasRows(bool on);

    // The strip parameters of this render.
    PanValues panValues(InputContext const& in) const;
    // The directional motion blur of ctx.image along the pan ("blur.blur" x strength, scaled by
    // "blur.blur" along the pan and "blur.perpendicularBlur" % of it across), into ctx.
    void motionBlur(InputContext const& in, EvalContext& ctx, float strength) const;
    // What motionBlur reads of the canvas (`out` its context) for a request over `roi`.
    Box motionBlurReads(InputContext const& in, OutputContext const& out, Box const& roi, float strength) const;

protected:
    kit::Child<ops::Dve> dveChild;
    kit::Child<ops::DirectionalBlur> blurChild{"blur", true};  // forwarded under "blur."
    kit::Child<ops::AlphaComposite> compositeChild;
    // Set by a subclass before init: the strip's defaults, and the blur child's defaults as the user
    // first sees them (replaced wholesale: the pan's blur 210 along x).
    PanValues panDefaults;
    ops::DirectionalBlur::Params blurShown{.angle = 90, .blur = 210};
    InitContext::GroupMode blurGroupMode = InitContext::kGroup_Open;
    InitContext::GroupMode featureGroupMode = InitContext::kGroup_Open;

private:
    // The motion blur's pass along the pan at `strength`.
    kit::Pass motionBlurPass(InputContext const& in, float strength) const;
    // The element or canvas `image` moved by `shift` frame units with "dve" into ctx.
    void place(InputContext const& in, EvalContext& ctx, ImagePtr const& image, Point2D shift) const;
};

}  // namespace fxx
