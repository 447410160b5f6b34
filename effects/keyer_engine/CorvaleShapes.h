#pragma once
// Vector shapes of the keyer engine and their rasteriser: plain functions with unmangled names.
//
// A `Shape` is a closed outline through control points (each repeated `pointKind` times in the
// control polygon of a closed uniform cubic B-spline: 1 smooth, 2 half-way, 3 corner), with four
// render settings. A `RenderList` gathers shapes and renders them, shape after shape, into a
// caller-owned image; its box is the union of the pixel boxes composited so far.
//
// Every function takes null for any pointer and then does nothing (getters answer 0, 0.0 or false).
// Allocation failures never leave a function: the call then does nothing (a constructor answers
// null, a render call stops after the shapes it finished).
#include <cstdio>
#include <vector>

#include "core/Export.h"

namespace fxx::corvale {

struct Shape {
    bool inverted = false;
    float alpha = 1.0f;
    float blurRadius = 0.0f;  // tenths of the frame width
    std::vector<float> pointX;  // frame units: 0 left edge, 1 right edge
    std::vector<float> pointY;  // frame units: 0 first row, 1 end of the last row
    std::vector<int> pointKind;
    int compMode = 0;  // 0 add, 1 subtract, 2 minimum, 3 maximum; others add
};

struct RenderList {
    std::vector<Shape*> shapes;  // not owned
    double width = 0, height = 0;
    int box[4] = {0, 0, -1, -1};  // x1, y1, x2, y2 inclusive; empty while x2 < x1 or y2 < y1
};

// Receiver of a shape's outline, in frame units.
class ShapeVisitor {
public:
    virtual void beginShape() = 0;
    virtual void lineTo(double x, double y) = 0;
    virtual void curveTo(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4) = 0;
    virtual void endShape(int blurPixels, int compMode) = 0;
    virtual void setShapeInverted() = 0;
    virtual void setShapeAlpha(float alpha) = 0;

protected:
    ~ShapeVisitor() = default;
};

// The outline of a shape of three or more points as closed cubic segments; nothing for fewer.
FXX_EXPORT void visitShape(Shape const* shape, ShapeVisitor* visitor);

extern "C" {
FXX_EXPORT Shape* allocateShape();
FXX_EXPORT void freeShape(Shape* s);
FXX_EXPORT void copyShape(Shape const* src, Shape* dst);
// *out becomes A with alpha and (for equal, non-zero counts) points blended: A x t + B x (1 - t).
FXX_EXPORT void animateShape(Shape const* a, Shape const* b, Shape** out, float t);
FXX_EXPORT bool isInverted(Shape const* s);
FXX_EXPORT void setInverted(Shape* s, bool v);
FXX_EXPORT float getAlpha(Shape const* s);
FXX_EXPORT void setAlpha(Shape* s, float v);
FXX_EXPORT float getBlurRadius(Shape const* s);
FXX_EXPORT void setBlurRadius(Shape* s, float v);
FXX_EXPORT int getCompMode(Shape const* s);
FXX_EXPORT void setCompMode(Shape* s, int v);
FXX_EXPORT int getNumPoints(Shape const* s);
// A negative count does nothing; new points are (0, 0) of kind 0.
FXX_EXPORT void setNumPoints(Shape* s, int n);
// Nothing for an index outside the points.
FXX_EXPORT void getPoint(Shape const* s, int i, float* x, float* y, bool* corner);
// Replaces point i when 0 <= i < count, else appends; kind 3 for a corner, 1 smooth.
FXX_EXPORT void addPoint(Shape* s, int i, float x, float y, bool corner);
FXX_EXPORT void saveShape(Shape const* s, FILE* f);
// One shape from the stream's position; null at the end of the stream, inside the points, or for
// a count of 0. A negative count gives a shape without points.
FXX_EXPORT Shape* loadShape(FILE* f);

FXX_EXPORT RenderList* render_begin(double width, double height);
FXX_EXPORT void render_addShape(RenderList* list, Shape* s);
FXX_EXPORT void getBoundingBox(RenderList const* list, int* box);
FXX_EXPORT void render_finish(RenderList* list);
// Frames of W x H (the sizes truncated) pixels; a frame with a negative side, a non-finite size or
// more than 2^31 - 1 pixels renders nothing. Alpha is taken clamped to 0..1.
FXX_EXPORT void render_A16(RenderList* list, unsigned short* out);
FXX_EXPORT void render_RGB16(RenderList* list, unsigned short* out);
FXX_EXPORT void render_RGBA16(RenderList* list, unsigned short* out);
FXX_EXPORT void render_A8(RenderList* list, unsigned char* out);
FXX_EXPORT void render_RGB8(RenderList* list, unsigned char* out);
FXX_EXPORT void render_RGBA8(RenderList* list, unsigned char* out);
}

}  // namespace fxx::corvale
