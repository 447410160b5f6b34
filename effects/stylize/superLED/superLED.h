#pragma once
// The pieces of "superLED" (the effect "Super LED", superLED.cpp) that its stages share and its
// tests check on their own: the settings record read once per render, the grid record laid out
// over a box, and the CPU passes of the LED grid (shape texture, cell colours, dead LEDs, drawing,
// the edge-blurred composite, the resampling and the noise-map merge).
//
// Images are host float pictures: four-channel ones hold r, g, b, a per pixel, one-channel ones a
// single float; pixel (x, y) lies in the data box. The passes run on the calling thread unless they
// say otherwise, and read every input through clamped coordinates or box tests, so no pass reads
// outside an image.
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "core/Export.h"
#include "core/Geometry.h"
#include "framework/Kit.h"
#include "framework/Operator.h"
#include "image/Image.h"

namespace fxx {
class Engine;
}

namespace fxx::superled {

using ImagePtr = boost::intrusive_ptr<Image>;

// Every parameter value a render uses, read once at the render's time (readSettings) through the
// effect's table (settingsTable), whose rows fill these fields. Percentages marked "fraction" are
// stored times 0.01.
struct Settings {
    struct FilmGlow {
        bool enable = false;
        float glowIntensity = 0;
        Pixel glowColor;
        float glowRadius = 0;
        Point2D glowRadiusXY;
        float glowThreshold = 0, glowFromAlpha = 0, glowUnderLED = 0;
        std::int32_t edgeMode = 0;
        bool rgbScaleEnable = false;
        float redScale = 0;
        Point2D redScaleXY;
        float greenScale = 0;
        Point2D greenScaleXY;
        float blueScale = 0;
        Point2D blueScaleXY;
    } filmGlow;
    struct Flicker {
        bool enable = false;
        float speed = 0;
        float hue = 0, brightness = 0, saturation = 0;  // fractions
        std::int32_t flickerType = 0;
        float flickerRandomness = 0, intensityRandomness = 0;
        std::int32_t seed = 0;
        float blinkLEDs = 0, randBlinkLeds = 0, blinkIntensity = 0;
        float blinkSpeed = 0;  // fraction
    } flicker;
    bool keyLightEnable = false;
    bool smokeEnable = false;
    struct PrismBlur {
        bool enable = false;
        float amount = 0, weight = 0;
        Pixel startColor, midColor, endColor;
    } prismBlur;
    bool postccEnable = false;
    struct VideoGlitch {
        bool enable = false;  // "videoGlitch.lineShift"
        float minimumIntensity = 0, intensityRandomness = 0, shiftAmount = 0, density = 0, runLength = 0;
        std::int32_t seed = 0;
        bool enableShake = false;
        float shakeMinimumIntensity = 0, shakeIntensityRandomness = 0, shakeAmount = 0, shakeX = 0, shakeY = 0,
              shakeRgbSplit = 0;
        float glitchIntensity = 0, glitchInterval = 0, glitchDuration = 0;
    } videoGlitch;
    struct Led {
        float scale = 0;       // percent
        Point2D cellScale;     // "superLED.scaleXY" x F: pixels of the working resolution
        float gap = 0;         // percent
        Point2D gapScale;      // "superLED.gapXY" x F
        std::int32_t shapeType = 0, polygonSide = 0;
        bool edgeFadeOn = false;
        float edgeFadeAmt = 0, edgeFadeWidth = 0;
        std::int32_t stagger = 0, gapFillType = 0;
        Pixel gapFillColor;
        float deadLeds = 0, randLeds = 0;
        std::int32_t deadLedSeed = 0;
        Box requestedOutputBox;
        Point2D requestedRenderScale;
    } led;
    struct Tint {
        Pixel color;
        float opacity = 0;
    } tint;
    struct TextureDve {
        bool enable = false;
        Point2D cp1, cp2, cp3, cp4, position;
        float rotate = 0, scaleMultiplier = 0;
        Point2D scale, shear;
        std::int32_t edgeMode = 0;
    } textureDve;
    std::int32_t applyMode = 0;
    struct FadeMap {
        bool enable = false;
        std::int32_t srcType = 0;
        float amount = 0;  // fraction
        std::int32_t matteChannel = 0;
        bool usePostFlickerSrc = false;
        float blackLevel = 0, whiteLevel = 0, matteBlur = 0;
        bool edgeBlurOn = false;  // "Blurred RGB"
        bool sharpRgb = false;    // "Blurred RGB" off
    } fadeMap;
};

// The effect's declaration table: its ports, groups, children's places and parameters, each row
// that a render reads filling its field of Settings.
FXX_EXPORT kit::Decl<Settings> const& settingsTable();

// Reads every value into `s` and chooses the working resolution: when one pixel of a 1920-wide
// full-resolution frame falls below half a pixel of this render, the context's roi, dod, size and
// render scale are enlarged (the requested ones are kept in s.led). Menu positions and the polygon
// side count are held within their menus and range.
FXX_EXPORT void readSettings(Settings& s, Operator::InputContext const& in, Operator::EvalContext& ctx);

// The blend-menu position (0 to 11) as "alphaComposite"'s mode; a stored position beyond the menu
// is held at its ends.
FXX_EXPORT std::int32_t blendModeOf(std::int32_t applyMode);

// The grid of LED cells over a layout box, filled once per render.
struct LedGrid {
    std::int32_t shapeType = 0;
    std::int32_t sideCnt = 0;
    Point2D gap;      // half the gap between neighbouring LEDs
    Point2D ledSize;  // LED width w and height h'
    Point2D xySize;   // cell pitch
    std::int32_t columns = 0, rows = 0;
    float xOffset[2] = {0, 0};  // first cell's x for even and odd rows
    float yOffset[2] = {0, 0};  // first cell's y for even and odd columns
    float edgeFadeAmt = 0, edgeFadeWidth = 0;
    bool edgeFadeOn = false;
    std::int32_t stagger = 0;
    float xyRatio = 0;
    float radius = 0;
    Point2D polygonCenter;
    Pixel gapColor;
    float blinkLeds = 0, blinkIntensity = 0, blinkSpeed = 0, blinkRandomness = 0;
    std::int32_t flickerSeed = 0;
    float deadLeds = 0;
    std::int32_t deadSeed = 0;
    float deadRandomness = 0;
    float fadeAmt = 0;
    bool gradientMapUsed = false;
};

FXX_EXPORT LedGrid layoutGrid(Settings const& s, Box const& box);

// How many cells of pitch p fit into `length` pixels, and where the first starts relative to the
// box (odd count, centred; two more when the remainder leaves a partial cell wider than half a cell
// at each side). `alternate` is the start of one cell fewer, for the staggered direction.
struct GridFit {
    std::int32_t count = 0;
    float offset = 0, alternate = 0;
};
FXX_EXPORT GridFit fitCells(std::int32_t length, float pitch);

// ---- the CPU passes ----

// Where the shape texture lands in a cell: LED pixels to texels, the texture's centre and the
// LED's centre (a polygon's own centre; an odd polygon's texture centre lies at the same height).
struct Stamp {
    Point2D texScale, imageCenter, shapeCenter;
};
FXX_EXPORT Stamp stampOf(LedGrid const& g, Box const& textureBox);

// The shape texture's data box: (0, 0, max(ceil(w), 5), max(ceil(h'), 5)).
FXX_EXPORT Box shapeTextureBox(LedGrid const& g);
// Fills `texture` (four channels over shapeTextureBox) with the LED's coverage in alpha, colour 0.
FXX_EXPORT void shapeTextureCpu(LedGrid const& g, Point2D renderScale, Image& texture);

// One colour per cell (cell (i, j) at (x0 + i, y0 + j) of the source's data box origin), the
// window mean of the source, with blinking from `blinkMap` (may be null) when the grid asks for it.
// `cells` is four-channel over (x0, y0, x0 + columns, y0 + rows).
FXX_EXPORT void cellColoursCpu(LedGrid const& g, Image const& source, Image const* blinkMap, Image& cells);
// Dead cells (dead-LED map value above 0, read one cell up and left) become black, alpha kept.
FXX_EXPORT void applyDeadLedsCpu(LedGrid const& g, Image const& deadMap, Image const& cells, Image& out);

// The LEDs drawn directly over every pixel of `out`'s data box; `fade` (may be null) one value per
// cell over the cell image's box.
FXX_EXPORT void drawLedGridCpu(LedGrid const& g, Image const& cells, Image const& texture, Image const* fade, Image& out);
// Every pixel takes its cell's colour (the blocky picture the glitch and the glow work on).
FXX_EXPORT void spreadCellsCpu(LedGrid const& g, Image const& cells, Image& out);
// The LEDs drawn over the processed picture `over` (its colour per pixel, the cells' coverage).
FXX_EXPORT void drawLedsOverImageCpu(LedGrid const& g, Image const& over, Image const& cells, Image const& texture,
                                     Image const* fade, Image& out);
// Zero-size LEDs: every pixel is the gap colour (when both gap components are non-zero, else 0)
// times the source's alpha at that pixel (0 outside the source).
FXX_EXPORT void fillSize0Cpu(LedGrid const& g, Image const& source, Image& out);

// The masked bilinear sample: taps outside the data box give their weight back to the others when
// those hold at most 0.75 of it; channels above 1 become 1.
FXX_EXPORT Pixel getInterpolatePixel(Image const& image, float x, float y);
// out = src over its own blurred copy (rgb by src alpha, alpha summed up to 1) over src's data box;
// a position outside `blurred` reads its nearest edge pixel.
FXX_EXPORT void edgeBlurredCpu(Image const& src, Image const& blurred, Image& out);
// Fills out's data box from `src` at (x * scale.x, y * scale.y): the nearest pixel (clamped to the
// source's box) when up, the masked bilinear sample when down.
FXX_EXPORT void scaleImageCpu(Image const& src, Point2D scale, bool down, Image& out);
// The noise-map merge: N0 where N1 < 0, else N2 where N0 > 0, else N0 (one-channel images, read at
// the same coordinates, 0 outside their boxes).
FXX_EXPORT void combineNoiseMapsCpu(Image const& n0, Image const& n1, Image const& n2, Image& out);

// The fade map M as one value per cell: `out` over (x0, y0, x0 + columns, y0 + rows) of M's data
// box origin, M's frame shrunk to the grid and read by a 4 x 4 Catmull-Rom filter (transparent
// beyond M's data box).
FXX_EXPORT void resampleToLedGridCpu(LedGrid const& g, Image const& m, Image& out);

// The three "perlinNoise" runs of a noise map (kind 0 blink, 1 dead LEDs): offsets and seeds.
struct NoiseRuns {
    float offset[3] = {0, 0, 0};
    std::int32_t seed[3] = {0, 0, 0};
    float zpos = 0;  // of the third run
};
FXX_EXPORT NoiseRuns noiseRuns(LedGrid const& g, std::int32_t kind, double time, double frameRate);

// ---- the OpenCL passes (program "superLED"), on device images of the OpenCL engine ----
//
// Each fills its destination over the destination's data box by the rules of its CPU twin (one rule
// on both engines: the cell means divide by their sample count, the square is centred on the
// texture, the round rim's filtering starts at 1 or later and the polygon's at 0 or later, the masked
// sample counts transparent texels, the direct drawing's gap test is strict and its colour held
// below 1, the drawing over a picture's is not and its colour held to [0, 1], a soft edge there
// takes the gap colour under the picture's alpha, the fade map is sampled with a tent).
FXX_EXPORT void shapeTextureGpu(Engine& engine, LedGrid const& g, Point2D renderScale, Image& texture);
// Makes the column (or row) image and the cell image over `cellBox`; returns the cells.
FXX_EXPORT ImagePtr cellColoursGpu(Engine& engine, LedGrid const& g, Image const& source, Image const* blinkMap, Box const& cellBox);
FXX_EXPORT void applyDeadLedsGpu(Engine& engine, Image const& deadMap, Image const& cells, Image& out);
FXX_EXPORT void drawLedGridGpu(Engine& engine, LedGrid const& g, Image const& cells, Image const& texture, Image const* fade,
                               Image& out);
FXX_EXPORT void spreadCellsGpu(Engine& engine, LedGrid const& g, Image const& cells, Image& out);
FXX_EXPORT void drawLedsOverImageGpu(Engine& engine, LedGrid const& g, Image const& over, Image const& cells,
                                     Image const& texture, Image const* fade, Image& out);
FXX_EXPORT void fillSize0Gpu(Engine& engine, LedGrid const& g, Image const& source, Image& out);
FXX_EXPORT void edgeBlurredGpu(Engine& engine, Image const& src, Image const& blurred, Image& out);
FXX_EXPORT void scaleImageGpu(Engine& engine, Image const& src, Point2D scale, bool down, Image& out);
FXX_EXPORT void combineNoiseMapsGpu(Engine& engine, Image const& n0, Image const& n1, Image const& n2, Image& out);
// The fade map as one value per cell over out's data box, through the texture transform's kernel
// ("transform.transform") with its tent filter: each value is the map's bilinear sample at the
// point resampleToLedGridCpu reads with the same tent (transparent beyond the map's data box).
FXX_EXPORT void resampleToLedGridGpu(Engine& engine, LedGrid const& g, Image const& m, Image& out);

}  // namespace fxx::superled
