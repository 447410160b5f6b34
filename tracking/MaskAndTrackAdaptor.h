#pragma once
// The planar-tracker parameters the host layer attaches to effects: the Pickwell mask part (the
// hosted child operator "pickwellHosted", when it is registered) and the parameter-track part, a
// "use" switch and offsets for every track of the effect's track set, under "_paramTrack".
#include <cstdint>

#include "framework/OpAdapter.h"
#include "framework/Operator.h"
#include "framework/UiDefinition.h"
#include "tracking/ParamTrackSet.h"

namespace fxx {

class MaskAndTrackAdaptor {
public:
    // Changes and updates of the parameter-track part do nothing: its parameters are always shown
    // and enabled.
    class UiDef : public UiDefinition {
    public:
        void changed(ID const&, ChangeContext const&) const override {}
        void update(ID const&, UpdateContext const&) const override {}
        static UiDef const& getUiDef();
    };

    // Declares the mask part when asked, and the track part for a non-empty set. A host without
    // feature 5 gets everything inside the group "_quire". Always true.
    bool init(Operator::InitContext& ctx, ParamTrackSet const* tracks, bool hasMask);
    UiDefinition const* uiDef() const { return &UiDef::getUiDef(); }

    // The two point offsets / the eight corner offsets of one track.
    static void addPtOffsetParams(Operator::ScopedInitContextDelegate ctx);
    static void addCpOffsetParams(Operator::ScopedInitContextDelegate ctx);

    // The Pickwell child; its operator's UI definition serves the mask part.
    OpAdapter pickwell;
    std::int32_t trackCount = 5;
};

}  // namespace fxx
