#pragma once
// A drawing context that records what an overlay draws: every colour change, primitive and text
// in order, with the points as given (and the matrix, when one was passed). The shape helpers of
// Overlay::DrawContext (drawLine, drawRect, drawCircle, drawEllipse) arrive as the primitives
// they reduce to.
#include <string>
#include <vector>

#include "ui/Overlay.h"

namespace fxx::test {

struct DrawCall {
    enum Kind { kColor, kPrimitive, kText };
    using DC = Overlay::DrawContext;

    Kind kind = kColor;
    Pixel color;                                  // kColor
    DC::PrimitiveType type = DC::Line;            // kPrimitive
    std::vector<Point2D> points;                  // kPrimitive, as given
    DC::DrawMode mode = DC::Outline;              // kPrimitive
    bool hasMatrix = false;                       // kPrimitive
    Matrix matrix;                                // kPrimitive, when hasMatrix
    Point2D position;                             // kText
    std::string text;                             // kText
    int alignment = 0;                            // kText
    float scale = 0;                              // kText

    // The points in drawing space: mapped through the matrix when the call had one.
    std::vector<Point2D> drawingPoints() const;
    // "color 1 0.843 0 0.5", "Ellipse Outline 10 20 5 5 [matrix]", "text 15 25 0 1.5 Label: 1.00"
    // (numbers with %g).
    std::string describe() const;
};

class RecordingDrawContext : public Overlay::DrawContext {
public:
    void setColor(Pixel const& color) const override;
    void drawPrimitive(PrimitiveType type, Point2D const* points, int count, DrawMode mode,
                       Matrix const* matrix) const override;
    void drawText(Point2D position, char const* text, int alignment, float scale) const override;

    // describe() of every call.
    std::vector<std::string> transcript() const;
    // Only the calls of one kind.
    std::vector<DrawCall> of(DrawCall::Kind kind) const;
    void clear() const { calls.clear(); }

    mutable std::vector<DrawCall> calls;
};

}  // namespace fxx::test
