/*
 * Maps a parameter to the track that drives it, and builds the ids of that track's companion
 * parameters. Tracks enter through append; get_track then asks them in order whether they contain
 * an id, so the earlier one wins when two name the same parameter. The track found supplies its
 * offset ids, joined from the group name, its own id and a suffix. Neither append nor get_track
 * looks at isValid, so a caller that needs a usable track asks for it.
 */
#include "tracking/ParamTrackSet.h"

#include <string>

namespace fxx {

namespace {

char const* const kGroup = "_paramTrack";
// Indexed like CPTrack::corners, so the two orders must change together.
char const* const kCornerNames[4] = {"tl", "tr", "br", "bl"};

ID cornerOffset(ParamTrackSet::ParamTrack const& track, int corner, char axis) {
    // Corner 2 with axis 'x' gives "offset_br_x", which for track 3 becomes
    // "_paramTrack.trk3.offset_br_x".
    std::string name = std::string("offset_") + kCornerNames[corner] + "_" + axis;
    return track.companionParamID(ID(name));
}

}  // namespace

ParamTrackSet::ParamTrack::ParamTrack(std::int32_t index, String const& label, bool enabled)
    : id(ID("trk" + std::to_string(index))), label(label), index(index), enabled(enabled) {}

ID ParamTrackSet::ParamTrack::companionParamID(ID const& name) const { return ID(kGroup) + id + name; }

bool ParamTrackSet::ParamTrack::isValidHelper() const { return label.length() > 0 && index >= 0; }

ParamTrackSet::GenericTrack::GenericTrack(std::int32_t index) : ParamTrack(index, String("dummy"), false) {}

ParamTrackSet::PtTrack::PtTrack(std::int32_t index, String const& label, String const& parameter, bool enabled)
    : ParamTrack(index, label, enabled), parameter(parameter) {}

bool ParamTrackSet::PtTrack::isValid() const { return parameter.length() > 0 && isValidHelper(); }

bool ParamTrackSet::PtTrack::contains(ID const& p) const { return p.length() > 0 && p == parameter; }

ID ParamTrackSet::PtTrack::root_id() const { return ID(parameter); }

// The argument is ignored because a point track has a single pair of offsets.
ID ParamTrackSet::PtTrack::id_offset_x(ID const&) const { return companionParamID(ID("offset_x")); }

ID ParamTrackSet::PtTrack::id_offset_y(ID const&) const { return companionParamID(ID("offset_y")); }

ParamTrackSet::CPTrack::CPTrack(std::int32_t index, String const& label, String const& topLeft,
                                String const& topRight, String const& bottomRight, String const& bottomLeft,
                                bool enabled)
    : ParamTrack(index, label, enabled), corners{topLeft, topRight, bottomRight, bottomLeft} {}

bool ParamTrackSet::CPTrack::isValid() const {
    for (String const& c : corners)
        if (c.length() == 0) return false;
    return isValidHelper();
}

bool ParamTrackSet::CPTrack::contains(ID const& p) const {
    // Without this test an empty id would match a corner that was left empty.
    if (p.length() == 0) return false;
    for (String const& c : corners)
        if (p == c) return true;
    return false;
}

ID ParamTrackSet::CPTrack::root_id() const { return ID(corners[0]); }

int ParamTrackSet::CPTrack::cornerOf(ID const& p) const {
    for (int i = 0; i < 4; ++i)
        if (p.length() > 0 && p == corners[i]) return i;
    return 0;
}

ID ParamTrackSet::CPTrack::id_offset_x(ID const& p) const { return cornerOffset(*this, cornerOf(p), 'x'); }

ID ParamTrackSet::CPTrack::id_offset_y(ID const& p) const { return cornerOffset(*this, cornerOf(p), 'y'); }

void ParamTrackSet::append(std::unique_ptr<ParamTrack> track) {
    // Dropping null here lets get_track and operator[] dereference entries unchecked.
    if (track) tracks_.push_back(std::move(track));
}

ParamTrackSet::ParamTrack const* ParamTrackSet::get_track(ID const& parameter) const {
    for (auto const& t : tracks_)
        if (t->contains(parameter)) return t.get();
    return nullptr;
}

}  // namespace fxx
