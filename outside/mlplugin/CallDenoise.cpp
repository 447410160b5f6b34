// Noise (target 1): the footage's own noise estimated and removed (Denoise.h); test mode writes the
// mean of the frame and its two neighbours.
#include <string>
#include <vector>

#include "outside/mlplugin/Calls.h"
#include "outside/mlplugin/Denoise.h"

namespace mlplugin {
namespace {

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

}  // namespace

// The frames denoising reads: in prepare (descriptors only) the host learns which to have ready,
// in render it hands their pixels.
ML::Status renderDenoise(Host* host, void* state, int frame, ML::Image::Rect const& rect, std::string& line) {
    bool const test = testMode();
    bool const prepare = host->getHostCallMode(state) == ML::Plugin::kPrepare;
    HeldFrames held;
    if (ML::Status const s = readFrames(host, state, frame, test ? -1 : 0, test ? 1 : 0, rect, prepare, held);
        s != ML::kSuccess)
        return s;
    std::vector<View> const& frames = held.views;
    if (prepare) return ML::kSuccess;
    auto const output = host->getOutputImage(state, frame, 0);
    View out;
    if (output.status != ML::kSuccess) return output.status;
    if (!viewOf(output.value, out)) return ML::kError;
    if (test) {
        line += " asked=" + std::to_string(frameAt(frame, -1)) + ".." + std::to_string(frameAt(frame, 1));
        meanRule(frames, out);
    } else {
        // The whole frame is filtered (its neighbourhoods do not stop at the rect asked for), then
        // the rect is written; the frame is read in place, and an output over the frame's rect in
        // four channels is written in place (at 4K each copy of a frame costs a frame copy's time).
        auto const strength = host->getIntParam(state, 3, 0) == 0 ? DenoiseStrength::Light : DenoiseStrength::Strong;
        View const& in = frames[0];
        cv::Mat source = headerOf(in);
        if (source.empty()) source = rgba32(in, in.rect);
        bool const sameRect = out.rect.x0 == in.rect.x0 && out.rect.y0 == in.rect.y0 && out.rect.x1 == in.rect.x1 &&
                              out.rect.y1 == in.rect.y1;
        cv::Mat clean = sameRect ? headerOf(out) : cv::Mat();
        bool const inPlace = !clean.empty();
        denoise(source, strength, clean);
        if (!inPlace) writeInto(clean, cv::Point(in.rect.x0, in.rect.y0), out);
    }
    return ML::kSuccess;
}

}  // namespace mlplugin
