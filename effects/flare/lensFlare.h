#pragma once
// "lensFlare" (effects/flare/lensFlare.cpp) as its parents set it.
#include <cstdint>
#include <optional>

#include "core/Export.h"
#include "core/Geometry.h"
#include "core/ID.h"
#include "core/Value.h"

namespace fxx::ops {

struct LensFlare {
    static constexpr char kName[] = "lensFlare";
    enum class Channel { Luminance, Red, Green, Blue, Alpha };
    enum class Blend : std::int32_t { Add, Screen };  // the flare's own two modes (FlareElement)
    struct Params {
        Value flare{};
        bool linear = false;
        Blend blend = Blend::Screen;
        Pixel color{1, 1, 1, 1};
        float brightness = 100;  // percent
        Point2D position{-0.25f, -0.25f};
        Point2D pivot{};
        float scale = 100;  // percent
        float aspect = 1;
        float angle = 0;
        float blur = 0;
        // "occlusion.source", the layer the occlusion reads; parents leave it to the user or keep
        // it inside.
        std::optional<ID> occlusionSource{};
        Channel occlusionChannel = Channel::Luminance;
        bool occlusionInvert = true;
        float occlusionThreshold = 0;
        float occlusionBlur = 0;
        float flickerAmount = 0;
        float flickerSpeed = 100;
        float edgeAmount = 0;
        float edgeSize = 5;
        bool noiseAll = false;
    };
};

}  // namespace fxx::ops

namespace fxx::flare {

// Whether the Lens Flare draws its elements a band of rows at a time on the CPU where that keeps
// every bit (the rule: true) or each element over the whole region; for tests and benchmarks,
// which set it and get the previous rule back.
FXX_EXPORT bool setDrawsInBands(bool bands);

}  // namespace fxx::flare
