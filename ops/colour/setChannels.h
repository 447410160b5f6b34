#pragma once
// "setChannels" (ops/colour/setChannels.cpp): its input with the channels its one-channel inputs
// "red", "green", "blue" and "alpha" give, as its parents run it (nothing to set).

namespace fxx::ops {

struct SetChannels {
    static constexpr char kName[] = "setChannels";
    struct Params {};
};

}  // namespace fxx::ops
