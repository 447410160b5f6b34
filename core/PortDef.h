#pragma once
// The declaration of one operator input or output: label, the channels of an image port (or an
// audio port) and whether it may be left unconnected.
#include <cstdint>

#include "core/String.h"

namespace fxx {

struct PortDef {
    enum DataType : std::int32_t {
        kDataType_Image = 0,
        kDataType_Audio = 1,
    };
    static constexpr std::uint32_t kFlag_Optional = 0x1;
    static constexpr std::uint32_t kFlag_HostHidden = 0x2;  // supplied by a parent, never by a host

    // An image port with the given fxx::Image::ChannelMask (15 RGBA, 1 alpha only).
    explicit PortDef(std::uint32_t channelMask) : channelMask(channelMask), portFlags(0), dataType(kDataType_Image) {}
    explicit PortDef(DataType dataType) : channelMask(0), portFlags(0), dataType(dataType) {}

    static PortDef rgba(String const& label = String()) { return PortDef(15u).setLabel(label); }
    static PortDef alpha(String const& label = String()) { return PortDef(1u).setLabel(label); }
    static PortDef audio(String const& label = String()) { return PortDef(kDataType_Audio).setLabel(label); }

    PortDef& setLabel(String const& text) {
        label = text;
        return *this;
    }
    // Sets or clears the optional bit only.
    PortDef& setOptional(bool optional) {
        portFlags = optional ? (portFlags | kFlag_Optional) : (portFlags & ~kFlag_Optional);
        return *this;
    }
    bool isOptional() const { return (portFlags & kFlag_Optional) != 0; }
    // An optional port only a parent operator supplies.
    PortDef& setParentOnly() {
        portFlags |= kFlag_Optional | kFlag_HostHidden;
        return *this;
    }

    String label;
    std::uint32_t channelMask;  // an fxx::Image::ChannelMask; 0 for audio
    std::uint32_t portFlags;
    DataType dataType;
};

}  // namespace fxx
