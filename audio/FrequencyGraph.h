#pragma once
// The frequency graph: the Pulsewind result of one render, held by reference count and
// immutable once built. It holds the processed spectrum at the graph's time (valueCount values,
// drawn outputScale times taller), one output per active sampler, and the analysis description
// it was built with, so it can be moved to other times.
//
// The bridge helpers below choose the transform and the bins for a band and turn sampler
// outputs into parameter values. A transform longer than GEN2::kMaxFftSize is refused (a low
// high band would otherwise grow it without bound: 20 Hz at 44.1 kHz and "256" asks for
// 2,097,152 samples), so such a band gives no graph.
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "audio/AudioReactor.h"
#include "core/Intrusive.h"
#include "core/String.h"
#include "framework/Operator.h"

namespace fxx {

namespace GEN3::AudioReactor {

// What the host hands over to build a graph: parameter reads (scope "_br" is added here), the
// render's evaluation context (frame position, rate, row origin), the watch folder and the ids
// of the effect parameters the samplers may drive, in menu order.
struct GraphInputContext {
    Operator::InputContext const& context;
    Operator::EvalContext const& evalContext;
    String watchFolder;
    StringList menuIds;
};

// The decoded audio a graph analyses, kept alive by every copy.
struct AudioData {
    std::shared_ptr<std::vector<float> const> samples;  // mono, the whole file
    float duration = 0;                                  // s
    float sampleRate = 0;                                // Hz
    float outputScale = 100;
    std::int32_t sourceKind = 0;
};

struct GraphSettings {
    float frame = 0;
    float frameRate = 0;
    float ticksPerSecond = 0;
    std::int32_t rowOrigin = 0;
    StringList menuIds;
};

struct SamplerOutput {
    std::int32_t applyIndex = 0;  // 1-based into menuIds
    std::int32_t sampler = 0;
    std::int32_t effectOnParam = 0;
    std::int32_t rangeMode = 0;
    std::int32_t useSampler = 1;
    float min = 0;
    float max = 0;
    float strength = 0;
    float value = 0;
};

StringList FrequencyResolutionList();
StringList ChannelList();
StringList ShowGraphOptions();
StringList FalloffOptions();
StringList SamplerOptions(bool withLink);
StringList EffectOnParamOptions();
StringList OutputRangeOptions();

}  // namespace GEN3::AudioReactor

class FrequencyGraph : public intrusive_base {
public:
    float valueCount = 0;
    std::vector<float> values;  // empty in an empty graph and in the message graphs
    float outputScale = 1;
    std::vector<GEN3::AudioReactor::SamplerOutput> samplerOutputs;
    GEN3::AudioReactor::AudioData audio;
    GEN3::AudioReactor::GraphSettings settings;
    GEN2::AudioReactor::AudioDataFormat format;
    // 0 for a graph with a spectrum; the adaptor's message graphs carry the audio answer's code.
    std::int32_t status = 0;
    String statusPath;
    String statusWatchPath;
};

namespace GEN3 {

// Chooses the transform and the bins for resolution N at rate r and the band low … high; false
// (format untouched) when the band holds no bin or the transform would exceed GEN2::kMaxFftSize.
bool getReasonableFrequencyValues(GEN2::AudioReactor::AudioDataFormat& format, std::int32_t N, float rate,
                                  float low, float high);

namespace AudioReactor {
// The graph of the render time: null when "enabled" is off, the band is empty or refused, there
// are no samples, or the time is past the end of the audio without build-up; an empty graph
// (no values, no outputs) before the delayed start.
boost::intrusive_ptr<FrequencyGraph> CreateFrequencyGraph(GraphInputContext const& in, AudioData const& audio);
// The graph moved to another frame position with the same settings; the same graph for its own
// position or the unset time.
boost::intrusive_ptr<FrequencyGraph> ResampleFrequencyGraph(boost::intrusive_ptr<FrequencyGraph> const& graph,
                                                            double frame);
// The new value of a parameter (range min m[0], max m[1], current value a) under the sampler
// outputs that drive apply index k; a without a graph or without outputs.
float EvaluateReactorOutput(FrequencyGraph const* graph, std::int32_t k, float const* minMax, float a);
}  // namespace AudioReactor

}  // namespace GEN3

}  // namespace fxx
