#pragma once
// The process-wide objects of Depth Map ML (ml/ops/mlDepthEstimation.cpp): its learning library
// host (target 9, initialised once by whichever caller comes first) and the cache of the
// library's raw depth estimates, so that a frame already estimated is not sent to the library
// again. The cache keeps at least 2 estimates and more within 1,000,000,000 bytes, least recently
// used first out, and is emptied when no lookup has hit for 300 s (checked once a second).
#include <chrono>

#include "core/Export.h"
#include "framework/Operator.h"
#include "image/MLCacheOwner.h"
#include "ml/host/MLPluginHost.h"

namespace fxx {

// The depth effect's host; `ctx` gives the log level of the first initialisation (init passes it,
// prepare and eval pass none).
FXX_EXPORT MLPluginHost& depthMapHost(Operator::InitContext const* ctx);

inline constexpr std::chrono::seconds kDepthCacheIdleLimit{300};
FXX_EXPORT MLCacheOwner& depthCache();

}  // namespace fxx
