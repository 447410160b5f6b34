#pragma once
// The on-screen ring of a radius parameter around a centre point parameter. The parameter holds
// percent of the reference radius, half the smaller image side; an aspect parameter (percent)
// squeezes the ring horizontally, and the pixel aspect ratio scales the drawn ring further (but
// not the hit test or the drag). The ring, not the disc, is hit, within 12s converted to image
// pixels. A drag sets the radius from the pointer's distance to the centre captured at the press,
// clamped to the range (fractions of the reference radius; 0 to 1 unless set).
#include <memory>

#include "ui/ControllerOverlay.h"

namespace fxx {

class RadiusController : public ControllerOverlay::Controller {
public:
    RadiusController(ID const& id, ID const& centerID) : Controller(id), centerID_(centerID) {}
    static std::shared_ptr<RadiusController> create(ID const& id, ID const& centerID);

    // Chainable set-up.
    RadiusController& setRange(float minimum, float maximum);
    RadiusController& setCenterID(ID const& id);
    RadiusController& setAspectID(ID const& id);
    ID const& centerID() const { return centerID_; }
    ID const& aspectID() const { return aspectID_; }

    void draw(Overlay::OverlayContext const& ctx, Overlay::DrawContext const& canvas,
              UiDefinition::UpdateContext const& values, bool active) const override;
    bool hit(Overlay::OverlayContext const& ctx, UiDefinition::UpdateContext const& values,
             Overlay::MouseEvent const& event) override;
    bool beginMove(Overlay::OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
                   Overlay::MouseEvent const& event) override;
    void move(Overlay::OverlayContext const& ctx, UiDefinition::ChangeContext const& values,
              Overlay::MouseEvent const& event) override;

    // The allowed radius, in fractions of the reference radius; derived controllers may compute it.
    virtual void getRange(UiDefinition::UpdateContext const& values, float& minimum, float& maximum) const;

private:
    // The aspect in percent; 100 when no aspect parameter is bound.
    float aspect(UiDefinition::UpdateContext const& values) const;

    ID centerID_;
    ID aspectID_;
    float minimum_ = 0;
    float maximum_ = 1;
    // Per controller: the centre at the press (normalised) and the last pointer position seen by
    // hit, beginMove or move, which anchors the label (drawing space).
    Point2D pos_;
    Point2D textPos_;
};

}  // namespace fxx
