#pragma once
// Internal to imaging/: the rows and lines the domain transform's host passes over one-channel
// pictures work on (imaging/DomainTransform.cpp): the vertical distances a row at a time or as
// lines, the pair filter of two lines (and of two planes sharing their windows, with both passes
// over such a pair), columns moved between a frame's rows and contiguous lines, and boostDetail's
// recombination a row at a time. Every function keeps the arithmetic of the
// one-by-one loops it stands for, in their order: the same bits.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <limits>
#include <vector>

#include <xmmintrin.h>

#include "core/Parallel.h"
#include "image/Image.h"
#include "imaging/DomainTransformLanes.h"
#include "imaging/Scratch.h"
#include "imaging/Threads.h"

namespace fxx::imaging::dt {

// The end of a distance line: no window takes it.
inline constexpr float kBeyond = std::numeric_limits<float>::infinity();

inline float* pixelAt(Image const& image, int x, int y) { return reinterpret_cast<float*>(image.pixel(x, y)); }

// Parallel::forEachClaim on as many threads as the imaging kernels may use: the lines of a pass
// cost unequal work (and a count that does not split evenly), so equal bands left the threads with
// the lighter ones waiting; each thread keeps its working memory across the chunks it takes.
template <class Body>
void forEachShare(int count, int chunk, Body const& body) {
    int const workers = imaging::parallelWorkers();
    Parallel::forEachClaim(workers < 0 ? Parallel::hardwareThreads() : workers + 1, count, chunk, body);
}

// One row of a one-channel guide's vertical distances: v = (vAbove + 1) + ratio |g - gAbove| over
// n floats, eight at a time (no fused products).
void verticalRow(float const* g, float const* gAbove, float const* vAbove, float* v, int n, float ratio);

// The columns' distances (and a columns' pass's samples and results) as strips: the box's columns
// in eights, strip s holding columns 8 s .. 8 s + 7 row after row, eight floats a row (row y,
// column k of the strip at y * 8 + k; a last strip of fewer columns leaves its other floats
// unread): the layout filterLines takes eight lines in, so that the lanes read the columns as they
// lie, where lines of single columns were turned into it and back at every pass. The strips of h
// rows lie stripFloats(h) floats apart: whole runs of 16 rows, each 512 bytes of its own, so that
// the threads that make them in blocks of rows share no cache line.
inline std::size_t stripFloats(int h) { return ((std::size_t(h) + 15) & ~std::size_t(15)) * std::size_t(kLines); }

// A one-channel guide's vertical distances over the box as strips (stripFloats(h) apart), so
// that the columns' passes read each column's distances where they lie instead of gathering them
// from a frame's rows at every pass.
void verticalLines(Image const& guide, Box const& box, float ratio, float* strips);

// The first rows' pass's making of the vertical distances as strips (verticalLines' layout).
// They are one chain down each column: a run of rows carries on from the
// last row of the run above (`above`), handed from thread to thread in the runs' order (`made`,
// the blocks done: the pass takes its blocks in that order). make() waits for the run above,
// makes its rows, hands its last row on, and only then copies its rows into the strips: the chain
// waits on no copying and no filtering. Every row is made by verticalRow from the row above's
// distances, as verticalLines makes it: the same bits.
class ColumnChain {
public:
    ColumnChain(Image const& guide, Box const& box, float ratio, float* strips);
    // Blocks b0 .. b1 - 1 of `rows` rows each (the last cut at the box's end), through `scratch`
    // (the box's width by (b1 - b0) rows floats).
    void make(int b0, int b1, int rows, float* scratch);

private:
    Image const& guide_;
    Box const box_;
    float const ratio_;
    float* const strips_;
    std::vector<float> above_;
    std::atomic<int> made_{0};
};

// A columns' pass thread's working memory in kept scratch memory (a block at least as large as
// the scratch keeps): a 4K frame's group is half a megabyte a strip set, which fresh vectors would
// take as new pages, faulted in and zeroed at every pass; the scratch's huge pages hold them all.
// A group's samples and (where the pass gathers them) distances as strips, h x kLines floats
// apart; the strips of `outCount` runs' results; and, for eight lines the lanes do not pay for,
// their samples, their distances (each ending in +inf, for filterLinePair, h + 1 floats apart)
// and their results as single lines.
struct ColumnLines {
    ColumnLines(int h, int group, int outCount)
        : memory(std::max(floats(h, group, outCount) * sizeof(float), imaging::Scratch::kKeptBytes)) {
        std::size_t const dLine = std::size_t(h) + 1, strips = std::size_t(h) * std::size_t(group);
        ds = ins + strips;
        outs = ds + strips;
        lineIns = outs + strips * std::size_t(outCount);
        lineDs = lineIns + std::size_t(h) * kLines;
        lineOuts = lineDs + dLine * kLines;
        for (int k = 0; k < kLines; ++k) lineDs[std::size_t(k) * dLine + std::size_t(h)] = kBeyond;
    }
    static std::size_t floats(int h, int group, int outCount) {
        return std::size_t(h) * std::size_t(group) * std::size_t(2 + outCount) +
               (std::size_t(h) * 2 + std::size_t(h) + 1) * kLines;
    }

    imaging::Scratch memory;
    float* ins = memory.floats();
    float *ds = nullptr, *outs = nullptr, *lineIns = nullptr, *lineDs = nullptr, *lineOuts = nullptr;
};

// The running-sum window of two one-channel lines at once (samples in[k], distances d[k], n + 1 of
// them ending in kBeyond, results out[k], not in[k]), radius r: the window of position i takes the
// positions j with d[i] - r <= d[j] < d[i] + r.
void filterLinePair(float const* const (&in)[2], float const* const (&d)[2], float* const (&out)[2], int n, float r);

// filterLinePair's windows of two lines of distances (d[k], n + 1 of them ending in kBeyond),
// each window summing two planes' samples at once (in[k][p], plane p of line k, into out[k][p],
// not in[k][p]): planes filtered with the same distances share where their windows end, found once
// for both, and each plane's sums are filterLinePair's, in its order, to the bit.
void filterLinePairOfPlanes(float const* const (&in)[2][2], float const* const (&d)[2], float* const (&out)[2][2], int n,
                            float r);

// Both passes of filter2D over each of two one-channel host planes within the box, radius r > 0,
// written over the planes: the rows' distances those of `horizontal`, the columns' those of
// `vertical`, each line's window found once for both planes (filterLinePairOfPlanes). The bits of
// each plane's own passes.
void filterPlanePair(Image& first, Image& second, Image const& horizontal, Image const& vertical, float r, Box const& box);

// filterPlanePair at radius r[0] then r[1] over the x and y (channels 0 and 1) of a float RGBA
// host flow, through two one-channel scratch planes over the box, the results written over the
// flow's x and y within `kept` (inside the box; its other channels and pixels left): the first
// rows' pass reads the flow's x and y where filterPlanePair reads the planes, and the last
// columns' pass puts its results into the flow, so neither needs a pass of its own. The bits of
// filterPlanePair of the planes split from the flow, merged back.
void filterFlowPlanes(Image& flow, Image& first, Image& second, Image const& horizontal, Image const& vertical,
                      float const (&r)[2], Box const& box, Box const& kept);

// Rows y .. y + 3 from column x0 on over n floats asked into the cache, kAhead rows before they
// are read: rows lie a row's length apart, further than the processor's own prefetching follows,
// so every row of a pass down the columns would otherwise wait for memory in turn. Rows past y1
// are not asked.
constexpr int kAhead = 64;
inline void prefetchRows(Image const& image, int x0, int n, int y, int y1) {
    for (int j = y; j < std::min(y + 4, y1); ++j) {
        char const* p = reinterpret_cast<char const*>(pixelAt(image, x0, j));
        _mm_prefetch(p, _MM_HINT_T0);
        _mm_prefetch(p + std::ptrdiff_t(n) * 4 - 1, _MM_HINT_T0);
    }
}

// Columns x0 .. x0 + n of rows y0 .. y0 + h, C floats a pixel, as n contiguous lines of h pixels
// `line` floats apart (h C when 0), and back (h C apart).
void gatherColumns(Image const& image, int C, int x0, int n, int y0, int h, float* lines, std::size_t line = 0);
void scatterColumns(float const* lines, int C, Image& image, int x0, int n, int y0, int h);

// Rows i .. i + m - 1 (m <= 4) of n columns (at most kRowsApart) held as strips `strip` floats
// apart, as m rows of n floats kRowsApart apart.
constexpr int kRowsApart = 64;
void stripsToRows(float const* strips, std::size_t strip, int n, int i, int m, float* rows);

// boostDetail's recombination made by the last columns' pass from its runs' results while they lie
// in the thread's lines, instead of those written back and read again by a pass of its own:
// out = (in - L2) fine + ((L2 - L1) medium + ((L1 - L0) coarse + L0)), L0, L1 and L2 the results
// of runs layer[0], layer[1] and layer[2] (a run may give more than one).
struct Recombination {
    Image const* in = nullptr;
    Image* out = nullptr;
    std::array<int, 3> layer{};
    float coarse = 0.0f, medium = 0.0f, fine = 0.0f;
};

// The recombination over columns x0 .. x0 + n (n <= kRowsApart) of rows y0 .. y0 + h, the runs'
// results in strips[run] (strips of h rows, h x kLines floats apart): four rows at a time, each
// row's floats by recombineRow, the recombination pass's own row function (so the same bits).
void recombineColumns(Recombination const& rc, float const* const* strips, int runs, int x0, int n, int y0, int h);

// One row of boostDetail's recombination, (in - L2) fine + ((L2 - L1) medium + ((L1 - L0) coarse +
// L0)), over n floats (no fused products).
void recombineRow(float const* in, float const* l0, float const* l1, float const* l2, float* out, int n, float coarse,
                  float medium, float fine);

}  // namespace fxx::imaging::dt
