#pragma once
// The seeded layouts of the randomised flare elements, in the elements' local units (before the
// placement that turns, stretches and moves them onto the frame). Each is drawn from fxx::FlareRandom
// afresh per render, so one set of parameters gives one layout on every frame and both engines, and
// a count of n + 1 keeps the first n shapes.
#include <vector>

#include "core/Export.h"

namespace fxx::flare {

// A fan of "flare_fanRays": three to six spokes from the centre at increasing angles (radians).
struct Fan {
    float start = 0;  // the start direction
    std::vector<float> lengths, angles;
};
// `count` fans: "randomize" seeds the spoke counts, start directions and lengths, "jitter" the
// angular steps (10 to 30 degrees) between spokes.
FXX_EXPORT std::vector<Fan> fanLayout(int count, float randomize, float jitter);

// A ray of "flare_spiralRays": direction, length (0.25 to 1) and half spread (radians).
struct Ray {
    float theta = 0, length = 0, halfSpread = 0;
};
FXX_EXPORT std::vector<Ray> rayLayout(int count, float randomize);

}  // namespace fxx::flare
