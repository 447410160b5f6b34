#pragma once
// What the channel operators ("getChannel", "setChannel", "copyChannel") share: the channel menu
// and a pixel's components by number (0 red, 1 green, 2 blue, 3 alpha), as their kernels
// (image/kernels/image.cl: component, withComponent) read and write them.
#include "core/Geometry.h"
#include "core/String.h"

namespace fxx::channels {

enum class Channel { Red, Green, Blue, Alpha };

// "Red", "Green", "Blue", "Alpha".
inline StringList const& items() {
    static StringList const list{String("Red"), String("Green"), String("Blue"), String("Alpha")};
    return list;
}

inline float component(Pixel const& p, int k) {
    switch (k) {
    case 0: return p.r;
    case 1: return p.g;
    case 2: return p.b;
    default: return p.a;
    }
}

inline Pixel withComponent(Pixel p, int k, float v) {
    switch (k) {
    case 0: p.r = v; break;
    case 1: p.g = v; break;
    case 2: p.b = v; break;
    case 3: p.a = v; break;
    default: break;
    }
    return p;
}

// One value in all four components: how a one-channel result is handed to any layout.
inline Pixel splat(float v) { return Pixel{v, v, v, v}; }

}  // namespace fxx::channels
