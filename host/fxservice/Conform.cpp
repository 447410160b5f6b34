/*
 * Resamples a picture to the frame size in two separable passes, across and then down, so each
 * pass needs one list of weighted taps per axis. conformFrame turns the mode into a scale and a
 * centring offset for each axis, and tapsOf turns those into the taps. The picture is read as
 * premultiplied floats into an intermediate as wide as the frame and as tall as the source, which
 * the second pass sums into the new surface.
 */
#include "host/fxservice/Conform.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/fxservice/FramePixels.h"

namespace fxservice {

namespace {

// The taps of one output position along one axis: source indices (clamped into the picture) and
// normalised weights, times the output pixel's covered share.
struct Taps {
    std::vector<int> index;
    std::vector<float> weight;
    std::vector<std::size_t> start;  // per output position, into index/weight; one more at the end
};

Taps tapsOf(int outSize, int inSize, double scale, double offset) {
    Taps t;
    double const radius = std::max(1.0, 1.0 / scale);
    double const placedEnd = offset + scale * inSize;
    for (int x = 0; x < outSize; ++x) {
        // Pushed before the coverage test, so an uncovered position gets an empty range and its
        // output stays zero.
        t.start.push_back(t.index.size());
        // With inSize 2, scale 1 and offset 0.5, position 0 gives min(1, 2.5) - max(0, 0.5) = 0.5.
        double const cover = std::clamp(std::min(x + 1.0, placedEnd) - std::max(double(x), offset), 0.0, 1.0);
        if (cover <= 0) continue;
        double const u = (x + 0.5 - offset) / scale;  // in source pixels, pixel i spanning [i, i + 1]
        int const first = int(std::floor(u - radius - 0.5)), last = int(std::ceil(u + radius - 0.5));
        double sum = 0;
        std::size_t const from = t.index.size();
        for (int i = first; i <= last; ++i) {
            double const w = 1.0 - std::abs(i + 0.5 - u) / radius;
            if (w <= 0) continue;
            // Clamped after weighing, so edge pixels may appear twice: at scale 2 and offset 0,
            // position 0 has u = 0.25 and takes index 0 with weights 0.25 and 0.75.
            t.index.push_back(std::clamp(i, 0, inSize - 1));
            t.weight.push_back(float(w));
            sum += w;
        }
        // The sum cannot be zero: some pixel centre lies within 0.5 of u and radius is at least 1.
        for (std::size_t k = from; k < t.index.size(); ++k) t.weight[k] = float(t.weight[k] / sum * cover);
    }
    t.start.push_back(t.index.size());
    return t;
}

}  // namespace

std::optional<Conform> parseConform(std::string const& text) {
    if (text == "fit") return Conform::Fit;
    if (text == "fill") return Conform::Fill;
    if (text == "stretch") return Conform::Stretch;
    if (text == "none") return Conform::None;
    return std::nullopt;
}

IOSurfaceRef conformFrame(IOSurfaceRef const& picture, int width, int height, Conform mode) {
    // These early returns hand back the caller's own surface, not a copy.
    if (!picture || mode == Conform::None || width <= 0 || height <= 0) return picture;
    int const w = int(IOSurfaceGetWidth(picture)), h = int(IOSurfaceGetHeight(picture));
    if ((w == width && h == height) || w <= 0 || h <= 0) return picture;
    double sx = double(width) / w, sy = double(height) / h;
    if (mode == Conform::Fit) sx = sy = std::min(sx, sy);
    if (mode == Conform::Fill) sx = sy = std::max(sx, sy);
    if (mode == Conform::Place) sx = sy = 1.0;
    // The offset is negative when the picture overhangs: 100x50 filling 200x200 scales by 4, so
    // across starts at (200 - 400) / 2 = -100.
    Taps const across = tapsOf(width, w, sx, (width - sx * w) / 2);
    Taps const down = tapsOf(height, h, sy, (height - sy * h) / 2);

    IOSurfaceRef result = IOSurfaceCreate({std::size_t(width), std::size_t(height), IOSurfaceGetPixelFormat(picture)});
    if (!result) return nullptr;
    // Across first: every source row at the frame's width, then down.
    std::vector<float> wide(std::size_t(h) * std::size_t(width) * 4, 0.0f);
    {
        FrameRows const in(picture, false);
        std::vector<float> row(std::size_t(w) * 4);
        for (int y = 0; y < h; ++y) {
            in.premultipliedFloat(y, row.data());
            float* out = &wide[std::size_t(y) * std::size_t(width) * 4];
            for (int x = 0; x < width; ++x)
                for (std::size_t k = across.start[std::size_t(x)]; k < across.start[std::size_t(x) + 1]; ++k)
                    for (int c = 0; c < 4; ++c)
                        out[x * 4 + c] += across.weight[k] * row[std::size_t(across.index[k]) * 4 + std::size_t(c)];
        }
    }
    FrameRows const out(result, true);
    std::vector<float> row(std::size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        // The row buffer is reused, so it must be cleared before summing.
        std::fill(row.begin(), row.end(), 0.0f);
        for (std::size_t k = down.start[std::size_t(y)]; k < down.start[std::size_t(y) + 1]; ++k) {
            float const* in = &wide[std::size_t(down.index[k]) * std::size_t(width) * 4];
            for (std::size_t i = 0; i < row.size(); ++i) row[i] += down.weight[k] * in[i];
        }
        out.setPremultipliedFloat(y, row.data());
    }
    return result;
}

}  // namespace fxservice
