#pragma once
// A wide blur made at a reduced scale: the picture averaged over k x k blocks, the small picture
// blurred (by the caller, with its own kernel and edges), and the region read back from it
// bilinearly. A picture that smooth is held by samples k pixels apart, so the blur's work falls
// by k^2.
//
// The grid is given by where its block (0, 0) starts and its factor k: block (i, j) covers the
// pixels origin + k (i, j) to origin + k (i + 1, j + 1). A block reaching past the source's box
// either reads the source's edge pixels there (Extend: k^2 samples, the box's lines extended by
// their end pixels) or averages the pixels the box holds (Within). Samples that are not finite
// count as zero, as in a full-resolution blur's running sums; a block whose sum is finite (the
// case almost always) is summed once.
//
// Two orders of the sums, so a caller keeps the bits of what it made before: each block's samples
// row by row, along each row (AlongRows, the one-sample loop's order), or the block's columns
// summed down its rows first and then across (DownColumns).
#include <functional>
#include <vector>

#include "core/Geometry.h"
#include "image/Image.h"

namespace fxx::imaging {

struct BlockGrid {
    int x0 = 0, y0 = 0;  // where block (0, 0) starts
    int factor = 1;      // k
};

enum class BlockEdge { Extend, Within };
enum class BlockOrder { AlongRows, DownColumns };

// Row y of the source over its box's columns, 4 floats a pixel: written into `scratch` (room for
// the row) or borrowed; called on the pool's threads.
using BlockRow = std::function<float const*(int y, float* scratch)>;

// The means of the source over `source` in the blocks of `grid` over means.dod (float RGBA host
// pixels), R, G, B premultiplied by alpha as they are summed when asked.
void blockMeans(Box const& source, BlockRow const& row, BlockGrid const& grid, BlockEdge edge, BlockOrder order,
                bool premultiply, Image& means);
// Row j of those means alone, on the calling thread: for a pass of its own over the source's rows
// that makes the means of each band of blocks as it goes (the row callback called on that thread).
void blockMeansRow(Box const& source, BlockRow const& row, BlockGrid const& grid, BlockEdge edge, BlockOrder order,
                   bool premultiply, Image& means, int j);

// n full-resolution pixels of row y from column x0 on, read bilinearly from the blocks of `grid`
// held in `blocks` (float RGBA host pixels over its dod), into out (4 floats a pixel): pixel x's
// centre lies between the centres of the blocks about it (block i's centre at x0 + k (i + 0.5));
// down, rows beyond the blocks read the nearest row; across, pixels before the first block's
// centre or after the last one's take that block's value.
void blockRow(Image const& blocks, BlockGrid const& grid, int y, int x0, int n, float* out);
// The blocks of `blocks` (a box of block indices) that blockRow reads for the pixels of `box`:
// about each pixel's centre, the two blocks across and the two rows of blocks down, within
// `blocks` (the nearest where they lie beyond it). Empty for an empty box.
Box blocksRead(BlockGrid const& grid, Box const& box, Box const& blocks);

// A pixel's lower block across and the next one's weight.
struct BlockTap {
    int at;
    float t;
};

// blockRow over columns [x0, x0 + n) of rows that all read those columns (a part of a frame read
// back row after row): the taps across, which depend on the column alone, are made once, so each
// row's read mixes its two rows of blocks and lerps across, no more. The same bits as blockRow.
class BlockColumns {
public:
    BlockColumns(Image const& blocks, BlockGrid const& grid, int x0, int n) { reset(blocks, grid, x0, n); }
    BlockColumns() = default;
    // The taps of other columns, in the memory these held (a reader made again row after row).
    void reset(Image const& blocks, BlockGrid const& grid, int x0, int n);
    // count pixels of row y from column x (within the columns) on, into out (4 floats a pixel).
    void row(int y, int x, int count, float* out) const;

private:
    Image const* blocks_ = nullptr;
    BlockGrid grid_;
    int x0_ = 0;
    std::vector<BlockTap> taps_;  // column x0_ + i's, over the blocks' own columns
};

}  // namespace fxx::imaging
