#pragma once
// The drawing of the audio visualiser's columns evaluated naively in double precision, written
// from the definition of the cells, shapes and edges; shared by the CPU and OpenCL tests.
#include <vector>

#include "audio/vis/AudioDraw.h"

namespace fxx::audiovis::test {

// The colour of pixel (x, y) by kernel k (double precision throughout).
Pixel referencePixel(Kernel const& k, DrawParams const& p, double x, double y);

// The parameter sets the tests run every kernel through, with values for N columns.
struct DrawCase {
    char const* name;
    DrawParams params;
    std::vector<float> values;
};
std::vector<DrawCase> drawCases(int width, int height);

// How closely two pictures agree: the largest difference and the share of components that
// differ by more than 1e-3 (samples exactly on a hard edge may fall either way).
struct Agreement {
    double maxDiff = 0;
    double share = 0;
};

}  // namespace fxx::audiovis::test
