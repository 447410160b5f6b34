#pragma once
// The text of a saved effect state (fxservice --save-state / --load-state), as lines:
//
//   fxservice-state 1 corvaleStudio
//   QuireData=
//   corvale.lockSample=false
//   blur@0=10
//   blur@24=30
//
// The first line names the format, its version and the effect, and may add "analysed=A-B": the
// frames for which an analysis wrote values (keyframes), and "wrote=ID,ID,...": the rows the
// presses of the run that saved it wrote (a key, tracks). Every other line is "ID=TEXT" (a value
// for the whole clip) or "ID@N=TEXT" (a keyframe at timeline frame N), TEXT in the service's text
// form with three escapes so that every value stays on its line: "\\" a backslash, "\n" a line
// feed, "\r" a carriage return. Empty lines and lines starting with "#" are skipped.
//
// Reading is strict: a line that is none of these, or that holds a NUL byte, is refused with its
// number.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fxservice {

inline constexpr char kStateMagic[] = "fxservice-state";
inline constexpr int kStateVersion = 1;
// The largest state file read: a few keys, tracks and flare designs fit many times over.
inline constexpr std::size_t kMostStateBytes = std::size_t(64) << 20;

struct StateLine {
    int line = 0;                       // its line number in the file (from 1), 0 when not read
    std::string id;
    std::optional<std::int64_t> frame;  // a keyframe's timeline frame
    std::string text;                   // unescaped
};

struct StateText {
    std::string effect;
    int version = kStateVersion;
    std::optional<std::pair<std::int64_t, std::int64_t>> analysed;
    std::vector<std::string> wrote;  // the rows presses wrote, in the order they first did
    std::vector<StateLine> lines;
};

// The file's text; nothing with "line N: why" in `error`.
std::optional<StateText> readStateText(std::string const& text, std::string* error);
std::string writeStateText(StateText const& state);

// "ID" or "ID@N" (N a frame number from 0): the identifier and the frame; false when the text is
// neither (an empty identifier, a frame that is no whole number).
bool splitFrame(std::string const& text, std::string& id, std::optional<std::int64_t>& frame);

}  // namespace fxservice
