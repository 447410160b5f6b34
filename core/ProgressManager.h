#pragma once
// The host's progress and abort interface as evaluations see it. A plain progress manager never
// asks for an abort and always lets work continue.
#include <cstdint>

namespace fxx {

class ProgressManager {
public:
    virtual ~ProgressManager() = default;
    virtual bool aborted() const { return false; }
    // Reports `done` of `total`; false asks the caller to stop.
    virtual bool progress(std::int32_t done, std::int32_t total) const {
        (void)done;
        (void)total;
        return true;
    }
};

}  // namespace fxx
