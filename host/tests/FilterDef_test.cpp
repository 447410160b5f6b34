#include "host/FilterDef.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "host/FilterSet.h"

namespace fxx::FilterDef_test {

using fxx::FilterDef;
using fxx::ID;
using fxx::ParamTrackSet;

namespace {

FilterDef withTracks(char const* text) { return FilterDef({{ID("trackableParams"), fxx::Value(fxx::String(text))}}); }

// "<type>:<id>:<label>:<enabled>:<root>" for every track.
std::vector<std::string> describe(ParamTrackSet const& set) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < set.size(); ++i) {
        ParamTrackSet::ParamTrack const& t = set[i];
        out.push_back(std::to_string(t.type()) + ":" + t.id.str() + ":" + t.label.str() + ":" +
                      (t.enabled ? "on" : "off") + ":" + t.root_id().str());
    }
    return out;
}

}  // namespace

TEST(FilterDef, DefaultsAndTransitions) {
    struct Case {
        char const* effect;
        int numInputs;
        bool transition, compare, geometrics, dropShadow, nonConforming, pathButton;
        std::size_t menus;
        std::size_t tracks;
    };
    Case const cases[] = {
        {"borders", 3, false, true, true, true, false, false, 0, 0},  // no definition: the defaults
        {"harrisShutter", 4, false, true, true, true, false, false, 6, 0},
        {"stMap", 3, false, false, true, true, true, true, 0, 0},
        {"dissolveTransition", 3, true, false, false, false, false, false, 0, 0},
        {"dve", 3, false, true, false, true, false, false, 7, 2},
        {"mathComposite", 3, false, true, true, false, false, false, 0, 0},
        {"lightLeaks", 3, false, true, true, true, false, false, 8, 0},
        {"pinWarp", 3, false, true, true, true, false, false, 0, 6},
        {"mlUpRes", 3, false, false, true, true, false, false, 0, 0},
    };
    for (Case const& c : cases) {
        FilterDef d = fxx::getFilterDef(ID(c.effect));
        EXPECT_EQ(d.solsticeID(), 0) << c.effect;
        EXPECT_EQ(d.numInputsAVX(), c.numInputs) << c.effect;
        EXPECT_EQ(d.isTransition(), c.transition) << c.effect;
        EXPECT_EQ(d.hasCompareMode(), c.compare) << c.effect;
        EXPECT_EQ(d.hasAVXGeometrics(), c.geometrics) << c.effect;
        EXPECT_EQ(d.hasAVXDropShadow(), c.dropShadow) << c.effect;
        EXPECT_EQ(d.isNonConforming(), c.nonConforming) << c.effect;
        EXPECT_EQ(d.usePathButton(), c.pathButton) << c.effect;
        EXPECT_EQ(d.brMenuIds().size(), c.menus) << c.effect;
        EXPECT_EQ(d.brMenuLabels().size(), c.menus) << c.effect;
        EXPECT_EQ(d.createParamTrackSet()->size(), c.tracks) << c.effect;
    }
    // A transition that says it has compare mode still has none; an integer stored as a boolean reads 0.
    FilterDef odd({{ID("isTransition"), fxx::Value(true)},
                   {ID("hasCompareMode"), fxx::Value(true)},
                   {ID("numInputsAVX"), fxx::Value(true)}});
    EXPECT_FALSE(odd.hasCompareMode());
    EXPECT_EQ(odd.numInputsAVX(), 0);
}

TEST(FilterDef, TableHoldsEveryDefinition) {
    EXPECT_EQ(fxx::s_opFilterDefMaps.size(), 95u);
    std::size_t pairs = 0, transitions = 0, menus = 0, tracks = 0;
    for (auto const& [effect, def] : fxx::s_opFilterDefMaps) {
        pairs += def.values().size();
        if (def.isTransition()) ++transitions;
        if (!def.brMenuIds().empty()) {
            ++menus;
            EXPECT_EQ(def.brMenuIds().size(), def.brMenuLabels().size()) << effect.str();
        }
        if (def.values().count(FilterDef::kTrackableParams)) ++tracks;
        // Every effect with a definition is in the effect table.
        EXPECT_NE(FilterSet::instance()->filter(effect), nullptr) << effect.str();
    }
    EXPECT_EQ(pairs, 155u);
    EXPECT_EQ(transitions, 34u);
    EXPECT_EQ(menus, 45u);
    EXPECT_EQ(tracks, 22u);
    // Every transition of the effect table is marked a transition.
    FilterSet const& set = *FilterSet::instance();
    for (int i = 0; i < set.count; ++i)
        EXPECT_EQ(fxx::getFilterDef(set.filters[i].id).isTransition(), set.filters[i].category == "SLX Transitions")
            << set.filters[i].id.str();

    FilterDef grade = fxx::getFilterDef(ID("colorCorrect"));
    fxx::StringList labels = grade.brMenuLabels();
    ASSERT_EQ(labels.size(), 7u);
    EXPECT_EQ(labels[6], "Flash amount");
    EXPECT_EQ(fxx::getFilterDef(ID("channelYUVMultiBlur")).brMenuLabels()[4], "BLur u");
    EXPECT_EQ(fxx::getFilterDef(ID("chromaticAberration")).brMenuLabels()[0], "Distortion Red/Cyan");
}

TEST(FilterDef, ParsesTrackRecords) {
    struct Case {
        char const* text;
        std::vector<std::string> tracks;
    };
    Case const cases[] = {
        {"pt,0,Center,center", {"1:trk0:Center:on:center"}},
        {"pt,4,Pin 3 Source,pin2.start,false", {"1:trk4:Pin 3 Source:off:pin2.start"}},
        {"pt,1,Position,position,false|corner_pin,0,Corner Pin,cp1,cp2,cp3,cp4",
         {"1:trk1:Position:off:position", "2:trk0:Corner Pin:on:cp1"}},
        {"pt,0,A,a,True|pt,1,B,b,1|pt,2,C,c,true", {"1:trk0:A:off:a", "1:trk1:B:off:b", "1:trk2:C:on:c"}},
        {"pt,0,Three", {}},                                  // too few fields
        {"corner_pin,0,Six,a,b,c", {}},                      // too few corners
        {"corner_pin,0,Eight,a,b,c,d,false", {"2:trk0:Eight:off:a"}},
        {"pt,0,A,a|", {"1:trk0:A:on:a"}},                    // a trailing separator adds nothing
        {"pt,0,A,a||pt,1,B,b", {"1:trk0:A:on:a", "1:trk1:B:on:b"}},  // the empty record is skipped
        {"point,0,A,a|PT,0,A,a", {}},
        {" 7x,A,a", {}},
        {"pt, 7x,A,a", {"1:trk7:A:on:a"}},                   // blanks and trailing text around the number
        {"pt,-2,A,a", {"1:trk-2:A:on:a"}},
    };
    for (Case const& c : cases) EXPECT_EQ(describe(*withTracks(c.text).createParamTrackSet()), c.tracks) << c.text;
    EXPECT_THROW(withTracks("pt,x,A,a").createParamTrackSet(), std::invalid_argument);
    EXPECT_THROW(withTracks("pt,99999999999,A,a").createParamTrackSet(), std::out_of_range);
}

}  // namespace fxx::FilterDef_test
