#pragma once
// Recursive (infinite impulse response) Gaussian blur after Deriche's second-order smoothing
// filter: every row of a box, then every column, runs a forward and a backward recursion whose
// cost does not depend on sigma. Lines are extended with their end values, so a constant area
// stays constant up to the box's edges, and no pixel outside the box is read.
#include <functional>

#include "imaging/Raster.h"

namespace fxx::imaging {

// The coefficient set of one pass, named as in Deriche's formulation.
struct DericheCoefficients {
    float a0 = 1, a1 = 0, a2 = 0, a3 = 0;  // feed-forward
    float b1 = 0, b2 = 0;                  // feedback
    float coefp = 1, coefn = 0;            // boundary factors of the forward and backward pass

    // Single-precision coefficients for a sigma (alpha = 1.695 / sigma). A sigma too small for
    // finite coefficients gives the pass-through set.
    static DericheCoefficients forSigma(float sigma);
};

// The sigma of a pass for a blur size (a diameter) along an axis `extent` pixels long: half the
// size, but never more than the extent; 0 for an empty extent, a size that is not positive, or NaN.
float blurSigma(float size, int extent);

// The lanes the blurs take: the widest the processor has (eight with AVX2), or four (tests
// compare the two: both give the same bits).
enum class GaussianLanes { Widest, Four };

// Blurs `box` of src into dst with sigmas along x and y (0: no pass along that axis; when both are
// 0 the box is copied). The horizontal pass writes dst, the vertical pass then reads dst (or src
// when there was no horizontal pass) and writes dst; src and dst may be the same memory. Views
// are 32-bit float or 8-bit, with one or four channels, both alike; 8-bit results are rounded to
// bytes after each pass. Views of other sample types are copied when both sigmas are 0 and left
// alone otherwise.
void recursiveGaussian(Plane const& src, Plane const& dst, Rect const& box, float sigmaX, float sigmaY,
                       GaussianLanes lanes = GaussianLanes::Widest);

// The same with a sigma per channel of a four-channel float pixel (R, G, B, A; each array in that
// order): every channel follows its own recursion, at the cost of one. A sigma of 0 (or below, or
// NaN) leaves its channel exactly as it is; an axis whose four sigmas are 0 gets no pass, and with
// none at all the box is copied. Other views are left alone.
void channelGaussian(Plane const& src, Plane const& dst, Rect const& box, float const sigmaX[4],
                     float const sigmaY[4]);

// recursiveGaussian of `box`, keeping only `keep` (inside the box): src (8-bit or float) is
// filtered along its rows into the float plane `work` (which holds the box; scratch, whose memory
// may take one-channel rows in a layout of their own), then down the columns of `keep` only, whose
// rows are stored into the float plane `dst` (which need hold only `keep`, and may be src but not
// work). The values equal those of recursiveGaussian over the box (8-bit samples read as
// value / 255) cut to `keep`; the columns outside it are never filtered. One or four channels,
// alike in all three planes; nothing happens otherwise, or when `keep` is empty or leaves the box.
// With sigmaX 0 there is no row pass: the columns of `keep` are read from src, `work` is never
// touched (it may be any plane, src or dst among them), and dst may be src itself (in place).
void recursiveGaussianKept(Plane const& src, Plane const& work, Plane const& dst, Rect const& box, Rect const& keep,
                           float sigmaX, float sigmaY);

// recursiveGaussian of four-channel float pixels that the caller makes, for a blur whose source
// is a rule of other pictures: make(y, line) writes the box's width of pixels of row y (its
// columns from box.x0) into `line`, from any thread, and the blur runs in `work` (a four-channel
// float plane holding the box). Afterwards `work` holds over `keep` (inside the box) the values
// recursiveGaussian gives over the box of a picture holding the made rows; only the columns of
// `keep` are filtered down, and outside `keep` work holds the rows' pass alone. Nothing happens
// when `keep` is empty or leaves the box, or `work` is not four floats a pixel.
// `finish`, when given, gets the final values of `keep` a run at a time as soon as each run is stored:
// finish(y, x, n, pixels) with n pixels of row y from column x, four floats each, in `work`, which
// it may rewrite in place (from any thread; every pixel of `keep` comes exactly once, after its
// value is final and before the call returns). A step that follows the blur pixel by pixel then
// takes the values while they are in the cache rather than in a pass of its own.
using RowMaker = std::function<void(int y, float* line)>;
using RowFinisher = std::function<void(int y, int x, int n, float* pixels)>;
void recursiveGaussianRows(RowMaker const& make, Plane const& work, Rect const& box, Rect const& keep, float sigmaX,
                           float sigmaY, RowFinisher const& finish = {});

// recursiveGaussianRows with a sigma per channel (R, G, B, A), as channelGaussian takes them: the
// values over `keep` are those channelGaussian gives over the box of a picture holding the made
// rows (a sigma of 0 keeps its channel, an axis whose four sigmas are 0 gets no pass).
void channelGaussianRows(RowMaker const& make, Plane const& work, Rect const& box, Rect const& keep,
                         float const sigmaX[4], float const sigmaY[4], RowFinisher const& finish = {});

// The matte-driven variant: four-channel float src and dst, a one-channel float matte, all
// holding `box`. Pixel i of a line blurs with sigma * clamp(matte, 0, 1); a zero amount keeps the
// pixel bit for bit, and the fourth channel of every blurred pixel is clamped to [0, 1]. Where the
// processor has AVX2 it computes eight pixels' coefficients and two pixels' steps to a vector, and
// interleaves two rows; `MatteLanes::Four` keeps to one pixel in four lanes, one row at a time.
// Both give the same bits.
enum class MatteLanes { Widest, Four };
void matteGaussian(Plane const& src, Plane const& matte, Plane const& dst, Rect const& box, float sigmaX,
                   float sigmaY, MatteLanes lanes = MatteLanes::Widest);

}  // namespace fxx::imaging
