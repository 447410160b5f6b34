#pragma once
// Synthetic keying plates for the engine's tests: a grainy coloured backing with a subject disc
// in the middle, and a mask of which pixels are subject, backing or edge.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "effects/keyer_engine/Corvale.h"

namespace fxx::corvale::plates {

enum Region { Backing, Subject, Edge };

struct Plate {
    int w, h;
    std::vector<pixeli> px;
    std::vector<Region> region;
};

// Backing colour with grain of the given amplitude; the subject is two flat colours in halves of a
// disc of radius 0.3 of the height, with a soft rim two pixels wide.
inline Plate greenPlate(int w, int h, uint16_t const backing[3], int grain = 400, unsigned seed = 1) {
    Plate p{w, h, std::vector<pixeli>(size_t(w) * h), std::vector<Region>(size_t(w) * h)};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-grain, grain);
    double const R = 0.3 * h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double const d = std::hypot(x - w / 2.0, y - h / 2.0);
            double const cover = std::clamp((R - d) / 2.0 + 0.5, 0.0, 1.0);
            double const subject[3] = {x < w / 2 ? 42000.0 : 30000.0, x < w / 2 ? 30000.0 : 29000.0, 26000.0};
            uint16_t c[3];
            for (int i = 0; i < 3; ++i) {
                double const v = backing[i] + cover * (subject[i] - backing[i]) + (cover < 1 ? noise(rng) : 0);
                c[i] = uint16_t(std::clamp(v, 0.0, 65535.0));
            }
            size_t const i = size_t(y) * w + x;
            p.px[i] = {c[0], c[1], c[2], 65535};
            p.region[i] = d < R - 4 ? Subject : (d > R + 4 ? Backing : Edge);
        }
    return p;
}

}  // namespace fxx::corvale::plates
