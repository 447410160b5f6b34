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

// n floats of each of m rows (m <= kLines) as the first m floats of n lines `line` floats apart
// (float x of row k at lines[x * line + k]): eight rows through registers, eight floats a store.
FXX_DT_LANES void rowsToLines(float const* const* rows, int m, int n, float* lines, std::size_t line);

// Columns x0 .. x0 + n of rows y0 .. y0 + h of a one-channel host image as n lines of h floats
// `line` floats apart, and back: 8 x 8 blocks through registers (eight floats a store into
// lines a column's length apart), each row asked into the cache kAhead rows before it is read
// (prefetchRows); the columns and rows past the last whole eight one by one.
FXX_DT_LANES void gatherLines(Image const& image, int x0, int n, int y0, int h, float* lines, std::size_t line);
FXX_DT_LANES void scatterLines(float const* lines, std::size_t line, Image& image, int x0, int n, int y0, int h);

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

}  // namespace fxx::imaging::dt
