#pragma once
// "atmosphericGlow" (effects/filmstyle/atmosphericGlow.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct AtmosphericGlow {
    static constexpr char kName[] = "atmosphericGlow";
    // The positions of the "configuration" menu.
    enum Configuration : std::int32_t { PreGlow, PostGlow, SmokyRays, ViewSmokeMatte, ViewRays, ViewSmokyRays };
    struct Params {
        bool flickerOn = false;
        std::int32_t flickerOrder = 1;
        bool raysOn = true;
        std::int32_t raysOrder = 0;
        bool smokeOn = true;
        std::int32_t configuration = PostGlow;
        float blackLevel = 20, whiteLevel = 65, addSmoke = 0;  // percent
        bool prismOn = false;
        float prismAmount = 100;
        bool grainOn = false;
        std::int32_t grainSize = 20;  // the grain's "size", shown whole
        bool orbsOn = false;
        bool postccOn = false;
        bool vignetteOn = false;
        Pixel vignetteColor{0, 0, 0, 1};
        float vignetteOpacity = 90, vignetteBlur = 0;
        Point2D vignetteBlurXY{100, 100};
        std::int32_t vignetteMode = 1;
        float roundness = 100, vignetteSize = 90, aspect = 33, vignetteSoftness = 300;
        Point2D softnessXY{100, 100};
        // Parameters the children declare, read beside the table's.
        std::int32_t view = 0;  // the glow's "view"
        std::int32_t smokeBlendMode = 3;
        std::int32_t orbsBlendMode = 0;
        std::int32_t orbsSeed = 0;
    };
};

}  // namespace fxx::ops
