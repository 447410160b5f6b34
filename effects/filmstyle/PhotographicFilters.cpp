// The photographic filter presets (PhotographicFilters.h). The table ends with a record of no name,
// which the set does not copy. The set is built on its first use, so that tables of other files'
// static initialisers (the Flashing's menus) may read it whatever the order the loader runs them in.
#include "effects/filmstyle/PhotographicFilters.h"

namespace fxx {

// Returns the one shared set. Both the table and the set are function statics, so they are
// initialised once, when control first reaches them, and later calls return the same reference.
// Code that may run during static initialisation should come through here, because the call itself
// brings the set into being.
Gels const& photographicFilters() {
    // The order of the records is part of the interface: a menu item finds its colour by position,
    // so inserting or moving a record changes what the item numbers after it mean. A new record
    // goes before the nameless one, since anything behind that is not copied, and it needs a name
    // that is not empty. Alpha is 1 in every named record.
    static Gel const table[] = {
        {String("1A Pale Pink"), Pixel{0.9536f, 0.9295f, 0.9351f, 1.0f}},
        {String("2A Pale Yellow"), Pixel{0.9530f, 0.9622f, 0.9032f, 1.0f}},
        {String("2B Pale Yellow"), Pixel{0.9556f, 0.9617f, 0.9078f, 1.0f}},
        {String("2E Pale Yellow"), Pixel{0.9498f, 0.9643f, 0.8634f, 1.0f}},
        {String("3 Light Yellow"), Pixel{0.9325f, 0.9834f, 0.5314f, 1.0f}},
        {String("8 Yellow"), Pixel{0.9700f, 0.9481f, 0.0000f, 1.0f}},
        {String("9 Deep Yellow"), Pixel{1.0000f, 0.9014f, 0.0000f, 1.0f}},
        {String("11 Yellowish-Green"), Pixel{0.2356f, 0.7680f, 0.2266f, 1.0f}},
        {String("12 Deep Yellow"), Pixel{1.0000f, 0.8638f, 0.0000f, 1.0f}},
        {String("15 Deep Yellow"), Pixel{1.0000f, 0.8009f, 0.0000f, 1.0f}},
        {String("16 Yellow-Orange"), Pixel{1.0000f, 0.6993f, 0.0000f, 1.0f}},
        {String("21 Orange"), Pixel{1.0000f, 0.5501f, 0.0000f, 1.0f}},
        {String("22 Deep Orange"), Pixel{1.0000f, 0.4097f, 0.0000f, 1.0f}},
        {String("23A Light Red"), Pixel{1.0000f, 0.2217f, 0.0000f, 1.0f}},
        {String("24 Red"), Pixel{0.9391f, 0.0000f, 0.0000f, 1.0f}},
        {String("25 Red Tricolor"), Pixel{0.8749f, 0.0000f, 0.0000f, 1.0f}},
        {String("26 Red"), Pixel{0.8237f, 0.0000f, 0.0000f, 1.0f}},
        {String("29 Deep Red Tricolor"), Pixel{0.6574f, 0.0000f, 0.0000f, 1.0f}},
        {String("32 Magenta"), Pixel{0.7613f, 0.0000f, 0.7870f, 1.0f}},
        {String("33 Magenta"), Pixel{0.5936f, 0.0000f, 0.2973f, 1.0f}},
        {String("34A Violet"), Pixel{0.4083f, 0.0000f, 0.7201f, 1.0f}},
        {String("38A Blue"), Pixel{0.0000f, 0.5027f, 0.7848f, 1.0f}},
        {String("39 Blue"), Pixel{0.1949f, 0.0000f, 0.6801f, 1.0f}},
        {String("44 Light Blue-Green"), Pixel{0.0000f, 0.5281f, 0.5821f, 1.0f}},
        {String("44A Light-Blue-Green"), Pixel{0.0000f, 0.5124f, 0.6767f, 1.0f}},
        {String("47 Blue Tricolor"), Pixel{0.0000f, 0.0000f, 0.7026f, 1.0f}},
        {String("47A Light Blue"), Pixel{0.0000f, 0.2316f, 0.8113f, 1.0f}},
        {String("47B Deep Blue Tricolor"), Pixel{0.1766f, 0.0000f, 0.6092f, 1.0f}},
        {String("58 Green Tricolor"), Pixel{0.0000f, 0.6500f, 0.0000f, 1.0f}},
        {String("61 Deep Green Tricolor"), Pixel{0.0000f, 0.5615f, 0.0000f, 1.0f}},
        {String("70 Dark Red"), Pixel{0.1573f, 0.0000f, 0.0000f, 1.0f}},
        {String("74 Dark Green Monochromat"), Pixel{0.0000f, 0.2878f, 0.0000f, 1.0f}},
        {String("80A Blue"), Pixel{0.4101f, 0.5935f, 0.8622f, 1.0f}},
        {String("80B Blue"), Pixel{0.4934f, 0.6151f, 0.8666f, 1.0f}},
        {String("80C Blue"), Pixel{0.6091f, 0.7067f, 0.8860f, 1.0f}},
        {String("80D Blue"), Pixel{0.7514f, 0.8076f, 0.9102f, 1.0f}},
        {String("81 Yellowish"), Pixel{0.9487f, 0.9385f, 0.9166f, 1.0f}},
        {String("81A Yellowish"), Pixel{0.9377f, 0.9140f, 0.8717f, 1.0f}},
        {String("81B Yellowish"), Pixel{0.9224f, 0.8862f, 0.8287f, 1.0f}},
        {String("81C Yellowish"), Pixel{0.9116f, 0.8576f, 0.7869f, 1.0f}},
        {String("81D Yellowish"), Pixel{0.8981f, 0.8304f, 0.7439f, 1.0f}},
        {String("81EF Yellowish"), Pixel{0.8858f, 0.8103f, 0.6980f, 1.0f}},
        {String("82 Bluish"), Pixel{0.8954f, 0.9112f, 0.9314f, 1.0f}},
        {String("82A Bluish"), Pixel{0.8407f, 0.8701f, 0.9173f, 1.0f}},
        {String("82B Bluish"), Pixel{0.7849f, 0.8272f, 0.9021f, 1.0f}},
        {String("82C Bluish"), Pixel{0.7237f, 0.7928f, 0.8896f, 1.0f}},
        {String("85 Amber"), Pixel{0.9926f, 0.7619f, 0.6320f, 1.0f}},
        {String("85B Amber"), Pixel{0.9915f, 0.7090f, 0.4836f, 1.0f}},
        {String("85C Amber"), Pixel{0.9871f, 0.8287f, 0.7278f, 1.0f}},
        {String("85N3 Amber"), Pixel{0.7401f, 0.5652f, 0.4618f, 1.0f}},
        {String("85N6 Amber"), Pixel{0.5512f, 0.4102f, 0.3232f, 1.0f}},
        {String("85N9 Amber"), Pixel{0.4040f, 0.2938f, 0.2309f, 1.0f}},
        {String("90 Dark Grayish Amber"), Pixel{0.4830f, 0.3120f, 0.0000f, 1.0f}},
        {String("92 Red"), Pixel{0.4476f, 0.0000f, 0.0000f, 1.0f}},
        {String("96 Neutral"), Pixel{0.3404f, 0.3360f, 0.2966f, 1.0f}},
        {String("98 Blue"), Pixel{0.1585f, 0.0000f, 0.5616f, 1.0f}},
        {String("99 Green"), Pixel{0.0229f, 0.3476f, 0.0000f, 1.0f}},
        {String("102 Yellow-Green"), Pixel{0.6284f, 0.8006f, 0.0000f, 1.0f}},
        {String("106 Amber"), Pixel{0.9610f, 0.4923f, 0.0000f, 1.0f}},
        {String("CC05R"), Pixel{0.9517f, 0.9109f, 0.9041f, 1.0f}},
        {String("CC10R"), Pixel{0.9466f, 0.8737f, 0.8635f, 1.0f}},
        {String("CC20R"), Pixel{0.9333f, 0.7942f, 0.7796f, 1.0f}},
        {String("CC30R"), Pixel{0.9167f, 0.7205f, 0.7028f, 1.0f}},
        {String("CC40R"), Pixel{0.8998f, 0.6568f, 0.6280f, 1.0f}},
        {String("CC50R"), Pixel{0.8803f, 0.5869f, 0.5737f, 1.0f}},
        {String("CC05B"), Pixel{0.9182f, 0.9182f, 0.9456f, 1.0f}},
        {String("CC10B"), Pixel{0.8780f, 0.8787f, 0.9422f, 1.0f}},
        {String("CC20B"), Pixel{0.8045f, 0.7998f, 0.9291f, 1.0f}},
        {String("CC30B"), Pixel{0.7382f, 0.7306f, 0.9202f, 1.0f}},
        {String("CC40B"), Pixel{0.6629f, 0.6643f, 0.9072f, 1.0f}},
        {String("CC50B"), Pixel{0.6086f, 0.6032f, 0.8957f, 1.0f}},
        {String("CC05G"), Pixel{0.9205f, 0.9490f, 0.9116f, 1.0f}},
        {String("CC10G"), Pixel{0.8846f, 0.9408f, 0.8749f, 1.0f}},
        {String("CC20G"), Pixel{0.8140f, 0.9264f, 0.7869f, 1.0f}},
        {String("CC30G"), Pixel{0.7454f, 0.9045f, 0.7303f, 1.0f}},
        {String("CC40G"), Pixel{0.6986f, 0.8874f, 0.6586f, 1.0f}},
        {String("CC50G"), Pixel{0.6319f, 0.8691f, 0.6149f, 1.0f}},
        {String("CC05Y"), Pixel{0.9595f, 0.9577f, 0.9038f, 1.0f}},
        {String("CC10Y"), Pixel{0.9590f, 0.9581f, 0.8705f, 1.0f}},
        {String("CC20Y"), Pixel{0.8751f, 0.9580f, 0.7836f, 1.0f}},
        {String("CC30Y"), Pixel{0.9610f, 0.9552f, 0.7061f, 1.0f}},
        {String("CC40Y"), Pixel{0.9614f, 0.9528f, 0.6392f, 1.0f}},
        {String("CC50Y"), Pixel{0.9656f, 0.9486f, 0.5642f, 1.0f}},
        {String("CC05C"), Pixel{0.9256f, 0.9508f, 0.9514f, 1.0f}},
        {String("CC10C"), Pixel{0.8871f, 0.9426f, 0.9504f, 1.0f}},
        {String("CC20C"), Pixel{0.8117f, 0.9217f, 0.9461f, 1.0f}},
        {String("CC30C"), Pixel{0.7500f, 0.9082f, 0.9458f, 1.0f}},
        {String("CC40C"), Pixel{0.6921f, 0.8914f, 0.9431f, 1.0f}},
        {String("CC50C"), Pixel{0.6308f, 0.8766f, 0.9419f, 1.0f}},
        {String("CC05M"), Pixel{0.9540f, 0.9162f, 0.9474f, 1.0f}},
        {String("CC10M"), Pixel{0.9472f, 0.8739f, 0.9421f, 1.0f}},
        {String("CC20M"), Pixel{0.9292f, 0.7969f, 0.9316f, 1.0f}},
        {String("CC30M"), Pixel{0.9205f, 0.7217f, 0.9210f, 1.0f}},
        {String("CC40M"), Pixel{0.9045f, 0.6482f, 0.9069f, 1.0f}},
        {String("CC50M"), Pixel{0.8894f, 0.5877f, 0.8980f, 1.0f}},
        {String(), Pixel{0.0f, 0.0f, 0.0f, 0.0f}},
    };
    // Comes after the table because its constructor reads the table; function statics are
    // initialised in the order control passes them. The nameless record tells it where the entries
    // end.
    static Gels const set(String("Photographic"), table, -1);
    return set;
}

// This reference is bound by a dynamic initialiser. Between source files the order of those is not
// fixed, so an initialiser elsewhere could read it before it is bound; such code calls
// photographicFilters() instead.
Gels const& kPhotographic = photographicFilters();

// Builds the menu from the set's own names rather than from a second list, so the two cannot drift
// apart. The lambda runs once, on the first call, and every caller then shares the same list.
StringList const& photographicMenu() {
    static StringList const items = [] {
        // "Custom" takes index 0 and pushes each filter up by one: "1A Pale Pink" is record 0 but
        // item 1, and "CC50M" is record 94 but item 95. photographicColor undoes this shift, so
        // another entry put in front here would have to be matched there.
        StringList list{String("Custom")};
        // Goes through the function and not kPhotographic, so the menu can also be built while
        // static initialisers are still running.
        StringList const& names = photographicFilters().itemList();
        list.insert(list.end(), names.begin(), names.end());
        return list;
    }();
    return items;
}

// Turns a menu item into its filter's colour and reports whether there was one. On false the
// caller's colour is left untouched, so "Custom" keeps whatever colour was set before.
bool photographicColor(std::int32_t item, Pixel& color) {
    Gels const& set = photographicFilters();
    // The test against 1 has to come first. Item 0 would pass the size test, and 0 - 1 in the
    // unsigned index below would wrap round to a huge number. With 95 records, item 95 reads index
    // 94 and item 96 is refused; a negative item never reaches the cast.
    if (item < 1 || std::size_t(item) > set.gels.size()) return false;
    // Overwrites all four channels, so the alpha the caller had is replaced by the record's 1.
    color = set.gels[std::size_t(item) - 1].color;
    return true;
}

}  // namespace fxx
