#pragma once
// A colour gradient: colour stops (a position from 0 to 1 along the gradient and a colour), kept
// in the order given. Readers that build their own ramps (the shape generator) take the stops.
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

    std::vector<Stop> const& stops() const { return stops_; }

private:
    std::vector<Stop> stops_;
};

}  // namespace fxx
