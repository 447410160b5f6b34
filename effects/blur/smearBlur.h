#pragma once
// The smear family as its parents set it (effects/blur/SmearBlurCommon.h): "smearBlur" here,
// "smearBlurTransition", "prismBlur" and "prismBlurTransition" in the headers of their names. The
// four read the same parameters; the prism forms' weight is on by default, the smear forms' off.
#include "core/Export.h"
#include "core/Geometry.h"
#include "framework/BlendMode.h"

namespace fxx::ops {

// Exported: the family's path and sample count (SmearBlurCommon.h) are instantiated for the forms'
// Params and called from other libraries.
struct FXX_EXPORT Smear {
    enum class SmoothMode { Automatic, Manual };
    enum class EdgeMode { Transparent, Repeat, Reflect };

    // The parameters with the prism weight's default of the form (percent).
    template <int kPrismWeight>
    struct ParamsOf {
        SmoothMode smoothMode = SmoothMode::Automatic;
        double smoothness = 50;            // percent
        float prismWeight = kPrismWeight;  // percent, "prism.weight"
        Pixel color1{0, 0, 1, 1}, color2{0, 1, 0, 1}, color3{1, 0, 0, 1};  // "prism.color1" ... short to long
        // "transform.*"
        double xformScale = 100;  // percent, "Global Transform"
        bool lockCenter = true;
        Point2D centerStart{}, centerEnd{};  // frame-relative, (0, 0) the middle
        float scaleStart = 102;          // percent
        Point2D scaleStartXY{100, 100};  // percent per axis
        float scaleEnd = 98;
        Point2D scaleEndXY{100, 100};
        float angleStart = 0, angleEnd = 0;  // degrees
        Point2D positionStart{}, positionEnd{};  // fractions of the frame
        float spiralTurns = 0;
        float spiralDistance = 0;  // thousandths of the frame height per turn
        float falloff = 0;         // percent, -100..100
        kit::BlendMode applyMode = kit::BlendMode::None;
        float applyMix = 100;  // percent
        EdgeMode edgeMode = EdgeMode::Reflect;
        bool draft = false;
    };
};

struct SmearBlur : Smear {
    static constexpr char kName[] = "smearBlur";
    using Params = ParamsOf<0>;
};

}  // namespace fxx::ops
