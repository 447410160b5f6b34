#pragma once
// The measures of "extract", for operators that offer their own "Extract On" menu.
#include <cstdint>

#include "core/Export.h"
#include "core/String.h"

namespace fxx::ops {

// "extract" (ops/matte/extract.cpp) as its parents set it.
struct Extract {
    static constexpr char kName[] = "extract";
    // The measures, in the order of the "Extract On" menu ("Alpha" is not offered there).
    enum class Measure : std::int32_t { Luminance, Hue, Saturation, Average, Red, Green, Blue, Cyan, Magenta, Yellow, Alpha };
    struct Params {
        Measure selection = Measure::Luminance;
        float position = 100;  // percent
        float range = 80;      // percent
        bool premultiply = false;
        bool linear = false;            // the measure as it is, without the band window
        std::int32_t channelMask = 1;   // Image::kChannelMask_A: a one-channel matte; RGBA: the colour with the matte as alpha
    };
};

}  // namespace fxx::ops

namespace fxx::op_extract {

// "Luminance", "Hue", "Saturation", "Average", "Red", "Green", "Blue", "Cyan", "Magenta",
// "Yellow": a measure's number is its position, the value of the operator's "selection" ("Alpha",
// 10, is reached by number or by name, not offered).
FXX_EXPORT StringList const& selectionItems();

// The one-channel matte the CPU rows of "extract" give (its "premultiply" off, "channelMask" 1) for
// n pixels of four floats each, read as they are stored, into `matte`: for a parent that weighs
// its own rows by the matte as it makes them, with no picture of the matte between.
FXX_EXPORT void matteRow(ops::Extract::Params const& p, float const* rgba, float* matte, int n);

// The premultiplied form the CPU rows of "extract" give ("premultiply" on, pixels read as they are
// stored), (r m, g m, b m, m), with its colour multiplied by its alpha once more as premultiplying
// multiplies it: ((r m) m, (g m) m, (b m) m, m), n pixels of four floats from `rgba` into `out`.
// For a parent that takes that form as straight colour and premultiplies it: the same bits as the
// operator's picture premultiplied, in one pass and without that picture.
FXX_EXPORT void premultipliedTwiceRow(ops::Extract::Params const& p, float const* rgba, float* out, int n);

}  // namespace fxx::op_extract
