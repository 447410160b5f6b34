#pragma once
// A reference-counted image.
#include "core/Intrusive.h"

namespace fxx {

class Image : public intrusive_base {
public:
    // Component type: 1, 2, 4 and 2 bytes per component.
    enum Format : int {
        kFormat_UInt8 = 0,
        kFormat_UInt16 = 1,
        kFormat_Float = 2,
        kFormat_Half = 3,
    };

    // Channels held. RGB and RGBA images store four components per pixel, dual images two, every
    // other mask one.
    enum ChannelMask : unsigned {
        kChannelMask_A = 1,
        kChannelMask_R = 2,
        kChannelMask_G = 4,
        kChannelMask_B = 8,
        kChannelMask_RGB = 14,
        kChannelMask_RGBA = 15,
        kChannelMask_Dual = 768,
    };

    enum AlphaType : int {
        ALPHA_UNKNOWN = 0,
        ALPHA_OPAQUE = 1,
        ALPHA_STRAIGHT = 2,
        ALPHA_PREMULT = 3,
    };

    // Where the pixels live.
    enum Type : int {
        kType_Host = 0,
        kType_Device = 1,
        kType_Engine = 100,
    };

    ~Image() override = default;
};

}  // namespace fxx
