#pragma once
// The film grunge's gate weave: how far the frame wanders at animation time F, and the zoom that
// hides the edges it uncovers, as the "dve" child is given them.
#include "core/Geometry.h"
#include "imaging/PerlinNoise.h"

namespace fxx::grunge {

struct WeaveMove {
    Point2D position;  // in frame widths and heights
    Point2D scale;     // percent
};

// amount: "weave.amount" / 100 per axis; speed: "weave.speed" / 100; frame: (w, h) at render scale
// (sx, sy); rate 0 counts as 24 frames a second; origin 1 (rows bottom-up) turns the vertical offset.
//   t = F / (rate / speed); (nx, ny) = (noise(t, 0, 0), noise(0, t, 0));
//   offset = (-10 nx ax aspect sx, -10 ny ay sy) pixels; position = offset / (w, h);
//   scale = 100 (W + 10 ax) / W, 100 (H + 10 ay) / H with (W, H) the full-resolution frame, or 100.
inline WeaveMove weaveMove(Point2D amount, float speed, bool autoZoom, float F, Size frame, Point2D renderScale,
                           float pixelAspect, double frameRate, int origin) {
    float const rate = frameRate != 0.0 ? float(frameRate) : 24.0f;
    float const t = F / (rate / speed);
    PerlinNoise const noise;
    float const nx = noise.noise(t, 0, 0), ny = noise.noise(0, t, 0);
    float const w = float(frame.width), h = float(frame.height);
    float const dx = -10.0f * nx * amount.x * (pixelAspect * renderScale.x);
    float dy = -10.0f * ny * amount.y * renderScale.y;
    if (origin == 1) dy = -dy;
    float const W = w / renderScale.x, H = h / renderScale.y;
    WeaveMove m;
    m.position = Point2D{dx / w, dy / h};
    m.scale = autoZoom ? Point2D{100.0f * (W + 10.0f * amount.x) / W, 100.0f * (H + 10.0f * amount.y) / H} : Point2D{100, 100};
    return m;
}

}  // namespace fxx::grunge
