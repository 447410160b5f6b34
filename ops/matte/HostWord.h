#pragma once
// Capability bits of the host that shape the matte blocks' declarations and final stages.
#include <cstdint>

#include "core/Host.h"

namespace fxx::hostword {

inline constexpr std::uint32_t kChildHost = 0x1;           // set by a parent for its children
inline constexpr std::uint32_t kCompositingHost = 0x2;     // a "composite" output and a final stage
inline constexpr std::uint32_t kPremultiplyingHost = 0x4;  // with 0x2: the host premultiplies itself
inline constexpr std::uint32_t kHoldoutHost = 0x2000000;   // holdout and garbage mattes

// The host's word; no host (a parent without one) counts as the package's own, which has none of
// these bits.
inline std::uint32_t of(Host const* host) { return host ? host->flags() : 0; }

// Whether the block offers to premultiply its result: the host composites and does not premultiply
// itself.
inline bool offersPremultiply(Host const* host) {
    return (of(host) & (kCompositingHost | kPremultiplyingHost)) == kCompositingHost;
}

}  // namespace fxx::hostword
