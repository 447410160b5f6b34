#pragma once
// "grunge" (effects/filmlook/grunge.cpp), the worn film print, as its parents create it. It hands
// its input on (the look is not rendered yet), so a parent sets nothing; parents show its
// parameters under a scope.

namespace fxx::ops {

struct Grunge {
    static constexpr char kName[] = "grunge";
    // The blemish layers' "<layer>.type": light or dark marks.
    enum class Blemish { Negative, Positive };
    struct Params {};
};

}  // namespace fxx::ops
