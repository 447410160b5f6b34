#pragma once
// Video Glitch's block damage (videoGlitch.cpp): the grid of blocks, the walk that picks the damaged
// ones and their drawing into the damage layer. Included by videoGlitch.cpp alone.
#include <immintrin.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <CL/cl.h>
#include "core/Parallel.h"
#include "ops/composite/alphaComposite.h"
#include "ops/composite/compositeRows.h"
#include "effects/stylize/MosquitoPatterns.h"
#include "effects/stylize/videoGlitch.h"
#include "effects/stylize/WholeFrame.h"
#include "framework/PixelMap.h"
#include "framework/UiDefinition.h"
#include "ops/colour/fill.h"
#include "image/Buffer.h"
#include "image/OclEngine.h"
#include "imaging/Philox.h"
#include "ui/ZPath.h"
#include "ui/ZRenderer.h"

#include "effects/stylize/GlitchTiming.h"

namespace fxx::op_videoGlitch {
namespace {

// ---- block damage ----

// One drawn block or sub-block, as the kernel reads it (64 bytes).
struct BlockRenderDescriptor {
    float randColor[4];             // the colour the pattern blends towards (alpha 1)
    std::int32_t origin[2];         // top-left corner, full-resolution pixels
    std::int32_t dsOrigin[2];       // origin over the downsample factors
    std::int32_t blockSide;         // full-resolution pixels
    std::int32_t patNum;            // 0 to 63
    std::int32_t patternSubsample;  // pattern texels per block pixel
    std::int32_t patternModulation;  // 0 (no pattern blending) to 128
    std::int32_t padding[4];
};
static_assert(sizeof(BlockRenderDescriptor) == 64);

// The descriptors of one event, levels in order; `ends` the running count at the end of each level
// that added any (each level one consecutive span).
struct BlockPlan {
    std::vector<BlockRenderDescriptor> descs;
    std::vector<std::size_t> ends;
};

// The grid of blocks over the full-resolution frame.
struct BlockGrid {
    long cols = 0, rows = 0;
    long count() const { return cols * rows; }
};
BlockGrid blockGrid(int fullWidth, int fullHeight, int blockSize) {
    if (blockSize <= 0 || fullWidth <= 0 || fullHeight <= 0) return {};
    return BlockGrid{(fullWidth + blockSize - 1) / blockSize, (fullHeight + blockSize - 1) / blockSize};
}

// Which blocks are damaged and how they are drawn at envelope s: a run-length walk over the grid
// from a random first block, then per level (halving the side down to 4 pixels) the patterned
// sub-blocks of damaged blocks. Every draw is of the event's start frame and the group's seed.
BlockPlan blockPlan(GlitchState& st, float s) {
    Settings const& p = st.params();
    BlockPlan plan;
    BlockGrid const grid = blockGrid(st.width * st.downX, st.height * st.downY, p.blockSize);
    long const N = grid.count();
    if (N <= 0 || s < 0.0001f) return plan;
    double const x = double(s) * double(N);
    if (x < 0.5) return plan;
    double const L = std::max(1.0, double(p.blockRunLength) * x * 0.25);
    if (x / L < 1) return plan;
    int const start = st.event(VG::kBlockDamage, st.current).start;
    std::uint32_t const seedByte = std::uint32_t(p.group[VG::kBlockDamage].seed);
    auto counter = [&](std::uint32_t tag, long index) { return st.counter(start, seedByte, tag, std::uint32_t(index)); };
    std::vector<char> damaged(std::size_t(N), 0);
    long const first = std::clamp<long>(PhiloxRandInt(counter(4, 0), 0, int(N - 1)), 0, N - 1);
    damaged[std::size_t(first)] = 1;
    if (N >= 2) {
        double const gap = std::max(1.0, (double(N) - x) / (x / L));
        bool on = true;
        for (long k = 1; k < N; ++k) {
            long const b = (first + k) % N;
            if (double(PhiloxRandFloat(counter(2, b))) < 1.0 / (on ? L : gap)) on = !on;
            damaged[std::size_t(b)] = on;
        }
    }
    int levels = 1;
    for (int side = p.blockSize; side > 4; side >>= 1) ++levels;
    for (int l = 0; l < levels; ++l) {
        int const side = p.blockSize >> l, subsample = 256 / side;
        long const colsL = grid.cols << l, rowsL = grid.rows << l, nL = colsL * rowsL;
        float const levelChance = l == 0 ? 1.0f : p.patternComplexity / float(1 << (l - 1));
        std::size_t const before = plan.descs.size();
        for (long i = 0; i < nL; ++i) {
            long const xi = i % colsL, yi = i / colsL, parent = (yi >> l) * grid.cols + (xi >> l);
            if (!damaged[std::size_t(parent)]) continue;
            long const index = i + nL;
            int pattern = 0;
            if (p.patternAmount > PhiloxRandFloat(counter(0x10, parent))) {
                int const drawn = int(PhiloxRand32Bits(std::uint32_t(index) + (std::uint32_t(p.globalSeed) << 24)) % 64u);
                pattern = l == 0 || levelChance > PhiloxRandFloat(counter(0x14, index)) ? drawn : 0;
            }
            if (l > 0 && pattern == 0) continue;
            BlockRenderDescriptor d{};
            d.origin[0] = std::int32_t(xi * side), d.origin[1] = std::int32_t(yi * side);
            d.dsOrigin[0] = d.origin[0] / st.downX, d.dsOrigin[1] = d.origin[1] / st.downY;
            d.blockSide = side, d.patNum = pattern, d.patternSubsample = subsample;
            float const m = PhiloxRandFloatBipolar(counter(0x11, index)) * p.patternOpacityRandomness + p.patternOpacity;
            d.patternModulation = m < 0 ? 0 : int(std::round(std::min(1.0f, m) * 128.0f));
            if (PhiloxRandFloat(counter(0x13, index)) <= p.colorRandomness) {
                std::array<float, 4> const c = PhiloxRandFloat_4(counter(0x12, index));
                d.randColor[0] = c[0], d.randColor[1] = c[1], d.randColor[2] = c[2];
            }
            d.randColor[3] = 1;
            plan.descs.push_back(d);
        }
        if (plan.descs.size() > before) plan.ends.push_back(plan.descs.size());
    }
    return plan;
}

// The saturation of a colour scaled by `factor` (capped at full), keeping the largest channel and
// the middle channel's place between the others; grey and black stay as they are.
void scaleSaturation(float* c, float factor) {
    int i0 = 0, i1 = 1, i2 = 2;
    auto order = [&](int& a, int& b) {
        if (c[a] > c[b]) std::swap(a, b);
    };
    order(i0, i1), order(i1, i2), order(i0, i1);
    float const mx = c[i2], mn = c[i0], mid = c[i1];
    if (mx <= 0.00001f) return;
    float const sat = (mx - mn) / mx;
    if (sat <= 0.00001f) return;
    float const mf = (mid - mn) / (mx - mn), newSat = std::min(sat * factor, 1.0f);
    float const newMin = mx - mx * newSat;
    c[i0] = newMin, c[i1] = mx * mf - (mf - 1) * newMin;
}

// One block pixel: the source's colour blended towards the block's by the pattern texel v, its
// saturation scaled.
inline void blockPixel(BlockRenderDescriptor const& d, int v, float const* in, float* out, float saturation, bool straighten) {
    float c[4];
    std::copy_n(in, 4, c);
    if (straighten) kit::pixels::store<4>(c, kit::straightened(kit::pixels::load<4>(c)));
    if (d.patternModulation > 0) {
        float const k = float(((128 - v) * d.patternModulation) >> 7) * 0.0078125f;
        for (int ch = 0; ch < 3; ++ch) c[ch] = c[ch] * (1 - k) + d.randColor[ch] * k;
    }
    if (saturation != 1.0f) scaleSaturation(c, saturation);
    std::copy_n(c, 4, out);
}

#if defined(__x86_64__)
// blockPixel for eight consecutive pixels of a row (float RGBA, 16 bytes a pixel), texels v: the
// same operations in the same order (no fused multiply-adds), the saturation's sort as minimum,
// maximum and median. Ties sort either way to the same result (a middle equal to the minimum
// gets the new minimum, one equal to the maximum keeps it), so the same bits; a group with a
// channel that is not finite takes blockPixel.
__attribute__((target("avx2"))) inline void blockEight(BlockRenderDescriptor const& d, std::int32_t const* v, float const* in,
                                                        float* out, float saturation) {
    __m256 const p0 = _mm256_loadu_ps(in), p1 = _mm256_loadu_ps(in + 8), p2 = _mm256_loadu_ps(in + 16),
                 p3 = _mm256_loadu_ps(in + 24);
    // Pixels 0 4 1 5 | 2 6 3 7 of the lanes' halves: the planes' lane order, undone on the way out.
    __m256 const t0 = _mm256_unpacklo_ps(p0, p1), t1 = _mm256_unpackhi_ps(p0, p1);
    __m256 const t2 = _mm256_unpacklo_ps(p2, p3), t3 = _mm256_unpackhi_ps(p2, p3);
    __m256 c[4] = {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xEE), _mm256_shuffle_ps(t1, t3, 0x44),
                   _mm256_shuffle_ps(t1, t3, 0xEE)};
    // Lane j of the planes is pixel (j & 3) * 2 + (j >> 2): per half, pixels 0 2 4 6 | 1 3 5 7.
    if (d.patternModulation > 0) {
        __m256i const texel = _mm256_setr_epi32(v[0], v[2], v[4], v[6], v[1], v[3], v[5], v[7]);
        __m256i const m = _mm256_srai_epi32(
            _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_set1_epi32(128), texel), _mm256_set1_epi32(d.patternModulation)), 7);
        __m256 const k = _mm256_mul_ps(_mm256_cvtepi32_ps(m), _mm256_set1_ps(0.0078125f));
        __m256 const keep = _mm256_sub_ps(_mm256_set1_ps(1.0f), k);
        for (int ch = 0; ch < 3; ++ch)
            c[ch] = _mm256_add_ps(_mm256_mul_ps(c[ch], keep), _mm256_mul_ps(_mm256_set1_ps(d.randColor[ch]), k));
    }
    if (saturation != 1.0f) {
        __m256 const mx = _mm256_max_ps(_mm256_max_ps(c[0], c[1]), c[2]);
        __m256 const mn = _mm256_min_ps(_mm256_min_ps(c[0], c[1]), c[2]);
        __m256 const mid = _mm256_max_ps(_mm256_min_ps(c[0], c[1]), _mm256_min_ps(_mm256_max_ps(c[0], c[1]), c[2]));
        // Finite lanes: the channels' sum times zero is zero (a NaN or an infinity, or a sum
        // beyond the float range, gives NaN).
        __m256 const sum = _mm256_add_ps(_mm256_add_ps(c[0], c[1]), c[2]);
        __m256 const fin = _mm256_cmp_ps(_mm256_mul_ps(sum, _mm256_setzero_ps()), _mm256_setzero_ps(), _CMP_EQ_OQ);
        if (_mm256_movemask_ps(fin) != 0xff) {
            for (int j = 0; j < 8; ++j) blockPixel(d, v[j], in + 4 * j, out + 4 * j, saturation, false);
            return;
        }
        __m256 const spread = _mm256_sub_ps(mx, mn);
        __m256 const sat = _mm256_div_ps(spread, mx);
        __m256 const lim = _mm256_set1_ps(0.00001f);
        __m256 const on = _mm256_and_ps(_mm256_cmp_ps(mx, lim, _CMP_GT_OQ), _mm256_cmp_ps(sat, lim, _CMP_GT_OQ));
        if (_mm256_movemask_ps(on)) {
            __m256 const mf = _mm256_div_ps(_mm256_sub_ps(mid, mn), spread);
            __m256 const newSat = _mm256_min_ps(_mm256_mul_ps(sat, _mm256_set1_ps(saturation)), _mm256_set1_ps(1.0f));
            __m256 const newMin = _mm256_sub_ps(mx, _mm256_mul_ps(mx, newSat));
            __m256 const newMid =
                _mm256_sub_ps(_mm256_mul_ps(mx, mf), _mm256_mul_ps(_mm256_sub_ps(mf, _mm256_set1_ps(1.0f)), newMin));
            for (int ch = 0; ch < 3; ++ch) {
                __m256 const isMax = _mm256_cmp_ps(c[ch], mx, _CMP_EQ_OQ), isMin = _mm256_cmp_ps(c[ch], mn, _CMP_EQ_OQ);
                __m256 const moved = _mm256_blendv_ps(newMid, newMin, isMin);
                c[ch] = _mm256_blendv_ps(c[ch], moved, _mm256_andnot_ps(isMax, on));
            }
        }
    }
    // Back to pixels: the inverse of the transposition above.
    __m256 const u0 = _mm256_unpacklo_ps(c[0], c[1]), u1 = _mm256_unpackhi_ps(c[0], c[1]);
    __m256 const u2 = _mm256_unpacklo_ps(c[2], c[3]), u3 = _mm256_unpackhi_ps(c[2], c[3]);
    _mm256_storeu_ps(out, _mm256_shuffle_ps(u0, u2, 0x44));
    _mm256_storeu_ps(out + 8, _mm256_shuffle_ps(u0, u2, 0xEE));
    _mm256_storeu_ps(out + 16, _mm256_shuffle_ps(u1, u3, 0x44));
    _mm256_storeu_ps(out + 24, _mm256_shuffle_ps(u1, u3, 0xEE));
}
#endif

// One descriptor drawn into the layer over the region (block pixels on the reduced grid only).
// With `straighten` the source's pixels are premultiplied and straightened as they are read (the
// engine's arithmetic, kit::straightened).
void drawBlock(BlockRenderDescriptor const& d, std::uint8_t const* patterns, Image const& src, Image& layer, Box const& region,
               int downX, int downY, float saturation, bool straighten = false) {
    std::uint8_t const* pattern = patterns + std::size_t(d.patNum) * 65536u;
    // The block's pixels on the reduced grid, (origin + b) a multiple of the reduction: the first
    // such b, then every reduction-th, each one pixel of the grid further on.
    auto firstOnGrid = [](int origin, int down) { return (down - (origin % down + down) % down) % down; };
    int const bx0 = firstOnGrid(d.origin[0], downX), by0 = firstOnGrid(d.origin[1], downY);
    // The block's columns within the region: the j-th is x = xFirst + j, bx = bx0 + j * downX.
    int const xFirst = bx0 / downX + d.dsOrigin[0];
    int const columns = bx0 < d.blockSide ? (d.blockSide - bx0 + downX - 1) / downX : 0;
    int const j0 = std::max(0, region.x0 - xFirst), j1 = std::min(columns, region.x1 - xFirst);
    if (j0 >= j1) return;
#if defined(__x86_64__)
    static bool const avx2 = __builtin_cpu_supports("avx2");
    bool const lanes = avx2 && !straighten && src.pixelBytes == 16 && layer.pixelBytes == 16;
#else
    bool const lanes = false;
#endif
    int const step = downX * d.patternSubsample;
    for (int by = by0, y = by0 / downY + d.dsOrigin[1]; by < d.blockSide; by += downY, ++y) {
        if (y < region.y0) continue;
        if (y >= region.y1) break;
        std::uint8_t const* row = pattern + std::size_t(by * d.patternSubsample) * 256u + std::size_t(bx0 * d.patternSubsample);
        float const* in = reinterpret_cast<float const*>(src.pixel(xFirst + j0, y));
        float* out = reinterpret_cast<float*>(layer.pixel(xFirst + j0, y));
        int const inStep = src.pixelBytes / int(sizeof(float)), outStep = layer.pixelBytes / int(sizeof(float));
        int j = j0;
#if defined(__x86_64__)
        if (lanes)
            for (; j + 8 <= j1; j += 8, in += 32, out += 32) {
                std::int32_t v[8];
                for (int i = 0; i < 8; ++i) v[i] = row[(j + i) * step];
                blockEight(d, v, in, out, saturation);
            }
#endif
        for (; j < j1; ++j, in += inStep, out += outStep) blockPixel(d, row[j * step], in, out, saturation, straighten);
    }
}

// The descriptors that draw into each band of `rows` rows of the box (of `bands`), in the plan's
// order: a descriptor draws rows dsOrigin[1] to dsOrigin[1] + (side - 1) / downY.
inline std::vector<std::vector<std::uint32_t>> bandsReached(BlockPlan const& plan, Box const& box, int downY, int rows,
                                                            int bands) {
    auto reach = std::vector<std::vector<std::uint32_t>>(std::size_t(bands));
    for (std::size_t i = 0; i < plan.descs.size(); ++i) {
        BlockRenderDescriptor const& d = plan.descs[i];
        int const top = d.dsOrigin[1], bottom = top + (d.blockSide - 1) / downY + 1;
        int const first = std::max(top, box.y0), last = std::min(bottom, box.y1);
        if (first >= last) continue;
        for (int k = (first - box.y0) / rows; k <= (last - 1 - box.y0) / rows; ++k) reach[std::size_t(k)].push_back(std::uint32_t(i));
    }
    return reach;
}

// Every descriptor of the plan drawn into the layer over the box, on the threads. A pixel shows the
// last descriptor in the plan's order that covers it, and rows are independent, so the box is cut
// into bands of rows, each drawing, in the plan's order, the descriptors that reach its rows: the
// same pixels as drawing the whole plan over the box in one pass. (At a render scale coarser than
// a block, blocks of neighbouring grid rows land on the same rows, so bands follow the rows drawn,
// not the grid.) Bands are taken by whichever worker is free: damaged rows cost, clean ones not.
// A call that gets every band at once (one thread) draws the plan over the box as one pass.
void drawBlocks(BlockPlan const& plan, Image const& src, Image& layer, Box const& box, int downX, int downY,
                float saturation) {
    std::uint8_t const* const patterns = mosquitoPatterns();
    constexpr int kBandRows = 16;
    int const bands = (box.height() + kBandRows - 1) / kBandRows;
    auto const wholePlan = [&] {
        for (BlockRenderDescriptor const& d : plan.descs) drawBlock(d, patterns, src, layer, box, downX, downY, saturation);
    };
    if (bands <= 1) return wholePlan();
    auto const reach = bandsReached(plan, box, downY, kBandRows, bands);
    Parallel::forEachBand(0, bands, [&](int b, int e) {
        if (b == 0 && e == bands) return wholePlan();
        for (int k = b; k < e; ++k) {
            int const y0 = box.y0 + k * kBandRows;
            Box const rows(box.x0, y0, box.x1, std::min(y0 + kBandRows, box.y1));
            for (std::uint32_t i : reach[std::size_t(k)])
                drawBlock(plan.descs[i], patterns, src, layer, rows, downX, downY, saturation);
        }
    }, 4 * Parallel::hardwareThreads() - 1);
}

// Where the block damage's blocks read their pixels: a picture of its own (the frozen source, in
// host memory as float RGBA, straightened as it is read with `straighten`) over `draw`, or none:
// the picture the blocks are laid over.
struct BlockSource {
    Image const* image = nullptr;
    bool straighten = false;
    Box draw;
};

// The block damage on the CPU a band of rows at a time, for a float RGBA picture in host memory
// that covers the region: each row of the picture read once (with `straighten` straightened as it
// is read, the engine's arithmetic, kit::straightened), the damaged blocks of the band drawn into
// the band's rows of the layer in the plan's order (as drawBlocks draws them) and each row laid over
// the picture's by "alphaComposite"'s own rows in the block blend mode, the result written once
// into `out` (the region, straight). The same pixels as drawing the plan into a transparent layer
// over the region and compositing the layer over the picture, without the layer, its clearing pass
// or a straightened copy of the picture or the source.
void blockDamageRows(BlockPlan const& plan, Image const& picture, bool straighten, BlockSource const& source, Image& out,
                     Box const& region, int downX, int downY, float saturation, kit::BlendMode mode,
                     ops::NormalRow const& how) {
    std::uint8_t const* const patterns = mosquitoPatterns();
    constexpr int kBandRows = 16;
    int const bands = (region.height() + kBandRows - 1) / kBandRows, width = region.width();
    if (bands <= 0 || width <= 0) return;
    auto const reach = bandsReached(plan, region, downY, kBandRows, bands);
    int const rowBytes = width * 16;
    std::size_t const bandFloats = std::size_t(width) * 4 * kBandRows;
    Parallel::forEachBand(0, bands, [&](int b, int e) {
        std::vector<float> layerRows(bandFloats), straightRows(straighten ? bandFloats : 0);
        for (int k = b; k < e; ++k) {
            int const y0 = region.y0 + k * kBandRows, y1 = std::min(y0 + kBandRows, region.y1);
            Box const rows(region.x0, y0, region.x1, y1);
            Image::Descriptor const d{picture.size, Image::kFormat_Float, Image::kChannelMask_RGBA, Image::ALPHA_STRAIGHT, rows};
            Image const straightened(d, reinterpret_cast<std::uint8_t*>(straightRows.data()), rowBytes);
            if (straighten) {
                for (int y = y0; y < y1; ++y) {
                    float const* in = reinterpret_cast<float const*>(picture.pixel(region.x0, y));
                    float* to = reinterpret_cast<float*>(straightened.pixel(region.x0, y));
                    for (int x = 0; x < width; ++x)
                        kit::pixels::store<4>(to + 4 * x, kit::straightened(kit::pixels::load<4>(in + 4 * x)));
                }
            }
            Image const& src = straighten ? straightened : picture;
            std::fill(layerRows.begin(), layerRows.end(), 0.0f);
            Image layer(d, reinterpret_cast<std::uint8_t*>(layerRows.data()), rowBytes);
            Box const drawn = source.image ? rows.intersect(source.draw) : rows;
            if (!drawn.isEmpty())
                for (std::uint32_t i : reach[std::size_t(k)])
                    drawBlock(plan.descs[i], patterns, source.image ? *source.image : src, layer, drawn, downX, downY,
                              saturation, source.image && source.straighten);
            for (int y = y0; y < y1; ++y)
                ops::alphaCompositeRow(mode, reinterpret_cast<float const*>(layer.pixel(region.x0, y)),
                                       reinterpret_cast<float const*>(src.pixel(region.x0, y)),
                                       reinterpret_cast<float*>(out.pixel(region.x0, y)), width, how);
        }
    }, 4 * Parallel::hardwareThreads() - 1);
}

kit::BlendMode blockBlendOf(VG::BlockBlend b) {
    switch (b) {
    case VG::BlockBlend::Add: return kit::BlendMode::Add;
    case VG::BlockBlend::Subtract: return kit::BlendMode::Subtract;
    case VG::BlockBlend::Multiply: return kit::BlendMode::Multiply;
    case VG::BlockBlend::Screen: return kit::BlendMode::Screen;
    case VG::BlockBlend::Color: return kit::BlendMode::Color;
    case VG::BlockBlend::Luma: return kit::BlendMode::Lightness;
    default: return kit::BlendMode::Normal;
    }
}


}  // namespace
}  // namespace fxx::op_videoGlitch
