#pragma once
// What the host's capability bits (framework/Caps.h) mean to the matte blocks.
#include "framework/Caps.h"

namespace fxx::hostword {

// The host composites: the blocks offer a "composite" output and run their final stage.
inline bool composites(Host const* host) { return hostHas(host, HostCap::Bit1); }
// The host premultiplies composited results itself.
inline bool premultiplies(Host const* host) { return hostHas(host, HostCap::Bit2); }
// The host takes holdout and garbage mattes.
inline bool holdouts(Host const* host) { return hostHas(host, HostCap::Bit25); }

// Whether the block offers to premultiply its result: the host composites and does not premultiply
// itself.
inline bool offersPremultiply(Host const* host) { return composites(host) && !premultiplies(host); }

}  // namespace fxx::hostword
