/*
 * Runs the adaptor's init against a context that records each parameter and group as a line of
 * text, then compares those lines with what the tracks, the mask option and the host call for. The
 * host's answer for feature 5 decides whether everything is wrapped in a "_quire" group. Host,
 * tracks and context are set up before init and outlive it. The last test makes the context throw
 * at a chosen parameter and checks that the groups already begun are ended.
 */
#include "tracking/MaskAndTrackAdaptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Exception.h"
#include "tests/support/RecordingInitContext.h"

namespace fxx::MaskAndTrackAdaptor_test {

using fxx::ID;
using fxx::ParamTrackSet;

namespace {

// Answers yes to feature 5 alone, and only when built with true, so a test switches just the one
// answer the adaptor's layout depends on.
class TestHost : public fxx::Host {
public:
    explicit TestHost(bool feature5) : feature5_(feature5) {}
    fxx::ID name() const override { return fxx::ID("test"); }
    std::uint32_t flags() const override { return 0; }
    bool supports(std::int32_t feature) const override { return feature == 5 && feature5_; }
    std::int32_t integerInfo() const override { return 0; }

private:
    bool feature5_;
};

std::vector<std::string> declare(bool feature5, ParamTrackSet const* tracks, bool mask) {
    TestHost host(feature5);
    fxx::test::RecordingInitContext ctx;
    ctx.hostPtr = &host;
    fxx::MaskAndTrackAdaptor adaptor;
    // True is expected also when there is nothing to declare; an empty transcript is a success,
    // not a failure.
    EXPECT_TRUE(adaptor.init(ctx, tracks, mask));
    EXPECT_EQ(ctx.openGroups(), 0u);
    return ctx.transcript;
}

}  // namespace

// The set's order decides the order of declaration, not the track's index: index 1 is appended
// first, so "trk1" comes before "trk0". A point gets two offsets, a corner pin eight. The ends
// carry no id; the last two close "trk0.offset" and then "_paramTrack". With feature 5 there is no
// "_quire" around them.
TEST(MaskAndTrackAdaptor, DeclaresATrackPartPerTrack) {
    ParamTrackSet tracks;
    tracks.append(std::make_unique<ParamTrackSet::PtTrack>(1, fxx::String("Position"), fxx::String("position"), false));
    tracks.append(std::make_unique<ParamTrackSet::CPTrack>(0, fxx::String("Pin"), fxx::String("a"), fxx::String("b"),
                                                           fxx::String("c"), fxx::String("d"), true));
    std::vector<std::string> t = declare(true, &tracks, false);
    std::vector<std::string> const expected = {
        "addParameter _paramTrack.launchQuire",
        "beginGroup _paramTrack Quire Parameter Track 1",
        "addParameter _paramTrack.smooth",
        "addParameter _paramTrack.trk1.use",
        "beginGroup _paramTrack.trk1.offset Position Offset 1",
        "addParameter _paramTrack.trk1.offset_x",
        "addParameter _paramTrack.trk1.offset_y",
        "endGroup",
        "addParameter _paramTrack.trk0.use",
        "beginGroup _paramTrack.trk0.offset Pin Offset 1",
        "addParameter _paramTrack.trk0.offset_tl_x",
        "addParameter _paramTrack.trk0.offset_tl_y",
        "addParameter _paramTrack.trk0.offset_tr_x",
        "addParameter _paramTrack.trk0.offset_tr_y",
        "addParameter _paramTrack.trk0.offset_br_x",
        "addParameter _paramTrack.trk0.offset_br_y",
        "addParameter _paramTrack.trk0.offset_bl_x",
        "addParameter _paramTrack.trk0.offset_bl_y",
        "endGroup",
        "endGroup",
    };
    EXPECT_EQ(t, expected);
}

TEST(MaskAndTrackAdaptor, NothingWithoutTracksAndAGroupForHostsWithoutTheFeature) {
    ParamTrackSet empty;
    EXPECT_TRUE(declare(true, nullptr, false).empty());
    EXPECT_TRUE(declare(true, &empty, false).empty());
    // Without the feature the group is declared even around nothing; its title names the track
    // part alone, and gains "Mask and" when the mask is asked for.
    EXPECT_EQ(declare(false, &empty, false),
              (std::vector<std::string>{"beginGroup _quire Quire Track 1", "endGroup"}));
    // The mask part: the hosted Pickwell's button and group inside the adaptor's own group.
    std::vector<std::string> const mask = declare(false, nullptr, true);
    // An ASSERT, since the indexing below would run past the end of a shorter list.
    ASSERT_GE(mask.size(), 4u);
    EXPECT_EQ(mask[0], "beginGroup _quire Quire Mask and Track 1");
    EXPECT_EQ(mask[1], "addParameter _pc.launchQuire");
    EXPECT_EQ(mask[2], "beginGroup _pc Pickwell / Quire 0");
    EXPECT_EQ(mask.back(), "endGroup");
}

// An error raised by the context while the track part is declared leaves no group open behind it:
// the adaptor ends the track's "offset", then "_paramTrack" (and its own "_quire") before it lets
// the error go on.
TEST(MaskAndTrackAdaptor, AnErrorLeavesNoGroupOpen) {
    struct Refusing : fxx::test::RecordingInitContext {
        std::string refused;
        InitContext& addParameter(ID const& id, fxx::ParamDef const& def) override {
            // Thrown before the base class records anything, so the refused parameter is missing
            // from the transcript while the groups begun earlier remain in it.
            if (id == ID(refused)) throw fxx::MessageException("refused " + refused);
            return RecordingInitContext::addParameter(id, def);
        }
    };
    ParamTrackSet tracks;
    tracks.append(std::make_unique<ParamTrackSet::PtTrack>(0, fxx::String("Position"), fxx::String("position"), true));
    tracks.append(std::make_unique<ParamTrackSet::CPTrack>(1, fxx::String("Pin"), fxx::String("a"), fxx::String("b"),
                                                           fxx::String("c"), fxx::String("d"), true));
    struct Case {
        char const* refused;
        bool feature5;
        std::size_t opened;  // groups begun before the error
    };
    // The counts are of groups begun, not of those still open. At "trk1.use" they are
    // "_paramTrack" and the already ended "trk0.offset", so 2. At "trk1.offset_bl_x" without the
    // feature they are "_quire", "_paramTrack" and both offsets, so 4.
    for (Case const& c : {Case{"_paramTrack.smooth", true, 1}, Case{"_paramTrack.trk0.offset_y", true, 2},
                          Case{"_paramTrack.trk1.use", true, 2}, Case{"_paramTrack.trk1.offset_bl_x", false, 4}}) {
        TestHost host(c.feature5);
        Refusing ctx;
        ctx.hostPtr = &host;
        ctx.refused = c.refused;
        fxx::MaskAndTrackAdaptor adaptor;
        EXPECT_THROW(adaptor.init(ctx, &tracks, false), fxx::Exception) << c.refused;
        EXPECT_EQ(ctx.openGroups(), 0u) << c.refused;
        std::size_t begun = 0;
        for (std::string const& line : ctx.transcript) begun += line.rfind("beginGroup", 0) == 0;
        // Shows that the error struck at the intended depth; without it, a throw before the first
        // group would also pass the check for open groups.
        EXPECT_EQ(begun, c.opened) << c.refused;
    }
}

}  // namespace fxx::MaskAndTrackAdaptor_test
