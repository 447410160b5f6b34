#pragma once
// "getChannel" (ops/colour/getChannel.cpp): one channel of its input as a matte, as its parents
// set it.
#include "imaging/Channels.h"

namespace fxx::ops {

struct GetChannel {
    static constexpr char kName[] = "getChannel";
    using Channel = channels::Channel;
    struct Params {
        Channel channel = Channel::Alpha;
    };
};

}  // namespace fxx::ops
