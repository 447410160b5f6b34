// The learning library's shared plumbing: the test switches, the scripted answer and the call
// record (their forms are described at the top of MLPlugin.cpp).
#include "outside/mlplugin/Calls.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace mlplugin {

// ---- the test switches -----------------------------------------------------------------------------

namespace {

// Whether this process may take the test switches from its environment, as the host answered the
// latest call (the answer is the process's: every call gives the same).
std::atomic<bool> g_switches{false};

}  // namespace

void logThrough(Host* host, std::string const& text) {
    if (ML::Logger* logger = host->getLogger()) logger->log(ML::StringTImp<char>::make(text));
}

namespace {
char const* const kSwitches[] = {"FXX_ML_TEST", "FXX_ML_RECORD", "FXX_ML_ANSWER"};
}  // namespace

void readSwitches(Host* host, void* state) {
    bool const allowed = host->getIntParam(state, ML::Plugin::kIntParam_TestSwitches, 0) == 1;
    g_switches = allowed;
    if (allowed) return;
    std::string set;
    for (char const* name : kSwitches)
        if (char const* v = std::getenv(name); v && *v) set += (set.empty() ? "" : ", ") + std::string(name);
    static std::once_flag once;
    if (!set.empty())
        std::call_once(once, [&] { logThrough(host, "stand-in: " + set + " ignored: this run is not in test mode"); });
}

char const* testSwitch(char const* name) {
    if (!g_switches) return nullptr;
    char const* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

bool testMode() {
    char const* v = testSwitch("FXX_ML_TEST");
    return v && std::strcmp(v, "0") != 0;
}

// ---- the scripted answer -------------------------------------------------------------------------

Answer readAnswer(Host* host) {
    Answer a;
    char const* path = testSwitch("FXX_ML_ANSWER");
    if (!path) return a;
    std::ifstream file(path);
    if (!file) {
        logThrough(host, std::string("stand-in: answer file ") + path + " cannot be read, ignored");
        return a;
    }
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (auto const hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string key;
        if (!(words >> key)) continue;
        bool ok = false;
        if (key == "status") {
            int command = 0, value = 0;
            std::string rest;
            ok = bool(words >> command >> value) && !(words >> rest);
            if (ok) a.status[command] = value;
        } else if (key == "throw") {
            int command = 0;
            std::string text;
            ok = bool(words >> command) && bool(std::getline(words >> std::ws, text)) && !text.empty();
            if (ok) a.thrown[command] = text;
        } else if (key == "models") {
            int count = 0;
            std::string rest;
            ok = bool(words >> count) && count >= 0 && count <= 64 && !(words >> rest);
            if (ok) a.models = count;
        }
        if (!ok) {
            logThrough(host, std::string("stand-in: answer file ") + path + " line " + std::to_string(number) +
                                 " is malformed, file ignored");
            return Answer{};
        }
    }
    return a;
}

// ---- the call record -------------------------------------------------------------------------------

namespace {
std::mutex g_recordMutex;
}  // namespace

std::string describe(ML::Ptr<ML::Image> const& image) {
    if (!image) return "none";
    ML::Image::Rect const r = image->getRect();
    std::ostringstream s;
    s << image->getChannelFormat() << ":" << r.x0 << "," << r.y0 << "," << r.x1 << "," << r.y1 << ":"
      << (image->getData() ? "pixels" : "descriptor");
    return s.str();
}

// One line per call: "command=3 target=6 frame=0 frames=10 model=0 p4=1 p200=1 p400=0 p500=1
// p501=1 p502=0 p503=0 p504=1.5 in=<format>:<rect>:<pixels|descriptor> out=... status=0"; calls
// of command 1 and 2 carry command and target only.
void record(std::string const& line) {
    char const* path = testSwitch("FXX_ML_RECORD");
    if (!path) return;
    std::lock_guard<std::mutex> lock(g_recordMutex);
    std::ofstream(path, std::ios::app) << line << "\n";
}

ML::Status readFrames(Host* host, void* state, int frame, int first, int last, ML::Image::Rect const& rect,
                      bool prepare, HeldFrames& into) {
    // Offsets, not frame numbers, count the loop: at the ends of the index's type the neighbours
    // saturate to the frame itself and the loop still ends.
    for (int d = first; d <= last; ++d) {
        auto const answer = host->getInputImage(state, frameAt(frame, d), rect, 0);
        if (answer.status != ML::kSuccess) return answer.status;
        View v;
        if (!prepare && !viewOf(answer.value, v)) return ML::kError;
        into.views.push_back(v);
        into.pictures.push_back(answer.value);
    }
    return ML::kSuccess;
}

}  // namespace mlplugin
