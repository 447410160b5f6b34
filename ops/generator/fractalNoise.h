#pragma once
// "fractalNoise" (ops/generator/fractalNoise.cpp) as its parents set it.
#include <vector>

#include "core/Export.h"
#include "core/Geometry.h"

namespace fxx::ops {

struct FractalNoise {
    static constexpr char kName[] = "fractalNoise";
    struct Params {
        float scale = 20;
        float biasX = 0;
        float biasY = 0;
        float lacunarity = 2.02f;
        float increment = 1;
        float octaves = 3.3f;
        float amplitude = 1;
        float lift = 0;
    };
};

// The CPU's rows of "fractalNoise" with these parameters in a frame of `frame` (the output's
// size), columns x0 .. x0 + width - 1: the values its pixels get, to the bit, for a parent that
// uses each row as it is made rather than a picture of them.
class FXX_EXPORT FractalNoiseRows {
public:
    FractalNoiseRows(FractalNoise::Params const& p, Size frame, int x0, int width);
    // Row y's values into out (width floats).
    void row(int y, float* out) const;

private:
    FractalNoise::Params p_;
    float ih_ = 0;
    int n_ = 0;            // whole octaves
    float rho_ = 0;        // the fractional octave's share
    float w_[65] = {};     // the octaves' weights, the fractional octave's at w_[n_]
    std::vector<float> ax_;  // the columns' coordinates
};

}  // namespace fxx::ops
