/*
 * Fills a path with a stencil's colour, into a four-channel image or an 8-bit mask. DrawPath walks
 * the path with the renderer itself as visitor; lines, and curves split by Evaluate, become edges
 * on a grid of 256 columns and 8 sub-scanlines per pixel. For a band of rows at a time, rasterize
 * makes one cell per edge and sub-scanline and sorts them, and coverage sums them into pixel runs
 * for a writer. Without destination data the path is walked but nothing is painted. Edges, cells
 * and scratch space are members reused between draws, so one renderer handles one draw at a time.
 */
#include "ui/ZRenderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>

#include "core/Exception.h"

namespace fxx {

namespace {

constexpr float kMaxFloat = std::numeric_limits<float>::max();
// Coordinates beyond this many pixels are clipped before cells are made (far beyond any buffer,
// close enough that every cell computation stays inside 64 bits).
constexpr double kClip = 16777216.0;  // 2^24
// Cells are generated and sorted a band of rows at a time, the band sized to hold about this many.
constexpr std::int64_t kCellsPerBand = 1 << 16;

// Starts inverted, minimum above maximum, so that the first extend sets all four sides. If nothing
// is added the bounds stay inverted.
ZRenderer::Bounds emptyGeometryBounds() { return {kMaxFloat, kMaxFloat, -kMaxFloat, -kMaxFloat}; }

// A NaN coordinate fails the comparison inside min and max and leaves that side as it was.
void extend(ZRenderer::Bounds& b, ZPoint p) {
    b.minX = std::min(b.minX, p.x);
    b.minY = std::min(b.minY, p.y);
    b.maxX = std::max(b.maxX, p.x);
    b.maxY = std::max(b.maxY, p.y);
}

// Sorts n cells (keys differing only in their low `bits` bits) as unsigned numbers. Rows arrive
// nearly sorted (edges are visited in x order), so an insertion sort does most of them in about n
// steps; one that meets too much disorder hands over to a radix sort or std::sort. `scratch` holds
// n more cells.
void sortRange(std::uint64_t* cells, std::uint64_t* scratch, std::size_t n, int bits) {
    // The budget counts element moves, about eight per cell. The subtraction below is capped at
    // what is left, since the unsigned value would otherwise wrap and never reach 0.
    std::size_t budget = 8 * n + 64;
    std::size_t i = 1;
    for (; i < n; ++i) {
        std::uint64_t const c = cells[i];
        std::size_t j = i;
        for (; j > 0 && cells[j - 1] > c; --j) cells[j] = cells[j - 1];
        cells[j] = c;
        if ((budget -= std::min(budget, i - j)) == 0) break;
    }
    if (i >= n) return;
    if (n < 1024) {
        std::sort(cells, cells + n);
        return;
    }
    // Splits the key into the fewest digits of at most 11 bits, which is what counts has room for.
    // With 19 bits this gives 2 passes of 10 bits; with 31 bits, 3 passes of 11.
    int const passes = (bits + 10) / 11;
    int const digit = (bits + passes - 1) / passes;
    std::uint64_t const mask = (std::uint64_t(1) << digit) - 1;
    std::uint32_t counts[std::size_t(1) << 11];
    std::uint64_t* from = cells;
    std::uint64_t* to = scratch;
    for (int pass = 0; pass < passes; ++pass) {
        int const shift = pass * digit;
        std::fill(counts, counts + mask + 1, 0);
        for (std::size_t k = 0; k < n; ++k) ++counts[(from[k] >> shift) & mask];
        if (counts[(from[0] >> shift) & mask] == n) continue;  // one bucket: already in order
        // Turns the bucket counts into each bucket's first output index. The scatter that follows
        // keeps equal digits in their incoming order, and the later passes rely on that.
        std::uint32_t sum = 0;
        for (std::size_t b = 0; b <= mask; ++b) {
            std::uint32_t const k = counts[b];
            counts[b] = sum;
            sum += k;
        }
        for (std::size_t k = 0; k < n; ++k) to[counts[(from[k] >> shift) & mask]++] = from[k];
        std::swap(from, to);
    }
    // Skipped passes don't swap the buffers, so the sorted cells may be in either one; the caller
    // expects them in cells.
    if (from != cells) std::copy(from, from + n, cells);
}

// --- the writers of the coverage pass: one coverage k (1..255) over `count` pixels of a row ---

inline void over(std::uint8_t& d, int p) { d = std::uint8_t((p == 255 || d == 0) ? p : p + d * (255 - p) / 255); }

// Locates pixels in a destination. The row offset is computed signed, so rowBytes may be negative
// for an image stored bottom row first.
struct Rows {
    std::uint8_t* data;
    std::ptrdiff_t rowBytes;
    std::uint32_t pixelBytes;
    std::uint8_t* at(std::uint32_t row, std::uint32_t x) const {
        return data + std::ptrdiff_t(row) * rowBytes + std::ptrdiff_t(x) * pixelBytes;
    }
};

struct MaskSolid {
    Rows rows;
    int alpha;
    void run(std::uint32_t row, std::uint32_t x, std::uint32_t count, int k) {
        // Coverage scales the alpha, rounding down: alpha 200 at k = 128 gives 25600 / 255 = 100.
        // Results of 0 leave the mask untouched.
        int const p = k == 255 ? alpha : k * alpha / 255;
        if (p <= 0) return;
        std::uint8_t* d = rows.at(row, x);
        if (p == 255 && rows.pixelBytes == 1) {
            std::memset(d, 255, count);
            return;
        }
        for (std::uint32_t i = 0; i < count; ++i, d += rows.pixelBytes) over(*d, p);
    }
};

// Writes the alpha as is, ignoring both the coverage and the old mask value. A pixel touched at
// all gets the full value, and an alpha of 0 erases.
struct MaskReplace {
    Rows rows;
    std::uint8_t alpha;
    void run(std::uint32_t row, std::uint32_t x, std::uint32_t count, int) {
        std::uint8_t* d = rows.at(row, x);
        if (rows.pixelBytes == 1) {
            std::memset(d, alpha, count);
            return;
        }
        for (std::uint32_t i = 0; i < count; ++i, d += rows.pixelBytes) *d = alpha;
    }
};

// Positions the stencil at a run's first pixel unless the run continues the previous one.
struct StencilCursor {
    ZStencil const* stencil;
    int x0 = 0, y0 = 0;  // the buffer's origin in path coordinates
    std::uint32_t row = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t end = 0;
    // Skipping SetPosition relies on the stencil having moved on by exactly the previous run's
    // count. A writer must therefore read every pixel of its run, even those it doesn't paint. The
    // initial row matches no real row, so the first run is always positioned.
    void place(std::uint32_t r, std::uint32_t x, std::uint32_t count) {
        if (!(r == row && x == end)) stencil->SetPosition(int(x) + x0, int(r) + y0);
        row = r;
        end = x + count;
    }
};

struct MaskStencil {
    Rows rows;
    StencilCursor cursor;
    void run(std::uint32_t row, std::uint32_t x, std::uint32_t count, int k) {
        cursor.place(row, x, count);
        std::uint8_t* d = rows.at(row, x);
        for (std::uint32_t i = 0; i < count; ++i, d += rows.pixelBytes) {
            // Read before the p > 0 test, so that a transparent pixel still advances the stencil.
            int const a = cursor.stencil->GetPixel().a;
            int const p = k == 255 ? a : a * k / 255;
            if (p > 0) over(*d, p);
        }
    }
};

inline void store(std::uint8_t* d, Pixel32 c, int alpha) {
    d[0] = c.b;
    d[1] = c.g;
    d[2] = c.r;
    d[3] = std::uint8_t(alpha);
}

// ceil(2^32 / o) for o = 1 … 255: x / o for 0 <= x <= 255 o is (x ceil(2^32 / o)) >> 32 exactly.
// With ceil(2^32 / o) = (2^32 + e) / o, 0 <= e < o, and x = q o + r, the product over 2^32 is
// q + r / o + x e / (o 2^32), and x e < 65025 × 255 < 2^32 keeps it below q + 1.
constexpr std::array<std::uint64_t, 256> kReciprocals = [] {
    std::array<std::uint64_t, 256> r{};
    for (std::uint64_t o = 1; o < 256; ++o) r[o] = ((std::uint64_t(1) << 32) + o - 1) / o;
    return r;
}();

// Straight colour f over the pixel: the pixel's alpha h is reduced by f, the channels weighted.
inline void blend(std::uint8_t* d, Pixel32 c, int f) {
    int const h = d[3];
    if (h == 0) {
        store(d, c, f);
        return;
    }
    int const m = h * (255 - f) / 255;
    int const o = f + m;
    std::uint64_t const q = kReciprocals[std::size_t(o)];  // the quotients of integer division by o
    d[0] = std::uint8_t((std::uint64_t(c.b * f + d[0] * m) * q) >> 32);
    d[1] = std::uint8_t((std::uint64_t(c.g * f + d[1] * m) * q) >> 32);
    d[2] = std::uint8_t((std::uint64_t(c.r * f + d[2] * m) * q) >> 32);
    d[3] = std::uint8_t(o);
}

struct ColorSolid {
    Rows rows;
    Pixel32 color;
    void run(std::uint32_t row, std::uint32_t x, std::uint32_t count, int k) {
        int const f = k == 255 ? color.a : color.a * k / 255;
        if (f == 0) return;
        std::uint8_t* d = rows.at(row, x);
        if (f == 255) {
            Pixel32 opaque = color;
            opaque.a = 255;
            std::uint32_t word;
            // Copies the pixel as it lies in memory, so this path agrees with store only while
            // Pixel32 holds its bytes in the order b, g, r, a.
            std::memcpy(&word, &opaque, 4);
            if (rows.pixelBytes == 4) {
                for (std::uint32_t i = 0; i < count; ++i) std::memcpy(d + 4 * i, &word, 4);
            } else {
                for (std::uint32_t i = 0; i < count; ++i, d += rows.pixelBytes) std::memcpy(d, &word, 4);
            }
            return;
        }
        // The result depends on the pixel's four bytes alone, and a run mostly crosses pixels alike
        // (a bar, a box drawn before): a pixel equal to the one before takes the same result.
        // Packed pixels are compared and written four at a time.
        std::uint32_t before = 0, after = 0;
        bool known = false;
        for (std::uint32_t i = 0; i < count;) {
            // Needs a known result to compare with and four whole pixels left in the run, so the
            // 16-byte load and store stay within it. If any of the four differs, the single-pixel
            // step below handles one and the test is tried again.
            if (known && rows.pixelBytes == 4 && i + 4 <= count) {
                __m128i const four = _mm_loadu_si128(reinterpret_cast<__m128i const*>(d));
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(four, _mm_set1_epi32(int(before)))) == 0xFFFF) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_set1_epi32(int(after)));
                    i += 4, d += 16;
                    continue;
                }
            }
            std::uint32_t pixel;
            std::memcpy(&pixel, d, 4);
            if (!known || pixel != before) {
                before = pixel;
                blend(d, color, f);
                std::memcpy(&after, d, 4);
                known = true;
            } else {
                std::memcpy(d, &after, 4);
            }
            ++i, d += rows.pixelBytes;
        }
    }
};

struct ColorStencil {
    Rows rows;
    StencilCursor cursor;
    Pixel32* row;
    void run(std::uint32_t r, std::uint32_t x, std::uint32_t count, int k) {
        cursor.place(r, x, count);
        // Fetches the whole run in one call; the row buffer must hold at least count pixels, which
        // rasterize ensures by sizing it to the raster width.
        cursor.stencil->GetRow(row, int(count));
        std::uint8_t* d = rows.at(r, x);
        for (std::uint32_t i = 0; i < count; ++i, d += rows.pixelBytes) {
            Pixel32 const c = row[i];
            int const f = k == 255 ? c.a : c.a * k / 255;
            if (f <= 0) continue;
            // An opaque source or an empty destination needs no mixing, so the colour is stored
            // directly.
            if (f < 255 && d[3] != 0) {
                blend(d, c, f);
            } else {
                store(d, c, f);
            }
        }
    }
};

}  // namespace

// The reserve only spares early reallocations; rasterize resizes the cells for each band.
ZRenderer::ZRenderer() : geometry_(emptyGeometryBounds()), raster_(emptyGeometryBounds()) { cells_.reserve(10000); }

ZRenderer::~ZRenderer() = default;

// The limit keeps later arithmetic in range: at 4194304 pixels, 256 * width - 1 takes 30 bits,
// leaving ample room for the row in a 64-bit cell, and 8 * height fits 32 bits.
void ZRenderer::checkSize(Buffer const& buffer) {
    if (buffer.width > kMaxDimension || buffer.height > kMaxDimension) {
        throw Exception("ZRenderer: buffer larger than 4194304 pixels in width or height");
    }
}

void ZRenderer::sizeRowBuffer(std::uint32_t width) { rowBuffer_.assign(width, Pixel32{}); }

void ZRenderer::SetBuffer(Buffer const& buffer) {
    checkSize(buffer);
    if (buffer.width != target_.width || buffer.height != target_.height ||
        buffer.bytesPerPixel != target_.bytesPerPixel) {
        // A mask belongs to a target of the same shape, so a change of size or pixel width drops
        // it. To draw with both, set the target first and the mask after it.
        mask_ = Buffer{};
    }
    target_ = buffer;
    rasterWidth_ = buffer.width;
    rasterHeight_ = buffer.height;
    originX_ = buffer.x0;
    originY_ = buffer.y0;
    sizeRowBuffer(buffer.width);
}

void ZRenderer::SetBuffer(std::uint8_t* data, std::uint32_t width, std::uint32_t height,
                          std::uint32_t bytesPerChannel, std::ptrdiff_t rowBytes) {
    SetBuffer(Buffer{data, width, height, rowBytes, 4, bytesPerChannel, 4 * bytesPerChannel});
}

void ZRenderer::SetMaskBuffer(Buffer const& buffer) {
    checkSize(buffer);
    if (!target_.data) {
        // Mask-only drawing: the target describes the geometry so that the 8-bit test passes.
        target_.width = buffer.width;
        target_.height = buffer.height;
        target_.bytesPerChannel = buffer.bytesPerChannel;
        sizeRowBuffer(buffer.width);
    }
    mask_ = buffer;
    // The buffer set last decides raster size and origin, for the target as well as the mask.
    rasterWidth_ = buffer.width;
    rasterHeight_ = buffer.height;
    originX_ = buffer.x0;
    originY_ = buffer.y0;
}

void ZRenderer::SetMaskBuffer(std::uint8_t* data, std::uint32_t width, std::uint32_t height,
                              std::uint32_t bytesPerChannel, std::ptrdiff_t rowBytes) {
    SetMaskBuffer(Buffer{data, width, height, rowBytes, 1, bytesPerChannel, bytesPerChannel});
}

void ZRenderer::InitRowBuffer(Buffer const& buffer) { sizeRowBuffer(buffer.width); }

void ZRenderer::ClearBuffer() {
    // Row by row over the described pixels only: a buffer may describe a window on a larger image.
    for (Buffer const* b : {&target_, &mask_}) {
        if (!b->data) continue;
        std::size_t const bytes = std::size_t(b->width) * b->bytesPerPixel;
        // Only width * bytesPerPixel bytes of each row are cleared; padding up to rowBytes may
        // belong to the larger image.
        for (std::uint32_t y = 0; y < b->height; ++y) std::memset(b->data + std::ptrdiff_t(y) * b->rowBytes, 0, bytes);
    }
}

void ZRenderer::SetStencilRect(float x0, float y0, float x1, float y1) {
    // Stored as x0, x1, y0, y1, while SetBounds takes x0, y0, x1, y1; DrawPath reorders the
    // indices to match.
    stencilRect_[0] = x0;
    stencilRect_[1] = x1;
    stencilRect_[2] = y0;
    stencilRect_[3] = y1;
}

void ZRenderer::DrawPath(ZPath const& path, ZMatrix const* matrix, ZStencil* stencil, int fillRule) {
    // The guard clears matrix_ on every way out, exceptions included. Otherwise a later draw
    // without a matrix would use a pointer whose matrix may be gone.
    struct Reset {
        ZMatrix const*& matrix;
        ~Reset() { matrix = nullptr; }
    } const reset{matrix_};
    matrix_ = matrix;
    DrawPath(path, stencil, fillRule);
}

void ZRenderer::DrawPath(ZPath const& path, ZStencil* stencil, int fillRule) {
    if (!stencil) return;
    struct Reset {
        ZStencil*& stencil;
        ~Reset() { stencil = nullptr; }
    } const reset{stencil_};
    stencil_ = stencil;
    solid_ = stencil->IsSolid();
    if (solid_) {
        solidColor_ = stencil->GetPixel();
        // A fully transparent colour changes nothing when blended, so the path needn't be walked.
        // Without antialiasing it must go on, because MaskReplace writes the 0 into the mask.
        if (solidColor_.a == 0 && antialias) return;
    } else if (matrix_) {
        // The matrix takes path coordinates to pixels, while the stencil is asked for colours at
        // pixel positions, so it gets the inverse. Without a matrix, its PixelToPath is left as it
        // stands.
        stencil->PixelToPath() = *matrix_;
        stencil->PixelToPath().Inverse();
    }
    edges_.clear();
    geometry_ = emptyGeometryBounds();
    raster_ = emptyGeometryBounds();
    fillRule_ = fillRule;
    // Fills edges_ and both bounds through the visitor methods. They must be reset before this
    // call, and the stencil's bounds can be set only after it, because geometry_ is complete only
    // then.
    path.Iterate(this);

    if (!solid_) {
        if (stencilMapMode_ != kMapGeometryBounds) {
            stencil->SetBounds(stencilRect_[0], stencilRect_[2], stencilRect_[1], stencilRect_[3]);
        } else {
            stencil->SetBounds(geometry_.minX, geometry_.minY, geometry_.maxX, geometry_.maxY);
        }
    }

    Buffer const& dst = renderToMask ? mask_ : target_;
    bool const drawable = dst.data && target_.bytesPerChannel == 1 &&
                          (renderToMask ? dst.bytesPerChannel == 1 && dst.bytesPerPixel >= 1
                                        : dst.channels == 4 && dst.bytesPerChannel == 1 && dst.bytesPerPixel >= 4);
    // The raster size comes from the buffer set last, which need not be the one drawn to; the
    // smaller value keeps writes inside the destination.
    std::uint32_t const width = std::min(rasterWidth_, dst.width);
    std::uint32_t const height = std::min(rasterHeight_, dst.height);
    if (drawable && width > 0 && height > 0) rasterize(width, height);
}

void ZRenderer::LineTo(ZPoint p) {
    // geometry_ grows in path coordinates, before the matrix, because the stencil's bounds are
    // given there. raster_ collects the transformed points in addSegment.
    extend(geometry_, current_);
    extend(geometry_, p);
    ZPoint a = current_, b = p;
    if (matrix_) {
        a *= *matrix_;
        b *= *matrix_;
    }
    // A segment that is level after the transform crosses no sub-scanline and adds no edge, though
    // it still counts in geometry_.
    if (a.y != b.y) addSegment(a, b);
    // Keeps the untransformed point; storing b would apply the matrix twice to the next segment.
    current_ = p;
}

void ZRenderer::CurveTo(ZPoint control, ZPoint end) { ZSketcher::CurveTo(control, end); }

// Halves a quadratic curve until it is flat enough or the depth limit is reached. Flatness is
// judged on the transformed points, so a matrix that enlarges the path yields more segments, while
// LineTo receives the raw p1 and transforms it itself.
void ZRenderer::Evaluate(ZPoint p0, ZPoint c, ZPoint p1) {
    ZPoint a = p0, b = c, e = p1;
    if (matrix_) {
        a *= *matrix_;
        b *= *matrix_;
        e *= *matrix_;
    }
    if (evaluateDepth_ >= kMaxEvaluateDepth || flatEnough(a, b, e)) {
        LineTo(p1);
        return;
    }
    // Splits at the middle: (0,0), (4,8), (8,0) gives m0 = (2,4), m1 = (6,4) and the curve point m
    // = (4,4). The first half must be drawn first, since LineTo continues from current_.
    ZPoint const m0 = (p0 + c) * 0.5f, m1 = (c + p1) * 0.5f, m = (m0 + m1) * 0.5f;
    ++evaluateDepth_;
    Evaluate(p0, m0, m);
    Evaluate(m, m1, p1);
    --evaluateDepth_;
}

void ZRenderer::addSegment(ZPoint a, ZPoint b) {
    // NaN must go before the floor and integer casts in addEdge, where it has no defined result.
    if (std::isnan(a.x) || std::isnan(a.y) || std::isnan(b.x) || std::isnan(b.y)) return;
    extend(raster_, a);
    extend(raster_, b);
    // Infinite coordinates become large finite ones so that clipping can interpolate.
    auto tame = [](float v) { return std::clamp(double(v), -1e18, 1e18); };
    double x0 = tame(a.x), y0 = tame(a.y), x1 = tame(b.x), y1 = tame(b.y);
    // Remembers whether the segment ran towards larger y before its ends are swapped to put the
    // smaller y first. This bit becomes the sign of the winding.
    std::uint32_t const direction = y0 < y1 ? 1 : 0;
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    if (y0 < -kClip || y1 > kClip) {
        // Rows that far out hold no pixels: keep what lies within the clip range.
        if (y1 <= -kClip || y0 >= kClip) return;
        double const slope = (x1 - x0) / (y1 - y0);
        // Moves the end along the line to the clip row, so the part that remains keeps its slope.
        if (y0 < -kClip) x0 += (-kClip - y0) * slope, y0 = -kClip;
        if (y1 > kClip) x1 -= (y1 - kClip) * slope, y1 = kClip;
    }
    addClippedEdge(x0, y0, x1, y1, direction);
}

void ZRenderer::addClippedEdge(double x0, double y0, double x1, double y1, std::uint32_t direction) {
    if (std::fabs(x0) <= kClip && std::fabs(x1) <= kClip) {
        addEdge(x0, y0, x1, y1, direction);
        return;
    }
    // Parts beyond the clip columns become vertical there: all their cells land in the first or
    // the last column anyway, with the same winding.
    double cuts[4] = {0, 0, 0, 0};
    int count = 1;
    // Where the edge crosses the two clip columns, as fractions of its length. In units of kClip,
    // x from -3 to 1 gives ta = 0.5 and tb = 1, hence a vertical piece up to 0.5 and a slanted one
    // after it. A vertical edge out here divides by 0; both fractions become infinite, fail the
    // range tests and leave a single piece.
    double ta = (-kClip - x0) / (x1 - x0), tb = (kClip - x0) / (x1 - x0);
    if (tb < ta) std::swap(ta, tb);
    if (ta > 0 && ta < 1) cuts[count++] = ta;
    if (tb > 0 && tb < 1) cuts[count++] = tb;
    cuts[count++] = 1;
    for (int k = 0; k + 1 < count; ++k) {
        double const ta = cuts[k], tb = cuts[k + 1];
        double const ya = y0 + (y1 - y0) * ta, yb = y0 + (y1 - y0) * tb;
        double xa = x0 + (x1 - x0) * ta, xb = x0 + (x1 - x0) * tb;
        double const mid = x0 + (x1 - x0) * (ta + tb) / 2;
        if (mid < -kClip) xa = xb = -kClip;
        if (mid > kClip) xa = xb = kClip;
        addEdge(std::clamp(xa, -kClip, kClip), ya, std::clamp(xb, -kClip, kClip), yb, direction);
    }
}

void ZRenderer::addEdge(double xTop, double yTop, double xBottom, double yBottom, std::uint32_t direction) {
    // On the cell grid first, then moved to the buffer by whole pixels.
    std::int64_t const xt = std::int64_t(std::floor(256 * xTop)) - 256 * std::int64_t(originX_);
    std::int64_t const xb = std::int64_t(std::floor(256 * xBottom)) - 256 * std::int64_t(originX_);
    std::int64_t const r = std::int64_t(std::floor(8 * yTop)) - 8 * std::int64_t(originY_);
    std::int64_t const t = std::int64_t(std::floor(8 * yBottom)) - 8 * std::int64_t(originY_);
    // The edge covers sub-scanlines r up to but not including t, so two edges meeting at a height
    // don't both count it. An edge that falls within one sub-scanline disappears.
    std::int64_t const n = t - r;
    if (n <= 0) return;
    std::int64_t const D = xb > xt ? xb - xt : xt - xb;
    // The x distance is kept as quotient and remainder per sub-scanline, so rasterize can step
    // without rounding drift. From (1, 0) to (2, 0.375), D = 256 and n = 3 give 85 remainder 1.
    edges_.push_back(Edge{xt, D / n, D % n, D, std::int32_t(r), std::int32_t(t), xb > xt ? 1 : -1, direction});
}

void ZRenderer::rasterize(std::uint32_t width, std::uint32_t height) {
    if (edges_.empty()) return;
    std::int64_t const xmax = 256 * std::int64_t(width) - 1;
    // A cell holds the row, then x, then the direction in bit 0; shift is the width of the last
    // two. For 100 pixels xmax is 25599, which takes 15 bits, so shift is 16.
    int const shift = 1 + int(std::bit_width(std::uint64_t(xmax)));
    std::int32_t const subMax = std::int32_t(8 * height);

    // Ordered by first sub-scanline so that the bands below can take in edges with a single
    // advancing index.
    std::sort(edges_.begin(), edges_.end(), [](Edge const& a, Edge const& b) { return a.r < b.r; });
    std::int32_t hi = std::numeric_limits<std::int32_t>::min();
    for (Edge const& e : edges_) hi = std::max(hi, e.t);
    std::int32_t const lo = std::max(edges_.front().r, 0);
    hi = std::min(hi, subMax);
    if (lo >= hi) return;

    // Band height: a power of two of rows holding about kCellsPerBand cells on average.
    std::int64_t expected = 0;
    for (Edge const& e : edges_) expected += std::max(0, std::min(e.t, hi) - std::max(e.r, lo));
    std::int64_t const rowSpan = (std::int64_t(hi) - lo + 7) / 8;
    // Example: 20 edges over 300 full rows make 48000 cells, 160 per row. 65536 / 160 = 409 is
    // below bit_ceil(300) = 512, and rounding down to a power of two gives bands of 256 rows.
    std::int64_t const perRow = std::max<std::int64_t>(1, expected / rowSpan);
    std::int64_t const wanted = std::min<std::int64_t>(kCellsPerBand / perRow, std::int64_t(std::bit_ceil(std::uint64_t(rowSpan))));
    std::int32_t const bandRows = std::int32_t(std::bit_floor(std::uint64_t(std::clamp<std::int64_t>(wanted, 8, 1 << 20))));
    std::int32_t const bandSubs = 8 * bandRows;

    std::uint64_t total = 0;
    std::vector<Edge const*> active;
    std::size_t next = 0;
    // Starts on a multiple of the band height, so b0 / 8 is a whole row and row numbers within a
    // band begin at 0.
    for (std::int32_t b0 = lo / bandSubs * bandSubs; b0 < hi; b0 += bandSubs) {
        std::int32_t const b1 = std::min(b0 + bandSubs, hi);
        while (next < edges_.size() && edges_[next].r < b1) active.push_back(&edges_[next++]);
        std::erase_if(active, [b0](Edge const* e) { return e->t <= b0; });
        if (active.empty()) continue;
        // Visit the edges in the order of their x in the band's middle, so that every row's cells
        // come out nearly sorted.
        std::int32_t const middle = b0 + bandSubs / 2;
        auto xAt = [middle](Edge const* e) {
            double const k = std::clamp(middle, e->r, e->t) - e->r;
            return double(e->xt) + e->step * (k * double(e->D) / double(e->t - e->r));
        };
        std::sort(active.begin(), active.end(), [&](Edge const* a, Edge const* b) { return xAt(a) < xAt(b); });

        // Cells go straight to their row's slot (counted per edge and row first), then every row
        // is sorted by x and direction.
        std::uint32_t const rowBase = std::uint32_t(b0 / 8);
        std::vector<std::uint32_t>& starts = rowStarts_;
        starts.assign(std::size_t(bandRows) + 1, 0);
        for (Edge const* e : active) {
            std::int32_t const i0 = std::max(e->r, b0), i1 = std::min(e->t, b1);
            for (std::int32_t row = i0 >> 3; row <= (i1 - 1) >> 3 && i0 < i1; ++row) {
                // Counts are stored one slot late, so that the running sum below turns starts[r]
                // into the first cell of row r and starts[r + 1] into its end. The range i0 to i1
                // must match the filling loop's, or cells would land in another row's slot.
                starts[std::size_t(row) - rowBase + 1] += std::uint32_t(std::min(i1, 8 * row + 8) - std::max(i0, 8 * row));
            }
        }
        for (std::int32_t r = 0; r < bandRows; ++r) starts[r + 1] += starts[r];
        cells_.resize(starts[bandRows]);
        next_.assign(starts.begin(), starts.end() - 1);
        std::uint64_t* const out = cells_.data();
        for (Edge const* e : active) {
            std::int32_t const i0 = std::max(e->r, b0), i1 = std::min(e->t, b1);
            if (i0 >= i1) continue;
            std::int64_t const n = std::int64_t(e->t) - e->r;
            std::int64_t const k = std::int64_t(i0) - e->r;
            // ceil(k D / n), stepped as quotient and remainder.
            std::int64_t q = k * e->dx + (k * e->rx) / n;
            std::int64_t rem = (k * e->rx) % n;
            for (std::int32_t i = i0; i < i1; ++i) {
                // With xt = 256, D = 256 and n = 3, the rows get 256, 256 + 86 = 342 and 256 + 171
                // = 427. Clamping instead of dropping keeps the winding right: an edge left of the
                // buffer still opens the fill at column 0, and one beyond the right side lands at
                // fraction 255, where it adds no coverage.
                std::int64_t const x = std::clamp<std::int64_t>(e->xt + e->step * (q + (rem > 0)), 0, xmax);
                std::uint32_t const row = std::uint32_t(i >> 3) - rowBase;
                out[next_[row]++] = std::uint64_t(row) << shift | std::uint64_t(x) << 1 | e->direction;
                q += e->dx;
                rem += e->rx;
                if (rem >= n) ++q, rem -= n;
            }
        }
        // Summed over all bands, so peakCells_ records the largest whole draw and not the largest
        // band.
        total += cells_.size();
        if (scratch_.size() < cells_.size()) scratch_.resize(cells_.size());
        for (std::int32_t r = 0; r < bandRows; ++r) {
            sortRange(out + starts[r], scratch_.data(), starts[r + 1] - starts[r], shift);
        }

        Buffer const& dst = renderToMask ? mask_ : target_;
        Rows const rows{dst.data, dst.rowBytes, dst.bytesPerPixel};
        if (renderToMask) {
            if (solid_ && !antialias) {
                MaskReplace w{rows, solidColor_.a};
                coverage(cells_, rowBase, shift, w);
            } else if (solid_) {
                MaskSolid w{rows, solidColor_.a};
                coverage(cells_, rowBase, shift, w);
            } else {
                MaskStencil w{rows, StencilCursor{stencil_, originX_, originY_}};
                coverage(cells_, rowBase, shift, w);
            }
        } else if (solid_) {
            ColorSolid w{rows, solidColor_};
            coverage(cells_, rowBase, shift, w);
        } else {
            if (rowBuffer_.size() < width) rowBuffer_.resize(width);
            ColorStencil w{rows, StencilCursor{stencil_, originX_, originY_}, rowBuffer_.data()};
            coverage(cells_, rowBase, shift, w);
        }
    }
    peakCells_ = std::max(peakCells_, total);
}

template <class Writer>
void ZRenderer::coverage(std::vector<std::uint64_t> const& cells, std::uint32_t rowBase, int shift,
                         Writer& writer) const {
    bool const evenOdd = fillRule_ == 0;
    // Dropping 9 bits, the direction and the 8-bit fraction, leaves the column with the row above
    // it; the mask cuts the row off.
    std::uint64_t const columnMask = (std::uint64_t(1) << (shift - 9)) - 1;
    std::size_t const n = cells.size();
    std::size_t i = 0;
    while (i < n) {
        std::uint64_t const rowKey = cells[i] >> shift;
        std::uint32_t const row = rowBase + std::uint32_t(rowKey);
        std::int64_t w = 0;  // winding count, 0 at the start of every row
        while (i < n && (cells[i] >> shift) == rowKey) {
            std::uint64_t const pixel = cells[i] >> 9;
            std::uint32_t const column = std::uint32_t(pixel & columnMask);
            std::int64_t up = 0, down = 0;
            // w counts crossings over all 8 sub-scanlines, so one full-height edge changes it by
            // 8. entry keeps the value from the left of this pixel, which covers its whole width.
            std::int64_t const entry = w;
            do {
                std::uint64_t const c = cells[i];
                // The crossing's place within the pixel; only the part to its right, 255 - f, is
                // covered by the change in winding.
                std::int64_t const f = std::int64_t((c >> 1) & 255);
                if (c & 1) {
                    down += 255 - f;
                    ++w;
                } else {
                    up += f - 255;
                    --w;
                }
                ++i;
            } while (i < n && (cells[i] >> 9) == pixel);
            // Each sub-scanline contributes at most 32: coverage on a 0..256 scale.
            std::int64_t const c = up * 32 / 255 + down * 32 / 255 + 32 * entry;
            // Even-odd folds the sum back at every 256: 256 gives 255, 300 gives 44 ^ 255 = 211,
            // and 512 gives 0. Otherwise the magnitude is capped at 255, so both path directions
            // fill alike.
            int const k = evenOdd ? int((c & 255) ^ ((c & 256) ? 255 : 0)) : int(std::min<std::int64_t>(std::llabs(c), 255));
            if (k) writer.run(row, column, 1, k);
            if (i < n && (cells[i] >> shift) == rowKey) {
                std::uint32_t const nextColumn = std::uint32_t((cells[i] >> 9) & columnMask);
                if (nextColumn > column + 1) {
                    // Pixels up to the next cell hold no crossing, so the winding alone gives
                    // their coverage: w = 8 yields 256, capped at 255. After the last cell of a
                    // row nothing is written; for a closed figure the winding is back at 0 there.
                    std::int64_t const s = 32 * w;
                    int const span =
                        evenOdd ? int((s & 255) ^ ((w & 8) ? 255 : 0)) : int(std::min<std::int64_t>(std::llabs(s), 255));
                    if (span) writer.run(row, column + 1, nextColumn - column - 1, span);
                }
            }
        }
    }
}

}  // namespace fxx
