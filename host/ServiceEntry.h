#pragma once
// The service's principal delegate, which records the host application that connected, and the
// effect classes: one class "SLX_<identifier>" per record of the effect table, registered with the
// plug-in runtime when the service is loaded. Every class makes an SLX_FxxEffect for its
// identifier; the classes only name the effect.
#include <optional>
#include <string>

#include "platform/fxplug/FxProtocols.h"

class FxPrincipalSLXPlus : public FxPrincipalDelegate {
public:
    // Keeps copies of the name and version; a missing one leaves the recorded value as it was.
    void didEstablishConnectionWithHost(std::optional<std::string> const& hostName,
                                        std::optional<std::string> const& version) override;
};

// What the connection notice recorded (HVD_hostName and HVD_hostVers); nothing before a notice.
std::optional<std::string> HVD_hostName();
std::optional<std::string> HVD_hostVers();
// Forgets both, as the service does when it ends.
void clearHostIdentity();

// The class name of an effect: "SLX_" followed by its identifier.
std::string effectClassName(char const* effectId);
