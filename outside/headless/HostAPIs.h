#pragma once
// The headless host's API manager: every API object of an effect instance, over the instance's
// parameters, timeline, viewer and analysis. A test can withhold any protocol; the manager then
// answers null for it, as a host that does not offer it would.
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/fxplug/FxAPIs.h"

namespace fxx::headless {

class EffectInstance;

class HostAPIManager : public FxAPIManager {
public:
    explicit HostAPIManager(EffectInstance& instance);
    ~HostAPIManager() override;

    FxAPIObject* apiForProtocolNamed(std::string_view protocolName) override;

    void withhold(std::string protocolName);
    void offer(std::string const& protocolName);

    // Undo actions opened and closed through the action API.
    int actionsStarted() const;
    int actionsEnded() const;
    int openActions() const { return actionsStarted() - actionsEnded(); }

private:
    struct Objects;
    std::unique_ptr<Objects> objects_;
    std::set<std::string, std::less<>> withheld_;
};

}  // namespace fxx::headless
