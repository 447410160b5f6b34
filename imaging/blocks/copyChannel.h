#pragma once
// "copyChannel" (ops/colour/copyChannel.cpp): "dest" with one channel taken from "source", as its
// parents set it. Data only, so it sits on the floor of its lowest parent (imaging/GradientShop),
// below the block.
#include "imaging/Channels.h"

namespace fxx::ops {

struct CopyChannel {
    static constexpr char kName[] = "copyChannel";
    using Channel = channels::Channel;
    static constexpr char kSource[] = "source";  // the picture the channel is taken from
    static constexpr char kDest[] = "dest";      // the picture whose channel it replaces
    struct Params {
        Channel src = Channel::Alpha;  // "srcChannel": the component of "source"
        Channel dst = Channel::Alpha;  // "dstChannel": the component of "dest" it replaces
    };
};

}  // namespace fxx::ops
