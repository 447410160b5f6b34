#pragma once
// The plug-in state of a frame: everything a render needs that the host's parameter API cannot
// give the render call (timing, the effect's range, every operator parameter's text form, a few
// host parameters, which image parameters are inputs and which frames of other times the operator
// will read), archived as one keyed-archive dictionary. The host hands the bytes back with every
// later call for that frame; they are outside bytes and are read strictly.
#include <cstddef>
#include <optional>

#include "platform/foundation/Object.h"

namespace FxxPlug4 {

// Keys of the state dictionary.
inline constexpr char kInputParameterMap[] = "kFx4InputParameterMap";
inline constexpr char kInputScheduleMap[] = "kFx4InputScheduleMap";

// The most frames of other times one state may schedule, all inputs together.
inline constexpr std::size_t kMaxScheduledFrames = 4096;

// The dictionary the bytes archive, or nothing when they are not a keyed archive of a dictionary
// (only dictionaries, arrays, data, texts and numbers allowed), when the input parameter map is
// not a map of texts to numbers, or when the schedule is not a map of integers to arrays of
// finite numbers of at most kMaxScheduledFrames frames in all.
std::optional<fxx::platform::Dictionary> decodePluginState(fxx::platform::Bytes const& bytes);
// Whether a state dictionary's input parameter map and schedule are as decodePluginState asks.
bool validPluginState(fxx::platform::Dictionary const& state);

}  // namespace FxxPlug4
