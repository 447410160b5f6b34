#pragma once
// How the command line drives each row of an effect: a value set with --set, an image bound with
// --layer, a button pressed with --press (or refused: one that opens a window or a file chooser,
// which no one can answer here), a data value read from a file, the effect's on-screen control
// driven with --click and --drag. Written once, here, for --describe (which shows it) and for the
// options that drive the rows (which refuse what cannot be driven, by name, with the same words).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/Driver.h"

namespace fxservice {

enum class Drive {
    Value,       // --set ID=VALUE
    File,        // --set ID=FILE: an audio file, an image file or a watch folder
    Image,       // --layer ID=FILE: an image the host supplies
    Press,       // --press ID
    Window,      // a button that opens a window or a file chooser: refused, with what to do instead
    BinaryData,  // --set ID=@FILE, the bytes as --save-state writes them
    TextData,    // --set ID=TEXT (or @FILE) in the value's own text form
    Overlay,     // --click / --drag overlay=...
    None,        // kinds the host makes no control for (matrices, times, surfaces)
};

struct Driven {
    Drive drive = Drive::None;
    // What --describe shows in its "driven" column ("--set", "button (--press)", ...).
    std::string text;
    // For a Window button: why it is refused and what to do instead, one clause, such as "the
    // planar tracker's window: not here; load its project with --set QuireData=@FILE or
    // --load-state".
    std::string instead;
};

// How a parameter of the effect (a row of driver.params) is driven.
Driven drivenBy(FxxPlug4::Driver const& driver, FxxPlug4::Driver::Param const& param);

// The rows the host keeps for every instance beside the effect's parameters: the layer's planar
// tracker data (host parameters 9 "QuireData", the tracker's project, and 11
// "QuireExtractedData", the tracks extracted from it), both binary data. Their identifiers are
// the host's names.
struct HostRow {
    char const* id;
    std::int32_t hostId;
    char const* meaning;
};
std::span<HostRow const> layerRows();
// The layer-level row named `id`, or null.
HostRow const* layerRow(std::string_view id);
// How a layer-level row is driven (binary data).
Driven drivenBy(HostRow const& row);

// The host's own buttons of every instance, which open windows: "Help..." (host parameter 2) and
// the effect browser "Cadenzo..." (3), also named "help" and "browser". Why a press of one is
// refused and what to do instead; nothing for any other name.
std::optional<std::string> hostButtonRefusal(std::string_view name);

// The effect's on-screen control, a row of its own in --describe named kOverlayRow: whether the
// effect has one (its operator registers the capability and its UI definition makes an overlay).
inline constexpr char kOverlayRow[] = "overlay";
bool hasOverlay(FxxPlug4::Driver const& driver);
// How the on-screen control is driven.
Driven drivenByOverlay();

}  // namespace fxservice
