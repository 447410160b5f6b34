#pragma once
// The host application as operators see it, implemented by the host layer.
#include <cstdint>
#include <optional>

#include "core/ID.h"

namespace fxx {

class Host {
public:
    virtual ~Host() = default;

    // The host kind.
    virtual ID name() const = 0;
    // Capability word; operators test single bits of it.
    virtual std::uint32_t flags() const = 0;
    // Feature test by number.
    virtual bool supports(std::int32_t feature) const = 0;
    // A host-specific number.
    virtual std::int32_t integerInfo() const = 0;
    virtual String resolvePath(String const& path) const { return path; }
    // The suite of the given name, or null.
    virtual void* getSuite(char const* name) const {
        (void)name;
        return nullptr;
    }
    // A host-specific byte that may be unset.
    virtual std::optional<std::uint8_t> optionalInfo() const { return std::nullopt; }

    bool hasFeature(std::int32_t feature) const { return supports(feature); }
};

}  // namespace fxx
