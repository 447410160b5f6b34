#pragma once
// The orb field of "orbs" (ops/generator/orbs.cpp): the discs of one frame, drawn from a seed and
// the integrated drift and flicker times. Shared with its tests.
#include "framework/BlendMode.h"
#include <cstdint>
#include <vector>

#include "core/Export.h"

#include "core/Geometry.h"

namespace fxx::orbs {

// One disc as the kernel "atmosphericGlow.orbs" reads it: 64 bytes.
struct Orb {
    float color[4];
    float position[2];  // pixels of the frame
    float radius;       // pixels
    float intensity;    // 0 ... 1
    float blur;         // pixels, never above the radius
    float padding[7];
};
static_assert(sizeof(Orb) == 64);

// What the field depends on; percentages as fractions.
struct Field {
    std::int32_t count = 60;  // 4 count candidates are drawn
    float depthBlur = 0.5f, blurRandomness = 0.25f;
    float intensity = 0.2f, intensityRandomness = 0.2f;
    float scale = 0.5f, scaleRandomness = 0.5f;
    Pixel color{1, 1, 1, 1};
    float colorRandomness = 0.5f;
    float coherence = 0.25f;
    float flickerAmount = 0.1f, flickerRandomness = 0.1f, flickerSmoothness = 0.5f;
    std::int32_t seed = 0;
    float drift = 0;    // t: 0.02 x the integrated speed
    float flicker = 0;  // F: the integrated flicker speed
    Size frame;
    Point2D renderScale{1, 1};
};

// The accepted orbs in drawing order: every candidate takes exactly nine draws of the seeded
// Mersenne twister, accepted or not; a candidate whose reach misses the frame is dropped.
FXX_EXPORT std::vector<Orb> generate(Field const& f);

}  // namespace fxx::orbs

namespace fxx::ops {

struct Orbs {
    static constexpr char kName[] = "orbs";
    enum class InterOrb { Add, Screen };
    struct Params {
        std::int32_t numOrbs = 60;
        float lightRadius = 75;
        bool invertLight = false;
        float falloff = 30, depthBlur = 50, blurRandomness = 25, intensity = 20, intensityRandomness = 20;
        Point2D lightSource{};
        float scale = 50, scaleRandomness = 50;
        Pixel color{1, 1, 1, 1};
        float colorRandomness = 50;
        float speed = 25;  // the drift's rate, integrated over time by the orbs themselves
        float coherence = 25, flickerAmount = 10;
        float flickerSpeed = 10;  // the flicker's rate, integrated likewise
        float flickerRandomness = 10, flickerSmoothness = 50;
        InterOrb blendMode = InterOrb::Add;
        kit::BlendMode inputBlendMode = kit::BlendMode::None;
        bool preserveAlpha = true;
        std::int32_t seed = 0;
    };
};

}  // namespace fxx::ops
