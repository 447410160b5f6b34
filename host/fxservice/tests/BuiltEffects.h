#pragma once
// Every effect the service builds, opened one after another through the headless host, for the
// tests that sweep them all in process: on the CPU engine, each on a timeline of one second at 25
// frames per second from 0.
#include <functional>
#include <optional>
#include <string>

#include "framework/OperatorManager.h"
#include "host/FilterSet.h"
#include "host/fxservice/Effects.h"

namespace fxtest {

// `use` with each effect's session (its identifier in session.id); how many effects were opened.
inline int forEachBuiltEffect(fxx::headless::Host& host, std::function<void(fxservice::EffectSession&)> const& use) {
    FilterSet const* set = FilterSet::instance();
    if (!set) return 0;
    fxx::OperatorManager const& registry = fxx::OperatorManager::get();
    int opened = 0;
    for (std::int32_t i = 0; i < set->count; ++i) {
        FilterSet::Filter const& f = set->filters[i];
        if (registry.lookupId(f.id).empty() || registry.isStandIn(f.id)) continue;
        std::string error;
        std::optional<fxservice::EffectSession> session = fxservice::openEffect(host, f.id.str(), &error);
        if (!session) continue;  // not built into this service
        fxservice::renderOnTheCpu();
        fxx::headless::Timeline& timeline = session->instance->timeline();
        timeline.setFrameRate(25, 1);
        timeline.effectStart = timeline.inputStart = kCMTimeZero;
        timeline.effectDuration = CMTimeMake(25, 25);
        ++opened;
        use(*session);
    }
    return opened;
}

}  // namespace fxtest
