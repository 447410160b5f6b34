#pragma once
// The base path visitor: tracks the current point and the start of the current subpath, and turns
// every curve into straight segments that it feeds back through its own virtual LineTo. Subclasses
// (the renderer, the stroke outliner) override LineTo to consume segments.
//
// Curves are flattened with a fixed 24 segments each (forward differencing), whatever their size.
// A move only records the subpath start after Init or Close, so Close returns to the first move of
// an open subpath even when further moves followed it.
#include "ui/ZPath.h"

namespace fxx {

class ZSketcher : public ZPath::Iterator {
public:
    // Squared distance (pixels^2) under which Evaluate accepts a quadratic curve as straight.
    static float s_tolerance;

    ZSketcher() = default;
    ~ZSketcher() override;

    void Init() override;
    void MoveTo(ZPoint p) override;
    // The current point becomes p; subclasses consume the segment first, then call this.
    void LineTo(ZPoint p) override;
    // 24 segments; the last ends exactly on `end`.
    void CurveTo(ZPoint control, ZPoint end) override;
    // 24 segments, or one straight segment when all four points share y (or x) exactly.
    void CurveTo(ZPoint control1, ZPoint control2, ZPoint end) override;
    // Points every 2 pi / 96 radians of the ellipse with radii r centred at the current point
    // minus r, from the current point's angle to the end's (angles from x alone), then the end
    // exactly. A non-zero direction sweeps towards growing angles.
    void ArcTo(ZPoint r, ZPoint end, float unused, int direction) override;
    // A line back to the subpath start.
    void Close() override;
    // Adaptive subdivision of a quadratic curve until the control lies within the tolerance of
    // the chord (from the start, when the curve ends where it starts). Non-finite curves are drawn
    // straight, and recursion stops after 12 levels (4096 segments).
    void Evaluate(ZPoint start, ZPoint control, ZPoint end) override;

    ZPoint CurrentPoint() const { return current_; }
    ZPoint SubpathStart() const { return start_; }

protected:
    static constexpr int kMaxEvaluateDepth = 12;

    // Whether Evaluate should draw (start, control, end) as one segment.
    static bool flatEnough(ZPoint start, ZPoint control, ZPoint end);

    ZPoint start_;
    ZPoint current_;
    bool newSubpath_ = true;
    int evaluateDepth_ = 0;
};

}  // namespace fxx
