/*
 * Turns an operator's parameter and group declarations into creation calls on the host's parameter
 * API. Each declaration that is not internal first goes through addViewMenu, which emits the view
 * menu and the opening of the top group once, ahead of everything else; init closes that group at
 * the end. Identifiers are not invented for parameters and groups here but looked up in the
 * driver, and what it has not recorded is skipped. The driver is also written to: menu items,
 * button selectors and the host identifiers of inputs fed by files are stored there.
 */
#include "host/ParamInitContext.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/Log.h"
#include "host/HostValues.h"
#include "platform/foundation/Object.h"

namespace FxxPlug4 {

namespace {

using fxx::ParamDef;
using fxx::Value;

// The label and a component name, at most 79 characters.
std::string componentName(fxx::String const& label, char const* format, char const* component) {
    char name[80];
    // The format must take exactly two strings, the label first: "%s %s" with "Offset" and "X"
    // gives "Offset X". Longer text is cut to fit and still terminated.
    std::snprintf(name, sizeof name, format, label.c_str(), component);
    return name;
}

bool holdsInteger(Value const& v) { return v.type() == Value::kType_Int || v.type() == Value::kType_UInt; }

}  // namespace

// creation stays null without an API manager; init tests it once, and the other methods use it
// unchecked.
ParamInitContext::ParamInitContext(Driver* driver, FxAPIManager* apiManager)
    : DriverInitContext(driver),
      apiManager(apiManager),
      creation(apiManager ? apiManager->apiForProtocol<FxParameterCreationAPI_v5>() : nullptr) {}

void ParamInitContext::init() {
    if (!creation) return;
    DriverInitContext::init();
    // The top group is opened by addViewMenu on the first declaration that needs it, so it may not
    // be open. It can be closed only after the base class has run, or later parameters would fall
    // outside it.
    if (topGroupOpen_) {
        creation->endParameterSubGroup();
        topGroupOpen_ = false;
    }
}

// Each phase bit is cleared once handled, so later calls do nothing. The menu comes before the top
// group is started and therefore stands outside it.
void ParamInitContext::addViewMenu() {
    if (phase & kViewMenu) {
        if (driver->outputs.size() > 1) {
            // Entries are placed by each output's index, not by the order of iteration: indices 2,
            // 0, 1 fill the last, first and second places. An index out of range is passed over
            // and leaves an empty entry. The default 0 selects the output with index 0.
            std::vector<std::string> entries(driver->outputs.size());
            for (auto const& [id, output] : driver->outputs)
                if (output.index >= 0 && std::size_t(output.index) < entries.size())
                    entries[std::size_t(output.index)] = output.def.label.str();
            creation->addPopupMenuWithName("View", 99, 0, entries, kFxParameterFlag_NOT_ANIMATABLE);
            viewMenu = true;
        }
        phase &= ~kViewMenu;
    }
    if (phase & kTopGroup) {
        creation->startParameterSubGroup("", 100, 0);
        topGroupOpen_ = true;
        phase &= ~kTopGroup;
    }
}

// Goes from the most specific match to the least: two whole identifiers, then known last suffixes,
// then a selector already given to this button, and last a fresh one from the driver.
FxSelector ParamInitContext::getButtonSelector(fxx::ID const& id) {
    if (id == "_pc.launchQuire") return "launchQuireMask";
    if (id == "_paramTrack.launchQuire") return "launchQuireParamTrack";
    fxx::ID const last = id.lastSuffix();
    if (last == "savePreset") return "savePreset";
    if (last == "loadPreset") return "loadPreset";
    // A chooser button names its parameter when the effect has several of its kind, so each button
    // fills its own parameter.
    auto chooser = [&](char const* selector) {
        // The count includes the button's own parameter, hence the test for more than one. With
        // a.imagePath and b.imagePath the first gets "loadImage:a.imagePath"; alone it gets plain
        // "loadImage".
        int same = 0;
        for (auto const& entry : driver->params) same += entry.first.lastSuffix() == last;
        return same > 1 ? FxSelector(std::string(selector) + ":" + id.str()) : FxSelector(selector);
    };
    if (last == "audioPath") return chooser("loadAudio");
    if (last == "imagePath") return chooser("loadImage");
    if (last == "watchFolder") return chooser("loadWatchFolder");
    // The map goes from selector to button, so it is searched by value. Finding an earlier
    // assignment keeps a second call for the same button from using up another selector.
    for (auto const& [selector, owner] : driver->buttonSelectors)
        if (owner == id) return selector;
    FxSelector selector = driver->getNextButtonSelector();
    // When the selectors run out, the empty one is returned without being recorded.
    if (selector.empty()) {
        if (fxx::Log::enabled())
            *fxx::Log::instance() << "ERROR: no push-button selector left for " << id.c_str() << "\n";
        return selector;
    }
    driver->buttonSelectors[selector] = id;
    return selector;
}

// The sRGB encoding curve, from linear light to display value: 0.002 gives 0.0258 and 0.5 gives
// about 0.735. Negative values take the straight part, so pow is not given a negative base here.
float ParamInitContext::mapDefaultColor(float v) {
    if (v < 0.0031308f) return v * 12.92f;
    return 1.055f * std::pow(v, 0.41666666f) - 0.055f;
}

fxx::Pixel ParamInitContext::mapDefaultColor(fxx::Pixel const& p) {
    auto channel = [](float v) {
        // pow with a fractional exponent gives NaN for a negative base, so the magnitude is raised
        // and the sign put back. A channel of 0.5 becomes about 0.258 here and about 0.545 after
        // encoding; 0 and 1 stay as they are. Alpha is not converted.
        float const linear = std::copysign(std::pow(std::fabs(v), 1.956f), v);
        return mapDefaultColor(linear);
    };
    return fxx::Pixel{channel(p.r), channel(p.g), channel(p.b), p.a};
}

fxx::Operator::InitContext& ParamInitContext::beginGroup(fxx::ID const& id, fxx::String const& label, GroupMode mode) {
    addViewMenu();
    if (!(phase & kParams)) return *this;
    // A group without a recorded identifier is not opened in the host; its parameters then land in
    // the group around it.
    auto it = driver->groupIds.find(id);
    bool const known = it != driver->groupIds.end();
    if (known) {
        ++groupDepth;
        creation->startParameterSubGroup(label.str(), std::uint32_t(it->second),
                                         mode == kGroup_Collapsed ? FxParameterFlags(kFxParameterFlag_COLLAPSED) : 0u);
    }
    // Recorded for unknown groups too, so that each endGroup meets its own beginGroup. For an
    // unknown group inside a known one the stack is true, false: the first end closes nothing, the
    // second closes the outer group. Without the false entry the first end would close the outer
    // group too early.
    groupsStarted_.push_back(known);
    return *this;
}

fxx::Operator::InitContext& ParamInitContext::endGroup() {
    // An end without a matching start is ignored; passing it on would close the top group.
    if (!(phase & kParams) || groupsStarted_.empty()) return *this;
    bool const started = groupsStarted_.back();
    groupsStarted_.pop_back();
    if (started) {
        --groupDepth;
        creation->endParameterSubGroup();
    }
    return *this;
}

// Makes one float slider for a number or an angle. An empty minimum or maximum falls back to the
// slider's end.
void ParamInitContext::createNumber(fxx::String const& label, std::int32_t h, ParamDef const& def,
                                    FxParameterFlags flags) {
    double value = def.defaultValue.toDouble();
    double sliderMin = def.sliderMin.toDouble(), sliderMax = def.sliderMax.toDouble();
    double parameterMin = def.minimum.empty() ? sliderMin : def.minimum.toDouble();
    double parameterMax = def.maximum.empty() ? sliderMax : def.maximum.toDouble();
    // Percent parameters are shown to the host a hundred times larger: a default of 0.25 in 0 to 1
    // becomes 25 in 0 to 100. All five values must be scaled together, and before delta, which is
    // then 10.
    if (def.flags & ParamDef::kFlag_Percent) {
        value *= 100, sliderMin *= 100, sliderMax *= 100, parameterMin *= 100, parameterMax *= 100;
    }
    double const delta = (sliderMax - sliderMin) / 10;
    // Equal limits mean an angle without a range of its own; it gets a full turn either way, for
    // the slider as well.
    if (def.type == ParamDef::kType_Angle && parameterMin == parameterMax) {
        parameterMin = sliderMin = -360;
        parameterMax = sliderMax = 360;
    }
    creation->addFloatSliderWithName(label.str(), std::uint32_t(h), value, parameterMin, parameterMax, sliderMin,
                                     sliderMax, delta, flags);
}

// Takes identifiers h and h + 1 for the two sliders and h + 2 for the gang toggle when the
// parameter is ganged, so its recorded count must cover them.
void ParamInitContext::createSize(fxx::String const& label, std::int32_t h, ParamDef const& def,
                                  FxParameterFlags flags) {
    fxx::Point2D const d = def.defaultValue.toPoint(), lo = def.sliderMin.toPoint(), hi = def.sliderMax.toPoint();
    // Width and Height are used only when the ganged size flag is set and 0x20 is not.
    bool const xy = (def.flags & 0x20) || !(def.flags & ParamDef::kFlag_GangedSize);
    char const* first = xy ? "X" : "Width";
    char const* second = xy ? "Y" : "Height";
    bool const ganged = (def.flags & ParamDef::kFlag_Ganged) != 0;
    // The starting state of the gang follows from the defaults: (1, 1) starts linked, with the
    // toggle on and the second slider disabled, while (1, 2) starts with the toggle off and both
    // sliders enabled.
    bool const linked = d.x == d.y;
    creation->addFloatSliderWithName(componentName(label, "%s %s", first), std::uint32_t(h), d.x, lo.x, hi.x, lo.x,
                                     hi.x, (double(hi.x) - lo.x) / 10, flags);
    creation->addFloatSliderWithName(componentName(label, "%s %s", second), std::uint32_t(h + 1), d.y, lo.y, hi.y,
                                     lo.y, hi.y, (double(hi.y) - lo.y) / 10,
                                     flags | (ganged && linked ? FxParameterFlags(kFxParameterFlag_DISABLED) : 0u));
    if (ganged)
        creation->addToggleButtonWithName(componentName(label, "%s%s", " - Gang"), std::uint32_t(h + 2), linked,
                                          kFxParameterFlag_NOT_ANIMATABLE);
}

// The text itself lives in a hidden, disabled string field at h. What the user can operate is the
// companion button or toggle at h + 1, which only path parameters get.
void ParamInitContext::createText(fxx::ID const& id, fxx::String const& label, std::int32_t h, ParamDef const& def) {
    fxx::String const t = def.defaultValue.toString();
    std::uint32_t const buttonFlags = kFxParameterFlag_NOT_ANIMATABLE | kFxParameterFlag_DONT_SAVE |
                                      kFxParameterFlag_DONT_DISPLAY_IN_DASHBOARD;
    std::uint32_t const fieldFlags = kFxParameterFlag_NOT_ANIMATABLE | kFxParameterFlag_HIDDEN | kFxParameterFlag_DISABLED;
    // Only a path owns the identifier after its own for a companion control: a text parameter's
    // next identifier belongs to the next parameter.
    bool const companion = def.type == ParamDef::kType_Path;
    if (def.flags & (ParamDef::kFlag_PathAudio | ParamDef::kFlag_PathImage)) {
        // An audio or image file: the inputs it feeds take the parameter's host identifier.
        for (Driver::Input& input : driver->inputs)
            if (input.id == t) input.hostId = h;
        bool const audio = (def.flags & ParamDef::kFlag_PathAudio) != 0;
        creation->addStringParameterWithName("File", std::uint32_t(h), "", fieldFlags);
        if (companion)
            creation->addPushButtonWithName(audio ? "Select Audio..." : "Select Image...", std::uint32_t(h + 1),
                                            getButtonSelector(id), buttonFlags);
    } else if (def.flags & ParamDef::kFlag_PathWatchFolder) {
        creation->addStringParameterWithName("Watch Folder", std::uint32_t(h), t.str(), fieldFlags);
        if (companion)
            creation->addPushButtonWithName("Watch Folder...", std::uint32_t(h + 1), getButtonSelector(id), buttonFlags);
    } else {
        creation->addStringParameterWithName(label.str(), std::uint32_t(h), t.str(), fieldFlags);
        // The toggle exists only for filter sets with the browser flag; driver->filter must be set
        // whenever filterSet is, as it is not tested. When it should not be shown it is still
        // created, but hidden, so h + 1 keeps its control.
        if (companion && driver->filterSet && (driver->filterSet->flags & FilterSet::kFlag_Browser)) {
            bool const shown = (driver->filter->flags & FilterSet::Filter::kFlag_ShowChooseToggle) &&
                               !(def.flags & ParamDef::kFlag_Hidden);
            creation->addToggleButtonWithName("Choose...", std::uint32_t(h + 1), false,
                                              shown ? buttonFlags : buttonFlags | kFxParameterFlag_HIDDEN);
        }
    }
}

fxx::Operator::InitContext& ParamInitContext::addParameter(fxx::ID const& id, ParamDef const& def) {
    // Tested before addViewMenu, so an internal parameter does not cause the menu or the top group
    // to appear.
    if (def.flags & ParamDef::kFlag_Internal) return *this;
    addViewMenu();
    if (!counts(def)) return *this;
    Driver::Param const* param = driver->findParam(id);
    if (!param) return *this;  // declared after the driver recorded its parameters: no host identifier
    fxx::String const label = def.label.length() > 0 ? def.label : fxx::String(id);
    // These bits go to the host unchanged, which relies on the two ParamDef flags having the same
    // values as the host's own flags.
    FxParameterFlags flags = def.flags & (ParamDef::kFlag_NotAnimatable | ParamDef::kFlag_Hidden);
    auto entry = driver->paramDefs.find(id);
    if (entry != driver->paramDefs.end() && !entry->second.enabled) flags |= kFxParameterFlag_DISABLED;
    std::int32_t const h = param->hostId;
    // Counted before the switch, so kinds that end up without a host control are included.
    ++created;

    switch (def.type) {
    case ParamDef::kType_Float:
    // Numbers are built from the definition the driver recorded, while the other kinds use the one
    // passed in.
    case ParamDef::kType_Angle: createNumber(label, h, param->def, flags); break;
    case ParamDef::kType_Bool:
        creation->addToggleButtonWithName(label.str(), std::uint32_t(h), def.defaultValue.toBool(), flags);
        break;
    case ParamDef::kType_Int: {
        // Values that are not integers, such as empty ones, count as 0. The step is a tenth of the
        // range in whole numbers: 0 to 25 gives 2.
        std::int32_t const value = holdsInteger(def.defaultValue) ? def.defaultValue.toInt() : 0;
        std::int32_t const lo = holdsInteger(def.sliderMin) ? def.sliderMin.toInt() : 0;
        std::int32_t const hi = holdsInteger(def.sliderMax) ? def.sliderMax.toInt() : 0;
        creation->addIntSliderWithName(label.str(), std::uint32_t(h), value, lo, hi, lo, hi, (hi - lo) / 10, flags);
        break;
    }
    case ParamDef::kType_Enum: {
        // Stored in the driver under the parameter's identifier, in the same order as the host's
        // menu entries. A negative default selects the first entry.
        driver->menuItems[id] = def.items;
        std::vector<std::string> entries;
        for (fxx::String const& item : def.items) entries.push_back(item.str());
        std::int32_t const index = def.defaultValue.toInt();
        creation->addPopupMenuWithName(label.str(), std::uint32_t(h), std::uint32_t(index < 0 ? 0 : index), entries,
                                       flags);
        break;
    }
    case ParamDef::kType_Color: {
        fxx::Pixel const c = mapDefaultColor(def.defaultValue.toPixel());
        creation->addColorParameterWithName(label.str(), std::uint32_t(h), c.r, c.g, c.b, flags);
        break;
    }
    case ParamDef::kType_Point: {
        fxx::Point2D const p = def.defaultValue.toPoint();
        // Moves the origin from the centre to a corner and turns the y axis round: (0, 0) becomes
        // (0.5, 0.5), and (0.25, 0.25) becomes (0.75, 0.25).
        creation->addPointParameterWithName(label.str(), std::uint32_t(h), double(p.x) + 0.5, 1 - (double(p.y) + 0.5),
                                            flags);
        break;
    }
    case ParamDef::kType_Pair: createSize(label, h, def, flags); break;
    case ParamDef::kType_String:
    case ParamDef::kType_Path: createText(id, label, h, def); break;
    case ParamDef::kType_Custom: {
        boost::intrusive_ptr<fxx::CustomValueType> value = def.defaultValue.custom();
        // A missing custom value is stored as empty text. The flags worked out above are not used
        // for this kind: the parameter is hidden whatever its definition says.
        fxx::String const t = value ? value->toString() : fxx::String();
        creation->addCustomParameterWithName(label.str(), std::uint32_t(h), textData(t),
                                             kFxParameterFlag_HIDDEN | kFxParameterFlag_DONT_DISPLAY_IN_DASHBOARD |
                                                 kFxParameterFlag_CUSTOM_UI);
        break;
    }
    case ParamDef::kType_Input: creation->addImageReferenceWithName(label.str(), std::uint32_t(h), flags); break;
    case ParamDef::kType_Button:
        creation->addPushButtonWithName(label.str(), std::uint32_t(h), getButtonSelector(id),
                                        flags | kFxParameterFlag_NOT_ANIMATABLE);
        // This button brings a second host parameter with it, holding custom data that starts as
        // empty text. Its identifier is derived from the button's by a fixed offset, so h +
        // kQuireDataOffset must not be given to another parameter.
        if (id.lastSuffix() == "quireLaunch") {
            fxx::ID const companion = id.lastBase() + "quireData";
            creation->addCustomParameterWithName(companion.str(), std::uint32_t(h + Driver::kQuireDataOffset),
                                                 textData(fxx::String()), 99);
        }
        break;
    default: break;  // matrices, times, durations and surfaces have no host control
    }
    return *this;
}

}  // namespace FxxPlug4
