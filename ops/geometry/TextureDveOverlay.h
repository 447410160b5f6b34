#pragma once
// The on-screen control of the texture transforms: "textureDve" (2D) and, later, the 3D "dve"
// operator, which shares it. Over the viewer it shows the transformed texture's corner pins, its
// position and anchor, a scale ring with two scale axes, two shear handles and a rotation handle,
// and edits the operator's parameters when they are dragged.
//
// Model. Every call chooses the model by whether "cameraZ" exists: without it the 2D model of the
// texture DVE's parameters, with it the 3D model of the DVE operator's (depth, "spin", "tumble",
// a "transform" matrix with its "mode", a camera at depth -cameraZ % of the frame width). The
// parameters are read afresh on every call (an absent one takes a neutral value: fit "Stretch",
// scale 1.1920929e-07, everything else 0 or the identity).
//
// Spaces. Texture space: pixels of the texture box (the frame in fit "Stretch", else the domain of
// "input"; an empty domain counts as the frame) from its top-left corner. Frame space: pixels of
// the output frame. Screen space: frame space through the viewer's matrix K; pointers arrive in
// it. The transform below maps texture space into frame space; unlike the renderer's it has no
// corner pin (the pins are drawn as points of their own) and no render-scale correction, and it
// centres and anchors the texture before fitting it.
//
// Handles (activeKind): 1 a point (pointIndex 0..3 the corner pins "cp1".."cp4", 4 the position),
// 2 an anchor drag (a press on empty space with modifier 0x4), 3 rotation, 4 the scale ring, 13
// and 14 the horizontal and vertical scale axes, 15 and 16 the shear handles at the top and left
// ends of the axes. Modifiers while dragging: 0x1 snaps the rotation to 45 degrees, 0x2 slows
// rotation and shear to a tenth. An anchor drag moves the texture with the pointer: the pointer's
// displacement since the press, taken back into texture pixels through the current transform, is
// subtracted from the anchor (as a fraction of the texture box) it had at the press.
//
// The drag in progress and the readouts' place belong to the overlay object.
#include "core/Export.h"
#include "core/Geometry.h"
#include "core/ID.h"
#include "core/Matrix.h"
#include "ui/Overlay.h"

namespace fxx {

class FXX_EXPORT TextureDveOverlay : public Overlay {
public:
    using Values = UiDefinition::UpdateContext;

    // Parameter identifiers are the prefix joined with the names.
    explicit TextureDveOverlay(ID const& prefix = ID());

    // The fit list of "fit": "None", "Stretch", "Fit Inside", "Fit Outside".
    static StringList const& fitItems();

    void draw(OverlayContext const& ctx, DrawContext const& canvas, Values const& values) const override;
    bool mouseHover(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseDown(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseMove(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;
    bool mouseRelease(OverlayContext const& ctx, UiDefinition::ChangeContext const& values, MouseEvent const& event) override;

    // ---- the geometric model ----

    // Whether the parameters are the 3D model's ("cameraZ" exists).
    bool is3D(Values const& values) const;
    // The fit mode 0..3 (absent: 1, "Stretch").
    int getFit(Values const& values) const;
    // The texture box: the frame in fit mode 1, else the domain of "input" (the frame when empty).
    Box getDOD(OverlayContext const& ctx, Values const& values) const;
    // "scale" / 100 per component, components nearer 0 than 1.1920929e-07 raised to it.
    Point2D getScale(OverlayContext const& ctx, Values const& values) const;
    // "rotate", "spin", "tumble" in radians.
    float getRotation(OverlayContext const& ctx, Values const& values) const;
    float getSpin(OverlayContext const& ctx, Values const& values) const;
    float getTumble(OverlayContext const& ctx, Values const& values) const;

    // Texture space to frame space (3D: centred texture coordinates to 3D frame space). unitScale
    // leaves the scale out; undoSpinTumble turns the texture back by spin and tumble first.
    Matrix getXformToImageMatrix(OverlayContext const& ctx, Values const& values, bool unitScale,
                                 bool undoSpinTumble) const;
    // 3D frame space to clip space: a camera at depth -0.01 cameraZ W over the frame centre moved
    // by cameraPos, near plane 1, far plane 2W. Frame-plane points keep their frame position.
    Matrix getPerspectveProjectionMatrix(OverlayContext const& ctx, Values const& values) const;
    // 2D: texture space to screen. 3D: centred texture coordinates to clip space (K is applied
    // after the projection, by transformPoint).
    Matrix getXformToScreenMatrix(OverlayContext const& ctx, Values const& values, bool undoSpinTumble) const;
    // A texture point on screen through a screen matrix; in 3D with frameOnly the frame point.
    Point2D transformPoint(Matrix const& m, Point2D p, Point2D size, OverlayContext const& ctx, Values const& values,
                           bool frameOnly) const;
    // A screen point back into texture space. 2D: through `m` (an inverted screen matrix). 3D:
    // `m` takes texture points to 3D frame space; the pointer's ray from the camera meets the
    // texture's plane, and the meeting point is returned in texture space, or in frame space with
    // `inFrame`; (0, 0) when the ray misses the plane in front of the camera.
    Point2D screenToImage(Matrix const& m, Point2D s, Point2D size, OverlayContext const& ctx, Values const& values,
                          bool inFrame = false) const;
    // The outline of the corner pins on screen into out[0..5]; the number of points (4, or in 3D
    // with corners behind the camera's clip plane the visible corners and the points where their
    // edges cross the plane, 0 to 6).
    int transformCornerPin(Point2D (&out)[6], Point2D size, Matrix const& m, Box const& box, OverlayContext const& ctx,
                           Values const& values) const;
    // The first corner pin within the small point radius of the pointer, or -1.
    int findHitPos(Point2D pointer, Point2D size, Matrix const& m, Box const& box, OverlayContext const& ctx,
                   Values const& values) const;
    // The rotation handle in texture space: right of the anchor by 0.15625 H plus four screen units.
    Point2D getRotationHandleCenter(OverlayContext const& ctx, Values const& values) const;

    // The edge's point on the camera's clip plane z = zClip, from the clipped end a toward b.
    static Point4D clipPoint(Point4D const& a, Point4D const& b, float zClip);

    int activeKind = 0;
    int pointIndex = -1;

private:
    ID id(char const* name) const { return prefix_ + name; }
    Value read(Values const& values, char const* name) const;
    // The anchor point A (frame size for the texture size) and its screen position through m.
    Point2D anchorPoint(OverlayContext const& ctx, Values const& values) const;
    // A 3D frame point projected to screen (3D model).
    Point2D project(Point4D const& v, Matrix const& perspective, Point2D size, Point2D cam, OverlayContext const& ctx) const;
    void readout(DrawContext const& canvas, char const* text) const;

    ID prefix_;
    Point2D pressPosition_;
    Point2D pressAnchorScreen_;
    Point2D pressScale_;
    Point2D pressShear_;
    Point2D pressAnchor_;
    float pressDistance_ = 0;
    float pressRotate_ = 0;
    float pressAngle_ = 0;
    // The last pointer position seen; readouts are placed beside it.
    Point2D textPos_;
};

}  // namespace fxx
