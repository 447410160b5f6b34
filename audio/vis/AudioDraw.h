#pragma once
// The per-pixel drawing of the audio visualiser's columns on the CPU, the twin of the program
// "audio" (kernels/audio.cl): the 22 kernels as a table of (cells, shape, sampling, edge), the
// choice of kernel for a render, and the arguments of one pass.
#include <array>
#include <cstdint>

#include "core/Export.h"
#include "core/Geometry.h"
#include "core/ID.h"
#include "image/Engine.h"
#include "image/Image.h"

namespace fxx::audiovis {

enum class Cells { Freq, FreqBars, Time, TimeBars, TimeAbs, TimeBarsAbs, TimeAbsSingle };
enum class Shape { Box, Ellipse, Circle, HalfCircle };
enum class Edge { Hard, Soft, Solid };

struct Kernel {
    char const* name;  // in the program "audio"
    Cells cells;
    Shape shape;
    Edge edge;
    float step;  // 3 × 3 samples this far apart in pixels; 0 for one sample
    bool solid;  // no cut above the column's top (the solid kernels)
};

// The 22 kernels in the program's order.
FXX_EXPORT std::array<Kernel, 22> const& kernels();
// The kernel of a program name ("audio.freq_rect"); throws for a name the program does not hold.
FXX_EXPORT Kernel const& kernel(ID const& name);

// The choice of kernel (domain 0 Waveform, 1 Frequency; dot style 0 Rectangle … 3 Half Circle;
// display style 0 Bars, 1 Dots, 2 Single Dot; waveform style 0 Absolute Value, 1 Range).
FXX_EXPORT ID kernelName(int domain, int dotStyle, int displayStyle, int waveformStyle, bool solid);

// The arguments of one pass, as the kernels take them.
struct DrawParams {
    float const* values = nullptr;  // one per column
    float samples = 0;              // N
    float imageSize[2] = {0, 0};    // W, H
    float par = 1, width = 0, height = 0, roundness = 0, density = 0, scale = 1;
    float taperEnabled = 0, taperRelative = 0, taperAxis = 0, taperInvert = 0, showPeak = 0;
    Pixel color{1, 1, 1, 1};
};

// The colour of frame pixel (x, y) by the kernel.
FXX_EXPORT Pixel shadePixel(Kernel const& k, DrawParams const& p, float x, float y);
// Every pixel of `box` into the float RGBA image `dst` (whose data box holds `box`), in row bands;
// straight colour with the coverage in alpha, or that colour times the coverage (the products the
// engine's premultiplication gives) when `premultiplied`.
FXX_EXPORT void drawCpu(Box const& box, Image& dst, Kernel const& k, DrawParams const& p, bool premultiplied = false);
// One pass on either engine into `dst` (float RGBA over `box`): drawCpu, or the kernel of the
// program "audio" over a read-only device buffer of the values (a blocking write).
FXX_EXPORT void draw(Engine& engine, boost::intrusive_ptr<Image> const& dst, Box const& box, Kernel const& k,
                     DrawParams const& p);

}  // namespace fxx::audiovis
