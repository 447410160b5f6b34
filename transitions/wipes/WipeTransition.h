#pragma once
// fxx::WipeTransition: the base of the wipes, transitions in which the incoming clip ("background",
// the "Layer to Reveal") shows inside a shape that grows over the outgoing clip as the transition
// completes; and fxx::WipeGenerator, the shape generator that draws their mattes.
//
// The pipeline of every shape wipe's eval (the base provides all but the first step):
//   1. wipeShapeMatte with ShapeParameters all zero: alpha 1 inside the shape, 0 outside, drawn on
//      the canvas of createMatte (8-bit alpha in host memory over the output box grown by the
//      softness blur's reach); the shape is placed by the `mix` value of the completion (the
//      eased completion of the in/out easing, or "percentDone" in Manual mode);
//   2. blurMatte: softened by "blur" ("blurX", "blurY"), cropped to the output box;
//   3. invertMatte (each wipe says when);
//   4. loadInputs (fxx::Transition);
//   5. the composite eval: with "invertWipe" the clips swap places; then "lerp" gives
//      matte x foreground + (1 - matte) x background; postProcess runs last (the colour correction,
//      then a shape wipe's borders).
//
// Borders (compositeBorders, when "borders.enable" is on): for border N the parameters under the
// scope "borderN": a stroke of "stroke" per mille of the frame height along the wipe edge, moved
// by "offset" (percent of the travel; clip "Off" only), softened by "softness", limited by "clip"
// ("Inside" / "Outside": only where the plain shape matte, inverted for "Inside", is set), laid
// over the frame by "alphaComposite" in "color" at "opacity" (the colour's own alpha unused),
// faded in over the first and out over the last 5 % of the plain completion. A wipe that declares
// "animateStroke" grows the stroke with the completion (on) or draws a quarter of it (off).
//
// Lengths the user gives in per mille of the frame height become Lv = L / 1000 x H pixels
// vertically and Lh = Lv / pixel aspect x horizontal scale / vertical scale horizontally.
//
// Regions: the wipe renders the requested region (the output box); its mattes are drawn over that
// box grown by the reach of every blur applied to them, so tiles equal the whole frame. Engines:
// the mattes are drawn and blurred on the CPU, everything else runs in children on the
// evaluation's engine.
#include "core/Export.h"
#include <cstdint>
#include <functional>

#include "core/Curves.h"
#include "ops/composite/alphaComposite.h"
#include "imaging/PerlinNoise.h"
#include "ops/composite/lerp.h"
#include "ops/matte/setAlpha.h"
#include "transitions/framework/Transition.h"
#include "ui/ShapeGenerator.h"

namespace fxx {

class FXX_EXPORT WipeTransition : public Transition {
public:
    // The request for one shape matte: all zero for the wipe's shape, else a border's stroke.
    struct ShapeParameters {
        float strokeWidth = 0;  // pixels of an outline along the wipe edge (0: the filled shape)
        float offset = 0;       // the border's offset, a fraction of the travel
        std::int32_t strokeJoin = 0;
        Point2D reach;          // sizes in pixels of a blur the caller applies to the matte (a
                                // border's softness): the canvas reaches far enough for it
    };

    // Where a border lies against the wipe's edge, the positions of its "clip" menu ("Clip Edge");
    // a value outside the menu reads as Outside.
    enum class ClipEdge { Off, Inside, Outside };

    // One border's parameters under its scope ("border1" ...), as compositeBorders reads them.
    struct Border {
        float stroke = 0;    // per mille of the frame height
        float softness = 0;  // per mille of the frame height
        float offset = 0;    // percent of the travel
        float opacity = 100; // percent
        ClipEdge clip = ClipEdge::Off;
        Pixel color{1, 1, 1, 1};
    };

    explicit WipeTransition(char const* name) : Transition(name) {}
    ~WipeTransition() override;

    // The wipes' controls and rules (WipeInOutOverlay::UiDef over three borders), one object for
    // the process.
    UiDefinition const* uiDef() const override;
    // In/out easing 0, 0; the composite tuning.
    bool init(InitContext& ctx) override;
    // The wipe's parameters (initParameters), its children, the colour-correct group collapsed,
    // the composite tuning.
    bool init(InitContext& ctx, EasingPtr easing, float percent) override;
    using Transition::initOperators;
    // initParameters, the children "invert", "lerp", "setAlpha", "alphaComposite", initWipeOperators.
    void initOperators(InitContext& ctx) override;
    bool prepare(ID const& output, InputContext const& in, OutputContext& out) const override;
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;
    void postProcess(ID const& output, InputContext const& in, EvalContext& ctx) const override;

    // The wipe declares its parameters (its kit::Decl table).
    virtual void initParameters(InitContext& ctx);
    // The wipe creates its own children.
    virtual void initWipeOperators(InitContext& ctx) = 0;
    // The wipe's matte for the request; the base draws none.
    virtual ImagePtr wipeShapeMatte(InputContext const& in, EvalContext& ctx, ShapeParameters const& shape) const;
    // Lays the first `count` borders over ctx.image.
    virtual void compositeBorders(std::int32_t count, InputContext const& in, EvalContext& ctx) const;

    // The composite of step 5: swaps the clips with "invertWipe", lerps them through the matte
    // (or hands the foreground on when a clip is missing), then postProcess.
    bool eval(ID const& output, ImagePtr& foreground, ImagePtr& background, ImagePtr& matte, InputContext const& in,
              EvalContext& ctx) const;

    // A cleared 8-bit alpha canvas in host memory over the output box grown by what the softness
    // blur (and a blur of sizes `reach`) reads around it.
    ImagePtr createMatte(InputContext const& in, EvalContext const& ctx, Point2D reach = Point2D{0, 0}) const;
    // The matte blurred by the softness and cropped to the output box; untouched without softness.
    void blurMatte(ImagePtr& matte, InputContext const& in, EvalContext& ctx) const;
    // The matte blurred by `size` (pixels) over its whole data box and cut to `box` (inside it), a
    // float host image of the matte's channels on a frame of `frame` (alpha state by the alpha
    // rule). A one-channel matte is filtered only where its values can differ from rest.
    static ImagePtr softenedMatte(Engine& engine, ImagePtr const& matte, Point2D size, Size frame, Box const& box);
    // The matte through "invert".
    void invertMatte(ImagePtr& matte, InputContext const& in, EvalContext& ctx) const;
    // A fade over `width` of the plain completion at each end: r / (width / 2) at the start,
    // (1 - r) / (width / 2) at the end, 1 between (and for a width of 0).
    float fade(float width, InputContext const& in, EvalContext const& ctx) const;
    // The polar radius at theta (radians, from the horizontal) of the ellipse with semi-axes q
    // and 1, its q axis horizontal when aspect < 1, vertical otherwise.
    static float polarUnitRadius(float aspect, float q, float theta);
    // The shorter semi-axis in pixels of the smallest ellipse of width-to-height ratio `aspect`,
    // rotated by `rotation` degrees about `center` (frame units), that holds every frame corner.
    static float maxEllipseDiagonal(Size size, Point2D center, float rotation, float aspect);

    // Whether "invertWipe" is on.
    bool inverted(InputContext const& in) const;
    // The blur sizes of the softness in pixels (horizontal, vertical).
    Point2D softness(InputContext const& in, OutputContext const& out) const;
    // A length in per mille of the frame height as pixels (horizontal, vertical).
    static Point2D perMille(float length, OutputContext const& out);
    // The output box: the request, or the frame when it is unbounded.
    static Box outputBox(OutputContext const& out) { return region(out); }

    // ---- rows for the wipes' declaration tables ----

    // "background" (the layer to reveal), "percentDone", "invertWipe".
    template <class P>
    static kit::Bundle<P> BaseWipeParams();
    // "blur" with the wipe's default, "blurX" and "blurY" (hidden unless `directional`).
    template <class P>
    static kit::Bundle<P> SoftnessParams(float softness, bool directional);
    // "distortion" with the wipe's default, "dist_size", "dist_offset".
    template <class P>
    static kit::Bundle<P> RoughnessParams(float roughness);
    // The group "borders" with "borders.enable" and a group "borderN" per border, each with its
    // "stroke", "softness", "offset", "opacity", "clip" and "color" defaults.
    template <class P>
    static kit::Bundle<P> BorderParams(std::initializer_list<Border> borders);
    // The same with wipe-wide rows ("animateStroke", "stroke_join") after "borders.enable".
    template <class P>
    static kit::Bundle<P> BorderParams(std::initializer_list<Border> borders, std::vector<kit::AnyRow> const& wide);
    // "stroke_join", the borders' corners of the wipes that offer it: "Miter", "Bevel", "Round"
    // (ShapeGenerator's joins); a value outside the menu, or none, mitres.
    static ParamDef strokeJoinMenu();

    // ---- the elliptic and rectangular shape wipes (radial, vignette, rectangular) ----

    // How far beyond a straight edge its softened edge settles (pixels, horizontal and vertical):
    // 2.5 sizes of the softness blur, where the blurred edge lies within 5e-4 of the side it
    // borders (float rounding of a frame). The linear wipe's edge reaches that far past the frame
    // at its ends, so that the first frame is the outgoing clip and the last the incoming one, and
    // no farther, so that it does not finish early.
    Point2D settledReach(InputContext const& in, OutputContext const& out) const;
    // Draws the outline of the generator's unit shape of `roundness` (1 the ellipse) into the
    // matte: centred on `center` (frame units), turned by `rotation` degrees, `scale` shape units
    // high and `aspect` times as wide (for aspect >= 1; below 1, 1 / aspect times as high),
    // stroked at the request's width and join when it has one.
    void drawShape(Image& matte, OutputContext const& out, ShapeParameters const& shape, Point2D center, float rotation,
                   float aspect, float roundness, float scale) const;

protected:
    OpAdapter invertAdapter;
    kit::Child<ops::Lerp> lerpChild;
    kit::Child<ops::SetAlpha> setAlphaChild;
    kit::Child<ops::AlphaComposite> alphaCompositeChild;

private:
    static std::vector<kit::AnyRow> baseRows();
    static std::vector<kit::AnyRow> softnessRows(float softness, bool directional);
    static std::vector<kit::AnyRow> roughnessRows(float roughness);
    static std::vector<kit::AnyRow> borderRows(std::initializer_list<Border> borders,
                                               std::vector<kit::AnyRow> const& wide = {});
    template <class P>
    static kit::Bundle<P> bundle(std::vector<kit::AnyRow> const& rows) {
        return kit::Bundle<P>(rows.begin(), rows.end());
    }
};

template <class P>
kit::Bundle<P> WipeTransition::BaseWipeParams() {
    return bundle<P>(baseRows());
}
template <class P>
kit::Bundle<P> WipeTransition::SoftnessParams(float softness, bool directional) {
    return bundle<P>(softnessRows(softness, directional));
}
template <class P>
kit::Bundle<P> WipeTransition::RoughnessParams(float roughness) {
    return bundle<P>(roughnessRows(roughness));
}
template <class P>
kit::Bundle<P> WipeTransition::BorderParams(std::initializer_list<Border> borders) {
    return bundle<P>(borderRows(borders));
}
template <class P>
kit::Bundle<P> WipeTransition::BorderParams(std::initializer_list<Border> borders, std::vector<kit::AnyRow> const& wide) {
    return bundle<P>(borderRows(borders, wide));
}

// The base of the shape wipes (radial, vignette, rectangular): the in/out easing 30, 30, no
// children of their own, the pipeline above with the matte always inverted, three borders. The
// leaf declares its table and draws its shape with growShape (or ellipseMatte).
//
// A softened shape's edge ends at a floor: after blurMatte its values within kEdgeFloor of 0 or
// 1 become 0 or 1 and those between are stretched over 0 to 1 (floorMatte), so the edge reaches a
// finite way past the outline (flooredReach) instead of fading for ever. The shape's full size
// reaches that far past the frame: the first frame is the outgoing clip, the last the incoming
// one, and the picture still changes on the frame before the last (a very soft edge moves a
// fraction of its width in that frame, and its faint tail alone would stay under a code value).
class FXX_EXPORT ShapeWipe : public WipeTransition {
public:
    static constexpr std::int32_t kBorders = 3;
    using WipeTransition::WipeTransition;
    bool init(InitContext& ctx) override;
    void initWipeOperators(InitContext&) override {}
    bool eval(ID const& output, InputContext const& in, EvalContext& ctx) const override;
    void postProcess(ID const& output, InputContext const& in, EvalContext& ctx) const override;

protected:
    // "aspect" (percent) as a width-to-height ratio, times the frame's display aspect (W / H x
    // pixel aspect) with `scaleToImage`.
    static float shapeAspect(OutputContext const& out, float aspect, bool scaleToImage);
    // The canvas of createMatte with the shape drawn by drawShape at `factor` times its full size
    // times the completion ("invertWipe": shrinking from there to nothing); nothing drawn without a
    // frame or an aspect. The full size is the least at which the outline drawn (rotated, rounded,
    // stretched) holds the frame grown by flooredReach: the floored edge then leaves the frame
    // exactly at the end.
    ImagePtr growShape(InputContext const& in, EvalContext& ctx, ShapeParameters const& shape, Point2D center,
                       float rotation, float aspect, float roundness, float factor) const;
    // The softened edge's floor: 3 % of the way from either side (8 code values), the faint end of
    // a soft edge's tail.
    static constexpr float kEdgeFloor = 0.03f;
    // How far past the outline the softened edge lies at the floor (pixels, horizontal and
    // vertical): 1.25 sizes of the softness blur past a smooth outline, 1.35 past one with
    // `corners` (a roundness below 1), where the tails of two sides add.
    Point2D flooredReach(InputContext const& in, OutputContext const& out, bool corners) const;
    // A softened matte's values within kEdgeFloor of 0 or 1 as 0 or 1, those between stretched
    // over 0 to 1 (a float host matte, in place).
    static void floorMatte(char const* op, Image& matte);
    // growShape for an ellipse, grown by the request's border offset.
    ImagePtr ellipseMatte(InputContext const& in, EvalContext& ctx, ShapeParameters const& shape, Point2D center,
                          float rotation, float aspect) const;
    // The least scale of drawShape at which the outline holds every point of the frame (W x H
    // pixels) grown by an ellipse of semi-axes `reach` around it.
    float fullScale(OutputContext const& out, Point2D center, float rotation, float aspect, float roundness,
                    Point2D reach) const;
};

// The shape generator of the wipes: a closed outline from a square with sharp corners (roundness
// 0) to the circle of radius 0.5 (roundness 1), optionally roughened by noise, filled or stroked.
// Shape space: one unit the frame height, the horizontal squeezed by the pixel aspect; a wipe
// positions and scales the shape itself (setPosition, setScale, setRotate).
class FXX_EXPORT WipeGenerator : public ShapeGenerator {
public:
    struct Parameters {
        Size size;                 // output frame in pixels
        Point2D center;            // shape centre (stored only)
        Point2D offset;            // passed to setOffset
        float roundness = 0;       // 0 square, 1 circle
        float scale = 0;           // stored only
        float strokeWidth = 0;     // > 0 strokes the outline at this width in pixels
        float aspect = 0;          // horizontal stretch of the roughness displacement
        float rotation = 0;        // degrees
        float completion = 0;      // eased completion plus a border's offset
        float roughness = 0;       // outline displacement (doubled by the constructor)
        float roughnessSize = 0;   // noise frequency (x 8 by the constructor)
        float roughnessOffset = 0; // third noise coordinate
        float pixelAspect = 1;
        bool invert = false;
        std::int32_t origin = 0;   // Image::Origin of the output
        std::int32_t strokeJoin = 0;  // 3 is drawn as 0
    };

    // The points per side of the outline.
    static constexpr int kSidePoints = 50;

    explicit WipeGenerator(Parameters const& parameters);
    ~WipeGenerator() override;

    // Nothing here; each wipe's generator draws its own shape.
    void generate() override {}
    // The outline (outline()) mapped to pixels, stroked when asked, filled white.
    virtual void generateWipeShape();
    // The outline's point at t (0 to 4, one unit a side): the X-spline through the square's corners
    // moved by `roundness` towards the circle point at the angle t x 90 - 45 degrees.
    virtual Point2D evalEllipse(float t) const;

    // The outline in shape space, roughened: 4 x kSidePoints points.
    std::vector<Point2D> outline() const;

    Parameters const& parameters() const { return params_; }

protected:
    Parameters params_;
    PerlinNoise noise_;
    XSpline spline_;
};

}  // namespace fxx
