/*
 * Turns an image into a plain view of float rows, copies pixels from it into OpenCV matrices, and
 * writes results back. viewOf comes first, since the other functions trust the view's rect,
 * channel count and stride without checking them again. Coordinates stay absolute, so each copy
 * intersects the requested rect with the view's rect and puts 0 where they do not meet. The copies
 * run in parallel by row without locks, because each task writes only its own rows.
 */
#include "outside/mlplugin/Picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/core/utility.hpp>

namespace mlplugin {

// Use v only after a true result: an empty rect is refused at the end, when v has already been
// filled in.
bool viewOf(ML::Ptr<ML::Image> const& image, View& v) {
    if (!image || !image->getData() || image->getDataType() != ML::Image::kFloat) return false;
    v.rect = image->getRect();
    switch (image->getChannelFormat()) {
    case ML::Image::kAlpha: v.channels = 1; break;
    case ML::Image::kTwoChannels: v.channels = 2; break;
    // Any other format is taken as four floats a pixel.
    default: v.channels = 4; break;
    }
    v.rowBytes = image->getRowBytes();
    v.data = static_cast<char*>(image->getData());
    return v.rect.width() > 0 && v.rect.height() > 0;
}

float const* pixelAt(View const& v, int x, int y) {
    if (v.channels != 4 || x < v.rect.x0 || x >= v.rect.x1 || y < v.rect.y0 || y >= v.rect.y1) return nullptr;
    return v.row(y) + std::int64_t(x - v.rect.x0) * 4;
}

cv::Mat headerOf(View const& v) {
    // The matrix borrows the view's memory, so it must not outlive the image's pixels.
    if (v.channels != 4 || v.rowBytes <= 0) return cv::Mat();
    return cv::Mat(v.rect.height(), v.rect.width(), CV_32FC4, v.data, std::size_t(v.rowBytes));
}

cv::Mat rgba32(View const& v, ML::Image::Rect const& r, Samples samples) {
    // The matrix starts uninitialised, so each row below must be written across its full width.
    cv::Mat m(r.height(), r.width(), CV_32FC4);
    // The columns of r inside v, copied a row at a time; the rest, and everything when v is not
    // a four-channel picture, 0.
    int const x0 = std::clamp(v.rect.x0, r.x0, r.x1), x1 = std::clamp(v.rect.x1, x0, r.x1);
    cv::parallel_for_(cv::Range(r.y0, r.y1), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            auto* q = m.ptr<float>(y - r.y0);
            // Null for a row above or below v, and when no column is shared: v over 60..100 with r
            // over 0..50 gives x0 = x1 = 50.
            float const* p = v.channels == 4 && x0 < x1 ? pixelAt(v, x0, y) : nullptr;
            if (!p) {
                std::fill(q, q + std::int64_t(r.width()) * 4, 0.0f);
                continue;
            }
            std::fill(q, q + std::int64_t(x0 - r.x0) * 4, 0.0f);
            float* const inside = q + std::int64_t(x0 - r.x0) * 4;
            std::int64_t const n = std::int64_t(x1 - x0) * 4;
            if (samples == Samples::FiniteOrZero)
                for (std::int64_t i = 0; i < n; ++i) inside[i] = std::isfinite(p[i]) ? p[i] : 0.0f;
            else
                std::copy(p, p + n, inside);
            std::fill(q + std::int64_t(x1 - r.x0) * 4, q + std::int64_t(r.width()) * 4, 0.0f);
        }
    });
    return m;
}

cv::Mat grey8(View const& v, ML::Image::Rect const& r) {
    cv::Mat m(r.height(), r.width(), CV_8UC1, cv::Scalar::all(0));
    // The columns of r inside a four-channel v, a row at a time (the rest stays 0).
    int const x0 = std::clamp(v.rect.x0, r.x0, r.x1), x1 = std::clamp(v.rect.x1, x0, r.x1);
    cv::parallel_for_(cv::Range(r.y0, r.y1), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float const* p = v.channels == 4 && x0 < x1 ? pixelAt(v, x0, y) : nullptr;
            if (!p) continue;
            // Luma is clamped before the cast so that bright values stop at 255, and the added 0.5
            // rounds to nearest: 0.5 becomes 128.
            auto* q = m.ptr<std::uint8_t>(y - r.y0) + (x0 - r.x0);
            for (int x = x0; x < x1; ++x, p += 4)
                *q++ = std::uint8_t(std::clamp(0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2], 0.0f, 1.0f) * 255.0f + 0.5f);
        }
    });
    return m;
}

void writeInto(cv::Mat const& picture, cv::Point origin, View const& out) {
    // Channels the picture lacks are written as 0: a three-channel picture leaves 0 in the view's
    // fourth.
    int const n = std::min(picture.channels(), out.channels);
    cv::parallel_for_(cv::Range(out.rect.y0, out.rect.y1), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float* o = out.row(y);
            int const py = y - origin.y;
            bool const rowIn = py >= 0 && py < picture.rows;
            float const* line = rowIn ? picture.ptr<float>(py) : nullptr;
            if (line && n == out.channels && n == picture.channels()) {
                // Same channels: the picture's columns inside the rect are one copy, the rest 0.
                std::int64_t const c = n, w = out.rect.width();
                // x0 and x1 count from the rect's left edge. A rect over 10..20 and a three-column
                // picture at 14 give x0 = 4 and x1 = 7: four zero pixels, three copied from column
                // 0, three zero.
                std::int64_t const x0 = std::clamp<std::int64_t>(std::int64_t(origin.x) - out.rect.x0, 0, w);
                std::int64_t const end = std::int64_t(origin.x) + picture.cols - out.rect.x0;
                std::int64_t const x1 = std::clamp<std::int64_t>(end, x0, w);
                std::fill(o, o + x0 * c, 0.0f);
                if (x1 > x0)
                    std::memcpy(o + x0 * c, line + (out.rect.x0 + x0 - origin.x) * c,
                                std::size_t((x1 - x0) * c) * sizeof(float));
                std::fill(o + x1 * c, o + w * c, 0.0f);
                continue;
            }
            for (int x = out.rect.x0; x < out.rect.x1; ++x, o += out.channels) {
                int const px = x - origin.x;
                // Rows outside the picture also come here, where a null p makes every channel 0.
                float const* p = line && px >= 0 && px < picture.cols ? line + std::int64_t(px) * picture.channels() : nullptr;
                for (int c = 0; c < out.channels; ++c) o[c] = p && c < n ? p[c] : 0.0f;
            }
        }
    });
}

}  // namespace mlplugin
