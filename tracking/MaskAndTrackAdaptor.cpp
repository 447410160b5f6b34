/*
 * Declares the planar tracker's parameters on an effect's init context: the Pickwell child's for a
 * mask, then a launch button and a group with smoothing and per-track offsets. Identifiers are
 * scoped by nested delegates, while groups are opened and closed in step by two local helpers in
 * init.
 */
#include "tracking/MaskAndTrackAdaptor.h"

#include <string_view>

#include "core/Host.h"
#include "core/ParamDef.h"
#include "tracking/pickwell/pickwellHosted.h"

namespace fxx {

namespace {

// The hint follows the label's last letter: "TR X" speaks of the frame width, "TR Y" or any other
// ending of the height. A new label must keep the axis last.
ParamDef offset(char const* label) {
    ParamDef d(0.0, -100.0, 100.0);
    d.label = String(label);
    // The labels end with the axis ("X", "TL Y").
    d.setHint(std::string_view(label).ends_with('X') ? "percent of the frame width added to the tracked position"
                                                     : "percent of the frame height added to the tracked position");
    d.setLimits(Value(-200.0), Value(200.0));
    return d;
}

}  // namespace

MaskAndTrackAdaptor::UiDef const& MaskAndTrackAdaptor::UiDef::getUiDef() {
    // Built at the first call and shared by all adaptors; it holds no state.
    static UiDef const def;
    return def;
}

// The identifiers are the same for every track, so the caller must pass a context scoped to one
// track.
void MaskAndTrackAdaptor::addPtOffsetParams(Operator::ScopedInitContextDelegate ctx) {
    ctx.addParameter(ID("offset_x"), offset("X"));
    ctx.addParameter(ID("offset_y"), offset("Y"));
}

void MaskAndTrackAdaptor::addCpOffsetParams(Operator::ScopedInitContextDelegate ctx) {
    char const* const names[8][2] = {{"offset_tl_x", "TL X"}, {"offset_tl_y", "TL Y"}, {"offset_tr_x", "TR X"},
                                     {"offset_tr_y", "TR Y"}, {"offset_br_x", "BR X"}, {"offset_br_y", "BR Y"},
                                     {"offset_bl_x", "BL X"}, {"offset_bl_y", "BL Y"}};
    for (auto const& n : names) ctx.addParameter(ID(n[0]), offset(n[1]));
}

bool MaskAndTrackAdaptor::init(Operator::InitContext& ctx, ParamTrackSet const* tracks, bool hasMask) {
    Host const* host = ctx.host();
    // No host at all counts as a host without feature 5.
    bool const ownGroup = !host || !host->supports(5);
    // The groups open at each moment, so that an error raised while declaring (by the context, the
    // child or an allocation) leaves none open behind it.
    int open = 0;
    // Counts only once beginGroup has returned, so a group that failed to open is not closed
    // later. The context is an argument because the offset group's identifier belongs to its
    // track's scope.
    auto begin = [&](Operator::InitContext& c, ID const& id, String const& label) {
        c.beginGroup(id, label, Operator::InitContext::kGroup_Collapsed);
        ++open;
    };
    // Counts down before the call, so a group whose endGroup throws is not closed a second time.
    auto end = [&] {
        --open;
        ctx.endGroup();
    };
    try {
        if (ownGroup) begin(ctx, ID("_quire"), String(hasMask ? "Quire Mask and Track" : "Quire Track"));
        if (hasMask) pickwell.params().init(ID(ops::PickwellHosted::kName), ctx);
        if (tracks && !tracks->empty()) {
            // Declared on ctx before the group opens, so the button stands outside the collapsed
            // group although its identifier carries the group's prefix.
            ctx.addParameter(ID("_paramTrack.launchQuire"), ParamDef::button(String("Quire Param Track...")));
            begin(ctx, ID("_paramTrack"), String("Quire Parameter Track"));
            Operator::ScopedInitContextDelegate group(ID("_paramTrack"), ctx, true);
            ParamDef smooth(0.0, 0.0, 15.0);
            smooth.label = String("Smooth Path");
            smooth.setHint("the tracked path's Gaussian smoothing: its standard deviation in frames; 0 off");
            smooth.setLimits(Value(0.0), Value(100.0));
            group.addParameter(ID("smooth"), smooth);
            for (std::size_t i = 0; i < tracks->size(); ++i) {
                ParamTrackSet::ParamTrack const& track = (*tracks)[i];
                // Nested in the "_paramTrack" scope, so "use" and the offsets of different tracks
                // stay apart by track.id.
                Operator::ScopedInitContextDelegate scoped(track.id, group, true);
                ParamDef use(track.enabled);
                use.label = track.label + String(" Uses Quire");
                scoped.addParameter(ID("use"), use);
                begin(scoped, ID("offset"), track.label + String(" Offset"));
                // The two tests overlap on purpose: a point track gets 2 offsets, a corner pin 8,
                // and any other type both sets, 10 in all.
                if (track.type() != ParamTrackSet::ParamTrack::kType_CornerPin) addPtOffsetParams(scoped);
                if (track.type() != ParamTrackSet::ParamTrack::kType_Point) addCpOffsetParams(scoped);
                end();
            }
            end();
        }
        if (ownGroup) end();
    } catch (...) {
        while (open > 0) end();
        // Rethrown once the groups are closed. If a corner offset fails on a host without feature
        // 5, three are open ("_quire", "_paramTrack", "offset") and three are ended.
        throw;
    }
    return true;
}

}  // namespace fxx
