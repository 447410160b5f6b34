#include "outside/mlplugin/Interpolation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "outside/mlplugin/Motion.h"

namespace mlplugin {

namespace {

cv::Point nearest(cv::Mat const& m, float x, float y) {
    return cv::Point(std::clamp(int(std::lround(x)), 0, m.cols - 1), std::clamp(int(std::lround(y)), 0, m.rows - 1));
}

constexpr float kAgree = 0.4f;      // the largest disagreement of a filled place's two samples
constexpr float kNearMove = 16.0f;  // how far the nearest neighbours' move may be from the background's

// At the places not `reached`: how far apart a's sample at x - t f and b's at x + (1 - t) f are
// (L1 over R, G, B), the mean over 5 x 5.
cv::Mat disagreement(cv::Mat const& a, cv::Mat const& b, cv::Mat const& moved, cv::Mat const& reached, float t) {
    cv::Mat apart(moved.size(), CV_32F, cv::Scalar(0));
    cv::parallel_for_(cv::Range(0, moved.rows), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            for (int x = 0; x < moved.cols; ++x) {
                if (reached.at<std::uint8_t>(y, x)) continue;
                cv::Point2f const f = moved.at<cv::Point2f>(y, x);
                cv::Vec3f const p = sample<3>(a, float(x) - t * f.x, float(y) - t * f.y);
                cv::Vec3f const q = sample<3>(b, float(x) + (1 - t) * f.x, float(y) + (1 - t) * f.y);
                apart.at<float>(y, x) = std::fabs(p[0] - q[0]) + std::fabs(p[1] - q[1]) + std::fabs(p[2] - q[2]);
            }
    });
    cv::blur(apart, apart, cv::Size(5, 5));
    return apart;
}

}  // namespace

cv::Mat interpolate(cv::Mat const& a, cv::Mat const& b, float t) {
    int const W = a.cols, H = a.rows;
    cv::Size const size = workingSize(a.size());
    int const w = size.width, h = size.height;
    cv::Mat const ca = workingPicture(a, size), cb = workingPicture(b, size);
    TwoWay const both = twoWayMotion(ca, cb);
    cv::Mat const forward = both.forward, backward = both.backward;
    cv::Mat const trustA = both.trustForward, trustB = both.trustBackward;

    // Each pixel's photometric match where it lands.
    auto const matchOf = [&](cv::Mat const& from, cv::Mat const& to, cv::Mat const& flow) {
        cv::Mat match(h, w, CV_32F);
        cv::parallel_for_(cv::Range(0, h), [&](cv::Range const& rows) {
            for (int y = rows.start; y < rows.end; ++y)
                for (int x = 0; x < w; ++x) {
                    cv::Point2f const f = flow.at<cv::Point2f>(y, x);
                    cv::Vec3f const p = from.at<cv::Vec3f>(y, x), q = sample<3>(to, float(x) + f.x, float(y) + f.y);
                    match.at<float>(y, x) = std::fabs(p[0] - q[0]) + std::fabs(p[1] - q[1]) + std::fabs(p[2] - q[2]);
                }
        });
        return match;
    };
    cv::Mat const matchA = matchOf(ca, cb, forward), matchB = matchOf(cb, ca, backward);

    // Splats: the move (a to b) of what lands on each place at t, and how well it matched.
    float const none = std::numeric_limits<float>::max();
    cv::Mat key(h, w, CV_32F, cv::Scalar(none)), moved(h, w, CV_32FC2, cv::Scalar(0, 0));
    auto const splat = [&](cv::Mat const& flow, cv::Mat const& trusted, cv::Mat const& match, float along, float sign) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!trusted.at<std::uint8_t>(y, x)) continue;
                cv::Point2f const f = flow.at<cv::Point2f>(y, x);
                int const tx = int(std::lround(float(x) + along * f.x)), ty = int(std::lround(float(y) + along * f.y));
                if (tx < 0 || ty < 0 || tx >= w || ty >= h) continue;
                float const k = 10.0f * match.at<float>(y, x) - 0.001f * std::min(float(cv::norm(f)), 1000.0f);
                if (k < key.at<float>(ty, tx)) key.at<float>(ty, tx) = k, moved.at<cv::Point2f>(ty, tx) = sign * f;
            }
    };
    splat(forward, trustA, matchA, t, 1.0f);
    splat(backward, trustB, matchB, 1.0f - t, -1.0f);

    // Places nothing reaches: what the motion uncovers at t takes the smallest move beside its
    // region, the background's. A place may instead be part of something whose moves were not
    // trusted (a walker deforms): there the move grown ring by ring from its nearest neighbours
    // is taken, when it differs from the background's by less than kNearMove and the two frames'
    // samples along it agree (what truly is uncovered shows in one frame only, so no move makes
    // them agree) better than along the background's.
    cv::Mat const reached = key != none;
    cv::Mat const grown = ringFilled(moved, reached);
    fillHoles(moved, reached);
    cv::Mat const apartRegion = disagreement(ca, cb, moved, reached, t);
    cv::Mat const apartGrown = disagreement(ca, cb, grown, reached, t);
    cv::parallel_for_(cv::Range(0, h), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            for (int x = 0; x < w; ++x) {
                if (reached.at<std::uint8_t>(y, x)) continue;
                cv::Point2f const n = grown.at<cv::Point2f>(y, x);
                float const d = apartGrown.at<float>(y, x);
                bool const near = float(cv::norm(n - moved.at<cv::Point2f>(y, x))) < kNearMove;
                if (d < kAgree && d < apartRegion.at<float>(y, x) && near) moved.at<cv::Point2f>(y, x) = n;
            }
    });
    // A 5 x 5 median takes out the stray places that a wrongly trusted pixel's splat leaves.
    std::vector<cv::Mat> parts;
    cv::split(moved, parts);
    for (cv::Mat& p : parts) cv::medianBlur(p.clone(), p, 5);
    cv::merge(parts, moved);

    // Which frame each place is taken from: a frame's sample is left out when its own pixel
    // moves otherwise (and is trusted to), so it is not what is at this place at t, or when it
    // falls outside its frame (what enters or leaves at the edges).
    cv::Mat weightA(h, w, CV_32F);
    cv::parallel_for_(cv::Range(0, h), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            for (int x = 0; x < w; ++x) {
                cv::Point2f const f = moved.at<cv::Point2f>(y, x);
                float const limit = 1.0f + 0.1f * float(cv::norm(f));
                float const ax = float(x) - t * f.x, ay = float(y) - t * f.y;
                float const bx = float(x) + (1 - t) * f.x, by = float(y) + (1 - t) * f.y;
                auto const within = [&](float u, float v) {
                    return u > -0.5f && v > -0.5f && u < float(w) - 0.5f && v < float(h) - 0.5f;
                };
                cv::Point const pa = nearest(forward, ax, ay), pb = nearest(backward, bx, by);
                bool const fromA = within(ax, ay) && (!trustA.at<std::uint8_t>(pa) ||
                                                      float(cv::norm(forward.at<cv::Point2f>(pa) - f)) < limit);
                bool const fromB = within(bx, by) && (!trustB.at<std::uint8_t>(pb) ||
                                                      float(cv::norm(backward.at<cv::Point2f>(pb) + f)) < limit);
                weightA.at<float>(y, x) = fromA && !fromB ? 1.0f : fromB && !fromA ? 0.0f : 1.0f - t;
            }
    });

    // The full-resolution frames sampled along the enlarged moves.
    cv::Mat out(H, W, CV_32FC4);
    float const toWork = float(w) / float(W), toFull = float(W) / float(w);
    cv::parallel_for_(cv::Range(0, H), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            auto* o = out.ptr<cv::Vec4f>(y);
            float const wy = (float(y) + 0.5f) * toWork - 0.5f;
            for (int x = 0; x < W; ++x) {
                float const wx = (float(x) + 0.5f) * toWork - 0.5f;
                cv::Vec2f const f = sample<2>(moved, wx, wy) * toFull;
                float const wa = sample<1>(weightA, wx, wy)[0];
                cv::Vec4f const pa = sample<4>(a, float(x) - t * f[0], float(y) - t * f[1]);
                cv::Vec4f const pb = sample<4>(b, float(x) + (1 - t) * f[0], float(y) + (1 - t) * f[1]);
                o[x] = pa * wa + pb * (1 - wa);
            }
        }
    });
    return out;
}

}  // namespace mlplugin
