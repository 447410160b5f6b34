#include "tests/support/RecordingDrawContext.h"

#include <cstdio>

namespace fxx::test {

namespace {

char const* typeName(Overlay::DrawContext::PrimitiveType type) {
    switch (type) {
    case Overlay::DrawContext::Line: return "Line";
    case Overlay::DrawContext::Lines: return "Lines";
    case Overlay::DrawContext::LineStrip: return "LineStrip";
    case Overlay::DrawContext::Rectangle: return "Rectangle";
    case Overlay::DrawContext::Ellipse: return "Ellipse";
    case Overlay::DrawContext::Polygon: return "Polygon";
    case Overlay::DrawContext::Cubic: return "Cubic";
    }
    return "Unknown";
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

std::vector<Point2D> DrawCall::drawingPoints() const {
    if (!hasMatrix) return points;
    std::vector<Point2D> mapped;
    for (Point2D const& p : points) mapped.push_back(matrix.transform(p));
    return mapped;
}

std::string DrawCall::describe() const {
    std::string s;
    switch (kind) {
    case kColor:
        s = "color " + number(color.r) + " " + number(color.g) + " " + number(color.b) + " " + number(color.a);
        break;
    case kPrimitive:
        s = std::string(typeName(type)) + (mode == DC::Fill ? " Fill" : " Outline");
        for (Point2D const& p : points) s += " " + number(p.x) + " " + number(p.y);
        if (hasMatrix) s += " [matrix]";
        break;
    case kText:
        s = "text " + number(position.x) + " " + number(position.y) + " " + std::to_string(alignment) + " " +
            number(scale) + " " + text;
        break;
    }
    return s;
}

void RecordingDrawContext::setColor(Pixel const& color) const {
    DrawCall call;
    call.kind = DrawCall::kColor;
    call.color = color;
    calls.push_back(call);
}

void RecordingDrawContext::drawPrimitive(PrimitiveType type, Point2D const* points, int count, DrawMode mode,
                                         Matrix const* matrix) const {
    DrawCall call;
    call.kind = DrawCall::kPrimitive;
    call.type = type;
    if (points && count > 0) call.points.assign(points, points + count);
    call.mode = mode;
    call.hasMatrix = matrix != nullptr;
    if (matrix) call.matrix = *matrix;
    calls.push_back(call);
}

void RecordingDrawContext::drawText(Point2D position, char const* text, int alignment, float scale) const {
    DrawCall call;
    call.kind = DrawCall::kText;
    call.position = position;
    call.text = text ? text : "";
    call.alignment = alignment;
    call.scale = scale;
    calls.push_back(call);
}

std::vector<std::string> RecordingDrawContext::transcript() const {
    std::vector<std::string> lines;
    for (DrawCall const& call : calls) lines.push_back(call.describe());
    return lines;
}

std::vector<DrawCall> RecordingDrawContext::of(DrawCall::Kind kind) const {
    std::vector<DrawCall> selected;
    for (DrawCall const& call : calls) {
        if (call.kind == kind) selected.push_back(call);
    }
    return selected;
}

}  // namespace fxx::test
