/*
 * Answers a child operator's requests for input pictures and bounds by passing them to the parent
 * context, with the frame time remapped to form a pair. eval goes through mappedTime, so
 * currentTime and flowMode must be set before it runs. Pictures and boxes are kept in two maps
 * under an input-and-time key, which the const methods fill as they go.
 */
#include "effects/blur/motion/MotionBlurML.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/blur/motion/FlowRender.h"
#include "image/Engine.h"
#include "image/Image.h"

namespace fxx::motionblur {

// Scales with width: a limit of 10 at 3840 wide gives 20 pixels.
float suppressionAt(float limitLowMotion, int frameWidth) { return limitLowMotion * float(frameWidth) / 1920.0f; }

ExecContextML::ExecContextML(OpAdapter const& adapter, Operator::InputContext const& parent)
    : OpAdapter::ExecContext(adapter, parent), parent(&parent) {}

double ExecContextML::mappedTime(double d, double duration) const {
    double const last = std::max(0.0, std::floor(duration - 1.0));
    double const h = currentTime;
    // Any time but the current one gets the previous frame, so with h = 5 a request for 6 yields
    // 4. Frame 0 has no previous frame and falls through to the clamp.
    if (flowMode == 3 && h != 0) return d == h ? h : h - 1;
    if (flowMode == 2 && d >= last && h == last && h > 0) return d == h ? h : h - 1;
    // Nothing before the first frame or past the last one.
    return std::clamp(d, 0.0, last);
}

void ExecContextML::eval(ID const& input, Operator::EvalContext& r) const {
    double const g = mappedTime(r.output.time, r.output.duration);
    // Keyed by the mapped time, so entries stay valid when flowMode changes between passes.
    std::string const key = makeTimeKey(input.str(), g);
    Engine& e = engine ? *engine : *r.output.engine;
    if (auto const hit = frameCache.find(key); hit != frameCache.end()) {
        r.image = e.convert(hit->second, Image::kFormat_Float, Image::kChannelMask_RGBA);
        return;
    }
    Operator::EvalContext k = r;
    k.output.time = g;
    Box const frame(0, 0, r.output.size.width, r.output.size.height);
    k.output.roi = frame;
    k.image.reset();
    parent->eval(input, k);
    if (!k.image) {
        // A failed fetch is not cached; the next request asks the parent again.
        r.image.reset();
        return;
    }
    boost::intrusive_ptr<Image> image = e.convert(e.ready(k.image), Image::kFormat_Float, Image::kChannelMask_RGBA);
    if (!k.output.straightAlpha()) image = e.premultiply(image);
    // A layer covering part of the frame reaches the child at its place on a transparent frame.
    if (!(image->dod == frame)) image = e.copyPadded(image, frame);
    frameCache.emplace(key, image);
    r.image = image;
}

void ExecContextML::prepare(ID const& input, Operator::OutputContext& out) const {
    double const g = out.time < 0 ? 0.0 : std::min(out.time, std::max(0.0, out.duration - 1.0));
    std::string const key = makeTimeKey(input.str(), g);
    if (dodCache.count(key)) return;
    Operator::OutputContext copy = out;
    copy.time = g;
    parent->prepare(input, copy);
    // A non-empty layer is recorded as the requested region, not its own bounds; out itself stays
    // untouched.
    dodCache.emplace(key, copy.dod.isEmpty() ? copy.dod : copy.roi);
}

Box ExecContextML::getDOD(ID const& input, double time) const {
    std::string const key = makeTimeKey(input.str(), time);
    if (!dodCache.count(key)) {
        Box const box = parent->getDOD(input, time);
        dodCache.emplace(key, box);
        if (box.isEmpty()) return box;
    }
    // The time only decides whether the parent is asked; the answer spans all times recorded for
    // this input.
    return recordedDod(input);
}

Box ExecContextML::recordedDod(ID const& input) const {
    std::string const id = input.str();
    Box all;
    bool any = false;
    for (auto const& [key, box] : dodCache) {
        // The id is compared with the key up to its first underscore, so an id containing one
        // never matches.
        if (key.substr(0, key.find('_')) != id || box.isEmpty()) continue;
        all = any ? all.unite(box) : box;
        any = true;
    }
    if (any) return all;
    if (id == "input") return Box(0, 0, 100, 100);
    int const lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    // Inverted limits: left and top at the maximum, right and bottom at the minimum.
    return Box(hi, hi, lo, lo);
}

}  // namespace fxx::motionblur
