#pragma once
// "copyChannel" (ops/colour/copyChannel.cpp): "dest" with one channel taken from "source", as its
// parents set it.
#include "ops/colour/Channels.h"

namespace fxx::ops {

struct CopyChannel {
    static constexpr char kName[] = "copyChannel";
    using Channel = channels::Channel;
    struct Params {
        Channel src = Channel::Alpha;  // "srcChannel": the component of "source"
        Channel dst = Channel::Alpha;  // "dstChannel": the component of "dest" it replaces
    };
};

}  // namespace fxx::ops
