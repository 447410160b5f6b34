/*
 * Sorts the rows of an effect by how the command line drives them and puts the answer in words. A
 * parameter is judged by its declared type first, then by its flags, its default value or, for a
 * button, its identifier; the layer's rows and the on-screen control have functions of their own
 * that give the same kind of answer. What comes out is a Driven: a kind for code to branch on, a
 * text to show and, for a button that opens a window, the refusal. The functions keep no state
 * between calls beyond constant tables.
 */
#include "host/fxservice/Driven.h"

#include <cctype>
#include <memory>

#include "core/ParamDef.h"
#include "core/Value.h"
#include "framework/Caps.h"
#include "framework/UiDefinition.h"
#include "ui/Overlay.h"

namespace fxservice {

namespace {

using fxx::ParamDef;

// ID stands for the row's identifier, as in --set ID=VALUE.
constexpr char kBinaryData[] = "data (binary: --set ID=@FILE; make one with --save-state)";

// Why a button that opens a window is refused and what to do instead, or nothing for a button
// pressed here. The buttons are told apart by identifier, as the host layer binds their actions.
std::optional<std::string> windowOf(fxx::ID const& id) {
    // Built on the first call and then shared; each return below joins it into a new string, so it
    // stays unchanged.
    static std::string const tracker = "the planar tracker's window: not here; load ";
    if (id == "_pc.launchQuire") return tracker + "its project with --set QuireData=@FILE or --load-state";
    if (id == "_paramTrack.launchQuire")
        return tracker + "its project and tracks with --set QuireData=@FILE --set QuireExtractedData=@FILE or --load-state";
    // The two full identifiers above are tested first; from here on only the last part counts, so
    // a button is recognised whatever group it sits in. The data row suggested for quireLaunch is
    // formed from the button's own base, so that it names the row beside that button and not
    // another tracker's.
    fxx::ID const last = id.lastSuffix();
    if (last == "quireLaunch")
        return tracker + "its project with --set " + (id.lastBase() + "quireData").str() + "=@FILE or --load-state";
    if (last == "savePreset") return std::string("a file chooser to save a preset: not here; keep the values with --save-state FILE");
    if (last == "loadPreset") return std::string("a file chooser to load a preset: not here; load values with --load-state FILE");
    return std::nullopt;
}

// The text form of a data value that is not binary, as a user writes it.
std::string textForm(fxx::CustomValueType const& value) {
    // Curves have their form spelled out; other types get a general phrase, so a new text type
    // still reads sensibly without a case here.
    if (value.type() == "curves") return "the curve form a[x,y x,y ...]r[...]g[...]b[...]";
    return "its own text form";
}

// Works byte by byte. The cast matters: std::tolower is undefined for a negative value other than
// EOF, which a plain char above 127 may be.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

Driven drivenBy(FxxPlug4::Driver const&, FxxPlug4::Driver::Param const& param) {
    ParamDef const& d = param.def;
    switch (d.type) {
    case ParamDef::kType_Button: {
        // The refusal goes out twice: inside the parentheses of the text, and alone in the third
        // field for a caller that turns a press down.
        if (std::optional<std::string> window = windowOf(param.id))
            return {Drive::Window, "button (opens " + *window + ")", *window};
        return {Drive::Press, "button (--press)", ""};
    }
    case ParamDef::kType_Input: return {Drive::Image, "--layer", ""};
    case ParamDef::kType_String:
    case ParamDef::kType_Path:
        // The flags are tested in the order audio, image, folder, and the first one set decides; a
        // string or path with none of them is a plain value.
        if (d.flags & ParamDef::kFlag_PathAudio) return {Drive::File, "--set (audio file)", ""};
        if (d.flags & ParamDef::kFlag_PathImage) return {Drive::File, "--set (image file)", ""};
        if (d.flags & ParamDef::kFlag_PathWatchFolder) return {Drive::File, "--set (folder)", ""};
        return {Drive::Value, "--set", ""};
    case ParamDef::kType_Custom: {
        // The type says only that the value is custom, so the default value shows whether it is
        // binary. A null default counts as binary, and testing it first keeps isBinary() and
        // textForm() from a null pointer.
        boost::intrusive_ptr<fxx::CustomValueType> const value = d.defaultValue.custom();
        if (!value || value->isBinary()) return {Drive::BinaryData, kBinaryData, ""};
        return {Drive::TextData, "data (text: " + textForm(*value) + "; --set ID=TEXT or @FILE)", ""};
    }
    case ParamDef::kType_Float:
    case ParamDef::kType_Angle:
    case ParamDef::kType_Bool:
    case ParamDef::kType_Int:
    case ParamDef::kType_Enum:
    case ParamDef::kType_Color:
    case ParamDef::kType_Point:
    case ParamDef::kType_Pair: return {Drive::Value, "--set", ""};
    default: return {Drive::None, "not here (no host control)", ""};
    }
}

std::span<HostRow const> layerRows() {
    // Static because the span returned only points at the rows; an automatic array would be gone
    // when the caller read it.
    static HostRow const rows[] = {
        {"QuireData", 9, "the layer's planar tracker project"},
        {"QuireExtractedData", 11, "the tracks extracted from the layer's planar tracker project"},
    };
    return rows;
}

HostRow const* layerRow(std::string_view id) {
    // Compares the text exactly, case included: "QuireData" finds its row and "quiredata" gives
    // null.
    for (HostRow const& row : layerRows())
        if (id == row.id) return &row;
    return nullptr;
}

Driven drivenBy(HostRow const&) { return {Drive::BinaryData, kBinaryData, ""}; }

std::optional<std::string> hostButtonRefusal(std::string_view name) {
    // Folding the case first lets "Help...", "HELP" and "help" meet the same test, so the names
    // compared below must be written in lower case.
    std::string const n = lower(name);
    if (n == "help" || n == "help...") return std::string("the effect's help window: not here; see fxservice --describe EFFECT");
    if (n == "browser" || n == "cadenzo" || n == "cadenzo...")
        return std::string("the effect browser's window: not here; name the effect with --render EFFECT");
    return std::nullopt;
}

bool hasOverlay(FxxPlug4::Driver const& driver) {
    // The operator is tested before it is used, and the capability before an overlay is made, so
    // an effect without it costs no construction.
    if (!driver.op || !fxx::hasCap(driver.flags, fxx::Cap::Overlay)) return false;
    fxx::UiDefinition const* ui = driver.op->uiDef();
    if (!ui) return false;
    // The on-screen-control class takes its overlay the same way (host/OnScreenControl.cpp).
    std::unique_ptr<fxx::Overlay> const overlay(ui->overlay());
    // The overlay was made only to see whether there is one; the unique_ptr destroys it on return.
    return overlay != nullptr;
}

Driven drivenByOverlay() { return {Drive::Overlay, std::string("--click/--drag ") + kOverlayRow, ""}; }

}  // namespace fxservice
