/*
 * Turns two fixed tables of named colours into menus and tells which colour a chosen menu item
 * stands for. Each table is loaded into a Gels set during start-up; the set hands out its names
 * through itemList, and a menu is those names with "Custom" put in front. Looking up a colour
 * undoes that shift of one and reads the set directly, without going through the menu. Menu and
 * lookup agree because both follow the order of the same set, so a gel's position is its identity
 * and neither its name nor its colour is ever searched for.
 */
#include "imaging/Gels.h"

#include <cstddef>

namespace fxx {

// The count picks how the table is read. A positive count takes exactly that many records, -1
// reads up to a record without a name, and 0 or another negative number leaves the set empty. With
// the built-in table, 3 would give Cranberry 1 to Cranberry 3, -1 gives all 72 gels and 0 gives
// none. In the initialiser the outer name is the member and the inner one the parameter.
Gels::Gels(String const& name, Gel const* table, std::int32_t count) : name(name) {
    // A null table gives a set that has its name but no gels. The test has to come before both
    // ways of reading, since each of them goes through the pointer.
    if (!table) return;
    if (count > 0) {
        // Names are not looked at here, so the caller answers for the count: it must not exceed
        // the records in the table, and it must leave out a closing record. A count of 73 for the
        // built-in table would take in the nameless record as a gel, with a blank menu item and a
        // colour of four zeros.
        gels.assign(table, table + count);
    } else if (count == -1) {
        // The name is tested before the record is added, so the closing record never enters the
        // set, and a table that starts with it gives an empty set. Nothing else stops the walk: a
        // table read this way must end in a nameless record, or the loop runs past its end. A
        // nameless record in the middle would cut off the gels after it. The colour plays no part
        // in the test, so a named gel may be black or fully transparent.
        for (Gel const* g = table; !g->name.empty(); ++g) gels.push_back(*g);
    }
}

// The names in set order, without "Custom". The list is built on the first call and kept in the
// set, so the reference stays good as long as the set itself lives, and repeated calls return the
// same list. Index i here belongs to gels[i], which is what lets a menu position lead back to a
// colour.
StringList const& Gels::itemList() const {
    // Several threads may ask for the names at the same moment: one of them fills the list while
    // the others wait, and once call_once returns each of them sees it complete. Without it two
    // threads could append to the same list together. The method is const, so the flag and the
    // list have to be mutable members. Because the names are gathered a single time, gels added to
    // the set after the first call would not show up here.
    std::call_once(itemsOnce_, [this] {
        for (Gel const& g : gels) items_.push_back(g.name);
    });
    return items_;
}

namespace {

// The built-in gels in menu order, ended by a record without a name.
Gel const kBuiltinTable[] = {
    {String("Cranberry 1"), {0.9529f, 0.6824f, 0.7373f, 1.0f}},
    {String("Cranberry 2"), {0.8902f, 0.5529f, 0.5961f, 1.0f}},
    {String("Cranberry 3"), {0.7686f, 0.0f, 0.3529f, 1.0f}},
    {String("Tangerine 1"), {0.9961f, 0.8157f, 0.6196f, 1.0f}},
    {String("Tangerine 2"), {0.9882f, 0.7373f, 0.5255f, 1.0f}},
    {String("Tangerine 3"), {0.9804f, 0.6706f, 0.3765f, 1.0f}},
    {String("Straw 1"), {1.0f, 0.9412f, 0.6667f, 1.0f}},
    {String("Straw 2"), {1.0f, 0.8314f, 0.0f, 1.0f}},
    {String("Straw 3"), {0.9922f, 0.7216f, 0.0706f, 1.0f}},
    {String("Tobacco 1"), {1.0f, 0.8078f, 0.4824f, 1.0f}},
    {String("Tobacco 2"), {0.9412f, 0.7098f, 0.3059f, 1.0f}},
    {String("Tobacco 3"), {0.8941f, 0.6275f, 0.1412f, 1.0f}},
    {String("Chocolate 1"), {0.8863f, 0.8431f, 0.8157f, 1.0f}},
    {String("Chocolate 2"), {0.8039f, 0.7255f, 0.6706f, 1.0f}},
    {String("Chocolate 3"), {0.7176f, 0.6078f, 0.5412f, 1.0f}},
    {String("Plum 1"), {0.698f, 0.6157f, 0.7569f, 1.0f}},
    {String("Plum 2"), {0.6196f, 0.5216f, 0.7059f, 1.0f}},
    {String("Plum 3"), {0.5451f, 0.451f, 0.6706f, 1.0f}},
    {String("Grape 1"), {0.6f, 0.6157f, 0.8078f, 1.0f}},
    {String("Grape 2"), {0.5216f, 0.5333f, 0.7608f, 1.0f}},
    {String("Grape 3"), {0.3843f, 0.4f, 0.6863f, 1.0f}},
    {String("Tropic Blue 1"), {0.4549f, 0.7686f, 0.902f, 1.0f}},
    {String("Tropic Blue 2"), {0.1294f, 0.6902f, 0.8745f, 1.0f}},
    {String("Tropic Blue 3"), {0.0f, 0.6275f, 0.8627f, 1.0f}},
    {String("Coral 1/8"), {1.0f, 0.9804f, 0.9647f, 1.0f}},
    {String("Coral 1/4"), {1.0f, 0.9725f, 0.9294f, 1.0f}},
    {String("Coral 1/2"), {1.0f, 0.9569f, 0.8902f, 1.0f}},
    {String("Coral 1"), {1.0f, 0.9333f, 0.8078f, 1.0f}},
    {String("Coral 2"), {1.0f, 0.8941f, 0.7216f, 1.0f}},
    {String("Coral 3"), {1.0f, 0.8902f, 0.6863f, 1.0f}},
    {String("Coral 4"), {1.0f, 0.8549f, 0.6353f, 1.0f}},
    {String("Coral 5"), {0.9961f, 0.7961f, 0.4784f, 1.0f}},
    {String("Magenta 1"), {0.9961f, 0.949f, 0.9686f, 1.0f}},
    {String("Magenta 2"), {0.949f, 0.8941f, 0.9412f, 1.0f}},
    {String("Magenta 3"), {0.9098f, 0.7373f, 0.8471f, 1.0f}},
    {String("Magenta 4"), {0.8667f, 0.651f, 0.8f, 1.0f}},
    {String("Magenta 5"), {0.8235f, 0.5686f, 0.749f, 1.0f}},
    {String("Pink 1"), {0.9922f, 0.9098f, 0.9451f, 1.0f}},
    {String("Pink 2"), {0.9804f, 0.8353f, 0.898f, 1.0f}},
    {String("Pink 3"), {0.9725f, 0.7569f, 0.851f, 1.0f}},
    {String("Pink 4"), {0.9647f, 0.6784f, 0.8039f, 1.0f}},
    {String("Pink 5"), {0.9569f, 0.6f, 0.7569f, 1.0f}},
    {String("Red 1"), {0.9922f, 0.9059f, 0.8941f, 1.0f}},
    {String("Red 2"), {0.9882f, 0.8275f, 0.8078f, 1.0f}},
    {String("Red 3"), {0.9686f, 0.6314f, 0.6039f, 1.0f}},
    {String("Red 4"), {0.9529f, 0.4431f, 0.3765f, 1.0f}},
    {String("Red 5"), {0.9294f, 0.098f, 0.2275f, 1.0f}},
    {String("Yellow 1"), {1.0f, 0.9922f, 0.9098f, 1.0f}},
    {String("Yellow 2"), {0.9882f, 0.9882f, 0.8353f, 1.0f}},
    {String("Yellow 3"), {1.0f, 0.9647f, 0.5176f, 1.0f}},
    {String("Yellow 4"), {1.0f, 0.9569f, 0.3098f, 1.0f}},
    {String("Yellow 5"), {1.0f, 0.949f, 0.0f, 1.0f}},
    {String("Green 1"), {0.9333f, 0.9647f, 0.9059f, 1.0f}},
    {String("Green 2"), {0.8941f, 0.9451f, 0.8471f, 1.0f}},
    {String("Green 3"), {0.7098f, 0.8588f, 0.6824f, 1.0f}},
    {String("Green 4"), {0.6157f, 0.8235f, 0.6078f, 1.0f}},
    {String("Green 5"), {0.2706f, 0.7255f, 0.4863f, 1.0f}},
    {String("Cyan 1"), {0.9255f, 0.9725f, 0.9961f, 1.0f}},
    {String("Cyan 2"), {0.7804f, 0.8863f, 0.9647f, 1.0f}},
    {String("Cyan 3"), {0.6745f, 0.8314f, 0.9451f, 1.0f}},
    {String("Cyan 4"), {0.3255f, 0.7176f, 0.9098f, 1.0f}},
    {String("Cyan 5"), {0.0f, 0.6196f, 0.8588f, 1.0f}},
    {String("Cool Blue 1"), {0.7804f, 0.8353f, 0.9333f, 1.0f}},
    {String("Cool Blue 2"), {0.6824f, 0.7608f, 0.8941f, 1.0f}},
    {String("Cool Blue 3"), {0.4941f, 0.6392f, 0.8353f, 1.0f}},
    {String("Cool Blue 4"), {0.298f, 0.502f, 0.7373f, 1.0f}},
    {String("Cool Blue 5"), {0.1725f, 0.4627f, 0.7137f, 1.0f}},
    {String("Blue 1"), {0.7804f, 0.8667f, 0.9529f, 1.0f}},
    {String("Blue 2"), {0.6745f, 0.8039f, 0.9255f, 1.0f}},
    {String("Blue 3"), {0.4784f, 0.6863f, 0.8706f, 1.0f}},
    {String("Blue 4"), {0.0f, 0.5647f, 0.8157f, 1.0f}},
    {String("Blue 5"), {0.0f, 0.4902f, 0.7725f, 1.0f}},
    {String(), {0.0f, 0.0f, 0.0f, 0.0f}},
};

// The lighting gels in menu order, ended by a record without a name.
Gel const kLightTable[] = {
    {String("L003 Lavender Tint"), {0.9098f, 0.8667f, 0.9765f, 1.0f}},
    {String("L169 Lilac Tint"), {0.8275f, 0.7686f, 0.9373f, 1.0f}},
    {String("L136 Pale Lavender"), {0.7569f, 0.6392f, 0.8863f, 1.0f}},
    {String("L704 Lily"), {0.7294f, 0.6f, 0.9686f, 1.0f}},
    {String("L052 Light Lavender"), {0.6392f, 0.5569f, 0.898f, 1.0f}},
    {String("L170 Deep Lavender"), {0.6588f, 0.4588f, 0.8078f, 1.0f}},
    {String("L345 Fuchsia Pink"), {0.5569f, 0.298f, 0.8f, 1.0f}},
    {String("L048 Rose Purple"), {0.6196f, 0.2392f, 0.7098f, 1.0f}},
    {String("L126 Mauve"), {0.5294f, 0.0f, 0.6078f, 1.0f}},
    {String("L797 Deep Purple"), {0.3686f, 0.0f, 0.549f, 1.0f}},
    {String("L707 Ultimate Violet"), {0.2275f, 0.0f, 0.6588f, 1.0f}},
    {String("L343 Special Medium Lavender"), {0.298f, 0.0588f, 0.7765f, 1.0f}},
    {String("L180 Dark Lavender"), {0.3882f, 0.0f, 0.8588f, 1.0f}},
    {String("L058 Lavender"), {0.4471f, 0.0784f, 0.8196f, 1.0f}},
    {String("L194 Surprise Pink"), {0.5373f, 0.4392f, 0.8588f, 1.0f}},
    {String("L344 Violet"), {0.4f, 0.4471f, 0.8588f, 1.0f}},
    {String("L142 Pale Violet"), {0.4588f, 0.4078f, 0.949f, 1.0f}},
    {String("L137 Special Lavender"), {0.5569f, 0.4784f, 0.9569f, 1.0f}},
    {String("L702 Special Pale Lavender"), {0.7686f, 0.7373f, 0.9373f, 1.0f}},
    {String("L053 Paler Lavender"), {0.7882f, 0.8f, 0.9569f, 1.0f}},
    {String("L218 Eighth C.T.Blue"), {0.898f, 0.9098f, 0.9882f, 1.0f}},
    {String("L203 Qtr C.T.B."), {0.8078f, 0.8471f, 0.9686f, 1.0f}},
    {String("L061 Mist Blue"), {0.7098f, 0.8196f, 0.9765f, 1.0f}},
    {String("L202 Half C.T.Blue"), {0.6588f, 0.7686f, 0.9569f, 1.0f}},
    {String("L063 Pale Blue"), {0.6078f, 0.7765f, 0.9686f, 1.0f}},
    {String("L117 Steel Blue"), {0.3373f, 0.8196f, 0.9765f, 1.0f}},
    {String("L725 Old Steel Blue"), {0.5294f, 0.8078f, 1.0f, 1.0f}},
    {String("L353 Lighter Blue"), {0.0f, 0.7294f, 0.9686f, 1.0f}},
    {String("L140 Summer Blue"), {0.0f, 0.7294f, 0.9686f, 1.0f}},
    {String("L172 Lagoon Blue"), {0.0f, 0.6275f, 0.8667f, 1.0f}},
    {String("L724 Ocean Blue"), {0.0f, 0.6784f, 0.9765f, 1.0f}},
    {String("L144 No Colour Blue"), {0.0f, 0.6784f, 0.9569f, 1.0f}},
    {String("L118 Light Blue"), {0.0f, 0.4784f, 1.0f, 1.0f}},
    {String("L183 Moonlight Blue"), {0.0f, 0.5294f, 0.9098f, 1.0f}},
    {String("L352 Glacier Blue"), {0.0f, 0.549f, 0.898f, 1.0f}},
    {String("L174 Dark Steel Blue"), {0.3098f, 0.5882f, 0.9373f, 1.0f}},
    {String("L196 True Blue"), {0.0f, 0.5882f, 0.9294f, 1.0f}},
    {String("L281 Threequarters C.T.B."), {0.5098f, 0.7176f, 0.9373f, 1.0f}},
    {String("L201 Full C.T.B."), {0.4392f, 0.6196f, 0.898f, 1.0f}},
    {String("L161 Slate Blue"), {0.0f, 0.549f, 0.9686f, 1.0f}},
    {String("L165 Daylight Blue"), {0.0f, 0.498f, 0.949f, 1.0f}},
    {String("L141 Bright Blue"), {0.0f, 0.5176f, 0.9176f, 1.0f}},
    {String("L143 Pale Navy Blue"), {0.0f, 0.4784f, 0.7294f, 1.0f}},
    {String("L366 Cornflower"), {0.1686f, 0.4588f, 0.7882f, 1.0f}},
    {String("L719 Colour Wash Blue"), {0.1882f, 0.4667f, 0.8667f, 1.0f}},
    {String("L200 Double C.T.Blue"), {0.098f, 0.4275f, 0.8588f, 1.0f}},
    {String("L132 Medium Blue"), {0.0f, 0.3098f, 0.7882f, 1.0f}},
    {String("L068 Sky Blue"), {0.0f, 0.4f, 0.898f, 1.0f}},
    {String("L075 Evening Blue"), {0.0f, 0.349f, 0.9098f, 1.0f}},
    {String("L197 Alice Blue"), {0.0f, 0.3098f, 0.8275f, 1.0f}},
    {String("L079 Just Blue"), {0.0f, 0.1569f, 0.8196f, 1.0f}},
    {String("L721 Berry Blue"), {0.0f, 0.2078f, 0.8078f, 1.0f}},
    {String("L715 Cabana Blue"), {0.0f, 0.1569f, 0.8667f, 1.0f}},
    {String("L716 Mikkel Blue"), {0.0f, 0.0f, 0.8f, 1.0f}},
    {String("L711 Cold Blue"), {0.3373f, 0.4f, 0.6784f, 1.0f}},
    {String("L119 Dark Blue"), {0.0f, 0.0f, 0.7294f, 1.0f}},
    {String("L363 Special Medium Blue"), {0.0f, 0.1294f, 0.7294f, 1.0f}},
    {String("L195 Zenith Blue"), {0.0f, 0.0f, 0.7373f, 1.0f}},
    {String("L120 Deep Blue"), {0.149f, 0.0f, 0.7098f, 1.0f}},
    {String("L085 Deeper Blue"), {0.0f, 0.0667f, 0.6f, 1.0f}},
    {String("L198 Palace Blue"), {0.0784f, 0.0078f, 0.498f, 1.0f}},
    {String("L713 J.Winter Blue"), {0.0588f, 0.0f, 0.5373f, 1.0f}},
    {String("L071 Tokyo Blue"), {0.098f, 0.0f, 0.5686f, 1.0f}},
    {String("L181 Congo Blue"), {0.149f, 0.0f, 0.5882f, 1.0f}},
    {String("L729 Scuba Blue"), {0.0f, 0.4f, 0.5176f, 1.0f}},
    {String("L116 Medium Blue-Green"), {0.0f, 0.549f, 0.6196f, 1.0f}},
    {String("L354 Special Steel Blue"), {0.0f, 0.749f, 0.9098f, 1.0f}},
    {String("L115 Peacock Blue"), {0.0f, 0.7569f, 0.8275f, 1.0f}},
    {String("L131 Marine Blue"), {0.0f, 0.7569f, 0.8196f, 1.0f}},
    {String("L241 Fluorescent 5700K"), {0.1765f, 0.6078f, 0.6784f, 1.0f}},
    {String("L728 Steel Green"), {0.5098f, 0.7373f, 0.8196f, 1.0f}},
    {String("L730 Liberty Green"), {0.6588f, 0.8784f, 0.8784f, 1.0f}},
    {String("L242 Fluorescent 4300K"), {0.2784f, 0.7098f, 0.6471f, 1.0f}},
    {String("L219 Fluorescent Green"), {0.0f, 0.6667f, 0.6588f, 1.0f}},
    {String("L323 Jade"), {0.0f, 0.7176f, 0.6471f, 1.0f}},
    {String("L322 Soft Green"), {0.0f, 0.7569f, 0.6784f, 1.0f}},
    {String("L325 Mallard Green"), {0.0f, 0.3882f, 0.3098f, 1.0f}},
    {String("L327 Forest Green"), {0.0f, 0.2863f, 0.1569f, 1.0f}},
    {String("L735 Velvet Green"), {0.0f, 0.4784f, 0.2667f, 1.0f}},
    {String("L090 Dark Yellow Green"), {0.0f, 0.4588f, 0.1098f, 1.0f}},
    {String("L139 Primary Green"), {0.0f, 0.549f, 0.0f, 1.0f}},
    {String("L089 Moss Green"), {0.0f, 0.6784f, 0.2667f, 1.0f}},
    {String("L124 Dark Green"), {0.0f, 0.7373f, 0.349f, 1.0f}},
    {String("L243 Fluorescent 3600K"), {0.3882f, 0.7765f, 0.6196f, 1.0f}},
    {String("L122 Fern Green"), {0.0f, 0.8863f, 0.4f, 1.0f}},
    {String("L738 JAS Green"), {0.2784f, 0.8588f, 0.0078f, 1.0f}},
    {String("L121 Green"), {0.3294f, 0.9294f, 0.349f, 1.0f}},
    {String("L088 Lime Green"), {0.6784f, 0.9373f, 0.3098f, 1.0f}},
    {String("L138 Pale Green"), {0.7569f, 0.9686f, 0.6078f, 1.0f}},
    {String("L244 Plus Green"), {0.7882f, 0.9098f, 0.7098f, 1.0f}},
    {String("L213 White Flame Green"), {0.8863f, 0.9686f, 0.8588f, 1.0f}},
    {String("L245 Half Plus Green"), {0.9176f, 0.9176f, 0.8784f, 1.0f}},
    {String("L246 Quarter Plus Green"), {0.9176f, 0.9294f, 0.898f, 1.0f}},
    {String("L278 Eighth Plus Green"), {0.949f, 0.9373f, 0.949f, 1.0f}},
    {String("L230 SC LCT Yellow"), {0.7686f, 0.6588f, 0.5373f, 1.0f}},
    {String("L156 Chocolate"), {0.6588f, 0.5176f, 0.4392f, 1.0f}},
    {String("L017 Surprise Peach"), {0.6588f, 0.4196f, 0.3098f, 1.0f}},
    {String("L746 Brown"), {0.1882f, 0.1098f, 0.0f, 1.0f}},
    {String("L208 Full C.T.O. + .6ND"), {0.5765f, 0.3882f, 0.2392f, 1.0f}},
    {String("L207 Full C.T.O. + .3ND"), {0.8f, 0.549f, 0.3686f, 1.0f}},
    {String("L232 SC WF Green->Tungsten"), {0.8275f, 0.5882f, 0.4196f, 1.0f}},
    {String("L285 3/4 CT Orange"), {0.9765f, 0.7686f, 0.549f, 1.0f}},
    {String("L009 Pale Amber Gold"), {1.0f, 0.8275f, 0.6667f, 1.0f}},
    {String("L205 Half C.T.Orange"), {1.0f, 0.8196f, 0.6863f, 1.0f}},
    {String("L442 Half C.T. Straw"), {0.9686f, 0.8392f, 0.6588f, 1.0f}},
    {String("L013 Straw Tint"), {1.0f, 0.8392f, 0.5882f, 1.0f}},
    {String("L103 Straw"), {0.9373f, 0.9176f, 0.8f, 1.0f}},
    {String("L443 Qtr C.T. Straw"), {0.9569f, 0.898f, 0.8196f, 1.0f}},
    {String("L206 Qtr C.T.O."), {1.0f, 0.8667f, 0.8275f, 1.0f}},
    {String("L223 Eighth C.T.O."), {0.9882f, 0.9176f, 0.898f, 1.0f}},
    {String("L444 Eighth C.T. Straw"), {0.9569f, 0.9098f, 0.898f, 1.0f}},
    {String("L159 No Colour Straw"), {0.9882f, 0.9373f, 0.9098f, 1.0f}},
    {String("L226 U.V."), {0.9882f, 0.949f, 0.9765f, 1.0f}},
    {String("L763 Wheat"), {0.9882f, 0.9176f, 0.8078f, 1.0f}},
    {String("L212 L.C.T.Yellow"), {0.9882f, 0.949f, 0.8196f, 1.0f}},
    {String("L007 Pale Yellow"), {0.9686f, 0.9294f, 0.8f, 1.0f}},
    {String("L100 Spring Yellow"), {0.9373f, 0.9569f, 0.1569f, 1.0f}},
    {String("L010 Medium Yellow"), {0.9765f, 0.9686f, 0.0f, 1.0f}},
    {String("L101 Yellow"), {1.0f, 0.9098f, 0.0f, 1.0f}},
    {String("L765 Yellow"), {1.0f, 0.898f, 0.5686f, 1.0f}},
    {String("L764 Sun Colour Straw"), {1.0f, 0.898f, 0.698f, 1.0f}},
    {String("L102 Light Amber"), {1.0f, 0.8471f, 0.3686f, 1.0f}},
    {String("L104 Deep Amber"), {1.0f, 0.7569f, 0.0f, 1.0f}},
    {String("L015 Deep Straw"), {1.0f, 0.7176f, 0.0f, 1.0f}},
    {String("L441 Full C.T. Straw"), {0.9765f, 0.7373f, 0.4392f, 1.0f}},
    {String("L204 Full C.T.Orange"), {1.0f, 0.698f, 0.4588f, 1.0f}},
    {String("L236 H.M.I. (to Tungsten)"), {1.0f, 0.7098f, 0.5294f, 1.0f}},
    {String("L179 Chrome Orange"), {1.0f, 0.6392f, 0.0f, 1.0f}},
    {String("L020 Medium Amber"), {1.0f, 0.6196f, 0.0667f, 1.0f}},
    {String("L776 Nectarine"), {1.0f, 0.6784f, 0.5294f, 1.0f}},
    {String("L147 Apricot"), {1.0f, 0.6196f, 0.4784f, 1.0f}},
    {String("L105 Orange"), {1.0f, 0.4471f, 0.0f, 1.0f}},
    {String("L779 Bastard Pink"), {1.0f, 0.4471f, 0.4275f, 1.0f}},
    {String("L237 C.I.D. (to Tungsten)"), {1.0f, 0.5098f, 0.4471f, 1.0f}},
    {String("L134 Golden Amber"), {1.0f, 0.5098f, 0.3294f, 1.0f}},
    {String("L158 Deep Orange"), {1.0f, 0.2784f, 0.0f, 1.0f}},
    {String("L021 Gold Amber"), {1.0f, 0.4078f, 0.0f, 1.0f}},
    {String("L777 Rust"), {0.8588f, 0.4f, 0.0f, 1.0f}},
    {String("L778 Millennium Gold"), {0.9882f, 0.3373f, 0.0f, 1.0f}},
    {String("L135 Deep Golden Amber"), {1.0f, 0.0f, 0.0f, 1.0f}},
    {String("L022 Dark Amber"), {1.0f, 0.0784f, 0.0f, 1.0f}},
    {String("L025 Sunset Red"), {0.9569f, 0.3373f, 0.1765f, 1.0f}},
    {String("L166 Pale Red"), {1.0f, 0.0f, 0.4667f, 1.0f}},
    {String("L781 Terry Red"), {0.9294f, 0.1373f, 0.0f, 1.0f}},
    {String("L019 Fire"), {1.0f, 0.0f, 0.0078f, 1.0f}},
    {String("L164 Flame Red"), {0.9882f, 0.0f, 0.098f, 1.0f}},
    {String("L024 Scarlet"), {0.9098f, 0.1098f, 0.3098f, 1.0f}},
    {String("L182 Light Red"), {0.8392f, 0.0f, 0.0f, 1.0f}},
    {String("L106 Primary Red"), {0.7882f, 0.0f, 0.0f, 1.0f}},
    {String("L026 Bright Red"), {0.7765f, 0.0f, 0.0f, 1.0f}},
    {String("L029 PLASA Red"), {0.6196f, 0.0f, 0.0f, 1.0f}},
    {String("L027 Medium Red"), {0.549f, 0.0f, 0.0275f, 1.0f}},
    {String("L789 Blood Red"), {0.2863f, 0.0f, 0.0f, 1.0f}},
    {String("L341 Plum"), {0.5765f, 0.4196f, 0.6f, 1.0f}},
    {String("L127 Smokey Pink"), {0.6f, 0.2588f, 0.4196f, 1.0f}},
    {String("L046 Dark Magenta"), {0.6471f, 0.0f, 0.2588f, 1.0f}},
    {String("L113 Magenta"), {0.8471f, 0.0f, 0.3686f, 1.0f}},
    {String("L148 Bright Rose"), {0.8588f, 0.0f, 0.4392f, 1.0f}},
    {String("L332 Special Rose Pink"), {0.7765f, 0.0f, 0.4667f, 1.0f}},
    {String("L793 Vanity Fair"), {0.8196f, 0.0f, 0.5765f, 1.0f}},
    {String("L128 Bright Pink"), {0.8863f, 0.0f, 0.6784f, 1.0f}},
    {String("L328 Follies Pink"), {0.8392f, 0.2196f, 0.7882f, 1.0f}},
    {String("L002 Rose Pink"), {0.9294f, 0.4f, 0.8863f, 1.0f}},
    {String("L111 Dark Pink"), {1.0f, 0.2784f, 0.7882f, 1.0f}},
    {String("L192 Flesh Pink"), {1.0f, 0.3294f, 0.7373f, 1.0f}},
    {String("L036 Medium Pink"), {0.9765f, 0.5686f, 0.8f, 1.0f}},
    {String("L110 Middle Rose"), {1.0f, 0.5569f, 0.8784f, 1.0f}},
    {String("L039 Pink Carnation"), {0.9686f, 0.7176f, 0.949f, 1.0f}},
    {String("L247 Minus Green"), {0.8863f, 0.7098f, 0.8471f, 1.0f}},
    {String("L035 Light Pink"), {0.9765f, 0.7294f, 0.8784f, 1.0f}},
    {String("L153 Pale Salmon"), {1.0f, 0.7294f, 0.8392f, 1.0f}},
    {String("L248 Half Minus Green"), {0.9569f, 0.8196f, 0.949f, 1.0f}},
    {String("L249 Quarter Minus Green"), {0.9686f, 0.8863f, 0.9765f, 1.0f}},
    {String("L279 Eighth Minus Green"), {0.9765f, 0.9176f, 0.9882f, 1.0f}},
    {String("L162 Bastard Amber"), {1.0f, 0.8471f, 0.8471f, 1.0f}},
    {String("L152 Pale Gold"), {1.0f, 0.7882f, 0.7765f, 1.0f}},
    {String("L154 Pale Rose"), {1.0f, 0.8078f, 0.8588f, 1.0f}},
    {String("L151 Gold Tint"), {1.0f, 0.7765f, 0.8078f, 1.0f}},
    {String("L004 Medium Bastard Amber"), {1.0f, 0.7569f, 0.7373f, 1.0f}},
    {String("L108 English Rose"), {1.0f, 0.6863f, 0.6078f, 1.0f}},
    {String("L790 Moroccan Pink"), {1.0f, 0.698f, 0.7176f, 1.0f}},
    {String("L176 Loving Amber"), {1.0f, 0.5569f, 0.6471f, 1.0f}},
    {String("L109 Light Salmon"), {1.0f, 0.6275f, 0.7569f, 1.0f}},
    {String("L107 Light Rose"), {1.0f, 0.5373f, 0.7294f, 1.0f}},
    {String("L157 Pink"), {1.0f, 0.3569f, 0.6196f, 1.0f}},
    {String("L193 Rosy Amber"), {1.0f, 0.349f, 0.5765f, 1.0f}},
    {String("L008 Dark Salmon"), {1.0f, 0.4588f, 0.3882f, 1.0f}},
    {String("L238 C.S.I. (to Tungsten)"), {0.8392f, 0.4667f, 0.5294f, 1.0f}},
    {String("L298 0.15ND"), {0.8667f, 0.8392f, 0.8784f, 1.0f}},
    {String("L209 0.3ND"), {0.749f, 0.7373f, 0.7686f, 1.0f}},
    {String("L210 0.6ND"), {0.5294f, 0.5176f, 0.549f, 1.0f}},
    {String("L211 0.9ND"), {0.4078f, 0.4f, 0.4196f, 1.0f}},
    {String("L299 1.2ND"), {0.2863f, 0.2784f, 0.298f, 1.0f}},
    {String(), {0.0f, 0.0f, 0.0f, 0.0f}},
};

}  // namespace

// Objects in one source file are initialised from top to bottom, so the tables have to stay above
// the two sets that read them. The language fixes no such order between source files, so the
// initialiser of a global elsewhere cannot count on this set being filled. The -1 makes the
// closing record decide the size: a gel added to the table needs no count changed here, but it
// must go before that record.
Gels const kBuiltinGels(String("Built-in Gels"), kBuiltinTable, -1);
// A gel inserted in the middle of the table moves the number of every gel after it, so a stored
// item number would then name a different colour; one added just before the closing record leaves
// the existing numbers alone. Colours cannot stand in for numbers, as they repeat: L353 Lighter
// Blue and L140 Summer Blue have the same four values.
Gels const kLightGels(String("Gels"), kLightTable, -1);

namespace {

// "Custom" followed by the set's names.
StringList gelPresetMenu(Gels const& set) {
    // "Custom" takes position 0, which moves each gel one place up: gels[0] becomes item 1.
    // gelPresetColor relies on exactly one leading entry, so a second one, or a separator between
    // the gels, would have to be matched by its index arithmetic.
    StringList list{String("Custom")};
    StringList const& gels = set.itemList();
    // The names are copied into a list of their own because the set's list is shared and has to
    // stay free of "Custom". For the built-in set the result has 73 entries, "Custom" and 72 gels;
    // for an empty set it is "Custom" alone.
    list.insert(list.end(), gels.begin(), gels.end());
    return list;
}

// The gel a "Custom"-led menu's item names; false for "Custom" and any item past the set.
bool gelPresetColor(Gels const& set, std::int32_t item, Pixel& color) {
    // Items below 1 are turned away first, which covers "Custom" at 0 and negative numbers. Zero
    // must not get through: it would pass the size test, and the subtraction below would then wrap
    // round to a huge index. The upper test uses > and not >=, because items count from 1 and the
    // last gel's number equals the size. With 72 built-in gels, item 72 is accepted and item 73 is
    // not.
    if (item < 1 || std::size_t(item) > set.gels.size()) return false;
    // Taking one off undoes the place that "Custom" holds in the menu: built-in item 1 reads
    // gels[0], Cranberry 1, with (0.9529, 0.6824, 0.7373, 1), and item 72 reads gels[71], Blue 5.
    // The output is written on this path alone, so after a false result the caller's colour still
    // has the value it had before the call.
    color = set.gels[std::size_t(item) - 1].color;
    return true;
}

}  // namespace

// The menu of the built-in set, whose positions are the item numbers builtinGelColor takes. The
// set's own name, "Built-in Gels", is not among the entries.
StringList const& builtinGelMenu() {
    // The static is filled on the first call, by one thread while others wait, and later calls
    // only return it. Building it at that point, and not as a global, means it reads the set when
    // a menu is first wanted. It is a snapshot: it keeps the names the set had at that first call.
    // Callers share this one list by reference.
    static StringList const items = gelPresetMenu(kBuiltinGels);
    return items;
}

// A false result covers both "Custom" and a number outside the menu, and the two are not told
// apart. A caller can therefore put its own colour in the argument beforehand and find it
// unchanged when no gel was picked.
bool builtinGelColor(std::int32_t item, Pixel& color) { return gelPresetColor(kBuiltinGels, item, color); }

// The same kind of menu over the lighting gels, kept in a separate static so that the two menus
// are built independently, each on its own first use.
StringList const& lightGelMenu() {
    static StringList const items = gelPresetMenu(kLightGels);
    return items;
}

// Item numbers belong to one menu and must not be carried over to the other. Item 1 is L003
// Lavender Tint here, (0.9098, 0.8667, 0.9765, 1), but Cranberry 1 in the built-in menu. Passing a
// number to the wrong lookup is not noticed as long as it lies within that set: it simply gives
// another colour.
bool lightGelColor(std::int32_t item, Pixel& color) { return gelPresetColor(kLightGels, item, color); }

}  // namespace fxx
