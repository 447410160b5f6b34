#pragma once
// What every call of the learning library shares: the host's logger, the test switches (taken
// from the environment only in test mode), the scripted answer and the call record; and the
// render of each target, one source file a call (faces and plates, flow and interpolation,
// denoise, depth, enlargement).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "outside/mlplugin/MLPlugin.h"
#include "outside/mlplugin/Picture.h"

namespace mlplugin {

using ML::Plugin::Host;

void logThrough(Host* host, std::string const& text);

// Asks the host at every call whether the test switches may be read; a normal run that finds one
// set says once that it ignores it.
void readSwitches(Host* host, void* state);
// A test switch's value, or null (unset, or not a test run).
char const* testSwitch(char const* name);
bool testMode();

// The scripted answer of FXX_ML_ANSWER, read at every call.
struct Answer {
    std::map<int, int> status;
    std::map<int, std::string> thrown;
    int models = -1;  // -1: as the library has them
};
Answer readAnswer(Host* host);

// A picture in the call record's form, and one line appended to the record (FXX_ML_RECORD).
std::string describe(ML::Ptr<ML::Image> const& image);
void record(std::string const& line);

// Frame `first` + `offset` as the host's frame index: saturated at the ends of its type, so that a
// call at the last representable frame asks for that frame again instead of overflowing (and a
// loop over the neighbours of such a frame ends).
inline int frameAt(int first, int offset) {
    std::int64_t const k = std::int64_t(first) + offset;
    return int(std::clamp<std::int64_t>(k, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The host's pictures of frames `frame` + `first` ... `frame` + `last` (each as frameAt gives it)
// over `rect`; in prepare only their descriptors are asked for and the views stay empty. The views
// read the pictures, which are held with them for the call.
struct HeldFrames {
    std::vector<View> views;
    std::vector<ML::Ptr<ML::Image>> pictures;
};
ML::Status readFrames(Host* host, void* state, int frame, int first, int last, ML::Image::Rect const& rect,
                      bool prepare, HeldFrames& into);

// The renders of the targets. In prepare (descriptors only) the host learns which frames to have
// ready; in render it hands their pixels. `line` gathers what the record says of the call.
ML::Status renderDetection(Host* host, void* state, int target, int frame, ML::Image::Rect const& roi,
                           ML::Ptr<ML::Image> const& input, ML::Ptr<ML::Image> const& output, std::string& line);
ML::Status renderDenoise(Host* host, void* state, int frame, ML::Image::Rect const& rect, std::string& line);
ML::Status renderInterpolation(Host* host, void* state, ML::Ptr<ML::Image> const& output, std::string& line);
ML::Status renderFlow(Host* host, void* state, ML::Ptr<ML::Image> const& output, std::string& line);
ML::Status renderUpRes(Host* host, View const& in, View const& out, void* state);
ML::Status renderDepth(View const& in, View const& out);

// Drops the kept cascades (the library's shutdown).
void releaseCascades();

}  // namespace mlplugin
