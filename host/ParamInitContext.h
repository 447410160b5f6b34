#pragma once
// FxxPlug4::ParamInitContext: replays the driver's declaration passes to create the host's
// parameters through the parameter creation API: every operator and hosted parameter under the
// host identifier the driver recorded, with the conversions the host's controls need (percent
// sliders, angles, colours, points, sizes with gang toggles, paths with their buttons, popups).
#include <cstdint>
#include <vector>

#include "core/Geometry.h"
#include "host/Driver.h"
#include "platform/fxplug/FxAPIs.h"

namespace FxxPlug4 {

class ParamInitContext : public DriverInitContext {
public:
    ParamInitContext(Driver* driver, FxAPIManager* apiManager);

    InitContext& addInput(fxx::ID const&, fxx::PortDef const&) override { return *this; }
    InitContext& addOutput(fxx::ID const&, fxx::PortDef const&) override { return *this; }
    InitContext& addParameter(fxx::ID const& id, fxx::ParamDef const& definition) override;
    InitContext& beginGroup(fxx::ID const& id, fxx::String const& label, GroupMode mode) override;
    InitContext& endGroup() override;
    // Both passes, then the end of the group that holds the effect's parameters.
    void init() override;

    bool hasViewMenu() const { return viewMenu; }
    // The "View" popup at the first declaration of the first pass (for several outputs), and the
    // group that holds the effect's parameters at the first declaration of the second.
    void addViewMenu();
    // The push-button selector of a button or file parameter; generic buttons take doButton01 to
    // doButton08 in turn and keep theirs; an empty selector when all eight are taken.
    FxSelector getButtonSelector(fxx::ID const& id);

    // Default colours as the host's controls show them (sRGB encoded).
    static float mapDefaultColor(float value);
    static fxx::Pixel mapDefaultColor(fxx::Pixel const& pixel);

    FxAPIManager* apiManager;
    FxParameterCreationAPI_v5* creation;
    std::int32_t groupDepth = 0;
    std::int32_t created = 0;
    bool viewMenu = false;

private:
    void createNumber(fxx::String const& label, std::int32_t h, fxx::ParamDef const& def, FxParameterFlags flags);
    void createSize(fxx::String const& label, std::int32_t h, fxx::ParamDef const& def, FxParameterFlags flags);
    void createText(fxx::ID const& id, fxx::String const& label, std::int32_t h, fxx::ParamDef const& def);

    bool topGroupOpen_ = false;
    std::vector<bool> groupsStarted_;
};

}  // namespace FxxPlug4
