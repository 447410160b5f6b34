#pragma once
// "setChannel" (ops/colour/setChannel.cpp): its input with one channel taken from "matte", as its
// parents set it.
#include "imaging/Channels.h"

namespace fxx::ops {

struct SetChannel {
    static constexpr char kName[] = "setChannel";
    using Channel = channels::Channel;
    struct Params {
        Channel channel = Channel::Alpha;
    };
};

}  // namespace fxx::ops
