// Depth (target 9): a classical single-image estimate (Depth.h); test mode writes 2 L - 1.
#include "outside/mlplugin/Calls.h"
#include "outside/mlplugin/Depth.h"

namespace mlplugin {
namespace {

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

}  // namespace

ML::Status renderDepth(View const& in, View const& out) {
    if (testMode()) {
        depthRule(in, out);
    } else {
        cv::Mat const depth = estimateDepth(rgba32(in, in.rect));
        writeInto(depth, cv::Point(in.rect.x0, in.rect.y0), out);
    }
    return ML::kSuccess;
}

}  // namespace mlplugin
