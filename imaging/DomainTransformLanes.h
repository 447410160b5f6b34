#pragma once
// Internal to imaging/: the domain transform's host passes over one-channel lines, eight at a time
// in the lanes of AVX2 registers (imaging/DomainTransform.cpp takes them where lanesPay finds they
// pay), and the judgement of where they do.
#include <cstddef>

// The lanes' functions are built for AVX2 without fused multiply-adds (each lane's sums are the
// one-line loop's to the bit).
#if defined(__clang__)
#define FXX_DT_LANES __attribute__((target("avx2")))
#else
#define FXX_DT_LANES __attribute__((target("avx2"), optimize("fp-contract=off")))
#endif

namespace fxx {
class Image;
}

namespace fxx::imaging::dt {

constexpr int kLines = 8;

// Whether this processor has the lanes (AVX2).
bool linesInLanes();

// Eight one-channel lines filtered side by side, one a lane: position p of line k lies at
// in[p * 8 + k] (distances and output alike). One line's window ends move by a varying count of
// positions a step, each move a branch its own loop cannot foresee; eight lines in lanes take the
// moves of all eight in one branch, and their running sums in one register. Each lane keeps its own
// window ends (the samples and distances at them, and at the positions after them, fetched ahead
// of the tests that read them: lane by lane, or with one load where every lane's end is at one
// position) and adds and drops its samples in filterLine's order, a lane whose window does not
// move keeping its sum untouched, so every lane's result is filterLine's to the bit. AVX2 without
// fused multiply-adds (there are no products). Radius r > 0.
FXX_DT_LANES void filterLines(float const* in, float const* d, float* out, int n, float r);

// n floats of each of eight rows into the lane layout, and back.
FXX_DT_LANES void rowsToLanes(float const* const (&rows)[kLines], int n, float* lines);
FXX_DT_LANES void lanesToRows(float const* lines, int n, float* const (&rows)[kLines]);

// The horizontal distances of eight rows of a one-channel guide (g[k], n floats each) into
// rows[k], and (`lanes` set) into the lane layout as well: H(0) = 0, H(x) = (H(x - 1) + 1) +
// ratio |g(x) - g(x - 1)|. A row's distances are one chain of additions, each waiting on the one
// before; the eight rows' chains go side by side in one register, a position of all eight a step
// (their guide turned into lanes through registers, their distances turned back), each lane's
// operations the one-row loop's in its order (no fused products): the same bits.
FXX_DT_LANES void horizontalLanes(float const* const (&g)[kLines], int n, float ratio, float* const (&rows)[kLines],
                                  float* lanes);

// m rows of n floats (`rowsApart` floats apart) as rows 0 .. m - 1 of the strips of their
// columns (imaging/DomainTransformLines.h's layout; strip s at strips + s * strip): a strip's
// eight floats of a row one load and one store, strip by strip, so that each strip's rows go out
// as one run.
FXX_DT_LANES void rowsToStrips(float const* rows, std::size_t rowsApart, int m, int n, float* strips, std::size_t strip);

// Columns x0 .. x0 + n of rows y0 .. y0 + h of a one-channel host image as strips `strip` floats
// apart, and back: each row's span read (written) once for all its strips, each row asked into
// the cache kAhead rows before it is read (prefetchRows).
FXX_DT_LANES void gatherStrips(Image const& image, int x0, int n, int y0, int h, float* strips, std::size_t strip);
FXX_DT_LANES void scatterStrips(float const* strips, std::size_t strip, Image& image, int x0, int n, int y0, int h);

// The first m (m <= kLines) columns of a strip of h rows as m lines `line` floats apart, and back.
FXX_DT_LANES void stripToLines(float const* strip, int h, int m, float* lines, std::size_t line);
FXX_DT_LANES void linesToStrip(float const* lines, std::size_t line, int h, int m, float* strip);

// Whether eight lines are worth the lanes, judged by two of them (the first and the last): a
// line's window ends, fetched lane by lane, cost the lanes more than one line's ends cost on its
// own where those move regularly (a flat or evenly graded stretch, every branch foreseen) or
// where the windows hold a pixel or two (a noisy picture: there is no running sum to speed up).
// Elsewhere (grain on smooth shades, a picture's usual state) the moves are irregular and the
// windows wide, and the lanes take about half the time. Regular lines that step alike at nearly
// every position (a flat stretch across neighbouring rows or columns) keep their ends together,
// where the lanes load instead of gathering: those take the lanes too. Distances d[p * stride]
// of n positions, the two lines `apart` floats apart; radius r.
bool lanesPay(float const* d, std::ptrdiff_t stride, std::ptrdiff_t apart, int n, float r);
// lanesPay of a whole strip's eight columns (n rows, judged by its first and last): the same
// judgement, every position of the strip one load, and the count of irregular steps left once
// it has settled the answer.
FXX_DT_LANES bool stripPays(float const* d, int n, float r);

}  // namespace fxx::imaging::dt
