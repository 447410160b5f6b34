#pragma once
// The parameters of "colorCorrect" (colorCorrect.cpp) that operators wrapping it forward to show
// as their own (OpAdapter::params), under the same identifiers. Header-only, so that an operator of
// any module can forward them without linking the corrector itself (it finds the child by
// identifier).
#include "core/Geometry.h"
#include "core/String.h"

namespace fxx::ops {

// The corrector as its parents set it: the master correction, the flash tint and the three tonal
// ranges (which parents leave at their defaults: off).
struct ColorCorrect {
    static constexpr char kName[] = "colorCorrect";
    // One tonal range: where its weight peaks and how wide it is (percent), then the master's ten
    // controls ("sPos", "sRange", "sHue" ... "sBlue" for the shadows; "m" and "h" likewise).
    struct Range {
        float pos = 0, range = 80;
        float hue = 0, saturation = 0, brightness = 0, contrast = 0, gamma = 0, temperature = 0, cyanMagenta = 0;
        float red = 0, green = 0, blue = 0;
    };
    struct Params {
        float hue = 0, saturation = 0, brightness = 0, contrast = 0, gamma = 0, temperature = 0, cyanMagenta = 0;
        float red = 0, green = 0, blue = 0;
        float tintAmount = 0;
        Pixel tintColor{1.0f, 1.0f, 1.0f, 1.0f};
        Range shadows{.pos = 0, .range = 80};
        Range midtones{.pos = 50, .range = 40};
        Range highlights{.pos = 100, .range = 80};
    };
};

}  // namespace fxx::ops

namespace fxx::colorcorrect {

// "hue", "saturation", "brightness", "contrast", "gamma", "temperature", "cyanMagenta", "red",
// "green", "blue": the master correction without the flash tint.
inline StringList const& baseParams() {
    static StringList const ids{String("hue"),         String("saturation"),  String("brightness"), String("contrast"),
                                String("gamma"),       String("temperature"), String("cyanMagenta"), String("red"),
                                String("green"),       String("blue")};
    return ids;
}

// baseParams, then "tintAmount" and "tintColor".
inline StringList const& masterParams() {
    static StringList const ids = [] {
        StringList list = baseParams();
        list.push_back(String("tintAmount"));
        list.push_back(String("tintColor"));
        return list;
    }();
    return ids;
}

}  // namespace fxx::colorcorrect
