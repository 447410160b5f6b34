#include "outside/mlplugin/Cascade.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>

#include <opencv2/imgproc.hpp>

namespace mlplugin {
namespace {

// The grouping of detectMultiScale.
constexpr double kGroupEps = 0.2;

// Scan position rows a band holds at least: a band also scans the window's height less one step
// of rows below its last position, so thin bands would build their integral sums mostly twice.
constexpr int kMinBandPositions = 48;

void sortRects(std::vector<cv::Rect>& rects) {
    std::sort(rects.begin(), rects.end(), [](cv::Rect const& a, cv::Rect const& b) {
        return std::tie(a.y, a.x, a.height, a.width) < std::tie(b.y, b.x, b.height, b.width);
    });
}

// One task: either one whole scale of the pyramid (the classifier's own call, limited to the
// scale's window), or the rows [y0, y1) of a picture already scaled by `scale`, scanned at the
// classifier's own window with the scan's step of 2.
struct Task {
    float scale;
    cv::Size window;   // the window at this scale, in the frame's pixels, as the one call lists it
    cv::Size placed;   // and as it places a window found at this scale (the factor as float)
    bool whole;        // one call over the frame at this scale's window
    cv::Mat scaled;    // the frame at this scale (bands only)
    int y0 = 0, y1 = 0;  // the band's position rows in `scaled`
    double cost = 0;   // window positions, for the order of the tasks
};

}  // namespace

void detectInOneCall(cv::CascadeClassifier& classifier, cv::Mat const& grey, double scaleFactor, int minNeighbors,
                     cv::Size minSize, std::vector<cv::Rect>& found) {
    found.clear();
    classifier.detectMultiScale(grey, found, scaleFactor, minNeighbors, 0, minSize);
    sortRects(found);
}

bool detectInBands(cv::Mat const& grey, double scaleFactor, int minNeighbors, cv::Size minSize,
                   LendClassifier const& lend, std::vector<cv::Rect>& found) {
    found.clear();
    cv::Size origin;
    if (!lend([&](cv::CascadeClassifier& c) { origin = c.getOriginalWindowSize(); })) return false;
    cv::Size const size = grey.size();
    if (origin.width <= 0 || origin.height <= 0 || size.width < origin.width || size.height < origin.height) return true;

    // The scales as the one call lists them: the factor multiplied up in double, kept as float, and
    // a window (rounded) that still fits the frame and is not below the smallest size.
    std::vector<Task> tasks;
    std::vector<std::pair<float, cv::Size>> scales;
    for (double factor = 1;; factor *= scaleFactor) {
        cv::Size const window(cvRound(origin.width * factor), cvRound(origin.height * factor));
        if (window.width > size.width || window.height > size.height) break;
        if (window.width < minSize.width || window.height < minSize.height) continue;
        scales.push_back({float(factor), window});
    }
    auto placed = [&](float scale) { return cv::Size(cvRound(origin.width * scale), cvRound(origin.height * scale)); };
    double total = 0;
    for (auto const& [scale, window] : scales) {
        cv::Size const scaled(cvRound(size.width / scale), cvRound(size.height / scale));
        total += double(scaled.width) * scaled.height / (scale >= 2 ? 1 : 4);
    }
    int const threads = std::max(1, cv::getNumThreads());
    double const chunk = total / (threads * 6.0);
    for (auto const& [scale, window] : scales) {
        // The one call's step is 2 below a scale of 2 and 1 from there: the bands scan the scaled
        // picture at scale 1, where the step is 2, so only the scales below 2 are cut.
        cv::Size const scaled(cvRound(size.width / scale), cvRound(size.height / scale));
        int const positions = scaled.height - origin.height + 1;  // position rows of the scale
        if (scale >= 2 || positions <= 0) {
            tasks.push_back({scale, window, placed(scale), true, {}, 0, 0, double(scaled.width) * scaled.height});
            continue;
        }
        // The picture at this scale, as the one call makes it: resized to the rounded size (the
        // size alone sets the resize's factors), bilinear with exact arithmetic.
        cv::Mat picture;
        if (scaled == size)
            picture = grey;
        else
            cv::resize(grey, picture, scaled, 0, 0, cv::INTER_LINEAR_EXACT);
        int band = int(chunk * 4 / scaled.width);
        band = std::max(kMinBandPositions, band + (band & 1));  // even: the bands keep the step's rows
        for (int y0 = 0; y0 < positions; y0 += band)
            tasks.push_back({scale, window, placed(scale), false, picture, y0, std::min(positions, y0 + band),
                             double(scaled.width) * std::min(band, positions - y0) / 4});
    }
    // The dearest first, so that the last tasks to start are short.
    std::stable_sort(tasks.begin(), tasks.end(), [](Task const& a, Task const& b) { return a.cost > b.cost; });

    std::vector<cv::Rect> raw;
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    // Each thread scans the tasks it takes with one classifier, and adds its candidates at the end.
    auto scan = [&](cv::CascadeClassifier& c) {
        std::vector<cv::Rect> mine, part;
        for (std::size_t i; (i = next++) < tasks.size(); ++done) {
            Task const& t = tasks[i];
            part.clear();
            if (t.whole) {
                // Only this scale's window lies within [window, window]: its scale alone.
                c.detectMultiScale(grey, part, scaleFactor, 0, 0, t.window, t.window);
                mine.insert(mine.end(), part.begin(), part.end());
                continue;
            }
            // The rows of the band's positions and the window below its last one: positions y0,
            // y0 + 2, ... up to y1 - 2 (y1 - y0 is even but at the scale's last band).
            int const rows = std::min(t.scaled.rows - t.y0, t.y1 - t.y0 + origin.height - 1);
            c.detectMultiScale(t.scaled.rowRange(t.y0, t.y0 + rows), part, scaleFactor, 0, 0, origin, origin);
            // Back to the frame as the one call places a window found at (x, y) of the scale.
            for (cv::Rect const& r : part) {
                int const y = r.y + t.y0;
                if (y < t.y1) mine.push_back(cv::Rect(cvRound(r.x * t.scale), cvRound(y * t.scale), t.placed.width, t.placed.height));
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        raw.insert(raw.end(), mine.begin(), mine.end());
    };
    auto work = [&] {
        try {
            lend(scan);
        } catch (cv::Exception const&) {
            // The task that threw is not done: the scan as a whole fails below.
        }
    };
    // Threads of our own: OpenCV runs one parallel loop of the process at a time, and a loop begun
    // while another thread's runs (a tile's, another frame's) runs on its caller alone.
    int const helpers = std::min<int>(threads, int(tasks.size())) - 1;
    std::vector<std::thread> pool;
    try {
        for (int i = 0; i < helpers; ++i) pool.emplace_back(work);
    } catch (std::system_error const&) {
        // No more threads to be had: those made and this one take every task.
    }
    work();
    for (auto& t : pool) t.join();
    if (done != tasks.size()) return false;
    cv::groupRectangles(raw, minNeighbors, kGroupEps);
    found = std::move(raw);
    sortRects(found);
    return true;
}

}  // namespace mlplugin
