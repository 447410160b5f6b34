#pragma once
// Host images of one or two float channels spread over four lanes, for the CPU primitives that
// filter four channels (or one, but not two).
#include "core/Parallel.h"
#include "image/Image.h"

namespace fxx::lanes {

// Float host images of one or two channels spread over four lanes, for the CPU primitives that
// filter four channels (or one, but not two): one channel goes to every lane, two channels to the
// first two lanes with zeros after them. Lanes never mix in those filters, so the channels come
// out as if filtered on their own; `narrow` takes the first lane (or two) back. Four-channel
// images need neither.
inline boost::intrusive_ptr<Image> widen(Image const& source) {
    Image::Descriptor d = source.descriptor();
    d.channelMask = Image::kChannelMask_RGBA;
    d.alphaType = Image::ALPHA_UNKNOWN;
    boost::intrusive_ptr<Image> four(new Image(d));
    int const n = source.dodWidth();
    bool const dual = Image::channelCount(source.channelMask) == 2;
    Parallel::forEachRow(source.dod.y0, source.dod.y1, [&](int y) {
        float const* s = source.row<float const>(y);
        float* o = four->row<float>(y);
        for (int x = 0; x < n; ++x, o += 4) {
            if (dual) {
                o[0] = s[2 * x];
                o[1] = s[2 * x + 1];
                o[2] = o[3] = 0.0f;
            } else {
                o[0] = o[1] = o[2] = o[3] = s[x];
            }
        }
    });
    return four;
}

inline void narrow(Image const& four, Image& destination, Box const& box) {
    Box const b = box.intersect(four.dod).intersect(destination.dod);
    if (b.isEmpty()) return;
    int const channels = Image::channelCount(destination.channelMask);
    Parallel::forEachRow(b.y0, b.y1, [&](int y) {
        float const* s = reinterpret_cast<float const*>(four.pixel(b.x0, y));
        float* o = reinterpret_cast<float*>(destination.pixel(b.x0, y));
        for (int x = 0; x < b.width(); ++x, s += 4, o += channels)
            for (int c = 0; c < channels; ++c) o[c] = s[c];
    });
}

// A new float host image of four lanes over the box (pixels not set).
inline boost::intrusive_ptr<Image> fourLanes(Image const& like, Box const& box) {
    Image::Descriptor d = like.descriptor();
    d.format = Image::kFormat_Float;
    d.channelMask = Image::kChannelMask_RGBA;
    d.alphaType = Image::ALPHA_UNKNOWN;
    d.dod = box;
    return boost::intrusive_ptr<Image>(new Image(d));
}

// Runs a CPU filter of four (or, with `oneChannel`, also one) channels on a host source of any
// channel count: other sources are spread over four lanes and the result narrowed back into the
// destination over the box.
template <class Filter>
void onFourLanes(Image const& source, Image& destination, Box const& box, bool oneChannel, Filter&& filter) {
    int const channels = Image::channelCount(source.channelMask);
    if (channels == 4 || (oneChannel && channels == 1)) {
        filter(source, destination);
        return;
    }
    boost::intrusive_ptr<Image> const four = widen(source);
    boost::intrusive_ptr<Image> const result = fourLanes(source, box);
    filter(*four, *result);
    narrow(*result, destination, box);
}

}  // namespace fxx::lanes
