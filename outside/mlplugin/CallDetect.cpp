// Faces (target 6) and licence plates (target 8): Haar cascades scanned in bands (Cascade.h),
// their regions smoothed over the frames around the one rendered when the host switches
// smoothing on, drawn into the matte as filled ellipses.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "outside/mlplugin/Calls.h"
#include "outside/mlplugin/Cascade.h"

namespace mlplugin {
namespace {

// The cascades of each target. OpenCV's classifier keeps the scaled pictures of the image it last
// scanned, so one classifier serves one scan at a time: concurrent calls each take one from the
// pool (made from the file found first, then reused).
struct Cascades {
    std::mutex mutex;
    std::map<int, std::string> path;  // a target's cascade file, once one loads
    std::map<int, std::vector<std::unique_ptr<cv::CascadeClassifier>>> idle;
};
Cascades& cascades() {
    static Cascades c;
    return c;
}

char const* cascadeFile(int target) {
    return target == ML::Plugin::kTarget_LicensePlate ? "haarcascade_russian_plate_number.xml"
                                                      : "haarcascade_frontalface_default.xml";
}

// Looks in the models folder first, then where opencv-data installs the cascades.
bool loadCascade(Host* host, void* state, int target) {
    std::lock_guard<std::mutex> lock(cascades().mutex);
    if (cascades().path.count(target)) return true;
    std::vector<std::string> candidates;
    if (ML::Ptr<ML::StringT<char>> dir = host->getStringParam(state, 1, 0); dir && !dir->empty())
        candidates.push_back(ML::text(dir) + "/" + cascadeFile(target));
    candidates.push_back(std::string("/usr/share/opencv4/haarcascades/") + cascadeFile(target));
    for (auto const& path : candidates) {
        auto c = std::make_unique<cv::CascadeClassifier>();
        if (std::ifstream(path) && c->load(path)) {
            cascades().path[target] = path;
            cascades().idle[target].push_back(std::move(c));
            return true;
        }
    }
    return false;
}

// A classifier of the target for one scan, back to the pool when it goes.
struct Classifier {
    int target = 0;
    std::unique_ptr<cv::CascadeClassifier> c;
    Classifier(Classifier const&) = delete;
    explicit Classifier(int t) : target(t) {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(cascades().mutex);
            auto& idle = cascades().idle[target];
            if (!idle.empty()) {
                c = std::move(idle.back());
                idle.pop_back();
                return;
            }
            auto const it = cascades().path.find(target);
            if (it == cascades().path.end()) return;
            path = it->second;
        }
        c = std::make_unique<cv::CascadeClassifier>();
        if (!c->load(path)) c.reset();
    }
    ~Classifier() {
        if (!c) return;
        std::lock_guard<std::mutex> lock(cascades().mutex);
        cascades().idle[target].push_back(std::move(c));
    }
};

// The marker rule of test mode, written into the matte over its own rect.
void markerMatte(View const& in, View const& out) {
    for (int y = out.rect.y0; y < out.rect.y1; ++y) {
        float* o = out.row(y);
        for (int x = out.rect.x0; x < out.rect.x1; ++x) {
            float value = 0.0f;
            if (y >= in.rect.y0 && y < in.rect.y1 && x >= in.rect.x0 && x < in.rect.x1 && in.channels == 4) {
                float const* p = in.row(y) + std::int64_t(x - in.rect.x0) * 4;
                float const a = p[3];
                if (a > 0.5f) {
                    float const r = p[0] / a, g = p[1] / a, b = p[2] / a;
                    if (std::fabs(r - 1.0f) <= 0.02f && std::fabs(g) <= 0.02f && std::fabs(b - 1.0f) <= 0.02f) value = 1.0f;
                }
            }
            o[std::int64_t(x - out.rect.x0) * out.channels] = value;
        }
    }
}

constexpr int kMaxRegions = 64;
struct Regions {
    std::int32_t count;
    std::int32_t rect[kMaxRegions][4];
};

// The largest picture the cascade scans.
constexpr int kScanWidth = 1920;
constexpr int kScanHeight = 1080;

struct DetectJob {
    View in;
    int target;
};

// How each target's cascade scans. Faces: the picture's histogram equalised first (faces under any
// light look alike to the cascade), four neighbours, nothing under 24 pixels. Plates: the picture
// as it is, with the cascade's own defaults (three neighbours, its window the smallest size), as
// OpenCV's plate cascade is called on its own: equalising spreads a light plate's few grey levels
// over the whole range, and the same cascade then finds nothing on a plate that it finds in the
// picture as shot.
struct Scan {
    bool equalise;
    int neighbours;
    cv::Size smallest;
};
Scan scanOf(int target) {
    return target == ML::Plugin::kTarget_LicensePlate ? Scan{false, 3, cv::Size()} : Scan{true, 4, cv::Size(24, 24)};
}

ML::Status detect(void*, void* user, ML::Buffer* buffer) {
    auto const& job = *static_cast<DetectJob const*>(user);
    View const& in = job.in;
    cv::Mat grey(in.rect.height(), in.rect.width(), CV_8UC1);
    cv::parallel_for_(cv::Range(in.rect.y0, in.rect.y1), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float const* p = in.row(y);
            auto* g = grey.ptr<std::uint8_t>(y - in.rect.y0);
            for (int x = 0; x < in.rect.width(); ++x) {
                float v;
                if (in.channels >= 3) {
                    float const* q = p + std::int64_t(x) * in.channels;
                    v = 0.299f * q[0] + 0.587f * q[1] + 0.114f * q[2];
                } else {
                    v = p[std::int64_t(x) * in.channels];
                }
                g[x] = std::uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
            }
        }
    });
    // Frames beyond HD are scanned at HD (averaged down, the aspect kept): the smallest face is then
    // the cascade's window at HD, about 1/45 of the frame's height, and a 4K frame costs what an HD
    // one does, a quarter of its full scan, instead of 60 frame copies.
    double const down = std::max({1.0, grey.cols / double(kScanWidth), grey.rows / double(kScanHeight)});
    cv::Mat scanned = grey;
    if (down > 1)
        cv::resize(grey, scanned, cv::Size(std::max(1, cvRound(grey.cols / down)), std::max(1, cvRound(grey.rows / down))), 0, 0,
                   cv::INTER_AREA);
    Scan const scan = scanOf(job.target);
    if (scan.equalise) cv::equalizeHist(scanned, scanned);
    // Every scale and band of the scan on threads of its own (Cascade.h): the faces of one call of
    // detectMultiScale, without its serial start and whatever other loop of OpenCV's is running.
    std::vector<cv::Rect> found;
    auto const lend = [&](std::function<void(cv::CascadeClassifier&)> const& use) {
        Classifier classifier(job.target);
        if (!classifier.c) return false;
        use(*classifier.c);
        return true;
    };
    if (!mlplugin::detectInBands(scanned, 1.1, scan.neighbours, scan.smallest, lend, found)) return ML::kError;
    double const sx = double(grey.cols) / scanned.cols, sy = double(grey.rows) / scanned.rows;
    auto* regions = static_cast<Regions*>(buffer->data());
    regions->count = std::min<std::int32_t>(std::int32_t(found.size()), kMaxRegions);
    for (int i = 0; i < regions->count; ++i) {
        cv::Rect const& r = found[i];
        regions->rect[i][0] = cvRound(r.x * sx) + in.rect.x0;
        regions->rect[i][1] = cvRound(r.y * sy) + in.rect.y0;
        regions->rect[i][2] = cvRound((r.x + r.width) * sx) + in.rect.x0;
        regions->rect[i][3] = cvRound((r.y + r.height) * sy) + in.rect.y0;
    }
    return ML::kSuccess;
}

// The detected regions, scaled about their centres by the region scales, as filled ellipses, the
// rows on OpenCV's threads (a 4K matte's rows one after another took longer than the scan).
void regionMatte(Regions const& regions, float sx, float sy, View const& out) {
    struct Ellipse {
        double cx, cy, ax, ay;
        int x0, y0, x1, y1;
    };
    std::vector<Ellipse> ellipses;
    for (int i = 0; i < regions.count; ++i) {
        auto const* r = regions.rect[i];
        Ellipse e;
        e.cx = (r[0] + r[2]) / 2.0, e.cy = (r[1] + r[3]) / 2.0;
        e.ax = std::max(0.5, (r[2] - r[0]) / 2.0 * sx), e.ay = std::max(0.5, (r[3] - r[1]) / 2.0 * sy);
        e.y0 = std::max(out.rect.y0, int(std::floor(e.cy - e.ay))), e.y1 = std::min(out.rect.y1, int(std::ceil(e.cy + e.ay)));
        e.x0 = std::max(out.rect.x0, int(std::floor(e.cx - e.ax))), e.x1 = std::min(out.rect.x1, int(std::ceil(e.cx + e.ax)));
        ellipses.push_back(e);
    }
    cv::parallel_for_(cv::Range(out.rect.y0, out.rect.y1), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float* o = out.row(y);
            for (int x = out.rect.x0; x < out.rect.x1; ++x) o[std::int64_t(x - out.rect.x0) * out.channels] = 0.0f;
            for (Ellipse const& e : ellipses) {
                if (y < e.y0 || y >= e.y1) continue;
                for (int x = e.x0; x < e.x1; ++x) {
                    double const dx = (x + 0.5 - e.cx) / e.ax, dy = (y + 0.5 - e.cy) / e.ay;
                    if (dx * dx + dy * dy <= 1.0) o[std::int64_t(x - out.rect.x0) * out.channels] = 1.0f;
                }
            }
        }
    });
}

// ---- smoothing detections over time -------------------------------------------------------------------

// The frames a detection is smoothed over, as offsets from the frame rendered and their weights:
// with the smoothing switch on (integer parameter 502) and a strength s (float parameter 504, a
// Gaussian's sigma in frames), every frame within 2 s, weighted exp(-d^2 / (2 s^2)); otherwise the
// frame alone. So each level of the effect's "Smooth Motion" smooths over more frames than the one
// below it, and level 0 not at all.
std::vector<std::pair<int, double>> smoothingWindow(Host* host, void* state) {
    double const s = host->getFloatParam(state, 504, 0);
    if (host->getIntParam(state, 502, 0) == 0 || !(s > 0) || !std::isfinite(s)) return {{0, 1.0}};
    int const reach = int(std::ceil(2 * std::min(s, 16.0)));
    std::vector<std::pair<int, double>> window;
    for (int d = -reach; d <= reach; ++d) window.push_back({d, std::exp(-double(d) * d / (2 * s * s))});
    return window;
}

// The detections of one frame of the window.
struct Sample {
    int offset;
    double weight;
    Regions regions;
};

double overlapOf(std::int32_t const* a, double const* b) {
    double const x0 = std::max(double(a[0]), b[0]), y0 = std::max(double(a[1]), b[1]);
    double const x1 = std::min(double(a[2]), b[2]), y1 = std::min(double(a[3]), b[3]);
    if (!(x0 < x1 && y0 < y1)) return 0;
    double const both = (x1 - x0) * (y1 - y0);
    double const areaA = double(a[2] - a[0]) * (a[3] - a[1]), areaB = (b[2] - b[0]) * (b[3] - b[1]);
    return both / (areaA + areaB - both);
}

// The detections of the frame rendered, smoothed over the window: every detection joins the track
// of the frame itself (then of the nearer frames first) that it overlaps most, by at least 0.3 of
// their union, one detection a frame; a track shows when the weights of its frames reach half the
// window's, at the weighted mean of its rectangles. A face missing from one frame of a run is
// filled in, one found in a single frame dropped, and the regions move smoothly.
Regions smoothRegions(std::vector<Sample> samples) {
    std::stable_sort(samples.begin(), samples.end(),
                     [](Sample const& a, Sample const& b) { return std::abs(a.offset) < std::abs(b.offset); });
    struct Track {
        double first[4];  // the rectangle it started with
        double sum[4] = {0, 0, 0, 0};
        double weight = 0;
        std::vector<int> offsets;
    };
    std::vector<Track> tracks;
    double total = 0;
    for (Sample const& s : samples) {
        total += s.weight;
        for (int i = 0; i < s.regions.count; ++i) {
            std::int32_t const* r = s.regions.rect[i];
            Track* best = nullptr;
            double most = 0.3;
            for (Track& t : tracks) {
                if (std::find(t.offsets.begin(), t.offsets.end(), s.offset) != t.offsets.end()) continue;
                double const o = overlapOf(r, t.first);
                if (o >= most) most = o, best = &t;
            }
            if (!best) {
                Track t;
                for (int k = 0; k < 4; ++k) t.first[k] = double(r[k]);
                tracks.push_back(t);
                best = &tracks.back();
            }
            for (int k = 0; k < 4; ++k) best->sum[k] += s.weight * r[k];
            best->weight += s.weight;
            best->offsets.push_back(s.offset);
        }
    }
    Regions out{};
    for (Track const& t : tracks) {
        if (!(t.weight >= 0.5 * total) || out.count == kMaxRegions) continue;
        for (int k = 0; k < 4; ++k) out.rect[out.count][k] = std::int32_t(std::lround(t.sum[k] / t.weight));
        ++out.count;
    }
    return out;
}

// Test mode's marker matte smoothed over the window pixel by pixel: 1 where the weights of the
// frames whose marker covers the pixel reach half the window's.
void smoothedMarkerMatte(std::vector<std::pair<View, double>> const& frames, View const& out) {
    double total = 0;
    for (auto const& f : frames) total += f.second;
    for (int y = out.rect.y0; y < out.rect.y1; ++y) {
        float* o = out.row(y);
        for (int x = out.rect.x0; x < out.rect.x1; ++x) {
            double covered = 0;
            for (auto const& [in, weight] : frames) {
                float const* p = pixelAt(in, x, y);
                if (!p || !(p[3] > 0.5f)) continue;
                float const a = p[3], r = p[0] / a, g = p[1] / a, b = p[2] / a;
                if (std::fabs(r - 1.0f) <= 0.02f && std::fabs(g) <= 0.02f && std::fabs(b - 1.0f) <= 0.02f) covered += weight;
            }
            o[std::int64_t(x - out.rect.x0) * out.channels] = covered >= 0.5 * total ? 1.0f : 0.0f;
        }
    }
}

}  // namespace

// Detections are smoothed over the frames around this one (smoothingWindow).
ML::Status renderDetection(Host* host, void* state, int target, int frame, ML::Image::Rect const& roi,
                           ML::Ptr<ML::Image> const& input, ML::Ptr<ML::Image> const& output, std::string& line) {
    std::vector<std::pair<int, double>> const window = smoothingWindow(host, state);
    std::vector<ML::Ptr<ML::Image>> held;  // the neighbours' pictures, read through views below
    for (auto const& [d, weight] : window) {
        if (d == 0) continue;
        auto const answer = host->getInputImage(state, frameAt(frame, d), roi, 0);
        if (answer.status != ML::kSuccess) return answer.status;
        held.push_back(answer.value);
    }
    if (host->getHostCallMode(state) == ML::Plugin::kPrepare) return ML::kSuccess;
    View in, out;
    if (!viewOf(input, in) || !viewOf(output, out)) return ML::kError;
    std::vector<std::pair<View, double>> frames;
    for (std::size_t i = 0, next = 0; i < window.size(); ++i) {
        View v = in;
        if (window[i].first != 0 && !viewOf(held[next++], v)) return ML::kError;
        frames.push_back({v, window[i].second});
    }
    if (window.size() > 1) line += " window=" + std::to_string(window.size());
    if (testMode()) {
        if (frames.size() > 1)
            smoothedMarkerMatte(frames, out);
        else
            markerMatte(in, out);
        return ML::kSuccess;
    }
    if (!loadCascade(host, state, target)) return ML::kError;
    // Each frame's detections once, under the instance's key.
    std::vector<Sample> samples;
    for (std::size_t i = 0; i < window.size(); ++i) {
        DetectJob job{frames[i].first, target};
        int const at = frameAt(frame, window[i].first);
        auto const name = ML::StringTImp<char>::make("regions_" + std::to_string(target) + "_" + std::to_string(at));
        auto const cached = host->getCachedOrCompute(state, &job, name, sizeof(Regions), &detect);
        if (cached.status != ML::kSuccess || !cached.value) return cached.status == ML::kSuccess ? ML::kError : cached.status;
        samples.push_back({window[i].first, window[i].second, *static_cast<Regions const*>(cached.value->data())});
    }
    Regions const regions = samples.size() > 1 ? smoothRegions(samples) : samples[0].regions;
    regionMatte(regions, host->getFloatParam(state, 500, 0), host->getFloatParam(state, 501, 0), out);
    return ML::kSuccess;
}

void releaseCascades() {
    std::lock_guard<std::mutex> lock(cascades().mutex);
    cascades().idle.clear();
    cascades().path.clear();
}

}  // namespace mlplugin
