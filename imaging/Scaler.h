#pragma once
// Resampling of a host image into a rectangle of another under an axis-aligned scale and offset.
//
// Every destination pixel (x, y) of `box` fetches the source at
//     u = (x + offset.x) * scale.x + s,   v = (y + offset.y) * scale.y + s      (single precision)
// in absolute source coordinates, where source pixel i sits at position i: s = -0.5 for `bicubic`
// and 0 for the bilinear forms. So `bilinear` with scale 1 and offset 0 copies, and `bicubic` needs
// offset 0.5 for the same; the centre-aligned mapping (x + 0.5) k - 0.5 is `bicubic` with scale k
// and offset 0.5 (for the bilinear forms, offset 0.5 - 0.5 / k).
//
// Layouts: four-channel images (RGB and RGBA alike: all four stored components are interpolated,
// each on its own) and one-channel alpha images, of the four formats. Components are interpolated as
// floats: 8- and 16-bit ones as value / 255 (65535), quantised back by the image rounding rule
// (0 below 0, the maximum above 1, else trunc(v x max + 0.5)); half ones through Imath's half,
// rounded to nearest even; float and half results are not clamped (bicubic overshoot stays).
//
// Only pixels of `box` (clipped to the destination's data box) are written. The destination must be
// another host image of the source's format and channel mask; otherwise, for other layouts, and for
// `bicubic` on anything but float images, nothing is written. A source with an empty data box
// gives transparent black. Rows are spread over fxx::Parallel bands; the call returns when every
// pixel is written.
#include <functional>
#include <memory>
#include <vector>

#include "core/Geometry.h"

namespace fxx {

class Image;

class Scaler {
public:
    // Catmull-Rom (cubic convolution, a = -0.5) over the 4 x 4 pixels around (u, v), taps clamped
    // into the source's data box. Float images only.
    static void bicubic(Image const& source, Image& destination, Box const& box, Point2D const& scale,
                        Point2D const& offset);
    // Bilinear over the 2 x 2 pixels around (u, v), taps clamped into the source's data box: the
    // edge pixels repeat outside it.
    static void bilinear(Image const& source, Image& destination, Box const& box, Point2D const& scale,
                         Point2D const& offset);
    // Bilinear with every tap outside the source's data box reading zero and the weights kept as
    // they are: the picture fades to zero across its last pixel and is zero beyond.
    static void bilinear_pad(Image const& source, Image& destination, Box const& box, Point2D const& scale,
                             Point2D const& offset);
    // `bilinear` of a one-channel float host image into one channel (0 to 3) of a four-channel
    // float host image, the other channels left as they are: the same taps and sums as `bilinear`
    // into a one-channel image, without that image and the copy of it (an enlarged alpha written
    // straight into the enlarged picture). Nothing is written for other layouts. `eachRow`, when
    // given, is called with each row y of the box (clipped) just before that row's channel is
    // written, on the thread that writes it: a caller that fills the row's other channels there
    // (a picture copied into the destination) has them in the cache, one pass instead of two.
    static void bilinearIntoChannel(Image const& source, Image& destination, int channel, Box const& box,
                                    Point2D const& scale, Point2D const& offset,
                                    std::function<void(int)> const& eachRow = {});
    // `bilinearIntoChannel` a row at a time, for a caller whose own rows pass writes the channel as
    // it goes: the columns' taps are made once, and row(y, pixels) writes row y of the box (clipped)
    // into `pixels`, the destination's first pixel of that row within the box, with the same taps
    // and sums. valid() is false (row writes nothing) where bilinearIntoChannel would write nothing
    // or give zero (an empty source).
    class ChannelRows {
    public:
        ChannelRows(Image const& source, Image const& destination, int channel, Box const& box, Point2D const& scale,
                    Point2D const& offset);
        bool valid() const { return state_ != nullptr; }
        Box const& box() const;
        void row(int y, float* pixels) const;

    private:
        std::shared_ptr<void> state_;  // the taps, of a type of the resampler's own
    };
    // The source indices along one axis that the bilinear forms read for destination indices
    // [d0, d1) at this scale and offset, the source's data box spanning [e0, e1) on that axis:
    // ascending, each once (a caller that makes the source need make only these).
    static std::vector<int> bilinearReads(int e0, int e1, int d0, int d1, float scale, float offset);
};

// The bilinear sample of a four-channel 8-bit host image at `position`, taps clamped into `clamp`
// (normally the image's data box; it is cut to the data box, and an empty one gives zero). Byte k
// of the result is channel k of the stored pixels, whatever their order.
Pixel32 sampleBilinearClamped(Image const& image, Box const& clamp, Point2D const& position);

}  // namespace fxx
