/*
 * Hands every caller the same flow store.
 */
#include "effects/blur/motion/FlowCache.h"

namespace fxx {

FlowCache& FlowCache::shared() {
    // Concurrent first calls wait for one construction.
    static FlowCache instance;
    return instance;
}

}  // namespace fxx
