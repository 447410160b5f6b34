/*
 * Works out which stretch of audio a render needs and turns the samples into column values. plan()
 * comes first: its step feeds waveformValues(), and its held and copies size the peak hold that
 * placeMarkers() adjusts. The functions share no state and depend on their arguments alone.
 */
#include "audio/vis/AudioVisPlan.h"

#include <algorithm>
#include <cmath>

#include "audio/AudioMessages.h"

namespace fxx::audiovis {

RequestPlan plan(bool frequency, double T, double R, double D, double O, double F, int N) {
    RequestPlan p;
    float const K = float(R * 1000.0);
    double const half = frequency ? 0.0 : D / 2.0;
    // The waveform window is centred on the frame: T = 50, R = 25, D = 0.5 and no offset start at
    // 1.75 s.
    p.start = float(((O + T / R - half) * double(K) - std::trunc(F * double(K))) / double(K));
    // At least one sample per column; N must be above 0 for the division below.
    p.window = std::max<std::int64_t>(std::int64_t(std::trunc(D * kRate)), N);
    p.step = std::max<std::int64_t>(p.window / N, 1);
    // A start before time 0 still lands its samples on multiples of step: the remainder is taken
    // non-negative.
    std::int64_t const s = std::int64_t(std::trunc(double(p.start) * kRate));
    // With step 220, s = -5 gives r = 215, moving the start back to -220.
    p.r = ((s % p.step) + p.step) % p.step;
    p.held = frequency ? std::int64_t(std::trunc(R * F)) : 0;
    p.copies = frequency && F > 0 ? p.held + 1 : 1;
    // The waveform asks for r more samples because its start moves back by r.
    p.samples = (frequency ? p.window : p.window + p.r) * p.copies;
    p.time = frequency ? double(p.start) : double(p.start) - double(p.r) / kRate;
    return p;
}

std::vector<float> waveformValues(float const* samples, std::int64_t count, double duration, int rate, int N,
                                  std::int64_t step, bool shifted) {
    std::vector<float> v(std::size_t(N), 0.0f);
    if (count <= 0) return v;
    std::int64_t const L = std::int64_t(std::trunc(duration * rate));
    std::int64_t const top = std::max<std::int64_t>(std::min(L, count - 1), 0);
    // Reads past either end repeat the edge sample, so the three-sample mean needs no special case
    // there.
    auto at = [&](std::int64_t n) { return samples[std::clamp<std::int64_t>(n, 0, top)]; };
    std::int64_t const e = shifted ? 1 : 0;
    for (int i = 0; i < N; ++i) {
        std::int64_t const j = (i + e) * step;
        v[std::size_t(i)] = (at(j - 1) + at(j) + at(j + 1)) / 3.0f;
    }
    return v;
}

// Bars skip the height test because coverage() sizes them from S.
bool solid(int N, float roundness, float width, float height, int displayStyle, int dotStyle) {
    return N >= 128 && roundness == 0.0f && width >= 1.0f &&
           (displayStyle == 0 || (displayStyle == 1 && dotStyle == 0 && height == 1.0f));
}

void placeMarkers(std::vector<float>& held, std::vector<float> const& current, float scale, int N) {
    // Written this way, the test also turns away a NaN scale.
    if (!(scale > 0)) return;
    float const units = scale * float(N);
    for (std::size_t k = 0; k < held.size() && k < current.size(); ++k) {
        float const u = std::round(held[k] * units);
        // With 10 units, held 0.52 and current 0.48 both round to 5, so held becomes 0.4.
        if (u == std::round(current[k] * units)) held[k] = std::max(0.0f, (u - 1.0f) / units);
    }
}

String missingAudioMessage(std::int32_t status, String const& path, String const& watchFolder) {
    return audioStatusMessage(status, path, watchFolder);
}

}  // namespace fxx::audiovis
