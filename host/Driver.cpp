#include "host/Driver.h"

#include <cstdio>

#include "core/Log.h"
#include "framework/OperatorManager.h"
#include "host/FcpHost.h"
#include "host/FilterDef.h"
#include "host/Platform.h"
#include "host/PluginContext.h"
#include "tracking/QuireProjectData.h"

namespace FxxPlug4 {

namespace {

fxx::ID const kMaskAndTrackOwner("maskAndTrackHosted");
fxx::ID const kPulsewindOwner("pulsewindHosted");
fxx::ID const kCompareModeOwner("compareModeHosted");

void logDriverLine(char const* a, char const* b) {
    if (fxx::Log::enabled()) *fxx::Log::instance() << a << b << "\n";
}

}  // namespace

std::int32_t hostCount(fxx::ParamDef const& def) {
    if (def.type == fxx::ParamDef::kType_Pair) return (def.flags & fxx::ParamDef::kFlag_Ganged) ? 3 : 2;
    if (def.type == fxx::ParamDef::kType_Path) return 2;
    return 1;
}

Driver::Driver(FilterSet const* filterSet, FilterSet::Filter const* filter)
    : filterSet(filterSet),
      filter(filter),
      freeSelectors{"doButton08", "doButton07", "doButton06", "doButton05",
                    "doButton04", "doButton03", "doButton02", "doButton01"},
      flags(fxx::OperatorManager::get().operatorFlags(filter->id)) {}

Driver::~Driver() = default;

void Driver::init() {
    fxx::Mutex::ScopedLock lock(mutex);
    if (op) return;
    DriverInitContext ctx(this);
    ctx.init();
    Platform* p = platform();
    if (op && !libraryHandle && p && p->isConnected()) libraryHandle = p->openEffect(filter->id.c_str());
}

Platform* Driver::platform() const { return filterSet ? filterSet->platform : nullptr; }

FxSelector Driver::getNextButtonSelector() {
    if (freeSelectors.empty()) {
        // Past the eighth generic button the numbering goes on, so every button keeps a selector
        // of its own ("doButton09", ...); the effect instance answers each one it finds recorded.
        for (int n = 9;; ++n) {
            char name[24];
            std::snprintf(name, sizeof name, "doButton%02d", n);
            if (!buttonSelectors.count(FxSelector(name))) return FxSelector(name);
        }
    }
    FxSelector s = freeSelectors.back();
    freeSelectors.pop_back();
    return s;
}

fxx::ID Driver::idFromIndex(std::int32_t hostId) const {
    auto it = hostIds.find(hostId);
    return it == hostIds.end() ? fxx::ID() : it->second;
}

Driver::Param const* Driver::findParam(fxx::ID const& id) const {
    auto it = params.find(id);
    return it == params.end() ? nullptr : &it->second;
}

std::int32_t Driver::inputParamIndex(fxx::ID const& id) const {
    std::int32_t found = 0;
    for (Input const& i : inputs)
        if (i.id == id) found = i.hostId;
    return found;
}

fxx::ID Driver::inputId(std::uint32_t hostId) const {
    fxx::ID found;
    for (Input const& i : inputs)
        if (i.hostId == std::int32_t(hostId)) found = i.id;
    return found;
}

fxx::ParamTrackSet const* Driver::paramTrackSet() const {
    if (!trackSet) trackSet = fxx::getFilterDef(filter->id).createParamTrackSet();
    return trackSet.get();
}

fxx::Host const* DriverInitContext::host() const { return &FcpHost::instance(); }

fxx::ResourceManager const* DriverInitContext::resources() const {
    PluginContext* context = PluginContext::instance();
    return context ? context->resources.get() : nullptr;
}

std::int32_t DriverInitContext::logLevel() const {
    Platform* p = driver->platform();
    return p ? p->logLevel() : 0;
}

fxx::Operator::InitContext& DriverInitContext::addInput(fxx::ID const& id, fxx::PortDef const& port) {
    if (phase & kRecordInputs) driver->inputs.push_back(Driver::Input{id, port, 0});
    return *this;
}

fxx::Operator::InitContext& DriverInitContext::addOutput(fxx::ID const& id, fxx::PortDef const& port) {
    if (phase & kRecordOutputs) {
        std::int32_t index = std::int32_t(driver->outputs.size());
        driver->outputs.emplace(id, Driver::Output{id, port, index});
    }
    return *this;
}

bool DriverInitContext::counts(fxx::ParamDef const& def) const {
    bool const input = def.type == fxx::ParamDef::kType_Input;
    return ((phase & kInputParams) && input) || ((phase & kParams) && !input);
}

fxx::Operator::InitContext& DriverInitContext::addParameter(fxx::ID const& id, fxx::ParamDef const& def) {
    if ((def.flags & fxx::ParamDef::kFlag_Internal) || !diskIds) return *this;
    if (phase & kParams)
        groups_.declare([this](fxx::ID const& group) {
            driver->groupIds[group] = diskIds->getDiskID(group + "_group_start", 1, 0);
        });
    bool const counted = counts(def);
    std::int32_t const count = hostCount(def);
    if (def.type == fxx::ParamDef::kType_Input && counted) {
        fxx::ID const selected(def.defaultValue.toString());
        for (Driver::Input& input : driver->inputs)
            if (input.id == selected) {
                input.hostId = diskIds->getDiskID(id, 1, 0);
                break;
            }
    }
    if (!counted) return *this;
    auto record = [this](fxx::ID const& pid, std::int32_t hostId, std::int32_t n, fxx::ParamDef const& d) {
        driver->params[pid] = Driver::Param{pid, hostId, n, d};
        for (std::int32_t i = 0; i < n; ++i) driver->hostIds[hostId + i] = pid;
        driver->paramOrder.push_back(pid);
        driver->paramDefs.emplace(pid, Driver::ParamDefEntry{d, true});
    };
    std::int32_t const hostId = diskIds->getDiskID(id, count, 0);
    record(id, hostId, count, def);
    if (id.lastSuffix() == "quireLaunch") {
        // The tracker project of this launch button, beside the stable numbering.
        fxx::ID const companion = id.lastBase() + "quireData";
        record(companion, hostId + Driver::kQuireDataOffset, 1,
               fxx::ParamDef::custom(boost::intrusive_ptr<fxx::CustomValueType>(new fxx::QuireProjectData), 0));
    }
    return *this;
}

// A group is numbered at its first parameter (DeclaredGroups), so an empty one takes no identifier
// and, missing from groupIds, is not created in the host either.
fxx::Operator::InitContext& DriverInitContext::beginGroup(fxx::ID const& id, fxx::String const&, GroupMode) {
    if ((phase & kParams) && diskIds) groups_.begin(id);
    return *this;
}

fxx::Operator::InitContext& DriverInitContext::endGroup() {
    if ((phase & kParams) && diskIds) groups_.end([](fxx::ID const&) {});
    return *this;
}

void DriverInitContext::init() {
    // An operator that fails while declaring (a child it cannot configure) leaves the effect without
    // an operator, as an unregistered one does, instead of taking the host down.
    try {
        declareAll();
    } catch (std::exception const& e) {
        std::string const what = std::string(driver->filter->id.c_str()) + ": " + e.what();
        logDriverLine("ERROR: ", what.c_str());
        driver->op.reset();
        driver->uiDef = nullptr;
    }
}

void DriverInitContext::declareAll() {
    fxx::ID const& effect = driver->filter->id;
    if (!driver->op) {
        driver->op.reset(fxx::Operator::create(effect.c_str(), fxx::ID()));
        if (!driver->op) {
            logDriverLine("ERROR: no operator for the effect ", effect.c_str());
            return;
        }
    }
    fxx::DiskIDMap effectIds = fxx::getDiskIDMap(effect, Driver::kEffectBase, fxx::DiskIDMap::kHostFxPlug4);
    fxx::DiskIDMap maskIds = fxx::getDiskIDMap(kMaskAndTrackOwner, Driver::kMaskAndTrackBase, fxx::DiskIDMap::kHostFxPlug4);
    fxx::DiskIDMap pulsewindIds = fxx::getDiskIDMap(kPulsewindOwner, Driver::kPulsewindBase, fxx::DiskIDMap::kHostFxPlug4);
    fxx::DiskIDMap compareIds = fxx::getDiskIDMap(kCompareModeOwner, Driver::kCompareModeBase, fxx::DiskIDMap::kHostFxPlug4);
    fxx::FilterDef const definition = fxx::getFilterDef(effect);

    phase = kFirstPass;
    fxx::ParamTrackSet const* tracks = driver->paramTrackSet();
    bool const mask = (driver->filter->flags & FilterSet::Filter::kFlag_MaskAndTrack) != 0;
    bool const maskAndTrack = mask || (tracks && !tracks->empty());
    bool const compare = definition.hasCompareMode();
    fxx::StringList const pulsewindIdsList = definition.brMenuIds();

    auto declareMaskAndTrack = [&] {
        diskIds = &maskIds;
        owner = Owner::MaskAndTrack;
        driver->maskAndTrack.init(*this, tracks, mask);
    };
    auto declareCompareMode = [&] {
        diskIds = &compareIds;
        owner = Owner::CompareMode;
        driver->compareMode.params().init(kCompareModeOwner, *this);
    };
    auto declareEffect = [&] {
        diskIds = &effectIds;
        owner = Owner::Effect;
        fxx::Operator::InitScope const scope(*driver->op);
        driver->op->init(*this);
    };

    if (maskAndTrack) {
        addInput(fxx::ID("matteLayer"), fxx::PortDef::rgba(fxx::String()).setLabel(fxx::String("Matte Layer")));
        declareMaskAndTrack();
    }
    if (compare) declareCompareMode();
    declareEffect();

    phase = kSecondPass;
    if (maskAndTrack) {
        declareMaskAndTrack();
        if (mask) {
            fxx::Operator* pickwell = driver->maskAndTrack.pickwell.op().get();
            driver->maskAndTrackUiDef = pickwell ? pickwell->uiDef() : nullptr;
        }
    }
    if (compare) {
        declareCompareMode();
        fxx::Operator* hosted = driver->compareMode.op().get();
        driver->compareModeUiDef = hosted ? hosted->uiDef() : nullptr;
    }
    if (!pulsewindIdsList.empty()) {
        diskIds = &pulsewindIds;
        owner = Owner::Pulsewind;
        driver->pulsewind.init(*this, definition.brMenuLabels());
        driver->pulsewindUiDef = driver->pulsewind.uiDef();
    }
    declareEffect();
    driver->uiDef = driver->op->uiDef();
    diskIds = nullptr;
}

}  // namespace FxxPlug4
