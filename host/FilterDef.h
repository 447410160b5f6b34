#pragma once
// Filter definitions: small sets of named values kept per effect beside its operator: whether it is
// a transition, whether the compare-mode group is attached, which parameters the Pulsewind
// audio-driven animation may drive (and under which menu labels), which point parameters the
// planar tracker may drive, and a few flags. Every accessor has a fixed default, so an effect
// without a definition needs none. The table (tables/FilterDefTable.cpp) is built when the service
// is loaded and never changes; callers get their own copies.
#include <cstdint>
#include <map>
#include <memory>

#include "core/ID.h"
#include "core/String.h"
#include "core/Value.h"
#include "tracking/ParamTrackSet.h"

namespace fxx {

class FilterDef {
public:
    // The keys.
    static ID const kSolsticeID;
    static ID const kPulsewindMenuIds;
    static ID const kPulsewindMenuLabels;
    static ID const kTrackableParams;
    static ID const kIsTransition;
    static ID const kSkipGeometrics;
    static ID const kSkipDropShadow;
    static ID const kHasCompareMode;
    static ID const kNumInputsAVX;
    static ID const kIsNonConforming;
    static ID const kUsePathButton;

    FilterDef() = default;
    explicit FilterDef(std::map<ID, Value> const& values) : values_(values) {}

    std::int32_t solsticeID() const;     // 0 by default
    std::int32_t numInputsAVX() const;   // 3 by default
    bool isTransition() const;           // false by default
    // False for transitions; otherwise the negation of the "skip" keys, or true when absent.
    bool hasAVXGeometrics() const;
    bool hasAVXDropShadow() const;
    // False for transitions; otherwise the key, or true when absent.
    bool hasCompareMode() const;
    bool isNonConforming() const;
    bool usePathButton() const;
    // The texts split at every ",", or an empty list.
    StringList brMenuIds() const;
    StringList brMenuLabels() const;
    // The tracks of "trackableParams" ("pt,<index>,<label>,<parameter>[,true|false]" and
    // "corner_pin,<index>,<label>,<four corners>[,true|false]" records separated by "|"); malformed
    // records are skipped. An index that is not a number throws std::invalid_argument or
    // std::out_of_range. Never null; the caller owns the set.
    std::unique_ptr<ParamTrackSet> createParamTrackSet() const;

    std::map<ID, Value> const& values() const { return values_; }

private:
    Value const* find(ID const& key) const;
    std::int32_t integer(ID const& key, std::int32_t absent) const;
    bool boolean(ID const& key, bool absent) const;
    StringList list(ID const& key) const;

    std::map<ID, Value> values_;
};

// Effect identifier -> definition.
extern std::map<ID, FilterDef> const s_opFilterDefMaps;

// A copy of the effect's definition; an empty one for an effect without.
FilterDef getFilterDef(ID const& effect);

}  // namespace fxx
