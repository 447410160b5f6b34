#pragma once
// The conformance suite every registered operator runs with its own case table. An operator's test
// file registers its table once, at namespace scope:
//
//     int const conformance = test::addConformance({"blur", {{"size20", {{"size", Value(Point2D{20, 20})}}}}});
//
// and the suite checks, for every case:
//   - no input, no output;
//   - only the requested region is written (pixels of the result outside it are the input's; an
//     operator without inputs, `inputs` empty, gives nothing outside it);
//   - tiles, each given the input over what computeROI says it reads, equal the whole frame;
//   - reads stay inside the declared margins: input pixels outside computeROI made NaN change nothing;
//   - renders on recycled memory full of garbage equal renders on zeroed memory, to the bit;
//   - OpenCL equals the CPU within the operator's stated tolerance.
// Every render is given copies of the pictures, so an operator that writes into its input
// changes only its own and the next render starts from the same pictures.
// An operator's own test file then keeps only its case table and its oracle tests.
#include <string>
#include <utility>
#include <vector>

#include "core/Geometry.h"
#include "core/Value.h"
#include "image/Image.h"

namespace fxx {
class ResourceManager;
}  // namespace fxx

namespace fxx::test {

struct ConformanceCase {
    std::string name;  // letters, digits and underscores
    std::vector<std::pair<std::string, Value>> params;
};

struct ConformanceInput {
    std::string id;
    Image::ChannelMask mask = Image::kChannelMask_RGBA;
};

struct Conformance {
    std::string op;
    std::vector<ConformanceCase> cases;
    std::vector<ConformanceInput> inputs{{"input"}};
    double tolerance = 1e-5;      // OpenCL against the CPU, of full scale
    double tileTolerance = 1e-5;  // tiles against the whole frame
    Size frame{80, 56};
    bool opencl = true;           // the operator has an OpenCL path
    bool needsInput = true;       // without its inputs it gives nothing
    // False for an operator whose documented result depends on the extent of the region it
    // computes (a filter scaled to the region's width): tiles are then not compared with the
    // whole frame. Every other check still runs.
    bool tilesMatch = true;
    // What the operator loads files through (sprites, pictures), when it needs any.
    ResourceManager const* resources = nullptr;
    std::string output = "output";  // the output rendered ("matte" for a selection matte)
};

// Adds the table to the suite of this test program; the value is only there to be kept.
int addConformance(Conformance conformance);

}  // namespace fxx::test
