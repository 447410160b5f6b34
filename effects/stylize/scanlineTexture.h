#pragma once
// "scanlineTexture" (effects/stylize/scanlineTexture.cpp) as its parents set it, and the pattern
// geometry its render derives from a frame height.
#include <cstdint>

#include "core/Export.h"
#include "core/Geometry.h"
#include "framework/BlendMode.h"
#include "framework/PixelRows.h"

namespace fxx::ops {

struct ScanlineTexture {
    static constexpr char kName[] = "scanlineTexture";
    enum class GlowOrder : std::uint32_t { None, PreGlow, PostGlow };
    struct Params {
        bool enable = false;  // declared and hidden; the render never reads it
        float size = 4, thickness = 100, softness = 50, angle = 0, rollRGB = 0, rollSpeed = 0;
        float rollR = 0, rollG = 0, rollB = 0, noise = 0, noiseSize = 10;
        bool monochromeN = false;
        GlowOrder glowOrder = GlowOrder::None;
        float glowBrightness = 75;
        Point2D glowBlur{20, 20};
        Pixel glowColor{1, 1, 1, 1};
        kit::BlendMode applyMode = kit::BlendMode::Normal;
        float applyMix = 100;
        bool vignetteOn = false;
        Pixel vignetteColor{0, 0, 0, 1};
        double vignetteOpacity = 90;
        float vignetteBlur = 0;
        Point2D vignetteBlurXY{100, 100};
        kit::BlendMode vignetteMode = kit::BlendMode::Normal;
        float roundness = 100, vignetteSize = 90, aspect = 33, vignetteSoftness = 300;
        Point2D softnessXY{100, 100};
        float nspeed = 50;
    };
};

}  // namespace fxx::ops

namespace fxx::scanline {

// The pattern of one period for a region `height` pixels high: the period sizeQ = size / 100 x
// height / 4, the pattern's rows P = ceil(sizeQ) (1 at least), the line thickness
// ceil((P + 1) x thickness / 200), the softness q = softness / 100, the strength maxVal (1 below
// 70 % softness, falling to 0 at 100 %) and the three lines' centres within the pattern.
struct Pattern {
    float sizeQ = 0;
    int rows = 1;
    float thick = 0, q = 0, maxVal = 1;
    float centre[3] = {0, 0, 0};
};
FXX_EXPORT Pattern pattern(ops::ScanlineTexture::Params const& p, int height);

// The mapping of the pattern over the frame: the pattern point of output pixel (x, y) is
// (m0 x + m1 y' + m2, m3 x + m4 y' + m5) with y' = y + ystart, its row folded into one period of
// sizeQ pixels and scaled by yscale onto the pattern's rows.
struct Mapping {
    float m[6] = {1, 0, 0, 0, 1, 0};
    float sizeQ = 1, ystart = 0, yscale = 1;
};
// The CPU's scanline layer over F (row bands): each pixel's line strength s, the pattern (float
// RGBA, wrapping in both directions) read with 4 x 4 Catmull-Rom taps at its mapped point, darkens
// the picture I, L = (I.rgb x (1 - s.rgb x I.a), s.a x I.a), or with the apply mode "None" (mode 0)
// stands alone, L = (1 - s.rgb x I.a, s.a x I.a). L and I float RGBA over F.
FXX_EXPORT void layerCpu(Image const& pattern, Image const& I, Image& L, Box const& F, Mapping const& map, std::int32_t mode);

// How the layer is laid over the picture: "alphaComposite" at "Normal" with its blend mix and
// opacity (fractions), premultiplied compositing or with `preserveRGB` straight.
struct Over {
    float mix = 1, opacity = 1;
    bool preserveRGB = false;
};
// The layer of layerCpu laid over its picture as "alphaComposite" lays it, row by row, with the
// same bits as layerCpu followed by that child, without the layer as a picture of its own: `out`
// (straight float RGBA over F) from the picture I (float RGBA) whose pixels become straight as
// `read` says as they are read.
FXX_EXPORT void layerOverCpu(Image const& pattern, Image const& I, kit::AlphaRead read, Image& out, Box const& F,
                             Mapping const& map, std::int32_t mode, Over const& over);

// The Catmull-Rom weight at distance x, clamped to [0, 1] (the negative lobes count as 0).
inline float catrom(float x) {
    float w = 0;
    if (x >= -1 && x < 0) w = 0.5f * (2 + x * x * (-5 - 3 * x));
    else if (x >= 0 && x <= 1) w = 0.5f * (2 + x * x * (-5 + 3 * x));
    else if (x >= -2 && x < -1) w = 0.5f * (4 + x * (8 + x * (5 + x)));
    else if (x > 1 && x <= 2) w = 0.5f * (4 + x * (-8 + x * (5 - x)));
    return w < 0 ? 0 : w > 1 ? 1 : w;
}

}  // namespace fxx::scanline
