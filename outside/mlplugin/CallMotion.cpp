// Frames between two (target 5), synthesised along motion measured both ways (Interpolation.h),
// and the motion itself (target 3) from a frame to the next: OpenCV's DIS optical flow (the first
// model) or the two-way motion of Motion.h (the second, the motion blur's).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "outside/mlplugin/Calls.h"
#include "outside/mlplugin/Interpolation.h"
#include "outside/mlplugin/Motion.h"

namespace mlplugin {
namespace {

// The clip's cache entry: its frame count, computed once per clip (the host keys it by the clip).
ML::Status clipEntry(void* state, void* user, ML::Buffer* buffer) {
    auto* host = static_cast<Host*>(user);
    if (!buffer || buffer->getSize() < std::int64_t(sizeof(std::int32_t)) || !buffer->data()) return ML::kError;
    *static_cast<std::int32_t*>(buffer->data()) = host->getNumFrames(state);
    return ML::kSuccess;
}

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

}  // namespace

// The frames the position reads: in prepare (descriptors) the host learns which to have ready.
ML::Status renderInterpolation(Host* host, void* state, ML::Ptr<ML::Image> const& output, std::string& line) {
    bool const prepare = host->getHostCallMode(state) == ML::Plugin::kPrepare;
    // The position's whole part within the frame index's type (a position beyond it, or not a
    // number, holds the nearest end).
    double const x = host->getFloatParam(state, 400, 0);
    double const whole = std::isfinite(x) ? std::clamp(std::floor(x), double(std::numeric_limits<int>::min()),
                                                       double(std::numeric_limits<int>::max()))
                                          : 0.0;
    int const i = int(whole);
    float const f = std::isfinite(x) && x - whole > 0 && x - whole < 1 ? float(x - whole) : 0.0f;
    ML::Image::Rect const rect = output ? output->getRect() : ML::Image::Rect{};
    HeldFrames held;
    if (ML::Status const s = readFrames(host, state, i, 0, f > 0 ? 1 : 0, rect, prepare, held); s != ML::kSuccess)
        return s;
    std::vector<View> const& frames = held.views;
    line += " asked=" + std::to_string(i) + (f > 0 ? ".." + std::to_string(frameAt(i, 1)) : "");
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

// The flow from frame i to i + 1 into a two-channel output (prepare: the two frames' descriptors).
ML::Status renderFlow(Host* host, void* state, ML::Ptr<ML::Image> const& output, std::string& line) {
    bool const prepare = host->getHostCallMode(state) == ML::Plugin::kPrepare;
    int const frame = host->getCurrentFrameIdx(state);
    ML::Image::Rect const rect = output ? output->getRect() : ML::Image::Rect{};
    HeldFrames held;
    if (ML::Status const s = readFrames(host, state, frame, 0, 1, rect, prepare, held); s != ML::kSuccess) return s;
    std::vector<View> const& frames = held.views;
    line += " asked=" + std::to_string(frame) + ".." + std::to_string(frameAt(frame, 1));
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
    if (host->getIntParam(state, 3, 0) == 0) {
        cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_FAST)
            ->calc(mlplugin::grey8(frames[0], out.rect), mlplugin::grey8(frames[1], out.rect), flow);
    } else {
        // The second model: the two-way motion of Motion.h, each flat surface holding one move,
        // each pixel's move where it can be seen in the next frame, else its surroundings'
        // (background about to be covered moves as the background), enlarged from the working
        // size.
        cv::Size const full(out.rect.width(), out.rect.height()), size = mlplugin::workingSize(full);
        cv::Mat const a = mlplugin::workingPicture(mlplugin::rgba32(frames[0], out.rect), size);
        cv::Mat const b = mlplugin::workingPicture(mlplugin::rgba32(frames[1], out.rect), size);
        TwoWay const both = mlplugin::heldOnFlatSurfaces(a, b, mlplugin::twoWayMotion(a, b));
        flow = mlplugin::visible(both.forward, both.trustForward);
        if (size != full) {
            cv::Mat large;
            cv::resize(flow, large, full, 0, 0, cv::INTER_LINEAR);
            flow = large * (double(full.width) / size.width);
        }
    }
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

}  // namespace mlplugin
