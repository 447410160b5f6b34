#include "outside/mlplugin/Depth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace mlplugin {

namespace {

// The minimum barrier distance of every pixel of one channel to the seed pixels (distance 0),
// by Zhang et al.'s raster scans: each pass carries, along the best path found so far, the
// highest and lowest values met, and a pixel takes a neighbour's path when the path's spread
// (highest - lowest) through it is smaller than its own. Three forward and backward pairs.
cv::Mat barrierDistance(cv::Mat const& channel, cv::Mat const& seeds) {
    int const h = channel.rows, w = channel.cols;
    float const inf = std::numeric_limits<float>::max();
    cv::Mat d(h, w, CV_32F), hi = channel.clone(), lo = channel.clone();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) d.at<float>(y, x) = seeds.at<std::uint8_t>(y, x) ? 0.0f : inf;
    auto const relax = [&](int y, int x, int ny, int nx) {
        if (ny < 0 || ny >= h || nx < 0 || nx >= w) return;
        float const dn = d.at<float>(ny, nx);
        if (dn == inf) return;
        float const v = channel.at<float>(y, x);
        float const up = std::max(hi.at<float>(ny, nx), v), down = std::min(lo.at<float>(ny, nx), v);
        if (up - down < d.at<float>(y, x)) {
            d.at<float>(y, x) = up - down;
            hi.at<float>(y, x) = up;
            lo.at<float>(y, x) = down;
        }
    };
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) relax(y, x, y - 1, x), relax(y, x, y, x - 1);
        for (int y = h - 1; y >= 0; --y)
            for (int x = w - 1; x >= 0; --x) relax(y, x, y + 1, x), relax(y, x, y, x + 1);
    }
    d.setTo(0.0f, d == inf);
    return d;
}

// Otsu's threshold of values in 0 .. 1 (256 bins).
float otsu(cv::Mat const& values) {
    std::vector<double> histogram(256, 0.0);
    for (int y = 0; y < values.rows; ++y)
        for (int x = 0; x < values.cols; ++x)
            histogram[std::size_t(std::clamp(int(values.at<float>(y, x) * 255.0f + 0.5f), 0, 255))] += 1.0;
    double const total = double(values.total());
    double sum = 0;
    for (int i = 0; i < 256; ++i) sum += i * histogram[std::size_t(i)];
    double weight = 0, below = 0, best = -1;
    int level = 0;
    for (int i = 0; i < 256; ++i) {
        weight += histogram[std::size_t(i)];
        if (weight == 0 || weight == total) continue;
        below += i * histogram[std::size_t(i)];
        double const m0 = below / weight, m1 = (sum - below) / (total - weight);
        double const between = weight * (total - weight) * (m0 - m1) * (m0 - m1);
        if (between > best) best = between, level = i;
    }
    return float(level) / 255.0f;
}

// The guided filter's coefficients a, b (q = a I + b) of source p on guide I, box radius r.
void guidedCoefficients(cv::Mat const& guide, cv::Mat const& p, int r, float eps, cv::Mat& a, cv::Mat& b) {
    cv::Size const box(2 * r + 1, 2 * r + 1);
    auto const mean = [&](cv::Mat const& m) {
        cv::Mat o;
        cv::boxFilter(m, o, CV_32F, box, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
        return o;
    };
    cv::Mat const mI = mean(guide), mp = mean(p);
    cv::Mat const cov = mean(guide.mul(p)) - mI.mul(mp), var = mean(guide.mul(guide)) - mI.mul(mI);
    cv::Mat const aa = cov / (var + eps);
    a = mean(aa);
    b = mean(mp - aa.mul(mI));
}

float luma(float const* p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; }

}  // namespace

cv::Mat estimateDepth(cv::Mat const& rgba) {
    int const W = rgba.cols, H = rgba.rows;
    double const s = std::min(1.0, double(kWorkSide) / std::max(W, H));
    int const w = std::max(1, int(std::lround(W * s))), h = std::max(1, int(std::lround(H * s)));
    cv::Mat small;
    cv::resize(rgba, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);

    // Lab of the colour (clamped to 0 .. 1: the picture may be brighter than white), and its luma.
    cv::Mat rgb(h, w, CV_32FC3), grey(h, w, CV_32F);
    for (int y = 0; y < h; ++y) {
        float const* p = small.ptr<float>(y);
        auto* q = rgb.ptr<cv::Vec3f>(y);
        for (int x = 0; x < w; ++x, p += 4) {
            for (int c = 0; c < 3; ++c) q[x][c] = std::clamp(p[c], 0.0f, 1.0f);
            grey.at<float>(y, x) = luma(&q[x][0]);
        }
    }
    cv::Mat lab;
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    std::vector<cv::Mat> channels;
    cv::split(lab, channels);

    // Figure and ground: the barrier distance to the top, left and right borders (the bottom is
    // the ground in front, which objects stand on), summed over L, a and b, scaled to 0 .. 1.
    cv::Mat seeds(h, w, CV_8U, cv::Scalar(0));
    seeds.row(0).setTo(1);
    seeds.col(0).setTo(1);
    seeds.col(w - 1).setTo(1);
    cv::Mat barrier(h, w, CV_32F, cv::Scalar(0));
    for (cv::Mat const& c : channels) barrier += barrierDistance(c, seeds);
    double top = 0;
    cv::minMaxLoc(barrier, nullptr, &top);
    if (top > 0) barrier /= top;

    // How surely a pixel belongs to an object: 0 below a quarter of Otsu's level, 1 from three
    // quarters of it, never quite 1 (so a long object still leans on the rows beside it).
    float const level = std::max(otsu(barrier), 1e-3f);
    cv::Mat depth(h, w, CV_32F);
    for (int x = 0; x < w; ++x) {
        float below = 1.0f;
        for (int y = h - 1; y >= 0; --y) {
            float const ground = (float(y) + 0.5f) / float(h);
            float const m = 0.97f * std::clamp((barrier.at<float>(y, x) - 0.25f * level) / (0.5f * level), 0.0f, 1.0f);
            float const d = y == h - 1 ? ground : (1.0f - m) * ground + m * below;
            depth.at<float>(y, x) = d;
            below = d;
        }
    }

    // Edge-aware refinement at the working size, applied to the full-resolution luma.
    cv::Mat a, b;
    guidedCoefficients(grey, depth, std::max(2, w / 32), 1e-2f, a, b);
    cv::Mat out(H, W, CV_32F);
    float const fx = float(w) / float(W), fy = float(h) / float(H);
    cv::parallel_for_(cv::Range(0, H), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float const sy = std::clamp((float(y) + 0.5f) * fy - 0.5f, 0.0f, float(h - 1));
            int const y0 = int(sy), y1 = std::min(y0 + 1, h - 1);
            float const ty = sy - float(y0);
            float const* p = rgba.ptr<float>(y);
            float* o = out.ptr<float>(y);
            for (int x = 0; x < W; ++x, p += 4) {
                float const sx = std::clamp((float(x) + 0.5f) * fx - 0.5f, 0.0f, float(w - 1));
                int const x0 = int(sx), x1 = std::min(x0 + 1, w - 1);
                float const tx = sx - float(x0);
                auto const at = [&](cv::Mat const& m) {
                    float const top = m.at<float>(y0, x0) * (1 - tx) + m.at<float>(y0, x1) * tx;
                    float const bottom = m.at<float>(y1, x0) * (1 - tx) + m.at<float>(y1, x1) * tx;
                    return top * (1 - ty) + bottom * ty;
                };
                float const v = at(a) * std::clamp(luma(p), 0.0f, 1.0f) + at(b);
                o[x] = 10.0f * std::clamp(v, 0.0f, 1.0f);
            }
        }
    });
    return out;
}

}  // namespace mlplugin
