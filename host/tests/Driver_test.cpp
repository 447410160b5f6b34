/*
 * Builds drivers for named test effects and checks what initialisation leaves in them: the
 * parameters, their host identifiers, the inputs and outputs, and the hosted groups. The tests get
 * their driver from initialised, which looks the effect up in the shared FilterSet and runs init
 * once. They then compare it with expected rows through expectParams, and expectConsistent checks
 * that the driver's own lookup tables agree. Each source of parameters has its own range of
 * identifiers: the effect's rows count from 101, mask and track lies above 2000, Pulsewind above
 * 3000 and compare mode above 4000.
 */
#include "host/Driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/FilterSet.h"
#include "host/tests/TestEffects.h"

namespace fxx::Driver_test {

using FxxPlug4::Driver;
using fxx::ID;

namespace {

// The caller owns the driver, while the filter set is shared. Since init has already run, a test
// that calls it again is checking a repeated run.
std::unique_ptr<Driver> initialised(char const* effect) {
    FilterSet* set = FilterSet::instance();
    auto d = std::make_unique<Driver>(set, set->filter(ID(effect)));
    d->init();
    return d;
}

// count is how many consecutive identifiers the parameter occupies from hostId on: three for a
// ganged size, two for "file" or "audio", one for a plain number.
struct Expected {
    char const* id;
    int hostId;
    int count;
};

void expectParams(Driver const& d, std::vector<Expected> const& expected) {
    for (Expected const& e : expected) {
        Driver::Param const* p = d.findParam(ID(e.id));
        // A missing parameter ends only this helper, as ASSERT returns from the function it stands
        // in: the remaining rows are skipped and the calling test goes on.
        ASSERT_NE(p, nullptr) << e.id;
        EXPECT_EQ(p->hostId, e.hostId) << e.id;
        EXPECT_EQ(p->hostCount, e.count) << e.id;
    }
}

// Every host identifier a parameter occupies names it, and every declared parameter has a
// definition entry.
void expectConsistent(Driver const& d) {
    for (auto const& [hostId, id] : d.hostIds) {
        Driver::Param const* p = d.findParam(id);
        ASSERT_NE(p, nullptr) << hostId;
        EXPECT_GE(hostId, p->hostId);
        // The upper bound is exclusive: "blur" at 116 with three identifiers owns 118 but not 119,
        // where "blurXY" begins.
        EXPECT_LT(hostId, p->hostId + p->hostCount);
    }
    for (ID const& id : d.paramOrder) {
        EXPECT_NE(d.findParam(id), nullptr) << id.str();
        EXPECT_EQ(d.paramDefs.count(id), 1u) << id.str();
    }
    // Free selectors and those given to buttons together make a fixed pool of eight, however many
    // buttons the effect declares.
    EXPECT_EQ(d.freeSelectors.size() + d.buttonSelectors.size(), 8u);
}

}  // namespace

TEST(Driver, RecordsEveryDeclarationUnderItsStableIdentifier) {
    auto d = initialised("sltBlur");
    ASSERT_TRUE(d->hasOperator());
    EXPECT_EQ(d->flags, 3u);
    // The effect's owner holds the rows of the built SLT Blur: "matte" keeps its row, the test
    // operator's other declarations follow the owner's next (7) in declaration order.
    expectParams(*d, {{"matte", 101, 1},       {"amount", 109, 1},  {"angle", 110, 1},
                      {"count", 111, 1},       {"steps", 112, 1},            {"mode", 113, 1},    {"tint", 114, 1},
                      {"center", 115, 1},      {"blur", 116, 3},             {"blurXY", 119, 3},  {"file", 122, 2},
                      {"audio", 124, 2},       {"watch", 126, 2},            {"label", 128, 1},   {"blob", 129, 1},
                      {"go", 130, 1},          {"go2", 131, 1},              {"track.quireLaunch", 132, 1},
                      {"track.quireData", 5133, 1}, {"hiddenNum", 133, 1}});
    // The compare-mode group, from its own table rows.
    expectParams(*d, {{"_cm.mode", 4002, 1}, {"_cm.screen.wipe", 4003, 1}, {"_cm.enabled", 4006, 1},
                      {"_cm.screen.rightOffset", 4007, 1}, {"_cm.compareLayer", 4008, 1}});
    // The group start takes 108, the first identifier after the owner's rows (101 + 7), which is
    // why "amount" gets 109. Group starts are kept in groupIds and not among the parameters.
    EXPECT_EQ(d->groupIds.at(ID("adv")), 108);
    EXPECT_EQ(d->groupIds.at(ID("_cm")), 4001);
    EXPECT_EQ(d->findParam(ID("secret")), nullptr);  // not for the host
    EXPECT_EQ(d->findParam(ID("adv._group_start")), nullptr);
    EXPECT_EQ(d->idFromIndex(117), "blur");  // the middle of a ganged size
    // This identifier lies outside the running numbers and uses none of them up:
    // "track.quireLaunch" has 132 and "hiddenNum" still gets 133.
    EXPECT_EQ(d->idFromIndex(5133), "track.quireData");
    // The run ends at 133, so 134 belongs to no parameter and gives an empty ID.
    EXPECT_EQ(d->idFromIndex(134).length(), 0);
    EXPECT_EQ(d->findParam(ID("track.quireData"))->def.defaultValue.custom()->type(), "quireprojectdata");

    ASSERT_EQ(d->inputs.size(), 2u);
    EXPECT_EQ(d->inputs[0].id, "input");
    EXPECT_EQ(d->inputs[0].hostId, 0);
    EXPECT_EQ(d->inputs[1].id, "src");
    EXPECT_EQ(d->inputs[1].hostId, 101);  // fed by the input parameter "matte"
    // The lookup works both ways, from an input to the identifier of the parameter feeding it and
    // back. An unknown input gives 0.
    EXPECT_EQ(d->inputParamIndex(ID("src")), 101);
    EXPECT_EQ(d->inputId(101), "src");
    EXPECT_EQ(d->inputParamIndex(ID("nothing")), 0);
    ASSERT_EQ(d->outputs.size(), 2u);
    EXPECT_EQ(d->outputs.at(ID("output")).index, 0);
    EXPECT_EQ(d->outputs.at(ID("matte")).index, 1);

    // Declaration order: the input parameters of the first pass, then the rest of the second.
    std::vector<std::string> first;
    // The order does not follow the identifiers: "_cm.compareLayer" (4008) comes first and
    // "_cm.mode" (4002) third.
    for (std::size_t i = 0; i < 4; ++i) first.push_back(d->paramOrder[i].str());
    EXPECT_EQ(first, (std::vector<std::string>{"_cm.compareLayer", "matte", "_cm.mode", "_cm.enabled"}));
    EXPECT_NE(d->uiDef, nullptr);
    EXPECT_EQ(d->maskAndTrackUiDef, nullptr);
    EXPECT_EQ(d->pulsewindUiDef, nullptr);
    expectConsistent(*d);

    // Later runs change nothing.
    std::size_t const params = d->params.size(), order = d->paramOrder.size();
    d->init();
    EXPECT_EQ(d->params.size(), params);
    EXPECT_EQ(d->paramOrder.size(), order);
}

TEST(Driver, TableRowsDecideTheHostIdentifiers) {
    auto shutter = initialised("harrisShutter");
    // The three sources come first, then the colour groups: red starts at 104, so its amount and
    // offset get 105 and 106. The _fitEnum parameters follow from 119.
    expectParams(*shutter, {{"red.source", 101, 1}, {"green.source", 102, 1}, {"blue.source", 103, 1},
                            {"red.amount", 105, 1}, {"red.offset", 106, 1}, {"green.amount", 108, 1},
                            {"blue.offset", 112, 1}, {"red._fitEnum", 119, 1}, {"blue._fitEnum", 121, 1}});
    EXPECT_EQ(shutter->groupIds.at(ID("red")), 104);
    EXPECT_EQ(shutter->groupIds.at(ID("blue")), 110);
    // The input is named "green.input" but is fed by the parameter "green.source", so the answer
    // is that parameter's 102.
    EXPECT_EQ(shutter->inputParamIndex(ID("green.input")), 102);
    expectConsistent(*shutter);

    auto grade = initialised("colorCorrect");
    // The base is added to the number in the table: "hBlue" has 51 there, and 101 + 51 gives 152.
    expectParams(*grade, {{"hue", 102, 1}, {"hBlue", 152, 1}});
    EXPECT_EQ(grade->groupIds.at(ID("shadows")), 114);
    EXPECT_EQ(grade->groupIds.at(ID("highlights")), 140);
}

TEST(Driver, AttachesTheHostedGroupsTheEffectAsksFor) {
    // Mask and track by the table's flag: the matte input, but no tracks.
    auto net = initialised("net");
    // Asserted rather than expected, so that an empty list ends the test before its first element
    // is read.
    ASSERT_EQ(net->inputs.size(), 1u);
    EXPECT_EQ(net->inputs[0].id, "matteLayer");
    EXPECT_EQ(net->inputs[0].def.label, "Matte Layer");
    EXPECT_EQ(net->findParam(ID("_paramTrack.smooth")), nullptr);
    EXPECT_NE(net->findParam(ID("_cm.mode")), nullptr);

    // A trackable point, Pulsewind targets and compare mode, each group in its own numbering.
    auto radial = initialised("radialBlur");
    for (char const* id : {"_paramTrack.launchQuire", "_paramTrack.smooth", "_paramTrack.trk0.use",
                           "_paramTrack.trk0.offset_x", "_paramTrack.trk0.offset_y"}) {
        Driver::Param const* p = radial->findParam(ID(id));
        ASSERT_NE(p, nullptr) << id;
        EXPECT_GT(p->hostId, 2000) << id;
        EXPECT_LT(p->hostId, 3000) << id;
    }
    // offset_x and offset_y are parameters, but the offset that holds them is a group and is
    // therefore found in groupIds.
    EXPECT_NE(radial->groupIds.count(ID("_paramTrack.trk0.offset")), 0u);
    // The loop above has already asserted that this parameter exists, so the pointer can be used
    // directly.
    Driver::Param const* use = radial->findParam(ID("_paramTrack.trk0.use"));
    EXPECT_EQ(use->def.label, "Center Uses Quire");
    EXPECT_TRUE(use->def.defaultValue.toBool());
    expectParams(*radial, {{"_br.audioPath", 3004, 2}, {"_br.watchFolder", 3069, 2}, {"_cm.mode", 4002, 1}});
    Driver::Param const* enabled = radial->findParam(ID("_br.enabled"));
    ASSERT_NE(enabled, nullptr);
    // Only the range is checked here, so the parameter may move within Pulsewind's numbering
    // without failing the test.
    EXPECT_GT(enabled->hostId, 3000);
    EXPECT_LT(enabled->hostId, 4000);
    EXPECT_NE(radial->pulsewindUiDef, nullptr);
    ASSERT_NE(radial->paramTrackSet(), nullptr);
    EXPECT_EQ(radial->paramTrackSet()->size(), 1u);
    expectConsistent(*radial);

    // Neither for a transition, nor (without the flag and tracks) mask and track.
    auto dissolve = initialised("dissolveTransition");
    EXPECT_TRUE(dissolve->inputs.empty());
    // Looking at every parameter's base catches any member of the group, not just one known name.
    for (auto const& [id, param] : dissolve->params) EXPECT_FALSE(id.hasBase("_cm")) << id.str();
    auto sink = initialised("sltBlur");
    for (auto const& [id, param] : sink->params) EXPECT_FALSE(id.hasBase("_paramTrack")) << id.str();
}

TEST(Driver, AnEffectWithoutOperatorKeepsNone) {
    // Such an effect still gives a driver that can be used: init leaves it without operator or
    // parameters, and a second run does not make an operator appear.
    auto borders = initialised("borders");
    EXPECT_FALSE(borders->hasOperator());
    EXPECT_TRUE(borders->params.empty());
    borders->init();
    EXPECT_FALSE(borders->hasOperator());
}

}  // namespace fxx::Driver_test
