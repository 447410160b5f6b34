#pragma once
// References for Super LED's passes, written from their definitions in double precision, for the
// CPU tests and the OpenCL tests alike (one rule on both engines); `gpu` selects only how the
// engine lays out a picture (the fade map in one channel on the device).
#include <algorithm>
#include <cmath>

#include "effects/stylize/superLED/superLED.h"

namespace fxx::ledref {

using superled::LedGrid;
using superled::Settings;

struct D4 {
    double v[4] = {0, 0, 0, 0};
};

// A float host picture over the box (one or four channels), zeroed.
superled::ImagePtr picture(Box box, int channels = 4);
void set(Image& img, int x, int y, Pixel p);
Pixel get(Image const& img, int x, int y);
// A pattern with some transparent pixels that still carry colour.
superled::ImagePtr pattern(Box box, unsigned seed);

// The cell mean by the definition (rows layout: transparent samples left out).
D4 referenceCell(LedGrid const& g, Image const& src, int i, int j, bool gpu);
// The shape texture's texel (x, y) of an sx x sy texture.
double shapeRef(LedGrid const& g, Point2D rs, int sx, int sy, int x, int y, bool gpu);
// The masked bilinear sample.
D4 sampleRef(Image const& img, double px, double py, bool gpu);
// The drawing of one pixel: directly, or over the picture `over`.
D4 drawRef(LedGrid const& g, Image const& cells, Image const& tex, Image const* fade, int x, int y, Image const* over, bool gpu);

// A grid over the box with its cells, its shape texture and (optionally) a fade map with cells
// outside it, faded, and switched off; an output picture over the box.
struct Scene {
    LedGrid g;
    superled::ImagePtr cells, tex, fade, out;
};
Scene scene(Settings const& s, Box box, bool withFade);

// The fade map's value for a cell, read at the map point (u, v): Catmull-Rom over a 4 x 4 window
// from trunc - 2 (the CPU), or the tent (bilinear) over the window floor(q - 2) ... ceil(q + 2) - 1
// (OpenCL); taps beyond the map read 0 and keep their weight.
double fadeRef(Image const& m, double u, double v, bool gpu);
// A 1920 x 1080 fade map brought to a 97 x 55 grid on the engine: cell (i, j) reads the map at
// (i x 1920 / 97, j x 1080 / 55), by the engine's filter.
void expectFadeMapOnTheGrid(Engine* engine, bool gpu);

// The LED frame of an opaque source as the effect draws it without fade map, blinking or dead
// LEDs, by one engine's rules in double precision: the cells, the shape texture at render scale
// (1, 1) and, per pixel, the direct drawing or (`overSpread`, the glitch and glow road) the drawing
// over the cells spread across the frame with transparent gaps. Straight colour over the box.
superled::ImagePtr ledFrameRef(Settings const& s, Image const& src, Box box, bool overSpread, bool gpu);

// Renders "superLED" on the engine over a 960 x 540 frame (no working-resolution change) with
// every finishing stage off and the blend "None", for a table of shapes, layouts and both roads,
// and checks each frame against ledFrameRef by the engine's rules.
void expectLedFramesByHand(Engine& engine, bool gpu);

}  // namespace fxx::ledref
