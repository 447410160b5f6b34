// fuzz-sources: host/PluginStateDecode.cpp
// fuzz-links: fxx_platform_foundation
// The plug-in state comes back from the host with every call of a frame. Any bytes must decode to
// a state or to nothing; a state that decodes is read the way the input schedule and the render
// read it (timing numbers, the input parameter map, the schedule), which must hold no surprises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/PluginState.h"

using namespace fxx::platform;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Bytes const bytes(data, data + size);
    std::optional<Dictionary> state = FxxPlug4::decodePluginState(bytes);
    if (!state) return 0;
    double sum = 0;
    for (char const* key : {"rate_num", "rate_den", "effectStart.value", "effectStart.timescale", "source.part",
                            "source.total", "qualityLevel", "GPU Rendering", "View"})
        sum += (*state)[key].doubleValue() + (*state)[key].intValue() + double((*state)[key].longLongValue());
    for (auto const& [key, value] : (*state)[FxxPlug4::kInputParameterMap].dictionaryValue()) {
        if (!key.isString() || !value.isNumber()) std::abort();
        sum += value.unsignedIntValue();
    }
    std::size_t frames = 0;
    for (auto const& [key, value] : (*state)[FxxPlug4::kInputScheduleMap].dictionaryValue()) {
        if (!key.isInteger()) std::abort();
        for (Object const& frame : value.arrayValue()) {
            if (!std::isfinite(frame.doubleValue())) std::abort();
            ++frames;
        }
    }
    if (frames > FxxPlug4::kMaxScheduledFrames) std::abort();
    return sum == 1.2345 ? 1 : 0;
}
