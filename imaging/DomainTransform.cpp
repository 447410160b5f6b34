#include "imaging/DomainTransform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <immintrin.h>

#include "core/Clones.h"
#include "core/Exception.h"
#include "core/Parallel.h"
#include "image/Engine.h"
#include "image/Image.h"
#include "image/OclEngine.h"
#include "image/OclKernel.h"
#include "imaging/DomainTransformLanes.h"
#include "imaging/DomainTransformLines.h"
#include "imaging/Scratch.h"
#include "imaging/ScratchImage.h"
#include "imaging/Threads.h"

namespace fxx {
namespace {

using ImagePtr = boost::intrusive_ptr<Image>;
using KernelPtr = boost::intrusive_ptr<ocl::Kernel>;
using imaging::dt::filterLinePair;
using imaging::dt::filterLines;
using imaging::dt::forEachShare;
using imaging::dt::gatherColumns;
using imaging::dt::gatherStrips;
using imaging::dt::kBeyond;
using imaging::dt::kRowsApart;
using imaging::dt::pixelAt;
using imaging::dt::Recombination;
using imaging::dt::recombineColumns;
using imaging::dt::recombineRow;
using imaging::dt::scatterColumns;
using imaging::dt::scatterStrips;
using imaging::dt::stripFloats;
using imaging::dt::stripPays;
using imaging::dt::stripToLines;
using imaging::dt::linesToStrip;
using imaging::dt::verticalLines;
using imaging::dt::verticalRow;
using imaging::dt::kLines;
using imaging::dt::horizontalLanes;
using imaging::dt::lanesPay;
using imaging::dt::lanesToRows;
using imaging::dt::linesInLanes;
using imaging::dt::rowsToLanes;

float const kSqrt3 = 1.7320508f;

bool onDevice(Engine const* engine) { return engine && engine->type() == Engine::kType_OpenCL; }

ImagePtr create(Engine* engine, Image::Descriptor const& d) {
    return engine ? engine->create(d, Image::kType_Engine) : ImagePtr(new Image(d));
}

// A new image of the source's layout over exactly the box.
Image::Descriptor over(Image const& source, Box const& box) {
    Image::Descriptor d = source.descriptor();
    d.alphaType = Image::alphaFor(d.channelMask, d.alphaType);
    d.dod = box;
    return d;
}

bool covers(Image const& image, Box const& box) {
    return image.dod.x0 <= box.x0 && image.dod.y0 <= box.y0 && image.dod.x1 >= box.x1 && image.dod.y1 >= box.y1;
}

void checkCovers(Image const& image, Box const& box) {
    if (!covers(image, box)) throw Exception("DomainTransfer: an image does not cover the box");
}

// Host float pixels of `channels` (1, or 1 and 4 when 0) covering the box.
void checkHost(Image const& image, Box const& box, int channels) {
    int const ch = Image::channelCount(image.channelMask);
    bool const layout = channels ? ch == channels : (ch == 1 || ch == 4);
    if (image.type != Image::kType_Host || !image.data || image.format != Image::kFormat_Float || !layout)
        throw Exception("DomainTransfer: host images must hold float pixels of one or four channels");
    checkCovers(image, box);
}

KernelPtr kernel(Engine* engine, char const* name) {
    KernelPtr k = OclEngine::getKernel(engine, ID(name));
    if (!k) throw ocl::Exception(CL_INVALID_KERNEL_NAME, std::string("DomainTransfer: no kernel ") + name);
    return k;
}

// One work item per row or column of the box (the longer side's count serves both kernels of a
// pair), in groups of half the kernel's work-group size.
template <class... Args>
void runLines(KernelPtr const& k, Box const& box, Args const&... args) {
    ocl::Kernel::Runner(k).args(args..., Size{box.width(), box.height()}).executeLines(box, std::max(box.width(), box.height()));
}

// The colour step between two host pixels of the guide.
template <int C>
float colourStep(float const* a, float const* b) {
    if constexpr (C == 1)
        return std::fabs(a[0] - b[0]);
    else
        return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
}

// The horizontal distances of rows y .. y1 - 1 of the box, row y + k at lines + k * stride (w
// floats). A row's distances are one chain of additions, each waiting on the one before: four rows
// go side by side, their chains overlapping, each running total kept in a register.
template <int C>
void horizontalRows(Image const& guide, Box const& box, int y, int y1, float ratio, float* lines,
                    std::ptrdiff_t stride) {
    constexpr int kRows = 4;
    int const w = box.width();
    for (int y0 = y; y < y1; y += kRows) {
        int const rows = std::min(kRows, y1 - y);
        float const* g[kRows];
        float* h[kRows];
        for (int k = 0; k < kRows; ++k) {
            int const row = y + std::min(k, rows - 1);  // short groups repeat their last row
            g[k] = pixelAt(guide, box.x0, row);
            h[k] = lines + std::ptrdiff_t(row - y0) * stride;
        }
        for (int k = 0; k < rows; ++k) h[k][0] = 0.0f;
        float l0 = 0.0f, l1 = 0.0f, l2 = 0.0f, l3 = 0.0f;
        for (int x = 1; x < w; ++x) {
            l0 = (l0 + 1.0f) + ratio * colourStep<C>(g[0] + x * C, g[0] + (x - 1) * C);
            l1 = (l1 + 1.0f) + ratio * colourStep<C>(g[1] + x * C, g[1] + (x - 1) * C);
            l2 = (l2 + 1.0f) + ratio * colourStep<C>(g[2] + x * C, g[2] + (x - 1) * C);
            l3 = (l3 + 1.0f) + ratio * colourStep<C>(g[3] + x * C, g[3] + (x - 1) * C);
            h[0][x] = l0, h[1][x] = l1, h[2][x] = l2, h[3][x] = l3;
        }
    }
}

// Both transforms, or (without `horizontal`) the vertical one alone.
template <int C>
void transformHost(Image const& guide, Image* horizontal, Image& vertical, float ratio, Box const& box) {
    int const workers = imaging::parallelWorkers();
    if (horizontal)
        Parallel::forEachBand(
            box.y0, box.y1,
            [&](int y0, int y1) {
                horizontalRows<C>(guide, box, y0, y1, ratio, pixelAt(*horizontal, box.x0, y0),
                                  std::ptrdiff_t(horizontal->rowBytes) / std::ptrdiff_t(sizeof(float)));
            },
            workers);
    // Columns advance together one row at a time: each band of columns reads whole row pieces.
    Parallel::forEachBand(
        box.x0, box.x1,
        [&](int c0, int c1) {
            std::fill(pixelAt(vertical, c0, box.y0), pixelAt(vertical, c0, box.y0) + (c1 - c0), 0.0f);
            for (int y = box.y0 + 1; y < box.y1; ++y) {
                float const* g = pixelAt(guide, c0, y);
                float const* above = pixelAt(guide, c0, y - 1);
                float const* vAbove = pixelAt(vertical, c0, y - 1);
                float* v = pixelAt(vertical, c0, y);
                if constexpr (C == 1)
                    verticalRow(g, above, vAbove, v, c1 - c0, ratio);
                else
                    for (int i = 0; i < c1 - c0; ++i)
                        v[i] = (vAbove[i] + 1.0f) + ratio * colourStep<C>(g + i * C, above + i * C);
            }
        },
        workers);
}

// The running sum of a window: one float, or four in one register.
template <int C>
struct Sum;
template <>
struct Sum<1> {
    float v = 0.0f;
    void add(float const* p) { v += *p; }
    void subtract(float const* p) { v -= *p; }
    void mean(float* out, int n) const { *out = v / float(n); }
};
template <>
struct Sum<4> {
    __m128 v = _mm_setzero_ps();
    void add(float const* p) { v = _mm_add_ps(v, _mm_loadu_ps(p)); }
    void subtract(float const* p) { v = _mm_sub_ps(v, _mm_loadu_ps(p)); }
    void mean(float* out, int n) const { _mm_storeu_ps(out, _mm_div_ps(v, _mm_set1_ps(float(n)))); }
};

// The running-sum window of one line: n samples of C floats `stride` floats apart, distances
// `dStride` apart, into `out` (the same strides as the samples).
template <int C>
void filterLine(float const* in, std::ptrdiff_t stride, float const* d, std::ptrdiff_t dStride, float* out, int n,
                float r) {
    Sum<C> sum;
    int count = 0, left = 0, right = -1;
    for (int i = 0; i < n; ++i) {
        float const here = d[i * dStride];
        while (left < i && here - d[left * dStride] > r) {
            sum.subtract(in + left * stride);
            --count;
            ++left;
        }
        while (right + 1 < n && d[(right + 1) * dStride] - here < r) {
            ++right;
            sum.add(in + right * stride);
            ++count;
        }
        sum.mean(out + i * stride, count);
    }
}

// The rows' distances a filter pass reads: the horizontal transform image's, or (`guide` set) the
// guide's own, made by each pass as it reads its rows (the transform's arithmetic, so the same
// bits) instead of written once and read back from a frame of its own.
struct RowDistances {
    Image const* horizontal = nullptr;
    Image const* guide = nullptr;
    float ratio = 0.0f;
    // With a guide and `columnLines`, the rows' pass makes the guide's vertical distances at
    // `columnRatio` there as well, as verticalLines lays them out,
    // from the guide's rows while they lie in the cache for the rows' own distances.
    float* columnLines = nullptr;
    float columnRatio = 0.0f;
    // With `fill` the guide is not yet made: the rows' pass has its rows made (fill(x0, x1, y))
    // as it takes them, each claim's before it hands the chain on (so the row above a claim is
    // made when the claim reads it).
    std::function<void(int, int, int)> const* fill = nullptr;
};

// One line filter of a pass over one-channel images: data into result (the same image or
// another), radius r > 0, the columns' distances those of `vertical` and the rows' those made from
// the guide at `ratio` (where the pass has a guide).
struct LineRun {
    Image const* data = nullptr;
    Image* result = nullptr;
    float r = 0.0f;
    Image const* vertical = nullptr;
    float ratio = 0.0f;
    // The columns' distances already as strips (verticalLines), strip s of the box's columns at
    // columnLines + s * stripFloats(h), in place of `vertical`.
    float const* columnLines = nullptr;
};

// The horizontal distances of rows y0 .. y1 - 1 of the box from a one-channel guide, row y0 + k at
// lines + k * line: a whole block of eight made in lanes (horizontalLanes) and kept in `lanes` in
// their layout as well (true), a shorter one by horizontalRows (false).
bool blockDistances(Image const& guide, Box const& box, int y0, int y1, float ratio, float* lines, std::size_t line,
                    float* lanes) {
    if (y1 - y0 != kLines) {
        horizontalRows<1>(guide, box, y0, y1, ratio, lines, std::ptrdiff_t(line));
        return false;
    }
    float const* g[kLines];
    float* to[kLines];
    for (int k = 0; k < kLines; ++k) g[k] = pixelAt(guide, box.x0, y0 + k), to[k] = lines + std::size_t(k) * line;
    horizontalLanes(g, box.width(), ratio, to, lanes);
    return true;
}

// filterHost's two passes over one-channel images, eight rows (columns) at a time in lanes where
// lanesPay finds they pay (each block copied out before its results go back, so both passes may
// work in place); the others, and the rows (columns) beyond the last whole eight, by filterLine.
// Several runs (at most 3) go through each pass together, each block of rows (group of columns)
// taken by all of them while it lies in the cache: its rows' distances are made, and its vertical
// distances gathered, once for the runs of one ratio (one vertical image), and with a
// recombination the columns' results go into it, not back into the runs' images.
void filterHostLanes(std::span<LineRun const> runs, RowDistances const& rowDs, Box const& box,
                     Recombination const* recombine = nullptr) {
    int const w = box.width(), h = box.height();
    int const rowBlocks = h / kLines;
    // With the columns' lines, the threads hand their chain of vertical distances on (ColumnChain).
    std::optional<imaging::dt::ColumnChain> chain;
    if (rowDs.guide && rowDs.columnLines) chain.emplace(*rowDs.guide, box, rowDs.columnRatio, rowDs.columnLines);
    // Blocks of eight rows, two a chunk (with the columns' lines, 16 rows of each a cache line
    // of its own).
    forEachShare(rowBlocks + 1, 2, [&](auto claim) {
        std::vector<float> vertical(chain ? std::size_t(w) * 2 * kLines : 0);
        std::vector<float> ins(std::size_t(w) * kLines), ds(ins.size()), outs(ins.size());
        // A block's distances, each row's line ending in +inf (for filterLinePair).
        std::size_t const line = std::size_t(w) + 1;
        std::vector<float> lines(kLines * line, kBeyond);
        std::vector<float> copies;  // two rows of samples, for a run that filters in place
        auto lineOf = [&](int k) { return lines.data() + std::size_t(k) * line; };
        for (int b0, b1; claim(b0, b1);) {
            if (rowDs.fill)
                for (int y = box.y0 + b0 * kLines; y < std::min(box.y0 + b1 * kLines, box.y1); ++y)
                    (*rowDs.fill)(box.x0, box.x1, y);
            if (chain) chain->make(b0, b1, kLines, vertical.data());
            for (int b = b0; b < b1; ++b) {
                int const y0 = box.y0 + b * kLines, y1 = std::min(y0 + kLines, box.y1);
                float const* dist[kLines];
                for (int k = 0; k < y1 - y0; ++k)
                    dist[k] = rowDs.guide ? lineOf(k) : pixelAt(*rowDs.horizontal, box.x0, y0 + k);
                bool copied = false, dsInLanes = false;
                Image const* insOf = nullptr;  // whose rows `ins` holds in lanes
                for (std::size_t j = 0; j < runs.size(); ++j) {
                    LineRun const& run = runs[j];
                    Image const& data = *run.data;
                    Image& result = *run.result;
                    if (rowDs.guide && (j == 0 || run.ratio != runs[j - 1].ratio)) {
                        dsInLanes = blockDistances(*rowDs.guide, box, y0, y1, run.ratio, lines.data(), line, ds.data());
                    }
                    copied = copied || rowDs.guide;
                    if (b == rowBlocks || !lanesPay(dist[0], 1, dist[kLines - 1] - dist[0], w, run.r)) {
                        if (!copied)
                            for (int k = 0; k < y1 - y0; ++k) std::copy_n(dist[k], w, lineOf(k));
                        copied = true;
                        bool const inPlace = &data == &result;
                        if (inPlace) copies.resize(std::size_t(w) * 2);
                        auto samples = [&](int y, int k) {
                            if (!inPlace) return pixelAt(data, box.x0, y);
                            std::copy_n(pixelAt(data, box.x0, y), w, copies.data() + std::size_t(k) * w);
                            return copies.data() + std::size_t(k) * w;
                        };
                        int y = y0;
                        for (; y + 2 <= y1; y += 2) {
                            int const k = y - y0;
                            filterLinePair({samples(y, 0), samples(y + 1, 1)}, {lineOf(k), lineOf(k + 1)},
                                           {pixelAt(result, box.x0, y), pixelAt(result, box.x0, y + 1)}, w, run.r);
                        }
                        for (; y < y1; ++y)
                            filterLine<1>(samples(y, 0), 1, dist[y - y0], 1, pixelAt(result, box.x0, y), w, run.r);
                        continue;
                    }
                    if (insOf != &data) {
                        float const* in[kLines];
                        for (int k = 0; k < kLines; ++k) in[k] = pixelAt(data, box.x0, y0 + k);
                        rowsToLanes(in, w, ins.data());
                        insOf = &data;
                    }
                    if (!dsInLanes) rowsToLanes(dist, w, ds.data());
                    dsInLanes = true;
                    float* out[kLines];
                    for (int k = 0; k < kLines; ++k) out[k] = pixelAt(result, box.x0, y0 + k);
                    filterLines(ins.data(), ds.data(), outs.data(), w, run.r);
                    lanesToRows(outs.data(), w, out);
                    if (&result == &data) insOf = nullptr;  // its rows have changed
                }
            }
        }
    });
    // The columns in groups of kGroup (eight strips of eight: a 256-byte span of each row)
    // gathered together, so that each row's span is fetched once for all its strips. A 4K frame's
    // rows lie a page or more apart, so a sweep down the columns meets a new page at every row
    // (its address looked up anew): the wider the span, the fewer the sweeps and the look-ups per
    // pixel (a 64-byte span took twice the gathering time). A strip is the lanes' own layout of
    // its eight columns, so the lanes filter it where it lies; only strips the lanes do not pay
    // for are turned into single lines and back.
    constexpr int kGroup = 8 * kLines;
    static_assert(kGroup <= kRowsApart);
    int const groups = (w + kGroup - 1) / kGroup;
    int const runCount = int(runs.size());
    forEachShare(groups, 1, [&](auto claim) {
        std::size_t const dLine = std::size_t(h) + 1, strip = std::size_t(h) * kLines, boxStrip = stripFloats(h);
        imaging::dt::ColumnLines const scratch(h, kGroup, recombine ? runCount : 1);
        float *const ins = scratch.ins, *const ds = scratch.ds, *const outs = scratch.outs;
        float *const lineIns = scratch.lineIns, *const lineDs = scratch.lineDs, *const lineOuts = scratch.lineOuts;
        std::size_t const group = std::size_t(h) * kGroup;
        auto line = [&](float* v, int k) { return v + std::size_t(k) * h; };
        for (int g0, g1; claim(g0, g1);)
            for (int g = g0; g < g1; ++g) {
                int const x0 = box.x0 + g * kGroup;
                int const n = std::min(kGroup, box.x1 - x0);
                for (int j = 0; j < runCount; ++j) {
                    float const* dStrips = runs[j].columnLines;
                    std::size_t dStep = boxStrip;
                    if (dStrips) {
                        dStrips += std::size_t((x0 - box.x0) / kLines) * boxStrip;
                    } else {
                        if (j == 0 || runs[j].vertical != runs[j - 1].vertical || runs[j - 1].columnLines)
                            gatherStrips(*runs[j].vertical, x0, n, box.y0, h, ds, strip);
                        dStrips = ds;
                        dStep = strip;
                    }
                    Image& result = *runs[j].result;
                    float const r = runs[j].r;
                    float* const results = outs + (recombine ? group * std::size_t(j) : 0);
                    gatherStrips(result, x0, n, box.y0, h, ins, strip);
                    for (int k0 = 0; k0 < n; k0 += kLines) {
                        int const m = std::min(kLines, n - k0);
                        float const* const in = ins + std::size_t(k0 / kLines) * strip;
                        float const* const d = dStrips + std::size_t(k0 / kLines) * dStep;
                        float* const out = results + std::size_t(k0 / kLines) * strip;
                        if (m == kLines && stripPays(d, h, r)) {
                            filterLines(in, d, out, h, r);
                            continue;
                        }
                        stripToLines(in, h, m, lineIns, std::size_t(h));
                        stripToLines(d, h, m, lineDs, dLine);
                        int k = 0;
                        for (; k + 2 <= m; k += 2)
                            filterLinePair({line(lineIns, k), line(lineIns, k + 1)},
                                           {lineDs + std::size_t(k) * dLine, lineDs + std::size_t(k + 1) * dLine},
                                           {line(lineOuts, k), line(lineOuts, k + 1)}, h, r);
                        for (; k < m; ++k)
                            filterLine<1>(line(lineIns, k), 1, lineDs + std::size_t(k) * dLine, 1, line(lineOuts, k), h, r);
                        linesToStrip(lineOuts, std::size_t(h), h, m, out);
                    }
                    if (!recombine) scatterStrips(results, strip, result, x0, n, box.y0, h);
                }
                if (recombine) {
                    float const* strips[3];
                    for (int j = 0; j < runCount; ++j) strips[j] = outs + group * std::size_t(j);
                    recombineColumns(*recombine, strips, runCount, x0, n, box.y0, h);
                }
            }
    });
}

// One run through both passes.
void filterHostLanes(Image const& data, RowDistances const& rowDs, Image const& vertical, Image& result, float r,
                     Box const& box) {
    LineRun const run{&data, &result, r, &vertical, rowDs.ratio};
    filterHostLanes(std::span<LineRun const>(&run, 1), rowDs, box);
}

template <int C>
void filterHost(Image const& data, Image const& horizontal, Image const& vertical, Image& result, float r,
                Box const& box) {
    int const workers = imaging::parallelWorkers();
    int const w = box.width(), h = box.height();
    Parallel::forEachRow(
        box.y0, box.y1,
        [&](int y) {
            filterLine<C>(pixelAt(data, box.x0, y), C, pixelAt(horizontal, box.x0, y), 1, pixelAt(result, box.x0, y), w,
                          r);
        },
        workers);
    // The rows' pass writes the result itself; the columns' pass then filters it in place, in
    // chunks of kChunk: each chunk's samples and distances are copied into contiguous column lines
    // (whole 64-byte row spans read), filtered as the rows are, and written back. The window of a column sees its samples
    // in the same order either way, so the result is the rows' arithmetic to the bit, without a
    // window record read and written per pixel or a row pointer looked up per sample.
    Parallel::forEachBand(
        box.x0, box.x1,
        [&](int c0, int c1) {
            constexpr int kChunk = 16;
            std::size_t const line = std::size_t(h);
            std::vector<float> ins(kChunk * line * C), outs(kChunk * line * C), ds(kChunk * line);
            for (int x0 = c0; x0 < c1; x0 += kChunk) {
                int const n = std::min(kChunk, c1 - x0);
                gatherColumns(vertical, 1, x0, n, box.y0, h, ds.data());
                gatherColumns(result, C, x0, n, box.y0, h, ins.data());
                for (int k = 0; k < n; ++k)
                    filterLine<C>(ins.data() + std::size_t(k) * line * C, C, ds.data() + std::size_t(k) * line, 1,
                                  outs.data() + std::size_t(k) * line * C, h, r);
                scatterColumns(outs.data(), C, result, x0, n, box.y0, h);
            }
        },
        workers);
}

// A working image of one call that it does not hand on (the transforms, a smoothing the
// recombination reads), of the engine's kind: on the host in kept scratch memory.
ImagePtr workingImage(Engine* engine, Image::Descriptor const& d) {
    return onDevice(engine) ? create(engine, d) : imaging::ScratchImage::make(d);
}

// Two one-channel float transform images over the box.
std::array<ImagePtr, 2> transformImages(Engine* engine, Image const& input, Box const& box) {
    Image::Descriptor d = over(input, box);
    d.format = Image::kFormat_Float;
    d.channelMask = Image::kChannelMask_A;
    d.alphaType = Image::ALPHA_OPAQUE;
    return {workingImage(engine, d), workingImage(engine, d)};
}

// Every float of the box from the same floats of the operands (host images of one layout).
template <class Fn, class... Ops>
void combineHost(Image& out, Box const& box, Fn const& fn, Ops const&... ops) {
    int const n = box.width() * Image::channelCount(out.channelMask);
    Parallel::forEachRow(
        box.y0, box.y1,
        [&](int y) {
            float* o = pixelAt(out, box.x0, y);
            std::array<float const*, sizeof...(Ops)> const p{pixelAt(ops, box.x0, y)...};
            for (int i = 0; i < n; ++i)
                o[i] = std::apply([&](auto const*... q) { return fn(q[i]...); }, p);
        },
        imaging::parallelWorkers());
}

bool validSigmas(float sigmaS, float sigmaR) { return sigmaS > 0.0f && sigmaR > 0.0f; }

}  // namespace

DomainTransfer::Kernels::Kernels() = default;

DomainTransfer::Kernels::~Kernels() {
    filterV.reset();
    filterH.reset();
    calcV.reset();
    calcH.reset();
}

void DomainTransfer::calTransform(Engine* engine, Kernels& kernels, Image const& guide, Image& horizontal,
                                  Image& vertical, float ratio, Box const& box) const {
    if (box.isEmpty()) return;
    bool const mono = Image::channelCount(guide.channelMask) == 1;
    if (onDevice(engine)) {
        for (Image const* image : {&guide, static_cast<Image const*>(&horizontal), static_cast<Image const*>(&vertical)})
            checkCovers(*image, box);
        if (!kernels.calcH) {
            kernels.calcH = kernel(engine, mono ? "detail.calcH1" : "detail.calcH4");
            kernels.calcV = kernel(engine, mono ? "detail.calcV1" : "detail.calcV4");
        }
        runLines(kernels.calcH, box, guide, horizontal, ratio);
        runLines(kernels.calcV, box, guide, vertical, ratio);
        return;
    }
    checkHost(guide, box, 0);
    checkHost(horizontal, box, 1);
    checkHost(vertical, box, 1);
    if (mono)
        transformHost<1>(guide, &horizontal, vertical, ratio, box);
    else
        transformHost<4>(guide, &horizontal, vertical, ratio, box);
}

namespace {

// Whether the host passes over a one-channel picture make the rows' distances from the guide as
// they read it (filterHostLanes), so that the horizontal transform image need not be filled.
bool rowsFromGuide(Engine const* engine, Image const& image) {
    return !onDevice(engine) && Image::channelCount(image.channelMask) == 1 && linesInLanes();
}

// One horizontal pass and one vertical pass into `result` (over the box, of the data's layout),
// radius r > 0. The OpenCL kernels go through `between` (as `result`); the host needs none. With
// a guide (where rowsFromGuide holds) the rows' distances are made from it at `ratio` and the
// horizontal image is not read.
void filterPasses(Engine* engine, DomainTransfer::Kernels& kernels, Image const& data, Image const& horizontal,
                  Image const& vertical, float r, Box const& box, Image* between, Image& result,
                  Image const* guide = nullptr, float ratio = 0.0f) {
    bool const mono = Image::channelCount(data.channelMask) == 1;
    if (onDevice(engine)) {
        for (Image const* image : {&data, &horizontal, &vertical}) checkCovers(*image, box);
        if (!kernels.filterH) {
            kernels.filterH = kernel(engine, mono ? "detail.filterH1" : "detail.filterH");
            kernels.filterV = kernel(engine, mono ? "detail.filterV1" : "detail.filterV");
        }
        runLines(kernels.filterH, box, data, horizontal, *between, r);
        runLines(kernels.filterV, box, *between, vertical, result, r);
        return;
    }
    checkHost(data, box, 0);
    checkHost(vertical, box, 1);
    if (guide) {
        checkHost(*guide, box, 1);
        filterHostLanes(data, {.guide = guide, .ratio = ratio}, vertical, result, r, box);
        return;
    }
    checkHost(horizontal, box, 1);
    if (mono && linesInLanes())
        filterHostLanes(data, {.horizontal = &horizontal}, vertical, result, r, box);
    else if (mono)
        filterHost<1>(data, horizontal, vertical, result, r, box);
    else
        filterHost<4>(data, horizontal, vertical, result, r, box);
}

// The images one filter run writes: every iteration's result but the last goes into `spare`, the
// last into `last`; `between` is the OpenCL passes' own. A caller making several runs over one
// box hands the same spare and between to each (each run reads only its own data image and the
// transforms), so a run costs one new image, not four.
struct RunImages {
    ImagePtr spare, last, between;
};

RunImages runImages(Engine* engine, Image const& data, Box const& box, int iterations) {
    auto image = [&] { return create(engine, over(data, box)); };
    return {iterations > 1 ? image() : ImagePtr(), image(), onDevice(engine) ? image() : ImagePtr()};
}

}  // namespace

DomainTransfer::ImagePtr DomainTransfer::filter2D(Engine* engine, Kernels& kernels, ImagePtr const& data,
                                                  ImagePtr const& horizontal, ImagePtr const& vertical, float sigma,
                                                  Box const& box) const {
    float const r = sigma * kSqrt3;
    if (!data || !horizontal || !vertical) throw Exception("DomainTransfer: filter2D needs its three images");
    if (!(r > 0.0f) || box.isEmpty()) return data;
    RunImages const images = runImages(engine, *data, box, 1);
    filterPasses(engine, kernels, *data, *horizontal, *vertical, r, box, images.between.get(), *images.last);
    return images.last;
}

void DomainTransfer::filter2DPair(Engine* engine, Image& first, Image& second, Image const& horizontal,
                                  Image const& vertical, float sigma, Box const& box) const {
    float const r = sigma * kSqrt3;
    if (!(r > 0.0f) || box.isEmpty()) return;
    if (onDevice(engine)) throw Exception("DomainTransfer: filter2DPair works on host planes");
    for (Image const* image : std::initializer_list<Image const*>{&first, &second, &horizontal, &vertical})
        checkHost(*image, box, 1);
    imaging::dt::filterPlanePair(first, second, horizontal, vertical, r, box);
}

void DomainTransfer::filterFlowPair(Engine* engine, Image& flow, Image& first, Image& second, Image const& horizontal,
                                    Image const& vertical, float const (&sigmas)[2], Box const& box,
                                    Box const& kept) const {
    float const r[2] = {sigmas[0] * kSqrt3, sigmas[1] * kSqrt3};
    if (!(r[0] > 0.0f) || !(r[1] > 0.0f) || box.isEmpty() || kept.isEmpty() || !box.contains(kept)) return;
    if (onDevice(engine)) throw Exception("DomainTransfer: filterFlowPair works on host planes");
    checkHost(flow, box, 4);
    for (Image const* image : std::initializer_list<Image const*>{&first, &second, &horizontal, &vertical})
        checkHost(*image, box, 1);
    imaging::dt::filterFlowPlanes(flow, first, second, horizontal, vertical, r, box, kept);
}

namespace {

// The radii of apply's iterations: sigma_i sqrt(3), sigma_i = 2^(N-1-i) sigmaS sqrt(3) / sqrt(4^N - 1).
std::array<float, DomainTransfer::kMaxIterations> iterationRadii(int iterations, float sigmaS) {
    float const s = sigmaS * kSqrt3;
    float const d = std::sqrt(float(std::int64_t(1) << (2 * iterations)) - 1.0f);
    std::array<float, DomainTransfer::kMaxIterations> radii{};
    for (int i = 0; i < iterations; ++i) radii[i] = float(std::int64_t(1) << (iterations - 1 - i)) * s / d * kSqrt3;
    return radii;
}

// apply's iterations into the given images: the transforms made, sigma_i as apply gives them.
// The radii fall from one iteration to the next, so the ones that run (radius above 0) are the
// first M; they alternate between the two images so that the M-th lands in `last`.
ImagePtr iterate(Engine* engine, DomainTransfer::Kernels& kernels, ImagePtr data, Image const& horizontal,
                 Image const& vertical, int iterations, float sigmaS, Box const& box, RunImages const& images,
                 Image const* guide = nullptr, float ratio = 0.0f) {
    std::array<float, DomainTransfer::kMaxIterations> const radii = iterationRadii(iterations, sigmaS);
    int runs = 0;
    for (int i = 0; i < iterations; ++i)
        if (radii[i] > 0.0f) runs = i + 1;
    for (int i = 0; i < runs; ++i) {
        if (!(radii[i] > 0.0f)) continue;
        ImagePtr const& result = (runs - 1 - i) % 2 == 0 ? images.last : images.spare;
        filterPasses(engine, kernels, *data, horizontal, vertical, radii[i], box, images.between.get(), *result, guide,
                     ratio);
        data = result;
    }
    return data;
}

}  // namespace

DomainTransfer::ImagePtr DomainTransfer::apply(Engine* engine, Kernels& kernels, ImagePtr data,
                                               ImagePtr const& horizontal, ImagePtr const& vertical, int iterations,
                                               float sigmaS, float sigmaR, Box const& box) const {
    if (iterations > kMaxIterations) throw Exception("DomainTransfer: at most 15 iterations");
    if (!data) return data;
    if (!validSigmas(sigmaS, sigmaR) || box.isEmpty()) return data;
    if (!horizontal || !vertical) throw Exception("DomainTransfer: apply needs its transform images");
    calTransform(engine, kernels, *data, *horizontal, *vertical, sigmaS / sigmaR, box);
    if (iterations <= 0) return ImagePtr();
    return iterate(engine, kernels, data, *horizontal, *vertical, iterations, sigmaS, box,
                   runImages(engine, *data, box, iterations));
}

DomainTransfer::ImagePtr DomainTransfer::apply(Engine* engine, ImagePtr image, Box const& box, int, float sigmaS,
                                               float sigmaR) const {
    if (!image) return image;
    if (!validSigmas(sigmaS, sigmaR) || box.isEmpty()) return image;
    std::array<ImagePtr, 2> const t = transformImages(engine, *image, box);
    Kernels kernels;
    return apply(engine, kernels, image, t[0], t[1], 2, sigmaS, sigmaR, box);
}

int DomainTransfer::detailReach(float frameWidth) {
    // The widest smoothing is boostDetail's last (two iterations); the one-iteration smoothing's
    // radius, sigma sqrt(3) at sigma max(0.0125 w, 5), lies within it.
    float const sigma = std::max(0.028125f * frameWidth, 5.0f);
    float const d = std::sqrt(15.0f);
    float const radii = (2.0f + 1.0f) * sigma * kSqrt3 / d * kSqrt3;
    return int(std::ceil(radii)) + 1;
}

DomainTransfer::ImagePtr DomainTransfer::smoothing(Engine* engine, ImagePtr const& input, Box const& box,
                                                   float fine, float frameWidth) const {
    if (!input || box.isEmpty()) return input;
    float const w = frameWidth > 0 ? frameWidth : float(box.width());
    std::array<ImagePtr, 2> const t = transformImages(engine, *input, box);
    Kernels kernels;
    ImagePtr const S = apply(engine, kernels, input, t[0], t[1], 1, std::max(0.0125f * w, 5.0f), 0.1f, box);
    if (!onDevice(engine) && S != input) {
        // On the host the blend takes each pixel of S once, at the place it writes: S becomes
        // the output instead of a new frame beside it.
        checkHost(*input, box, 0);
        combineHost(*S, box, [fine](float in, float s) { return (in - s) * fine + s; }, *input, *S);
        return S;
    }
    ImagePtr output = create(engine, over(*input, box));
    if (onDevice(engine)) {
        if (Image::channelCount(input->channelMask) == 1)
            ocl::Kernel::Runner(kernel(engine, "detail.finalize1")).args(*input, *S, *output, fine).execute(box);
        else  // every component: S + 0 (S - S) + 0 (S - S) + fine (in - S)
            ocl::Kernel::Runner(kernel(engine, "detail.finalize"))
                .args(*input, *S, *S, *S, *output, 0.0f, 0.0f, fine)
                .execute(box);
        return output;
    }
    checkHost(*input, box, 0);
    combineHost(*output, box, [fine](float in, float s) { return (in - s) * fine + s; }, *input, *S);
    return output;
}

namespace {

// boostDetail on the host where the rows' distances come from the input (rowsFromGuide): the
// smoothings it makes (L2, and L1 and L0 unless a gain of 1 cancels them) go through the passes
// together (filterHostLanes' runs), each block of rows and group of columns taken by all of them
// while it lies in the cache, and the last columns' pass makes the recombination from its lines
// instead of writing the smoothings out to be read again. Smoothings whose ratios sigmaS / sigmaR
// are equal to the bit (L2's and L0's at 4K) share their transforms. Every line is filtered and
// every pixel recombined as one smoothing at a time does it: the same bits. Null where the rows'
// distances do not come from the input. With `layers` the smoothings are made and handed there
// instead of recombined (the last columns' pass writes them out as the first does), and the
// input comes back.
ImagePtr boostTogether(Engine* engine, ImagePtr const& input, Box const& box, float coarse, float medium, float fine,
                       float w, bool overInput, DomainTransfer::DetailLayers* layers = nullptr,
                       std::function<void(int, int, int)> const* fill = nullptr) {
    if (!rowsFromGuide(engine, *input)) return ImagePtr();
    bool const coarseCancels = coarse == 1.0f, mediumCancels = coarseCancels && medium == 1.0f;
    int const smoothings = mediumCancels ? 1 : coarseCancels ? 2 : 3;
    std::array<float, 3> const sigmaS{std::max(0.0125f * w, 5.0f), std::max(0.01875f * w, 5.0f),
                                      std::max(0.028125f * w, 5.0f)};
    std::array<float, 3> const sigmaR{0.1f, 0.15f, 0.225f};
    std::array<LineRun, 3> first{}, second{};
    for (int j = 0; j < smoothings; ++j) {
        std::array<float, DomainTransfer::kMaxIterations> const radii = iterationRadii(2, sigmaS[j]);
        if (!(radii[0] > 0.0f) || !(radii[1] > 0.0f)) return ImagePtr();
        first[j].r = radii[0];
        second[j].r = radii[1];
        first[j].ratio = second[j].ratio = sigmaS[j] / sigmaR[j];
    }
    checkHost(*input, box, 1);
    // Runs of one ratio side by side, so that they share their distances.
    std::array<int, 3> order{0, 1, 2};
    std::stable_sort(order.begin(), order.begin() + smoothings, [&](int a, int b) {
        auto key = [&](int j) {
            for (int i = 0; i < j; ++i)
                if (first[i].ratio == first[j].ratio) return i;
            return j;
        };
        return key(a) < key(b);
    });
    // The columns' distances of each ratio as lines, made once for both iterations' columns'
    // passes: those of the first runs' ratio by the first rows' pass, any other's by verticalLines.
    std::array<std::unique_ptr<imaging::Scratch>, 3> verticals;
    std::array<float const*, 3> columnLines{};
    std::array<ImagePtr, 3> smoothed;
    float const rowsMake = first[order[0]].ratio;
    // An input still to be made is made by the first rows' pass, unless verticalLines reads it
    // before (a second ratio): then it is made here first.
    if (fill && std::any_of(first.begin(), first.begin() + smoothings, [&](LineRun const& f) { return f.ratio != rowsMake; })) {
        forEachShare(box.height(), 16, [&](auto claim) {
            for (int y0, y1; claim(y0, y1);)
                for (int y = box.y0 + y0; y < box.y0 + y1; ++y) (*fill)(box.x0, box.x1, y);
        });
        fill = nullptr;
    }
    float* madeByRows = nullptr;
    std::size_t const strips = std::size_t((box.width() + kLines - 1) / kLines) * stripFloats(box.height());
    for (int j = 0; j < smoothings; ++j) {
        for (int i = 0; i < j && !columnLines[j]; ++i)
            if (first[i].ratio == first[j].ratio) columnLines[j] = columnLines[i];
        if (!columnLines[j]) {
            verticals[j] = std::make_unique<imaging::Scratch>(strips * sizeof(float));
            float* const lines = verticals[j]->floats();
            if (first[j].ratio == rowsMake) {
                madeByRows = lines;
            } else {
                verticalLines(*input, box, first[j].ratio, lines);
            }
            columnLines[j] = lines;
        }
        // Each smoothing's first iteration into an image of its own, its second there in place.
        smoothed[j] = workingImage(engine, over(*input, box));
        first[j].data = input.get();
        first[j].result = second[j].result = smoothed[j].get();
        second[j].data = smoothed[j].get();
        first[j].columnLines = second[j].columnLines = columnLines[j];
    }
    std::array<LineRun, 3> firstRuns{}, secondRuns{};
    std::array<int, 3> at{};  // smoothing j's place among the runs
    for (int i = 0; i < smoothings; ++i) {
        firstRuns[i] = first[order[i]];
        secondRuns[i] = second[order[i]];
        at[order[i]] = i;
    }
    int const l1 = mediumCancels ? 0 : 1, l0 = coarseCancels ? l1 : 2;
    RowDistances const rows{.guide = input.get()};
    std::size_t const n = std::size_t(smoothings);
    filterHostLanes(std::span<LineRun const>(firstRuns.data(), n),
                    {.guide = input.get(), .columnLines = madeByRows, .columnRatio = rowsMake, .fill = fill}, box);
    if (layers) {
        filterHostLanes(std::span<LineRun const>(secondRuns.data(), n), rows, box);
        *layers = {smoothed[l0], smoothed[l1], smoothed[0]};
        return input;
    }
    // The recombination is the input's last reader (the columns' pass of the second iterations
    // reads each pixel of it just before it writes that pixel's result): it may write over it.
    ImagePtr const output = overInput && input->dod == box ? input : create(engine, over(*input, box));
    Recombination const recombine{input.get(), output.get(), {at[l0], at[l1], at[0]}, coarse, medium, fine};
    filterHostLanes(std::span<LineRun const>(secondRuns.data(), n), rows, box, &recombine);
    return output;
}

}  // namespace

DomainTransfer::DetailLayers DomainTransfer::detailLayers(Engine* engine, ImagePtr const& input, Box const& box,
                                                          float coarse, float medium, float fine, float frameWidth,
                                                          std::function<void(int x0, int x1, int y)> const* fill) const {
    DetailLayers layers;
    if (!input || box.isEmpty()) return layers;
    float const w = frameWidth > 0 ? frameWidth : float(box.width());
    if (!boostTogether(engine, input, box, coarse, medium, fine, w, false, &layers, fill)) return {};
    return layers;
}

void DomainTransfer::recombineDetailRow(float const* in, float const* l0, float const* l1, float const* l2, float* out,
                                        int n, float coarse, float medium, float fine) {
    recombineRow(in, l0, l1, l2, out, n, coarse, medium, fine);
}

DomainTransfer::ImagePtr DomainTransfer::boostDetail(Engine* engine, ImagePtr const& input, Box const& box,
                                                     float coarse, float medium, float fine,
                                                     float frameWidth, bool overInput) const {
    if (!input || box.isEmpty()) return input;
    float const w = frameWidth > 0 ? frameWidth : float(box.width());
    if (ImagePtr fused = boostTogether(engine, input, box, coarse, medium, fine, w, overInput)) return fused;
    std::array<ImagePtr, 2> const t = transformImages(engine, *input, box);
    Kernels kernels;
    // A band weighted 1 leaves the smoothing below it out of the sum (L1 + 1 (L2 - L1) is L2), so
    // that smoothing is not made: the smoothing above stands in for it, and the recombination
    // then adds (L - L) x 1 = 0 exactly where it would add the rounding of L - L' + L'.
    // Each smoothing is apply's two iterations of the input; they share apply's spare and between
    // images (a run reads only the input and the transforms), and the recombination, the runs
    // done, writes over the spare; each smoothing's own image is a working one.
    // The smoothings' ratios sigmaS / sigmaR are often equal to the bit (always, but for rounding,
    // at frame widths of 400 and more), and the transforms are then the last smoothing's. A host
    // input whose rows' distances come from itself (rowsFromGuide) took boostTogether above: this
    // road serves the device and four-channel inputs, whose passes read both transform images.
    RunImages const shared = runImages(engine, *input, box, 2);
    float made = -1.0f;  // the ratio the transform images hold (none: not a ratio)
    auto smoothed = [&](float sigmaS, float sigmaR) {
        float const ratio = sigmaS / sigmaR;
        if (ratio != made) calTransform(engine, kernels, *input, *t[0], *t[1], ratio, box);
        made = ratio;
        return iterate(engine, kernels, input, *t[0], *t[1], 2, sigmaS, box,
                       {shared.spare, workingImage(engine, over(*input, box)), shared.between}, nullptr,
                       ratio);
    };
    ImagePtr const L2 = smoothed(std::max(0.0125f * w, 5.0f), 0.1f);
    bool const coarseCancels = coarse == 1.0f, mediumCancels = coarseCancels && medium == 1.0f;
    ImagePtr const L1 = mediumCancels ? L2 : smoothed(std::max(0.01875f * w, 5.0f), 0.15f);
    ImagePtr const L0 = coarseCancels ? L1 : smoothed(std::max(0.028125f * w, 5.0f), 0.225f);
    ImagePtr const output = shared.spare;
    if (onDevice(engine)) {
        ocl::Kernel::Runner(kernel(engine, "detail.finalize"))
            .args(*input, *L0, *L1, *L2, *output, coarse, medium, fine)
            .execute(box);
        return output;
    }
    checkHost(*input, box, 0);
    int const n = box.width() * Image::channelCount(output->channelMask);
    Parallel::forEachRow(
        box.y0, box.y1,
        [&](int y) {
            recombineRow(pixelAt(*input, box.x0, y), pixelAt(*L0, box.x0, y), pixelAt(*L1, box.x0, y),
                         pixelAt(*L2, box.x0, y), pixelAt(*output, box.x0, y), n, coarse, medium, fine);
        },
        imaging::parallelWorkers());
    return output;
}

}  // namespace fxx
