/*
 * Turns a seed and a frame into a signed brightness offset in two stages. makeEvents walks the
 * frames from 0, drawing from one random stream, and lists events past the target; evaluate finds
 * the two events round a frame, shapes a rise and fall between them and blends in noise. The list
 * must be made with the same parameters that evaluate gets. The order of the draws is part of the
 * result: one more or one fewer shifts all later events.
 */
#include "ops/generator/FlickerCurve.h"

#include <algorithm>
#include <cmath>

#include "imaging/MersenneRandom.h"
#include "imaging/Philox.h"
#include "imaging/ResampleFilter.h"

namespace fxx::flicker {

namespace {

float const kPi = 3.1415927f;

// A uniform draw: the tempered word times a constant just below 1 / (2^32 - 1), in double, then
// rounded to float.
float draw(MersenneRandom& random) { return float(double(random.nextInt()) * 2.328306437080797e-10); }

// The chance that an event starts on frame j: one event every N = trunc(I) frames when the
// randomness is 0, a chance of 1 / I on every frame when it is 1.
float chance(int j, float I, float r) {
    int const n = std::max(1, int(I));
    // With I = 4 and r = 0.5, the chance is 0.625 at m = 0 and falls to 0.0625 at m = 2, midway
    // between the regular beats.
    int const m = j % n;
    float p = r * ((1.0f - r) * (std::fabs(2.0f * float(m) / I - 1.0f) - 1.0f) + 1.0f) / I;
    if (m == 0) p += 1.0f - r;
    return p;
}

float intensity(CurveParams const& p, float u) { return 1.0f + p.intensityRandomness * (0.75f * u + 0.25f - 1.0f); }

}  // namespace

float interval(float speed) { return std::max(1.0f, 4.0f / std::max(0.01f, speed)); }

int frameCounter(double frame, float I) {
    double const v = frame + double(I) / 2.0;
    return int(v + std::copysign(0.49999999999999994, v));
}

std::vector<Event> makeEvents(CurveParams const& p, int target) {
    MersenneRandom random(std::uint32_t(p.seed));
    float const I = interval(p.speed);
    float const r = p.flickerRandomness;
    int j = 0;
    while (draw(random) > chance(j, I, r)) ++j;
    int const j0 = j;
    std::vector<Event> events;
    // The mirrored event draws its intensity before the real first one. The -1 keeps the frames
    // strictly increasing when j0 is 0.
    events.push_back(Event{j0 == 0 ? -1 : -j0, intensity(p, draw(random))});
    events.push_back(Event{j0, intensity(p, draw(random))});
    // Each frame takes one draw, and a second only if an event starts. Stopping past the target
    // gives evaluate a closing event: with I = 16, r = 0 and target 20, the events are at -1, 0,
    // 16 and 32.
    for (;;) {
        ++j;
        if (draw(random) <= chance(j, I, r)) {
            events.push_back(Event{j, intensity(p, draw(random))});
            if (j > target) break;
        }
    }
    return events;
}

float evaluate(CurveParams const& p, std::vector<Event> const& events, int frame) {
    auto const after = std::upper_bound(events.begin(), events.end(), frame,
                                        [](int f, Event const& e) { return f < e.frame; });
    if (after == events.begin() || after == events.end()) return 0.0f;
    std::size_t const n = std::size_t(after - events.begin());
    float const f = float(frame);
    float const e0 = float(events[n - 1].frame);
    float const ip = events[n - 1].intensity;
    // Keeping the ends at least two frames apart leaves room for a peak and keeps d from being 0:
    // events at 5 and 6 are treated as 5 and 7, with the peak at 6.
    float const e1 = float(std::max(events[n].frame, events[n - 1].frame + 2));
    bool const odd = (n & 1) != 0;

    float const peak = (e0 + 1.0f) + ((e1 - 1.0f) - (e0 + 1.0f)) * p.timeSymmetry;
    float const g = p.style == kBidirectional && odd ? e0 + e1 - f : f;
    float const d = g >= peak ? e1 - peak : peak - e0;
    float const h = 1.0f - std::fabs(g - peak) / d;
    float const s = (p.style == kBrightAndDark || p.style == kBidirectional) && odd ? -ip : ip;

    float o = 0.0f;
    switch (p.type) {
    case kSmooth:
        o = p.style == kBidirectional ? std::sin(h * kPi / 2.0f) : (std::sin((h - 0.5f) * kPi) + 1.0f) / 2.0f;
        break;
    case kSpiky: {
        float const w = 1.0f + p.flatness * 0.5f * (e1 - e0 - 1.0f);
        o = -w < g - peak && g - peak < w ? 1.0f : 0.0f;
        break;
    }
    case kLinear: o = h; break;
    default: break;
    }
    if (p.style == kDarkenOnly) o = -o;
    if (p.flatness >= 0.001f && p.type != kSpiky) {
        // Flatness cuts the curve at k and stretches it back to 1: at 0.5, k is 0.525 and a value
        // of 0.3 becomes 0.571. k stays at 0.05 or more for a flatness up to 1.
        float const k = 1.0f - 0.95f * p.flatness;
        o = std::clamp(o, -k, k) / k;
    }
    float v = s * p.amount * o;

    if (p.noise >= 0.001f) {
        float const q = f / (p.noiseSmoothing * 30.0f + 1.0f);
        float const m = std::floor(q);
        // The seed fills the upper half and the noise step the lower, so successive steps share
        // three of their four values and the spline runs on smoothly.
        std::uint64_t const key = (std::uint64_t(std::uint32_t(p.seed)) << 32) + std::uint64_t(std::int64_t(m));
        float const z4[4] = {PhiloxRandFloatBipolar(key), PhiloxRandFloatBipolar(key + 1), PhiloxRandFloatBipolar(key + 2),
                             PhiloxRandFloatBipolar(key + 3)};
        float z = std::clamp(catmullRomSpline(q - m, 4, z4), -1.0f, 1.0f);
        if (p.style == kBrightenOnly) z = z * 0.5f + 0.5f;
        else if (p.style == kDarkenOnly) z = z * 0.5f - 0.5f;
        v = z * p.noise * p.amount + v - v * p.noise;
    }
    return v;
}

}  // namespace fxx::flicker
