// The host side of Super LED's OpenCL passes (program "superLED", kernels/superLED.cl): each binds
// its images and values in the kernel's order and launches over the destination's data box.
#include <algorithm>
#include <cmath>

#include "core/Matrix.h"
#include "effects/stylize/superLED/superLED.h"
#include "framework/Filter.h"
#include "image/Engine.h"
#include "image/OclKernel.h"

namespace fxx::superled {

namespace {

char const kName[] = "superLED";

Pixel zeroOrGap(LedGrid const& g) { return g.gap.x != 0.0f && g.gap.y != 0.0f ? g.gapColor : Pixel{}; }

ImagePtr like(Engine& engine, Image const& image, Box const& box) {
    Image::Descriptor d = image.descriptor();
    d.channelMask = Image::kChannelMask_RGBA;
    d.alphaType = Image::alphaFor(d.channelMask, image.alphaType);
    d.dod = box;
    return engine.create(d, Image::kType_Engine);
}

}  // namespace

void shapeTextureGpu(Engine& engine, LedGrid const& g, Point2D rs, Image& texture) {
    Box const& t = texture.dod;
    float const sx = float(t.width()), sy = float(t.height());
    Point2D const scale{g.ledSize.x / sx, g.ledSize.y / sy};
    float const A = g.edgeFadeOn ? g.edgeFadeAmt : 1.0f, W = g.edgeFadeOn ? g.edgeFadeWidth : 0.0f;
    Point2D const m{sx * 0.5f + 0.5f, sy * 0.5f + 0.5f};
    if (g.shapeType == 0) {
        Point2D const c{sx * 0.5f, sy * 0.5f};  // the square's centre: the texture's own
        Point2D const f{std::max(0.0f, c.x - 3.0f * rs.x), std::max(0.0f, c.y - 3.0f * rs.y)};
        ocl::Kernel::Runner(kit::kernel(kName, engine, "superLED.square")).args(texture, f, A, W, c).executePadded(t);
    } else if (g.shapeType == 1) {
        float const r = g.ledSize.x * 0.5f;
        ocl::Kernel::Runner(kit::kernel(kName, engine, "superLED.circle"))
            .args(texture, scale, m, r, std::max(1.0f, r - 2.0f * rs.x), g.xyRatio, A, W)
            .executePadded(t);
    } else {
        Point2D ic{sx * 0.5f, sy * 0.5f};
        if (g.sideCnt % 2 != 0) ic.y = ic.x * g.polygonCenter.y / g.polygonCenter.x;
        float const angleSide = 6.2831855f / float(g.sideCnt);
        ocl::Kernel::Runner(kit::kernel(kName, engine, "superLED.polygon"))
            .args(texture, std::int32_t(g.sideCnt), scale, ic, g.radius, angleSide, g.xyRatio, A, W)
            .executePadded(t);
    }
}

ImagePtr cellColoursGpu(Engine& engine, LedGrid const& g, Image const& source, Image const* blinkMap, Box const& cellBox) {
    Box const& s = source.dod;
    bool const blink = g.blinkLeds > 0.0f && g.blinkIntensity > 0.0f && blinkMap;
    float const w = g.xySize.x, h = g.xySize.y, bi = g.blinkIntensity * 0.01f;
    ImagePtr const cells = like(engine, source, cellBox);
    if (g.stagger != 2) {
        ImagePtr const column = like(engine, source, Box(s.x0, s.y0, s.x1, s.y0 + g.rows));
        ocl::Kernel::Runner(kit::kernel(kName, engine, "superLED.sumColumnLEDColor")).args(*column, source, g.yOffset[0], h).executePadded(column->dod);
        Point2D const offsets{g.xOffset[0], g.xOffset[1]};
        if (blink)
            ocl::Kernel::Runner(kit::kernel(kName, engine, "superLED.sumRowLEDColorWithBlink")).args(*cells, *column, *blinkMap, offsets, w, h, bi).executePadded(cellBox);
        else
            ocl::Kernel::Runner(kit::kernel(kName, engine, "superLED.sumRowLEDColor")).args(*cells, *column, offsets, w, h).executePadded(cellBox);
    } else {
        ImagePtr const row = like(engine, source, Box(s.x0, s.y0, s.x0 + g.columns, s.y1));
        ocl::Kernel::Runner(kit::kernel(kName, engine, "superLED.sumRowLEDColorStaggerY")).args(*row, source, g.xOffset[0], w).executePadded(row->dod);
        Point2D const offsets{g.yOffset[0], g.yOffset[1]};
        if (blink)
            ocl::Kernel::Runner(kit::kernel(kName, engine, "superLED.sumColumnLEDColorStaggerYWithBlink")).args(*cells, *row, *blinkMap, offsets, h, bi).executePadded(cellBox);
        else
            ocl::Kernel::Runner(kit::kernel(kName, engine, "superLED.sumColumnLEDColorStaggerY")).args(*cells, *row, offsets, h).executePadded(cellBox);
    }
    return cells;
}

void applyDeadLedsGpu(Engine& engine, Image const& deadMap, Image const& cells, Image& out) {
    ocl::Kernel::Runner(kit::kernel(kName, engine, "superLED.deadLEDs")).args(out, cells, deadMap).executePadded(out.dod);
}

void drawLedGridGpu(Engine& engine, LedGrid const& g, Image const& cells, Image const& texture, Image const* fade, Image& out) {
    Stamp const st = stampOf(g, texture.dod);
    Point2D const xo{g.xOffset[0], g.xOffset[1]}, yo{g.yOffset[0], g.yOffset[1]};
    ocl::Kernel::Runner(kit::kernel(kName, engine, g.stagger == 2 ? "superLED.drawLEDGridStaggerY" : "superLED.drawLEDGrid"))
        .args(out, cells, texture, fade ? *fade : cells, std::int32_t(fade ? 1 : 0), g.xySize, xo, yo, g.gap, st.texScale,
              st.imageCenter, st.shapeCenter, g.gapColor, g.fadeAmt, std::int32_t(g.gradientMapUsed ? 1 : 0))
        .executePadded(out.dod);
}

void spreadCellsGpu(Engine& engine, LedGrid const& g, Image const& cells, Image& out) {
    Point2D const xo{g.xOffset[0], g.xOffset[1]}, yo{g.yOffset[0], g.yOffset[1]};
    ocl::Kernel::Runner(kit::kernel(kName, engine, g.stagger == 2 ? "superLED.drawLEDGridStaggerYImage" : "superLED.drawLEDGridImage"))
        .args(out, cells, g.xySize, xo, yo)
        .executePadded(out.dod);
}

void drawLedsOverImageGpu(Engine& engine, LedGrid const& g, Image const& over, Image const& cells, Image const& texture,
                          Image const* fade, Image& out) {
    Stamp const st = stampOf(g, texture.dod);
    Point2D const xo{g.xOffset[0], g.xOffset[1]}, yo{g.yOffset[0], g.yOffset[1]};
    ocl::Kernel::Runner(kit::kernel(kName, engine, g.stagger == 2 ? "superLED.drawLEDGridStaggerYGap" : "superLED.drawLEDGridGap"))
        .args(out, over, cells, texture, fade ? *fade : cells, std::int32_t(fade ? 1 : 0), g.xySize, xo, yo, g.gap,
              st.texScale, st.imageCenter, st.shapeCenter, g.gapColor, g.fadeAmt, std::int32_t(g.gradientMapUsed ? 1 : 0))
        .executePadded(out.dod);
}

void fillSize0Gpu(Engine& engine, LedGrid const& g, Image const& source, Image& out) {
    ocl::Kernel::Runner(kit::kernel(kName, engine, "superLED.drawLEDGridSize0")).args(out, source, zeroOrGap(g)).executePadded(out.dod);
}

void edgeBlurredGpu(Engine& engine, Image const& src, Image const& blurred, Image& out) {
    ocl::Kernel::Runner(kit::kernel(kName, engine, "superLED.getEdgeBlurredImage")).args(out, src, blurred).executePadded(src.dod);
}

void scaleImageGpu(Engine& engine, Image const& src, Point2D scale, bool down, Image& out) {
    ocl::Kernel::Runner(kit::kernel(kName, engine, down ? "superLED.scaleDownImage" : "superLED.scaleUpImage")).args(out, src, scale).executePadded(out.dod);
}

void combineNoiseMapsGpu(Engine& engine, Image const& n0, Image const& n1, Image const& n2, Image& out) {
    ocl::Kernel::Runner(kit::kernel(kName, engine, "superLED.combineNoiseMaps")).args(out, n0, n1, n2).executePadded(out.dod);
}

void resampleToLedGridGpu(Engine& engine, LedGrid const& g, Image const& m, Image& out) {
    Box const& mb = m.dod;
    if (mb.isEmpty() || out.dod.isEmpty() || m.size.width <= 0 || m.size.height <= 0) return;
    // Output pixel (x, y) reads the map at (x0 + (x - x0) / sx, y0 + (y - y0) / sy): the frame
    // shrunk to the grid about the map's origin, inverted.
    float const sx = float(g.columns) / float(m.size.width), sy = float(g.rows) / float(m.size.height);
    float const x0 = float(mb.x0), y0 = float(mb.y0);
    float const inverse[16] = {1.0f / sx, 0, 0, 0, 0, 1.0f / sy, 0, 0, 0, 0, 1, 0, x0 - x0 / sx, y0 - y0 / sy, 0, 1};
    // The texture transform's resampler, its tent filter (position 1) over a 4 x 4 window, edges
    // transparent (mode 0), no displacement.
    ocl::Kernel::Runner(kit::kernel(kName, engine, "transform.transform"))
        .args(m, m, out, mb, Matrix(inverse), std::int32_t(0), std::int32_t(1), Point2D{1, 1}, Point2D{2, 2},
              std::int32_t(m.channelMask), Point2D{0, 0})
        .execute(out.dod);
}

}  // namespace fxx::superled
