#pragma once
// The host as operators see it when the FxPlug layer drives them: one object for the process.
#include "core/Host.h"

class FcpHost : public fxx::Host {
public:
    static FcpHost const& instance();

    fxx::ID name() const override;                  // "fxplug"
    std::uint32_t flags() const override { return 1; }
    bool supports(std::int32_t feature) const override { return feature == 0 || feature == 1 || feature == 5; }
    std::int32_t integerInfo() const override { return -1; }
    std::optional<std::uint8_t> optionalInfo() const override { return std::uint8_t(0); }
};
