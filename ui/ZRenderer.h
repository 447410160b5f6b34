#pragma once
// Fills paths into 8-bit pixel buffers with anti-aliased edges.
//
// DrawPath iterates the path (curves flattened into 24 segments each), transforms every segment by
// the optional matrix and turns it into edge cells, one per crossed sub-scanline (8 per pixel row,
// x in 1/256 pixel). The cells are sorted by row, then x, then direction, and one pass over them
// computes each pixel's coverage under the even-odd (rule 0) or non-zero (any other rule) fill
// rule and writes it through the stencil:
//   - colour mode: a four-channel 8-bit buffer (bytes blue, green, red, alpha, not premultiplied);
//     the stencil's colour is blended over the pixels;
//   - mask mode (renderToMask): a one-byte-per-pixel coverage buffer; the stencil's alpha times
//     the coverage is composited "over" the bytes (antialias) or replaces them (!antialias).
// Subpaths are not closed implicitly; nothing is written right of a row's last cell.
//
// Pixels outside the buffer are never written: cells left of it count at column 0, right of it at
// the last column, rows outside it are dropped. Coordinates far outside (beyond 2^24 pixels, or
// infinite) are clipped before cells are made, so no coordinate wraps. Buffers may be at most
// kMaxDimension pixels wide and high; larger ones are refused with an fxx::Exception. A target
// whose channels are not 8-bit is left untouched.
//
// The renderer belongs to one thread; buffers belong to the caller. Cells are generated and sorted
// in bands of rows, which bounds the working memory for shapes with very many edges.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Geometry.h"
#include "ui/ZSketcher.h"
#include "ui/ZStencil.h"

namespace fxx {

class ZRenderer : public ZSketcher {
public:
    // Pixels the caller owns: pixel (x, y) at data + y * rowBytes + x * bytesPerPixel.
    struct Buffer {
        std::uint8_t* data = nullptr;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::ptrdiff_t rowBytes = 0;  // may be negative (rows at decreasing addresses)
        std::uint32_t channels = 0;
        std::uint32_t bytesPerChannel = 0;  // 1 for 8-bit, 2 half float, 4 float
        std::uint32_t bytesPerPixel = 0;
        // Where pixel (0, 0) lies in the coordinates paths are drawn in. It is taken off every
        // cell in whole pixels, after the path's points are placed on the cell grid: a window on a
        // larger picture gets exactly that picture's pixels, with no rounding of its own.
        std::int32_t x0 = 0;
        std::int32_t y0 = 0;
    };

    enum StencilMapMode : int {
        kMapGeometryBounds = 0,  // gradients span the bounds of each path
        kMapStencilRect = 1,     // gradients span the stencil rect
    };

    struct Bounds {
        float minX, minY, maxX, maxY;
    };

    static constexpr std::uint32_t kMaxDimension = 1u << 22;

    ZRenderer();
    ~ZRenderer() override;

    // Makes the buffer the colour target; a target of another size forgets the mask buffer.
    void SetBuffer(Buffer const& buffer);
    // A four-channel buffer.
    void SetBuffer(std::uint8_t* data, std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerChannel,
                   std::ptrdiff_t rowBytes);
    // Makes the buffer the coverage target of mask mode (one byte per pixel).
    void SetMaskBuffer(Buffer const& buffer);
    void SetMaskBuffer(std::uint8_t* data, std::uint32_t width, std::uint32_t height, std::uint32_t bytesPerChannel,
                       std::ptrdiff_t rowBytes);
    // Sizes the row buffer of non-solid stencils for the buffer's width.
    void InitRowBuffer(Buffer const& buffer);
    // Zeroes the pixels of the target, and of the mask when one is set.
    void ClearBuffer();

    void SetStencilMapMode(int mode) { stencilMapMode_ = mode; }
    void SetStencilRect(float x0, float y0, float x1, float y1);

    // Fills the path with the stencil (null draws nothing). Gradient stencils get their bounds
    // (geometry bounds or stencil rect) and, with a matrix, its inverse as pixel-to-path matrix.
    void DrawPath(ZPath const& path, ZStencil* stencil, int fillRule);
    void DrawPath(ZPath const& path, ZMatrix const* matrix, ZStencil* stencil, int fillRule);

    void LineTo(ZPoint p) override;
    void CurveTo(ZPoint control, ZPoint end) override;
    using ZSketcher::CurveTo;
    // The sketcher's subdivision with the flatness measured after the matrix.
    void Evaluate(ZPoint start, ZPoint control, ZPoint end) override;

    // Bounds of the untransformed points of the last DrawPath's segments.
    Bounds GeometryBounds() const { return geometry_; }
    // Bounds of the transformed end points of its non-horizontal segments, before clipping (in the
    // coordinates paths are drawn in: buffer pixels plus the buffer's x0, y0).
    Bounds RasterBounds() const { return raster_; }
    // The largest cell count of any DrawPath.
    std::uint64_t PeakCells() const { return peakCells_; }
    Buffer const& Target() const { return target_; }
    Buffer const& Mask() const { return mask_; }
    std::uint32_t RasterWidth() const { return rasterWidth_; }
    std::uint32_t RasterHeight() const { return rasterHeight_; }

    bool renderToMask = false;
    bool antialias = true;

    // One segment's run of cells: from sub-scanline r (its top) below t, x = xt + s * ceil(k * D / n)
    // in 1/256 pixel at sub-scanline r + k.
    struct Edge {
        std::int64_t xt;
        std::int64_t dx;  // D / n
        std::int64_t rx;  // D % n
        std::int64_t D;
        std::int32_t r, t;
        std::int32_t step;  // s: +1 when x grows downwards, -1 otherwise
        std::uint32_t direction;  // 1 when the segment runs towards larger y
    };

private:
    static void checkSize(Buffer const& buffer);
    void sizeRowBuffer(std::uint32_t width);
    void addSegment(ZPoint a, ZPoint b);
    void addClippedEdge(double x0, double y0, double x1, double y1, std::uint32_t direction);
    void addEdge(double xTop, double yTop, double xBottom, double yBottom, std::uint32_t direction);
    void rasterize(std::uint32_t width, std::uint32_t height);
    template <class Writer>
    void coverage(std::vector<std::uint64_t> const& cells, std::uint32_t rowBase, int shift, Writer& writer) const;

    ZMatrix const* matrix_ = nullptr;
    ZStencil* stencil_ = nullptr;
    std::vector<Edge> edges_;
    std::vector<std::uint64_t> cells_;
    std::vector<std::uint64_t> scratch_;
    std::vector<std::uint32_t> rowStarts_;
    std::vector<std::uint32_t> next_;
    Buffer target_;
    Buffer mask_;
    std::vector<Pixel32> rowBuffer_;
    std::uint32_t rasterWidth_ = 0;
    std::uint32_t rasterHeight_ = 0;
    std::int32_t originX_ = 0;  // the buffer's x0, y0
    std::int32_t originY_ = 0;
    int fillRule_ = 0;
    Bounds geometry_{};
    int stencilMapMode_ = kMapGeometryBounds;
    float stencilRect_[4] = {0, 0, 0, 0};  // x0, x1, y0, y1
    Pixel32 solidColor_;
    bool solid_ = false;
    std::uint64_t peakCells_ = 0;
    Bounds raster_{};
};

// The "over" operator on coverage values: s + (255 - s) d / 255 in integers.
template <class T>
T composite(T s, T d);
template <>
inline unsigned char composite<unsigned char>(unsigned char s, unsigned char d) {
    return static_cast<unsigned char>(s + (255 - s) * d / 255);
}

}  // namespace fxx
