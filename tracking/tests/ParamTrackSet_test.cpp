/*
 * Builds tracks by hand and checks how a parameter's id leads to its track, and how the track then
 * forms the ids of its companion parameters from its own index. A track is usable only if isValid
 * holds, which depends on its index, label and parameter ids.
 */
#include "tracking/ParamTrackSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace fxx::ParamTrackSet_test {

using fxx::ID;
using fxx::ParamTrackSet;

TEST(ParamTrackSet, TracksAnswerForTheirParameters) {
    // The transform effect's tracks: a point and a corner pin.
    auto set = std::make_unique<ParamTrackSet>();
    // The index given here, not the place in the set, ends up in the ids: this track comes first
    // but answers with "trk1".
    set->append(std::make_unique<ParamTrackSet::PtTrack>(1, fxx::String("Position"), fxx::String("position"), false));
    set->append(std::make_unique<ParamTrackSet::CPTrack>(0, fxx::String("Corner Pin"), fxx::String("cp1"),
                                                         fxx::String("cp2"), fxx::String("cp3"), fxx::String("cp4"),
                                                         true));
    ASSERT_EQ(set->size(), 2u);
    ParamTrackSet::ParamTrack const* position = set->get_track(ID("position"));
    // Any of a pin's four parameters should find it; the third is asked for here.
    ParamTrackSet::ParamTrack const* pin = set->get_track(ID("cp3"));
    ASSERT_NE(position, nullptr);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(set->get_track(ID("scale")), nullptr);
    EXPECT_TRUE(position->isValid());
    EXPECT_TRUE(pin->isValid());
    EXPECT_EQ(position->companionParamID(ID("use")), "_paramTrack.trk1.use");
    // A point has a single pair of offsets, so the parameter asked about makes no difference.
    EXPECT_EQ(position->id_offset_x(ID("anything")), "_paramTrack.trk1.offset_x");
    EXPECT_EQ(position->id_offset_y(ID("position")), "_paramTrack.trk1.offset_y");
    struct Corner {
        char const* parameter;
        char const* x;
        char const* y;
    };
    // The four parameters run clockwise from the top left. An id that isn't the pin's own falls
    // back to the top left pair.
    for (Corner c : {Corner{"cp1", "offset_tl_x", "offset_tl_y"}, Corner{"cp2", "offset_tr_x", "offset_tr_y"},
                     Corner{"cp3", "offset_br_x", "offset_br_y"}, Corner{"cp4", "offset_bl_x", "offset_bl_y"},
                     Corner{"other", "offset_tl_x", "offset_tl_y"}}) {
        EXPECT_EQ(pin->id_offset_x(ID(c.parameter)), std::string("_paramTrack.trk0.") + c.x);
        EXPECT_EQ(pin->id_offset_y(ID(c.parameter)), std::string("_paramTrack.trk0.") + c.y);
    }
    // Tracks without a label or with a negative index never serve tracked values.
    EXPECT_FALSE(ParamTrackSet::PtTrack(-1, fxx::String("A"), fxx::String("a"), true).isValid());
    // Each of these tracks lacks one thing only, so each condition is tested alone; for a pin, a
    // single empty corner is enough.
    EXPECT_FALSE(ParamTrackSet::PtTrack(0, fxx::String(), fxx::String("a"), true).isValid());
    EXPECT_FALSE(ParamTrackSet::PtTrack(0, fxx::String("A"), fxx::String(), true).isValid());
    EXPECT_FALSE(ParamTrackSet::CPTrack(0, fxx::String("A"), fxx::String("a"), fxx::String("b"), fxx::String(),
                                        fxx::String("d"), true)
                     .isValid());
}

// A placeholder drives nothing: its root and offsets are the plain "dummy", its switch is off.
TEST(ParamTrackSet, APlaceholderTrackDrivesNothing) {
    ParamTrackSet::GenericTrack const t(3);
    EXPECT_EQ(t.id, ID("trk3"));
    EXPECT_EQ(t.label, fxx::String("dummy"));
    EXPECT_FALSE(t.enabled);
    EXPECT_FALSE(t.isValid());
    // Even its own root name isn't a parameter it answers for.
    EXPECT_FALSE(t.contains(ID("dummy")));
    EXPECT_EQ(t.root_id(), ID("dummy"));
    EXPECT_EQ(t.id_offset_x(ID("x")), ID("dummy"));
    EXPECT_EQ(t.id_offset_y(ID("x")), ID("dummy"));
    // Unlike the offsets, the companion id still carries the index, so placeholders with different
    // indices stay distinct.
    EXPECT_EQ(t.companionParamID(ID("use")), ID("_paramTrack.trk3.use"));
}

}  // namespace fxx::ParamTrackSet_test
