#include "outside/mlplugin/Interpolation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace mlplugin {

namespace {

constexpr float kTruncate = 0.1f;  // a channel's difference counts at most this much
constexpr float kPull = 0.002f;    // the cost of a candidate per pixel it differs from the DIS flow

float lumaOf(cv::Vec3f const& c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

cv::Mat greyOf(cv::Mat const& colour) {
    cv::Mat g(colour.size(), CV_32F);
    for (int y = 0; y < colour.rows; ++y)
        for (int x = 0; x < colour.cols; ++x) g.at<float>(y, x) = lumaOf(colour.at<cv::Vec3f>(y, x));
    return g;
}

// The bilinear sample of a picture at (x, y), its edge repeated outside.
template <int N>
cv::Vec<float, N> sample(cv::Mat const& m, float x, float y) {
    x = std::clamp(x, 0.0f, float(m.cols - 1));
    y = std::clamp(y, 0.0f, float(m.rows - 1));
    int const x0 = int(x), y0 = int(y), x1 = std::min(x0 + 1, m.cols - 1), y1 = std::min(y0 + 1, m.rows - 1);
    float const fx = x - float(x0), fy = y - float(y0);
    using V = cv::Vec<float, N>;
    V const top = m.at<V>(y0, x0) * (1 - fx) + m.at<V>(y0, x1) * fx;
    V const bottom = m.at<V>(y1, x0) * (1 - fx) + m.at<V>(y1, x1) * fx;
    return top * (1 - fy) + bottom * fy;
}

cv::Point nearest(cv::Mat const& m, float x, float y) {
    return cv::Point(std::clamp(int(std::lround(x)), 0, m.cols - 1), std::clamp(int(std::lround(y)), 0, m.rows - 1));
}

// The per-pixel difference of a and b moved by the flow (or by the constant move v when the
// flow is empty), its channels truncated and summed; positions outside b count in full.
cv::Mat difference(cv::Mat const& a, cv::Mat const& b, cv::Mat const& flow, cv::Point2f v) {
    cv::Mat d(a.size(), CV_32F);
    cv::parallel_for_(cv::Range(0, a.rows), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            auto const* p = a.ptr<cv::Vec3f>(y);
            float* o = d.ptr<float>(y);
            for (int x = 0; x < a.cols; ++x) {
                cv::Point2f const m = flow.empty() ? v : flow.at<cv::Point2f>(y, x);
                float const sx = float(x) + m.x, sy = float(y) + m.y;
                if (sx < 0 || sy < 0 || sx > float(a.cols - 1) || sy > float(a.rows - 1)) {
                    o[x] = 3 * kTruncate;
                    continue;
                }
                cv::Vec3f const q = sample<3>(b, sx, sy);
                float sum = 0;
                for (int c = 0; c < 3; ++c) sum += std::min(std::fabs(p[x][c] - q[c]), kTruncate);
                o[x] = sum;
            }
        }
    });
    return d;
}

// The difference over a 7 x 7 and a 25 x 25 window: the small one places edges, the large one
// decides inside flat areas, where every move of the area onto itself matches.
cv::Mat windowed(cv::Mat const& d) {
    cv::Mat small, large;
    cv::blur(d, small, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::blur(d, large, cv::Size(25, 25), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    return small + large;
}

// The k highest peaks of the phase correlation of grey a and b over r (the move from a to b),
// at least 7 pixels apart.
void phasePeaks(cv::Mat const& a, cv::Mat const& b, cv::Rect r, int k, std::vector<cv::Point2f>& out) {
    if (r.width < 8 || r.height < 8) return;
    int const W = cv::getOptimalDFTSize(r.width), H = cv::getOptimalDFTSize(r.height);
    cv::Mat window;
    cv::createHanningWindow(window, r.size(), CV_32F);
    auto const spectrum = [&](cv::Mat const& m) {
        cv::Mat padded = cv::Mat::zeros(H, W, CV_32F);
        cv::Mat const part = m(r);
        cv::Mat centred = (part - cv::mean(part)[0]).mul(window);
        centred.copyTo(padded(cv::Rect(0, 0, r.width, r.height)));
        cv::Mat f;
        cv::dft(padded, f, cv::DFT_COMPLEX_OUTPUT);
        return f;
    };
    cv::Mat cross;
    cv::mulSpectrums(spectrum(b), spectrum(a), cross, 0, true);
    float largest = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) largest = std::max(largest, float(cv::norm(cross.at<cv::Vec2f>(y, x))));
    if (!(largest > 0)) return;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            cv::Vec2f& c = cross.at<cv::Vec2f>(y, x);
            c /= float(cv::norm(c)) + 1e-3f * largest;
        }
    cv::Mat surface;
    cv::idft(cross, surface, cv::DFT_REAL_OUTPUT | cv::DFT_SCALE);
    for (int i = 0; i < k; ++i) {
        double top = 0;
        cv::Point at;
        cv::minMaxLoc(surface, nullptr, &top, nullptr, &at);
        if (!(top > 0)) break;
        out.emplace_back(float(at.x < W / 2 ? at.x : at.x - W), float(at.y < H / 2 ? at.y : at.y - H));
        for (int dy = -6; dy <= 6; ++dy)
            for (int dx = -6; dx <= 6; ++dx) surface.at<float>((at.y + dy + H) % H, (at.x + dx + W) % W) = 0;
    }
}

// The k moves that most blocks of a quarter-size grey a find best in b (clearly better than no
// move), each refined at the full working size over the blocks that found it.
void blockCandidates(cv::Mat const& a, cv::Mat const& b, int k, std::vector<cv::Point2f>& out) {
    int const qw = a.cols / 4, qh = a.rows / 4;
    if (qw < 8 || qh < 8) return;
    cv::Mat qa, qb;
    cv::resize(a, qa, cv::Size(qw, qh), 0, 0, cv::INTER_AREA);
    cv::resize(b, qb, cv::Size(qw, qh), 0, 0, cv::INTER_AREA);
    int const rx = std::min(32, qw - 1), ry = std::min(32, qh - 1);
    std::vector<cv::Point> offsets;
    for (int dy = -ry; dy <= ry; ++dy)
        for (int dx = -rx; dx <= rx; ++dx) offsets.emplace_back(dx, dy);
    // Ties go to the smaller move, then to the earlier offset: the result does not depend on how
    // the offsets are shared among threads.
    auto const before = [](cv::Point u, cv::Point v) {
        return std::make_tuple(u.dot(u), u.y, u.x) < std::make_tuple(v.dot(v), v.y, v.x);
    };
    cv::Mat best(qh, qw, CV_32F, cv::Scalar(std::numeric_limits<float>::max())), zero;
    cv::Mat chosen(qh, qw, CV_32SC2, cv::Scalar(0, 0));
    std::mutex merge;
    auto const costOf = [&](cv::Point v) {
        cv::Mat d(qh, qw, CV_32F);
        for (int y = 0; y < qh; ++y)
            for (int x = 0; x < qw; ++x) {
                int const sx = x + v.x, sy = y + v.y;
                d.at<float>(y, x) = sx < 0 || sy < 0 || sx >= qw || sy >= qh
                                        ? 1.0f
                                        : std::fabs(qa.at<float>(y, x) - qb.at<float>(sy, sx));
            }
        cv::blur(d, d, cv::Size(5, 5), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        return d;
    };
    zero = costOf(cv::Point(0, 0));
    cv::parallel_for_(cv::Range(0, int(offsets.size())), [&](cv::Range const& range) {
        cv::Mat localBest(qh, qw, CV_32F, cv::Scalar(std::numeric_limits<float>::max()));
        cv::Mat localChosen(qh, qw, CV_32SC2, cv::Scalar(0, 0));
        for (int i = range.start; i < range.end; ++i) {
            cv::Point const v = offsets[std::size_t(i)];
            cv::Mat const d = costOf(v);
            for (int y = 0; y < qh; ++y)
                for (int x = 0; x < qw; ++x) {
                    float const c = d.at<float>(y, x);
                    float& b0 = localBest.at<float>(y, x);
                    cv::Vec2i& w = localChosen.at<cv::Vec2i>(y, x);
                    if (c < b0 || (c == b0 && before(v, cv::Point(w[0], w[1])))) b0 = c, w = cv::Vec2i(v.x, v.y);
                }
        }
        std::lock_guard<std::mutex> lock(merge);
        for (int y = 0; y < qh; ++y)
            for (int x = 0; x < qw; ++x) {
                float const c = localBest.at<float>(y, x);
                cv::Vec2i const v = localChosen.at<cv::Vec2i>(y, x);
                float& b0 = best.at<float>(y, x);
                cv::Vec2i& w = chosen.at<cv::Vec2i>(y, x);
                if (c < b0 || (c == b0 && before(cv::Point(v[0], v[1]), cv::Point(w[0], w[1])))) b0 = c, w = v;
            }
    });
    std::map<std::pair<int, int>, std::vector<cv::Point>> votes;
    for (int y = 0; y < qh; ++y)
        for (int x = 0; x < qw; ++x) {
            cv::Vec2i const v = chosen.at<cv::Vec2i>(y, x);
            if ((v[0] || v[1]) && best.at<float>(y, x) < zero.at<float>(y, x) - 0.01f)
                votes[{v[0], v[1]}].emplace_back(x, y);
        }
    std::vector<std::pair<std::pair<int, int>, std::vector<cv::Point>>> ranked(votes.begin(), votes.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](auto const& u, auto const& v) { return u.second.size() > v.second.size(); });
    std::vector<cv::Point> taken;
    for (auto const& [v, where] : ranked) {
        if (int(taken.size()) >= k || where.size() < 4) break;
        cv::Point const move(v.first, v.second);
        if (std::any_of(taken.begin(), taken.end(), [&](cv::Point u) { return std::abs(u.x - move.x) <= 1 && std::abs(u.y - move.y) <= 1; }))
            continue;
        taken.push_back(move);
        // Refined at the working size: the 8 x 8 blocks around the voters' centres, the move
        // within 3 pixels of four times the quarter-size one.
        cv::Point best4(4 * move.x, 4 * move.y);
        double bestCost = std::numeric_limits<double>::max();
        std::size_t const step = std::max<std::size_t>(1, where.size() / 256);
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                cv::Point const m(4 * move.x + dx, 4 * move.y + dy);
                double cost = 0;
                for (std::size_t i = 0; i < where.size(); i += step) {
                    cv::Point const c(4 * where[i].x + 2, 4 * where[i].y + 2);
                    for (int j = -4; j < 4; ++j)
                        for (int l = -4; l < 4; ++l) {
                            int const x = std::clamp(c.x + l, 0, a.cols - 1), y = std::clamp(c.y + j, 0, a.rows - 1);
                            int const sx = x + m.x, sy = y + m.y;
                            cost += sx < 0 || sy < 0 || sx >= a.cols || sy >= a.rows
                                        ? 1.0
                                        : std::fabs(a.at<float>(y, x) - b.at<float>(sy, sx));
                        }
                }
                if (cost < bestCost) bestCost = cost, best4 = m;
            }
        out.emplace_back(float(best4.x), float(best4.y));
    }
}

// Each candidate once (to half a pixel).
void addUnique(std::vector<cv::Point2f>& all, cv::Point2f v) {
    for (cv::Point2f const& u : all)
        if (std::fabs(u.x - v.x) < 0.5f && std::fabs(u.y - v.y) < 0.5f) return;
    all.push_back(v);
}

// A 128-bit fingerprint of a continuous picture's bytes (two independent 64-bit mixes of its
// 8-byte words, its size and type folded in).
struct Fingerprint {
    std::uint64_t a = 0, b = 0;
    int rows = 0, cols = 0, type = 0;
    bool operator==(Fingerprint const& o) const {
        return a == o.a && b == o.b && rows == o.rows && cols == o.cols && type == o.type;
    }
};
Fingerprint fingerprintOf(cv::Mat const& m) {
    cv::Mat const c = m.isContinuous() ? m : m.clone();
    Fingerprint f{0xcbf29ce484222325ull, 0x9e3779b97f4a7c15ull, c.rows, c.cols, c.type()};
    std::size_t const bytes = c.total() * c.elemSize();
    auto const* p = c.ptr<std::uint8_t>();
    auto const mix = [&](std::uint64_t w) {
        f.a = (f.a ^ w) * 0x100000001b3ull;
        std::uint64_t const h = f.b + w * 0xc2b2ae3d27d4eb4full;
        f.b = ((h << 31) | (h >> 33)) * 0x9e3779b97f4a7c15ull;
    };
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        mix(w);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p + i, bytes - i);
    mix(tail ^ (std::uint64_t(bytes) << 56));
    return f;
}

// The two-way motion of the latest pairs of working pictures, most recent first.
struct TwoWay {
    cv::Mat forward, backward;
};
class MotionStore {
public:
    static constexpr std::size_t kPairs = 4;
    bool find(Fingerprint const& a, Fingerprint const& b, TwoWay& out) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = pairs_.begin(); it != pairs_.end(); ++it)
            if (it->a == a && it->b == b) {
                out = it->motion;
                pairs_.splice(pairs_.begin(), pairs_, it);
                return true;
            }
        return false;
    }
    void put(Fingerprint const& a, Fingerprint const& b, TwoWay const& motion) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Entry const& e : pairs_)
            if (e.a == a && e.b == b) return;
        pairs_.push_front(Entry{a, b, motion});
        if (pairs_.size() > kPairs) pairs_.pop_back();
    }

private:
    struct Entry {
        Fingerprint a, b;
        TwoWay motion;
    };
    std::mutex mutex_;
    std::list<Entry> pairs_;
};
MotionStore& motionStore() {
    static MotionStore store;
    return store;
}

// The motion from working picture a to b and back, kept or computed.
TwoWay twoWay(cv::Mat const& a, cv::Mat const& b) {
    Fingerprint const fa = fingerprintOf(a), fb = fingerprintOf(b);
    TwoWay m;
    if (motionStore().find(fa, fb, m)) return m;
    m.forward = motion(a, b);
    m.backward = motion(b, a);
    motionStore().put(fa, fb, m);
    return m;
}

}  // namespace

cv::Mat motion(cv::Mat const& a, cv::Mat const& b) {
    cv::Mat a8, b8, ga = greyOf(a), gb = greyOf(b);
    ga.convertTo(a8, CV_8U, 255.0);
    gb.convertTo(b8, CV_8U, 255.0);
    cv::Mat dis;
    cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM)->calc(a8, b8, dis);

    // The whole frame's peaks, then the nine tiles' in their order, each on a thread of its own
    // (OpenCV's transforms run on one).
    std::vector<std::pair<cv::Rect, int>> regions{{cv::Rect(0, 0, a.cols, a.rows), 4}};
    int const tw = a.cols / 2, th = a.rows / 2;
    for (int ty : {0, a.rows / 4, a.rows - th})
        for (int tx : {0, a.cols / 4, a.cols - tw}) regions.push_back({cv::Rect(tx, ty, tw, th), 3});
    std::vector<std::vector<cv::Point2f>> peaks(regions.size());
    cv::parallel_for_(cv::Range(0, int(regions.size())), [&](cv::Range const& r) {
        for (int i = r.start; i < r.end; ++i)
            phasePeaks(ga, gb, regions[std::size_t(i)].first, regions[std::size_t(i)].second, peaks[std::size_t(i)]);
    });
    std::vector<cv::Point2f> found{cv::Point2f(0, 0)};
    for (auto const& p : peaks) found.insert(found.end(), p.begin(), p.end());
    blockCandidates(ga, gb, 6, found);
    std::vector<cv::Point2f> candidates;
    for (cv::Point2f const& v : found) addUnique(candidates, v);

    cv::Mat bestCost = windowed(difference(a, b, dis, {})), flow = dis.clone();
    for (cv::Point2f const& v : candidates) {
        cv::Mat const cost = windowed(difference(a, b, cv::Mat(), v));
        cv::parallel_for_(cv::Range(0, a.rows), [&](cv::Range const& rows) {
            for (int y = rows.start; y < rows.end; ++y)
                for (int x = 0; x < a.cols; ++x) {
                    cv::Point2f const d = dis.at<cv::Point2f>(y, x);
                    float const c = cost.at<float>(y, x) + kPull * std::min(float(cv::norm(v - d)), 50.0f);
                    if (c < bestCost.at<float>(y, x)) bestCost.at<float>(y, x) = c, flow.at<cv::Point2f>(y, x) = v;
                }
        });
    }
    std::vector<cv::Mat> parts;
    cv::split(flow, parts);
    for (cv::Mat& p : parts) cv::medianBlur(p.clone(), p, 5);
    cv::merge(parts, flow);
    return flow;
}

cv::Mat interpolate(cv::Mat const& a, cv::Mat const& b, float t) {
    int const W = a.cols, H = a.rows;
    double const s = std::min(1.0, double(kFlowSide) / std::max(W, H));
    int const w = std::max(1, int(std::lround(W * s))), h = std::max(1, int(std::lround(H * s)));
    auto const working = [&](cv::Mat const& rgba) {
        cv::Mat small;
        if (w == W && h == H)
            small = rgba;
        else
            cv::resize(rgba, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
        cv::Mat colour;
        cv::cvtColor(small, colour, cv::COLOR_RGBA2RGB);
        return colour;
    };
    cv::Mat const ca = working(a), cb = working(b);
    TwoWay const both = twoWay(ca, cb);
    cv::Mat const forward = both.forward, backward = both.backward;

    // Trusted moves: the reverse move where a pixel lands brings it back (within a pixel and 5 %
    // of the move); their photometric match.
    auto const trust = [&](cv::Mat const& from, cv::Mat const& to, cv::Mat const& flow, cv::Mat const& reverse,
                           cv::Mat& trusted, cv::Mat& match) {
        trusted.create(h, w, CV_8U);
        match.create(h, w, CV_32F);
        cv::parallel_for_(cv::Range(0, h), [&](cv::Range const& rows) {
            for (int y = rows.start; y < rows.end; ++y)
                for (int x = 0; x < w; ++x) {
                    cv::Point2f const f = flow.at<cv::Point2f>(y, x);
                    float const lx = float(x) + f.x, ly = float(y) + f.y;
                    bool const inside = lx >= 0 && ly >= 0 && lx <= float(w - 1) && ly <= float(h - 1);
                    cv::Vec2f const back = sample<2>(reverse, lx, ly);
                    float const gap = std::hypot(f.x + back[0], f.y + back[1]);
                    trusted.at<std::uint8_t>(y, x) = inside && gap < 1.0f + 0.05f * float(cv::norm(f));
                    cv::Vec3f const p = from.at<cv::Vec3f>(y, x), q = sample<3>(to, lx, ly);
                    match.at<float>(y, x) = std::fabs(p[0] - q[0]) + std::fabs(p[1] - q[1]) + std::fabs(p[2] - q[2]);
                }
        });
    };
    cv::Mat trustA, matchA, trustB, matchB;
    trust(ca, cb, forward, backward, trustA, matchA);
    trust(cb, ca, backward, forward, trustB, matchB);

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

    // Uncovered places take the smallest move beside them, ring by ring.
    std::vector<cv::Point> holes;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (key.at<float>(y, x) == none) holes.emplace_back(x, y);
    cv::Mat filled = key != none;
    while (!holes.empty() && holes.size() < std::size_t(w) * std::size_t(h)) {
        std::vector<std::pair<cv::Point, cv::Point2f>> ring;
        std::vector<cv::Point> left;
        for (cv::Point const p : holes) {
            float smallest = none;
            cv::Point2f pick;
            for (cv::Point const d : {cv::Point(1, 0), cv::Point(-1, 0), cv::Point(0, 1), cv::Point(0, -1)}) {
                cv::Point const q = p + d;
                if (q.x < 0 || q.y < 0 || q.x >= w || q.y >= h || !filled.at<std::uint8_t>(q)) continue;
                cv::Point2f const f = moved.at<cv::Point2f>(q);
                if (float(cv::norm(f)) < smallest) smallest = float(cv::norm(f)), pick = f;
            }
            if (smallest == none)
                left.push_back(p);
            else
                ring.emplace_back(p, pick);
        }
        if (ring.empty()) break;
        for (auto const& [p, f] : ring) moved.at<cv::Point2f>(p) = f, filled.at<std::uint8_t>(p) = 255;
        holes.swap(left);
    }

    // Which frame each place is taken from: a frame's sample is left out when its own pixel
    // moves otherwise (and is trusted to), so it is not what is at this place at t.
    cv::Mat weightA(h, w, CV_32F);
    cv::parallel_for_(cv::Range(0, h), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            for (int x = 0; x < w; ++x) {
                cv::Point2f const f = moved.at<cv::Point2f>(y, x);
                float const limit = 1.0f + 0.1f * float(cv::norm(f));
                cv::Point const pa = nearest(forward, float(x) - t * f.x, float(y) - t * f.y);
                cv::Point const pb = nearest(backward, float(x) + (1 - t) * f.x, float(y) + (1 - t) * f.y);
                bool const fromA = !trustA.at<std::uint8_t>(pa) || float(cv::norm(forward.at<cv::Point2f>(pa) - f)) < limit;
                bool const fromB =
                    !trustB.at<std::uint8_t>(pb) || float(cv::norm(backward.at<cv::Point2f>(pb) + f)) < limit;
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
