#pragma once
// What the displacement family's two sources share: the map stage (DisplacementMap.cpp) and the
// resampler (DisplacementResample.cpp) report their errors under one name.
namespace fxx::displacementmap {

inline constexpr char kName[] = "prepareDisplacementMap";

}  // namespace fxx::displacementmap
