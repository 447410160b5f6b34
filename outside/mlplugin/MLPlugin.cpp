// Our learning library: what the service loads as "$(ML)/bin/libMLPlugin.dylib". It speaks only
// through the callback table of outside/mlplugin/MLPlugin.h and answers with classical vision from OpenCV:
// frames between two (target 5) are synthesised along motion measured both ways, each pixel taken
// from the frame where it is visible (Interpolation.h); motion (target 3) from a frame to the next
// is OpenCV's DIS optical flow (first model) or that same two-way motion (Motion.h); frames are enlarged (target 2) by Lanczos resampling; faces
// (target 6) and licence plates (target 8) are found by Haar cascades, smoothed over the frames
// around each one when the host switches smoothing on (smoothingWindow); noise (target 1) is
// removed by non-local means and band-wise Wiener gains set from the frame's own estimated noise
// (Denoise.h; two models, "Light" and "Strong", the whole frame filtered whatever rect is asked);
// depth (target 9) is estimated from classical single-image cues (Depth.h). Any other target has
// no model, so the service shows "Not Supported" for it and a render of it fails with status 2.
//
// Test switches, for the service's tests, taken from the environment only when the host says the
// process was started in test mode (integer parameter ML::Plugin::kIntParam_TestSwitches: the
// service's hidden option --ml-test-mode, or a test program); in any other run they are ignored,
// and the first call that finds one of them set says so once through the host's logger:
//   FXX_ML_TEST=1        deterministic rules instead of the models: the matte of targets 6 and 8
//                        is 1 where a pixel's straight colour is the marker magenta (1, 0, 1)
//                        within 0.02 and its alpha above 0.5, else 0 (with smoothing, where the
//                        frames of the window so marked weigh half of it); target 1 writes the mean of
//                        frames i - 1, i and i + 1 (as the host's input callback numbers and
//                        mirrors them) channel by channel, a frame reading 0 outside its rect;
//                        target 9 writes the depth 2 L - 1, L = 0.299 R + 0.587 G + 0.114 B of the
//                        picture as handed (-1 outside it); target 5 writes (1 - f) F[i] + f F[i + 1],
//                        x = float parameter 400, i = floor(x), f = x - i (F[i + 1] asked only when
//                        f > 0; a frame reads 0 outside its rect) and keeps one cache entry per clip
//                        (the clip's frame count, "clip=computed" or "clip=cached" in the record).
//                        Target 3 writes, everywhere, the move in pixels of the marker colour's
//                        centroid (the pixels the marker rule picks) from frame i to frame i + 1
//                        (0, 0 when either has none); target 2 writes the frame resampled by float
//                        parameter 200 as OpenCV's resize (INTER_LINEAR) does, over the output's
//                        rect of the enlarged frame.
//                        The models are "Test Faces", "Test Plates", "Test Denoise", "Test Depth",
//                        "Test Interpolation", "Test Flow", "Test UpRes".
//   FXX_ML_RECORD=path   every call appends one line to the file (see record() below), in real
//                        mode too.
//   FXX_ML_ANSWER=path   a scripted answer, read at every call: lines "status <command> <n>"
//                        (the call with that command returns n without doing its work), "throw
//                        <command> <text>" (it throws std::runtime_error(text) instead), "models <n>" (the
//                        model count every target reports); "#" starts a comment. A file with a
//                        line of any other shape is refused whole, with one line through the
//                        host's logger.
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "outside/mlplugin/MLPlugin.h"
#include "outside/mlplugin/Calls.h"
#include "outside/mlplugin/Picture.h"

namespace {

using namespace mlplugin;

// ---- models ----------------------------------------------------------------------------------------

struct ModelText {
    char const* name;
    char const* id;
    char const* info;
};

// The models of a target, in the order the library lists them (none: no model).
std::vector<ModelText> const& modelsOf(int target) {
    static std::vector<ModelText> const none;
    static std::vector<ModelText> const faces{{"Faces (Haar cascade)", "faces-haar", "frontal faces, OpenCV Haar cascade"}};
    static std::vector<ModelText> const plates{
        {"Plates (Haar cascade)", "plates-haar", "licence plates, OpenCV Haar cascade"}};
    // Two strengths, both set from the footage's estimated noise (Denoise.h).
    static std::vector<ModelText> const denoise{
        {"Denoise Light (non-local means)", "denoise-nlm-light",
         "non-local means and Wiener bands set from the estimated noise, keeping more detail"},
        {"Denoise Strong (non-local means)", "denoise-nlm-strong",
         "non-local means and Wiener bands set from the estimated noise, removing more"}};
    static std::vector<ModelText> const depth{
        {"Depth (classical cues)", "depth-classical",
         "ground-plane prior, minimum-barrier figure and ground, guided refinement"}};
    static std::vector<ModelText> const testFaces{{"Test Faces", "faces-test", "marker colour matte"}};
    static std::vector<ModelText> const testPlates{{"Test Plates", "plates-test", "marker colour matte"}};
    static std::vector<ModelText> const testDenoise{{"Test Denoise", "denoise-test", "mean of frames i - 1, i, i + 1"}};
    static std::vector<ModelText> const testDepth{{"Test Depth", "depth-test", "2 x luminance - 1"}};
    static std::vector<ModelText> const interpolation{
        {"Interpolation (DIS optical flow)", "interpolation-dis",
         "two-way motion from DIS flow, phase correlation and block search, occlusion-aware blend"}};
    static std::vector<ModelText> const testInterpolation{
        {"Test Interpolation", "interpolation-test", "(1 - f) F[i] + f F[i + 1]"}};
    // Two flow models: the motion blur picks the second by default (projects keep the index, so
    // the second stays the two-way motion).
    static std::vector<ModelText> const flow{
        {"Flow Fast (DIS optical flow)", "flow-dis-fast", "OpenCV DIS, fast preset"},
        {"Flow Two-Way (occlusion-aware motion)", "flow-two-way",
         "motion measured both ways from DIS flow, phase correlation and block search candidates, each surface's "
         "move chosen over it; what the next frame covers moves with its surroundings"}};
    static std::vector<ModelText> const testFlow{{"Test Flow", "flow-test", "the marker's centroid move"},
                                                 {"Test Flow 2", "flow-test-2", "the marker's centroid move"}};
    static std::vector<ModelText> const upRes{{"UpRes (Lanczos)", "upres-lanczos", "OpenCV resize, Lanczos"}};
    static std::vector<ModelText> const testUpRes{{"Test UpRes", "upres-test", "OpenCV resize, bilinear"}};
    bool const test = testMode();
    switch (target) {
    case ML::Plugin::kTarget_FaceDetection: return test ? testFaces : faces;
    case ML::Plugin::kTarget_LicensePlate: return test ? testPlates : plates;
    case ML::Plugin::kTarget_Denoise: return test ? testDenoise : denoise;
    case ML::Plugin::kTarget_Depth: return test ? testDepth : depth;
    case ML::Plugin::kTarget_Interpolation: return test ? testInterpolation : interpolation;
    case ML::Plugin::kTarget_OpticalFlow: return test ? testFlow : flow;
    case ML::Plugin::kTarget_UpRes: return test ? testUpRes : upRes;
    default: return none;
    }
}

bool hasModel(int target) { return !modelsOf(target).empty(); }

int g_modelCount = -1;  // the scripted count during a GetQuerySuites call

std::int32_t queryInt(std::int32_t target, std::int32_t id, std::int32_t) {
    if (id != 100) return 0;
    if (g_modelCount >= 0) return g_modelCount;
    return std::int32_t(modelsOf(target).size());
}

ML::StringT<char>* queryString(std::int32_t target, std::int32_t id, std::int32_t index) {
    auto const& models = modelsOf(target);
    std::string text;
    if (index >= 0 && std::size_t(index) < models.size()) {
        ModelText const& m = models[std::size_t(index)];
        text = id == 101 ? m.name : id == 102 ? m.id : m.info;
    } else {
        text = "model " + std::to_string(index);
    }
    return new ML::StringTImp<char>(text);
}

ML::Status render(Host* host, void* state, int target, std::string& line) {
    int const frame = host->getCurrentFrameIdx(state);
    auto const roi = host->getROI(state, 0);
    auto const input = host->getInputImage(state, frame, roi.value, 0);
    auto const output = host->getOutputImage(state, frame, 0);
    line += " in=" + describe(input.value) + " out=" + describe(output.value);
    if (input.status != ML::kSuccess) return input.status;
    if (output.status != ML::kSuccess) return output.status;
    switch (target) {
    case ML::Plugin::kTarget_Denoise: return renderDenoise(host, state, frame, roi.value, line);
    case ML::Plugin::kTarget_Interpolation: return renderInterpolation(host, state, output.value, line);
    case ML::Plugin::kTarget_OpticalFlow: return renderFlow(host, state, output.value, line);
    case ML::Plugin::kTarget_FaceDetection:
    case ML::Plugin::kTarget_LicensePlate:
        return renderDetection(host, state, target, frame, roi.value, input.value, output.value, line);
    default: break;
    }
    if (host->getHostCallMode(state) == ML::Plugin::kPrepare) return ML::kSuccess;
    View in, out;
    if (!viewOf(input.value, in) || !viewOf(output.value, out)) return ML::kError;
    // Only the targets with a model come here: enlargement and depth are left.
    if (target == ML::Plugin::kTarget_UpRes) return renderUpRes(host, in, out, state);
    return renderDepth(in, out);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t mlMain(ML::Plugin::Host* host, void* state) {
    readSwitches(host, state);
    int const command = host->getHostCallMode(state);
    int const target = host->getTarget(state);
    Answer const answer = readAnswer(host);
    std::ostringstream head;
    head << "command=" << command << " target=" << target;
    std::string line = head.str();
    ML::Status status = ML::kSuccess;
    if (auto const it = answer.thrown.find(command); it != answer.thrown.end()) {
        record(line + " thrown");
        throw std::runtime_error(it->second);
    }
    if (auto const it = answer.status.find(command); it != answer.status.end()) {
        record(line + " status=" + std::to_string(it->second));
        return it->second;
    }
    if (command == ML::Plugin::kGetQuerySuites) {
        g_modelCount = answer.models;
        host->setQuerySuites(state, ML::Plugin::BackendQuerySuite{&queryInt}, ML::Plugin::PluginQuerySuite{&queryString});
        g_modelCount = -1;
    } else if (command == ML::Plugin::kPrepare || command == ML::Plugin::kRender) {
        std::ostringstream p;
        p << " frame=" << host->getCurrentFrameIdx(state) << " frames=" << host->getNumFrames(state)
          << " model=" << host->getIntParam(state, 3, 0) << " p4=" << host->getFloatParam(state, 4, 0)
          << " p200=" << host->getFloatParam(state, 200, 0) << " p400=" << host->getFloatParam(state, 400, 0)
          << " p500=" << host->getFloatParam(state, 500, 0) << " p501=" << host->getFloatParam(state, 501, 0)
          << " p502=" << host->getIntParam(state, 502, 0) << " p503=" << host->getIntParam(state, 503, 0)
          << " p504=" << host->getFloatParam(state, 504, 0);
        line += p.str();
        status = hasModel(target) ? render(host, state, target, line) : ML::kError;
    } else if (command == ML::Plugin::kInitialize) {
        // The host's answers to what no operator sets: unknown parameters, the device and backend
        // of the environment, the logger's level.
        std::ostringstream p;
        auto const backend = host->getBackendName(state);
        ML::Logger* logger = host->getLogger();
        p << " p300=" << host->getFloatParam(state, 300, 7) << " i0=" << host->getIntParam(state, 0, 7)
          << " device=" << host->getDeviceId(state) << " backend=" << (backend ? "'" + ML::text(backend) + "'" : "null")
          << " level=" << (logger ? logger->getLevel() : -1);
        line += p.str();
    } else {
        status = ML::kError;
    }
    record(line + " status=" + std::to_string(status));
    return status;
}

extern "C" __attribute__((visibility("default"))) void mlShutdown() { mlplugin::releaseCascades(); }
