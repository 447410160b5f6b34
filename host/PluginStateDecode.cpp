// The strict decoding of the plug-in state, on its own so that it is built and fuzzed without the
// rest of the host.
#include <cmath>

#include "host/PluginState.h"
#include "platform/foundation/KeyedArchive.h"

namespace FxxPlug4 {

namespace {

using fxx::platform::Dictionary;
using fxx::platform::Object;

constexpr unsigned kStateClasses = fxx::platform::KeyedUnarchiver::kDictionary | fxx::platform::KeyedUnarchiver::kArray |
                                   fxx::platform::KeyedUnarchiver::kData | fxx::platform::KeyedUnarchiver::kString |
                                   fxx::platform::KeyedUnarchiver::kNumber;

bool validInputMap(Object const& map) {
    // A null map passes, so a state need not name any image parameters.
    if (map.isNull()) return true;
    if (!map.isDictionary()) return false;
    for (auto const& [key, value] : map.dictionaryValue())
        if (!key.isString() || !value.isNumber()) return false;
    return true;
}

bool validSchedule(Object const& map) {
    if (map.isNull()) return true;
    if (!map.isDictionary()) return false;
    // Counted across all keys, not per input: two inputs of 2048 frames each pass, and one more
    // frame fails.
    std::size_t frames = 0;
    for (auto const& [key, value] : map.dictionaryValue()) {
        // scheduleInputs casts the key to std::uint32_t, which this range keeps exact; key 0 there
        // means the effect's own input.
        if (!key.isInteger() || key.integer() < 0 || key.integer() > 0x7fffffff || !value.isArray()) return false;
        for (Object const& frame : value.arrayValue()) {
            if (!frame.isNumber() || !std::isfinite(frame.doubleValue())) return false;
            if (++frames > kMaxScheduledFrames) return false;
        }
    }
    return true;
}

}  // namespace

std::optional<Dictionary> decodePluginState(fxx::platform::Bytes const& bytes) {
    std::optional<Object> root = fxx::platform::KeyedUnarchiver::unarchivedObject(kStateClasses, bytes);
    // The allowed classes also admit an array, text or number as the root, so its type is checked
    // separately.
    if (!root || !root->isDictionary()) return std::nullopt;
    Dictionary const& state = root->dictionaryValue();
    if (!validPluginState(state)) return std::nullopt;
    // The reference points into root, so the dictionary is copied out before root is destroyed.
    return state;
}

// keepDecodedState applies this check too, to a dictionary it is handed already decoded. Other
// keys, such as the rate, are not checked here.
bool validPluginState(Dictionary const& state) {
    return validInputMap(state[kInputParameterMap]) && validSchedule(state[kInputScheduleMap]);
}

}  // namespace FxxPlug4
