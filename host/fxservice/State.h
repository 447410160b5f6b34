#pragma once
// An effect instance's values as the host keeps them, in the service's text forms: one value for
// the whole clip or keyframes at timeline frames; written by --save-state, read back by
// --load-state into a fresh instance, written one at a time by --set ID@N=VALUE and
// --set ID=@FILE. StateText.h has the file's layout.
//
// Text forms: numbers in the shortest form that reads back to the same value, choices by item,
// colours and points as floats "r,g,b" and "x,y" (points centred, y down, as --set takes them),
// binary data values as the driver writes them (Base64 of their compressed bytes; their own bytes
// are read too), other data values in their own text form. The layer-level rows "QuireData" and "QuireExtractedData" (the
// planar tracker's project and tracks, host parameters 9 and 11) are binary data in the same form;
// empty when the layer has none.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/fxservice/Effects.h"
#include "host/fxservice/StateText.h"

namespace fxservice {

// The timeline frames the analyses of a run wrote keyframes at (none: nothing per frame).
using FrameRange = std::optional<std::pair<std::int64_t, std::int64_t>>;

// What the presses of a run leave in the state it saves (and a loaded state hands on): the frames
// their analyses keyframed, and the rows they wrote (a key, tracks), which a state that lacks them
// is warned of.
struct Analysed {
    FrameRange frames;
    std::vector<std::string> rows;
};

// Reads a whole file the user names for a value or a state ("-": standard input) through the
// service's one opener of outside files: a regular file alone (a named pipe, a device or a folder
// is refused at once, never waited on), of at most kMostStateBytes, known from its size before
// anything is read. `what` names it in the messages ("the value file"). False with one line.
bool readWholeFile(std::string const& path, std::string const& what, std::string& text, std::string* error);

// Whether the file --save-state would replace may be replaced: nothing there, or a state; a named
// pipe, a device or a folder is refused without being opened. False with one line.
bool stateTargetAllowed(std::string const& path, std::string* error);

// The instance's values: the layer-level rows, then every parameter that holds a value in
// declaration order; keyframed ones as one line per keyframe.
StateText captureState(EffectSession const& session);

// Writes the state to the file (under a temporary name, then renamed); false with the reason.
bool saveState(EffectSession const& session, Analysed const& analysed, std::string const& path, std::string* error);

// Reads a state file ("-": standard input) and writes its values into the instance as a host
// opening a saved project does: without reporting each change to the effect. Every line is read
// and checked before any value is written; a number beyond its parameter's limits is refused
// (the host never holds one) unless it is the parameter's own default. `clipFrames` is the
// length of the clip bound now: a state whose analysis covered fewer frames warns that the others
// render without it, and one that lacks a row its presses wrote warns, naming it; `analysed`
// (when given) receives what its presses analysed. False with "FILE: line N: why" otherwise.
bool loadState(EffectSession& session, std::string const& path, std::int64_t clipFrames, Analysed* analysed,
               std::string* error);

// Sets one value from its text: for the whole clip (frame empty) or as the keyframe at a timeline
// frame, among the parameter's other keyframes. A value for the whole clip drops the keyframes the
// parameter had. `report`: the effect hears of the change as of a user's edit. A data value whose
// text holds nothing (an empty text, blanks) is refused: it would wipe what the value holds.
// False with a message naming the parameter otherwise.
bool setValueText(EffectSession& session, std::string const& id, std::optional<std::int64_t> frame,
                  std::string const& text, bool report, std::string* error);

// The timeline time of frame n (the clip starts at 0).
CMTime timeOfTimelineFrame(fxx::headless::Timeline const& timeline, std::int64_t frame);

}  // namespace fxservice
