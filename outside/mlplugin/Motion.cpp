#include "outside/mlplugin/Motion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <numeric>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace mlplugin {

namespace {

constexpr float kTruncate = 0.1f;  // a channel's difference counts at most this much
constexpr float kPull = 0.00002f;  // the cost of a candidate per pixel it differs from the DIS flow
// The DIS flow's own cost: where a rigid candidate explains the pixels as well (a flat surface,
// which any move within it matches), the rigid move wins.
constexpr float kFieldCost = 0.003f;
// The cost of a move per pixel of its length (up to 50), gathered with the colour costs: where a
// flat surface matches under several moves (flat background ahead of a flat object matches the
// object's move as well as its own), the smaller wins unless the surface's own pixels say
// otherwise.
constexpr float kLength = 0.0004f;
constexpr int kIterations = 3;     // of the recursive filter, its spatial sigma halving each time

cv::Mat greyOf(cv::Mat const& colour) {
    cv::Mat g;
    cv::cvtColor(colour, g, cv::COLOR_RGB2GRAY);
    return g;
}

// ---- gathering a cost over a pixel's surface ----

// The domain transform's recursive filter guided by a colour picture: along each row and column
// a pixel takes from its neighbour a^d, d = 1 + (sigmaS / sigmaR) x |colour step| (L1 over R, G,
// B), a = exp(-sqrt 2 / sigmaH) for the iteration's sigmaH; both ways, rows then columns.
class Smoother {
public:
    Smoother(cv::Mat const& colour, float sigmaS, float sigmaR) {
        int const W = colour.cols, H = colour.rows;
        float const k = sigmaS / sigmaR;
        cv::Mat dh(H, W, CV_32F, cv::Scalar(0)), dv(H, W, CV_32F, cv::Scalar(0));
        cv::parallel_for_(cv::Range(0, H), [&](cv::Range const& rows) {
            for (int y = rows.start; y < rows.end; ++y) {
                auto const* c = colour.ptr<cv::Vec3f>(y);
                auto const* up = y > 0 ? colour.ptr<cv::Vec3f>(y - 1) : nullptr;
                float* h = dh.ptr<float>(y);
                float* v = dv.ptr<float>(y);
                for (int x = 0; x < W; ++x) {
                    if (x > 0)
                        h[x] = 1 + k * (std::fabs(c[x][0] - c[x - 1][0]) + std::fabs(c[x][1] - c[x - 1][1]) +
                                        std::fabs(c[x][2] - c[x - 1][2]));
                    if (up)
                        v[x] = 1 + k * (std::fabs(c[x][0] - up[x][0]) + std::fabs(c[x][1] - up[x][1]) +
                                        std::fabs(c[x][2] - up[x][2]));
                }
            }
        });
        for (int i = 0; i < kIterations; ++i) {
            double const sigmaH =
                sigmaS * std::sqrt(3.0) * std::pow(2.0, kIterations - 1 - i) / std::sqrt(std::pow(4.0, kIterations) - 1);
            double const logA = -std::sqrt(2.0) / sigmaH;
            cv::Mat h, v;
            cv::exp(dh * logA, h);
            cv::exp(dv * logA, v);
            horizontal_.push_back(h);
            vertical_.push_back(v);
        }
    }

    // One plane (CV_32F of the colour's size) filtered in place, on the calling thread.
    void apply(cv::Mat& p) const {
        int const W = p.cols, H = p.rows;
        for (int i = 0; i < kIterations; ++i) {
            for (int y = 0; y < H; ++y) {
                float* r = p.ptr<float>(y);
                float const* w = horizontal_[std::size_t(i)].ptr<float>(y);
                for (int x = 1; x < W; ++x) r[x] += w[x] * (r[x - 1] - r[x]);
                for (int x = W - 2; x >= 0; --x) r[x] += w[x + 1] * (r[x + 1] - r[x]);
            }
            for (int y = 1; y < H; ++y) {
                float* r = p.ptr<float>(y);
                float const* q = p.ptr<float>(y - 1);
                float const* w = vertical_[std::size_t(i)].ptr<float>(y);
                for (int x = 0; x < W; ++x) r[x] += w[x] * (q[x] - r[x]);
            }
            for (int y = H - 2; y >= 0; --y) {
                float* r = p.ptr<float>(y);
                float const* q = p.ptr<float>(y + 1);
                float const* w = vertical_[std::size_t(i)].ptr<float>(y + 1);
                for (int x = 0; x < W; ++x) r[x] += w[x] * (q[x] - r[x]);
            }
        }
    }

private:
    std::vector<cv::Mat> horizontal_, vertical_;
};

// The per-pixel difference of a and b moved by the flow (or by the constant move v when the
// flow is empty), its channels truncated and summed; positions outside b count in full. On the
// calling thread.
cv::Mat difference(cv::Mat const& a, cv::Mat const& b, cv::Mat const& flow, cv::Point2f v) {
    cv::Mat d(a.size(), CV_32F);
    for (int y = 0; y < a.rows; ++y) {
        auto const* p = a.ptr<cv::Vec3f>(y);
        auto const* f = flow.empty() ? nullptr : flow.ptr<cv::Point2f>(y);
        float* o = d.ptr<float>(y);
        for (int x = 0; x < a.cols; ++x) {
            cv::Point2f const m = f ? f[x] : v;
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
    return d;
}

// ---- candidate moves ----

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

// The moves of what changed between colour pictures a and b once the camera's move g is taken
// out: the largest regions where they differ, each looked for in the other frame by template
// matching under the region's mask (squared colour differences; a region found with a small mean
// difference gives its move: a region of a found in b, or of b found in a, reversed), and the
// peaks of phase correlation around it, of the grey picture and of an opponent colour (red less
// blue, for what differs from its surroundings in hue alone), for a region that holds both
// places of something that moved less than its size.
void changedMoves(cv::Mat const& a, cv::Mat const& b, cv::Mat const& ga, cv::Mat const& gb, cv::Point2f g,
                  std::vector<cv::Point2f>& out) {
    int const W = a.cols, H = a.rows;
    cv::Mat shifted;
    cv::Mat const move = (cv::Mat_<double>(2, 3) << 1, 0, g.x, 0, 1, g.y);
    cv::warpAffine(b, shifted, move, a.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    cv::Mat step;
    cv::absdiff(a, shifted, step);
    cv::transform(step, step, cv::Matx13f(1, 1, 1));
    cv::Mat changed = step > 0.15f;
    int const mx = int(std::ceil(std::fabs(g.x))) + 1, my = int(std::ceil(std::fabs(g.y))) + 1;
    if (2 * mx >= W || 2 * my >= H) return;
    cv::Mat inner = cv::Mat::zeros(a.size(), CV_8U);
    inner(cv::Rect(mx, my, W - 2 * mx, H - 2 * my)).setTo(255);
    changed &= inner;
    cv::morphologyEx(changed, changed, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    cv::morphologyEx(changed, changed, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7)));
    cv::Mat labels, stats, centroids;
    int const n = cv::connectedComponentsWithStats(changed, labels, stats, centroids, 8, CV_32S);
    std::vector<int> order;
    for (int i = 1; i < n; ++i) {
        int const area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (area >= 24 && area <= W * H / 4) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](int u, int v) { return stats.at<int>(u, cv::CC_STAT_AREA) > stats.at<int>(v, cv::CC_STAT_AREA); });
    if (order.size() > 6) order.resize(6);
    cv::Mat oa, ob;
    cv::transform(a, oa, cv::Matx13f(0.5f, 0, -0.5f));
    cv::transform(b, ob, cv::Matx13f(0.5f, 0, -0.5f));
    constexpr int kWays = 4;  // template a in b, template b in a, grey peaks, opponent peaks
    std::vector<std::vector<cv::Point2f>> found(order.size() * kWays);
    cv::parallel_for_(cv::Range(0, int(found.size())), [&](cv::Range const& range) {
        for (int j = range.start; j < range.end; ++j) {
            int const i = order[std::size_t(j / kWays)], way = j % kWays;
            cv::Rect const r(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                             stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
            if (way >= 2) {
                int const mw = r.width / 2 + 4, mh = r.height / 2 + 4;
                cv::Rect const around = cv::Rect(r.x - mw, r.y - mh, r.width + 2 * mw, r.height + 2 * mh) & cv::Rect(0, 0, W, H);
                phasePeaks(way == 2 ? ga : oa, way == 2 ? gb : ob, around, 2, found[std::size_t(j)]);
                continue;
            }
            bool const reverse = way == 1;
            cv::Mat const mask = labels(r) == i;
            cv::Mat const& from = reverse ? b : a;
            cv::Mat const& in = reverse ? a : b;
            cv::Mat result;
            cv::matchTemplate(in, from(r), result, cv::TM_SQDIFF, mask);
            double best = 0;
            cv::Point at;
            cv::minMaxLoc(result, &best, nullptr, &at, nullptr);
            double const area = cv::countNonZero(mask);
            if (!(best / area < 0.012)) continue;
            cv::Point2f const m(float(at.x - r.x), float(at.y - r.y));
            found[std::size_t(j)].push_back(reverse ? -m : m);
        }
    });
    for (auto const& f : found) out.insert(out.end(), f.begin(), f.end());
}

// Each candidate once (to half a pixel).
void addUnique(std::vector<cv::Point2f>& all, cv::Point2f v) {
    for (cv::Point2f const& u : all)
        if (std::fabs(u.x - v.x) < 0.5f && std::fabs(u.y - v.y) < 0.5f) return;
    all.push_back(v);
}

cv::Mat disFlow(cv::Mat const& ga, cv::Mat const& gb) {
    cv::Mat a8, b8, flow;
    ga.convertTo(a8, CV_8U, 255.0);
    gb.convertTo(b8, CV_8U, 255.0);
    cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_MEDIUM)->calc(a8, b8, flow);
    return flow;
}

// Each pixel of a: the candidate (or the DIS flow) whose cost, gathered over the pixel's surface,
// is lowest; then a 3 x 3 median.
cv::Mat choose(cv::Mat const& a, cv::Mat const& b, cv::Mat const& dis, std::vector<cv::Point2f> const& candidates,
               Smoother const& smoother) {
    int const n = int(candidates.size()) + 1;  // the last: the DIS flow
    std::vector<cv::Mat> costs(static_cast<std::size_t>(n), cv::Mat());
    cv::parallel_for_(cv::Range(0, n), [&](cv::Range const& range) {
        for (int i = range.start; i < range.end; ++i) {
            bool const field = i == n - 1;
            cv::Point2f const v = field ? cv::Point2f() : candidates[std::size_t(i)];
            cv::Mat c = difference(a, b, field ? dis : cv::Mat(), v);
            if (field)
                for (int y = 0; y < c.rows; ++y) {
                    float* o = c.ptr<float>(y);
                    auto const* d = dis.ptr<cv::Point2f>(y);
                    for (int x = 0; x < c.cols; ++x) o[x] += kLength * std::min(float(cv::norm(d[x])), 50.0f);
                }
            else
                c += kLength * std::min(float(cv::norm(v)), 50.0f);
            // Gathered as it is: a square window first would carry the costs of what surrounds an
            // object into its edge pixels, from where the surface's support spreads them over
            // the object (a flat square then takes the background's move).
            smoother.apply(c);
            if (field)
                c += kFieldCost;
            else
                for (int y = 0; y < c.rows; ++y) {
                    float* o = c.ptr<float>(y);
                    auto const* d = dis.ptr<cv::Point2f>(y);
                    for (int x = 0; x < c.cols; ++x) o[x] += kPull * std::min(float(cv::norm(v - d[x])), 50.0f);
                }
            costs[std::size_t(i)] = c;
        }
    });
    cv::Mat flow(a.size(), CV_32FC2);
    cv::parallel_for_(cv::Range(0, a.rows), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            auto* o = flow.ptr<cv::Point2f>(y);
            auto const* d = dis.ptr<cv::Point2f>(y);
            for (int x = 0; x < a.cols; ++x) {
                int best = n - 1;
                float low = costs[std::size_t(n - 1)].ptr<float>(y)[x];
                for (int i = 0; i + 1 < n; ++i) {
                    float const c = costs[std::size_t(i)].ptr<float>(y)[x];
                    if (c < low) low = c, best = i;
                }
                o[x] = best == n - 1 ? d[x] : candidates[std::size_t(best)];
            }
        }
    });
    std::vector<cv::Mat> parts;
    cv::split(flow, parts);
    for (cv::Mat& p : parts) cv::medianBlur(p.clone(), p, 3);
    cv::merge(parts, flow);
    return flow;
}

// Whether the move f of pixel (x, y) is confirmed by the reverse motion: where it lands (inside
// the frame) the reverse move brings it back within a pixel and 5 % of the move.
bool confirmed(cv::Mat const& reverse, int x, int y, cv::Point2f f) {
    float const lx = float(x) + f.x, ly = float(y) + f.y;
    if (lx < 0 || ly < 0 || lx > float(reverse.cols - 1) || ly > float(reverse.rows - 1)) return false;
    cv::Vec2f const back = sample<2>(reverse, lx, ly);
    return std::hypot(f.x + back[0], f.y + back[1]) < 1.0f + 0.05f * float(cv::norm(f));
}

// Where a pixel's move is trusted: the reverse motion confirms it. (Colour is not asked to match as
// well: on real footage, noise and motion blur leave a walker's true moves several code values off,
// and each distrusted pixel is one that the frame between takes from the background's move.)
cv::Mat trustOf(cv::Mat const& flow, cv::Mat const& reverse) {
    cv::Mat trusted(flow.size(), CV_8U);
    cv::parallel_for_(cv::Range(0, flow.rows), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            for (int x = 0; x < flow.cols; ++x)
                trusted.at<std::uint8_t>(y, x) = confirmed(reverse, x, y, flow.at<cv::Point2f>(y, x));
    });
    return trusted;
}

// A chosen move that the other direction's choice does not confirm, within kNearDis pixels of the
// pixel's DIS move where the two DIS flows confirm each other, becomes the DIS move: something that
// deforms as it moves (a walker's coat and legs) matches the nearest rigid candidate over its
// surface but is followed, to the fraction of a pixel and consistently both ways, by DIS alone.
// A rigid move far from DIS (a far jump, a flat object that DIS cannot follow) stays, and so does
// one whose colours (over 3 x 3) match several times better than DIS's: background beside a moving
// object that the other frame covers is confirmed by neither direction, and DIS there is smeared
// from the object (on walkers a factor of 1 left 0.90 where 5 leaves 0.82 of MAE; 5 and more keep
// the background beside a disc jumping over texture).
constexpr float kNearDis = 16.0f;
constexpr float kDisMatch = 5.0f;
void preferConsistentDis(cv::Mat const& from, cv::Mat const& to, cv::Mat& chosen, cv::Mat const& otherChosen,
                         cv::Mat const& dis, cv::Mat const& disReverse) {
    cv::Mat const before = chosen.clone();
    cv::Mat matchDis, matchChosen;
    cv::parallel_for_(cv::Range(0, 2), [&](cv::Range const& r) {
        for (int i = r.start; i < r.end; ++i) {
            cv::Mat& m = i == 0 ? matchDis : matchChosen;
            m = difference(from, to, i == 0 ? dis : before, {});
            cv::blur(m, m, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
        }
    });
    cv::parallel_for_(cv::Range(0, chosen.rows), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            for (int x = 0; x < chosen.cols; ++x) {
                cv::Point2f const c = before.at<cv::Point2f>(y, x), d = dis.at<cv::Point2f>(y, x);
                bool const matches = matchDis.at<float>(y, x) < kDisMatch * matchChosen.at<float>(y, x);
                if (float(cv::norm(c - d)) >= kNearDis || confirmed(otherChosen, x, y, c) ||
                    !confirmed(disReverse, x, y, d) || !matches)
                    continue;
                chosen.at<cv::Point2f>(y, x) = d;
            }
    });
}

// Flat surfaces match any move within them, so over a flat surface the chosen moves say little:
// DIS spreads a moving object's move far over the flat background around it, and the gathered
// costs carry it past the object's edge. The colours decide instead, surface by surface: the
// frame's flat surfaces (pixels joined where their colour steps by less than kFlatStep, at least
// kFlatArea pixels) each hold one move, the one most of their pixels chose; a pixel of such a
// surface that chose another move takes the surface's where that move explains its colours as
// well (over 3 x 3, within kExplained). What a move alone explains (background ahead of an object,
// which the other frame covers, or an object's own pixels on a surface of its colour) keeps it.
constexpr float kFlatStep = 0.02f;   // L1 over R, G, B
constexpr int kFlatArea = 64;
constexpr float kExplained = 0.02f;  // the truncated difference summed over R, G, B, 3 x 3 mean

int rootOf(std::vector<int>& parent, int i) {
    while (parent[std::size_t(i)] != i) i = parent[std::size_t(i)] = parent[std::size_t(parent[std::size_t(i)])];
    return i;
}

void holdFlatSurfaces(cv::Mat const& from, cv::Mat const& to, cv::Mat& chosen) {
    int const W = from.cols, H = from.rows;
    std::vector<int> parent(std::size_t(W) * std::size_t(H));
    std::iota(parent.begin(), parent.end(), 0);
    auto const near = [&](cv::Vec3f const& p, cv::Vec3f const& q) {
        return std::fabs(p[0] - q[0]) + std::fabs(p[1] - q[1]) + std::fabs(p[2] - q[2]) < kFlatStep;
    };
    auto const join = [&](int i, int j) {
        int const a = rootOf(parent, i), b = rootOf(parent, j);
        if (a != b) parent[std::size_t(std::max(a, b))] = std::min(a, b);
    };
    for (int y = 0; y < H; ++y) {
        auto const* c = from.ptr<cv::Vec3f>(y);
        auto const* up = y > 0 ? from.ptr<cv::Vec3f>(y - 1) : nullptr;
        for (int x = 0; x < W; ++x) {
            if (x > 0 && near(c[x], c[x - 1])) join(y * W + x, y * W + x - 1);
            if (up && near(c[x], up[x])) join(y * W + x, (y - 1) * W + x);
        }
    }
    // Every pixel's entry made its surface's root (its id from here on), and each surface's size.
    std::vector<int> area(parent.size(), 0);
    for (int i = 0; i < W * H; ++i) ++area[std::size_t(parent[std::size_t(i)] = rootOf(parent, i))];
    // The moves of the flat surfaces' pixels to the whole pixel, by surface, then each surface's
    // most frequent.
    struct Vote {
        int surface, mx, my;
        bool operator<(Vote const& o) const {
            return surface != o.surface ? surface < o.surface : mx != o.mx ? mx < o.mx : my < o.my;
        }
        bool operator==(Vote const& o) const { return surface == o.surface && mx == o.mx && my == o.my; }
    };
    std::vector<Vote> votes;
    for (int y = 0; y < H; ++y) {
        auto const* f = chosen.ptr<cv::Point2f>(y);
        for (int x = 0; x < W; ++x) {
            int const s = parent[std::size_t(y * W + x)];
            if (area[std::size_t(s)] >= kFlatArea)
                votes.push_back({s, int(std::lround(f[x].x)), int(std::lround(f[x].y))});
        }
    }
    if (votes.empty()) return;
    std::sort(votes.begin(), votes.end());
    std::vector<cv::Point2f> held(parent.size());
    for (std::size_t i = 0, best = 0; i < votes.size();) {
        std::size_t j = i;
        while (j < votes.size() && votes[j] == votes[i]) ++j;
        if (i == 0 || votes[i].surface != votes[i - 1].surface) best = 0;
        if (j - i > best)
            best = j - i, held[std::size_t(votes[i].surface)] = cv::Point2f(float(votes[i].mx), float(votes[i].my));
        i = j;
    }
    cv::Mat const before = chosen.clone();
    cv::parallel_for_(cv::Range(0, H), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            for (int x = 0; x < W; ++x) {
                int const s = parent[std::size_t(y * W + x)];
                if (area[std::size_t(s)] < kFlatArea) continue;
                cv::Point2f const v = held[std::size_t(s)], c = before.at<cv::Point2f>(y, x);
                if (std::fabs(c.x - v.x) < 0.5f && std::fabs(c.y - v.y) < 0.5f) continue;
                float sum = 0;
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int const px = std::clamp(x + dx, 0, W - 1), py = std::clamp(y + dy, 0, H - 1);
                        float const sx = float(px) + v.x, sy = float(py) + v.y;
                        if (sx < 0 || sy < 0 || sx > float(W - 1) || sy > float(H - 1)) {
                            sum += 3 * kTruncate, ++n;
                            continue;
                        }
                        cv::Vec3f const p = from.at<cv::Vec3f>(py, px), q = sample<3>(to, sx, sy);
                        for (int k = 0; k < 3; ++k) sum += std::min(std::fabs(p[k] - q[k]), kTruncate);
                        ++n;
                    }
                if (sum / float(n) < kExplained) chosen.at<cv::Point2f>(y, x) = v;
            }
    });
}

// ---- the kept motions ----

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

TwoWay measure(cv::Mat const& a, cv::Mat const& b) {
    cv::Mat const ga = greyOf(a), gb = greyOf(b);
    cv::Mat disForward, disBackward;
    cv::parallel_for_(cv::Range(0, 2), [&](cv::Range const& r) {
        for (int i = r.start; i < r.end; ++i) (i == 0 ? disForward : disBackward) = i == 0 ? disFlow(ga, gb) : disFlow(gb, ga);
    });

    // The whole frame's peaks, then the nine tiles' in their order, each on a thread of its own
    // (OpenCV's transforms run on one).
    std::vector<std::pair<cv::Rect, int>> regions{{cv::Rect(0, 0, a.cols, a.rows), 4}};
    int const tw = a.cols / 2, th = a.rows / 2;
    for (int ty : {0, a.rows / 4, a.rows - th})
        for (int tx : {0, a.cols / 4, a.cols - tw}) regions.push_back({cv::Rect(tx, ty, tw, th), 2});
    std::vector<std::vector<cv::Point2f>> peaks(regions.size());
    cv::parallel_for_(cv::Range(0, int(regions.size())), [&](cv::Range const& r) {
        for (int i = r.start; i < r.end; ++i)
            phasePeaks(ga, gb, regions[std::size_t(i)].first, regions[std::size_t(i)].second, peaks[std::size_t(i)]);
    });
    std::vector<cv::Point2f> found{cv::Point2f(0, 0)};
    for (auto const& p : peaks) found.insert(found.end(), p.begin(), p.end());
    changedMoves(a, b, ga, gb, peaks[0].empty() ? cv::Point2f() : peaks[0][0], found);
    std::vector<cv::Point2f> forward, backward;
    for (cv::Point2f const& v : found) addUnique(forward, v);
    for (cv::Point2f const& v : forward) backward.push_back(-v);

    // Sigmas of the gathering: a sixth of the picture's long side and at least 100 pixels (a flat
    // surface decides as one), colour steps of 0.15.
    float const sigmaS = std::max(float(std::max(a.cols, a.rows)) / 6.0f, 100.0f), sigmaR = 0.15f;
    TwoWay m;
    cv::parallel_for_(cv::Range(0, 2), [&](cv::Range const& r) {
        for (int i = r.start; i < r.end; ++i)
            if (i == 0)
                m.forward = choose(a, b, disForward, forward, Smoother(a, sigmaS, sigmaR));
            else
                m.backward = choose(b, a, disBackward, backward, Smoother(b, sigmaS, sigmaR));
    });
    cv::Mat const forwardChosen = m.forward.clone();
    preferConsistentDis(a, b, m.forward, m.backward, disForward, disBackward);
    preferConsistentDis(b, a, m.backward, forwardChosen, disBackward, disForward);
    m.trustForward = trustOf(m.forward, m.backward);
    m.trustBackward = trustOf(m.backward, m.forward);
    return m;
}

// Fills the `pending` pixels of `flow` ring by ring inwards from the `filled` ones: each pixel
// of a ring takes the mean (or the smallest) of the moves of its filled four neighbours; what no
// ring reaches takes no move.
enum class Ring { Mean, Smallest };
void growRings(cv::Mat& flow, cv::Mat& filled, std::vector<cv::Point> pending, Ring rule) {
    int const w = flow.cols, h = flow.rows;
    while (!pending.empty()) {
        std::vector<std::pair<cv::Point, cv::Point2f>> next;
        std::vector<cv::Point> left;
        for (cv::Point const p : pending) {
            cv::Point2f sum(0, 0), smallest;
            float low = std::numeric_limits<float>::max();
            int count = 0;
            for (cv::Point const d : {cv::Point(1, 0), cv::Point(-1, 0), cv::Point(0, 1), cv::Point(0, -1)}) {
                cv::Point const q = p + d;
                if (q.x < 0 || q.y < 0 || q.x >= w || q.y >= h || !filled.at<std::uint8_t>(q)) continue;
                cv::Point2f const f = flow.at<cv::Point2f>(q);
                sum += f, ++count;
                if (float(cv::norm(f)) < low) low = float(cv::norm(f)), smallest = f;
            }
            if (count)
                next.emplace_back(p, rule == Ring::Mean ? sum / count : smallest);
            else
                left.push_back(p);
        }
        if (next.empty()) {
            for (cv::Point const p : left) flow.at<cv::Point2f>(p) = cv::Point2f();
            break;
        }
        for (auto const& [p, f] : next) flow.at<cv::Point2f>(p) = f, filled.at<std::uint8_t>(p) = 255;
        pending.swap(left);
    }
}

}  // namespace

cv::Size workingSize(cv::Size full) {
    double const s = std::min(1.0, double(kFlowSide) / std::max(full.width, full.height));
    return cv::Size(std::max(1, int(std::lround(full.width * s))), std::max(1, int(std::lround(full.height * s))));
}

cv::Mat workingPicture(cv::Mat const& rgba, cv::Size working) {
    cv::Mat small;
    if (working == rgba.size())
        small = rgba;
    else
        cv::resize(rgba, small, working, 0, 0, cv::INTER_AREA);
    cv::Mat colour;
    cv::cvtColor(small, colour, cv::COLOR_RGBA2RGB);
    return colour;
}

TwoWay twoWayMotion(cv::Mat const& a, cv::Mat const& b) {
    Fingerprint const fa = fingerprintOf(a), fb = fingerprintOf(b);
    TwoWay m;
    if (motionStore().find(fa, fb, m)) return m;
    m = measure(a, b);
    motionStore().put(fa, fb, m);
    return m;
}

TwoWay heldOnFlatSurfaces(cv::Mat const& a, cv::Mat const& b, TwoWay m) {
    m.forward = m.forward.clone(), m.backward = m.backward.clone();
    cv::parallel_for_(cv::Range(0, 2), [&](cv::Range const& r) {
        for (int i = r.start; i < r.end; ++i)
            if (i == 0)
                holdFlatSurfaces(a, b, m.forward);
            else
                holdFlatSurfaces(b, a, m.backward);
    });
    m.trustForward = trustOf(m.forward, m.backward);
    m.trustBackward = trustOf(m.backward, m.forward);
    return m;
}

void fillHoles(cv::Mat& flow, cv::Mat const& known) {
    int const w = flow.cols, h = flow.rows;
    cv::Mat holes = known == 0, labels;
    int const n = cv::connectedComponents(holes, labels, 4, CV_32S);
    if (n <= 1) return;
    // The smallest move beside each region, and whether it meets the frame's edge.
    float const none = std::numeric_limits<float>::max();
    std::vector<float> smallest(static_cast<std::size_t>(n), none);
    std::vector<cv::Point2f> pick(static_cast<std::size_t>(n), cv::Point2f());
    std::vector<char> edge(static_cast<std::size_t>(n), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int const l = labels.at<int>(y, x);
            if (l == 0) continue;
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) edge[std::size_t(l)] = 1;
            for (cv::Point const d : {cv::Point(1, 0), cv::Point(-1, 0), cv::Point(0, 1), cv::Point(0, -1)}) {
                cv::Point const q(x + d.x, y + d.y);
                if (q.x < 0 || q.y < 0 || q.x >= w || q.y >= h || labels.at<int>(q) != 0) continue;
                cv::Point2f const f = flow.at<cv::Point2f>(q);
                float const length = float(cv::norm(f));
                if (length < smallest[std::size_t(l)]) smallest[std::size_t(l)] = length, pick[std::size_t(l)] = f;
            }
        }
    cv::Mat filled = known != 0;
    std::vector<cv::Point> atEdge;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int const l = labels.at<int>(y, x);
            if (l == 0) continue;
            if (edge[std::size_t(l)]) {
                atEdge.emplace_back(x, y);
                continue;
            }
            flow.at<cv::Point2f>(y, x) = smallest[std::size_t(l)] == none ? cv::Point2f() : pick[std::size_t(l)];
            filled.at<std::uint8_t>(y, x) = 255;
        }
    // Regions at the frame's edge hold what enters or leaves the picture, whatever moves beside
    // it: they take their neighbours' moves, ring by ring inwards from what is known.
    growRings(flow, filled, std::move(atEdge), Ring::Mean);
}

cv::Mat visible(cv::Mat const& flow, cv::Mat const& trusted) {
    cv::Mat out = flow.clone();
    fillHoles(out, trusted);
    return out;
}

cv::Mat ringFilled(cv::Mat const& flow, cv::Mat const& known) {
    cv::Mat out = flow.clone(), filled = known != 0;
    std::vector<cv::Point> pending;
    for (int y = 0; y < flow.rows; ++y)
        for (int x = 0; x < flow.cols; ++x)
            if (!filled.at<std::uint8_t>(y, x)) pending.emplace_back(x, y);
    growRings(out, filled, std::move(pending), Ring::Smallest);
    return out;
}

}  // namespace mlplugin
