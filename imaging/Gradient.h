#pragma once
// A colour ramp: colour stops (a position and a colour), kept in the order given (positions are
// expected to ascend; nothing sorts or checks them), evaluated at t by linear interpolation
// between neighbouring stops in single precision. Shape generators fill paths with it; readers
// that build their own ramps (the shape generator's stencils) take the stops.
//
// Evaluation by stop count: none gives transparent black; one gives its colour; two interpolate
// (or extrapolate) along the one interval; three take the first interval below the middle stop
// and the second from it on, extrapolating at both ends; four or more take the first interval
// holding t (its end colours exactly at its ends) and give the first colour when none holds it
// (below the first stop, above the last, NaN). An interval whose stops share one position gives
// its later stop's colour rather than dividing by zero.
//
// Read-only once made: any number of threads may evaluate one gradient.
#include <vector>

#include "core/Geometry.h"

namespace fxx {

class Gradient {
public:
    struct Stop {
        float position = 0;
        Pixel color;
        constexpr bool operator==(Stop const&) const noexcept = default;
    };

    Gradient() = default;
    // The first `count` stops of the array (none for a count below 1).
    Gradient(Stop const* stops, int count);
    explicit Gradient(std::vector<Stop> stops) : stops_(std::move(stops)) {}
    Gradient(Gradient const&) = default;
    Gradient& operator=(Gradient const&) = default;

    // The colour at t.
    Pixel operator()(float t) const;

    std::vector<Stop> const& stops() const { return stops_; }

private:
    std::vector<Stop> stops_;
};

}  // namespace fxx
