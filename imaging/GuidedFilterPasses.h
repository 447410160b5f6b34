#pragma once
// The guided filter's per-pixel passes (imaging/GuidedFilter.cpp): float images seen as rows over
// their data boxes, the operand boxes' overlap, the working planes, and the passes that write a
// plane from others pixel by pixel.
#include <boost/intrusive_ptr.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/Parallel.h"
#include "image/Image.h"
#include "imaging/ScratchImage.h"
#include "imaging/Threads.h"

namespace fxx::guided::passes {

using ImagePtr = boost::intrusive_ptr<Image>;

// ---- views and boxes -----------------------------------------------------------------------

// A float image seen as rows of `channels` floats per pixel over its data box.
struct View {
    std::uint8_t* data;
    std::ptrdiff_t rowBytes;
    int channels;
    Box box;

    explicit View(Image const& image)
        : data(image.data), rowBytes(image.rowBytes), channels(Image::channelCount(image.channelMask)), box(image.dod) {}
    float* at(int x, int y) const {
        return reinterpret_cast<float*>(data + std::ptrdiff_t(y - box.y0) * rowBytes) + std::ptrdiff_t(x - box.x0) * channels;
    }
    bool holdsRow(int y, int x0, int x1) const {
        return !box.isEmpty() && y >= box.y0 && y < box.y1 && x0 >= box.x0 && x1 <= box.x1;
    }
};

// Where two operand boxes meet. An empty box does not restrict: with one empty box the other one,
// with both empty the first.
inline Box overlap(Box const& p, Box const& q) {
    if (!p.isEmpty() && !q.isEmpty()) return p.intersect(q);
    return p.isEmpty() && !q.isEmpty() ? q : p;
}

template <class... Images>
Box overlapOf(Image const& first, Images const&... rest) {
    Box v = first.dod;
    ((v = overlap(v, rest.dod)), ...);
    return v;
}

inline Image::AlphaType workingAlpha(Image::ChannelMask mask) {
    return mask == Image::kChannelMask_RGBA ? Image::ALPHA_UNKNOWN : Image::ALPHA_OPAQUE;
}

inline Image::Descriptor describe(Size size, Image::ChannelMask mask, Box const& box) {
    return Image::Descriptor{size, Image::kFormat_Float, mask, workingAlpha(mask), box};
}

// The filter's planes are its own and go when it returns: in kept scratch memory, so that the
// next frame's planes do not fault in fresh pages.
inline ImagePtr make(Image::Descriptor const& d) { return imaging::ScratchImage::make(d); }

// Rows of a small region (a tile's) stay on the calling thread: its passes are many and short.
// Elsewhere a few bands for every thread, each taken by whichever thread comes free: one band a
// thread, fixed beforehand, left the others waiting on the slowest (at a 4K enlargement's reduced
// grid, a fifth of the fit's time idle at three threads).
inline void forRows(Box const& box, auto&& body) {
    if (box.isEmpty()) return;
    Parallel::forEachRow(box.y0, box.y1, body, imaging::sharedBandWorkers(4),
                         Parallel::rowsWorthABand(std::int64_t(box.width()) * 4));
}

// ---- the pass family ----------------------------------------------------------------------

// Four floats as one value: the pass functions are written once for a float and for these, whose
// arithmetic is the same IEEE operation on every element.
typedef float Lanes __attribute__((vector_size(16)));
constexpr int kLanes = 4;

// Writes `out` over its whole data box: fn of the operands inside the valid box, 0 elsewhere. An
// operand reads 0 outside its own box; a one-float operand serves every channel of the output.
// Each pixel is read before it is written, so the output may be one of the operands.
template <int OC, class Fn, class... Ops>
void passOf(Image& out, Box const& valid, Fn const& fn, Ops const&... operands) {
    constexpr int N = sizeof...(Ops);
    View const o(out);
    std::array<View, N> const ops{View(operands)...};
    auto apply = [&]<std::size_t... I>(std::array<float const*, N> const& p, std::array<int, N> const& m, int c,
                                       std::index_sequence<I...>) { return fn(p[I][c * m[I]]...); };
    forRows(o.box, [&](int y) {
        float* row = o.at(o.box.x0, y);
        int const width = o.box.width();
        bool const rowValid = !valid.isEmpty() && y >= valid.y0 && y < valid.y1;
        int const cx0 = rowValid ? std::clamp(valid.x0, o.box.x0, o.box.x1) : o.box.x1;
        int const cx1 = rowValid ? std::clamp(valid.x1, cx0, o.box.x1) : o.box.x1;
        std::fill(row, row + std::ptrdiff_t(cx0 - o.box.x0) * OC, 0.0f);
        std::fill(row + std::ptrdiff_t(cx1 - o.box.x0) * OC, row + std::ptrdiff_t(width) * OC, 0.0f);
        if (cx0 >= cx1) return;
        std::array<int, N> m{};
        for (int i = 0; i < N; ++i) m[i] = ops[i].channels == 1 ? 0 : 1;
        bool fast = true;
        for (View const& v : ops) fast = fast && v.holdsRow(y, cx0, cx1);
        float* dst = o.at(cx0, y);
        bool dense = fast;
        for (View const& v : ops) dense = dense && v.channels == OC;
        if (dense) {
            // Every operand laid out as the output: the row is one run of floats, taken four at
            // a time. Each float's result comes from the same operations as one by one.
            std::array<float const*, N> p{};
            for (int i = 0; i < N; ++i) p[i] = ops[i].at(cx0, y);
            std::ptrdiff_t const count = std::ptrdiff_t(cx1 - cx0) * OC;
            std::ptrdiff_t k = 0;
            auto lanes = [&]<std::size_t... I>(std::ptrdiff_t at, std::index_sequence<I...>) {
                std::array<Lanes, N> v;
                for (int i = 0; i < N; ++i) std::memcpy(&v[std::size_t(i)], p[std::size_t(i)] + at, sizeof(Lanes));
                Lanes const r = fn(v[I]...);
                std::memcpy(dst + at, &r, sizeof(Lanes));
            };
            for (; k + kLanes <= count; k += kLanes) lanes(k, std::make_index_sequence<N>{});
            for (; k < count; ++k) {
                std::array<int, N> ones;
                ones.fill(0);
                std::array<float const*, N> q{};
                for (int i = 0; i < N; ++i) q[i] = p[i] + k;
                dst[k] = apply(q, ones, 0, std::make_index_sequence<N>{});
            }
            return;
        }
        if (fast) {
            std::array<float const*, N> p{};
            for (int i = 0; i < N; ++i) p[i] = ops[i].at(cx0, y);
            for (int x = cx0; x < cx1; ++x, dst += OC) {
                for (int c = 0; c < OC; ++c) dst[c] = apply(p, m, c, std::make_index_sequence<N>{});
                for (int i = 0; i < N; ++i) p[i] += ops[i].channels;
            }
            return;
        }
        static float const zeros[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int x = cx0; x < cx1; ++x, dst += OC) {
            std::array<float const*, N> p{};
            for (int i = 0; i < N; ++i) p[i] = ops[i].box.contains(x, y) ? ops[i].at(x, y) : zeros;
            for (int c = 0; c < OC; ++c) dst[c] = apply(p, m, c, std::make_index_sequence<N>{});
        }
    });
}

template <class Fn, class... Ops>
void pass(Image& out, Box const& valid, Fn const& fn, Ops const&... operands) {
    if (Image::channelCount(out.channelMask) == 4)
        passOf<4>(out, valid, fn, operands...);
    else
        passOf<1>(out, valid, fn, operands...);
}

// Zeroes the pixels of the image's data box that lie outside `box`.
inline void zeroOutside(Image& image, Box const& box) {
    View const v(image);
    if (v.box.isEmpty()) return;
    Box const inner = box.intersect(v.box);
    if (inner == v.box) return;
    int const ch = v.channels;
    forRows(v.box, [&](int y) {
        float* row = v.at(v.box.x0, y);
        std::ptrdiff_t const width = std::ptrdiff_t(v.box.width()) * ch;
        if (inner.isEmpty() || y < inner.y0 || y >= inner.y1) {
            std::fill(row, row + width, 0.0f);
            return;
        }
        std::fill(row, row + std::ptrdiff_t(inner.x0 - v.box.x0) * ch, 0.0f);
        std::fill(row + std::ptrdiff_t(inner.x1 - v.box.x0) * ch, row + width, 0.0f);
    });
}

// a = (c - m m) / ((c - m m) + eps) into `a` and b = m - a m over m itself, with c = mean(I I)
// and m = mean(I), which a source that guides itself also has as mean(p): the two passes'
// operations in their order on the same values (b from a as stored), so the same bits, in one
// sweep over the three planes instead of a sweep for each (a 4K enlargement's sharpening:
// 0.9 ms instead of 1.3 ms at four threads). False, nothing written, where the planes are not
// all over one box in one layout, each in memory of its own.
inline bool fitInOnePass(Image& a, Image const& cross, Image& m, float eps) {
    View const av(a), cv(cross), mv(m);
    if (av.box.isEmpty() || !(cv.box == av.box) || !(mv.box == av.box) || av.channels != cv.channels ||
        av.channels != mv.channels || av.data == cv.data || av.data == mv.data || cv.data == mv.data)
        return false;
    std::ptrdiff_t const count = std::ptrdiff_t(av.box.width()) * av.channels;
    forRows(av.box, [&](int y) {
        float* A = av.at(av.box.x0, y);
        float const* C = cv.at(av.box.x0, y);
        float* M = mv.at(av.box.x0, y);
        std::ptrdiff_t k = 0;
        for (; k + kLanes <= count; k += kLanes) {
            Lanes c, i;
            std::memcpy(&c, C + k, sizeof c);
            std::memcpy(&i, M + k, sizeof i);
            Lanes const q = (c - i * i) / ((c - i * i) + eps);
            Lanes const b = i - q * i;
            std::memcpy(A + k, &q, sizeof q);
            std::memcpy(M + k, &b, sizeof b);
        }
        for (; k < count; ++k) {
            float const c = C[k], i = M[k];
            float const q = (c - i * i) / ((c - i * i) + eps);
            A[k] = q;
            M[k] = i - q * i;
        }
    });
    return true;
}

}  // namespace fxx::guided::passes
