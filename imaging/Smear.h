#pragma once
// The smear: a motion-smear image made by sampling the source under a sequence of transforms laid
// out along a path position t from 0 to 1 and summing the samples, each multiplied by a weight and
// optionally tinted by a three-colour ramp (the prism tint). The caller supplies the transforms and
// the weights, so one primitive serves straight, zoom, spin and spiral smears.
//
// Two forms with one argument list and one result: `cpuSmear` on host images and `oclSmear`, one
// OpenCL launch on device images. The caller picks the form by its engine's type; neither falls
// back to the other.
//
// Result, for every destination pixel (x, y) of the box (integer coordinates, no half-pixel shift):
//     D(x, y) = sum over samples i of  w_i * k_i * p_i(x, y)      (per channel)
// where M_i = transform(t_i) maps (x, y) to the source position (the row vector (x, y, 1, 1) times
// the matrix, divided by its fourth component: an inverse map), p_i is the source sampled there,
// w_i = weight(t_i), and k_i mixes the plain average and the tinted sample by the prism weight:
// k_i = (tint_i - 1/N) * prismWeight + 1/N for red, green and blue, and 1/N for alpha. Alpha is
// weighted like the colour, so premultiplied samples stay premultiplied. With prism weight 0 and
// all weights 1 the result is the plain average of the N samples.
#include <functional>
#include <vector>

#include "core/Geometry.h"
#include "core/Matrix.h"
#include "framework/Operator.h"

namespace fxx {

class Image;

// How a sample position outside the source's data box reads (the first three edge modes).
enum class SmearEdgeMode : int {
    Transparent = 0,  // (0, 0, 0, 0)
    Repeat = 1,       // the nearest edge pixel
    Reflect = 2,      // mirrored about the box edges, the edge pixel repeated (period twice the box)
};

// The prism tint: a ramp from color1 (start of the path) over color2 (middle) to color3 (end).
struct PrismParams {
    Pixel color1;
    Pixel color2;
    Pixel color3;
    float weight = 0;  // 0 leaves samples untinted, 1 tints them fully
    // The caller weighs the samples by the trapezoid rule (the ends half the others, each share
    // N / (N - 1)): the ramp's sum is then taken with those shares, so that the tints still sum to
    // one over the path.
    bool trapezoid = false;
};

// What both forms derive from the sample count and the prism parameters.
struct SmearPlan {
    // steps >= 2 gives that many samples, fewer give one.
    SmearPlan(int steps, PrismParams const& prism);

    // Path position of sample i: i / (N - 1), both ends included; 0 when there is one sample.
    float position(int i) const;
    // The tint colour of sample i: the ramp laid out over max(steps, 3) colours, the first half
    // from color1 towards color2, the rest from color2 towards color3; red, green and blue each
    // divided down by the ramp's sum over all its colours when that sum exceeds 1 (alpha unused);
    // under the trapezoid rule scaled so that, weighed by its shares, it sums to what it does so.
    Pixel tint(int i) const;
    // The per-channel multiplier w * k_i of sample i (see the result above).
    Pixel factor(int i, float weight) const;

    int numSamples;      // N
    int midStep;         // N / 2: the ramp turns to color2 here
    float sampleScale;   // 1 / N
    Pixel colorChange12;
    Pixel colorChange23;
    Pixel colorSum;      // per channel, the reciprocal of the ramp's sum (trapezoid: the tints' scale)
    bool trapezoid;      // the ramp summed under the trapezoid rule's shares (PrismParams::trapezoid)
    PrismParams prism;
};

// The widest lanes the host form may use: the widest the processor has (AVX-512, else AVX2), or at
// most AVX2 (tests compare the two).
enum class SmearLanes { Widest, Avx2 };

using SmearTransform = std::function<Matrix(float t)>;
using SmearWeight = std::function<float(float t)>;

// Host form. Source and destination are four-channel float host images (other images are left
// alone); the box is cut to the destination's data box and only its pixels are written, the first
// sample stored and the rest added, so the destination needs no clearing. Draft samples the nearest
// pixel (floor(s + 0.5)), otherwise bilinear with each tap under the edge mode; a source without
// pixels reads zero, and so does a source value that is an infinity or a NaN (one bad pixel of a
// render would otherwise be summed along every path through it). An edge mode outside the three leaves the destination alone.
//
// The callables run on the calling thread, each once per sample in increasing order of i, transform
// first; an empty one throws std::bad_function_call before anything is written. `context.aborted()`
// is asked before every sample: once it reports true the call returns, and the destination holds
// the sum of the samples taken so far. Samples are accumulated tile by tile (the threads of the
// shared pool taking tiles from a common counter, so that a thread slowed by other work takes
// fewer), up to 256 samples per parallel pass (fewer for boxes above 2^23 pixels, so that an abort
// is seen within about a second); each sample visits a tile before the next (a zoom's tile, with
// AVX2, a column of eight pixels at a time, eight maps in turn on each), consecutive samples under
// one matrix read their taps once, a path turning far about a centre takes its tiles ring by ring,
// and a zoom sweeping its samples far (from 40 % to 30 %) along the rays from its centre. A path
// that does not turn (but a translation along x), of 32 maps or more, reads a source of 4 MB or
// more from a copy whose rows do not share the first-level cache's sets, in large pages where the
// system has them. A box of 32 MB or more is written past the caches (non-temporal stores): a frame
// that size leaves them before anything reads it again.
// Bilinear sums take eight pixels at a time with AVX2, the edge rules too, and a
// tile whose taps under a sample lie inside the source (or in one mirrored or repeated stretch of
// it) skips them, sixteen pixels at a time where the processor has AVX-512; there a sample that
// maps rows onto rows and columns onto columns (a zoom) finds each column's and each row's part of
// the positions once for the tile, and a run of samples under one map adds to four sums at once. However the work is
// split, every pixel takes the same operations in the same order as the one-sample-at-a-time
// float loop in which consecutive samples of a pass under one matrix (to the bit) are one sample
// times their factors summed in order: the result is the same to the bit as that loop's, and
// within rounding (the run's length times the float epsilon) of sampling each. The exception, with
// AVX-512: a zoom (m1 = m4 = 0) reading at most four source pixels across a destination pixel
// lerps each sample's two source rows into a row buffer first and then the columns from it, with
// fused multiply-adds, within a few float epsilons of the sum per sample of that loop's (1e-5 on
// pictures of values up to 9); every pixel of such a zoom takes that form whatever its tile. And
// with AVX2 and FMA, a pass whose every map is a translation reading the same source rows (m0 = m5
// = 1, m1 = m4 = 0 and one whole part of m9 + m13, each with or each without a fraction: a
// straight smear along x) takes for every pixel the shift's own fractions (m8 + m12, m9 + m13,
// exact), each sample's pair of taps along a row one load and one fused multiply-add, the left and
// the right taps' halves added at the pass's end: closer to the exact sum than that loop, which
// rounds each pixel's position (they part by that rounding times the taps' differences: 2e-6 on a
// 1080p frame), and the same whatever the tile.
void cpuSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box, int steps,
              SmearEdgeMode edgeMode, bool draft, SmearTransform transform, SmearWeight weight,
              PrismParams const& prism, SmearLanes lanes = SmearLanes::Widest);

// A smear whose sample count is its cell's: the box is cut into cells of kWidth x kHeight pixels at
// multiples of that size in the images' coordinates (the same cells whatever the box), and every
// pixel of a cell is the smear above of `steps(cell)` samples (the cell's whole box, whatever part
// of it the box holds), weighted by `weight(steps, t)` and tinted by `prism(steps)`. A box whose
// cells all take one count is the smear of that count, to the bit. Otherwise the callables run
// count by count (the counts increasing), each count's samples in order of i, before anything is
// written; an abort then leaves the destination alone. Where the cells part, two sums of
// different counts of the same path meet: they part by what each count's sum misses of the
// path's integral.
struct SmearCells {
    static constexpr int kWidth = 64, kHeight = 16;
    std::function<int(Box const& cell)> steps;
    std::function<float(int steps, float t)> weight;
    std::function<PrismParams(int steps)> prism;
};

// The cells a box touches and the count of each (at least 1), row by row; `counts` the distinct
// ones, increasing.
struct SmearCellCounts {
    int column0 = 0, row0 = 0, columns = 0, rows = 0;
    std::vector<int> steps;
    std::vector<int> counts;
};
SmearCellCounts smearCellCounts(Box const& box, SmearCells const& cells);

void cpuSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box,
              SmearCells const& cells, SmearEdgeMode edgeMode, bool draft, SmearTransform transform,
              SmearLanes lanes = SmearLanes::Widest);

// OpenCL form: the same result as `cpuSmear` (within float rounding: the programs are built with
// relaxed maths) by one launch of kernel "smearBlur.smear2d" on the context's engine, which must be
// the OpenCL engine; source and destination are its device images (four-channel float; others
// are left alone). Returns once the launch is enqueued; later work on the engine's queue sees the
// result. The callables run as in `cpuSmear`, abort is asked before every sample, and an abort
// enqueues nothing: the destination stays as it was. Another engine, a missing kernel and every
// OpenCL failure throw ocl::Exception, which makes the host layer render the frame on the CPU.
void oclSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box, int steps,
              SmearEdgeMode edgeMode, bool draft, SmearTransform transform, SmearWeight weight,
              PrismParams const& prism);
// The cells' form on OpenCL: one launch of "smearBlur.smearCells" over the box.
void oclSmear(Operator::EvalContext& context, Image const& source, Image& destination, Box const& box,
              SmearCells const& cells, SmearEdgeMode edgeMode, bool draft, SmearTransform transform);

}  // namespace fxx
