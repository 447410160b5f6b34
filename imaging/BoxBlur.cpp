#include "imaging/BoxBlur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "image/Engine.h"
#include "imaging/ChannelBlur.h"
#include "imaging/FourLanes.h"
#include "imaging/ImagePlane.h"
#include "imaging/SeparableBlur.h"

namespace fxx {
namespace {

using imaging::LaneRadii;

bool blurrable(Image const& image) {
    int channels = Image::channelCount(image.channelMask);
    return image.data != nullptr && image.format == Image::kFormat_Float && (channels == 1 || channels == 4);
}

void run(imaging::LineKernel kernel, Image const& src, Image& dst, Box const& box, LaneRadii const& rx,
         LaneRadii const& ry, EdgeMode mode, bool fourChannelsOnly) {
    if (!isEdgeMode(mode) || box.isEmpty()) return;
    if (!blurrable(src) || !blurrable(dst) || src.channelMask != dst.channelMask) return;
    if (fourChannelsOnly && Image::channelCount(src.channelMask) != 4) return;
    // Only the part of the box that the destination holds can be written.
    Box const b = box.intersect(dst.dod);
    if (b.isEmpty()) return;
    imaging::separableBlur(kernel, imaging::planeOf(src), imaging::planeOf(dst), imaging::rectOf(b), rx, ry, mode);
}

LaneRadii xOf(ChannelBlurRadii const& r) {
    return {{r.red.x, r.green.x, r.blue.x, r.alpha.x}};
}
LaneRadii yOf(ChannelBlurRadii const& r) {
    return {{r.red.y, r.green.y, r.blue.y, r.alpha.y}};
}

}  // namespace

void boxBlur(Image const& src, Image& dst, Box const& box, Point2D const& radius, EdgeMode mode) {
    run(imaging::LineKernel::Box, src, dst, box, LaneRadii::all(radius.x), LaneRadii::all(radius.y), mode, false);
}

void boxBlurs(std::initializer_list<std::pair<Image const*, Image*>> pairs, Box const& box, Point2D const& radius,
              EdgeMode mode) {
    // Pairs that boxBlur would blur, of one layout over the same part of their destinations, none
    // reading or writing another's destination, go together; any other set one pair at a time.
    Image const* const first = pairs.size() > 0 ? pairs.begin()->second : nullptr;
    Box const b = first ? box.intersect(first->dod) : Box();
    bool together = first && isEdgeMode(mode) && !b.isEmpty();
    for (auto const& [src, dst] : pairs) {
        together = together && blurrable(*src) && blurrable(*dst) && src->channelMask == dst->channelMask &&
                   dst->channelMask == first->channelMask && box.intersect(dst->dod) == b;
        for (auto const& other : pairs)
            if (other.second != dst)
                together = together && other.second->data != src->data && other.second->data != dst->data;
    }
    if (!together) {
        for (auto const& [src, dst] : pairs) boxBlur(*src, *dst, box, radius, mode);
        return;
    }
    std::vector<imaging::BlurPair> blurs;
    for (auto const& [src, dst] : pairs) blurs.push_back({imaging::planeOf(*src), imaging::planeOf(*dst)});
    imaging::separableBlurs(imaging::LineKernel::Box, blurs.data(), int(blurs.size()), imaging::rectOf(b),
                            LaneRadii::all(radius.x), LaneRadii::all(radius.y), mode);
}

void pyramidBlur(Image const& src, Image& dst, Box const& box, Point2D const& radius, EdgeMode mode) {
    run(imaging::LineKernel::Pyramid, src, dst, box, LaneRadii::all(radius.x), LaneRadii::all(radius.y), mode,
        false);
}

void channelBoxBlur(Image const& src, Image& dst, Box const& box, ChannelBlurRadii const& radii, EdgeMode mode) {
    run(imaging::LineKernel::Box, src, dst, box, xOf(radii), yOf(radii), mode, true);
}

void channelPyramidBlur(Image const& src, Image& dst, Box const& box, ChannelBlurRadii const& radii, EdgeMode mode) {
    run(imaging::LineKernel::Pyramid, src, dst, box, xOf(radii), yOf(radii), mode, true);
}

namespace {

// Where row k of a source whose rows cover [e0, e1) comes from under the mode; -1 reads zero
// (only ever asked for rows outside the source).
int edgeRow(int k, int e0, int e1, EdgeMode mode) {
    long long const n = (long long)e1 - e0;
    if (k >= e0 && k < e1) return k;
    switch (mode) {
    case EdgeMode::Repeat: return k < e0 ? e0 : e1 - 1;
    case EdgeMode::Reflect: {
        long long m = ((long long)k - e0) % (2 * n);
        if (m < 0) m += 2 * n;
        return int(m < n ? e0 + m : e0 + 2 * n - 1 - m);
    }
    case EdgeMode::Wrap: {
        long long m = ((long long)k - e0) % n;
        if (m < 0) m += n;
        return int(e0 + m);
    }
    default: return -1;
    }
}

// The source's rows extended by the edge mode to cover [y0, y1), over the source's columns.
boost::intrusive_ptr<Image> extendRows(Image const& source, int y0, int y1, EdgeMode mode) {
    Image::Descriptor d = source.descriptor();
    d.dod = Box(source.dod.x0, y0, source.dod.x1, y1);
    boost::intrusive_ptr<Image> rows(new Image(d));
    std::size_t const bytes = std::size_t(source.dodWidth()) * std::size_t(source.pixelBytes);
    Parallel::forEachRow(y0, y1, [&](int y) {
        int const from = edgeRow(y, source.dod.y0, source.dod.y1, mode);
        if (from < 0)
            std::memset(rows->row<std::uint8_t>(y), 0, bytes);
        else
            std::memcpy(rows->row<std::uint8_t>(y), source.row<std::uint8_t const>(from), bytes);
    });
    return rows;
}

// The passes above handle the vertical edges at the rows of the destination they are given, so
// they get a destination whose rows are the source's (or, where the box reaches beyond the source
// under a mode that repeats it, the source extended by that mode); box then comes out of it.
// `run(from, to)` is the blur, `radiusY` its largest vertical radius.
template <class Run>
void atSourceEdges(Engine& engine, Image const& src, Image& dst, Box const& box, float radiusY, EdgeMode mode,
                   Run const& run) {
    Box const s = src.dod;
    boost::intrusive_ptr<Image> extended;
    Image const* source = &src;
    Box rows;
    bool const rowsInside = box.y0 >= s.y0 && box.y1 <= s.y1;
    if (rowsInside) {
        rows = Box(box.x0, s.y0, box.x1, s.y1);
    } else if (mode == EdgeMode::Transparent || !(radiusY >= 0.05f)) {
        rows = Box(box.x0, std::min(s.y0, box.y0), box.x1, std::max(s.y1, box.y1));
    } else {
        int const reach = int(std::ceil(std::min(radiusY, imaging::kMaxBlurRadius))) + 3;
        int const y0 = int(std::max<long long>((long long)std::min(s.y0, box.y0) - reach, Box::kInfiniteMin));
        int const y1 = int(std::min<long long>((long long)std::max(s.y1, box.y1) + reach, Box::kInfiniteMax));
        extended = extendRows(src, y0, y1, mode);
        source = extended.get();
        rows = Box(box.x0, y0, box.x1, y1);
    }
    if (rows == dst.dod) {
        run(*source, dst);
        return;
    }
    Image::Descriptor d = dst.descriptor();
    d.dod = rows;
    boost::intrusive_ptr<Image> const scratch = engine.create(d, Image::kType_Host);
    run(*source, *scratch);
    copy(*scratch, dst, box, Image::ChannelMask(0));
}

}  // namespace

void blurAtSourceEdges(Engine& engine, bool pyramid, Image const& src, Image& dst, Box const& box, Point2D const& radius,
             EdgeMode mode) {
    if (src.dod.isEmpty()) {
        clear(dst, box, dst.channelMask);
        return;
    }
    if (Image::channelCount(src.channelMask) == 2) {
        lanes::onFourLanes(src, dst, box, true, [&](Image const& in, Image& out) {
            blurAtSourceEdges(engine, pyramid, in, out, box, radius, mode);
        });
        return;
    }
    atSourceEdges(engine, src, dst, box, radius.y, mode, [&](Image const& from, Image& to) {
        if (pyramid)
            pyramidBlur(from, to, box, radius, mode);
        else
            boxBlur(from, to, box, radius, mode);
    });
}

void blurAtSourceEdges(Engine& engine, bool pyramid, Image const& src, Image& dst, Box const& box,
                       ChannelBlurRadii const& radii, EdgeMode mode) {
    if (src.dod.isEmpty()) {
        clear(dst, box, dst.channelMask);
        return;
    }
    if (Image::channelCount(src.channelMask) != 4) {
        lanes::onFourLanes(src, dst, box, false, [&](Image const& in, Image& out) {
            blurAtSourceEdges(engine, pyramid, in, out, box, radii, mode);
        });
        return;
    }
    float radiusY = 0.0f;
    for (float r : {radii.red.y, radii.green.y, radii.blue.y, radii.alpha.y}) radiusY = r > radiusY ? r : radiusY;
    atSourceEdges(engine, src, dst, box, radiusY, mode, [&](Image const& from, Image& to) {
        if (pyramid)
            channelPyramidBlur(from, to, box, radii, mode);
        else
            channelBoxBlur(from, to, box, radii, mode);
    });
}

}  // namespace fxx
