#pragma once
// The obscuring blur of the detections' effects made at a reduced scale where its Gaussian is wide.
//
// At the default Blur Amount a 4K frame's sigma is 67.5 pixels, and the full blur's lines run six
// sizes (810 pixels) around the region it writes: over a plate two thirds of the frame wide they
// cover the frame, a pass along every row and down every column of the region. A picture that
// smooth is held to well within a thousandth by samples k pixels apart (k = sigma / 16, 2 to 8),
// so the lines are averaged over k x k blocks, blurred there by the same recursion at sigma / k
// (less the spread the blocks and the interpolation add), and the region read back from them by
// linear interpolation: a sixteenth of the blur's work at k = 4, where the averaging pass reads
// the lines once.
//
// Edges: the full blur extends its lines with their end pixels; the blocks are laid over the
// lines so extended (one block beyond each end holds the end pixel's value, which the small
// picture's own recursion then extends), so the reduced blur ends as the full one does. Samples
// that are not finite read as 0, as the full blur reads them.
//
// Only the CPU's float host pictures of four channels take it, over a region inside the picture;
// anything else (an OpenCL render, a narrow Gaussian, a sigma the full blur caps at its lines'
// extent) is left to the blur child, whose pixels the reduced blur is within 1e-3 of (the photos'
// test, ObscuringBlur).
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "core/Parallel.h"
#include "framework/Operator.h"
#include "image/AlphaRows.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "imaging/BlockMeans.h"
#include "imaging/Blur.h"
#include "imaging/RecursiveGaussian.h"
#include "imaging/ScratchImage.h"
#include "ops/filter/BlurSupport.h"

namespace fxx::ml {

// The block size for a blur of sigmas sx and sy in pixels: 1 (no reduction) below 32.
inline int blurReduction(float sx, float sy) {
    float const s = std::min(sx, sy);
    if (!(s >= 32.0f) || !std::isfinite(s)) return 1;
    return std::min(8, int(s / 16.0f));
}

// n RGBA pixels' R, G, B put into [0, 1], alpha as it is: std::clamp(v, 0, 1) a lane, which keeps
// a NaN and -0 as they are (ops::WitnessProtection::clampPixel's rule), four channels a register.
inline void clampColours(float* p, int n) {
    __m128 const zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    __m128 const colour = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    for (int x = 0; x < n; ++x, p += 4) {
        __m128 const v = _mm_loadu_ps(p);
        // max(0, v) is v unless 0 > v, so a NaN stays; then min(1, .) likewise.
        __m128 const c = _mm_min_ps(one, _mm_max_ps(zero, v));
        _mm_storeu_ps(p, _mm_or_ps(_mm_and_ps(colour, c), _mm_andnot_ps(colour, v)));
    }
}

// Whether the processor streams floats past the caches here (AVX).
inline bool streamsFloats() {
    static bool const on = __builtin_cpu_supports("avx");
    return on;
}
__attribute__((target("avx"))) inline void streamFloatsAvx(float const* from, float* to, std::size_t n) {
    std::size_t i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(to + i) & 31) != 0; ++i) to[i] = from[i];
    for (; i + 16 <= n; i += 16) {
        __m256 const a = _mm256_loadu_ps(from + i), c = _mm256_loadu_ps(from + i + 8);
        _mm256_stream_ps(to + i, a);
        _mm256_stream_ps(to + i + 8, c);
    }
    for (; i + 8 <= n; i += 8) _mm256_stream_ps(to + i, _mm256_loadu_ps(from + i));
    for (; i < n; ++i) to[i] = from[i];
}
// n floats copied, written past the caches from the first 32-byte boundary where the processor
// streams (the caller fences with _mm_sfence before anyone reads them), else by memcpy: a frame's
// copy that nothing reads before the host spares reading every line of the destination in first.
inline void copyPast(float const* from, float* to, std::size_t n) {
    if (streamsFloats())
        streamFloatsAvx(from, to, n);
    else
        std::memcpy(to, from, n * sizeof(float));
}

// The reduced blur before it is read back: the blurred blocks and how the region's pixels are
// read from them. A caller that reads each row of the region once (the detections' mix) makes
// the rows as it reads them, in the cache, and never writes or reads back a picture of the region.
struct ReducedRows {
    boost::intrusive_ptr<Image> blocks;  // the blurred blocks (scratch memory, held until the rows are made)
    imaging::BlockGrid grid;
    Box box;                  // the region the rows are made over
    bool straightens = false;  // the rows straightened as they are made
    bool clampColour = false;  // then their R, G, B put into [0, 1]
    Image::AlphaType alphaType = Image::ALPHA_UNKNOWN;  // what the rows' pixels are

    // n pixels of row y of the region from column x0 on, into out (4 floats a pixel).
    void row(int y, int x0, int n, float* out) const {
        interpolated(y, x0, n, out);
        if (straightens) alpharows::straighten(out, out, n);
        if (clampColour) clampColours(out, n);
    }
    // The same read back from the blocks alone, before it is straightened and clamped (for a
    // reader that takes those steps in its own pass over the pixels).
    void interpolated(int y, int x0, int n, float* out) const {
        if (columns && box.x0 <= x0 && x0 + n <= box.x1)
            columns->row(y, x0, n, out);
        else
            imaging::blockRow(*blocks, grid, y, x0, n, out);
    }
    // The taps across the region's columns, made once for all its rows.
    std::optional<imaging::BlockColumns> columns;
};

// The block means of the whole of a source made by another pass that reads all of it anyway, so
// the reduced blur does not read the frame again: a blur whose lines span the frame (a plate's)
// reads every pixel of it, as the detector's picture at half precision has just done
// (ml/ops/DetectorPicture.h). The blur's caller offers one (OfferedBlocks) for its source while the
// detection runs; the pass that reads that very picture makes its means and says so (`made`).
// The pass that makes them also blurs them along their rows (the small picture's first pass), each
// band of rows while it is in the cache, so the reduced blur runs only down the columns (`rowsBlurred`).
struct FrameBlocks {
    Image const* source = nullptr;
    imaging::BlockGrid grid;                 // the grid of lines over the source's whole data box
    boost::intrusive_ptr<Image> blocks;      // the means (scratch memory), over the grid's blocks
    float rowSize = 0.0f;                    // the small picture's blur along its rows (Blur's size)
    std::atomic<bool> made{false};
    std::atomic<bool> rowsBlurred{false};
    // The frame the effect's mix is to be written in, over the source's data box, when it asks: the
    // pass also copies every row of the source there while the row is in the cache (`copied`), so
    // the mix writes over the parts alone and reads the source's rows from memory only there.
    Image* copy = nullptr;
    Box skip;  // what of the source the copy leaves out: the mix writes all of it
    std::atomic<bool> copied{false};

    // Row y of the source, as the block sums read it.
    float const* row(int y) const { return source->row<float>(y); }
    // Row y of the source into `copy` but over `skip`, if asked (streamed: the caller fences).
    void copyRow(int y) const {
        if (!copy) return;
        Box const& d = source->dod;
        float const* from = row(y);
        float* to = copy->row<float>(y);
        auto const run = [&](int x0, int x1) {
            if (x0 < x1)
                copyPast(from + std::ptrdiff_t(x0 - d.x0) * 4, to + std::ptrdiff_t(x0 - d.x0) * 4, std::size_t(x1 - x0) * 4);
        };
        if (skip.isEmpty() || y < skip.y0 || y >= skip.y1) return run(d.x0, d.x1);
        run(d.x0, std::clamp(skip.x0, d.x0, d.x1));
        run(std::clamp(skip.x1, d.x0, d.x1), d.x1);
    }
    // Band j of blocks, from the source's rows (imaging::blockMeans' arithmetic).
    void makeRow(int j) const {
        imaging::blockMeansRow(
            source->dod, [this](int y, float*) { return row(y); }, grid, imaging::BlockEdge::Extend,
            imaging::BlockOrder::AlongRows, false, *blocks, j);
    }
    // Bands [j0, j1) of blocks, made, blurred along their rows on this thread: each row's pass is
    // the whole picture's along that row (a row's recursion reads no other row), so the bits are
    // those of the small picture's blur.
    void blurRows(int j0, int j1) const {
        if (!(rowSize > 0.0f)) return;
        Parallel::Inline const here;
        Blur(rowSize, 0.0f).blur(*blocks, *blocks, Box(blocks->dod.x0, j0, blocks->dod.x1, j1));
    }
};

// The requests open while their detections run, in any thread's calls.
struct OfferedBlocks {
    explicit OfferedBlocks(FrameBlocks* blocks) : blocks_(blocks) {
        if (!blocks_) return;
        std::lock_guard<std::mutex> const lock(mutex());
        open().push_back(blocks_);
    }
    ~OfferedBlocks() {
        if (!blocks_) return;
        std::lock_guard<std::mutex> const lock(mutex());
        std::erase(open(), blocks_);
    }
    OfferedBlocks(OfferedBlocks const&) = delete;
    OfferedBlocks& operator=(OfferedBlocks const&) = delete;

    // The open request for this very picture not made yet, taken off the list (no other pass
    // makes it).
    static FrameBlocks* take(Image const* source) {
        std::lock_guard<std::mutex> const lock(mutex());
        std::vector<FrameBlocks*>& v = open();
        for (auto it = v.begin(); it != v.end(); ++it)
            if ((*it)->source == source && !(*it)->made.load()) {
                FrameBlocks* const taken = *it;
                v.erase(it);
                return taken;
            }
        return nullptr;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<FrameBlocks*>& open() {
        static std::vector<FrameBlocks*> v;
        return v;
    }
    FrameBlocks* blocks_;
};

// The lines, grid and factor of the reduced blur of `amount` over `box` of `src`, and the full
// blur's sigmas it stands for.
struct ReducedGrid {
    Box lines;
    imaging::BlockGrid grid;
    int columns = 0, rows = 0;  // the blocks
    float sx = 0.0f, sy = 0.0f;
};
inline std::optional<ReducedGrid> reducedGrid(Engine& engine, Operator::OutputContext const& out,
                                              Image const* src, Box const& box, Point2D amount) {
    if (!src || engine.isGPU() || src->type != Image::kType_Host || !src->data || src->format != Image::kFormat_Float ||
        src->channelMask != Image::kChannelMask_RGBA || box.isEmpty() || !src->dod.contains(box))
        return std::nullopt;
    Point2D const size = blursize::toPixels(amount, out, 1.25f);
    Box const lines = blursize::gaussianLines(box, src->dod, size);
    float const sx = 0.5f * size.x, sy = 0.5f * size.y;
    // The full blur's sigmas, unless it caps them at its lines.
    if (!(sx > 0.0f) || !(sy > 0.0f) || imaging::blurSigma(size.x, lines.width()) != sx ||
        imaging::blurSigma(size.y, lines.height()) != sy)
        return std::nullopt;
    int const k = blurReduction(sx, sy);
    if (k < 2) return std::nullopt;
    // Blocks 1 .. n along an axis cover the lines from their start, k pixels each (the last one
    // reaching past their end reads the end pixel there); blocks 0 and n + 1 lie beyond the ends.
    return ReducedGrid{lines, imaging::BlockGrid{lines.x0 - k, lines.y0 - k, k}, (lines.width() + k - 1) / k + 2,
                       (lines.height() + k - 1) / k + 2, sx, sy};
}

// The small picture's blur (Blur's sizes) for blocks of k pixels standing for a full blur of sigmas
// sx, sy: the blocks spread a sample by (k^2 - 1) / 12 pixels squared, the interpolation by k^2 / 6
// on average, and the small picture's sigma makes up the rest.
inline Point2D blockBlurSize(int k, float sx, float sy) {
    float const spread = (float(k * k) - 1.0f) / 12.0f + float(k * k) / 6.0f;
    auto const reduced = [&](float s) { return std::sqrt(std::max(s * s - spread, 1.0f)) / float(k); };
    return Point2D{2.0f * reduced(sx), 2.0f * reduced(sy)};
}

// A request for the block means of the whole of `src` (FrameBlocks), for a reduced blur of `amount`
// whose lines would span it; nothing where no such blur runs.
inline std::unique_ptr<FrameBlocks> frameBlocksFor(Engine& engine, Operator::OutputContext const& out,
                                                   boost::intrusive_ptr<Image> const& src, Point2D amount) {
    std::optional<ReducedGrid> const g = reducedGrid(engine, out, src.get(), src ? src->dod : Box(), amount);
    if (!g || g->lines != src->dod) return nullptr;
    Image::Descriptor d = src->descriptor();
    d.size = Size{g->columns, g->rows};
    d.dod = Box(0, 0, g->columns, g->rows);
    auto b = std::make_unique<FrameBlocks>();
    b->source = src.get();
    b->grid = g->grid;
    b->blocks = imaging::ScratchImage::make(d);
    b->rowSize = blockBlurSize(g->grid.factor, g->sx, g->sy).x;
    return b;
}

// The reduced blur of `amount` (the blur child's "size", thousandths of the frame height) over
// `box` of the float host picture `src`, its rows still to be made; nothing where the full blur is
// to run (see above). `straight` and `clampColour` as reducedBlur takes them. `frame`, when made
// for src with this blur's grid, holds the block means already (which this takes).
inline std::optional<ReducedRows> reducedBlurRows(Engine& engine, Operator::OutputContext const& out,
                                                  boost::intrusive_ptr<Image> const& src, Box const& box,
                                                  Point2D amount, bool straight = false, bool clampColour = false,
                                                  FrameBlocks* frame = nullptr) {
    std::optional<ReducedGrid> const g = reducedGrid(engine, out, src.get(), box, amount);
    if (!g) return std::nullopt;
    Box const lines = g->lines;
    float const sx = g->sx, sy = g->sy;
    int const k = g->grid.factor;

    // Each block's samples summed row by row, along each row: the one-sample loop's sums.
    int const columns = g->columns, rows = g->rows;
    Image::Descriptor d = src->descriptor();
    d.size = Size{columns, rows};
    d.dod = Box(0, 0, columns, rows);
    ReducedRows r;
    r.grid = g->grid;
    bool const held = frame && frame->made.load() && frame->source == src.get() && frame->grid.x0 == r.grid.x0 &&
                      frame->grid.y0 == r.grid.y0 && frame->grid.factor == k && lines == src->dod &&
                      frame->blocks && frame->blocks->dod == d.dod;
    bool const rowsBlurred = held && frame->rowsBlurred.load();
    if (held) {
        r.blocks = std::move(frame->blocks);  // blurred in place below: no other blur reads them
    } else {
        r.blocks = imaging::ScratchImage::make(d);
        imaging::blockMeans(
            lines,
            [&](int y, float*) { return src->row<float>(y) + std::ptrdiff_t(lines.x0 - src->dod.x0) * 4; },
            r.grid, imaging::BlockEdge::Extend, imaging::BlockOrder::AlongRows, false, *r.blocks);
    }

    Point2D const size = blockBlurSize(k, sx, sy);
    if (!rowsBlurred) {
        Blur(size.x, size.y).blur(*r.blocks, *r.blocks, r.blocks->dod);
    } else if (size.y != 0.0f) {
        // Down the columns alone, and only those the box's pixels read back, stored over the rows
        // of blocks they read: each column's recursion still runs down all its rows, so the values
        // are the whole picture's pass. A plate's blocks are those of the whole frame (962 x 542
        // at 4K), and the columns of all of them took about 2 ms of the plate's mix. No row pass
        // runs, so the picture serves as its own work plane.
        Box const read = imaging::blocksRead(r.grid, box, r.blocks->dod);
        if (!read.isEmpty()) Blur(0.0f, size.y).blur(*r.blocks, *r.blocks, *r.blocks, r.blocks->dod, read);
    }

    r.box = box;
    if (!box.isEmpty()) r.columns.emplace(*r.blocks, r.grid, box.x0, box.width());
    r.straightens = straight && (src->alphaType == Image::ALPHA_PREMULT || src->alphaType == Image::ALPHA_UNKNOWN);
    r.clampColour = clampColour;
    r.alphaType = r.straightens ? Image::ALPHA_STRAIGHT : Image::AlphaType(src->alphaType);
    return r;
}

// The blur child's Gaussian of `amount` (its "size", thousandths of the frame height) over `box`
// of the float host picture `src`, made at a reduced scale: a picture over `box` of src's layout;
// nothing where the full blur is to run (see above). With `straight`, a premultiplied result comes
// straightened (Engine::straighten's arithmetic, image/AlphaRows.h) row by row as it is read back,
// not in a pass and a picture of its own after it; with `clampColour` too, each pixel's R, G, B
// then put into [0, 1] (ops::WitnessProtection::clampPixel), for a caller whose next change to the
// picture is that clamp (clampColours).
inline boost::intrusive_ptr<Image> reducedBlur(Engine& engine, Operator::OutputContext const& out,
                                               boost::intrusive_ptr<Image> const& src, Box const& box, Point2D amount,
                                               bool straight = false, bool clampColour = false) {
    std::optional<ReducedRows> const r = reducedBlurRows(engine, out, src, box, amount, straight, clampColour);
    if (!r) return nullptr;
    // Each pixel of the box read back between the blocks about it (imaging::blockRow).
    Image::Descriptor o = src->descriptor();
    o.dod = box;
    boost::intrusive_ptr<Image> const blurred = engine.create(o, Image::kType_Host);
    if (!blurred || !blurred->data) return nullptr;
    Parallel::forEachRow(box.y0, box.y1, [&](int y) { r->row(y, box.x0, box.width(), blurred->row<float>(y)); });
    blurred->alphaType = r->alphaType;
    return blurred;
}

}  // namespace fxx::ml
