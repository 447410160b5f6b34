#pragma once
// The guided filter on host float images: in every window of the given radius the source is
// fitted as a local linear function of the guide, output = a * guide + b, by least squares with a
// regularisation eps; a and b are averaged over the windows covering each pixel. Flat parts of the
// guide are smoothed, its edges survive. The whole filter is a chain of box means (fxx::boxBlur,
// with the edge mode given) and per-pixel passes; it may run at a reduced resolution, in which
// case only the two averaged coefficient images are brought back to full size (bilinear,
// fxx::Scaler) and combined with the full-resolution guide.
//
// Images: host images of 32-bit floats, one channel (masks 1, 2, 4, 8) or four (RGB, RGBA; all
// four floats are filtered, alpha too). Coordinates are absolute: the same (x, y) names the same
// pixel of every image of a call. Box means are computed over `box`; working pixels outside it
// read zero. The destination has the source's channel layout and receives every pixel of its data
// box (zero where the operands end). Anything else — no pixels, another format, two-channel or
// channel-less images, a destination of another layout — throws fxx::Exception ("guidedFilter:
// ...") before anything is written. Rows are spread over fxx::Parallel bands.
//
// Guides: a one-channel guide filters every source channel; a colour guide is reduced to its luma
// (0.299 R + 0.587 G) + 0.114 B at quality Faster, pairs each source channel with the same guide
// channel at Normal (four-channel sources; a one-channel source uses the full colour model), and
// uses the full 3 x 3 colour covariance at Smoother.
#include <cstdint>
#include <functional>

#include "core/Geometry.h"
#include "imaging/EdgeMode.h"

namespace fxx {

class Image;

enum class GuideQuality : int {
    Faster = 0,
    Normal = 1,
    Smoother = 2,
};

// A pass over each finished row of the destination: row y from x0 to x1 (its data box's columns),
// the destination's floats of those pixels, rewritten in place. Rows come from fxx::Parallel bands
// in any order, each once; the filter reads no destination pixel after handing its row on, so a
// pass may turn the filtered row into what its caller makes of it while the row is in cache.
using GuidedRows = std::function<void(int y, int x0, int x1, float* pixels)>;

// eps below 0.0001 is raised to it. maxDownsampling is the largest reduction factor (1 or less:
// full resolution; see calcDownsampling). `frame` is the picture the source is part of (the source's
// data box when empty): the reduced grid is the frame's, so a part of a frame (a tile, with what the
// filter reads around it) is filtered on the same working pixels as the whole frame.
void guidedFilter(Image& source, Image& destination, Image& guide, Box const& box, Point2D const& radius, float eps,
                  EdgeMode edgeMode, int maxDownsampling, GuideQuality quality, Box const& frame = Box(),
                  GuidedRows const& finish = {});

// The reduction factor for an image of `size`: at most maxDownsampling and the smaller whole
// radius (no reduction below a radius of 2), and small enough that the short side keeps 32 pixels
// or more. At least 1.
int calcDownsampling(int maxDownsampling, Size const& size, Point2D const& radius);

namespace guided {

// Which model a guide and source are filtered with.
enum class Model : int {
    OneChannelGuide = 0,    // one guide value per pixel for every source channel
    ChannelGuide = 1,       // source channel k guided by guide channel k
    ColourGuide = 2,        // the guide's full colour covariance
};
struct Choice {
    Model model;
    bool luma;  // the colour guide is first reduced to its luma
};
// The model for a guide and a source of these channel masks at this quality.
Choice choose(std::uint32_t guideMask, std::uint32_t sourceMask, GuideQuality quality);

// The working resolution of a frame whose box is `frame`. Working pixel (i, j) lies at (i down.x,
// j down.y) in the frame's pixels (absolute coordinates); the working pixels of a box within the
// frame are scaleBox(box, scale).
struct Reduction {
    int factor = 1;        // calcDownsampling of the frame's size
    Size reduced;          // the working box's width and height, rounded up
    float step = 1.0f;     // full pixels per working pixel
    float scale = 1.0f;    // 1 / step
    Point2D radius;        // the radius in working pixels
    Point2D down{1, 1};    // full pixels per working pixel along each axis: the frame's extent over its working box's
    bool reduces() const { return factor > 1; }
};
Reduction reduction(Box const& frame, int maxDownsampling, Point2D const& radius);

// A box in working coordinates: (floor(x0 s), floor(y0 s), ceil(x1 s), ceil(y1 s)); the empty and
// the infinite box stay as they are.
Box scaleBox(Box const& box, float s);

}  // namespace guided
}  // namespace fxx
