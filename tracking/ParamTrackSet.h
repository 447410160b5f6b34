#pragma once
// The parameter tracks of an effect: which point parameters the planar tracker may drive, alone
// (a point track) or as the four corners of a corner pin. Each track owns companion parameters
// under "_paramTrack.trk<index>" (the "use" switch and the offsets added to the tracked point).
//
// A set is built once per effect from its filter definition and is read-only afterwards, so
// concurrent readers need no lock.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ID.h"
#include "core/String.h"

namespace fxx {

class ParamTrackSet {
public:
    class ParamTrack {
    public:
        enum Type : std::int32_t { kType_Generic = 0, kType_Point = 1, kType_CornerPin = 2 };

        ParamTrack(std::int32_t index, String const& label, bool enabled);
        virtual ~ParamTrack() = default;
        ParamTrack(ParamTrack const&) = delete;
        ParamTrack& operator=(ParamTrack const&) = delete;

        virtual Type type() const = 0;
        // Whether the track can serve tracked values; the enabled flag plays no part.
        virtual bool isValid() const = 0;
        virtual bool contains(ID const& parameter) const = 0;
        // The parameter the tracker's layer stands for: the point, or the top-left corner.
        virtual ID root_id() const = 0;
        // The offset companions that apply to one of the track's parameters.
        virtual ID id_offset_x(ID const& parameter) const = 0;
        virtual ID id_offset_y(ID const& parameter) const = 0;

        // "_paramTrack.trk<index>.<name>".
        ID companionParamID(ID const& name) const;
        // A label and a non-negative index.
        bool isValidHelper() const;

        ID id;         // "trk" followed by the decimal index
        String label;  // shown on the host ("Position", "Corner Pin")
        std::int32_t index;
        bool enabled;  // default of the "use" switch
    };

    class PtTrack : public ParamTrack {
    public:
        PtTrack(std::int32_t index, String const& label, String const& parameter, bool enabled);

        Type type() const override { return kType_Point; }
        bool isValid() const override;
        bool contains(ID const& parameter) const override;
        ID root_id() const override;
        ID id_offset_x(ID const& parameter) const override;
        ID id_offset_y(ID const& parameter) const override;

        String parameter;
    };

    // Corners in the order top-left, top-right, bottom-right, bottom-left.
    class CPTrack : public ParamTrack {
    public:
        CPTrack(std::int32_t index, String const& label, String const& topLeft, String const& topRight,
                String const& bottomRight, String const& bottomLeft, bool enabled);

        Type type() const override { return kType_CornerPin; }
        bool isValid() const override;
        bool contains(ID const& parameter) const override;
        ID root_id() const override;
        ID id_offset_x(ID const& parameter) const override;
        ID id_offset_y(ID const& parameter) const override;

        String corners[4];

    private:
        // The corner a parameter names; 0 (top left) when it names none.
        int cornerOf(ID const& parameter) const;
    };

    // A placeholder that drives no parameter (label "dummy", "use" off): the hosted
    // "maskAndTrackHosted" declares the whole companion set over five of them. Its root and offset
    // ids are the plain "dummy".
    class GenericTrack : public ParamTrack {
    public:
        explicit GenericTrack(std::int32_t index);

        Type type() const override { return kType_Generic; }
        bool isValid() const override { return false; }
        bool contains(ID const&) const override { return false; }
        ID root_id() const override { return ID("dummy"); }
        ID id_offset_x(ID const&) const override { return ID("dummy"); }
        ID id_offset_y(ID const&) const override { return ID("dummy"); }
    };

    ParamTrackSet() = default;
    ParamTrackSet(ParamTrackSet const&) = delete;
    ParamTrackSet& operator=(ParamTrackSet const&) = delete;

    // Takes ownership; tracks keep the order in which they were appended.
    void append(std::unique_ptr<ParamTrack> track);
    // The first track that contains the parameter, or null; the set keeps ownership.
    ParamTrack const* get_track(ID const& parameter) const;

    std::size_t size() const { return tracks_.size(); }
    bool empty() const { return tracks_.empty(); }
    ParamTrack const& operator[](std::size_t i) const { return *tracks_[i]; }

private:
    std::vector<std::unique_ptr<ParamTrack>> tracks_;
};

}  // namespace fxx
