#include "audio/FrequencyGraph.h"

#include <algorithm>

namespace fxx {

namespace GEN3::AudioReactor {

namespace {
StringList list(std::initializer_list<char const*> items) {
    StringList out;
    for (char const* item : items) out.push_back(String(item));
    return out;
}
}  // namespace

StringList FrequencyResolutionList() {
    static StringList const items = list({"32", "64", "128", "256", "512", "1024"});
    return items;
}
StringList ChannelList() {
    static StringList const items = list({"Mixed", "Left", "Right"});
    return items;
}
StringList ShowGraphOptions() {
    static StringList const items = list({"Yes", "No", "With Black Background"});
    return items;
}
StringList FalloffOptions() {
    static StringList const items = list({"Unused (Immediate)", "Linear", "Quadratic Hard", "Quadradic Soft", "Sustain",
                                          "Build Up to Max", "Build Up Indefinitely"});
    return items;
}
StringList SamplerOptions(bool withLink) {
    static StringList const plain = list({"Box Percentage", "Max Frequency", "Toggle ON/OFF"});
    static StringList const linked =
        list({"Box Percentage", "Max Frequency", "Toggle ON/OFF", "Link to Sampler from Apply Options A"});
    return withLink ? linked : plain;
}
StringList EffectOnParamOptions() {
    static StringList const items = list({"Replace Value", "Add to Value", "Subtract from Value"});
    return items;
}
StringList OutputRangeOptions() {
    static StringList const items =
        list({"Custom", "0 to Current Value", " Current Value to 0", "0 to Max", "Max to 0", "Min to Max", "Max to Min",
              "Current Value to Max", "Max to Current Value", "Current Value to Min", "Min to Current Value"});
    return items;
}

float EvaluateReactorOutput(FrequencyGraph const* graph, std::int32_t k, float const* m, float a) {
    if (!graph || graph->samplerOutputs.empty()) return a;
    float const m0 = m ? m[0] : 0, m1 = m ? m[1] : 0;
    float result = a;
    for (SamplerOutput const& s : graph->samplerOutputs) {
        if (s.applyIndex != k) continue;
        float lo = 0, hi = a;
        switch (s.rangeMode) {
        case 0: lo = s.min * 0.01f * m0, hi = s.max * 0.01f * m1; break;
        case 1: lo = 0, hi = a; break;
        case 2: lo = a, hi = 0; break;
        case 3: lo = 0, hi = m1; break;
        case 4: lo = m1, hi = 0; break;
        case 5: lo = m0, hi = m1; break;
        case 6: lo = m1, hi = m0; break;
        case 7: lo = a, hi = m1; break;
        case 8: lo = m1, hi = a; break;
        case 9: lo = a, hi = m0; break;
        case 10: lo = m0, hi = a; break;
        default: break;
        }
        float const v = lo + (hi - lo) * s.value;
        switch (s.effectOnParam) {
        case 0: result = a + (v - a) * s.strength; break;
        case 1: result += v * s.strength; break;
        case 2: result -= v * s.strength; break;
        default: break;
        }
    }
    return result;
}

}  // namespace GEN3::AudioReactor

namespace GEN3 {

bool getReasonableFrequencyValues(GEN2::AudioReactor::AudioDataFormat& format, std::int32_t N, float r, float low,
                                  float high) {
    if (!(low < high) || N <= 0 || !(r > 0)) return false;
    float w = r / float(N);
    std::int64_t M = N;
    if (float(N / 2) * w > high) {
        float H = high;
        std::int64_t before = 0;
        do {
            before = M;
            w *= 0.5f;
            H *= 2;
            M *= 2;
            // Past the cap the transform is refused before it is ever allocated.
            if (4 * M > GEN2::kMaxFftSize) return false;
        } while (float(before) * w > H);
    }
    std::int32_t const fftSize = std::int32_t(4 * M);
    float const binWidth = w * 0.25f;
    std::int32_t const bound = std::max(1, fftSize - 1);
    std::int32_t firstBin = bound;
    for (std::int32_t u = 0; u < bound; ++u)
        if (float(u) * binWidth > low) {
            firstBin = u;
            break;
        }
    std::int32_t endBin = -1;
    for (std::int32_t v = firstBin; v < fftSize - 1; ++v)
        if (float(v) * binWidth > high) {
            endBin = v - 1;
            break;
        }
    if (endBin >= 0) {
        if (endBin <= firstBin) return false;
    } else {
        endBin = N;
        if (firstBin >= N) return false;
    }
    endBin = std::min(endBin, fftSize / 2 + 1);
    format.outputCount = N;
    format.fftSize = fftSize;
    format.firstBin = firstBin;
    format.endBin = endBin;
    format.binWidth = binWidth;
    return true;
}

}  // namespace GEN3

}  // namespace fxx
