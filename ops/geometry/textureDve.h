#pragma once
// "textureDve" (ops/geometry/textureDve.cpp) as its parents set it.
#include "core/Geometry.h"
#include "imaging/EdgeMode.h"

namespace fxx::ops {

struct TextureDve {
    static constexpr char kName[] = "textureDve";
    // The resampling filters, the positions of the "filter" menu.
    enum class Filter { Bilinear, Triangle, Quadratic, Cubic, CatmullRom, Gaussian, Mitchell, Sinc };
    // How the texture is fitted to the frame, the positions of the "fit" menu.
    enum class Fit { None, Stretch, Inside, Outside };
    struct Params {
        float top = 0, bottom = 0, left = 0, right = 0;  // percent of the texture
        Point2D cp[4]{{}, {}, {}, {}};  // spelled out: g++ 12 refuses a designated initialiser that leaves out "cp[4]{}"
        Point2D position{};
        Point2D scale{100, 100};  // percent
        float rotate = 0;  // degrees
        Point2D shear{};   // degrees
        Point2D anchor{};  // percent of the texture
        float displacement = 0;
        Filter filter = Filter::CatmullRom;  // any other value reads as Mitchell
        EdgeMode edgeMode = EdgeMode::Transparent;  // any other value reads as Wrap
        Fit fit = Fit::Inside;  // any other value reads as Stretch

        bool operator==(Params const&) const = default;
    };
};

}  // namespace fxx::ops
