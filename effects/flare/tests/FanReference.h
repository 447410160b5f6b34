/*
 * One Fans value feeds both sides of a comparison: fansWith() sets it on the operator, and
 * triangles() turns the same numbers into the geometry the drawing should cover. Brightness,
 * colour and blur play no part in the triangles.
 */
#pragma once
// The fan rays' parameters for tests and their triangles in frame pixels, built from the layout
// and the placement written out in double precision.
#include <cmath>
#include <vector>

#include "effects/flare/Layouts.h"
#include "effects/flare/tests/MeshReference.h"
#include "tests/support/OperatorHarness.h"

namespace fxx::test {

struct Fans {
    double x = 0.05, y = -0.03, scale = 100, aspect = 1, angle = 0, brightness = 25;
    Pixel colour{1, 0.8f, 0.6f, 1};
    int count = 24;
    double randomize = 0, jitter = 0;
};

inline Harness fansWith(Fans const& f, double blur = 0) {
    Harness h("flare_fanRays");
    h.param("pos", Value(Point2D{float(f.x), float(f.y)}))
        .param("scale", Value(f.scale))
        .param("aspect", Value(f.aspect))
        .param("angle", Value(float(f.angle)))
        .param("brightness", Value(f.brightness))
        .param("color", Value(f.colour))
        .param("count", Value(std::int32_t(f.count)))
        .param("randomize", Value(f.randomize))
        .param("jitter", Value(f.jitter))
        .param("blur", Value(blur));
    return h;
}

// The triangles in frame pixels, straight from the layout.
inline std::vector<MeshTriangle> triangles(Fans const& f, Size frame) {
    // Scale 100 makes ky half the frame height, so in a frame 200 high a ray of length 1 reaches
    // 100 pixels at aspect 1.
    double const h = frame.height, ky = f.scale / 200 * h, kx = f.aspect * ky;
    double const a = f.angle * M_PI / 180, c = std::cos(a), s = std::sin(a);
    double const cx = (f.x + 0.5) * frame.width, cy = (f.y + 0.5) * h;
    // The turn comes before the stretch, so aspect widens along the frame's x axis whatever the
    // angle: at 90 degrees (1, 0) lands at (cx, cy + ky), untouched by aspect.
    auto at = [&](double u, double v) { return MeshCorner{cx + kx * (u * c - v * s), cy + ky * (u * s + v * c)}; };
    std::vector<MeshTriangle> out;
    // Neighbouring rays share a triangle with the centre, so n angles give n - 1 triangles;
    // testing k + 1 < size also keeps an empty fan from wrapping the unsigned size.
    for (auto const& fan : flare::fanLayout(f.count, float(f.randomize), float(f.jitter)))
        for (std::size_t k = 0; k + 1 < fan.angles.size(); ++k)
            out.push_back({at(0, 0), at(fan.lengths[k] * std::cos(double(fan.angles[k])), fan.lengths[k] * std::sin(double(fan.angles[k]))),
                           at(fan.lengths[k + 1] * std::cos(double(fan.angles[k + 1])),
                              fan.lengths[k + 1] * std::sin(double(fan.angles[k + 1])))});
    return out;
}


}  // namespace fxx::test
