#pragma once
// What a user of the host application does to the effect instance before the render, from the
// command line, in command-line order, on the one instance of a render:
//   --set ID=VALUE, ID@N=VALUE (a keyframe), ID=@FILE (the value's text from a file, "-" standard
//                  input; "@@" for a text that starts with "@")
//   --press BUTTON[@N]      presses a button (with the playhead at frame N) and waits for the
//                           analysis it starts over the clip; prints which parameters changed
//   --click overlay=x,y[@N], --drag overlay=x0,y0:x1,y1[:...][@N]
//                           the effect's on-screen control as a viewer drives it, at points
//                           placed on the frame as --set takes points (0,0 its centre, y down,
//                           one unit its width and height)
//   --modifiers KEYS        the keys held in the gestures that follow: shift, control, option,
//                           command joined by commas, or none
//   --pick COLOUR=x,y[,r][@N] the host's eyedropper on the input frame
//   --load-state FILE       every value of a saved state
// and, after all of them, --save-state FILE. N counts timeline frames from the clip's first frame
// (0); without @N an action happens at the first frame rendered. A button presses by identifier
// or by its label.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}
namespace fxx::headless {
class Host;
}

namespace fxservice {

struct EffectSession;
class ClipFrames;

struct Action {
    std::string option;  // "--set", "--press", ...
    std::string value;
};

// The options of the actions as a render's options hold them.
struct ActionOptions {
    std::vector<std::string> presses, clicks, drags, modifiers, picks, loads;
    std::string saveState;
    double pressTimeout = 600;
    // Every action of the command line in its order, --set included (filled by orderActions).
    std::vector<Action> actions;
};

// Adds the options to a render's command line (--set is the render's own).
void addActionOptions(CLI::App& app, ActionOptions& options);
// Records the actions in the order the command line gave them, once the app has parsed it.
void orderActions(CLI::App const& app, ActionOptions& options);

// The options of a render's command line that read standard input ("-i -", "--layer ID=-",
// "--set ID=@-", "--load-state -"), each named as given.
std::vector<std::string> standardInputReaders(std::vector<std::string> const& inputs,
                                              std::vector<std::string> const& layers,
                                              ActionOptions const& actions);
// Claims standard input for the reader named, before anything of the run reads it; false with the
// reason when an option of the run (this process) has claimed it already: only one may read it.
bool claimStandardInput(std::string const& reader, std::string* error);

// What the actions act on: the instance with its clip bound and its timeline set.
struct ActionScene {
    fxx::headless::Host& host;
    EffectSession& session;
    ClipFrames* input = nullptr;   // the effect's own clip (for --pick)
    std::int64_t firstFrame = 0;   // the first frame rendered: where actions without @N happen
    std::int64_t clipFrames = 1;   // the frames of the clip bound
    std::vector<std::string> assignments;  // --set values of a run built without orderActions
    // Whether the clip has frames of its own (a sequence, a movie, several files, --clip): a
    // keyframe past them is refused. A still's clip reaches as far as the frames asked for.
    bool ownExtent = false;
    std::int64_t firstNumber = 0;  // the number --frame and --frames give timeline frame 0
    std::string stream;            // the option of an image stream the clip is read from ("-i -"), else empty
};

// Runs every action in order, then saves the state when asked; false with one line's reason.
bool runActions(ActionScene& scene, ActionOptions const& options, std::string* error);

}  // namespace fxservice
