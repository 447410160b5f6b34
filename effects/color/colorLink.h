#pragma once
// "colorLink" (effects/color/colorLink.cpp), Color Link, as its parents set it: the values it
// declares itself and its menus. Its film glow ("filmGlow.*") and colour correction ("cc.*") are
// its children's, forwarded under those scopes: a parent that shows them forwards them in turn.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct ColorLink {
    static constexpr char kName[] = "colorLink";
    // "sample.method": six statistics over a region of the sample, or its blurred copy.
    enum class Method : std::uint32_t { Average, Median, Brightest, Darkest, MaxRgb, MinRgb, DiffuseColor };
    // "sample.type": the sample at one frame of the effect, or at the current one.
    enum class Type : std::uint32_t { Static, Dynamic };
    // "sample.region": where the statistics look.
    enum class Region : std::uint32_t { FullFrame, PointRadius };
    // "sample.flip": how the diffuse copy is mirrored.
    enum class Flip : std::uint32_t { Off, FlipX, FlipY, FlipXY };
    // "shadow.order": the drop shadow before or after the film glow.
    enum class ShadowOrder : std::uint32_t { PreGlow, PostGlow };
    // "applyMode": the composite's blend modes without "None" and "Under", in their order.
    enum class Blend : std::uint32_t {
        Normal, Lighten, Darken, Multiply, Screen, Difference, Lighter, Darker, ScaleMultiply, ScaleScreen,
        DifferenceX2, DifferenceX4, Add, Subtract, Overlay, SoftLight, HardLight, Hue, Saturation, Color, Lightness,
        Stencil,
    };
    struct Params {
        Method method = Method::DiffuseColor;
        Type type = Type::Dynamic;
        std::int32_t frame = 1;  // frames from the start of the effect ("Static")
        Region region = Region::FullFrame;
        Point2D center{0, 0};  // from the sample's centre, in its width and height
        float radius = 20;     // percent of the sample's height
        float blur = 300;      // the blur's size (thousandths of the frame height)
        Flip flip = Flip::Off;
        float opacity = 100;  // percent
        Blend applyMode = Blend::SoftLight;
        bool glow = false;    // "filmGlow.enable"
        bool cc = false;      // "cc.enable"
        bool shadow = false;  // "shadow.enable"
        ShadowOrder shadowOrder = ShadowOrder::PreGlow;
        Pixel shadowColor{0, 0, 0, 0};
        float shadowOpacity = 50;  // percent
        float shadowBlur = 15;
        Point2D shadowPosition{0.005f, 0.005f};
    };
};

}  // namespace fxx::ops
