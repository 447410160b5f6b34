#pragma once
// "grain" (effects/filmlook/grain.cpp), synthetic film grain, as its parents create it. It renders
// from nothing yet, so a parent sets nothing; parents show its parameters under a scope.

namespace fxx::ops {

struct Grain {
    static constexpr char kName[] = "grain";
    struct Params {};
};

}  // namespace fxx::ops
