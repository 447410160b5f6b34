#pragma once
// The frequency graph of an audio file, made for one render by the Pulsewind adaptor and held by
// reference count. So far a bare handle: graphs are not built yet, so every render runs without.
#include <cstdint>

#include "core/Intrusive.h"

namespace fxx {

class FrequencyGraph : public intrusive_base {
public:
    // 0 for a graph with a spectrum; 1, 2, 3 for the message graphs (no file, unusable, missing).
    std::int32_t status = 0;
};

}  // namespace fxx
