/*
 * Paints pixels, segments and triangles straight into a locked block of texture memory described
 * by a RasterTarget. Callers fill in the base, row stride, size and format, then set the clip from
 * a viewport before drawing. Segments and triangles first snap their corners to a fixed subpixel
 * grid, then pass each covered pixel to writePixel, which applies the clip and converts the colour
 * to the target's format. Clearing takes the same path but ignores the clip, and nothing here
 * blends: a later write replaces an earlier one.
 */
#include "platform/metal/Rasteriser.h"

#include <Imath/half.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fxx::platform::metal {

namespace {

// Pixel centres, at .5, also lie on this grid. Edge values at ordinary texture coordinates
// therefore come out exact in double, which the comparisons with zero in fillTriangle depend on.
constexpr double kSubpixels = 256.0;

// For example, 10.3 * 256 = 2636.8 rounds to 2637, giving 10.30078125.
double snap(double v) { return std::round(v * kSubpixels) / kSubpixels; }

FramebufferPoint snap(FramebufferPoint p) { return {snap(p.x), snap(p.y)}; }

// Clamping before the conversion keeps the result within a byte. Halves round up: 0.5 * 255 =
// 127.5 becomes 128.
std::uint8_t unorm8(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 1.0f) return 255;
    return std::uint8_t(std::lround(v * 255.0f));
}

// Edge function of the directed edge (a, b) at p: positive on one side, zero on the line.
double edge(FramebufferPoint a, FramebufferPoint b, double px, double py) {
    // With y down, the edge from (0, 0) to (4, 0) gives 4 * 1 - 0 * 1 = 4 at (1, 1), so the
    // positive side is below an edge that runs right.
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

}  // namespace

// A pixel belongs to the viewport when its centre does, with the far side excluded. Origin 0.5 and
// width 2 give columns 0 and 1: centre 0.5 is in, centre 2.5 is out. Width and height must be set
// first, as they bound the result.
void RasterTarget::clipToViewport(MTLViewport const& viewport) {
    clipX0 = std::max(0, int(std::ceil(viewport.originX - 0.5)));
    clipY0 = std::max(0, int(std::ceil(viewport.originY - 0.5)));
    clipX1 = std::min(width, int(std::ceil(viewport.originX + viewport.width - 0.5)));
    clipY1 = std::min(height, int(std::ceil(viewport.originY + viewport.height - 0.5)));
}

void writePixel(RasterTarget const& t, int x, int y, float const rgba[4]) {
    if (x < t.clipX0 || x >= t.clipX1 || y < t.clipY0 || y >= t.clipY1) return;
    // Checked apart from the clip, so a clip that reaches past the texture still cannot cause a
    // write outside its memory.
    if (x < 0 || y < 0 || x >= t.width || y >= t.height || !t.base) return;
    std::uint8_t* row = t.base + std::size_t(y) * t.bytesPerRow;
    switch (t.format) {
    case MTLPixelFormatBGRA8Unorm: {
        // Memory order is blue, green, red, alpha, so red and blue swap places relative to rgba.
        std::uint8_t* p = row + std::size_t(x) * 4;
        p[0] = unorm8(rgba[2]);
        p[1] = unorm8(rgba[1]);
        p[2] = unorm8(rgba[0]);
        p[3] = unorm8(rgba[3]);
        break;
    }
    case MTLPixelFormatRGBA16Float: {
        std::uint16_t bits[4];
        for (int c = 0; c < 4; ++c) bits[c] = Imath::half(rgba[c]).bits();
        std::memcpy(row + std::size_t(x) * 8, bits, 8);
        break;
    }
    case MTLPixelFormatRGBA32Float: std::memcpy(row + std::size_t(x) * 16, rgba, 16); break;
    default: break;
    }
}

void readPixel(RasterTarget const& t, int x, int y, float rgba[4]) {
    // Zeroed first, so a position outside the texture or an unsupported format reads as
    // transparent black. The clip plays no part in reading.
    rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0;
    if (x < 0 || y < 0 || x >= t.width || y >= t.height || !t.base) return;
    std::uint8_t const* row = t.base + std::size_t(y) * t.bytesPerRow;
    switch (t.format) {
    case MTLPixelFormatBGRA8Unorm: {
        std::uint8_t const* p = row + std::size_t(x) * 4;
        rgba[0] = p[2] / 255.0f;
        rgba[1] = p[1] / 255.0f;
        rgba[2] = p[0] / 255.0f;
        rgba[3] = p[3] / 255.0f;
        break;
    }
    case MTLPixelFormatRGBA16Float: {
        std::uint16_t bits[4];
        std::memcpy(bits, row + std::size_t(x) * 8, 8);
        for (int c = 0; c < 4; ++c) {
            Imath::half h;
            h.setBits(bits[c]);
            rgba[c] = float(h);
        }
        break;
    }
    case MTLPixelFormatRGBA32Float: std::memcpy(rgba, row + std::size_t(x) * 16, 16); break;
    default: break;
    }
}

void clear(RasterTarget const& target, float const rgba[4]) {
    // Works on a copy so that opening the clip to the whole texture leaves the caller's clip
    // alone.
    RasterTarget whole = target;
    whole.clipX0 = whole.clipY0 = 0;
    whole.clipX1 = whole.width;
    whole.clipY1 = whole.height;
    for (int y = 0; y < whole.height; ++y)
        for (int x = 0; x < whole.width; ++x) writePixel(whole, x, y, rgba);
}

void drawSegment(RasterTarget const& target, FramebufferPoint a, FramebufferPoint b, float const rgba[4]) {
    a = snap(a);
    b = snap(b);
    // Infinite or NaN coordinates must go before the conversions to int below, which are undefined
    // for them.
    if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) return;
    double const dx = b.x - a.x, dy = b.y - a.y;
    double const longest = std::max(std::fabs(dx), std::fabs(dy));
    // Segments far larger than any texture are cut to what can touch it.
    if (longest > 1 << 20) return;
    // One step per pixel of the longer axis leaves no gaps: a length of 3.5 gives n = 4 and five
    // samples, both ends included.
    int const n = int(std::ceil(longest));
    // Handled apart because the loop below divides by n.
    if (n == 0) {
        writePixel(target, int(std::floor(a.x)), int(std::floor(a.y)), rgba);
        return;
    }
    for (int i = 0; i <= n; ++i) {
        double const t = double(i) / n;
        writePixel(target, int(std::floor(a.x + dx * t)), int(std::floor(a.y + dy * t)), rgba);
    }
}

void fillTriangle(RasterTarget const& target, FramebufferPoint a, FramebufferPoint b, FramebufferPoint c,
                  float const rgba[4]) {
    a = snap(a);
    b = snap(b);
    c = snap(c);
    for (FramebufferPoint const& p : {a, b, c})
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    double area = edge(a, b, c.x, c.y);
    // Corners on one line enclose nothing, and their sign could not settle the order.
    if (area == 0) return;
    // Clockwise on screen (y down), so that every edge function is positive inside.
    if (area < 0) std::swap(b, c);
    // Top-left rule: in this order a top edge runs right along a row with the inside below it, a
    // left edge runs up.
    auto owns = [](FramebufferPoint from, FramebufferPoint to) {
        // Neighbouring triangles run along a shared edge in opposite directions, so just one of
        // them owns it, and a pixel centre on that edge is painted once, with neither gap nor
        // overlap.
        double const ex = to.x - from.x, ey = to.y - from.y;
        return (ey == 0 && ex > 0) || ey < 0;
    };
    bool const ownAB = owns(a, b), ownBC = owns(b, c), ownCA = owns(c, a);
    // The loops cover only the bounding box cut to the clip. The upper limits are inclusive, hence
    // the - 1, and a triangle wholly outside leaves an empty range.
    int const x0 = std::max(target.clipX0, int(std::floor(std::min({a.x, b.x, c.x}))));
    int const x1 = std::min(target.clipX1 - 1, int(std::ceil(std::max({a.x, b.x, c.x}))));
    int const y0 = std::max(target.clipY0, int(std::floor(std::min({a.y, b.y, c.y}))));
    int const y1 = std::min(target.clipY1 - 1, int(std::ceil(std::max({a.y, b.y, c.y}))));
    for (int y = y0; y <= y1; ++y) {
        double const py = y + 0.5;
        for (int x = x0; x <= x1; ++x) {
            double const px = x + 0.5;
            // For corners (0, 0), (4, 0), (0, 4), the centre (1.5, 2.5) gives e1 = -4 * 2.5 - 4 *
            // -2.5 = 0. That edge runs down and is not owned, so the pixel is left out.
            double const e0 = edge(a, b, px, py), e1 = edge(b, c, px, py), e2 = edge(c, a, px, py);
            bool const in0 = e0 > 0 || (e0 == 0 && ownAB);
            bool const in1 = e1 > 0 || (e1 == 0 && ownBC);
            bool const in2 = e2 > 0 || (e2 == 0 && ownCA);
            if (in0 && in1 && in2) writePixel(target, x, y, rgba);
        }
    }
}

}  // namespace fxx::platform::metal
