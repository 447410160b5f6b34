#pragma once
// The matte source of "matteRepair" and "matteWrap": which quantity of a picture becomes the matte
// they rebuild ("source", label "Use"), and the step that takes it out through their "getChannel"
// and "extract" children.
#include <cstdint>

#include "core/ParamDef.h"
#include "framework/Composite.h"
#include "framework/Filter.h"
#include "ops/colour/getChannel.h"
#include "ops/matte/extract.h"

namespace fxx::mattesource {

inline char const* const kItems[] = {"Alpha Channel", "Red Channel", "Green Channel", "Blue Channel", "Luminance"};
inline constexpr std::int32_t kCount = 5;
// The items by number; the value is read as a number or an item's text (indexOf), so numbers past
// the list keep working: they measure luminance.
enum Source : std::int32_t { kAlpha, kRed, kGreen, kBlue, kLuminance };

inline StringList const& items() {
    static StringList const list = [] {
        StringList l;
        for (char const* item : kItems) l.push_back(String(item));
        return l;
    }();
    return list;
}

// The "source" row's definition: the alpha channel by default.
inline ParamDef definition() { return ParamDef(std::uint32_t(0), items()).setLabel("Use"); }

// The item a value chooses: an integer as it is, a text as the item it names (a text naming none,
// or a value of another kind, the alpha channel). Integers outside the list measure luminance.
inline std::int32_t indexOf(Value const& value) { return ParamHelper::getEnum(value, kItems, kCount); }

// The "extract" measure of a source other than the alpha channel: red, green, blue, else luminance.
inline ops::Extract::Measure measureOf(std::int32_t index) {
    using Measure = ops::Extract::Measure;
    switch (index) {
    case kRed: return Measure::Red;
    case kGreen: return Measure::Green;
    case kBlue: return Measure::Blue;
    default: return Measure::Luminance;
    }
}

// The source matte of `picture` (one channel) into ctx over its region: the picture's alpha
// through "getChannel" at its defaults, or the measure through "extract", linear, its other
// settings at their defaults.
inline void take(std::int32_t index, kit::Child<ops::GetChannel> const& getChannel, kit::Child<ops::Extract> const& extract,
                 Operator::InputContext const& in, kit::ImagePtr const& picture, Operator::EvalContext& ctx) {
    if (index == kAlpha) {
        getChannel(in).input(picture).run(ctx);
        return;
    }
    extract(in, {.selection = measureOf(index), .linear = true}).input(picture).run(ctx);
}

}  // namespace fxx::mattesource
