// Our learning library: what the service loads as "$(ML)/bin/libMLPlugin.dylib". It speaks only
// through the callback table of outside/mlplugin/MLPlugin.h and answers with classical vision from OpenCV:
// frames between two (target 5) are synthesised along motion measured both ways, each pixel taken
// from the frame where it is visible (Interpolation.h); motion (target 3) is OpenCV's DIS optical
// flow from a frame to the next; frames are enlarged (target 2) by Lanczos resampling; faces
// (target 6) and licence plates (target 8) are found by Haar cascades, smoothed over the frames
// around each one when the host switches smoothing on (smoothingWindow); noise (target 1) is
// removed by non-local means and band-wise Wiener gains set from the frame's own estimated noise
// (Denoise.h; two models, "Light" and "Strong", the whole frame filtered whatever rect is asked);
// depth (target 9) is estimated from classical single-image cues (Depth.h). Any other target has
// no model, so the service shows "Not Supported" for it and a render of it fails with status 2.
//
// Test switches, for the service's tests, taken from the environment only when the host says the
// process was started in test mode (integer parameter ML::Plugin::kIntParam_TestSwitches: the
// service's hidden option --ml-test-mode, or a test program); in any other run they are ignored,
// and the first call that finds one of them set says so once through the host's logger:
//   FXX_ML_TEST=1        deterministic rules instead of the models: the matte of targets 6 and 8
//                        is 1 where a pixel's straight colour is the marker magenta (1, 0, 1)
//                        within 0.02 and its alpha above 0.5, else 0 (with smoothing, where the
//                        frames of the window so marked weigh half of it); target 1 writes the mean of
//                        frames i - 1, i and i + 1 (as the host's input callback numbers and
//                        mirrors them) channel by channel, a frame reading 0 outside its rect;
//                        target 9 writes the depth 2 L - 1, L = 0.299 R + 0.587 G + 0.114 B of the
//                        picture as handed (-1 outside it); target 5 writes (1 - f) F[i] + f F[i + 1],
//                        x = float parameter 400, i = floor(x), f = x - i (F[i + 1] asked only when
//                        f > 0; a frame reads 0 outside its rect) and keeps one cache entry per clip
//                        (the clip's frame count, "clip=computed" or "clip=cached" in the record).
//                        Target 3 writes, everywhere, the move in pixels of the marker colour's
//                        centroid (the pixels the marker rule picks) from frame i to frame i + 1
//                        (0, 0 when either has none); target 2 writes the frame resampled by float
//                        parameter 200 as OpenCV's resize (INTER_LINEAR) does, over the output's
//                        rect of the enlarged frame.
//                        The models are "Test Faces", "Test Plates", "Test Denoise", "Test Depth",
//                        "Test Interpolation", "Test Flow", "Test UpRes".
//   FXX_ML_RECORD=path   every call appends one line to the file (see record() below), in real
//                        mode too.
//   FXX_ML_ANSWER=path   a scripted answer, read at every call: lines "status <command> <n>"
//                        (the call with that command returns n without doing its work), "throw
//                        <command> <text>" (it throws std::runtime_error(text) instead), "models <n>" (the
//                        model count every target reports); "#" starts a comment. A file with a
//                        line of any other shape is refused whole, with one line through the
//                        host's logger.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/video/tracking.hpp>

#include "outside/mlplugin/MLPlugin.h"
#include "outside/mlplugin/Cascade.h"
#include "outside/mlplugin/Denoise.h"
#include "outside/mlplugin/Depth.h"
#include "outside/mlplugin/Interpolation.h"
#include "outside/mlplugin/Picture.h"

namespace {

using ML::Plugin::Host;
using mlplugin::pixelAt;
using mlplugin::View;
using mlplugin::viewOf;

// ---- the test switches -----------------------------------------------------------------------------

// Whether this process may take the test switches from its environment, as the host answered the
// latest call (the answer is the process's: every call gives the same).
std::atomic<bool> g_switches{false};

void logThrough(Host* host, std::string const& text) {
    if (ML::Logger* logger = host->getLogger()) logger->log(ML::StringTImp<char>::make(text));
}

char const* const kSwitches[] = {"FXX_ML_TEST", "FXX_ML_RECORD", "FXX_ML_ANSWER"};

// Asks the host at every call; a normal run that finds a switch set says once that it ignores it.
void readSwitches(Host* host, void* state) {
    bool const allowed = host->getIntParam(state, ML::Plugin::kIntParam_TestSwitches, 0) == 1;
    g_switches = allowed;
    if (allowed) return;
    std::string set;
    for (char const* name : kSwitches)
        if (char const* v = std::getenv(name); v && *v) set += (set.empty() ? "" : ", ") + std::string(name);
    static std::once_flag once;
    if (!set.empty())
        std::call_once(once, [&] { logThrough(host, "stand-in: " + set + " ignored: this run is not in test mode"); });
}

// A test switch's value, or null (unset, or not a test run).
char const* testSwitch(char const* name) {
    if (!g_switches) return nullptr;
    char const* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

bool testMode() {
    char const* v = testSwitch("FXX_ML_TEST");
    return v && std::strcmp(v, "0") != 0;
}

// ---- the scripted answer -------------------------------------------------------------------------

struct Answer {
    std::map<int, int> status;
    std::map<int, std::string> thrown;
    int models = -1;  // -1: as the library has them
};

Answer readAnswer(Host* host) {
    Answer a;
    char const* path = testSwitch("FXX_ML_ANSWER");
    if (!path) return a;
    std::ifstream file(path);
    if (!file) {
        logThrough(host, std::string("stand-in: answer file ") + path + " cannot be read, ignored");
        return a;
    }
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (auto const hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string key;
        if (!(words >> key)) continue;
        bool ok = false;
        if (key == "status") {
            int command = 0, value = 0;
            std::string rest;
            ok = bool(words >> command >> value) && !(words >> rest);
            if (ok) a.status[command] = value;
        } else if (key == "throw") {
            int command = 0;
            std::string text;
            ok = bool(words >> command) && bool(std::getline(words >> std::ws, text)) && !text.empty();
            if (ok) a.thrown[command] = text;
        } else if (key == "models") {
            int count = 0;
            std::string rest;
            ok = bool(words >> count) && count >= 0 && count <= 64 && !(words >> rest);
            if (ok) a.models = count;
        }
        if (!ok) {
            logThrough(host, std::string("stand-in: answer file ") + path + " line " + std::to_string(number) +
                                 " is malformed, file ignored");
            return Answer{};
        }
    }
    return a;
}

// ---- models ----------------------------------------------------------------------------------------

struct ModelText {
    char const* name;
    char const* id;
    char const* info;
};

// The models of a target, in the order the library lists them (none: no model).
std::vector<ModelText> const& modelsOf(int target) {
    static std::vector<ModelText> const none;
    static std::vector<ModelText> const faces{{"Faces (Haar cascade)", "faces-haar", "frontal faces, OpenCV Haar cascade"}};
    static std::vector<ModelText> const plates{
        {"Plates (Haar cascade)", "plates-haar", "licence plates, OpenCV Haar cascade"}};
    // Two strengths, both set from the footage's estimated noise (Denoise.h).
    static std::vector<ModelText> const denoise{
        {"Denoise Light (non-local means)", "denoise-nlm-light",
         "non-local means and Wiener bands set from the estimated noise, keeping more detail"},
        {"Denoise Strong (non-local means)", "denoise-nlm-strong",
         "non-local means and Wiener bands set from the estimated noise, removing more"}};
    static std::vector<ModelText> const depth{
        {"Depth (classical cues)", "depth-classical",
         "ground-plane prior, minimum-barrier figure and ground, guided refinement"}};
    static std::vector<ModelText> const testFaces{{"Test Faces", "faces-test", "marker colour matte"}};
    static std::vector<ModelText> const testPlates{{"Test Plates", "plates-test", "marker colour matte"}};
    static std::vector<ModelText> const testDenoise{{"Test Denoise", "denoise-test", "mean of frames i - 1, i, i + 1"}};
    static std::vector<ModelText> const testDepth{{"Test Depth", "depth-test", "2 x luminance - 1"}};
    static std::vector<ModelText> const interpolation{
        {"Interpolation (DIS optical flow)", "interpolation-dis",
         "two-way motion from DIS flow, phase correlation and block search, occlusion-aware blend"}};
    static std::vector<ModelText> const testInterpolation{
        {"Test Interpolation", "interpolation-test", "(1 - f) F[i] + f F[i + 1]"}};
    // Two flow models: the motion blur picks the second by default.
    static std::vector<ModelText> const flow{
        {"Flow Fast (DIS optical flow)", "flow-dis-fast", "OpenCV DIS, fast preset"},
        {"Flow Medium (DIS optical flow)", "flow-dis-medium", "OpenCV DIS, medium preset"}};
    static std::vector<ModelText> const testFlow{{"Test Flow", "flow-test", "the marker's centroid move"},
                                                 {"Test Flow 2", "flow-test-2", "the marker's centroid move"}};
    static std::vector<ModelText> const upRes{{"UpRes (Lanczos)", "upres-lanczos", "OpenCV resize, Lanczos"}};
    static std::vector<ModelText> const testUpRes{{"Test UpRes", "upres-test", "OpenCV resize, bilinear"}};
    bool const test = testMode();
    switch (target) {
    case ML::Plugin::kTarget_FaceDetection: return test ? testFaces : faces;
    case ML::Plugin::kTarget_LicensePlate: return test ? testPlates : plates;
    case ML::Plugin::kTarget_Denoise: return test ? testDenoise : denoise;
    case ML::Plugin::kTarget_Depth: return test ? testDepth : depth;
    case ML::Plugin::kTarget_Interpolation: return test ? testInterpolation : interpolation;
    case ML::Plugin::kTarget_OpticalFlow: return test ? testFlow : flow;
    case ML::Plugin::kTarget_UpRes: return test ? testUpRes : upRes;
    default: return none;
    }
}

bool hasModel(int target) { return !modelsOf(target).empty(); }

int g_modelCount = -1;  // the scripted count during a GetQuerySuites call

std::int32_t queryInt(std::int32_t target, std::int32_t id, std::int32_t) {
    if (id != 100) return 0;
    if (g_modelCount >= 0) return g_modelCount;
    return std::int32_t(modelsOf(target).size());
}

ML::StringT<char>* queryString(std::int32_t target, std::int32_t id, std::int32_t index) {
    auto const& models = modelsOf(target);
    std::string text;
    if (index >= 0 && std::size_t(index) < models.size()) {
        ModelText const& m = models[std::size_t(index)];
        text = id == 101 ? m.name : id == 102 ? m.id : m.info;
    } else {
        text = "model " + std::to_string(index);
    }
    return new ML::StringTImp<char>(text);
}

// ---- the call record -------------------------------------------------------------------------------

std::mutex g_recordMutex;

std::string describe(ML::Ptr<ML::Image> const& image) {
    if (!image) return "none";
    ML::Image::Rect const r = image->getRect();
    std::ostringstream s;
    s << image->getChannelFormat() << ":" << r.x0 << "," << r.y0 << "," << r.x1 << "," << r.y1 << ":"
      << (image->getData() ? "pixels" : "descriptor");
    return s.str();
}

// One line per call: "command=3 target=6 frame=0 frames=10 model=0 p4=1 p200=1 p400=0 p500=1
// p501=1 p502=0 p503=0 p504=1.5 in=<format>:<rect>:<pixels|descriptor> out=... status=0"; calls
// of command 1 and 2 carry command and target only.
void record(std::string const& line) {
    char const* path = testSwitch("FXX_ML_RECORD");
    if (!path) return;
    std::lock_guard<std::mutex> lock(g_recordMutex);
    std::ofstream(path, std::ios::app) << line << "\n";
}

// ---- detection -------------------------------------------------------------------------------------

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
    cv::equalizeHist(scanned, scanned);
    // Every scale and band of the scan on threads of its own (Cascade.h): the faces of one call of
    // detectMultiScale, without its serial start and whatever other loop of OpenCV's is running.
    std::vector<cv::Rect> found;
    auto const lend = [&](std::function<void(cv::CascadeClassifier&)> const& use) {
        Classifier classifier(job.target);
        if (!classifier.c) return false;
        use(*classifier.c);
        return true;
    };
    if (!mlplugin::detectInBands(scanned, 1.1, 4, cv::Size(24, 24), lend, found)) return ML::kError;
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

// ---- denoising and depth -----------------------------------------------------------------------------

// Test mode's depth: 2 L - 1 of the picture as handed, -1 outside it.
void depthRule(View const& in, View const& out) {
    for (int y = out.rect.y0; y < out.rect.y1; ++y) {
        float* o = out.row(y);
        for (int x = out.rect.x0; x < out.rect.x1; ++x) {
            float const* p = pixelAt(in, x, y);
            float const l = p ? 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2] : 0.0f;
            o[std::int64_t(x - out.rect.x0) * out.channels] = 2.0f * l - 1.0f;
        }
    }
}

// Test mode's denoising: the mean of the frames, channel by channel, each reading 0 outside its rect.
void meanRule(std::vector<View> const& frames, View const& out) {
    for (int y = out.rect.y0; y < out.rect.y1; ++y) {
        float* o = out.row(y);
        for (int x = out.rect.x0; x < out.rect.x1; ++x, o += out.channels) {
            float sum[4] = {0, 0, 0, 0};
            for (View const& f : frames)
                if (float const* p = pixelAt(f, x, y))
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
            for (int c = 0; c < out.channels && c < 4; ++c) o[c] = sum[c] / float(frames.size());
        }
    }
}

// The frames denoising reads: in prepare (descriptors only) the host learns which to have ready,
// in render it hands their pixels.
ML::Status renderDenoise(Host* host, void* state, int frame, ML::Image::Rect const& rect, std::string& line) {
    bool const test = testMode();
    bool const prepare = host->getHostCallMode(state) == ML::Plugin::kPrepare;
    std::vector<View> frames;
    std::vector<ML::Ptr<ML::Image>> held;  // the views read these pictures: kept for the call
    for (int i = test ? frame - 1 : frame; i <= (test ? frame + 1 : frame); ++i) {
        auto const answer = host->getInputImage(state, i, rect, 0);
        if (answer.status != ML::kSuccess) return answer.status;
        View v;
        if (!prepare && !viewOf(answer.value, v)) return ML::kError;
        frames.push_back(v);
        held.push_back(answer.value);
    }
    if (prepare) return ML::kSuccess;
    auto const output = host->getOutputImage(state, frame, 0);
    View out;
    if (output.status != ML::kSuccess) return output.status;
    if (!viewOf(output.value, out)) return ML::kError;
    if (test) {
        line += " asked=" + std::to_string(frame - 1) + ".." + std::to_string(frame + 1);
        meanRule(frames, out);
    } else {
        // The whole frame is filtered (its neighbourhoods do not stop at the rect asked for), then
        // the rect is written.
        auto const strength = host->getIntParam(state, 3, 0) == 0 ? mlplugin::DenoiseStrength::Light
                                                                   : mlplugin::DenoiseStrength::Strong;
        cv::Mat const clean = mlplugin::denoise(mlplugin::rgba32(frames[0], frames[0].rect), strength);
        mlplugin::writeInto(clean, cv::Point(frames[0].rect.x0, frames[0].rect.y0), out);
    }
    return ML::kSuccess;
}

// ---- interpolation ----------------------------------------------------------------------------------

// The clip's cache entry: its frame count, computed once per clip (the host keys it by the clip).
ML::Status clipEntry(void* state, void* user, ML::Buffer* buffer) {
    auto* host = static_cast<Host*>(user);
    if (!buffer || buffer->getSize() < std::int64_t(sizeof(std::int32_t)) || !buffer->data()) return ML::kError;
    *static_cast<std::int32_t*>(buffer->data()) = host->getNumFrames(state);
    return ML::kSuccess;
}

// The frames the position reads: in prepare (descriptors) the host learns which to have ready.
ML::Status renderInterpolation(Host* host, void* state, ML::Ptr<ML::Image> const& output, std::string& line) {
    bool const prepare = host->getHostCallMode(state) == ML::Plugin::kPrepare;
    double const x = host->getFloatParam(state, 400, 0);
    int const i = int(std::floor(x));
    float const f = float(x - i);
    ML::Image::Rect const rect = output ? output->getRect() : ML::Image::Rect{};
    std::vector<View> frames;
    std::vector<ML::Ptr<ML::Image>> held;  // the views read these pictures: kept for the call
    for (int k = i; k <= (f > 0 ? i + 1 : i); ++k) {
        auto const answer = host->getInputImage(state, k, rect, 0);
        if (answer.status != ML::kSuccess) return answer.status;
        View v;
        if (!prepare && !viewOf(answer.value, v)) return ML::kError;
        frames.push_back(v);
        held.push_back(answer.value);
    }
    line += " asked=" + std::to_string(i) + (f > 0 ? ".." + std::to_string(i + 1) : "");
    if (prepare) return ML::kSuccess;
    View out;
    if (!viewOf(output, out)) return ML::kError;
    auto const clip = host->getCached(state, ML::StringTImp<char>::make("clip"));
    if (clip.value) {
        line += " clip=cached";
    } else {
        auto const made = host->getCachedOrCompute(state, host, ML::StringTImp<char>::make("clip"), sizeof(std::int32_t), &clipEntry);
        if (made.status != ML::kSuccess) return made.status;
        line += " clip=computed";
    }
    if (!testMode() && frames.size() == 2) {
        // Both whole frames over the first one's rect (a frame reads 0 outside its own).
        ML::Image::Rect const r = frames[0].rect;
        cv::Mat const between = mlplugin::interpolate(mlplugin::rgba32(frames[0], r), mlplugin::rgba32(frames[1], r), f);
        mlplugin::writeInto(between, cv::Point(r.x0, r.y0), out);
        return ML::kSuccess;
    }
    // The held frame (or test mode's mix) a band of rows at a time: a frame reads 0 outside its
    // own rect, and a four-channel output over a frame's row is one copy.
    bool const mix = frames.size() > 1;
    cv::parallel_for_(cv::Range(out.rect.y0, out.rect.y1), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float* o = out.row(y);
            int xx = out.rect.x0;
            if (!mix && out.channels == 4) {
                // The columns of the frame's row inside the output: copied whole.
                int const x0 = std::clamp(frames[0].rect.x0, out.rect.x0, out.rect.x1);
                int const x1 = std::clamp(frames[0].rect.x1, x0, out.rect.x1);
                float const* a = x0 < x1 ? pixelAt(frames[0], x0, y) : nullptr;
                if (!a) {
                    std::fill(o, o + std::int64_t(out.rect.width()) * 4, 0.0f);
                    continue;
                }
                std::fill(o, o + std::int64_t(x0 - out.rect.x0) * 4, 0.0f);
                std::memcpy(o + std::int64_t(x0 - out.rect.x0) * 4, a, std::size_t(x1 - x0) * 4 * sizeof(float));
                std::fill(o + std::int64_t(x1 - out.rect.x0) * 4, o + std::int64_t(out.rect.width()) * 4, 0.0f);
                continue;
            }
            for (; xx < out.rect.x1; ++xx, o += out.channels) {
                float const* a = pixelAt(frames[0], xx, y);
                float const* b = mix ? pixelAt(frames[1], xx, y) : nullptr;
                for (int c = 0; c < out.channels && c < 4; ++c) {
                    float const va = a ? a[c] : 0.0f, vb = b ? b[c] : 0.0f;
                    o[c] = mix ? (1.0f - f) * va + f * vb : va;
                }
            }
        }
    });
    return ML::kSuccess;
}

// ---- motion and enlargement ------------------------------------------------------------------------

// Test mode's motion: the centroid of the marker's pixels (the marker rule of the mattes).
bool markerCentroid(View const& v, double& cx, double& cy) {
    double sx = 0, sy = 0;
    long n = 0;
    for (int y = v.rect.y0; y < v.rect.y1; ++y)
        for (int x = v.rect.x0; x < v.rect.x1; ++x) {
            float const* p = pixelAt(v, x, y);
            if (!p || p[3] <= 0.5f) continue;
            float const r = p[0] / p[3], g = p[1] / p[3], b = p[2] / p[3];
            if (std::fabs(r - 1.0f) <= 0.02f && std::fabs(g) <= 0.02f && std::fabs(b - 1.0f) <= 0.02f) {
                sx += x + 0.5, sy += y + 0.5;
                ++n;
            }
        }
    if (n == 0) return false;
    cx = sx / double(n), cy = sy / double(n);
    return true;
}

// The flow from frame i to i + 1 into a two-channel output (prepare: the two frames' descriptors).
ML::Status renderFlow(Host* host, void* state, ML::Ptr<ML::Image> const& output, std::string& line) {
    bool const prepare = host->getHostCallMode(state) == ML::Plugin::kPrepare;
    int const frame = host->getCurrentFrameIdx(state);
    ML::Image::Rect const rect = output ? output->getRect() : ML::Image::Rect{};
    std::vector<View> frames;
    std::vector<ML::Ptr<ML::Image>> held;
    for (int k = frame; k <= frame + 1; ++k) {
        auto const answer = host->getInputImage(state, k, rect, 0);
        if (answer.status != ML::kSuccess) return answer.status;
        View v;
        if (!prepare && !viewOf(answer.value, v)) return ML::kError;
        frames.push_back(v);
        held.push_back(answer.value);
    }
    line += " asked=" + std::to_string(frame) + ".." + std::to_string(frame + 1);
    if (prepare) return ML::kSuccess;
    View out;
    if (!viewOf(output, out) || out.channels < 2) return ML::kError;
    if (testMode()) {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool const found = markerCentroid(frames[0], x0, y0) && markerCentroid(frames[1], x1, y1);
        float const dx = found ? float(x1 - x0) : 0.0f, dy = found ? float(y1 - y0) : 0.0f;
        for (int y = out.rect.y0; y < out.rect.y1; ++y) {
            float* o = out.row(y);
            for (int x = out.rect.x0; x < out.rect.x1; ++x, o += out.channels) o[0] = dx, o[1] = dy;
        }
        return ML::kSuccess;
    }
    cv::Mat flow;
    int const preset =
        host->getIntParam(state, 3, 0) == 0 ? cv::DISOpticalFlow::PRESET_FAST : cv::DISOpticalFlow::PRESET_MEDIUM;
    cv::DISOpticalFlow::create(preset)->calc(mlplugin::grey8(frames[0], out.rect), mlplugin::grey8(frames[1], out.rect),
                                             flow);
    cv::parallel_for_(cv::Range(out.rect.y0, out.rect.y1), [&](cv::Range const& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float* o = out.row(y);
            auto const* f = flow.ptr<cv::Vec2f>(y - out.rect.y0);
            if (out.channels == 2) {
                std::memcpy(o, f, std::size_t(out.rect.width()) * sizeof(cv::Vec2f));
                continue;
            }
            for (int x = 0; x < out.rect.width(); ++x, o += out.channels) o[0] = f[x][0], o[1] = f[x][1];
        }
    });
    return ML::kSuccess;
}

// The input rows or columns [lo, hi) the resample reads for enlarged positions [b0, b1) at scale s
// (position b at source (b + 0.5) / s - 0.5, taps from reach - 1 before to reach after it), widened
// by a margin and kept inside [0, n).
void readSpan(int b0, int b1, int s, int reach, int n, int& lo, int& hi) {
    int const margin = 2;
    lo = std::max(0, int(std::floor((b0 + 0.5) / s - 0.5)) - reach - margin);
    hi = std::min(n, int(std::floor((b1 - 1 + 0.5) / s - 0.5)) + reach + 1 + margin);
}

// The taps and weights resize gives enlarged position b at scale s on a line of n pixels: the
// source position (b + 0.5) / s - 0.5 rounded to float, its two nearest pixels weighted by the hat
// or (Lanczos) its eight nearest by sinc(t) sinc(t / 4) normalised to sum 1, taps past the line's
// ends reading its end pixels, as resize clamps them. Returns the tap count.
int tapsAt(int b, double s, int n, bool linear, int* at, double* w) {
    float const p = float((b + 0.5) * (1.0 / s) - 0.5);
    int const i0 = int(std::floor(p));
    double const f = double(p) - i0;
    int const count = linear ? 2 : 8, first = linear ? i0 : i0 - 3;
    double sum = 0;
    for (int k = 0; k < count; ++k) {
        double const t = std::fabs(double(p) - (first + k));
        auto const sinc = [](double v) { return v < 1e-9 ? 1.0 : std::sin(M_PI * v) / (M_PI * v); };
        w[k] = linear ? (k == 0 ? 1 - f : f) : sinc(t) * sinc(t / 4);
        sum += w[k];
        at[k] = std::clamp(first + k, 0, n - 1);
    }
    for (int k = 0; k < count; ++k) w[k] /= sum;
    return count;
}

// The current frame enlarged by float parameter 200 (OpenCV's resize, bilinear in test mode,
// Lanczos else), written over the output's rect of the enlarged frame (0 outside it). The enlarged
// frame is the frame's box scaled as the host scales boxes: its left and top edges rounded down,
// its right and bottom edges rounded up, in single precision.
//
// At a scale of 2, 4 or 8 only the input region the rect reads is resampled: resize places
// enlarged position b at source (b + 0.5) / s - 0.5 and rounds that to float, which is exact at
// these scales, so a region starting k pixels in gives its position b - k s the same fraction and
// weights as the whole frame gives b; where the region meets the frame's edge it clamps as the
// whole frame does, and elsewhere its margin keeps its own clamped border out of the rect. At
// other scales the rounding of the source position depends on its size, so the whole frame is
// resampled and the rect cut from it.
//
// Resize rounds the scaled size to the nearest whole number of columns and rows, one short of the
// enlarged frame where it rounds down (250 % of an odd width). The column and row it leaves out
// are summed here with its own filter at the positions it would give them (a size asked of it
// would change the scale, and a picture with its edge repeated would change the sums beside it).
// The enlarged pictures of earlier calls, kept for the next (a frame's fresh memory costs more
// to touch than the resize's own work on it): up to two, of at most 512 MB together.
class Enlargements {
public:
    cv::Mat take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept_.empty()) return cv::Mat();
        cv::Mat m = kept_.back();
        kept_.pop_back();
        return m;
    }
    void give(cv::Mat m) {
        std::size_t const bytes = m.total() * m.elemSize();
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t held = 0;
        for (cv::Mat const& k : kept_) held += k.total() * k.elemSize();
        if (kept_.size() < 2 && held + bytes <= (std::size_t(512) << 20)) kept_.push_back(m);
    }

private:
    std::mutex mutex_;
    std::vector<cv::Mat> kept_;
};
Enlargements& enlargements() {
    static Enlargements e;
    return e;
}

ML::Status renderUpRes(Host* host, View const& in, View const& out, void* state) {
    double const s = host->getFloatParam(state, 200, 0);
    if (!(s > 0)) return ML::kError;
    bool const linear = testMode();
    int const ox = int(std::floor(in.rect.x0 * s)), oy = int(std::floor(in.rect.y0 * s));
    int const ex = int(std::ceil(float(in.rect.x1) * float(s))), ey = int(std::ceil(float(in.rect.y1) * float(s)));
    ML::Image::Rect region = in.rect;
    if (s == 2 || s == 4 || s == 8) {
        int const k = int(s), reach = linear ? 1 : 4;
        int const bx0 = std::max(0, out.rect.x0 - ox), bx1 = std::min(in.rect.width() * k, out.rect.x1 - ox);
        int const by0 = std::max(0, out.rect.y0 - oy), by1 = std::min(in.rect.height() * k, out.rect.y1 - oy);
        if (bx0 < bx1 && by0 < by1) {
            int x0, x1, y0, y1;
            readSpan(bx0, bx1, k, reach, in.rect.width(), x0, x1);
            readSpan(by0, by1, k, reach, in.rect.height(), y0, y1);
            region = ML::Image::Rect{in.rect.x0 + x0, in.rect.y0 + y0, in.rect.x0 + x1, in.rect.y0 + y1};
        }
    }
    // A bad sample of a render reads 0: Lanczos' eight taps would spread it over a block of 4s x 4s.
    cv::Mat const src = mlplugin::rgba32(in, region, mlplugin::Samples::FiniteOrZero);
    cv::Mat big = enlargements().take();  // resize reuses its memory when it is of the size made
    cv::resize(src, big, cv::Size(), s, s, linear ? cv::INTER_LINEAR : cv::INTER_LANCZOS4);
    // Where the resampled region's first pixel sits in the enlarged frame.
    int const rx = ox + int(std::lround((region.x0 - in.rect.x0) * s));
    int const ry = oy + int(std::lround((region.y0 - in.rect.y0) * s));
    // Resize's columns and rows inside the enlarged frame, [rx, right) and [ry, below); those left
    // out up to the enlarged frame's edge where the region reaches the frame's, [right, rightEnd)
    // and [below, belowEnd).
    int const right = std::min(rx + big.cols, ex), below = std::min(ry + big.rows, ey);
    int const rightEnd = region.x1 == in.rect.x1 ? ex : right, belowEnd = region.y1 == in.rect.y1 ? ey : below;
    // The rect's columns on the resampled picture, [cx0, cx1); a four-channel rect copies them a
    // row at a time.
    int const cx0 = std::clamp(rx, out.rect.x0, out.rect.x1), cx1 = std::clamp(right, cx0, out.rect.x1);
    cv::parallel_for_(cv::Range(out.rect.y0, out.rect.y1), [&](cv::Range const& rows) {
        int xs[8], ys[8];
        double wx[8], wy[8];
        for (int y = rows.start; y < rows.end; ++y) {
            float* o = out.row(y);
            int const by = y - ry;
            bool const on = by >= 0 && y < below;
            if (out.channels == 4) {
                std::int64_t const lead = on ? cx0 - out.rect.x0 : out.rect.width(), span = on ? cx1 - cx0 : 0;
                std::fill(o, o + lead * 4, 0.0f);
                if (span > 0) std::copy_n(big.ptr<float>(by) + std::int64_t(cx0 - rx) * 4, span * 4, o + lead * 4);
                std::fill(o + (lead + span) * 4, o + std::int64_t(out.rect.width()) * 4, 0.0f);
            } else {
                for (int x = out.rect.x0; x < out.rect.x1; ++x, o += out.channels) {
                    bool const inside = on && x >= cx0 && x < cx1;
                    float const* p = inside ? big.ptr<float>(by) + std::int64_t(x - rx) * 4 : nullptr;
                    for (int c = 0; c < out.channels && c < 4; ++c) o[c] = p ? p[c] : 0.0f;
                }
            }
            // The columns resize left out, and on a row it left out every column.
            if (by < 0 || y >= belowEnd) continue;
            int const from = std::max(y < below ? right : rx, out.rect.x0), to = std::min(rightEnd, out.rect.x1);
            if (from >= to) continue;
            int const ny = tapsAt(by, s, src.rows, linear, ys, wy);
            for (int x = from; x < to; ++x) {
                int const nx = tapsAt(x - rx, s, src.cols, linear, xs, wx);
                double sum[4] = {0, 0, 0, 0};
                for (int j = 0; j < ny; ++j) {
                    float const* line = src.ptr<float>(ys[j]);
                    for (int i = 0; i < nx; ++i)
                        for (int c = 0; c < 4; ++c) sum[c] += wy[j] * wx[i] * line[xs[i] * 4 + c];
                }
                float* q = out.row(y) + std::int64_t(x - out.rect.x0) * out.channels;
                for (int c = 0; c < out.channels && c < 4; ++c) q[c] = float(sum[c]);
            }
        }
    });
    enlargements().give(big);
    return ML::kSuccess;
}

ML::Status render(Host* host, void* state, int target, std::string& line) {
    int const frame = host->getCurrentFrameIdx(state);
    auto const roi = host->getROI(state, 0);
    auto const input = host->getInputImage(state, frame, roi.value, 0);
    auto const output = host->getOutputImage(state, frame, 0);
    line += " in=" + describe(input.value) + " out=" + describe(output.value);
    if (input.status != ML::kSuccess) return input.status;
    if (output.status != ML::kSuccess) return output.status;
    if (target == ML::Plugin::kTarget_Denoise) return renderDenoise(host, state, frame, roi.value, line);
    if (target == ML::Plugin::kTarget_Interpolation) return renderInterpolation(host, state, output.value, line);
    if (target == ML::Plugin::kTarget_OpticalFlow) return renderFlow(host, state, output.value, line);
    // Detections are smoothed over the frames around this one: in prepare the host learns which
    // to have ready, in render it hands their pixels.
    bool const detection = target == ML::Plugin::kTarget_FaceDetection || target == ML::Plugin::kTarget_LicensePlate;
    std::vector<std::pair<int, double>> const window = detection ? smoothingWindow(host, state)
                                                                 : std::vector<std::pair<int, double>>{{0, 1.0}};
    std::vector<ML::Ptr<ML::Image>> held;  // the neighbours' pictures, read through views below
    std::vector<std::pair<View, double>> frames;
    for (auto const& [d, weight] : window) {
        if (d == 0) continue;
        auto const answer = host->getInputImage(state, frame + d, roi.value, 0);
        if (answer.status != ML::kSuccess) return answer.status;
        held.push_back(answer.value);
    }
    if (host->getHostCallMode(state) == ML::Plugin::kPrepare) return ML::kSuccess;
    View in, out;
    if (!viewOf(input.value, in) || !viewOf(output.value, out)) return ML::kError;
    for (std::size_t i = 0, next = 0; i < window.size(); ++i) {
        View v = in;
        if (window[i].first != 0 && !viewOf(held[next++], v)) return ML::kError;
        frames.push_back({v, window[i].second});
    }
    if (window.size() > 1) line += " window=" + std::to_string(window.size());
    if (target == ML::Plugin::kTarget_UpRes) return renderUpRes(host, in, out, state);
    if (target == ML::Plugin::kTarget_Depth) {
        if (testMode()) {
            depthRule(in, out);
        } else {
            cv::Mat const depth = mlplugin::estimateDepth(mlplugin::rgba32(in, in.rect));
            mlplugin::writeInto(depth, cv::Point(in.rect.x0, in.rect.y0), out);
        }
        return ML::kSuccess;
    }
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
        int const at = frame + window[i].first;
        auto const name = ML::StringTImp<char>::make("regions_" + std::to_string(target) + "_" + std::to_string(at));
        auto const cached = host->getCachedOrCompute(state, &job, name, sizeof(Regions), &detect);
        if (cached.status != ML::kSuccess || !cached.value) return cached.status == ML::kSuccess ? ML::kError : cached.status;
        samples.push_back({window[i].first, window[i].second, *static_cast<Regions const*>(cached.value->data())});
    }
    Regions const regions = samples.size() > 1 ? smoothRegions(samples) : samples[0].regions;
    regionMatte(regions, host->getFloatParam(state, 500, 0), host->getFloatParam(state, 501, 0), out);
    return ML::kSuccess;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t mlMain(ML::Plugin::Host* host, void* state) {
    readSwitches(host, state);
    int const command = host->getHostCallMode(state);
    int const target = host->getTarget(state);
    Answer const answer = readAnswer(host);
    std::ostringstream head;
    head << "command=" << command << " target=" << target;
    std::string line = head.str();
    ML::Status status = ML::kSuccess;
    if (auto const it = answer.thrown.find(command); it != answer.thrown.end()) {
        record(line + " thrown");
        throw std::runtime_error(it->second);
    }
    if (auto const it = answer.status.find(command); it != answer.status.end()) {
        record(line + " status=" + std::to_string(it->second));
        return it->second;
    }
    if (command == ML::Plugin::kGetQuerySuites) {
        g_modelCount = answer.models;
        host->setQuerySuites(state, ML::Plugin::BackendQuerySuite{&queryInt}, ML::Plugin::PluginQuerySuite{&queryString});
        g_modelCount = -1;
    } else if (command == ML::Plugin::kPrepare || command == ML::Plugin::kRender) {
        std::ostringstream p;
        p << " frame=" << host->getCurrentFrameIdx(state) << " frames=" << host->getNumFrames(state)
          << " model=" << host->getIntParam(state, 3, 0) << " p4=" << host->getFloatParam(state, 4, 0)
          << " p200=" << host->getFloatParam(state, 200, 0) << " p400=" << host->getFloatParam(state, 400, 0)
          << " p500=" << host->getFloatParam(state, 500, 0) << " p501=" << host->getFloatParam(state, 501, 0)
          << " p502=" << host->getIntParam(state, 502, 0) << " p503=" << host->getIntParam(state, 503, 0)
          << " p504=" << host->getFloatParam(state, 504, 0);
        line += p.str();
        status = hasModel(target) ? render(host, state, target, line) : ML::kError;
    } else if (command == ML::Plugin::kInitialize) {
        // The host's answers to what no operator sets: unknown parameters, the device and backend
        // of the environment, the logger's level.
        std::ostringstream p;
        auto const backend = host->getBackendName(state);
        ML::Logger* logger = host->getLogger();
        p << " p300=" << host->getFloatParam(state, 300, 7) << " i0=" << host->getIntParam(state, 0, 7)
          << " device=" << host->getDeviceId(state) << " backend=" << (backend ? "'" + ML::text(backend) + "'" : "null")
          << " level=" << (logger ? logger->getLevel() : -1);
        line += p.str();
    } else {
        status = ML::kError;
    }
    record(line + " status=" + std::to_string(status));
    return status;
}

extern "C" __attribute__((visibility("default"))) void mlShutdown() {
    std::lock_guard<std::mutex> lock(cascades().mutex);
    cascades().idle.clear();
    cascades().path.clear();
}
