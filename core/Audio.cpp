/*
 * Builds a zeroed sample buffer from a descriptor, reporting a refused size through its status.
 */
#include "core/Audio.h"

#include <new>

namespace fxx {

Audio::Audio(Descriptor const& d) : descriptor(d) {
    if (d.status != 0 || d.sampleCount <= 0) return;
    // Multiplied in 64 bits, so large counts cannot overflow before the limit is checked.
    std::int64_t const total = std::int64_t(d.sampleCount) * std::int64_t(d.channels);
    if (d.channels <= 0 || total > kMaxSamples) {
        descriptor.status = 1;
        descriptor.message = String("audio: buffer too large");
        return;
    }
    try {
        samples.assign(std::size_t(total), 0.0f);
    } catch (std::bad_alloc const&) {
        descriptor.status = 1;
        descriptor.message = String("audio: out of memory");
    }
}

}  // namespace fxx
