#pragma once
// The process-wide store of raw learned flows, shared by every motion blur instance and render
// thread, so that a frame's flow is computed once while the user scrubs or tweaks the warp. Keys
// name the frames, render size, picture content, clip duration and model; a key's first flow is
// kept (a second store under it is ignored). Emptied after twenty minutes without a hit.
#include <chrono>

#include "core/Export.h"
#include "image/MLCacheOwner.h"

namespace fxx {

class FXX_EXPORT FlowCache : public MLCacheOwner {
public:
    static constexpr std::chrono::seconds kIdleLimit{1200};

    // The process-wide instance, made on first use and destroyed at exit.
    static FlowCache& shared();

    // A private store (tests): its own clock and timer period.
    explicit FlowCache(Clock clock = &std::chrono::steady_clock::now, unsigned long timerPeriodMs = kTimerPeriodMs)
        : MLCacheOwner(kIdleLimit, std::move(clock), timerPeriodMs) {}
};

}  // namespace fxx
