/*
 * Gives parents the operator's name and a typed parameter set whose defaults equal those the
 * operator declares for its controls. A default set has the mode Off, which passes the input
 * through.
 */
#pragma once
// "mattePostProcess" (tracking/pickwell/mattePostProcess.cpp) as its parents set it.
#include <cstdint>

#include "core/Geometry.h"

namespace fxx::ops {

struct MattePostProcess {
    static constexpr char kName[] = "mattePostProcess";
    // The menus (tracking/pickwell/PickwellLists.h), in their order.
    enum class Mode { Off, On, MaskUnchosenPixels, ViewMatteSource };
    enum class Channel { None, Luma, Red, Green, Blue, Alpha, Key };
    enum class MatteType { Levels, Threshold, Range, Slice };
    // Cast by number to the dilateErode operator's own quality enum, so the order must match that
    // one too.
    enum class DilateQuality { Fast, High };
    struct Params {
        Mode mode = Mode::Off;
        Channel channel = Channel::None;
        float opacity = 100;
        MatteType type = MatteType::Levels;
        float preSmoothing = 0, preserveContrast = 90;
        float blackLevel = 0, whiteLevel = 100, threshold = 50;
        // A slice becomes a range of center plus and minus half the width: the defaults keep 25 to
        // 75.
        float rangeFrom = 0, rangeTo = 100, sliceCenter = 50, sliceWidth = 50, softness = 8;
        Pixel colorA{0.6667f, 0.549f, 0.5098f, 1}, colorB{0.8235f, 0.5882f, 0.549f, 1};
        float hueSoftness = 25, satSoftness = 25, lumaSoftness = 30, clipBlack = 0, clipWhite = 100, gamma = 1;
        float choke = 0;
        DilateQuality dilateQuality = DilateQuality::Fast;
        float dilation = 0, blur = 0;
        bool invert = false;
    };
};

}  // namespace fxx::ops
