#pragma once
// Box and pyramid (tent) blurs on float views, each channel with its own radius per axis.
//
// Two passes through a float scratch: the first blurs along x every row of the destination's data
// box that the second needs (rows outside the source's rows come out zero), the second blurs that
// along y and writes exactly `box` of the destination. Samples beyond a row's ends come from the
// edge mode: along x the ends of the source's data box, along y the top and bottom of the
// destination's data box. Source and destination may be the same memory. Work per pixel does not
// depend on the radius (running sums), and the result does not depend on the thread count.
// Where the scratch would be large (8 MiB and more) and the edge mode does not read the far side,
// it is a ring of rows a few bands tall: the passes take the box a quarter at a time, the same
// pixels to the bit.
#include <functional>
#include <memory>

#include "imaging/EdgeMode.h"
#include "imaging/Raster.h"

namespace fxx::imaging {

enum class LineKernel {
    Box,      // weight 1 inside, 1 - f at distance ceil(r): sums to 2r + 1
    Pyramid,  // weight r + 1 - |k| for |k| <= ceil(r)
};

// Radii in pixels of the four channels of a four-channel pixel (R, G, B, A); a one-channel view
// uses the first.
struct LaneRadii {
    float r[4] = {0, 0, 0, 0};
    static LaneRadii all(float radius) { return {{radius, radius, radius, radius}}; }
};

// A pass whose largest radius is below this does not blur: it copies.
inline constexpr float kMinBlurRadius = 0.05f;

// Radii are clamped to [0, kMaxBlurRadius]; NaN counts as 0.
inline constexpr float kMaxBlurRadius = 65536.0f;

// Blurs `box` of dst from src. Both views are float with the same channel count (1 or 4); box
// lies inside dst's data box. A mode outside the four does nothing.
void separableBlur(LineKernel kernel, Plane const& src, Plane const& dst, Rect const& box, LaneRadii const& rx,
                   LaneRadii const& ry, EdgeMode mode);

// One blur of several: its source and its destination (as for separableBlur).
struct BlurPair {
    Plane src;
    Plane dst;
};

// Several blurs with the same kernel, radii, box and mode, each pair's pixels those of
// separableBlur to the bit: the horizontal passes of all of them are one parallel sweep, then
// their vertical passes another, so small planes share one fork of the threads instead of two
// (or, in bands of a ring, eight) each. Each blur's scratch is a whole plane (no ring) unless the
// scratches together would be large; then the blurs run one by one. A pair's source may be its
// own destination, never another pair's.
void separableBlurs(LineKernel kernel, BlurPair const* pairs, int count, Rect const& box, LaneRadii const& rx,
                    LaneRadii const& ry, EdgeMode mode);

// A float source whose rows are made as the blur's horizontal pass reads them rather than read
// from memory: row(y, out) writes row y of `box` (box's width x channels floats, what a Plane
// over `box` would hold there) for every row of the box the pass reads, once each, on any
// thread and side by side. The blur's pixels are those of the same blur of such a Plane; a
// picture made only to be blurred is then never stored whole.
struct MadeRows {
    Rect box;
    int channels = 4;
    std::function<void(int y, float* out)> row;
};

// The same blur handed out a row at a time instead of written into a destination: the horizontal
// pass runs at construction into scratch held by the object (as separableBlur would for a
// destination whose data box is dstBox), and Columns walks the vertical pass down a range of the
// box's columns, giving each row's pixels exactly as separableBlur would write them there. The
// vertical running sums start at the box's top row whatever row is asked first, so the pixels do
// not depend on the columns or rows asked. Nothing comes out (ok() false) where separableBlur
// would do nothing. The source must outlive the object.
class BlurRows {
public:
    BlurRows(LineKernel kernel, Plane const& src, Rect const& dstBox, Rect const& box, LaneRadii const& rx,
             LaneRadii const& ry, EdgeMode mode);
    // The same with the horizontal pass left to the caller: it comes in slices() slices, each
    // run once by runSlice(i), on any thread and side by side; Columns::row(y) reads only rows
    // of the slices 0 .. slicesFor(y) - 1, so it may run once those are done, while the others
    // are still being made. Every slice run, the rows are the constructor's above, to the bit.
    struct Deferred {};
    BlurRows(Deferred, LineKernel kernel, Plane const& src, Rect const& dstBox, Rect const& box, LaneRadii const& rx,
             LaneRadii const& ry, EdgeMode mode);
    // The first constructor's blur of rows made as the horizontal pass reads them (used only
    // while the constructor runs).
    BlurRows(MadeRows const& src, LineKernel kernel, Rect const& dstBox, Rect const& box, LaneRadii const& rx,
             LaneRadii const& ry, EdgeMode mode);
    ~BlurRows();
    BlurRows(BlurRows const&) = delete;
    BlurRows& operator=(BlurRows const&) = delete;

    bool ok() const { return impl_ != nullptr; }
    Rect box() const;
    // The horizontal pass's slices left to the caller (0 where the constructor ran it).
    int slices() const;
    void runSlice(int i) const;
    int slicesFor(int y) const;

    // Columns [x0, x1) of the box (nothing comes out for a range outside it). One walker is one
    // thread's: walkers of the same blur may run side by side.
    class Columns {
    public:
        Columns(BlurRows const& blur, int x0, int x1);
        ~Columns();
        Columns(Columns const&) = delete;
        Columns& operator=(Columns const&) = delete;
        // Row y of the box over the walker's columns into out ((x1 - x0) x channels floats). Rows
        // come in increasing order: a row at or above one already given, or outside the box,
        // writes nothing.
        void row(int y, float* out);

    private:
        struct State;
        std::unique_ptr<State> s_;
    };

private:
    BlurRows(LineKernel kernel, Plane const& src, Rect const& dstBox, Rect const& box, LaneRadii const& rx,
             LaneRadii const& ry, EdgeMode mode, bool deferred, MadeRows const* made = nullptr);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fxx::imaging
