/*
 * Looks up an effect's settings in a map from key to Value and turns each one into the type its
 * caller wants. The number, flag and list accessors go through three typed helpers, which share
 * one lookup and decide what a missing key gives. The tracker's parameters are instead parsed from
 * one text value into track objects. Definitions are handed out from the effect table by copy, so
 * a caller can keep one without holding on to the table.
 */
#include "host/FilterDef.h"

#include <string>

namespace fxx {

ID const FilterDef::kSolsticeID("solsticeID");
ID const FilterDef::kPulsewindMenuIds("pulsewindMenuIds");
ID const FilterDef::kPulsewindMenuLabels("pulsewindMenuLabels");
ID const FilterDef::kTrackableParams("trackableParams");
ID const FilterDef::kIsTransition("isTransition");
ID const FilterDef::kSkipGeometrics("skipGeometrics");
ID const FilterDef::kSkipDropShadow("skipDropShadow");
ID const FilterDef::kHasCompareMode("hasCompareMode");
ID const FilterDef::kNumInputsAVX("numInputsAVX");
// The text of this key and the next starts with "k", unlike the others; a definition that spells
// the key out must match it.
ID const FilterDef::kIsNonConforming("kIsNonConforming");
ID const FilterDef::kUsePathButton("kUsePathButton");

Value const* FilterDef::find(ID const& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

std::int32_t FilterDef::integer(ID const& key, std::int32_t absent) const {
    Value const* v = find(key);
    if (!v) return absent;
    // The default covers only a missing key. A value that is present but is not an integer gives
    // 0, so a text under numInputsAVX yields 0, not 3.
    return v->type() == Value::kType_Int || v->type() == Value::kType_UInt ? v->toInt() : 0;
}

bool FilterDef::boolean(ID const& key, bool absent) const {
    Value const* v = find(key);
    return v ? v->toBool() : absent;
}

StringList FilterDef::list(ID const& key) const {
    StringList items;
    if (Value const* v = find(key)) items.split(v->toString(), ',');
    return items;
}

std::int32_t FilterDef::solsticeID() const { return integer(kSolsticeID, 0); }

std::int32_t FilterDef::numInputsAVX() const { return integer(kNumInputsAVX, 3); }

bool FilterDef::isTransition() const { return boolean(kIsTransition, false); }

bool FilterDef::hasAVXGeometrics() const { return !isTransition() && !boolean(kSkipGeometrics, false); }

bool FilterDef::hasAVXDropShadow() const { return !isTransition() && !boolean(kSkipDropShadow, false); }

bool FilterDef::hasCompareMode() const { return !isTransition() && boolean(kHasCompareMode, true); }

bool FilterDef::isNonConforming() const { return boolean(kIsNonConforming, false); }

bool FilterDef::usePathButton() const { return boolean(kUsePathButton, false); }

StringList FilterDef::brMenuIds() const { return list(kPulsewindMenuIds); }

StringList FilterDef::brMenuLabels() const { return list(kPulsewindMenuLabels); }

std::unique_ptr<ParamTrackSet> FilterDef::createParamTrackSet() const {
    auto set = std::make_unique<ParamTrackSet>();
    Value const* v = find(kTrackableParams);
    if (!v) return set;
    StringList records;
    records.split(v->toString(), '|');
    for (String const& record : records) {
        StringList f;
        f.split(record, ',');
        std::size_t const n = f.size();
        // The field count is checked before the index is converted, so a record of the wrong
        // length is skipped without throwing. "pt,3,Center,pos" has four fields and is enabled;
        // with a fifth field it is enabled only if that field is exactly "true".
        if (n > 0 && f[0] == "pt" && (n == 4 || n == 5)) {
            // Like the standard string-to-int conversion: blanks and a sign, digits up to the first
            // other character.
            std::int32_t index = std::stoi(f[1].str());
            bool enabled = n == 4 || f[4] == "true";
            set->append(std::make_unique<ParamTrackSet::PtTrack>(index, f[2], f[3], enabled));
        } else if (n > 0 && f[0] == "corner_pin" && (n == 7 || n == 8)) {
            // Fields 3 to 6 are the four corners, which moves the optional enabled flag to field
            // 7.
            std::int32_t index = std::stoi(f[1].str());
            bool enabled = n == 7 || f[7] == "true";
            set->append(std::make_unique<ParamTrackSet::CPTrack>(index, f[2], f[3], f[4], f[5], f[6], enabled));
        }
    }
    return set;
}

FilterDef getFilterDef(ID const& effect) {
    auto it = s_opFilterDefMaps.find(effect);
    return it == s_opFilterDefMaps.end() ? FilterDef() : it->second;
}

}  // namespace fxx
